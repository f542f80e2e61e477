/*
 * Starts a peer program over loopback, after making it a self-signed certificate and key with
 * openssl in the object's temporary folder, and passes it the port, certificate and key as
 * arguments. readLines splits the peer's standard output into lines. Both the readyRead signal and
 * takeLine call it. Each complete line goes to a pending list and to the transcript, and a partial
 * line waits in m_buffer. start must succeed before send or takeLine are used, and it returns only
 * once a LISTENING line has been taken.
 */
#include "support/RdpTestPeer.h"

#include "support/ChildProcess.h"
#include "support/RdpShadowServer.h"

#include <QTest>

RdpTestPeer::RdpTestPeer(QString program)
    : m_program(std::move(program))
{
}

RdpTestPeer::~RdpTestPeer()
{
    stopChildProcess(m_process);
}

bool RdpTestPeer::start(QString &error)
{
    const QString certificate = m_folder.filePath(QStringLiteral("peer.crt"));
    const QString key = m_folder.filePath(QStringLiteral("peer.key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                   QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=rdp-test-peer"),
                   QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate});
    // openssl gets 30 s. Either a timeout or a nonzero exit code counts as failure, and its
    // standard error goes into the message.
    if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0) {
        error = QStringLiteral("openssl could not make the peer's certificate: ")
                + QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    m_port = freeLocalPort();
    // Only standard output is read here; the peer's standard error goes straight to the test's
    // own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Lines are collected whenever the event loop delivers output, so they are not lost between
    // takeLine calls.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    m_process.start(m_program, {QString::number(m_port), certificate, key});
    if (!m_process.waitForStarted(5000)) {
        error = QStringLiteral("the RDP test peer cannot start: ") + m_process.errorString();
        return false;
    }
    if (!takeLine("LISTENING")) {
        // The transcript shows whatever the peer printed before it gave up or exited.
        error = QStringLiteral("the RDP test peer did not listen: ") + QString::fromUtf8(m_transcript);
        return false;
    }
    return true;
}

void RdpTestPeer::send(const QByteArray &command)
{
    m_process.write(command + '\n');
    m_process.waitForBytesWritten(2000);
}

void RdpTestPeer::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    // For example, a buffer of "A\nB" yields the line "A" and keeps "B" until its newline arrives.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        m_lines.append(line);
        m_transcript += line + '\n';
    }
}

std::optional<QByteArray> RdpTestPeer::takeLine(const QByteArray &prefix, int limitMs)
{
    std::optional<QByteArray> found;
    (void)QTest::qWaitFor([&] {
        readLines();
        // Lines are scanned oldest first. Lines that do not match stay for later calls.
        for (qsizetype i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].startsWith(prefix)) {
                found = m_lines.takeAt(i);
                return true;
            }
        }
        // Stops waiting as soon as the peer has exited, so a dead peer does not cost the whole
        // limit.
        return m_process.state() == QProcess::NotRunning;
    }, limitMs);
    return found;
}
