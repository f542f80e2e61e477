#pragma once

#include "model/EnumCases.h"
#include "model/ModelHash.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class VMIPhase { pending, scheduling, scheduled, running, succeeded, failed, stopped, unknown };

QString rawValue(VMIPhase value);
template <>
QList<VMIPhase> allCases<VMIPhase>();

inline size_t qHash(VMIPhase value, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(value), seed);
}

// One guest network interface as the virtual-machine instance reports it.
struct VMINetworkInterface {
    std::optional<QString> name{};           // the interface's name in the VM definition
    std::optional<QString> interfaceName{};  // name inside the guest
    std::optional<QString> ipAddress{};      // primary address
    QStringList ipAddresses{};               // all addresses, in reported order
    std::optional<QString> mac{};

    bool operator==(const VMINetworkInterface &) const = default;
};

inline size_t qHash(const VMINetworkInterface &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.name, value.interfaceName, value.ipAddress,
                              value.ipAddresses, value.mac);
}

// A KubeVirt virtual machine as the browser lists it; an immutable value, replaced on reload.
struct KubeVirtVM {
    QString id{};  // namespace + "/" + name
    QString name{};
    QString namespace_{};  // ("namespace" is a C++ keyword)
    VMIPhase phase = VMIPhase::unknown;  // `stopped` for a VirtualMachine without an instance
    std::optional<QString> nodeName{};
    std::optional<QDateTime> creationTimestamp{};
    std::optional<QString> osHint{};  // from the "vm.kubevirt.io/os" label
    QList<VMINetworkInterface> interfaces{};
    bool hasVMResource = false;
    std::optional<bool> vmRunning{};  // the VirtualMachine's running flag
    std::optional<QString> vmRunStrategy{};
    // The kubeconfig context the record was listed from; actions on it go to that cluster only.
    // Set by the service's loaders; empty for a record made elsewhere.
    QString contextName{};

    // True exactly when the instance's phase is running.
    bool isRunning() const { return phase == VMIPhase::running; }

    bool operator==(const KubeVirtVM &) const = default;
};

inline size_t qHash(const KubeVirtVM &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.id, value.name, value.namespace_, value.phase,
                              value.nodeName, value.creationTimestamp, value.osHint,
                              value.interfaces, value.hasVMResource, value.vmRunning,
                              value.vmRunStrategy, value.contextName);
}
