#pragma once

#include "desktop/RemoteSessionView.h"
#include "vnc/VNCSessionManager.h"

#include <QPointer>
#include <QString>

// The content of a VNC tab: the page of the session's state ("Connecting to <name>..." while
// connecting) and, for a session that runs through a local port-forward, the overlay when that
// forward is lost. Beeps when the server rings its bell. Owns neither manager. GUI thread.
class VNCSessionView : public RemoteSessionView {
    Q_OBJECT

public:
    VNCSessionView(VNCSessionManager *sessionManager, const QString &connectionName,
        PortForwardManager *portForwardManager, QWidget *parent = nullptr);

    VNCSessionManager *sessionManager() const { return m_sessionManager; }
    QString connectionName() const { return m_connectionName; }

protected:
    QWidget *createDesktopView() override;
    void reconnectSessionOnNewPort(quint16 port) override;
    QString protocolName() const override;

private:
    void updateState();

    QPointer<VNCSessionManager> m_sessionManager;
    QString m_connectionName;
};
