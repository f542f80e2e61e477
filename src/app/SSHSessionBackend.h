/*
 * Declares the terminal backend, which serves SSH, pod-exec, serial-console and port-forwarded
 * virtual machine sessions through a single owned SSHSessionManager. It overrides the four connect
 * operations of TerminalSession together with the common state, disconnect and view methods.
 */
#pragma once

#include "app/SessionFactory.h"

class SSHSessionManager;

// An SSH, pod-shell or serial-console tab's session: wraps an SSHSessionManager (its child).
// A terminal session is never disconnecting and has no remote clipboard. GUI thread.
class SSHSessionBackend : public TerminalSession
{
    Q_OBJECT

public:
    SSHSessionBackend();

    // Typed access to the wrapped manager, the same object that manager() returns.
    SSHSessionManager *sshManager() const { return m_manager; }

    QObject *manager() const override;
    SessionConnectionState connectionState() const override;
    void disconnect() override;
    // The port-forward manager parameter is kept to match the base signature; the implementation
    // does not use it.
    QWidget *createView(const QString &name, PortForwardManager *portForwardManager, QWidget *parent) override;
    void connectDirect(const QString &host, quint16 port, const QString &username, const QString &password) override;
    void connectExec(const QUrl &apiServerURL, const QString &namespace_, const QString &podName,
                     const std::optional<QString> &container, const QString &token,
                     const std::optional<QByteArray> &caData) override;
    void connectConsole(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData) override;
    void connectViaPortForward(const KubeVirtVM &vm, const QString &podName, const QUrl &apiServerURL,
                               const QString &token, const std::optional<QByteArray> &caData,
                               const QString &username, const QString &password) override;

private:
    // Child of this backend, so it is freed whenever the backend is.
    SSHSessionManager *m_manager;
};
