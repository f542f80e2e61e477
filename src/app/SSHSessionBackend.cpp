/*
 * Adapts an SSHSessionManager to the terminal-session interface. Only stateChanged is relayed, and
 * the inherited defaults cover the clipboard and shared-folder parts. The state is mapped case by
 * case, and the four connect operations pass their arguments straight to the manager, which does
 * the connecting.
 */
#include "app/SSHSessionBackend.h"

#include "terminal/SSHSessionManager.h"
#include "terminal/views/SSHSessionView.h"

SSHSessionBackend::SSHSessionBackend() : m_manager(new SSHSessionManager(this))
{
    // Only the state signal is forwarded; a terminal manager has no clipboard or shared-file
    // signals to relay.
    QObject::connect(m_manager, &SSHSessionManager::stateChanged, this, &SessionBackend::stateChanged);
}

QObject *SSHSessionBackend::manager() const
{
    return m_manager;
}

SessionConnectionState SSHSessionBackend::connectionState() const
{
    const SSHSessionState state = m_manager->state();
    // An explicit switch rather than a numeric cast, because the SSH manager's cases have no
    // disconnecting case to line up with.
    switch (state.value) {
    case SSHSessionState::Case::disconnected:
        return SessionConnectionState::disconnected();
    case SSHSessionState::Case::connecting:
        return SessionConnectionState::connecting();
    case SSHSessionState::Case::connected:
        return SessionConnectionState::connected();
    case SSHSessionState::Case::error:
        return SessionConnectionState::error(state.message);
    }
    // Reached only for a value outside the four listed cases; such a value is reported as
    // disconnected.
    return SessionConnectionState::disconnected();
}

void SSHSessionBackend::disconnect()
{
    m_manager->disconnect();
}

// The port-forward manager is ignored: a terminal view is given only the manager and the tab's
// name.
QWidget *SSHSessionBackend::createView(const QString &name, PortForwardManager *, QWidget *parent)
{
    return new SSHSessionView(m_manager, name, parent);
}

// Each connect method is a plain pass-through; the manager chooses the transport and reports its
// progress through stateChanged.
void SSHSessionBackend::connectDirect(const QString &host, quint16 port, const QString &username, const QString &password)
{
    m_manager->connectDirect(host, port, username, password);
}

void SSHSessionBackend::connectExec(const QUrl &apiServerURL, const QString &namespace_, const QString &podName,
                                    const std::optional<QString> &container, const QString &token,
                                    const std::optional<QByteArray> &caData)
{
    m_manager->connectExec(apiServerURL, namespace_, podName, container, token, caData);
}

void SSHSessionBackend::connectConsole(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData)
{
    m_manager->connectConsole(url, token, caData);
}

void SSHSessionBackend::connectViaPortForward(const KubeVirtVM &vm, const QString &podName, const QUrl &apiServerURL,
                                              const QString &token, const std::optional<QByteArray> &caData,
                                              const QString &username, const QString &password)
{
    m_manager->connectViaPortForward(vm, podName, apiServerURL, token, caData, username, password);
}
