/*
 * Runs Xvfb on the first free display number from 80 to 199. A number is skipped when its lock
 * file or socket exists. After starting, the code waits until the socket exists, the lock file
 * names this Xvfb's pid and xdpyinfo succeeds. If Xvfb exits during that wait, it lost the number
 * to another program, and the next number is tried. runClient and startClient run X programs with
 * DISPLAY set to name(), so they rely on start having set m_number. setRootColour goes through
 * runClient.
 */
#include "support/XvfbDisplay.h"

#include "support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace {

// True when the X lock file of display `number` names `pid`: the display is this server's, not
// another one's that took the number first.
bool lockHeldBy(int number, qint64 pid)
{
    QFile lock(QStringLiteral("/tmp/.X%1-lock").arg(number));
    if (!lock.open(QIODevice::ReadOnly))
        return false;
    // The lock file holds the pid as text. For example, " 4321\n" trims to 4321. A missing or
    // unreadable file gives false.
    return lock.readAll().trimmed().toLongLong() == pid;
}

} // namespace

XvfbDisplay::~XvfbDisplay()
{
    stopChildProcess(m_process);
}

bool XvfbDisplay::start(QString &error)
{
    for (int number = 80; number < 200; ++number) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
        if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)) || QFile::exists(socket))
            continue;
        // Xvfb's standard output is discarded and its standard error goes to the test's own.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("Xvfb"),
                        {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"),
                         QStringLiteral("0"), m_screen,
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                         QStringLiteral("-noreset")});
        // A start failure ends the search at once rather than trying other numbers.
        if (!m_process.waitForStarted(5000)) {
            error = QStringLiteral("Xvfb cannot start: ") + m_process.errorString();
            return false;
        }
        // Set before readiness is checked, because runClient's DISPLAY comes from this number.
        m_number = number;
        const QDeadlineTimer deadline(10'000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            // Ready once it answers a client, and the display is ours.
            if (QFile::exists(socket) && lockHeldBy(number, m_process.processId())
                && runClient(QStringLiteral("xdpyinfo"), {}, nullptr, 3000))
                return true;
            // Polls every 50 ms. Waiting for the process to finish also notices if it exits.
            m_process.waitForFinished(50);
        }
        // Still running after 10 s is a failure. An exit instead means the number was lost, and
        // the loop moves on.
        if (m_process.state() == QProcess::Running) {
            error = QStringLiteral("Xvfb on :%1 did not become ready within 10 s").arg(number);
            return false;
        }
        // Lost a race for this number with another program: try the next.
    }
    error = QStringLiteral("no free X display number between 80 and 199 for Xvfb");
    return false;
}

bool XvfbDisplay::setRootColour(const QString &colour) const
{
    return runClient(QStringLiteral("xsetroot"), {QStringLiteral("-solid"), colour});
}

QProcess *XvfbDisplay::startClient(const QString &program, const QStringList &arguments,
                                   QObject *parent) const
{
    auto *process = new QProcess(parent);
    // Inherits this program's environment, with DISPLAY pointing at this server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name());
    process->setProcessEnvironment(environment);
    process->start(program, arguments);
    // Returns without waiting, so the caller checks whether the client started.
    return process;
}

bool XvfbDisplay::runClient(const QString &program, const QStringList &arguments,
                            QByteArray *output, int timeoutMs) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), name());
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    // A client still running at the limit is killed, given 2 s to exit, and counts as failed.
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    // `output` is filled only once the client has finished. Success needs a normal exit with code
    // 0.
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}
