#pragma once

#include "model/EnumCases.h"
#include "model/ModelHash.h"
#include "model/NamedColor.h"

#include <QString>

#include <optional>

enum class WorkloadKind { deployment, statefulSet, daemonSet, job };

QString rawValue(WorkloadKind value);
template <>
QList<WorkloadKind> allCases<WorkloadKind>();

inline size_t qHash(WorkloadKind value, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(value), seed);
}

// A Deployment, StatefulSet, DaemonSet or Job; an immutable value, replaced on reload.
struct KubeWorkload {
    QString id{};  // namespace + "/deployment/" (or "/statefulset/", "/daemonset/", "/job/") + name
    QString name{};
    QString namespace_{};  // ("namespace" is a C++ keyword)
    WorkloadKind kind = WorkloadKind::deployment;
    qint64 replicas = 0;
    qint64 readyReplicas = 0;
    std::optional<qint64> succeeded{};  // Jobs only
    std::optional<qint64> jobActive{};  // Jobs only
    bool jobFailed = false;           // Jobs only
    // The kubeconfig context the record was listed from; actions on it go to that cluster only.
    // Set by the service's loaders; empty for a record made elsewhere.
    QString contextName{};

    // "Failed", "Pending", "Running", "Completed" for Jobs; "<ready>/<desired> replicas" otherwise.
    QString statusText() const;
    NamedColor statusColor() const;
    // 0 for active workloads, 1 for completed Jobs, 2 otherwise; lists show lower ranks first.
    int sortRank() const;

    bool operator==(const KubeWorkload &) const = default;
};

inline size_t qHash(const KubeWorkload &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.id, value.name, value.namespace_, value.kind,
                              value.replicas, value.readyReplicas, value.succeeded,
                              value.jobActive, value.jobFailed, value.contextName);
}
