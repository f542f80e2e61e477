/*
 * Starts a shadow RDP server as a child process for tests and waits until it accepts connections.
 * start retries startOnce up to three times and stops the child between tries. Each try picks a
 * fresh free port, gives the child its own HOME and config folder, logs its merged output to a
 * file, and polls the port.
 */
#include "support/RdpShadowServer.h"

#include "support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

// Binds port 0 so the system picks a free port, which is released when the server goes out of
// scope; a result of 0 means no port could be bound.
quint16 freeLocalPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

RdpShadowServer::~RdpShadowServer()
{
    stopChildProcess(m_process);
}

bool RdpShadowServer::start(const QString &display, QString &error, bool checkLogin)
{
    // Another program may take the chosen port before the server binds it: try a few.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startOnce(display, error, checkLogin))
            return true;
        stopChildProcess(m_process);
    }
    return false;
}

bool RdpShadowServer::startOnce(const QString &display, QString &error, bool checkLogin)
{
    if (!m_home.isValid()) {
        error = QStringLiteral("no temporary HOME for the shadow server");
        return false;
    }
    m_port = freeLocalPort();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home.path());
    // The server keeps its certificate under XDG_CONFIG_HOME, which must not be the caller's.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral(".config")));
    environment.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(m_home.path());
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(m_home.filePath(QStringLiteral("shadow.log")));
    QStringList arguments{QStringLiteral("/bind-address:127.0.0.1"),
                          QStringLiteral("/port:%1").arg(m_port)};
    if (checkLogin)
        arguments << QStringLiteral("+auth") << QStringLiteral("-sec-nla");
    else
        arguments << QStringLiteral("-auth");
    // Extra arguments come last, after the bind, port and authentication options.
    arguments << m_extraArguments;
    m_process.start(QStringLiteral("freerdp-shadow-cli"), arguments);
    if (!m_process.waitForStarted(5000)) {
        error = QStringLiteral("freerdp-shadow-cli cannot start: ") + m_process.errorString();
        return false;
    }
    const QDeadlineTimer deadline(15'000);
    // Each round tries a connect for up to 500 ms and then waits up to 100 ms on the process,
    // which also notices an early exit.
    while (!deadline.hasExpired()) {
        // A child that has exited fails this try at once and points at its log.
        if (m_process.state() != QProcess::Running) {
            error = QStringLiteral("freerdp-shadow-cli ended before it listened (log in %1)")
                        .arg(m_home.filePath(QStringLiteral("shadow.log")));
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(500))
            return true;
        m_process.waitForFinished(100);
    }
    error = QStringLiteral("freerdp-shadow-cli did not listen on port %1 within 15 s").arg(m_port);
    return false;
}
