/*
 * Keeps a VNC tab's page in step with its session's state and beeps when the server rings its
 * bell. It also builds the desktop view and passes a reconnection on a new port to the session.
 * Each of these does nothing, or shows the disconnected page, once the session object is gone.
 */
#include "vnc/views/VNCSessionView.h"

#include "vnc/views/VNCDesktopView.h"

#include <QApplication>

VNCSessionView::VNCSessionView(VNCSessionManager *sessionManager, const QString &connectionName,
    PortForwardManager *portForwardManager, QWidget *parent)
    : RemoteSessionView(portForwardManager, parent)
    , m_sessionManager(sessionManager)
    , m_connectionName(connectionName)
{
    if (sessionManager) {
        QObject::connect(sessionManager, &VNCSessionManager::stateChanged, this,
            &VNCSessionView::updateState);
        QObject::connect(sessionManager, &VNCSessionManager::bell, this, [] { QApplication::beep(); });
        // When the session object is destroyed, the pointer is set to null before the page is
        // redrawn, so updateState() shows the disconnected page and no longer reads the session.
        QObject::connect(sessionManager, &QObject::destroyed, this, [this] {
            m_sessionManager = nullptr;
            updateState();
        });
    }
    // Shows the page for the state the session has now, before any change signal arrives.
    updateState();
}

void VNCSessionView::updateState()
{
    VNCSessionManager *manager = m_sessionManager;
    // A missing session counts as disconnected.
    const VNCSessionState state = manager ? manager->state() : VNCSessionState::disconnected();
    switch (state.value) {
    case VNCSessionState::Case::disconnected:
        showDisconnected();
        break;
    case VNCSessionState::Case::connecting:
        // A name "win" gives "Connecting to win..."; an empty name gives the plain
        // "Connecting...".
        showConnecting(m_connectionName.isEmpty()
                ? tr("Connecting...")
                : tr("Connecting to %1...").arg(m_connectionName));
        break;
    case VNCSessionState::Case::connected:
        showConnected();
        break;
    case VNCSessionState::Case::disconnecting:
        showDisconnecting();
        break;
    case VNCSessionState::Case::error:
        showError(state.message);
        break;
    }
}

QWidget *VNCSessionView::createDesktopView()
{
    // The desktop view gets the same session pointer, which may be null once the session is gone.
    return new VNCDesktopView(m_sessionManager);
}

void VNCSessionView::reconnectSessionOnNewPort(quint16 port)
{
    // With no session there is nothing to reconnect, so the call is dropped.
    if (m_sessionManager)
        m_sessionManager->reconnectOnNewPort(port);
}

QString VNCSessionView::protocolName() const
{
    return QStringLiteral("VNC");
}
