/*
 * Declares the VNC session adapter: each override forwards to the one VNCSessionManager the
 * constructor creates.
 */
#pragma once

#include "app/SessionFactory.h"

class VNCSessionManager;

// A VNC tab's session: wraps a VNCSessionManager (its child). GUI thread.
class VNCSessionBackend : public VNCSession
{
    Q_OBJECT

public:
    VNCSessionBackend();

    // manager() returns the same object as a plain QObject; this accessor gives VNC-specific
    // callers the concrete type.
    VNCSessionManager *vncManager() const { return m_manager; }

    QObject *manager() const override;
    SessionConnectionState connectionState() const override;
    std::optional<QString> lastRemoteClipboard() const override;
    void disconnect() override;
    QWidget *createView(const QString &name, PortForwardManager *portForwardManager, QWidget *parent) override;
    void setConnecting() override;
    void connect(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData) override;
    void connectDirect(const QString &host, quint16 port) override;
    void fail(const QString &message) override;

private:
    // Set once in the constructor and never reassigned, so it is not null.
    VNCSessionManager *m_manager;
};
