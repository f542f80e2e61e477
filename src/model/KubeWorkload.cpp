/*
 * Gives WorkloadKind its text and derives a workload's status text, colour and sort rank from its
 * counts. Non-Job kinds are judged by readyReplicas and replicas. Jobs are judged by jobFailed,
 * jobActive and succeeded, and each method checks these in its own order.
 */
#include "model/KubeWorkload.h"

QString rawValue(WorkloadKind value)
{
    switch (value) {
    case WorkloadKind::deployment: return QStringLiteral("Deployment");
    case WorkloadKind::statefulSet: return QStringLiteral("StatefulSet");
    case WorkloadKind::daemonSet: return QStringLiteral("DaemonSet");
    case WorkloadKind::job: break;
    }
    return QStringLiteral("Job");
}

template <>
QList<WorkloadKind> allCases<WorkloadKind>()
{
    return {WorkloadKind::deployment, WorkloadKind::statefulSet, WorkloadKind::daemonSet,
            WorkloadKind::job};
}

namespace {

// An absent count is treated the same as zero.
bool atLeastOne(const std::optional<qint64> &count)
{
    return count && *count >= 1;
}

} // namespace

QString KubeWorkload::statusText() const
{
    // For example, 2 ready of 3 desired gives "2/3 replicas".
    if (kind != WorkloadKind::job)
        return QStringLiteral("%1/%2 replicas").arg(readyReplicas).arg(replicas);
    // The checks differ between the methods. A Job with succeeded 1 and jobActive 2 reads
    // "Completed" here but is coloured green and ranked 0.
    if (jobFailed)
        return QStringLiteral("Failed");
    if (!atLeastOne(succeeded))
        return atLeastOne(jobActive) ? QStringLiteral("Running") : QStringLiteral("Pending");
    return QStringLiteral("Completed");
}

NamedColor KubeWorkload::statusColor() const
{
    if (kind != WorkloadKind::job) {
        if (readyReplicas >= 1)
            return NamedColor::green;
        // Gives orange for 0 of 3 ready, and gray for a workload scaled to 0.
        return replicas != 0 ? NamedColor::orange : NamedColor::gray;
    }
    if (jobFailed)
        return NamedColor::red;
    if (atLeastOne(jobActive))
        return NamedColor::green;
    if (atLeastOne(succeeded))
        return NamedColor::blue;
    return NamedColor::orange;
}

int KubeWorkload::sortRank() const
{
    // jobFailed is not consulted, so a failed Job that still has active pods ranks 0.
    const bool active = kind == WorkloadKind::job ? atLeastOne(jobActive) : readyReplicas >= 1;
    if (active)
        return 0;
    if (kind == WorkloadKind::job && atLeastOne(succeeded))
        return 1;
    return 2;
}
