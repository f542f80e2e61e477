#pragma once

#include "app/SessionConnectionState.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <optional>

class PortForwardManager;
class QWidget;

// A file of an RDP session's shared folder as the tools pane lists it.
struct SharedFileEntry {
    QString id;
    QString name;
    qint64 size = 0;
    bool operator==(const SharedFileEntry &) const = default;
};

// What a tab needs of its session manager, whatever the kind: the state in the five tab cases,
// the remote clipboard, the disconnect that closing starts, the view that shows the session and,
// for RDP, the shared folder. One subclass per kind of manager wraps it and holds it; the manager
// is the backend's child and goes with it. Signals follow the manager's. GUI thread.
class SessionBackend : public QObject
{
    Q_OBJECT

public:
    explicit SessionBackend(QObject *parent = nullptr);
    ~SessionBackend() override;

    // How many backends exist now (the application waits for them at its end).
    static int liveCount();

    // The wrapped manager (for flows and tests that need the concrete type).
    virtual QObject *manager() const = 0;
    virtual SessionConnectionState connectionState() const = 0;
    virtual std::optional<QString> lastRemoteClipboard() const { return std::nullopt; }
    // Acts only while connecting or connected.
    virtual void disconnect() = 0;
    // The session's view; `portForwardManager` is the tab's (may be null), `name` the tab's name.
    virtual QWidget *createView(const QString &name, PortForwardManager *portForwardManager,
                                QWidget *parent) = 0;

    // The shared folder (RDP only; empty and failing for the other kinds).
    virtual bool hasSharedFolder() const { return false; }
    virtual QList<SharedFileEntry> sharedFiles() const { return {}; }
    // Starts copying dropped entries in, off the GUI thread; false (nothing started) without a
    // shared folder or while a copy still runs. sharedFileCopyFinished() follows.
    virtual bool startSharedFileCopy(const QList<QUrl> &) { return false; }
    virtual bool isCopyingSharedFiles() const { return false; }
    virtual void removeSharedFile(const SharedFileEntry &) {}
    virtual QString sharedFilesDirectory() const { return {}; }

    // Called by the last owner instead of delete: frees the backend (and its manager) with
    // deleteLater(), at once or, while the session is still disconnecting, once that has ended
    // (or after releaseGrace at the latest).
    void releaseSession();
    static constexpr int releaseGraceMs = 10'000;

Q_SIGNALS:
    void stateChanged();
    void lastRemoteClipboardChanged();
    void sharedFilesChanged();
    // A copy of startSharedFileCopy() has ended; `failures` says what was not copied and why.
    void sharedFileCopyFinished(const QStringList &failures);
};
