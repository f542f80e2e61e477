#include "kube/KubeResourceMapper.h"

#include "kube/KubeListReader.h"

#include <QJsonValue>

#include <algorithm>

namespace KubeResourceMapper {

namespace {

const QString kMetadata = QStringLiteral("metadata");
const QString kName = QStringLiteral("name");
const QString kLabels = QStringLiteral("labels");
const QString kCreationTimestamp = QStringLiteral("creationTimestamp");
const QString kSpec = QStringLiteral("spec");
const QString kStatus = QStringLiteral("status");
const QString kPhase = QStringLiteral("phase");
const QString kNodeName = QStringLiteral("nodeName");
const QString kOSLabel = QStringLiteral("vm.kubevirt.io/os");

std::optional<QString> string(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<QJsonObject> object(const QJsonObject &parent, const QString &key)
{
    const QJsonValue value = parent.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// A whole number that fits in 64 bits; fractions, texts and out-of-range numbers count as absent.
std::optional<qint64> integer(const QJsonObject &parent, const QString &key)
{
    const QJsonValue value = parent.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() returns its default when the number is not a representable whole number; two
    // different defaults tell that case apart from a real value.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return std::nullopt;
    return first;
}

// An array whose elements are all objects; no value when the member or any element is mistyped.
std::optional<QJsonArray> objectArray(const QJsonObject &parent, const QString &key)
{
    const QJsonValue value = parent.value(key);
    if (!value.isArray())
        return std::nullopt;
    QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
    }
    return array;
}

QStringList stringArray(const QJsonObject &parent, const QString &key)
{
    const QJsonValue value = parent.value(key);
    if (!value.isArray())
        return {};
    const QJsonArray array = value.toArray();
    QStringList strings;
    strings.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return {};
        strings.append(element.toString());
    }
    return strings;
}

// metadata.name, when the item has a metadata object with a name text.
std::optional<QString> itemName(const QJsonObject &item, QJsonObject &metadata)
{
    const std::optional<QJsonObject> found = object(item, kMetadata);
    if (!found)
        return std::nullopt;
    metadata = *found;
    return string(metadata, kName);
}

std::optional<QString> label(const QJsonObject &metadata, const QString &key)
{
    const std::optional<QJsonObject> labels = object(metadata, kLabels);
    if (!labels)
        return std::nullopt;
    return string(*labels, key);
}

template <typename Phase>
Phase phase(const std::optional<QString> &raw, Phase fallback)
{
    if (!raw)
        return fallback;
    return fromRawValue<Phase>(*raw).value_or(fallback);
}

// Code-point order: UTF-16 order except that surrogate pairs sort above U+E000..U+FFFF.
bool lessByCodePoint(const QString &a, const QString &b)
{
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
    return a.size() < b.size();
}

QString workloadSegment(WorkloadKind kind)
{
    switch (kind) {
    case WorkloadKind::deployment: return QStringLiteral("/deployment/");
    case WorkloadKind::statefulSet: return QStringLiteral("/statefulset/");
    case WorkloadKind::daemonSet: return QStringLiteral("/daemonset/");
    case WorkloadKind::job: break;
    }
    return QStringLiteral("/job/");
}

bool hasFailedCondition(const QJsonObject &status)
{
    const std::optional<QJsonArray> conditions = objectArray(status, QStringLiteral("conditions"));
    if (!conditions)
        return false;
    for (const QJsonValue &condition : *conditions) {
        const QJsonObject entry = condition.toObject();
        if (string(entry, QStringLiteral("type")) == QStringLiteral("Failed")
            && string(entry, kStatus) == QStringLiteral("True"))
            return true;
    }
    return false;
}

} // namespace

std::optional<QJsonArray> listItems(const QByteArray &body, ListKind kind, QString *error)
{
    // Of each kind of item, the members that the functions below read.
    static const KubeListReader namespaceReader({"metadata.name"});
    static const KubeListReader podReader({
        "metadata.name", "metadata.labels", "metadata.creationTimestamp",
        "spec.nodeName", "spec.containers[].name", "status.phase",
    });
    static const KubeListReader workloadReader({
        "metadata.name", "spec.replicas", "status.readyReplicas",
        "status.desiredNumberScheduled", "status.numberReady", "status.succeeded", "status.active",
        "status.conditions[].type", "status.conditions[].status",
    });
    static const KubeListReader vmReader({
        "metadata.name", "metadata.labels", "metadata.creationTimestamp",
        "spec.running", "spec.runStrategy",
    });
    static const KubeListReader instanceReader({
        "metadata.name", "metadata.labels", "metadata.creationTimestamp",
        "status.phase", "status.nodeName", "status.interfaces",
    });
    switch (kind) {
    case ListKind::namespaces: return namespaceReader.items(body, error);
    case ListKind::pods: return podReader.items(body, error);
    case ListKind::workloads: return workloadReader.items(body, error);
    case ListKind::virtualMachines: return vmReader.items(body, error);
    case ListKind::virtualMachineInstances: break;
    }
    return instanceReader.items(body, error);
}

QStringList namespaceNames(const QJsonArray &items)
{
    QStringList names;
    names.reserve(items.size());
    for (const QJsonValue &item : items) {
        QJsonObject metadata;
        if (const std::optional<QString> name = itemName(item.toObject(), metadata))
            names.append(*name);
    }
    std::sort(names.begin(), names.end(), lessByCodePoint);
    return names;
}

void VMResources::insert(const QString &name, const VMResourceData &data)
{
    const auto found = m_index.constFind(name);
    if (found != m_index.constEnd()) {
        m_entries[*found].second = data;
        return;
    }
    m_index.insert(name, m_entries.size());
    m_entries.append({name, data});
}

const VMResourceData *VMResources::find(const QString &name) const
{
    const auto found = m_index.constFind(name);
    return found == m_index.constEnd() ? nullptr : &m_entries.at(*found).second;
}

VMResources vmResources(const QJsonArray &virtualMachineItems)
{
    VMResources resources;
    for (const QJsonValue &value : virtualMachineItems) {
        const QJsonObject item = value.toObject();
        QJsonObject metadata;
        const std::optional<QString> name = itemName(item, metadata);
        if (!name)
            continue;
        VMResourceData data;
        if (const std::optional<QJsonObject> spec = object(item, kSpec)) {
            const QJsonValue running = spec->value(QStringLiteral("running"));
            if (running.isBool())
                data.running = running.toBool();
            data.runStrategy = string(*spec, QStringLiteral("runStrategy"));
        }
        data.creationTimestamp = timestamp(metadata.value(kCreationTimestamp));
        data.osHint = label(metadata, kOSLabel);
        resources.insert(*name, data);
    }
    return resources;
}

QList<KubeVirtVM> virtualMachines(const QJsonArray &instanceItems, const QString &ns,
                                  const VMResources &resources)
{
    QList<KubeVirtVM> machines;
    machines.reserve(instanceItems.size() + resources.entries().size());
    QSet<QString> seen;
    seen.reserve(instanceItems.size());
    for (const QJsonValue &item : instanceItems) {
        if (std::optional<KubeVirtVM> machine = virtualMachine(item.toObject(), ns, resources, seen))
            machines.append(std::move(*machine));
    }
    for (const auto &[name, data] : resources.entries()) {
        if (!seen.contains(name))
            machines.append(stoppedVirtualMachine(name, ns, data));
    }
    return machines;
}

std::optional<KubeVirtVM> virtualMachine(const QJsonObject &instance, const QString &ns,
                                         const VMResources &resources, QSet<QString> &seen)
{
    QJsonObject metadata;
    const std::optional<QString> name = itemName(instance, metadata);
    if (!name)
        return std::nullopt;
    seen.insert(*name);

    const QJsonObject status = object(instance, kStatus).value_or(QJsonObject());
    const VMResourceData *resource = resources.find(*name);

    KubeVirtVM machine;
    machine.id = ns + QLatin1Char('/') + *name;
    machine.name = *name;
    machine.namespace_ = ns;
    machine.phase = phase(string(status, kPhase), VMIPhase::unknown);
    machine.nodeName = string(status, kNodeName);
    machine.creationTimestamp = timestamp(metadata.value(kCreationTimestamp));
    machine.osHint = label(metadata, kOSLabel);
    machine.interfaces = networkInterfaces(status);
    machine.hasVMResource = resource != nullptr;
    if (resource) {
        machine.vmRunning = resource->running;
        machine.vmRunStrategy = resource->runStrategy;
    }
    return machine;
}

KubeVirtVM stoppedVirtualMachine(const QString &name, const QString &ns, const VMResourceData &data)
{
    KubeVirtVM machine;
    machine.id = ns + QLatin1Char('/') + name;
    machine.name = name;
    machine.namespace_ = ns;
    machine.phase = VMIPhase::stopped;
    machine.creationTimestamp = data.creationTimestamp;
    machine.osHint = data.osHint;
    machine.hasVMResource = true;
    machine.vmRunning = data.running;
    machine.vmRunStrategy = data.runStrategy;
    return machine;
}

QList<VMINetworkInterface> networkInterfaces(const QJsonObject &status)
{
    const std::optional<QJsonArray> array = objectArray(status, QStringLiteral("interfaces"));
    if (!array)
        return {};
    QList<VMINetworkInterface> interfaces;
    interfaces.reserve(array->size());
    for (const QJsonValue &element : *array)
        interfaces.append(networkInterface(element.toObject()));
    return interfaces;
}

VMINetworkInterface networkInterface(const QJsonObject &interface)
{
    VMINetworkInterface result;
    result.name = string(interface, kName);
    result.interfaceName = string(interface, QStringLiteral("interfaceName"));
    result.ipAddress = string(interface, QStringLiteral("ipAddress"));
    result.ipAddresses = stringArray(interface, QStringLiteral("ipAddresses"));
    result.mac = string(interface, QStringLiteral("mac"));
    return result;
}

std::optional<KubePod> pod(const QJsonObject &item, const QString &ns)
{
    QJsonObject metadata;
    const std::optional<QString> name = itemName(item, metadata);
    if (label(metadata, QStringLiteral("kubevirt.io")) == QStringLiteral("virt-launcher"))
        return std::nullopt;
    if (!name)
        return std::nullopt;

    KubePod result;
    result.id = ns + QLatin1Char('/') + *name;
    result.name = *name;
    result.namespace_ = ns;
    const QJsonObject status = object(item, kStatus).value_or(QJsonObject());
    result.phase = phase(string(status, kPhase), PodPhase::unknown);
    if (const std::optional<QJsonObject> spec = object(item, kSpec)) {
        result.nodeName = string(*spec, kNodeName);
        if (const std::optional<QJsonArray> containers = objectArray(*spec, QStringLiteral("containers"))) {
            QStringList names;
            names.reserve(containers->size());
            for (const QJsonValue &container : *containers) {
                const std::optional<QString> containerName = string(container.toObject(), kName);
                if (!containerName) {
                    // A container without a name makes the list unreadable as a whole.
                    names.clear();
                    break;
                }
                names.append(*containerName);
            }
            result.containers = names;
        }
    }
    result.creationTimestamp = timestamp(metadata.value(kCreationTimestamp));
    return result;
}

QList<KubePod> pods(const QJsonArray &items, const QString &ns)
{
    QList<KubePod> result;
    result.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (std::optional<KubePod> mapped = pod(item.toObject(), ns))
            result.append(std::move(*mapped));
    }
    return result;
}

std::optional<KubeWorkload> workload(const QJsonObject &item, WorkloadKind kind, const QString &ns)
{
    QJsonObject metadata;
    const std::optional<QString> name = itemName(item, metadata);
    if (!name)
        return std::nullopt;

    KubeWorkload result;
    result.id = ns + workloadSegment(kind) + *name;
    result.name = *name;
    result.namespace_ = ns;
    result.kind = kind;
    const QJsonObject spec = object(item, kSpec).value_or(QJsonObject());
    const QJsonObject status = object(item, kStatus).value_or(QJsonObject());
    switch (kind) {
    case WorkloadKind::deployment:
    case WorkloadKind::statefulSet:
        result.replicas = integer(spec, QStringLiteral("replicas")).value_or(0);
        result.readyReplicas = integer(status, QStringLiteral("readyReplicas")).value_or(0);
        break;
    case WorkloadKind::daemonSet:
        result.replicas = integer(status, QStringLiteral("desiredNumberScheduled")).value_or(0);
        result.readyReplicas = integer(status, QStringLiteral("numberReady")).value_or(0);
        break;
    case WorkloadKind::job:
        result.succeeded = integer(status, QStringLiteral("succeeded")).value_or(0);
        result.jobActive = integer(status, QStringLiteral("active")).value_or(0);
        result.jobFailed = hasFailedCondition(status);
        break;
    }
    return result;
}

QList<KubeWorkload> workloads(const QJsonArray &items, WorkloadKind kind, const QString &ns)
{
    QList<KubeWorkload> result;
    result.reserve(items.size());
    for (const QJsonValue &item : items) {
        if (std::optional<KubeWorkload> mapped = workload(item.toObject(), kind, ns))
            result.append(std::move(*mapped));
    }
    return result;
}

std::optional<QDateTime> timestamp(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // RFC 3339 needs a full date and time; Qt's ISO reader alone would also take a bare date.
    if (text.size() < 20 || text.at(10) != QLatin1Char('T'))
        return std::nullopt;
    const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

} // namespace KubeResourceMapper
