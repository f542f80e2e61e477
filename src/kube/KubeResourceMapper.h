#pragma once

#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

// Turns the API server's list replies into model values. Pure functions: no I/O, no state, any
// thread. A member of an item is used only when it has the expected JSON type; anything else
// counts as absent (an array counts as absent as a whole when one element has the wrong type).
// Items without `metadata.name` are left out. Ids use the namespace the caller asked for, not the
// item's own.
namespace KubeResourceMapper {

// What a list reply lists; decides which members of its items listItems() keeps.
enum class ListKind { namespaces, pods, workloads, virtualMachines, virtualMachineInstances };

// The "items" of a list reply body (an empty array when the object has none), each reduced to the
// members that the functions below read for that kind. No value when the body is not valid JSON,
// not an object, or "items" is neither an array nor null; `error` then says why.
std::optional<QJsonArray> listItems(const QByteArray &body, ListKind kind, QString *error = nullptr);

// The names of the listed namespaces, sorted by code point.
QStringList namespaceNames(const QJsonArray &items);

// What a KubeVirt VirtualMachine contributes to the machine of the same name.
struct VMResourceData {
    std::optional<bool> running;         // spec.running
    std::optional<QString> runStrategy;  // spec.runStrategy
    std::optional<QDateTime> creationTimestamp;
    std::optional<QString> osHint;  // label "vm.kubevirt.io/os"

    bool operator==(const VMResourceData &) const = default;
};

// VirtualMachine data by machine name; keeps the order in which names were first listed.
class VMResources
{
public:
    // A later entry of the same name replaces the earlier one's data (in the earlier place).
    void insert(const QString &name, const VMResourceData &data);
    const VMResourceData *find(const QString &name) const;
    const QList<QPair<QString, VMResourceData>> &entries() const { return m_entries; }
    bool isEmpty() const { return m_entries.isEmpty(); }

private:
    QList<QPair<QString, VMResourceData>> m_entries;
    QHash<QString, qsizetype> m_index;
};

// The VirtualMachine items of a namespace, by name.
VMResources vmResources(const QJsonArray &virtualMachineItems);

// All machines of namespace `ns`: each instance in list order, then each VirtualMachine without an
// instance (phase stopped) in the order the VirtualMachines were listed.
QList<KubeVirtVM> virtualMachines(const QJsonArray &instanceItems, const QString &ns,
                                  const VMResources &resources);

// One VirtualMachineInstance; adds its name to `seen`. No value without metadata.name.
std::optional<KubeVirtVM> virtualMachine(const QJsonObject &instance, const QString &ns,
                                         const VMResources &resources, QSet<QString> &seen);

// A VirtualMachine that has no instance, as listed: stopped, no node, no interfaces.
KubeVirtVM stoppedVirtualMachine(const QString &name, const QString &ns, const VMResourceData &data);

// status.interfaces of an instance; empty when the status or the array is absent or mistyped.
QList<VMINetworkInterface> networkInterfaces(const QJsonObject &status);
VMINetworkInterface networkInterface(const QJsonObject &interface);

// One pod; no value for virt-launcher pods (label "kubevirt.io" = "virt-launcher") and for pods
// without metadata.name.
std::optional<KubePod> pod(const QJsonObject &item, const QString &ns);
QList<KubePod> pods(const QJsonArray &items, const QString &ns);

// One Deployment, StatefulSet, DaemonSet or Job (by `kind`); no value without metadata.name.
std::optional<KubeWorkload> workload(const QJsonObject &item, WorkloadKind kind, const QString &ns);
QList<KubeWorkload> workloads(const QJsonArray &items, WorkloadKind kind, const QString &ns);

// metadata.creationTimestamp in RFC 3339 form; no value when missing or malformed.
std::optional<QDateTime> timestamp(const QJsonValue &value);

// The same mappings straight from a list reply body, by the same rules, without building Qt JSON
// values in between: the way to map large lists. Each checks the whole body as strict JSON; no
// value when the body is not valid JSON, not an object, or "items" is neither an array nor null,
// and `error` then says why (the texts of listItems()).
std::optional<QStringList> namespaceNamesFromReply(const QByteArray &body, QString *error = nullptr);
std::optional<QList<KubePod>> podsFromReply(const QByteArray &body, const QString &ns, QString *error = nullptr);
std::optional<QList<KubeWorkload>> workloadsFromReply(const QByteArray &body, WorkloadKind kind, const QString &ns,
                                                      QString *error = nullptr);
std::optional<VMResources> vmResourcesFromReply(const QByteArray &body, QString *error = nullptr);
std::optional<QList<KubeVirtVM>> virtualMachinesFromReply(const QByteArray &instanceBody, const QString &ns,
                                                          const VMResources &resources, QString *error = nullptr);

} // namespace KubeResourceMapper
