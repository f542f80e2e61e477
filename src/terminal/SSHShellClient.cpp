/*
 * Drives one SSH shell session from the GUI thread. connect() sets `connecting`, starts an
 * SSHShellWorker and suspends on a latch in its own frame until the worker reports, through the
 * private SSHShellEvents overrides, that the shell opened or the connect failed. Each override
 * ignores reports whose `source` is not the current worker, so a stopped session can neither
 * change the state nor wake a newer connect. finishConnect() is the only place that releases the
 * latch; disconnect() and the destructor use it to fail a waiting connect with `cancelled`. send()
 * and resize() reach the worker only while the state is `connected`.
 */
#include "terminal/SSHShellClient.h"

#include "model/AppLogger.h"
#include "terminal/SSHKnownHosts.h"

#include <QCoro/QCoroSignal>

namespace {

void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("SSHClient"), level);
}

const QString prefix = QStringLiteral("libssh: ");

} // namespace

// Wakes a connect that waits for the shell. It lives in the waiting coroutine's frame; `failure`
// and `released` are set before done() is emitted, also when the release comes before the wait.
class SSHShellLatch : public QObject
{
    Q_OBJECT

public:
    bool released = false;
    std::optional<SSHClientError> failure;

    void release(std::optional<SSHClientError> error)
    {
        // Only the first release counts: later calls neither overwrite `failure` nor emit done()
        // again.
        if (released)
            return;
        released = true;
        failure = std::move(error);
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

SSHShellClient::SSHShellClient(QObject *parent) : QObject(parent) {}

SSHShellClient::~SSHShellClient()
{
    if (m_worker)
        m_worker->stop();
    // A connect still suspended on its latch is woken and throws `cancelled`.
    finishConnect(SSHClientError::cancelled());
}

void SSHShellClient::setState(const State &state)
{
    // Equal states, including two errors with the same message, emit nothing.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

QCoro::Task<> SSHShellClient::connect(QString host, quint16 port, QString username, QString password)
{
    if (m_state.isActive()) {
        log(QStringLiteral("connect called but state is ") + m_state.caseName()
                + QStringLiteral(", ignoring"),
            LogLevel::warning);
        co_return;
    }
    setState(State::connecting());
    log(prefix + QStringLiteral("connecting to ") + host + QLatin1Char(':') + QString::number(port)
            + QStringLiteral(" as ") + username,
        LogLevel::info);

    if (m_worker)
        m_worker->stop();
    // sshOutput() uses this copy, so assigning onOutput later does not affect the session being
    // started.
    m_output = onOutput;
    SSHShellTarget target;
    target.host = host;
    target.port = port;
    target.knownHostName = knownHostName.isEmpty() ? host : knownHostName;
    target.knownHostPort = knownHostName.isEmpty() ? port : quint16(22);
    target.username = username;
    target.password = std::move(password);
    target.knownHostsPath = SSHKnownHosts::defaultPath();

    // m_latch is a QPointer, so it turns null by itself once this frame and its latch are gone.
    SSHShellLatch latch;
    m_latch = &latch;
    // The client may be deleted while the coroutine is suspended; `self` tells whether `this` may
    // still be touched afterwards.
    const QPointer<SSHShellClient> self(this);
    m_worker = SSHShellWorker::start(std::move(target), this, this);

    // done() is emitted only once, so a latch that is already released must not be awaited.
    if (!latch.released)
        co_await qCoro(&latch, &SSHShellLatch::done);
    // Leaves m_latch alone when the client is gone or the pointer no longer names this wait.
    if (self && m_latch == &latch)
        m_latch = nullptr;
    if (latch.failure)
        throw SSHClientError(*latch.failure);
}

void SSHShellClient::finishConnect(std::optional<SSHClientError> failure)
{
    // m_latch is cleared before release(), so code reached from done() that calls finishConnect()
    // again finds no latch.
    if (SSHShellLatch *latch = m_latch.data()) {
        m_latch = nullptr;
        latch->release(std::move(failure));
    }
}

void SSHShellClient::send(const QByteArray &bytes)
{
    if (m_worker && m_state == State::connected())
        m_worker->write(bytes);
}

void SSHShellClient::resize(quint16 cols, quint16 rows)
{
    if (m_worker && m_state == State::connected())
        m_worker->resize(cols, rows);
}

void SSHShellClient::disconnect()
{
    if (m_worker) {
        m_worker->stop();
        m_worker.reset();
    }
    // The waiting connect is failed before the state changes, so it throws `cancelled` rather than
    // seeing a finished connect.
    finishConnect(SSHClientError::cancelled());
    setState(State::disconnected());
}

void SSHShellClient::sshLoggedIn(SSHShellWorker *source)
{
    if (source == m_worker.get())
        log(prefix + QStringLiteral("authenticated successfully"), LogLevel::info);
}

void SSHShellClient::sshConnectFailed(SSHShellWorker *source, const SSHClientError &error)
{
    // The state stays `connecting`: the caller logs, reports and disconnects.
    if (source == m_worker.get())
        finishConnect(error);
}

void SSHShellClient::sshShellOpened(SSHShellWorker *source)
{
    if (source != m_worker.get())
        return;
    // The state is `connected` before the waiting connect resumes, so its caller sees it at once.
    setState(State::connected());
    log(prefix + QStringLiteral("PTY shell opened"), LogLevel::info);
    finishConnect(std::nullopt);
}

void SSHShellClient::sshShellFailed(SSHShellWorker *source, const QString &text)
{
    if (source != m_worker.get())
        return;
    log(prefix + QStringLiteral("PTY error: ") + text, LogLevel::error);
    // The waiting connect, if any, fails with the text; after the shell has opened there is no
    // latch and only the state turns to `error`.
    finishConnect(SSHClientError::connectionFailed(text));
    setState(State::error(QStringLiteral("SSH session error: ") + text));
}

void SSHShellClient::sshOutput(SSHShellWorker *source, const QByteArray &bytes)
{
    // Output of a session that was already stopped still counts against its own budget only.
    source->outputConsumed(bytes.size());
    if (source == m_worker.get() && m_output)
        m_output(bytes);
}

void SSHShellClient::sshEnded(SSHShellWorker *source)
{
    if (source != m_worker.get())
        return;
    log(prefix + QStringLiteral("shell session ended"), LogLevel::info);
    // Only an open session falls back to `disconnected`; any other state, `error` included, is
    // kept.
    if (m_state == State::connected())
        setState(State::disconnected());
}

#include "SSHShellClient.moc"
