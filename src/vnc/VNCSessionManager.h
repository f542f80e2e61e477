#pragma once

#include "platform/ClipboardPoll.h"
#include "platform/RemoteDesktopInputHandler.h"
#include "vnc/VNCSessionState.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

class RFBFramebuffer;
struct RFBServerMessage;

// One VNC session of a tab: connects over the KubeVirt `vnc` WebSocket or plain TCP, runs the RFB
// client in a coroutine, publishes state, desktop size and the desktop as an image for the views,
// passes canvas input on as RFB key and pointer events and keeps the clipboard in step both ways
// while connected. GUI thread. Each session's transport, client and cancel flag live in a context
// held by its coroutine; destroying the manager ends its session.
class VNCSessionManager : public QObject, public RemoteDesktopInputHandler {
    Q_OBJECT
    Q_PROPERTY(VNCSessionState state READ state WRITE setState NOTIFY stateChanged)
    Q_PROPERTY(QImage framebufferImage READ framebufferImage NOTIFY framebufferImageChanged)
    Q_PROPERTY(int desktopWidth READ desktopWidth NOTIFY desktopWidthChanged)
    Q_PROPERTY(int desktopHeight READ desktopHeight NOTIFY desktopHeightChanged)
    Q_PROPERTY(QString lastRemoteClipboard READ lastRemoteClipboardText NOTIFY
            lastRemoteClipboardChanged)

public:
    explicit VNCSessionManager(QObject *parent = nullptr);
    ~VNCSessionManager() override;

    // The VNC console of a virtual machine instance: `url` is its `vnc` WebSocket URL ("wss" or
    // "ws"), `token` the bearer token, `caData` the cluster CA (PEM) or none for the system roots.
    // Proceeds from `disconnected`, `connecting` or `error`; returns at once, failures end in
    // `error`.
    void connect(const QUrl &url, const QString &token, const std::optional<QByteArray> &caData);
    // A saved VNC connection (or a local port-forward) over TCP; as connect().
    void connectDirect(const QString &host, quint16 port);
    // Asks a `connecting` or `connected` session to end; otherwise nothing.
    void disconnect();
    // Disconnects, then 0.3 s later connects directly to the last direct host (or 127.0.0.1) on
    // `port`, once the old session has ended.
    void reconnectOnNewPort(quint16 port);

    VNCSessionState state() const { return m_state; }
    // The window writes `connecting` before an entry point, `error` when it cannot start one.
    void setState(const VNCSessionState &state);
    // The desktop as last rendered (Format_RGB32); null before the first update and after the end.
    QImage framebufferImage() const { return m_framebufferImage; }
    std::optional<QString> lastRemoteClipboard() const { return m_lastRemoteClipboard; }
    QString lastRemoteClipboardText() const { return m_lastRemoteClipboard.value_or(QString()); }
    std::optional<QString> lastSentClipboardText() const { return m_lastSentClipboardText; }
    qint64 lastPasteboardChangeCount() const { return m_clipboardPoll.lastChangeCount(); }
    std::optional<QString> lastDirectHost() const { return m_lastDirectHost; }
    std::optional<quint16> lastDirectPort() const { return m_lastDirectPort; }
    quint8 currentButtonMask() const { return m_currentButtonMask; }
    bool isClipboardMonitorRunning() const { return m_clipboardPoll.isRunning(); }
    // The remote framebuffer (blue, green, red, unused per pixel) of the last handshake; kept after
    // the session ends. Null before the first handshake.
    const RFBFramebuffer *pixelBuffer() const { return m_pixelBuffer.get(); }

    // RemoteDesktopInputHandler; input passes only while `connected`.
    int desktopWidth() const override { return m_desktopWidth; }
    int desktopHeight() const override { return m_desktopHeight; }
    void sendKeyEvent(uint16_t macKeyCode, bool isDown) override;
    // Sends `localKeysym` when there is one (the user's own layout), else the US table's keysym.
    // A release sends the keysym that the press of that key sent, whatever the modifiers now.
    void sendLocalKeyEvent(uint16_t macKeyCode, uint32_t localKeysym, bool isDown) override;
    void sendMouseEvent(uint16_t flags, uint16_t x, uint16_t y) override;

    // The X11 keysym of a macOS key code (US layout), shifted or not; none for keys without one.
    static std::optional<quint32> keysym(uint16_t macKeyCode, bool shifted = false);
    // The RFB button mask after pointer `flags` (PointerFlags) applied to `mask`; the wheel bits
    // (8 up, 16 down) are set only by a wheel step.
    static quint8 buttonMask(quint8 mask, uint16_t flags);
    // Applies buttonMask() to currentButtonMask().
    void updateButtonMask(uint16_t flags);

    // One server message of the running session: an update is rendered and the next one asked
    // for; a clipboard text goes to the local clipboard; a bell rings.
    void handleServerMessage(const RFBServerMessage &message);
    // Makes framebufferImage() from the pixel buffer.
    void renderFramebuffer();
    // Renders at once, or when a display frame has passed since the last render; updates that
    // come faster share one render.
    void scheduleRender();

    // Clipboard: the 0.5 s poll of the local clipboard while connected, and the two directions.
    void startClipboardMonitor();
    void checkPasteboard();
    void sendClipboard(const QString &text);
    void writeToPasteboard(const QString &text);

Q_SIGNALS:
    void stateChanged();
    // Emitted on every write, also of an equal or null image.
    void framebufferImageChanged();
    void desktopWidthChanged();
    void desktopHeightChanged();
    void lastRemoteClipboardChanged();
    // The server rang its bell (at most once per 250 ms); the view beeps.
    void bell();

private:
    struct Session;
    friend struct VNCSessionManagerBenchAccess; // bench/: reaches the running session

    bool passesEntryGuard() const;
    std::shared_ptr<Session> startSession();
    bool isCurrent(const std::shared_ptr<Session> &session) const { return m_current == session; }
    // Whether input may go out: connected, with the session's client in place.
    bool canSend() const;
    void send(const QByteArray &bytes);
    void setError(const std::shared_ptr<Session> &session, const QString &description);
    void finishSession(const std::shared_ptr<Session> &session);
    void setDesktopSize(int width, int height);
    void setFramebufferImage(const QImage &image);
    void setLastRemoteClipboard(const QString &text);
    void stopClipboardMonitor();
    void tryPendingReconnect();

    static QCoro::Task<> runDirect(std::shared_ptr<Session> session, QString host, quint16 port);
    static QCoro::Task<> runWebSocket(std::shared_ptr<Session> session);
    // After the transport's open: the session, or the log and state of why the open failed; then
    // the tear-down.
    static QCoro::Task<> runOpened(std::shared_ptr<Session> session, std::exception_ptr failure,
        QString cancelledLine, QString errorLead);
    static QCoro::Task<> runSession(std::shared_ptr<Session> session);
    static void tearDownConnection(const std::shared_ptr<Session> &session);

    VNCSessionState m_state;
    QImage m_framebufferImage;
    QImage m_spareImage; // the image before the current one, for reuse by the next render
    int m_desktopWidth = 0;
    int m_desktopHeight = 0;
    std::optional<QString> m_lastRemoteClipboard;
    std::shared_ptr<RFBFramebuffer> m_pixelBuffer;
    std::shared_ptr<Session> m_current; // the latest session (kept after it ends)
    quint8 m_currentButtonMask = 0;
    unsigned m_shiftKeys = 0; // bit 0: left Shift held, bit 1: right Shift held
    QHash<uint16_t, quint32> m_keysDown; // macOS key code -> the keysym its press sent
    ClipboardPoll m_clipboardPoll;
    std::optional<QString> m_lastSentClipboardText;
    std::optional<QString> m_lastDirectHost;
    std::optional<quint16> m_lastDirectPort;
    QElapsedTimer m_lastBell;
    QTimer m_renderTimer;        // the render still due in this display frame
    QElapsedTimer m_sinceRender; // since the last render
    struct PendingReconnect {
        QString host;
        quint16 port = 0;
        bool due = false;
    };
    std::optional<PendingReconnect> m_pendingReconnect;
};
