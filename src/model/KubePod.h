#pragma once

#include "model/EnumCases.h"
#include "model/ModelHash.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

enum class PodPhase { pending, running, succeeded, failed, unknown };

QString rawValue(PodPhase value);
template <>
QList<PodPhase> allCases<PodPhase>();

inline size_t qHash(PodPhase value, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(value), seed);
}

// A pod as read from the cluster; an immutable value, replaced on reload.
struct KubePod {
    QString id{};  // namespace + "/" + name
    QString name{};
    QString namespace_{};  // the pod's namespace ("namespace" is a C++ keyword)
    PodPhase phase = PodPhase::unknown;
    std::optional<QString> nodeName{};
    QStringList containers{};  // container names; a pod shell runs in the first
    std::optional<QDateTime> creationTimestamp{};
    // The kubeconfig context the record was listed from; actions on it go to that cluster only.
    // Set by the service's loaders; empty for a record made elsewhere.
    QString contextName{};

    bool operator==(const KubePod &) const = default;
};

inline size_t qHash(const KubePod &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.id, value.name, value.namespace_, value.phase,
                              value.nodeName, value.containers, value.creationTimestamp, value.contextName);
}
