/*
 * Runs one SSH session on a thread of its own. start() launches run(), which connects a
 * nonblocking socket itself, hands a duplicate descriptor to libssh, verifies the host key, sends
 * the password, opens a PTY shell and then loops in pump(). The GUI thread and the session thread
 * share the receiver, the socket, the operation queue and the shell flag under m_mutex, plus the
 * atomics m_stopped and m_pendingOutput; an eventfd wakes the thread's poll() when input, a
 * resize, stop() or drained output arrives. Reports go back through post(), which queues a call on
 * the receiver; stop() detaches first, so nothing is posted after it.
 */
#include "terminal/SSHShellWorker.h"

#include "model/AppLogger.h"
#include "model/WorkerThreads.h"
#include "terminal/SSHKnownHosts.h"

#include <QDeadlineTimer>
#include <QFile>

#include <libssh/libssh.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One budget for the TCP connect over all resolved addresses, also passed to libssh as its own
// timeout.
constexpr int connectTimeoutSeconds = 30;
// Largest read per call and stream; the same buffer is reused on every read.
constexpr int readChunk = 64 * 1024;
// Longest sleep of the pump between checks; input, sizes and stop wake it at once.
constexpr int idlePollMs = 1000;

QString libraryError(ssh_session session, const QString &fallback)
{
    const QString text = QString::fromUtf8(ssh_get_error(session)).trimmed();
    return text.isEmpty() ? fallback : text;
}

struct SessionDeleter {
    void operator()(ssh_session session) const
    {
        ssh_disconnect(session);
        ssh_free(session);
    }
};
struct ChannelDeleter {
    void operator()(ssh_channel channel) const { ssh_channel_free(channel); }
};

} // namespace

// When eventfd fails, m_wakeFd stays -1: wake() and drainWake() do nothing and poll() ignores the
// entry, so the waits end only on socket events or their timeouts.
SSHShellWorker::SSHShellWorker(QObject *receiver, SSHShellEvents *events)
    : m_receiver(receiver), m_events(events), m_wakeFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SSHShellWorker::~SSHShellWorker()
{
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::shared_ptr<SSHShellWorker> SSHShellWorker::start(SSHShellTarget target, QObject *receiver,
                                                      SSHShellEvents *events)
{
    // The constructor is private, so make_shared is out of reach; shared ownership is needed
    // because post() calls shared_from_this().
    std::shared_ptr<SSHShellWorker> worker(new SSHShellWorker(receiver, events));
    // The thread's callable holds a strong reference, so the worker outlives its client while the
    // thread runs; the second callable holds a weak one and stops the worker only if it still
    // exists when WorkerThreads calls it.
    const bool started = WorkerThreads::start(
        "SSH-Session", [worker, target = std::move(target)]() mutable { worker->run(std::move(target)); },
        [weak = std::weak_ptr<SSHShellWorker>(worker)] {
            if (const auto self = weak.lock())
                self->stop();
        });
    if (!started) {
        worker->log(QStringLiteral("could not start the session thread"), int(LogLevel::error));
        // Posted as a queued call, so the report arrives after connect() has suspended on its
        // latch.
        worker->post([](SSHShellEvents *receiverEvents, SSHShellWorker *source) {
            receiverEvents->sshConnectFailed(
                source, SSHClientError::connectionFailed(
                            QStringLiteral("Could not start the connection: the system refused a new thread")));
        });
    }
    return worker;
}

void SSHShellWorker::log(const QString &message, int level) const
{
    AppLogger::shared().log(QStringLiteral("libssh: ") + message, QStringLiteral("SSHClient"),
                            static_cast<LogLevel>(level));
}

template <typename F>
void SSHShellWorker::post(F &&call)
{
    // Holding the mutex while queuing means detach() cannot clear m_receiver between the check and
    // invokeMethod().
    std::lock_guard lock(m_mutex);
    if (!m_receiver)
        return;
    QMetaObject::invokeMethod(
        m_receiver,
        [events = m_events, source = shared_from_this(), call = std::forward<F>(call)] {
            call(events, source.get());
        },
        Qt::QueuedConnection);
}

void SSHShellWorker::detach()
{
    std::lock_guard lock(m_mutex);
    m_receiver = nullptr;
    m_events = nullptr;
}

void SSHShellWorker::stop()
{
    detach();
    m_stopped = true;
    {
        std::lock_guard lock(m_mutex);
        // shutdown() rather than close(): it acts on the socket that libssh's duplicate descriptor
        // shares too, so blocked reads and writes there return, while this descriptor stays valid
        // until setSocket(-1).
        if (m_socket >= 0)
            ::shutdown(m_socket, SHUT_RDWR);
    }
    wake();
}

void SSHShellWorker::write(const QByteArray &bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Input and sizes sent before the shell opens are dropped, not kept for later.
        if (!m_shellOpen)
            return;
        m_operations.push_back({bytes, std::nullopt});
    }
    wake();
}

void SSHShellWorker::resize(quint16 cols, quint16 rows)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_shellOpen)
            return;
        m_operations.push_back({QByteArray(), std::make_pair(cols, rows)});
    }
    wake();
}

void SSHShellWorker::outputConsumed(qint64 count)
{
    // fetch_sub returns the old value, so the thread is woken only when the count crosses below
    // the limit: 1,100,000 minus 200,000 gives 900,000, under 1,048,576, which wakes it; a drop
    // from 900,000 does not.
    const qint64 before = m_pendingOutput.fetch_sub(count);
    if (before >= maxPendingOutput && before - count < maxPendingOutput)
        wake();
}

void SSHShellWorker::wake()
{
    const uint64_t one = 1;
    // The eventfd adds writes to a counter, so many wakes before a read collapse into one.
    if (m_wakeFd >= 0)
        [[maybe_unused]] auto written = ::write(m_wakeFd, &one, sizeof one);
}

void SSHShellWorker::drainWake()
{
    uint64_t value = 0;
    // One read returns the whole counter and resets it to zero, so the next poll() blocks again.
    if (m_wakeFd >= 0)
        [[maybe_unused]] auto got = ::read(m_wakeFd, &value, sizeof value);
}

bool SSHShellWorker::setSocket(int fd)
{
    std::lock_guard lock(m_mutex);
    // Replacing the descriptor closes the earlier one; setSocket(-1) just closes and clears. False
    // after stop() tells the caller to give up; the new descriptor stays stored and is closed by a
    // later setSocket(-1).
    if (m_socket >= 0)
        ::close(m_socket);
    m_socket = fd;
    return !m_stopped;
}

// Resolves the host and connects to each address in turn within 30 seconds in all; stop()
// ends the wait at once. Returns a blocking socket, or -1 with `error` set.
int SSHShellWorker::connectSocket(const SSHShellTarget &target, QString &error)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *addresses = nullptr;
    const QByteArray host = target.host.toUtf8();
    const QByteArray port = QByteArray::number(target.port);
    const int resolved = ::getaddrinfo(host.constData(), port.constData(), &hints, &addresses);
    if (resolved != 0) {
        error = QStringLiteral("Failed to resolve hostname %1 (%2)")
                    .arg(target.host, QString::fromLocal8Bit(gai_strerror(resolved)));
        return -1;
    }
    // The deadline spans every address: a slow first address leaves less time for the next ones.
    const QDeadlineTimer deadline{std::chrono::seconds(connectTimeoutSeconds)};
    error = QStringLiteral("Connection to %1:%2 failed").arg(target.host).arg(target.port);
    int connected = -1;
    for (addrinfo *address = addresses; address && connected < 0 && !stopped();
         address = address->ai_next) {
        const int fd = ::socket(address->ai_family,
                                address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                address->ai_protocol);
        if (fd < 0)
            continue;
        // Registered before connect() so that stop() can shut it down while the connect waits;
        // this also closes the previous address's socket.
        if (!setSocket(fd))
            break;
        int rc = ::connect(fd, address->ai_addr, address->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            // The eventfd is polled alongside, so stop() ends the wait at once instead of after
            // the timeout.
            pollfd fds[2] = {{fd, POLLOUT, 0}, {m_wakeFd, POLLIN, 0}};
            while (!stopped()) {
                const qint64 left = deadline.remainingTime();
                // remainingTime() is 0 once expired, which ends the wait for this address with a
                // timeout error.
                if (left == 0) {
                    error = QStringLiteral("Timeout connecting to %1:%2 after %3 seconds")
                                .arg(target.host).arg(target.port).arg(connectTimeoutSeconds);
                    break;
                }
                rc = ::poll(fds, 2, int(left));
                if (rc < 0 && errno == EINTR)
                    continue;
                // Any event on the socket (writable, error or hangup) means the connect has
                // finished; SO_ERROR says whether it succeeded.
                if (fds[0].revents) {
                    int soError = 0;
                    socklen_t length = sizeof soError;
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length);
                    if (soError == 0)
                        connected = fd;
                    else
                        error = QStringLiteral("Connection to %1:%2 failed: %3")
                                    .arg(target.host).arg(target.port)
                                    .arg(QString::fromLocal8Bit(std::strerror(soError)));
                    break;
                }
                // Only the eventfd fired: it is drained and the loop checks stopped() again.
                drainWake();
            }
        } else if (rc == 0) {
            connected = fd;
        } else {
            error = QStringLiteral("Connection to %1:%2 failed: %3")
                        .arg(target.host).arg(target.port)
                        .arg(QString::fromLocal8Bit(std::strerror(errno)));
        }
        if (deadline.hasExpired())
            break;
    }
    ::freeaddrinfo(addresses);
    // A stop() during the connect wins even when a socket did connect.
    if (connected < 0 || stopped()) {
        setSocket(-1);
        return -1;
    }
    ::fcntl(connected, F_SETFL, ::fcntl(connected, F_GETFL) & ~O_NONBLOCK);
    // Keystrokes and size changes are small packets that must not wait for the previous ACK.
    const int on = 1;
    ::setsockopt(connected, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return connected;
}

void SSHShellWorker::run(SSHShellTarget target)
{
    // After stop() this posts nothing, because post() sees the receiver already detached.
    const auto failConnect = [this](const SSHClientError &error) {
        post([error](SSHShellEvents *events, SSHShellWorker *source) {
            events->sshConnectFailed(source, error);
        });
    };

    QString error;
    const int fd = connectSocket(target, error);
    if (fd < 0) {
        failConnect(stopped() ? SSHClientError::cancelled() : SSHClientError::connectionFailed(error));
        return;
    }

    std::unique_ptr<ssh_session_struct, SessionDeleter> session(ssh_new());
    if (!session) {
        // Closes the worker's connected socket, since no session will own it.
        setSocket(-1);
        failConnect(SSHClientError::connectionFailed(QStringLiteral("Out of memory")));
        return;
    }
    // libssh closes the descriptor it is given; the worker keeps its own for shutdown().
    const int libraryFd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    // Host and port are the known-hosts name and port, not the dialled ones: libssh uses the
    // socket given by SSH_OPTIONS_FD and uses these values for the host key lookup.
    const QByteArray host = target.knownHostName.toUtf8();
    const QByteArray user = target.username.toUtf8();
    const QByteArray knownHosts = QFile::encodeName(target.knownHostsPath);
    const unsigned int knownPort = target.knownHostPort;
    const long timeout = connectTimeoutSeconds;
    // The user's SSH configuration files are not read, so only the options below apply.
    const bool processConfig = false;
    const int verbosity = SSH_LOG_NOLOG;
    socket_t socket = libraryFd;
    // The chain stops at the first option that fails; global known hosts are pointed at /dev/null
    // so only the file at knownHostsPath counts.
    const bool configured =
        libraryFd >= 0
        && ssh_options_set(session.get(), SSH_OPTIONS_PROCESS_CONFIG, &processConfig) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_LOG_VERBOSITY, &verbosity) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_FD, &socket) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_HOST, host.constData()) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_PORT, &knownPort) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_USER, user.constData()) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_KNOWNHOSTS, knownHosts.constData()) == SSH_OK
        && ssh_options_set(session.get(), SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK;
    if (!configured) {
        // If libssh did not take the duplicate descriptor, nothing would close it, so it is closed
        // here.
        if (libraryFd >= 0 && ssh_get_fd(session.get()) != libraryFd)
            ::close(libraryFd);
        const QString text = libraryError(session.get(), QStringLiteral("Invalid SSH options"));
        setSocket(-1);
        failConnect(SSHClientError::connectionFailed(text));
        return;
    }

    // Closes the worker's socket and reports `cancelled` instead of the library's error when
    // stop() caused the failure.
    const auto fail = [&](const SSHClientError &connectError) {
        setSocket(-1);
        failConnect(stopped() ? SSHClientError::cancelled() : connectError);
    };

    // Over the already-connected socket this only performs the SSH handshake and key exchange.
    if (ssh_connect(session.get()) != SSH_OK) {
        fail(SSHClientError::connectionFailed(
            libraryError(session.get(), QStringLiteral("Key exchange failed"))));
        return;
    }
    // The key is checked before any password is sent; a refusal carries the reason shown to the
    // user.
    const auto refused = SSHKnownHosts::verify(session.get(), target.knownHostName,
                                               target.knownHostPort, target.knownHostsPath,
                                               [this](const QString &line) { log(line, int(LogLevel::info)); });
    if (refused) {
        fail(SSHClientError::hostKeyRejected(*refused));
        return;
    }
    // A stop() during the check ends here, before the password is sent.
    if (stopped()) {
        fail(SSHClientError::cancelled());
        return;
    }
    // The password is copied to UTF-8 for libssh and the QString is overwritten with zeros and
    // emptied.
    QByteArray password = target.password.toUtf8();
    target.password.fill(QChar(0));
    target.password.clear();
    // With a null user name libssh takes the one set through SSH_OPTIONS_USER.
    const int auth = ssh_userauth_password(session.get(), nullptr, password.constData());
    password.fill('\0');
    if (auth != SSH_AUTH_SUCCESS) {
        fail(SSHClientError::connectionFailed(libraryError(
            session.get(), QStringLiteral("Authentication failed: the password was rejected"))));
        return;
    }
    post([](SSHShellEvents *events, SSHShellWorker *source) { events->sshLoggedIn(source); });

    std::unique_ptr<ssh_channel_struct, ChannelDeleter> channel(ssh_channel_new(session.get()));
    // After stop() nothing is posted; the socket is closed either way.
    const auto shellFailed = [&](const QString &fallback) {
        const QString text = libraryError(session.get(), fallback);
        setSocket(-1);
        if (stopped())
            return;
        post([text](SSHShellEvents *events, SSHShellWorker *source) {
            events->sshShellFailed(source, text);
        });
    };
    // The terminal starts at 80 x 24 until the first resize() arrives.
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK
        || ssh_channel_request_pty_size(channel.get(), "xterm-256color", 80, 24) != SSH_OK
        || ssh_channel_request_shell(channel.get()) != SSH_OK) {
        shellFailed(QStringLiteral("The shell request failed"));
        return;
    }
    {
        // m_shellOpen is set before sshShellOpened() is posted, so input sent as soon as the
        // client sees `connected` is queued, not dropped.
        std::lock_guard lock(m_mutex);
        m_shellOpen = true;
    }
    post([](SSHShellEvents *events, SSHShellWorker *source) { events->sshShellOpened(source); });
    // pump() returns on end, failure or stop(); then the worker's descriptor is closed and the
    // channel, declared last, is freed before the session.
    pump(session.get(), channel.get(), fd);
    setSocket(-1);
}

// Moves input and size changes to the shell and output to the GUI thread until the channel
// ends, fails or stop() is called.
void SSHShellWorker::pump(ssh_session session, ssh_channel channel, int fd)
{
    QByteArray buffer(readChunk, Qt::Uninitialized);
    const auto failed = [&](const QString &fallback) {
        const QString text = libraryError(session, fallback);
        if (stopped())
            return;
        post([text](SSHShellEvents *events, SSHShellWorker *source) {
            events->sshShellFailed(source, text);
        });
    };
    while (!stopped()) {
        // The whole queue is taken under the lock, so the libssh calls below run without holding
        // the mutex.
        std::deque<ShellOperation> operations;
        {
            std::lock_guard lock(m_mutex);
            operations.swap(m_operations);
        }
        // Operations run in the order they were queued; each carries either input or a size.
        for (const ShellOperation &operation : operations) {
            if (operation.size
                && ssh_channel_change_pty_size(channel, operation.size->first, operation.size->second)
                       == SSH_ERROR) {
                failed(QStringLiteral("Resizing the terminal failed"));
                return;
            }
            if (!operation.input.isEmpty()
                && ssh_channel_write(channel, operation.input.constData(), uint32_t(operation.input.size()))
                       == SSH_ERROR) {
                failed(QStringLiteral("Writing to the shell failed"));
                return;
            }
        }

        bool progress = false;
        // At 1 MiB or more of output not yet handed on, nothing is read until outputConsumed()
        // brings the count below the limit and wakes the loop.
        const bool paused = m_pendingOutput.load() >= maxPendingOutput;
        // Standard output is read first, then standard error; both go to the same sshOutput()
        // report.
        for (int isStderr = 0; isStderr < 2 && !paused; ++isStderr) {
            const int n = ssh_channel_read_nonblocking(channel, buffer.data(), readChunk, isStderr);
            if (n == SSH_ERROR) {
                failed(QStringLiteral("Reading from the shell failed"));
                return;
            }
            if (n > 0) {
                progress = true;
                // Counted before posting, so the GUI thread's outputConsumed() never finds the
                // count lower than what was posted.
                m_pendingOutput += n;
                QByteArray chunk(buffer.constData(), n);
                post([chunk](SSHShellEvents *events, SSHShellWorker *source) {
                    events->sshOutput(source, chunk);
                });
            }
        }
        // After any data the loop reads again without polling, since libssh may hold more data
        // already taken from the socket.
        if (progress)
            continue;
        // While paused, unread output may remain, so the end of the channel is not checked until
        // reading resumes.
        if (!paused && (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))) {
            if (!stopped())
                post([](SSHShellEvents *events, SSHShellWorker *source) { events->sshEnded(source); });
            return;
        }
        // While paused the socket is not polled for input; only the eventfd or the one-second
        // timeout ends the wait.
        pollfd fds[2] = {{fd, short(paused ? 0 : POLLIN), 0}, {m_wakeFd, POLLIN, 0}};
        // EINTR counts as a normal wake-up; any other poll() error ends the shell.
        if (::poll(fds, 2, idlePollMs) < 0 && errno != EINTR) {
            failed(QStringLiteral("Waiting for the connection failed"));
            return;
        }
        if (fds[1].revents)
            drainWake();
    }
}
