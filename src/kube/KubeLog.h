#pragma once

#include "model/AppLogger.h"

#include <QString>

// Writes the log lines of the cluster and stream code. Texts from the server (Status messages,
// error-channel texts, reply bodies) end up in them, so every control character is escaped: a
// line break in a server text cannot start a forged log line. Any thread, like AppLogger.
namespace KubeLog {

// AppLogger::shared().log of the message, which AppLogger escapes.
void write(const QString &message, const QString &category, LogLevel level);

} // namespace KubeLog
