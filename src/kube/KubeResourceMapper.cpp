#include "kube/KubeResourceMapper.h"

#include "kube/KubeListReader.h"

#include <QJsonValue>

#include <algorithm>

namespace KubeResourceMapper {

namespace {

const QString kOSLabel = QStringLiteral("vm.kubevirt.io/os");

using Type = KubeListReader::Type;

// The mapping rules below are written once, against a value source of either kind: JsonValue
// over Qt JSON values, or StreamValue over a reply's bytes. A source offers object() and array(),
// which visit the members or elements when the value has that type (and return false otherwise),
// string(), integer() and boolean(), which give no value for any other type, and skip(). Each
// visited member or element must be consumed by exactly one of these. Rules assign a field at
// every occurrence of its member, so a later duplicate replaces an earlier one, as in Qt JSON.
// `kept` marks values whose whole subtree the rules treat as read: a reply that holds a number
// beyond the double range there is refused, as it is where a number is read.

class JsonKey
{
public:
    explicit JsonKey(const QString &key) : m_key(key) {}
    bool is(QLatin1StringView name) const { return m_key == name; }

private:
    const QString &m_key;
};

class JsonValue
{
public:
    explicit JsonValue(const QJsonValue &value) : m_value(value) {}

    template <typename F>
    bool object(F &&visit, bool = false)
    {
        if (!m_value.isObject())
            return false;
        const QJsonObject object = m_value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
            const QString key = it.key();
            JsonValue member(it.value());
            visit(JsonKey(key), member);
        }
        return true;
    }

    template <typename F>
    bool array(F &&visit, bool = false)
    {
        if (!m_value.isArray())
            return false;
        const QJsonArray array = m_value.toArray();
        for (const QJsonValue &element : array) {
            JsonValue value(element);
            visit(value);
        }
        return true;
    }

    bool isNull() const { return m_value.isNull(); }
    std::optional<QString> string() const
    {
        return m_value.isString() ? std::optional<QString>(m_value.toString()) : std::nullopt;
    }
    std::optional<qint64> integer() const;
    std::optional<bool> boolean() const
    {
        return m_value.isBool() ? std::optional<bool>(m_value.toBool()) : std::nullopt;
    }
    void skip() const {}
    void skipKept() const {}

    static std::optional<qint64> integer(const QJsonValue &value)
    {
        if (!value.isDouble())
            return std::nullopt;
        // toInteger() returns its default when the number is not a representable whole number;
        // two different defaults tell that case apart from a real value.
        const qint64 first = value.toInteger(0);
        if (first != value.toInteger(1))
            return std::nullopt;
        return first;
    }

private:
    QJsonValue m_value;
};

// A whole number that fits in 64 bits; fractions, texts and out-of-range numbers count as absent.
std::optional<qint64> JsonValue::integer() const
{
    return integer(m_value);
}

class StreamKey
{
public:
    explicit StreamKey(const KubeListReader &reader) : m_reader(reader) {}
    // Valid until the reader moves to another member.
    bool is(QLatin1StringView name) const { return m_reader.keyIs(name); }

private:
    const KubeListReader &m_reader;
};

class StreamValue
{
public:
    explicit StreamValue(KubeListReader &reader) : m_reader(reader) {}

    template <typename F>
    bool object(F &&visit, bool kept = false)
    {
        if (m_reader.type() != Type::object) {
            other(kept);
            return false;
        }
        if (m_reader.enterObject()) {
            while (m_reader.nextMember())
                visit(StreamKey(m_reader), *this);
        }
        return true;
    }

    template <typename F>
    bool array(F &&visit, bool kept = false)
    {
        if (m_reader.type() != Type::array) {
            other(kept);
            return false;
        }
        if (m_reader.enterArray()) {
            while (m_reader.nextElement())
                visit(*this);
        }
        return true;
    }

    bool isNull() { return m_reader.type() == Type::null; }
    std::optional<QString> string()
    {
        if (m_reader.type() == Type::string)
            return m_reader.string();
        skipKept();
        return std::nullopt;
    }
    std::optional<qint64> integer()
    {
        if (m_reader.type() == Type::number)
            return JsonValue::integer(m_reader.number());
        skipKept();
        return std::nullopt;
    }
    std::optional<bool> boolean()
    {
        if (m_reader.type() == Type::boolean)
            return m_reader.boolean();
        skipKept();
        return std::nullopt;
    }
    void skip() { m_reader.skip(); }
    void skipKept() { m_reader.skip(true); }

private:
    // A value of another type than the rule reads; a number there is read all the same.
    void other(bool kept) { m_reader.skip(kept || m_reader.type() == Type::number); }

    KubeListReader &m_reader;
};

struct MetadataFields {
    std::optional<QString> name;
    std::optional<QString> created;
    std::optional<QString> kubevirtLabel;  // label "kubevirt.io"
    std::optional<QString> osLabel;
};

// metadata.name, and with `full` the creation time and the two labels the rules read.
template <typename Value>
void readMetadata(Value &metadata, MetadataFields &out, bool full)
{
    out = MetadataFields();
    metadata.object([&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("name"))) {
            out.name = member.string();
        } else if (full && key.is(QLatin1StringView("creationTimestamp"))) {
            out.created = member.string();
        } else if (full && key.is(QLatin1StringView("labels"))) {
            out.kubevirtLabel.reset();
            out.osLabel.reset();
            member.object(
                [&](const auto &labelKey, Value &label) {
                    if (labelKey.is(QLatin1StringView("kubevirt.io")))
                        out.kubevirtLabel = label.string();
                    else if (labelKey.is(QLatin1StringView("vm.kubevirt.io/os")))
                        out.osLabel = label.string();
                    else
                        label.skipKept();
                },
                true);
        } else {
            member.skip();
        }
    });
}

// The members of an object at a path, each to `visit`; no effect for other types.
template <typename Value, typename F>
void readMembers(Value &value, F &&visit)
{
    value.object(std::forward<F>(visit));
}

QString qualified(const QString &ns, QLatin1StringView segment, const QString &name)
{
    QString id;
    id.reserve(ns.size() + segment.size() + name.size());
    id.append(ns).append(segment).append(name);
    return id;
}

template <typename Phase>
Phase phase(const std::optional<QString> &raw, Phase fallback)
{
    if (!raw)
        return fallback;
    return fromRawValue<Phase>(*raw).value_or(fallback);
}

// RFC 3339 text; the common "YYYY-MM-DDTHH:MM:SSZ" form is read directly, any other by Qt.
std::optional<QDateTime> timestampFromText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString &t = *text;
    // RFC 3339 needs a full date and time; Qt's ISO reader alone would also take a bare date.
    if (t.size() < 20 || t.at(10) != QLatin1Char('T'))
        return std::nullopt;
    if (t.size() == 20 && t.at(4) == u'-' && t.at(7) == u'-' && t.at(13) == u':' && t.at(16) == u':'
        && t.at(19) == u'Z') {
        const auto digits = [&](int from, int count) {
            int value = 0;
            for (int i = from; i < from + count; ++i) {
                const char16_t c = t.at(i).unicode();
                if (c < u'0' || c > u'9')
                    return -1;
                value = value * 10 + (c - u'0');
            }
            return value;
        };
        const QDate date(digits(0, 4), digits(5, 2), digits(8, 2));
        const int hour = digits(11, 2);
        const int minute = digits(14, 2);
        const int second = digits(17, 2);
        if (date.isValid() && date.year() > 0 && hour >= 0 && hour < 24 && minute >= 0 && minute < 60
            && second >= 0 && second < 60)
            return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
    }
    const QDateTime parsed = QDateTime::fromString(t, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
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

QLatin1StringView workloadSegment(WorkloadKind kind)
{
    switch (kind) {
    case WorkloadKind::deployment: return QLatin1StringView("/deployment/");
    case WorkloadKind::statefulSet: return QLatin1StringView("/statefulset/");
    case WorkloadKind::daemonSet: return QLatin1StringView("/daemonset/");
    case WorkloadKind::job: break;
    }
    return QLatin1StringView("/job/");
}

template <typename Value>
std::optional<QString> readName(Value &item)
{
    MetadataFields metadata;
    readMembers(item, [&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("metadata")))
            readMetadata(member, metadata, false);
        else
            member.skip();
    });
    return metadata.name;
}

// Container names; empty when spec.containers is not an array of objects or one has no name.
template <typename Value>
QStringList readContainerNames(Value &containers)
{
    QStringList names;
    bool readable = true;
    const bool isArray = containers.array([&](Value &container) {
        std::optional<QString> name;
        const bool isObject = container.object([&](const auto &key, Value &member) {
            if (key.is(QLatin1StringView("name")))
                name = member.string();
            else
                member.skip();
        });
        if (!isObject || !name)
            readable = false;
        else if (readable)
            names.append(*name);
    });
    if (!isArray || !readable)
        return {};
    return names;
}

template <typename Value>
std::optional<KubePod> readPod(Value &item, const QString &ns)
{
    MetadataFields metadata;
    std::optional<QString> phaseText;
    std::optional<QString> nodeName;
    QStringList containers;
    readMembers(item, [&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("metadata"))) {
            readMetadata(member, metadata, true);
        } else if (key.is(QLatin1StringView("status"))) {
            phaseText.reset();
            readMembers(member, [&](const auto &statusKey, Value &field) {
                if (statusKey.is(QLatin1StringView("phase")))
                    phaseText = field.string();
                else
                    field.skip();
            });
        } else if (key.is(QLatin1StringView("spec"))) {
            nodeName.reset();
            containers.clear();
            readMembers(member, [&](const auto &specKey, Value &field) {
                if (specKey.is(QLatin1StringView("nodeName")))
                    nodeName = field.string();
                else if (specKey.is(QLatin1StringView("containers")))
                    containers = readContainerNames(field);
                else
                    field.skip();
            });
        } else {
            member.skip();
        }
    });
    if (metadata.kubevirtLabel == QLatin1StringView("virt-launcher") || !metadata.name)
        return std::nullopt;

    KubePod result;
    result.id = qualified(ns, QLatin1StringView("/"), *metadata.name);
    result.name = std::move(*metadata.name);
    result.namespace_ = ns;
    result.phase = phase(phaseText, PodPhase::unknown);
    result.nodeName = std::move(nodeName);
    result.containers = std::move(containers);
    result.creationTimestamp = timestampFromText(metadata.created);
    return result;
}

// True when status.conditions is an array of objects of which one has type "Failed" and status
// "True".
template <typename Value>
bool readFailedCondition(Value &conditions)
{
    bool readable = true;
    bool failed = false;
    const bool isArray = conditions.array([&](Value &condition) {
        std::optional<QString> type;
        std::optional<QString> status;
        const bool isObject = condition.object([&](const auto &key, Value &member) {
            if (key.is(QLatin1StringView("type")))
                type = member.string();
            else if (key.is(QLatin1StringView("status")))
                status = member.string();
            else
                member.skip();
        });
        if (!isObject)
            readable = false;
        else if (type == QLatin1StringView("Failed") && status == QLatin1StringView("True"))
            failed = true;
    });
    return isArray && readable && failed;
}

template <typename Value>
std::optional<KubeWorkload> readWorkload(Value &item, WorkloadKind kind, const QString &ns)
{
    MetadataFields metadata;
    // Absent and mistyped counts read as 0.
    qint64 replicas = 0, readyReplicas = 0, desired = 0, numberReady = 0, succeeded = 0, active = 0;
    bool failed = false;
    readMembers(item, [&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("metadata"))) {
            readMetadata(member, metadata, false);
        } else if (key.is(QLatin1StringView("spec"))) {
            replicas = 0;
            readMembers(member, [&](const auto &specKey, Value &field) {
                if (specKey.is(QLatin1StringView("replicas")))
                    replicas = field.integer().value_or(0);
                else
                    field.skip();
            });
        } else if (key.is(QLatin1StringView("status"))) {
            readyReplicas = 0;
            desired = 0;
            numberReady = 0;
            succeeded = 0;
            active = 0;
            failed = false;
            readMembers(member, [&](const auto &statusKey, Value &field) {
                if (statusKey.is(QLatin1StringView("readyReplicas")))
                    readyReplicas = field.integer().value_or(0);
                else if (statusKey.is(QLatin1StringView("desiredNumberScheduled")))
                    desired = field.integer().value_or(0);
                else if (statusKey.is(QLatin1StringView("numberReady")))
                    numberReady = field.integer().value_or(0);
                else if (statusKey.is(QLatin1StringView("succeeded")))
                    succeeded = field.integer().value_or(0);
                else if (statusKey.is(QLatin1StringView("active")))
                    active = field.integer().value_or(0);
                else if (statusKey.is(QLatin1StringView("conditions")))
                    failed = readFailedCondition(field);
                else
                    field.skip();
            });
        } else {
            member.skip();
        }
    });
    if (!metadata.name)
        return std::nullopt;

    KubeWorkload result;
    result.id = qualified(ns, workloadSegment(kind), *metadata.name);
    result.name = std::move(*metadata.name);
    result.namespace_ = ns;
    result.kind = kind;
    switch (kind) {
    case WorkloadKind::deployment:
    case WorkloadKind::statefulSet:
        result.replicas = replicas;
        result.readyReplicas = readyReplicas;
        break;
    case WorkloadKind::daemonSet:
        result.replicas = desired;
        result.readyReplicas = numberReady;
        break;
    case WorkloadKind::job:
        result.succeeded = succeeded;
        result.jobActive = active;
        result.jobFailed = failed;
        break;
    }
    return result;
}

// One VirtualMachine: its name and data; no value without metadata.name.
template <typename Value>
std::optional<std::pair<QString, VMResourceData>> readVMResource(Value &item)
{
    MetadataFields metadata;
    VMResourceData data;
    readMembers(item, [&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("metadata"))) {
            readMetadata(member, metadata, true);
        } else if (key.is(QLatin1StringView("spec"))) {
            data.running.reset();
            data.runStrategy.reset();
            readMembers(member, [&](const auto &specKey, Value &field) {
                if (specKey.is(QLatin1StringView("running")))
                    data.running = field.boolean();
                else if (specKey.is(QLatin1StringView("runStrategy")))
                    data.runStrategy = field.string();
                else
                    field.skip();
            });
        } else {
            member.skip();
        }
    });
    if (!metadata.name)
        return std::nullopt;
    data.creationTimestamp = timestampFromText(metadata.created);
    data.osHint = std::move(metadata.osLabel);
    return std::pair<QString, VMResourceData>(std::move(*metadata.name), std::move(data));
}

template <typename Value>
QStringList readStrings(Value &value)
{
    QStringList strings;
    bool readable = true;
    const bool isArray = value.array(
        [&](Value &element) {
            std::optional<QString> text = element.string();
            if (!text)
                readable = false;
            else if (readable)
                strings.append(std::move(*text));
        },
        true);
    if (!isArray || !readable)
        return {};
    return strings;
}

// One element of status.interfaces; no value when it is not an object.
template <typename Value>
std::optional<VMINetworkInterface> readInterface(Value &interface)
{
    VMINetworkInterface result;
    const bool isObject = interface.object(
        [&](const auto &key, Value &member) {
            if (key.is(QLatin1StringView("name")))
                result.name = member.string();
            else if (key.is(QLatin1StringView("interfaceName")))
                result.interfaceName = member.string();
            else if (key.is(QLatin1StringView("ipAddress")))
                result.ipAddress = member.string();
            else if (key.is(QLatin1StringView("ipAddresses")))
                result.ipAddresses = readStrings(member);
            else if (key.is(QLatin1StringView("mac")))
                result.mac = member.string();
            else
                member.skipKept();
        },
        true);
    if (!isObject)
        return std::nullopt;
    return result;
}

// status.interfaces; empty unless it is an array of objects.
template <typename Value>
QList<VMINetworkInterface> readInterfaces(Value &value)
{
    QList<VMINetworkInterface> interfaces;
    bool readable = true;
    const bool isArray = value.array(
        [&](Value &element) {
            std::optional<VMINetworkInterface> interface = readInterface(element);
            if (!interface)
                readable = false;
            else if (readable)
                interfaces.append(std::move(*interface));
        },
        true);
    if (!isArray || !readable)
        return {};
    return interfaces;
}

struct InstanceFields {
    MetadataFields metadata;
    std::optional<QString> phase;
    std::optional<QString> nodeName;
    QList<VMINetworkInterface> interfaces;
};

template <typename Value>
void readInstance(Value &item, InstanceFields &out)
{
    out = InstanceFields();
    readMembers(item, [&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("metadata"))) {
            readMetadata(member, out.metadata, true);
        } else if (key.is(QLatin1StringView("status"))) {
            out.phase.reset();
            out.nodeName.reset();
            out.interfaces.clear();
            readMembers(member, [&](const auto &statusKey, Value &field) {
                if (statusKey.is(QLatin1StringView("phase")))
                    out.phase = field.string();
                else if (statusKey.is(QLatin1StringView("nodeName")))
                    out.nodeName = field.string();
                else if (statusKey.is(QLatin1StringView("interfaces")))
                    out.interfaces = readInterfaces(field);
                else
                    field.skip();
            });
        } else {
            member.skip();
        }
    });
}

// The machine of an instance that has metadata.name, joined with its VirtualMachine's data.
KubeVirtVM machineFromInstance(InstanceFields &fields, const QString &ns, const VMResources &resources)
{
    const QString &name = *fields.metadata.name;
    const VMResourceData *resource = resources.find(name);
    KubeVirtVM machine;
    machine.id = qualified(ns, QLatin1StringView("/"), name);
    machine.name = name;
    machine.namespace_ = ns;
    machine.phase = phase(fields.phase, VMIPhase::unknown);
    machine.nodeName = std::move(fields.nodeName);
    machine.creationTimestamp = timestampFromText(fields.metadata.created);
    machine.osHint = std::move(fields.metadata.osLabel);
    machine.interfaces = std::move(fields.interfaces);
    machine.hasVMResource = resource != nullptr;
    if (resource) {
        machine.vmRunning = resource->running;
        machine.vmRunStrategy = resource->runStrategy;
    }
    return machine;
}

// Reads a list reply, calling `item` with each element of its "items" and `reset` when a later
// "items" member replaces an earlier one. False, with `error` set, when the reply is refused.
template <typename Item, typename Reset>
bool readReply(const QByteArray &body, QString *error, Item &&item, Reset &&reset)
{
    bool listed = true;
    try {
        KubeListReader reader(body);
        reader.readObject([&] {
            reset();
            StreamValue items(reader);
            if (items.isNull()) {
                items.skip();
                listed = true;
                return;
            }
            listed = items.array(item);
        });
    } catch (const KubeListReader::Failure &failure) {
        if (error)
            *error = QStringLiteral("List reply is not valid JSON: ") + failure.message;
        return false;
    }
    if (!listed && error)
        *error = QStringLiteral("List reply has no list of items");
    return listed;
}

} // namespace

std::optional<QJsonArray> listItems(const QByteArray &body, ListKind kind, QString *error)
{
    // Of each kind of item, the members that the functions below read.
    using Paths = KubeListReader::ItemPaths;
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
    case ListKind::virtualMachineInstances: break;
    }
    return KubeListReader::items(body, instancePaths, error);
}

QStringList namespaceNames(const QJsonArray &items)
{
    QStringList names;
    names.reserve(items.size());
    for (const QJsonValue &item : items) {
        JsonValue value(item);
        if (std::optional<QString> name = readName(value))
            names.append(std::move(*name));
    }
    std::sort(names.begin(), names.end(), lessByCodePoint);
    return names;
}

std::optional<QStringList> namespaceNamesFromReply(const QByteArray &body, QString *error)
{
    QStringList names;
    const bool read = readReply(
        body, error,
        [&](StreamValue &item) {
            if (std::optional<QString> name = readName(item))
                names.append(std::move(*name));
        },
        [&] { names.clear(); });
    if (!read)
        return std::nullopt;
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
    for (const QJsonValue &item : virtualMachineItems) {
        JsonValue value(item);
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
        [&](StreamValue &item) {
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
    machines.reserve(instanceItems.size() + resources.entries().size());
    QSet<QString> seen;
    seen.reserve(instanceItems.size());
    for (const QJsonValue &item : instanceItems) {
        if (std::optional<KubeVirtVM> machine = virtualMachine(item.toObject(), ns, resources, seen))
            machines.append(std::move(*machine));
    }
    appendStopped(machines, seen, ns, resources);
    return machines;
}

std::optional<QList<KubeVirtVM>> virtualMachinesFromReply(const QByteArray &instanceBody, const QString &ns,
                                                          const VMResources &resources, QString *error)
{
    QList<KubeVirtVM> machines;
    QSet<QString> seen;
    seen.reserve(resources.entries().size());
    InstanceFields fields;
    const bool read = readReply(
        instanceBody, error,
        [&](StreamValue &item) {
            readInstance(item, fields);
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
    appendStopped(machines, seen, ns, resources);
    return machines;
}

std::optional<KubeVirtVM> virtualMachine(const QJsonObject &instance, const QString &ns,
                                         const VMResources &resources, QSet<QString> &seen)
{
    JsonValue value(instance);
    InstanceFields fields;
    readInstance(value, fields);
    if (!fields.metadata.name)
        return std::nullopt;
    seen.insert(*fields.metadata.name);
    return machineFromInstance(fields, ns, resources);
}

KubeVirtVM stoppedVirtualMachine(const QString &name, const QString &ns, const VMResourceData &data)
{
    KubeVirtVM machine;
    machine.id = qualified(ns, QLatin1StringView("/"), name);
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
    JsonValue value(status.value(QStringLiteral("interfaces")));
    return readInterfaces(value);
}

VMINetworkInterface networkInterface(const QJsonObject &interface)
{
    JsonValue value(interface);
    return readInterface(value).value_or(VMINetworkInterface());
}

std::optional<KubePod> pod(const QJsonObject &item, const QString &ns)
{
    JsonValue value(item);
    return readPod(value, ns);
}

QList<KubePod> pods(const QJsonArray &items, const QString &ns)
{
    QList<KubePod> result;
    result.reserve(items.size());
    for (const QJsonValue &item : items) {
        JsonValue value(item);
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
        [&](StreamValue &item) {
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
    JsonValue value(item);
    return readWorkload(value, kind, ns);
}

QList<KubeWorkload> workloads(const QJsonArray &items, WorkloadKind kind, const QString &ns)
{
    QList<KubeWorkload> result;
    result.reserve(items.size());
    for (const QJsonValue &item : items) {
        JsonValue value(item);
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
        [&](StreamValue &item) {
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
    return timestampFromText(JsonValue(value).string());
}

} // namespace KubeResourceMapper
