/*
 * Maps API server list replies onto namespace names, pods, workloads and KubeVirt machines by two
 * routes that share the rule templates of KubeResourceRules. On the first route, listItems()
 * reduces a reply to a QJsonArray, and each element is then mapped through a JsonSource. The
 * FromReply functions instead hand the raw body to readReply. readReply calls one callback per
 * item with a ReplySource and has a second callback that empties whatever was gathered. Machines
 * need two lists: the VirtualMachines are indexed into a VMResources first, then each instance is
 * joined with the entry of its name, and entries no instance named are appended as stopped
 * machines.
 */
#include "kube/KubeResourceMapper.h"

#include "kube/KubeJsonSource.h"
#include "kube/KubeListReader.h"
#include "kube/KubeReplySource.h"
#include "kube/KubeResourceRules.h"

#include <QJsonValue>

#include <algorithm>

namespace KubeResourceMapper {

using namespace KubeResourceRules;

namespace {

// Code-point order: UTF-16 order except that surrogate pairs sort above U+E000..U+FFFF.
bool lessByCodePoint(const QString &a, const QString &b)
{
    // Only the common prefix is compared unit by unit; equal units are passed over and the first
    // differing pair decides.
    const qsizetype length = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x == y)
            continue;
        const bool xSurrogate = QChar::isSurrogate(x);
        const bool ySurrogate = QChar::isSurrogate(y);
        if (xSurrogate != ySurrogate)
            return xSurrogate ? y < 0xE000 : x >= 0xE000;
        return x < y;
    }
    // One string is a prefix of the other, or they are equal, so the shorter sorts first: "ab"
    // before "abc", and equal strings are not less.
    return a.size() < b.size();
}

} // namespace

std::optional<QJsonArray> listItems(const QByteArray &body, ListKind kind, QString *error)
{
    // Of each kind of item, the members that the functions below read.
    using Paths = KubeListReader::ItemPaths;
    // Built once on first call and shared by later calls; each list names the member paths that
    // the rule templates for that kind read, handed to KubeListReader::items.
    static const Paths namespacePaths({"metadata.name"});
    static const Paths podPaths({
        "metadata.name", "metadata.labels", "metadata.creationTimestamp",
        "spec.nodeName", "spec.containers[].name", "status.phase",
    });
    static const Paths workloadPaths({
        "metadata.name", "spec.replicas", "status.readyReplicas",
        "status.desiredNumberScheduled", "status.numberReady", "status.succeeded", "status.active",
        "status.conditions[].type", "status.conditions[].status",
    });
    static const Paths vmPaths({
        "metadata.name", "metadata.labels", "metadata.creationTimestamp",
        "spec.running", "spec.runStrategy",
    });
    static const Paths instancePaths({
        "metadata.name", "metadata.labels", "metadata.creationTimestamp",
        "status.phase", "status.nodeName", "status.interfaces",
    });
    switch (kind) {
    case ListKind::namespaces: return KubeListReader::items(body, namespacePaths, error);
    case ListKind::pods: return KubeListReader::items(body, podPaths, error);
    case ListKind::workloads: return KubeListReader::items(body, workloadPaths, error);
    case ListKind::virtualMachines: return KubeListReader::items(body, vmPaths, error);
    // Instances leave the switch and are read after it, so every enumerator ends in a return.
    case ListKind::virtualMachineInstances: break;
    }
    return KubeListReader::items(body, instancePaths, error);
}

QStringList namespaceNames(const QJsonArray &items)
{
    QStringList names;
    // Reserves room for every item, though items without a name are dropped.
    names.reserve(items.size());
    for (const QJsonValue &item : items) {
        JsonSource value(item);
        if (std::optional<QString> name = readName(value))
            names.append(std::move(*name));
    }
    // Sorted after collection, so the result does not depend on list order; duplicate names are
    // kept, not merged.
    std::sort(names.begin(), names.end(), lessByCodePoint);
    return names;
}

std::optional<QStringList> namespaceNamesFromReply(const QByteArray &body, QString *error)
{
    QStringList names;
    // The first callback adds each named item; the last one empties the names gathered so far
    // whenever readReply calls it.
    const bool read = readReply(
        body, error,
        [&](ReplySource &item) {
            if (std::optional<QString> name = readName(item))
                names.append(std::move(*name));
        },
        [&] { names.clear(); });
    // A refused body yields no list at all, even if some names were read before the failure.
    if (!read)
        return std::nullopt;
    std::sort(names.begin(), names.end(), lessByCodePoint);
    return names;
}

void VMResources::insert(const QString &name, const VMResourceData &data)
{
    // A repeated name overwrites the data in the earlier slot, so entries() keeps first-listed
    // order and every position in m_index stays valid.
    const auto found = m_index.constFind(name);
    if (found != m_index.constEnd()) {
        m_entries[*found].second = data;
        return;
    }
    // The stored position is the size before the append, which is the slot the pair is about to
    // take: the first name gets 0, the second 1.
    m_index.insert(name, m_entries.size());
    m_entries.append({name, data});
}

const VMResourceData *VMResources::find(const QString &name) const
{
    const auto found = m_index.constFind(name);
    // The pointer refers into m_entries and should not be kept across a later insert, which may
    // reallocate the list.
    return found == m_index.constEnd() ? nullptr : &m_entries.at(*found).second;
}

VMResources vmResources(const QJsonArray &virtualMachineItems)
{
    VMResources resources;
    for (const QJsonValue &item : virtualMachineItems) {
        JsonSource value(item);
        // readVMResource gives no value for items without metadata.name, so those are left out.
        if (const auto resource = readVMResource(value))
            resources.insert(resource->first, resource->second);
    }
    return resources;
}

std::optional<VMResources> vmResourcesFromReply(const QByteArray &body, QString *error)
{
    VMResources resources;
    const bool read = readReply(
        body, error,
        [&](ReplySource &item) {
            if (const auto resource = readVMResource(item))
                resources.insert(resource->first, resource->second);
        },
        [&] { resources = VMResources(); });
    if (!read)
        return std::nullopt;
    return resources;
}

namespace {

// Appends the VirtualMachines that no instance named (`seen`) as stopped machines.
void appendStopped(QList<KubeVirtVM> &machines, const QSet<QString> &seen, const QString &ns,
                   const VMResources &resources)
{
    // Walks entries() in first-listed order, so stopped machines follow the order of the
    // VirtualMachine list.
    for (const auto &[name, data] : resources.entries()) {
        if (!seen.contains(name))
            machines.append(stoppedVirtualMachine(name, ns, data));
    }
}

} // namespace

QList<KubeVirtVM> virtualMachines(const QJsonArray &instanceItems, const QString &ns,
                                  const VMResources &resources)
{
    QList<KubeVirtVM> machines;
    // Upper bound: every instance plus every VirtualMachine, as if none had an instance.
    machines.reserve(instanceItems.size() + resources.entries().size());
    QSet<QString> seen;
    seen.reserve(instanceItems.size());
    // Each named instance is added to seen, so appendStopped can tell which VirtualMachines
    // already have an instance.
    for (const QJsonValue &item : instanceItems) {
        if (std::optional<KubeVirtVM> machine = virtualMachine(item.toObject(), ns, resources, seen))
            machines.append(std::move(*machine));
    }
    // Must come after the loop: seen is complete only once every instance has been read.
    appendStopped(machines, seen, ns, resources);
    return machines;
}

std::optional<QList<KubeVirtVM>> virtualMachinesFromReply(const QByteArray &instanceBody, const QString &ns,
                                                          const VMResources &resources, QString *error)
{
    QList<KubeVirtVM> machines;
    QSet<QString> seen;
    // Sized by the VirtualMachine count, as the instance count is not known before the reply is
    // read.
    seen.reserve(resources.entries().size());
    // One InstanceFields is reused for every item; readInstance resets it first, and
    // machineFromInstance moves fields out of it.
    InstanceFields fields;
    const bool read = readReply(
        instanceBody, error,
        [&](ReplySource &item) {
            readInstance(item, fields);
            // Instances without a name are skipped and mark nothing as seen.
            if (!fields.metadata.name)
                return;
            seen.insert(*fields.metadata.name);
            machines.append(machineFromInstance(fields, ns, resources));
        },
        [&] {
            machines.clear();
            seen.clear();
        });
    if (!read)
        return std::nullopt;
    // Stopped machines are added only after a successful read, when seen holds every instance
    // name.
    appendStopped(machines, seen, ns, resources);
    return machines;
}

std::optional<KubeVirtVM> virtualMachine(const QJsonObject &instance, const QString &ns,
                                         const VMResources &resources, QSet<QString> &seen)
{
    JsonSource value(instance);
    InstanceFields fields;
    readInstance(value, fields);
    if (!fields.metadata.name)
        return std::nullopt;
    // The name is recorded in the caller's set, which is shared across calls as virtualMachines()
    // does, so a later appendStopped skips it.
    seen.insert(*fields.metadata.name);
    return machineFromInstance(fields, ns, resources);
}

KubeVirtVM stoppedVirtualMachine(const QString &name, const QString &ns, const VMResourceData &data)
{
    KubeVirtVM machine;
    // Same id shape as a machine with an instance: ns "prod" and name "vm1" give "prod/vm1".
    machine.id = qualified(ns, QLatin1StringView("/"), name);
    machine.name = name;
    machine.namespace_ = ns;
    machine.phase = VMIPhase::stopped;
    machine.creationTimestamp = data.creationTimestamp;
    machine.osHint = data.osHint;
    // Here the machine exists only as a VirtualMachine, so hasVMResource is true, and nodeName and
    // interfaces are not set.
    machine.hasVMResource = true;
    machine.vmRunning = data.running;
    machine.vmRunStrategy = data.runStrategy;
    return machine;
}

QList<VMINetworkInterface> networkInterfaces(const QJsonObject &status)
{
    // A missing "interfaces" key yields an undefined QJsonValue, which is not an array, so the
    // result is empty.
    JsonSource value(status.value(QStringLiteral("interfaces")));
    return readInterfaces(value);
}

VMINetworkInterface networkInterface(const QJsonObject &interface)
{
    JsonSource value(interface);
    // A non-object gives a default VMINetworkInterface rather than no value.
    return readInterface(value).value_or(VMINetworkInterface());
}

std::optional<KubePod> pod(const QJsonObject &item, const QString &ns)
{
    JsonSource value(item);
    return readPod(value, ns);
}

QList<KubePod> pods(const QJsonArray &items, const QString &ns)
{
    QList<KubePod> result;
    result.reserve(items.size());
    for (const QJsonValue &item : items) {
        JsonSource value(item);
        // readPod drops virt-launcher pods and unnamed ones, so the result can be shorter than
        // items.
        if (std::optional<KubePod> mapped = readPod(value, ns))
            result.append(std::move(*mapped));
    }
    return result;
}

std::optional<QList<KubePod>> podsFromReply(const QByteArray &body, const QString &ns, QString *error)
{
    QList<KubePod> result;
    const bool read = readReply(
        body, error,
        [&](ReplySource &item) {
            if (std::optional<KubePod> mapped = readPod(item, ns))
                result.append(std::move(*mapped));
        },
        [&] { result.clear(); });
    if (!read)
        return std::nullopt;
    return result;
}

std::optional<KubeWorkload> workload(const QJsonObject &item, WorkloadKind kind, const QString &ns)
{
    JsonSource value(item);
    return readWorkload(value, kind, ns);
}

QList<KubeWorkload> workloads(const QJsonArray &items, WorkloadKind kind, const QString &ns)
{
    QList<KubeWorkload> result;
    result.reserve(items.size());
    for (const QJsonValue &item : items) {
        JsonSource value(item);
        if (std::optional<KubeWorkload> mapped = readWorkload(value, kind, ns))
            result.append(std::move(*mapped));
    }
    return result;
}

std::optional<QList<KubeWorkload>> workloadsFromReply(const QByteArray &body, WorkloadKind kind, const QString &ns,
                                                      QString *error)
{
    QList<KubeWorkload> result;
    const bool read = readReply(
        body, error,
        [&](ReplySource &item) {
            if (std::optional<KubeWorkload> mapped = readWorkload(item, kind, ns))
                result.append(std::move(*mapped));
        },
        [&] { result.clear(); });
    if (!read)
        return std::nullopt;
    return result;
}

std::optional<QDateTime> timestamp(const QJsonValue &value)
{
    // A value that is not a string gives no text, and timestampFromText then returns no value.
    return timestampFromText(JsonSource(value).string());
}

} // namespace KubeResourceMapper
