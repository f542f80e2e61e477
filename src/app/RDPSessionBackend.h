/*
 * Declares the RDP backend: an RDPSession implemented by forwarding to an owned RDPSessionManager,
 * with a typed accessor for callers that need the concrete manager.
 */
#pragma once

#include "app/SessionFactory.h"

class RDPSessionManager;

// An RDP tab's session: wraps an RDPSessionManager (its child) for the tab, the strip and the
// tools pane. GUI thread.
class RDPSessionBackend : public RDPSession
{
    Q_OBJECT

public:
    RDPSessionBackend(const SavedConnection &connection, const QString &trustTarget);

    // Typed access to the same object that manager() returns as a plain QObject.
    RDPSessionManager *rdpManager() const { return m_manager; }

    QObject *manager() const override;
    SessionConnectionState connectionState() const override;
    std::optional<QString> lastRemoteClipboard() const override;
    void disconnect() override;
    QWidget *createView(const QString &name, PortForwardManager *portForwardManager, QWidget *parent) override;
    // Always true, which makes the tools pane build its File Sharing group for RDP tabs.
    bool hasSharedFolder() const override { return true; }
    QList<SharedFileEntry> sharedFiles() const override;
    bool startSharedFileCopy(const QList<QUrl> &sources) override;
    bool isCopyingSharedFiles() const override;
    void removeSharedFile(const SharedFileEntry &file) override;
    QString sharedFilesDirectory() const override;
    void connect() override;
    SavedConnection connection() const override;

private:
    // Parented to this backend, so it is destroyed along with it.
    RDPSessionManager *m_manager;
};
