/*
 * Gives each VMIPhase its text and lists all eight cases in declaration order, which fromRawValue
 * searches for an exact, case-sensitive match.
 */
#include "model/KubeVirtVM.h"

QString rawValue(VMIPhase value)
{
    switch (value) {
    case VMIPhase::pending: return QStringLiteral("Pending");
    case VMIPhase::scheduling: return QStringLiteral("Scheduling");
    case VMIPhase::scheduled: return QStringLiteral("Scheduled");
    case VMIPhase::running: return QStringLiteral("Running");
    case VMIPhase::succeeded: return QStringLiteral("Succeeded");
    case VMIPhase::failed: return QStringLiteral("Failed");
    case VMIPhase::stopped: return QStringLiteral("Stopped");
    // unknown leaves the switch, so it and any value outside the enum share the "Unknown" return
    // below.
    case VMIPhase::unknown: break;
    }
    return QStringLiteral("Unknown");
}

template <>
QList<VMIPhase> allCases<VMIPhase>()
{
    return {VMIPhase::pending,   VMIPhase::scheduling, VMIPhase::scheduled, VMIPhase::running,
            VMIPhase::succeeded, VMIPhase::failed,     VMIPhase::stopped,   VMIPhase::unknown};
}
