/*
 * Mapping rules written once as templates over a value source, so the Qt JSON route and the
 * raw-reply route of KubeResourceMapper produce the same values. Each reader walks an object with
 * readMembers and keeps the members it knows. It resets a group of fields when its parent member
 * reappears and skips every other member. Items without metadata.name are left out, ids come from
 * qualified() with the caller's namespace, and phases fall back to fixed values when text is
 * absent or unknown. Instances are read into an InstanceFields, then joined by machineFromInstance
 * with the VMResources entry of the same name.
 */
#pragma once

#include "kube/KubeResourceMapper.h"

#include <QDateTime>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The mapping rules of KubeResourceMapper, written once against a value source of either kind:
// JsonSource over Qt JSON values, or ReplySource over a reply's bytes. A source offers object() and
// array(), which visit the members or elements when the value has that type (and return false
// otherwise), string(), integer() and boolean(), which give no value for any other type, and
// skip(). Each visited member or element must be consumed by exactly one of these. Rules assign a
// field at every occurrence of its member, so a later duplicate replaces an earlier one, as in Qt
// JSON. `kept` marks values whose whole subtree the rules treat as read: a reply that holds a
// number beyond the double range there is refused, as it is where a number is read. Private to
// KubeResourceMapper.
namespace KubeResourceRules {

using KubeResourceMapper::VMResourceData;
using KubeResourceMapper::VMResources;

// Raw metadata texts as read; each has no value when its member is absent or not a string.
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
    // Cleared first, so a second "metadata" member replaces all fields of the first rather than
    // merging with them.
    out = MetadataFields();
    metadata.object([&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("name"))) {
            out.name = member.string();
        } else if (full && key.is(QLatin1StringView("creationTimestamp"))) {
            out.created = member.string();
        } else if (full && key.is(QLatin1StringView("labels"))) {
            // A repeated "labels" object starts afresh, so a label present only in the first one
            // is dropped.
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
            // Every member not read must still be skipped, since each visited member is consumed
            // exactly once.
            member.skip();
        }
    });
}

// The members of an object at a path, each to `visit`; no effect for other types.
template <typename Value, typename F>
void readMembers(Value &value, F &&visit)
{
    // A value that is not an object visits nothing, so the caller's fields keep their defaults.
    value.object(std::forward<F>(visit));
}

inline QString qualified(const QString &ns, QLatin1StringView segment, const QString &name)
{
    // Reserved to the exact total length so the three appends allocate once; "prod",
    // "/deployment/" and "api" give "prod/deployment/api".
    QString id;
    id.reserve(ns.size() + segment.size() + name.size());
    id.append(ns).append(segment).append(name);
    return id;
}

template <typename Phase>
Phase phase(const std::optional<QString> &raw, Phase fallback)
{
    // Absent text and text that fromRawValue does not recognise both give fallback.
    if (!raw)
        return fallback;
    return fromRawValue<Phase>(*raw).value_or(fallback);
}

// RFC 3339 text; the common "YYYY-MM-DDTHH:MM:SSZ" form is read directly, any other by Qt.
inline std::optional<QDateTime> timestampFromText(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QString &t = *text;
    // RFC 3339 needs a full date and time; Qt's ISO reader alone would also take a bare date.
    if (t.size() < 20 || t.at(10) != QLatin1Char('T'))
        return std::nullopt;
    // The fast path takes only text of exactly 20 characters with '-', ':' and 'Z' in their fixed
    // places; longer forms, such as those with fractional seconds or an offset, go to Qt.
    if (t.size() == 20 && t.at(4) == u'-' && t.at(7) == u'-' && t.at(13) == u':' && t.at(16) == u':'
        && t.at(19) == u'Z') {
        const auto digits = [&](int from, int count) {
            // Returns -1 as soon as a character is not a digit, and -1 fails the range checks
            // below, so such text falls through to Qt's reader.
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
        // Out-of-range parts such as month 13, hour 24 or second 60 fail here, and the text is
        // then handed to Qt's reader rather than refused outright.
        if (date.isValid() && date.year() > 0 && hour >= 0 && hour < 24 && minute >= 0 && minute < 60
            && second >= 0 && second < 60)
            return QDateTime(date, QTime(hour, minute, second), Qt::UTC);
    }
    // Qt reads the remaining forms; its result is converted to UTC so both paths give UTC times.
    const QDateTime parsed = QDateTime::fromString(t, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}

inline QLatin1StringView workloadSegment(WorkloadKind kind)
{
    switch (kind) {
    case WorkloadKind::deployment: return QLatin1StringView("/deployment/");
    case WorkloadKind::statefulSet: return QLatin1StringView("/statefulset/");
    case WorkloadKind::daemonSet: return QLatin1StringView("/daemonset/");
    case WorkloadKind::job: break;
    }
    // Job leaves the switch and takes "/job/" after it, so every enumerator returns a segment.
    return QLatin1StringView("/job/");
}

template <typename Value>
std::optional<QString> readName(Value &item)
{
    MetadataFields metadata;
    // Only metadata.name is read (full is false); every other member of the item is skipped.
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
    // Once one element fails, later names are no longer appended, but every element is still
    // visited so that it is consumed.
    bool readable = true;
    const bool isArray = containers.array([&](Value &container) {
        std::optional<QString> name;
        const bool isObject = container.object([&](const auto &key, Value &member) {
            if (key.is(QLatin1StringView("name")))
                name = member.string();
            else
                member.skip();
        });
        // Example: [{"name":"a"},{"image":"b"}] fails at the second element, so the whole list
        // comes back empty rather than as ["a"].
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
            // Reset at each "status" member, so a duplicate replaces the first one's phase even
            // when it has no phase itself.
            phaseText.reset();
            readMembers(member, [&](const auto &statusKey, Value &field) {
                if (statusKey.is(QLatin1StringView("phase")))
                    phaseText = field.string();
                else
                    field.skip();
            });
        } else if (key.is(QLatin1StringView("spec"))) {
            // Likewise for a duplicate "spec": node name and containers come only from the last
            // one.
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
    // An absent label compares unequal to "virt-launcher", so pods without that label are kept.
    if (metadata.kubevirtLabel == QLatin1StringView("virt-launcher") || !metadata.name)
        return std::nullopt;

    KubePod result;
    result.id = qualified(ns, QLatin1StringView("/"), *metadata.name);
    result.name = std::move(*metadata.name);
    result.namespace_ = ns;
    // A missing or unrecognised phase maps to PodPhase::unknown.
    result.phase = phase(phaseText, PodPhase::unknown);
    result.nodeName = std::move(nodeName);
    result.containers = std::move(containers);
    // A malformed or missing timestamp leaves creationTimestamp without a value; the pod is still
    // mapped.
    result.creationTimestamp = timestampFromText(metadata.created);
    return result;
}

// True when status.conditions is an array of objects of which one has type "Failed" and status
// "True".
template <typename Value>
bool readFailedCondition(Value &conditions)
{
    // readable turns false if any element is not an object, and then no element can make the
    // result true.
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
        // A condition object whose type or status is missing or different simply does not count as
        // failed.
        if (!isObject)
            readable = false;
        else if (type == QLatin1StringView("Failed") && status == QLatin1StringView("True"))
            failed = true;
    });
    // Example: [{"type":"Failed","status":"True"}, 5] gives false, as the number makes the array
    // unreadable.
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
            // Reset per "spec" member, so a duplicate spec without replicas reads 0.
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
            // failed resets too, so a later status without conditions clears an earlier Failed.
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
    // Each kind reports different counters: a DaemonSet's desiredNumberScheduled and numberReady
    // fill replicas and readyReplicas, and a Job fills only succeeded, jobActive and jobFailed.
    // The other counters are read but not used for that kind.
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
            // full is true so the creation time and the OS label are read as well as the name.
            readMetadata(member, metadata, true);
        } else if (key.is(QLatin1StringView("spec"))) {
            // A repeated "spec" clears both, so values from an earlier spec do not survive.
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
    // The timestamp and OS label come from the last metadata member read.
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
            // Any element that is not a string, such as null or a number, makes the whole array
            // empty; elements after it are still visited.
            std::optional<QString> text = element.string();
            if (!text)
                readable = false;
            else if (readable)
                strings.append(std::move(*text));
        },
        true);
    // A value that is not an array also gives an empty list, so callers cannot tell it from [].
    if (!isArray || !readable)
        return {};
    return strings;
}

// One element of status.interfaces; no value when it is not an object.
template <typename Value>
std::optional<VMINetworkInterface> readInterface(Value &interface)
{
    VMINetworkInterface result;
    // Members are assigned as found, so a duplicate "mac" keeps the later value; fields not
    // present keep their VMINetworkInterface defaults.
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
            // One element that is not an object makes the whole list empty, as in readStrings.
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

// The readable parts of one VirtualMachineInstance, filled by readInstance and consumed by
// machineFromInstance.
struct InstanceFields {
    MetadataFields metadata;
    std::optional<QString> phase;
    std::optional<QString> nodeName;
    QList<VMINetworkInterface> interfaces;
};

template <typename Value>
void readInstance(Value &item, InstanceFields &out)
{
    // Reset, so a reused InstanceFields, as in virtualMachinesFromReply, carries nothing over from
    // the previous item.
    out = InstanceFields();
    readMembers(item, [&](const auto &key, Value &member) {
        if (key.is(QLatin1StringView("metadata"))) {
            readMetadata(member, out.metadata, true);
        } else if (key.is(QLatin1StringView("status"))) {
            // A duplicate "status" replaces phase, node and interfaces as a whole.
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
inline KubeVirtVM machineFromInstance(InstanceFields &fields, const QString &ns, const VMResources &resources)
{
    // Precondition: the name has a value; both callers check it before calling.
    const QString &name = *fields.metadata.name;
    const VMResourceData *resource = resources.find(name);
    KubeVirtVM machine;
    machine.id = qualified(ns, QLatin1StringView("/"), name);
    machine.name = name;
    machine.namespace_ = ns;
    // Unknown or absent phase text gives VMIPhase::unknown.
    machine.phase = phase(fields.phase, VMIPhase::unknown);
    // nodeName, osLabel and interfaces are moved out, so fields must be read again before they are
    // passed here a second time.
    machine.nodeName = std::move(fields.nodeName);
    machine.creationTimestamp = timestampFromText(fields.metadata.created);
    machine.osHint = std::move(fields.metadata.osLabel);
    machine.interfaces = std::move(fields.interfaces);
    // An instance without a VirtualMachine of its name keeps vmRunning and vmRunStrategy at their
    // defaults.
    machine.hasVMResource = resource != nullptr;
    if (resource) {
        machine.vmRunning = resource->running;
        machine.vmRunStrategy = resource->runStrategy;
    }
    return machine;
}

} // namespace KubeResourceRules
