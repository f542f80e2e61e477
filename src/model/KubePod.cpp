/*
 * Gives each PodPhase its text and lists the five cases in declaration order for fromRawValue.
 * unknown, and any value outside the enum, falls through to "Unknown".
 */
#include "model/KubePod.h"

QString rawValue(PodPhase value)
{
    switch (value) {
    case PodPhase::pending: return QStringLiteral("Pending");
    case PodPhase::running: return QStringLiteral("Running");
    case PodPhase::succeeded: return QStringLiteral("Succeeded");
    case PodPhase::failed: return QStringLiteral("Failed");
    case PodPhase::unknown: break;
    }
    return QStringLiteral("Unknown");
}

template <>
QList<PodPhase> allCases<PodPhase>()
{
    return {PodPhase::pending, PodPhase::running, PodPhase::succeeded, PodPhase::failed,
            PodPhase::unknown};
}
