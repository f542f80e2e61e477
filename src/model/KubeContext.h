#pragma once

#include "model/ModelHash.h"

#include <QString>

#include <optional>

// One context of the kubeconfig. Built by the kubeconfig reader; an immutable value afterwards.
struct KubeContext {
    QString id{};       // the context's name (equal to `name`)
    QString name{};
    QString cluster{};  // name of the cluster entry the context refers to
    // The context's default namespace, absent when it names none ("namespace" is a C++ keyword).
    std::optional<QString> namespace_{};
    bool isCurrent = false;  // true for the kubeconfig's current context

    bool operator==(const KubeContext &) const = default;
};

inline size_t qHash(const KubeContext &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.id, value.name, value.cluster, value.namespace_,
                              value.isCurrent);
}
