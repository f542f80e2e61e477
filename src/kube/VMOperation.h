#pragma once

#include "model/EnumCases.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

// A lifecycle operation on a virtual machine. The raw value is the button caption and the word
// that begins the operation's log lines and error texts. The caller picks the resource and
// subresource: start, stop and force restart act on "virtualmachines" ("start", "stop",
// "restart"); reboot is a soft reboot of the "virtualmachineinstances" ("softreboot").
enum class VMOperation { start, stop, reboot, forceRestart };

inline QString rawValue(VMOperation value)
{
    switch (value) {
    case VMOperation::start: return QStringLiteral("Start");
    case VMOperation::stop: return QStringLiteral("Stop");
    case VMOperation::reboot: return QStringLiteral("Reboot");
    case VMOperation::forceRestart: break;
    }
    return QStringLiteral("Force Restart");
}

template <>
inline QList<VMOperation> allCases<VMOperation>()
{
    return {VMOperation::start, VMOperation::stop, VMOperation::reboot, VMOperation::forceRestart};
}

inline size_t qHash(VMOperation value, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(value), seed);
}
