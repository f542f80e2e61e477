#pragma once

#include "terminal/SSHClientError.h"
#include "terminal/SSHSessionState.h"
#include "terminal/SSHShellWorker.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

class SSHShellLatch;

// The only SSH client: logs in with a password, opens one shell on a pseudo-terminal
// ("xterm-256color", 80 x 24) and passes bytes and size changes both ways. libssh runs on an I/O
// thread per session (SSHShellWorker); the client, its state and its callbacks live on the GUI
// thread. Logs under "SSHClient" with the prefix "libssh: ".
class SSHShellClient : public QObject, private SSHShellEvents
{
    Q_OBJECT

public:
    using State = SSHSessionState;

    explicit SSHShellClient(QObject *parent = nullptr);
    // Ends the session's thread without waiting for it; no callback runs afterwards.
    ~SSHShellClient() override;

    State state() const { return m_state; }

    // Receives everything the shell prints (standard output and error alike), one call per
    // chunk, on the GUI thread. Taken at connect(): a later change does not reach that session.
    std::function<void(const QByteArray &)> onOutput;

    // The host key is stored and checked under this name on port 22 instead of the connected
    // host and port (a forwarded VM's alias). Empty: "[host]:port".
    QString knownHostName;

    // Connects, checks the host key (trust on first use, before the password is sent), logs in
    // and opens the shell; returns when the shell is open. Throws SSHClientError. While
    // `connecting` or `connected` it logs a warning and returns at once.
    QCoro::Task<> connect(QString host, quint16 port, QString username, QString password);

    // Queue input and a window-size change for the open shell; without one they do nothing.
    void send(const QByteArray &bytes);
    void resize(quint16 cols, quint16 rows);

    // Ends the session at once (a connect under way fails with `cancelled`); never fails.
    void disconnect();

Q_SIGNALS:
    void stateChanged(const SSHSessionState &state);

private:
    void sshLoggedIn(SSHShellWorker *source) override;
    void sshConnectFailed(SSHShellWorker *source, const SSHClientError &error) override;
    void sshShellOpened(SSHShellWorker *source) override;
    void sshShellFailed(SSHShellWorker *source, const QString &text) override;
    void sshOutput(SSHShellWorker *source, const QByteArray &bytes) override;
    void sshEnded(SSHShellWorker *source) override;

    void setState(const State &state);
    void finishConnect(std::optional<SSHClientError> failure);

    State m_state;
    std::shared_ptr<SSHShellWorker> m_worker;
    std::function<void(const QByteArray &)> m_output;  // the callback of the current session
    QPointer<SSHShellLatch> m_latch;                    // the waiting connect, if any
};
