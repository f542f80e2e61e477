/*
 * Forwards the cluster and stream log lines to the shared AppLogger.
 */
#include "kube/KubeLog.h"

namespace KubeLog {

void write(const QString &message, const QString &category, LogLevel level)
{
    AppLogger::shared().log(message, category, level);
}

} // namespace KubeLog
