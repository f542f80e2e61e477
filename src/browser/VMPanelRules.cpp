/*
 * Holds the widget-free rules of the virtual-machine panel: text casing, colour and symbol
 * choices, when lifecycle buttons are enabled, and how the guest-information column's sections are
 * built. Every function reads only its arguments and returns a value. guestInfoContent builds each
 * section from an optional record and calls interfaceTitle, interfaceAddresses and usedPercentage
 * for the per-item values.
 */
#include "browser/VMPanelRules.h"

#include <cmath>
#include <limits>

namespace VMPanelRules {

QString titleCased(const QString &text)
{
    QString result;
    result.reserve(text.size());
    bool wordStart = true;
    // Walks code points rather than UTF-16 units, so a letter outside the basic plane is mapped
    // whole instead of as two surrogate halves.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint codePoint : codePoints) {
        const char32_t c = char32_t(codePoint);
        // White space restarts a word, so "hELLO  wORLD" becomes "Hello  World" and the run of two
        // spaces is kept as it stands.
        if (QChar::isSpace(c)) {
            wordStart = true;
            result += QString::fromUcs4(&c, 1);
            continue;
        }
        const char32_t mapped = wordStart ? QChar::toTitleCase(c) : QChar::toLower(c);
        result += QString::fromUcs4(&mapped, 1);
        wordStart = false;
    }
    return result;
}

NamedColor phaseColor(VMIPhase phase)
{
    switch (phase) {
    case VMIPhase::running: return NamedColor::green;
    case VMIPhase::failed: return NamedColor::red;
    case VMIPhase::stopped: return NamedColor::gray;
    default: return NamedColor::orange;
    }
}

QString lifecycleSymbol(VMOperation operation)
{
    switch (operation) {
    case VMOperation::start: return QStringLiteral("play.fill");
    case VMOperation::stop: return QStringLiteral("stop.fill");
    case VMOperation::reboot: return QStringLiteral("arrow.clockwise");
    // forceRestart leaves the switch and takes the symbol returned after it.
    case VMOperation::forceRestart: break;
    }
    return QStringLiteral("bolt.trianglebadge.exclamationmark.fill");
}

bool lifecycleEnabled(VMOperation operation, const KubeVirtVM &vm, const std::optional<VMOperation> &inProgress)
{
    // Any operation in progress disables every button, including the button of the running
    // operation.
    if (inProgress)
        return false;
    switch (operation) {
    case VMOperation::start: return vm.hasVMResource && !vm.isRunning();
    case VMOperation::stop: return vm.hasVMResource && vm.isRunning();
    // Reboot only needs the machine running, while start, stop and forceRestart also need the VM
    // resource.
    case VMOperation::reboot: return vm.isRunning();
    case VMOperation::forceRestart: break;
    }
    return vm.hasVMResource && vm.isRunning();
}

QString guestServiceSymbol(VMGuestService service)
{
    return service == VMGuestService::rdp ? QStringLiteral("desktopcomputer") : QStringLiteral("terminal");
}

ProbeResult probeResult(const QMap<VMGuestService, ProbeResult> &results, VMGuestService service)
{
    return results.value(service, ProbeResult::pending);
}

std::optional<qint64> usedPercentage(const GuestFileSystem &fileSystem)
{
    // A missing mount point, a missing total, or a total of 0 or less gives no value. A missing
    // used count counts as 0.
    if (!fileSystem.mountPoint || !fileSystem.totalBytes || *fileSystem.totalBytes < 1)
        return std::nullopt;
    // For example, 750 used of 1000 gives 75.0 and so 75, and 1 used of 3 gives 33.33… truncated
    // to 33.
    const double share = std::trunc(double(fileSystem.usedBytes.value_or(0)) / double(*fileSystem.totalBytes) * 100.0);
    // 2^63 is exactly representable; everything from it up does not fit (casting it is undefined).
    constexpr double limit = 9223372036854775808.0;
    if (share >= limit)
        return std::numeric_limits<qint64>::max();
    if (share < -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(share);
}

QString interfaceTitle(const VMINetworkInterface &interface_, qsizetype index)
{
    if (interface_.interfaceName)
        return *interface_.interfaceName;
    if (interface_.name)
        return *interface_.name;
    // The third interface without a name (index 2) is titled "nic2".
    return QStringLiteral("nic") + QString::number(index);
}

QStringList interfaceAddresses(const VMINetworkInterface &interface_)
{
    if (!interface_.ipAddresses.isEmpty())
        return interface_.ipAddresses;
    if (interface_.ipAddress)
        return {*interface_.ipAddress};
    return {};
}

GuestInfoContent guestInfoContent(const KubeVirtVM &vm, const std::optional<GuestOSInfo> &osInfo,
                                  const std::optional<QList<GuestFileSystem>> &fileSystems,
                                  const std::optional<QList<GuestUser>> &users,
                                  const std::optional<QString> &guestInfoError)
{
    GuestInfoContent content;
    // An OS record without its os part shows no system section, and in that case the error can
    // show instead.
    if (osInfo && osInfo->os) {
        QList<std::pair<QString, QString>> entries;
        const auto add = [&entries](const char *label, const std::optional<QString> &value) {
            if (value)
                entries.append({QLatin1String(label), *value});
        };
        add("OS", osInfo->os->prettyName);
        add("Kernel", osInfo->os->kernelRelease);
        add("Hostname", osInfo->hostname);
        add("Timezone", osInfo->timezone);
        add("Agent", osInfo->guestAgentVersion);
        content.system = entries;
    } else if (guestInfoError) {
        content.error = guestInfoError;
    }
    if (!vm.interfaces.isEmpty()) {
        QList<GuestInfoContent::Interface> network;
        network.reserve(vm.interfaces.size());
        // The index is the position in the machine's list, which interfaceTitle uses when both
        // names are absent.
        for (qsizetype i = 0; i < vm.interfaces.size(); ++i) {
            const VMINetworkInterface &nic = vm.interfaces.at(i);
            network.append({interfaceTitle(nic, i), interfaceAddresses(nic), nic.mac});
        }
        content.network = network;
    }
    if (fileSystems && !fileSystems->isEmpty()) {
        QList<GuestInfoContent::FileSystem> shown;
        for (const GuestFileSystem &fileSystem : *fileSystems) {
            // A file system without a percentage is dropped. If every one is dropped, the section
            // holds an empty list rather than being absent.
            if (const auto percentage = usedPercentage(fileSystem))
                shown.append({*fileSystem.mountPoint, *percentage});
        }
        content.fileSystems = shown;
    }
    if (users && !users->isEmpty()) {
        QStringList names;
        names.reserve(users->size());
        for (const GuestUser &user : *users)
            names.append(user.userName.value_or(QStringLiteral("unknown")));
        content.users = names;
    }
    return content;
}

} // namespace VMPanelRules
