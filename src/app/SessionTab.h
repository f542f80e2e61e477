#pragma once

#include "app/SessionConnectionState.h"
#include "app/SessionKind.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

class PortForwardManager;

// One open session of a main window: the name and protocol label the user sees, the session
// manager (through its kind) and, for RDP to a virtual machine, the port-forward that carries it.
// The tab owns both. GUI thread; its destruction runs there too.
class SessionTab : public QObject
{
    Q_OBJECT

public:
    SessionTab(const QString &name, SessionKind kind, const QString &protocolLabel, QObject *parent = nullptr);
    ~SessionTab() override;

    QUuid id() const { return m_id; }
    QString name() const { return m_name; }
    const SessionKind &kind() const { return m_kind; }
    QString protocolLabel() const { return m_protocolLabel; }

    PortForwardManager *portForwardManager() const { return m_portForwardManager.get(); }
    std::shared_ptr<PortForwardManager> sharedPortForwardManager() const { return m_portForwardManager; }
    void setPortForwardManager(std::shared_ptr<PortForwardManager> manager);

    // The session's state, read from the manager at each call; an SSH tab is never disconnecting.
    SessionConnectionState connectionState() const;
    // The RDP or VNC manager's last remote clipboard text; none for SSH tabs.
    std::optional<QString> lastRemoteClipboard() const;

Q_SIGNALS:
    void portForwardManagerChanged();
    void connectionStateChanged();
    void lastRemoteClipboardChanged();

private:
    QUuid m_id;
    QString m_name;
    SessionKind m_kind;
    QString m_protocolLabel;
    std::shared_ptr<PortForwardManager> m_portForwardManager;
};
