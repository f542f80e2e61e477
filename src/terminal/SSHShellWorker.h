#pragma once

#include "terminal/SSHClientError.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

class SSHShellWorker;

// Where and how one SSH shell connects.
struct SSHShellTarget {
    QString host;
    quint16 port = 22;
    // The host key is stored and checked under this name and port.
    QString knownHostName;
    quint16 knownHostPort = 22;
    QString username;
    QString password;
    QString knownHostsPath;
};

// Receives a worker's reports on the GUI thread. `source` tells a superseded worker apart.
class SSHShellEvents
{
public:
    virtual ~SSHShellEvents() = default;
    virtual void sshLoggedIn(SSHShellWorker *source) = 0;
    virtual void sshConnectFailed(SSHShellWorker *source, const SSHClientError &error) = 0;
    virtual void sshShellOpened(SSHShellWorker *source) = 0;
    // The shell request, or the open channel, failed with the library's text.
    virtual void sshShellFailed(SSHShellWorker *source, const QString &text) = 0;
    virtual void sshOutput(SSHShellWorker *source, const QByteArray &bytes) = 0;
    // The shell's output ended normally (the channel reached its end).
    virtual void sshEnded(SSHShellWorker *source) = 0;
};

// One SSH session on an I/O thread of its own: connects its own socket (30 s), passes it to
// libssh, checks the host key before the password is sent, logs in, opens a shell on a
// pseudo-terminal and pumps bytes both ways. The GUI thread talks to it through the methods
// below; reports reach `events` by queued calls on `receiver`, until detach() or stop().
class SSHShellWorker : public std::enable_shared_from_this<SSHShellWorker>
{
public:
    // The thread stops reading while this much output waits for the GUI thread.
    static constexpr qint64 maxPendingOutput = 1024 * 1024;

    // Starts the thread. `receiver` must be the object behind `events`. When the system refuses a
    // thread, nothing runs and `events` hears sshConnectFailed().
    static std::shared_ptr<SSHShellWorker> start(SSHShellTarget target, QObject *receiver,
                                                 SSHShellEvents *events);
    ~SSHShellWorker();

    // GUI thread. No report is posted after detach() returns.
    void detach();
    // GUI thread. Detaches and ends the session: shuts the socket down, so a connect, key
    // exchange or login under way ends at once; the thread then frees everything.
    void stop();

    // GUI thread. Queue input and a size change for the open shell (dropped before it opens).
    void write(const QByteArray &bytes);
    void resize(quint16 cols, quint16 rows);
    // GUI thread: `count` bytes of output were handed on.
    void outputConsumed(qint64 count);

private:
    SSHShellWorker(QObject *receiver, SSHShellEvents *events);
    void run(SSHShellTarget target);
    int connectSocket(const SSHShellTarget &target, QString &error);
    bool setSocket(int fd);
    void pump(struct ssh_session_struct *session, struct ssh_channel_struct *channel, int fd);
    template <typename F> void post(F &&call);
    void wake();
    void drainWake();
    bool stopped() const { return m_stopped.load(); }
    void log(const QString &message, int level) const;

    std::mutex m_mutex;
    QObject *m_receiver = nullptr;        // guarded by m_mutex; null once detached
    SSHShellEvents *m_events = nullptr;   // guarded by m_mutex
    int m_socket = -1;                    // guarded by m_mutex; the thread's own descriptor
    // Input and size changes for the shell, in the order they were made. Guarded by m_mutex.
    struct ShellOperation {
        QByteArray input;
        std::optional<std::pair<quint16, quint16>> size;
    };
    std::deque<ShellOperation> m_operations;
    bool m_shellOpen = false;             // guarded by m_mutex
    std::atomic<bool> m_stopped{false};
    std::atomic<qint64> m_pendingOutput{0};
    int m_wakeFd = -1;  // eventfd; the GUI thread signals input, size, drained output and stop
};
