#pragma once

#include "desktop/RemoteSessionView.h"
#include "rdp/RDPSessionManager.h"

#include <QPointer>

// The content of an RDP tab: the page of the session's state and, for a session that runs through
// a local port-forward, the overlay when that forward is lost. Owns neither manager; the tab
// deletes the view before the session. GUI thread.
class RDPSessionView : public RemoteSessionView
{
    Q_OBJECT

public:
    RDPSessionView(RDPSessionManager *sessionManager, PortForwardManager *portForwardManager,
                   QWidget *parent = nullptr);

    RDPSessionManager *sessionManager() const { return m_sessionManager; }

protected:
    QWidget *createDesktopView() override;
    void reconnectSessionOnNewPort(quint16 port) override;
    QString protocolName() const override;

private:
    void updateState();

    QPointer<RDPSessionManager> m_sessionManager;
};
