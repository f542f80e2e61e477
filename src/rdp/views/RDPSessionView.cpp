/*
 * Turns a session manager's state into the page the base view shows, and passes desktop creation
 * and port-forward reconnects on to the manager. The view follows stateChanged and watches the
 * manager's destroyed signal. After that signal the pointer is null, so the view shows the
 * disconnected page and the reconnect call does nothing.
 */
#include "rdp/views/RDPSessionView.h"

#include "rdp/RDPSessionManager.h"
#include "rdp/views/RDPDesktopView.h"

RDPSessionView::RDPSessionView(RDPSessionManager *sessionManager, PortForwardManager *portForwardManager,
                               QWidget *parent)
    : RemoteSessionView(portForwardManager, parent), m_sessionManager(sessionManager)
{
    if (sessionManager) {
        connect(sessionManager, &RDPSessionManager::stateChanged, this, &RDPSessionView::updateState);
        connect(sessionManager, &QObject::destroyed, this, [this] {
            // Clearing the pointer here makes the updateState call that follows take the
            // disconnected branch.
            m_sessionManager = nullptr;
            updateState();
        });
    }
    updateState();
}

void RDPSessionView::updateState()
{
    RDPSessionManager *manager = m_sessionManager;
    const RDPSessionState state = manager ? manager->state() : RDPSessionState::disconnected();
    switch (state.value) {
    case RDPSessionState::Case::disconnected:
        showDisconnected();
        break;
    case RDPSessionState::Case::connecting:
        // The manager is non-null here, because a null manager always yields the disconnected
        // state.
        showConnecting(tr("Connecting to %1...").arg(manager->connectionName()));
        break;
    case RDPSessionState::Case::connected:
        showConnected();
        break;
    case RDPSessionState::Case::disconnecting:
        showDisconnecting();
        break;
    case RDPSessionState::Case::error:
        showError(state.message);
        break;
    }
}

QWidget *RDPSessionView::createDesktopView()
{
    // The desktop view gets the same manager, which may already be null.
    return new RDPDesktopView(m_sessionManager);
}

void RDPSessionView::reconnectSessionOnNewPort(quint16 port)
{
    if (m_sessionManager)
        m_sessionManager->reconnectOnNewPort(port);
}

QString RDPSessionView::protocolName() const
{
    return QStringLiteral("RDP");
}
