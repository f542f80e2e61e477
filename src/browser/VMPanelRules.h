#pragma once

#include "kube/GuestFileSystem.h"
#include "kube/GuestOSInfo.h"
#include "kube/GuestUser.h"
#include "kube/VMOperation.h"
#include "model/KubeVirtVM.h"
#include "model/NamedColor.h"
#include "streams/VMServiceScanner.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The rules of the virtual-machine panel and its guest-information column, free of widgets so
// that tests and the benchmark use them directly.
namespace VMPanelRules {

// Each word (split at white space) with its first letter in title case and the rest in lower case;
// the white space is kept as it stands.
QString titleCased(const QString &text);

// Dot colour of a phase: green running, red failed, gray stopped, orange otherwise.
NamedColor phaseColor(VMIPhase phase);

// Symbol of a lifecycle button.
QString lifecycleSymbol(VMOperation operation);
// Whether a lifecycle button is enabled: its own rule holds and no operation is in progress.
bool lifecycleEnabled(VMOperation operation, const KubeVirtVM &vm, const std::optional<VMOperation> &inProgress);

// Symbol of a guest service: "desktopcomputer" for RDP, "terminal" for SSH.
QString guestServiceSymbol(VMGuestService service);
// A service's probe result; one missing from the map is pending.
ProbeResult probeResult(const QMap<VMGuestService, ProbeResult> &results, VMGuestService service);

// Used share of a file system in whole percent (truncated toward zero, clamped to the 64-bit
// range); none when the mount point or a positive total is missing, so the entry is left out.
std::optional<qint64> usedPercentage(const GuestFileSystem &fileSystem);
// 91 % and more is drawn in red.
inline bool usageCritical(qint64 percentage) { return percentage >= 91; }

// interfaceName, else name, else "nic" and the position in the machine's list (from 0).
QString interfaceTitle(const VMINetworkInterface &interface_, qsizetype index);
// ipAddresses when not empty, else the single ipAddress when present, else none.
QStringList interfaceAddresses(const VMINetworkInterface &interface_);

// What the guest-information column shows, section by section; an absent section is not drawn.
struct GuestInfoContent {
    struct Interface {
        QString title;
        QStringList addresses;
        std::optional<QString> mac;
        bool operator==(const Interface &) const = default;
    };
    struct FileSystem {
        QString mountPoint;
        qint64 percentage = 0;
        bool operator==(const FileSystem &) const = default;
    };

    // Label and value: OS, Kernel, Hostname, Timezone, Agent, each when present.
    std::optional<QList<std::pair<QString, QString>>> system;
    std::optional<QList<Interface>> network;
    // Shown when the agent listed any file system; holds only those with a percentage.
    std::optional<QList<FileSystem>> fileSystems;
    std::optional<QStringList> users;  // "unknown" for a user without a name
    // The guest-info error, only when there is no operating-system record to show.
    std::optional<QString> error;

    bool operator==(const GuestInfoContent &) const = default;
};

GuestInfoContent guestInfoContent(const KubeVirtVM &vm, const std::optional<GuestOSInfo> &osInfo,
                                  const std::optional<QList<GuestFileSystem>> &fileSystems,
                                  const std::optional<QList<GuestUser>> &users,
                                  const std::optional<QString> &guestInfoError);

} // namespace VMPanelRules
