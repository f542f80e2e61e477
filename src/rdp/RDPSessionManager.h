#pragma once

#include "model/SavedConnection.h"
#include "platform/ClipboardPoll.h"
#include "platform/RemoteDesktopInputHandler.h"
#include "rdp/RDPSessionState.h"
#include "rdp/SharedFile.h"
#include "rdp/SharedFileCopy.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

class RDPConnection;

// One RDP session of a tab: runs the connection on a thread named "RDP-Connection" through the
// FreeRDP bridge, publishes state, desktop size and the latest frame for the views, passes input
// on, follows the clipboard both ways while connected and lists the shared folder that every
// session redirects as the drive "Tamberlyn". GUI thread; destroying it aborts its connection.
class RDPSessionManager : public QObject, public RemoteDesktopInputHandler
{
    Q_OBJECT
    Q_PROPERTY(RDPSessionState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QImage framebufferImage READ framebufferImage NOTIFY framebufferImageChanged)
    Q_PROPERTY(int desktopWidth READ desktopWidth NOTIFY desktopWidthChanged)
    Q_PROPERTY(int desktopHeight READ desktopHeight NOTIFY desktopHeightChanged)
    Q_PROPERTY(QString lastRemoteClipboard READ lastRemoteClipboardText NOTIFY lastRemoteClipboardChanged)
    Q_PROPERTY(QList<SharedFile> sharedFiles READ sharedFiles NOTIFY sharedFilesChanged)

public:
    // `trustTarget` names the server in the certificate store: "host:port" of a saved connection
    // (the default when empty), "context/namespace/VM:3389" for a forwarded VM session.
    explicit RDPSessionManager(const SavedConnection &connection, const QString &trustTarget = {},
                               QObject *parent = nullptr);
    ~RDPSessionManager() override;

    // Starts a connection from `disconnected` or `error`; otherwise nothing. A connection
    // sequence that has not ended after connectTimeout fails with "Connection timed out".
    void connect();
    // The bound on a connection sequence, read by each connect() (tests shorten it).
    std::chrono::milliseconds connectTimeout{30'000};
    // Asks a `connecting` or `connected` session to end; otherwise nothing.
    void disconnect();
    // Disconnects, stores the port and connects again 0.3 s later (when the old connection has
    // ended by then, or the state is `error`).
    void reconnectOnNewPort(quint16 port);

    RDPSessionState state() const { return m_state; }
    // The latest frame (Format_RGB32); null when there is none.
    QImage framebufferImage() const { return m_framebufferImage; }
    std::optional<QString> lastRemoteClipboard() const { return m_lastRemoteClipboard; }
    QString lastRemoteClipboardText() const { return m_lastRemoteClipboard.value_or(QString()); }
    std::optional<QString> lastSentClipboardText() const { return m_lastSentClipboardText; }
    qint64 lastPasteboardChangeCount() const { return m_clipboardPoll.lastChangeCount(); }
    QString connectionName() const { return m_connectionName; }
    SavedConnection connection() const { return m_connection; }
    QString trustTarget() const;
    bool isClipboardMonitorRunning() const { return m_clipboardPoll.isRunning(); }

    // RemoteDesktopInputHandler; input passes only while `connected`.
    int desktopWidth() const override { return m_desktopWidth; }
    int desktopHeight() const override { return m_desktopHeight; }
    void sendKeyEvent(uint16_t macKeyCode, bool isDown) override;
    void sendMouseEvent(uint16_t flags, uint16_t x, uint16_t y) override;

    // Clipboard: the 0.5 s poll of the local clipboard while connected, and the two directions.
    void startClipboardMonitor();
    void checkPasteboard();
    void sendClipboardText(const QString &text);
    void receiveRemoteClipboard(const QString &text);

    // The shared folder: Paths::dataDirectory()/SharedFiles, created 0700 on first use.
    static QString sharedFilesDirectory();
    // Its entries, newest first, hidden ones left out, as of the last refresh.
    QList<SharedFile> sharedFiles() const { return m_sharedFiles; }
    // Copies a local file or folder into the shared folder under its own name, replacing an
    // entry of that name only once the copy is complete. Throws SharedFileError.
    void addSharedFile(const QUrl &source);
    // The copy of addSharedFile without the refresh; any thread. A folder that holds the shared
    // folder is refused. Once `cancelled` (may be null) is set, the copy stops and its partial
    // temporary copy is removed.
    static void copyIntoSharedFolder(const QUrl &source, const std::atomic<bool> *cancelled);
    // Copies the entries in on a worker thread (see SharedFileCopy), one run at a time: false,
    // and nothing done, while a run is still going. sharedFileCopyFinished() follows.
    bool startSharedFileCopy(const QList<QUrl> &sources);
    // Stops the running copy, if any; its partial copy is removed.
    void cancelSharedFileCopy();
    bool isCopyingSharedFiles() const { return bool(m_sharedFileCopy); }
    // Deletes an entry (a link as a link); a failure is logged and leaves the entry listed.
    void removeSharedFile(const SharedFile &file);
    void refreshSharedFiles();

Q_SIGNALS:
    void stateChanged();
    void framebufferImageChanged();
    void desktopWidthChanged();
    void desktopHeightChanged();
    void lastRemoteClipboardChanged();
    void sharedFilesChanged();
    // The run of startSharedFileCopy() has ended; `failures` are the texts of what was not copied.
    void sharedFileCopyFinished(const QStringList &failures);
    void connectionChanged();

private:
    friend class RDPConnection;
    friend struct RDPSessionManagerBenchAccess;  // bench/: reaches the current connection

    void setState(const RDPSessionState &state);
    void setDesktopSize(int width, int height);
    void setFramebufferImage(const QImage &image);
    void setLastRemoteClipboard(const QString &text);
    void stopClipboardMonitor();

    // Hand-overs from the connection, on the GUI thread; each ignores an older connection's.
    void handleConnected(const RDPConnection *source);
    void handleFrame(const RDPConnection *source);
    void handleConnectionError(const RDPConnection *source, const QString &message);
    // The connection has ended: orderly when `fault` is empty, else in error with it.
    void handleDisconnected(const RDPConnection *source, const QString &fault);

    SavedConnection m_connection;
    QString m_connectionName;
    QString m_trustTarget;
    RDPSessionState m_state;
    QImage m_framebufferImage;
    int m_desktopWidth = 0;
    int m_desktopHeight = 0;
    std::optional<QString> m_lastRemoteClipboard;
    std::optional<QString> m_lastSentClipboardText;
    QList<SharedFile> m_sharedFiles;
    QPointer<SharedFileCopy> m_sharedFileCopy;  // the running copy, a child
    ClipboardPoll m_clipboardPoll;
    QTimer m_connectTimer;  // the bound on the current connection sequence
    std::shared_ptr<RDPConnection> m_current;  // the latest connect()'s connection (kept after it ends)
};
