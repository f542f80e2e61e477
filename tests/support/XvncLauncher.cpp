/*
 * Starts a private Xvnc server for tests and runs X clients on it. The constructor checks that
 * Xvnc is on the path and writes a password file when VncAuth is asked for. It then tries display
 * numbers from 80, each with a fresh loopback port, until tryStart sees the server's log announce
 * that port and its X socket appear. The log sits in the temporary folder, and output() reads it
 * back. Clients from startClient stay owned in m_clients and, with the server, are stopped by the
 * destructor.
 */
#include "support/XvncLauncher.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>

#include <stdexcept>

namespace {

constexpr int firstDisplay = 80;
constexpr int attempts = 20;
constexpr int startLimitMs = 20000;

// A display counts as taken when either its lock file or its socket exists, so a leftover file of
// either kind on its own is enough to skip the number.
bool displayInUse(int number)
{
    return QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
        || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number));
}

// A loopback port that was free a moment ago.
quint16 freePort()
{
    // Port 0 lets the system pick. The probe closes when it goes out of scope, so the port is only
    // reported, not held.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Asks the process to end and gives it 3 s, then kills it and waits up to 3 s more; a process that
// has already ended is left alone.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

XvncLauncher::XvncLauncher(XvncOptions options)
    : m_options(std::move(options))
{
    if (QStandardPaths::findExecutable(QStringLiteral("Xvnc")).isEmpty())
        throw std::runtime_error("Xvnc is not installed (package tigervnc-standalone-server)");
    if (!m_dir.isValid())
        throw std::runtime_error("Xvnc: no temporary folder");
    // vncpasswd -f reads the password from standard input and writes the file's contents to
    // standard output, which is saved as passwd. A timeout, a non-zero exit, an unopenable file or
    // an empty write all throw.
    if (m_options.securityTypes.contains(QStringLiteral("VncAuth"))) {
        QProcess vncpasswd;
        vncpasswd.start(QStringLiteral("vncpasswd"), { QStringLiteral("-f") });
        vncpasswd.write(m_options.vncPassword.toUtf8() + '\n');
        vncpasswd.closeWriteChannel();
        QFile file(m_dir.filePath(QStringLiteral("passwd")));
        if (!vncpasswd.waitForFinished(10000) || vncpasswd.exitCode() != 0
            || !file.open(QIODevice::WriteOnly)
            || file.write(vncpasswd.readAllStandardOutput()) <= 0)
            throw std::runtime_error("Xvnc: vncpasswd could not write a password file "
                                     "(package tigervnc-tools)");
    }
    QString failures;
    int number = firstDisplay;
    // Both counters advance each round, and the inner loop also skips taken numbers: with :80
    // taken, the first try is :81 and the next round starts at :82. Each failure adds one line to
    // the message thrown after the last attempt.
    for (int attempt = 0; attempt < attempts; ++attempt, ++number) {
        while (displayInUse(number))
            ++number;
        QString failure;
        if (tryStart(number, freePort(), &failure))
            return;
        failures += QStringLiteral("display :%1: %2\n").arg(number).arg(failure);
    }
    throw std::runtime_error(("Xvnc could not start:\n" + failures).toStdString());
}

bool XvncLauncher::tryStart(int displayNumber, quint16 port, QString *failure)
{
    QStringList arguments = { QStringLiteral(":%1").arg(displayNumber), QStringLiteral("-geometry"),
        QStringLiteral("%1x%2").arg(m_options.width).arg(m_options.height),
        QStringLiteral("-depth"), QStringLiteral("24"), QStringLiteral("-SecurityTypes"),
        m_options.securityTypes.join(','), QStringLiteral("-localhost"), QStringLiteral("-rfbport"),
        QString::number(port), QStringLiteral("-nolisten"), QStringLiteral("tcp") };
    if (m_options.securityTypes.contains(QStringLiteral("VncAuth")))
        arguments << QStringLiteral("-PasswordFile") << m_dir.filePath(QStringLiteral("passwd"));
    if (m_options.protocol33)
        arguments << QStringLiteral("-Protocol3.3");
    arguments << m_options.extraArguments;

    // Xvnc's log goes to a file, so a long run never blocks it on a full pipe.
    m_logPath = m_dir.filePath(QStringLiteral("xvnc-%1.log").arg(displayNumber));
    // Each attempt replaces m_process; by then the earlier one has exited or been stopped.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_logPath);
    m_process->start(QStringLiteral("Xvnc"), arguments);
    const QByteArray ready
        = "Listening for VNC connections on local interface(s), port " + QByteArray::number(port);
    const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(displayNumber);
    QDeadlineTimer deadline(startLimitMs);
    while (!deadline.hasExpired()) {
        if (m_process->state() == QProcess::NotRunning) {
            *failure = QStringLiteral("exited: ") + output();
            return false;
        }
        // Waiting for the end doubles as a 50 ms pause that returns early if Xvnc exits. Readiness
        // needs both the listening line for this exact port and the X socket.
        m_process->waitForFinished(50);
        if (output().toLocal8Bit().contains(ready) && QFile::exists(socket)) {
            m_displayNumber = displayNumber;
            m_rfbPort = port;
            return true;
        }
    }
    stop(*m_process);
    *failure = QStringLiteral("not ready within %1 ms: ").arg(startLimitMs) + output();
    return false;
}

XvncLauncher::~XvncLauncher()
{
    // Clients are stopped before the server they run on.
    for (const auto &client : m_clients)
        stop(*client);
    if (m_process)
        stop(*m_process);
}

QProcessEnvironment XvncLauncher::clientEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display());
    return environment;
}

int XvncLauncher::runClient(const QString &program, const QStringList &arguments, QString *output,
    const QByteArray &input, int timeoutMs) const
{
    QProcess process;
    process.setProcessEnvironment(clientEnvironment());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        if (output)
            *output = process.errorString();
        return -1;
    }
    process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished)
        stop(process);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll());
    // A crash gives -1 just like a timeout, so an exit code is returned only for a normal exit.
    return finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QProcess *XvncLauncher::startClient(
    const QString &program, const QStringList &arguments, const QByteArray &input)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(clientEnvironment());
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(program, arguments);
    if (!process->waitForStarted(10000))
        return nullptr;
    process->write(input);
    process->closeWriteChannel();
    m_clients.push_back(std::move(process));
    return m_clients.back().get();
}

QString XvncLauncher::output() const
{
    QFile log(m_logPath);
    if (m_logPath.isEmpty() || !log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll());
}
