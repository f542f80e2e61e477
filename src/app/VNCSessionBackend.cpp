/*
 * Adapts a VNCSessionManager to the SessionBackend interface. The constructor re-emits the
 * manager's two change signals as the backend's own, and every method hands its call straight to
 * the manager, converting the state type where the two differ. setConnecting and fail change the
 * manager's state directly through setState instead of going through a connection.
 */
#include "app/VNCSessionBackend.h"

#include "vnc/VNCSessionManager.h"
#include "vnc/views/VNCSessionView.h"

VNCSessionBackend::VNCSessionBackend() : m_manager(new VNCSessionManager(this))
{
    // Forwarding lets code that holds only the SessionBackend follow state and clipboard changes
    // without knowing the manager's type.
    QObject::connect(m_manager, &VNCSessionManager::stateChanged, this, &SessionBackend::stateChanged);
    QObject::connect(m_manager, &VNCSessionManager::lastRemoteClipboardChanged, this, &SessionBackend::lastRemoteClipboardChanged);
}

QObject *VNCSessionBackend::manager() const
{
    return m_manager;
}

SessionConnectionState VNCSessionBackend::connectionState() const
{
    const VNCSessionState state = m_manager->state();
    // The cast maps the manager's state value onto SessionConnectionState::Case by number, so the
    // two enums must list their cases in the same order; the message is passed through unchanged.
    return {static_cast<SessionConnectionState::Case>(state.value), state.message};
}

std::optional<QString> VNCSessionBackend::lastRemoteClipboard() const
{
    return m_manager->lastRemoteClipboard();
}

void VNCSessionBackend::disconnect()
{
    m_manager->disconnect();
}

QWidget *VNCSessionBackend::createView(const QString &name, PortForwardManager *portForwardManager, QWidget *parent)
{
    // The view is given the manager itself rather than this backend.
    return new VNCSessionView(m_manager, name, portForwardManager, parent);
}

void VNCSessionBackend::setConnecting()
{
    m_manager->setState(VNCSessionState::connecting());
}

void VNCSessionBackend::connect(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData)
{
    m_manager->connect(url, token, caData);
}

void VNCSessionBackend::connectDirect(const QString &host, quint16 port)
{
    m_manager->connectDirect(host, port);
}

void VNCSessionBackend::fail(const QString &message)
{
    m_manager->setState(VNCSessionState::error(message));
}
