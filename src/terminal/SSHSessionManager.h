#pragma once

#include "model/KubeVirtVM.h"
#include "streams/K8sConsoleClient.h"
#include "streams/K8sExecClient.h"
#include "streams/PortForwardManager.h"
#include "terminal/SSHSessionState.h"
#include "terminal/SSHShellClient.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// The backend of one terminal tab for its whole life: runs exactly one transport (SSH to a VM
// through a port-forward, direct SSH, a pod shell or a VM's serial console), keeps the state the
// tab shows, collects the remote output and routes input and sizes to the transport. Once
// connected, the session follows its transport: a normal end becomes `disconnected`, any other
// end `error` with its text. GUI thread.
class SSHSessionManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SSHSessionState state READ state NOTIFY stateChanged)

public:
    // outputData() keeps at least this many of the most recent bytes.
    static constexpr qint64 outputCapacity = 4 * 1024 * 1024;

    explicit SSHSessionManager(QObject *parent = nullptr);
    // Disconnects whatever clients are left and stops the forward; the state is not changed.
    ~SSHSessionManager() override;

    SSHSessionState state() const { return m_state; }

    // The most recent output (at least the last outputCapacity bytes). outputStart() counts the
    // bytes received before its first byte, outputLength() all bytes received: view offsets are
    // absolute counts between the two.
    const QByteArray &outputData() const { return m_output; }
    qint64 outputStart() const { return m_outputStart; }
    qint64 outputLength() const { return m_outputStart + m_output.size(); }

    PortForwardManager *portForwardManager() const { return m_portForwardManager; }
    K8sExecClient *execClient() const { return m_execClient; }
    K8sConsoleClient *consoleClient() const { return m_consoleClient; }
    SSHShellClient *sshClient() const { return m_sshClient; }

    // Each connect entry acts only from `disconnected` or `error` (the SSH entries log a warning
    // otherwise), moves to `connecting` and connects in a task of its own; failures become
    // `error` with "SSH failed: ", "Exec failed: " or "Console failed: " + the description.
    void connectViaPortForward(const KubeVirtVM &vm, const QString &podName, const QUrl &apiServerURL,
                               const QString &token, const std::optional<QByteArray> &caData,
                               const QString &username, const QString &password);
    void connectDirect(const QString &host, quint16 port, const QString &username,
                       const QString &password);
    void connectExec(const QUrl &apiServerURL, const QString &namespace_, const QString &podName,
                     const std::optional<QString> &container, const QString &token,
                     const std::optional<QByteArray> &caData);
    void connectConsole(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData);

    // User input, dropped unless `connected`.
    void send(const QByteArray &bytes);
    // The terminal's size in cells; passed to an exec or SSH transport (the console has none).
    void resize(quint16 cols, quint16 rows);
    // From `connecting` or `connected`: `disconnected` at once, clients dropped, forward stopped.
    // A connect under way is abandoned and its result dropped.
    void disconnect();

    // The output path: every client's onOutput ends here (GUI thread).
    void appendOutput(const QByteArray &bytes);

    // The pause between a new forward and the SSH connect over it.
    std::chrono::milliseconds forwardSettleDelay = std::chrono::milliseconds(500);

Q_SIGNALS:
    void stateChanged(const SSHSessionState &state);
    // New bytes were appended to the output.
    void outputDataChanged();

private:
    // The log and user texts of whatever a connect threw.
    struct Failure {
        QString diagnostic;
        QString description;
    };
    static Failure describe(std::exception_ptr error);
    void failSSH(const QString &logLead, const Failure &failure);
    bool guard(const QString &entry);
    void setState(const SSHSessionState &state);
    SSHShellClient *makeSSHClient();
    void watchSSHClient(SSHShellClient *client);
    void transportEnded(const SSHSessionState &state);
    void becomeConnected();
    void takeConnectResult(const SSHSessionState &clientState);
    void dropClients();
    // The onOutput of every client: appends to the output while the manager exists.
    std::function<void(const QByteArray &)> outputHandler();
    QCoro::Task<> runViaPortForward(KubeVirtVM vm, QString podName, QUrl apiServerURL, QString token,
                                    std::optional<QByteArray> caData, QString username,
                                    QString password, quint64 generation);
    QCoro::Task<> runDirect(QString host, quint16 port, QString username, QString password,
                            quint64 generation);
    // Awaits an exec or console connect and turns its end into the session's state.
    QCoro::Task<> finishStreamConnect(K8sStreamClient *client, QCoro::Task<> connecting,
                                      quint64 generation, QString failureLog, QString failureLead,
                                      QString category);

    SSHSessionState m_state;
    QByteArray m_output;
    qint64 m_outputStart = 0;
    QPointer<PortForwardManager> m_portForwardManager;
    QPointer<K8sExecClient> m_execClient;
    QPointer<K8sConsoleClient> m_consoleClient;
    QPointer<SSHShellClient> m_sshClient;
    std::optional<std::pair<quint16, quint16>> m_size;  // the last size the view reported
    bool m_transportEnded = false;  // the state follows the ended transport
    quint64 m_generation = 0;       // bumped by every connect and disconnect
};
