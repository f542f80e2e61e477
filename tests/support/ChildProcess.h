#pragma once

#include <QProcess>

// Ends a peer process that a test started: politely first, then by force (each step bounded).
inline void stopChildProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}
