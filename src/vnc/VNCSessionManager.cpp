// The connection half of VNCSessionManager: both entry points, the session runner, tear-down and
// the final state, disconnecting and reconnecting on a new local port.

#include "vnc/VNCSessionManager.h"

#include "model/AppLogger.h"
#include "rfb/RFBError.h"
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBServerMessage.h"
#include "rfb/RFBTransportError.h"
#include "rfb/TCPTransport.h"
#include "rfb/WebSocketTransport.h"

#include <QTimer>

namespace {

void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("VNC"), level);
}

constexpr int reconnectDelayMs = 300;
// Pixels an update applies before the reader lets the event loop run: about one 1080p screen.
constexpr qint64 pixelsPerSlice = 2'000'000;

// A transport may still be inside one of its own callbacks when the session lets it go.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// The text a user sees for whatever ended a session; `cancelled` tells a cancellation apart.
QString describe(std::exception_ptr failure, bool *cancelled)
{
    *cancelled = false;
    try {
        std::rethrow_exception(failure);
    } catch (const RFBTransportError &error) {
        *cancelled = error.errorCase() == RFBTransportError::Case::cancelled;
        return error.description();
    } catch (const RFBError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

// One run of a session: its transport, RFB client and framebuffer, held by its coroutine. Only
// this session's own tear-down touches them.
struct VNCSessionManager::Session {
    QPointer<VNCSessionManager> manager; // cleared when the manager goes
    std::unique_ptr<RFBTransport, DeleteLater> transport;
    std::unique_ptr<RFBProtocolHandler> handler;
    std::shared_ptr<RFBFramebuffer> framebuffer;
    QUrl url;
    QString token;
    std::optional<QByteArray> caData;
    bool opening = true; // the TCP connect or WebSocket handshake is pending
    bool cancelled = false;
    bool finished = false;

    // Ends every wait of the session: a pending open through close(), a pending read through the
    // buffer's cancel. The coroutine may run to its end inside this call.
    void cancel()
    {
        if (cancelled || finished)
            return;
        cancelled = true;
        if (RFBTransport *open = transport.get()) {
            if (opening)
                open->close();
            else
                open->buffer().cancel();
        }
    }
};

VNCSessionManager::VNCSessionManager(QObject *parent)
    : QObject(parent)
{
    m_renderTimer.setSingleShot(true);
    QObject::connect(&m_renderTimer, &QTimer::timeout, this, &VNCSessionManager::renderFramebuffer);
}

VNCSessionManager::~VNCSessionManager()
{
    // The session's coroutine ends now, with nothing of this object left to touch.
    if (std::shared_ptr<Session> session = m_current) {
        session->manager = nullptr;
        session->cancel();
    }
}

bool VNCSessionManager::passesEntryGuard() const
{
    return m_state.value != VNCSessionState::Case::connected
        && m_state.value != VNCSessionState::Case::disconnecting;
}

std::shared_ptr<VNCSessionManager::Session> VNCSessionManager::startSession()
{
    // A session still running behind this one could no longer be disconnected: end it.
    if (std::shared_ptr<Session> previous = std::exchange(m_current, nullptr))
        previous->cancel();
    auto session = std::make_shared<Session>();
    session->manager = this;
    m_current = session;
    return session;
}

void VNCSessionManager::connect(
    const QUrl &url, const QString &token, const std::optional<QByteArray> &caData)
{
    if (!passesEntryGuard())
        return;
    const QString host = url.host();
    log(QStringLiteral("VNC connecting to ") + (host.isEmpty() ? QStringLiteral("unknown") : host),
        LogLevel::info);
    setState(VNCSessionState::connecting());
    std::shared_ptr<Session> session = startSession();
    session->url = url;
    session->token = token;
    session->caData = caData;
    runWebSocket(session);
}

void VNCSessionManager::connectDirect(const QString &host, quint16 port)
{
    if (!passesEntryGuard())
        return;
    log(QStringLiteral("VNC direct connect to %1:%2").arg(host).arg(port), LogLevel::info);
    m_lastDirectHost = host;
    m_lastDirectPort = port;
    setState(VNCSessionState::connecting());
    runDirect(startSession(), host, port);
}

QCoro::Task<> VNCSessionManager::runDirect(std::shared_ptr<Session> session, QString host, quint16 port)
{
    auto *tcp = new TCPTransport(host, port);
    session->transport.reset(tcp);
    std::exception_ptr failure;
    try {
        co_await tcp->connect();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure && !session->cancelled)
        log(QStringLiteral("VNC TCP transport connected to %1:%2").arg(host).arg(port),
            LogLevel::info);
    co_await runOpened(session, failure, QStringLiteral("VNC direct connection cancelled"),
        QStringLiteral("VNC direct connection error: "));
}

QCoro::Task<> VNCSessionManager::runWebSocket(std::shared_ptr<Session> session)
{
    auto *webSocket = new WebSocketTransport(session->url, session->token, session->caData);
    session->token.clear();
    session->transport.reset(webSocket);
    std::exception_ptr failure;
    try {
        co_await webSocket->open();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await runOpened(session, failure, QStringLiteral("VNC session cancelled (normal disconnect)"),
        QStringLiteral("VNC session error: "));
}

QCoro::Task<> VNCSessionManager::runOpened(std::shared_ptr<Session> session,
    std::exception_ptr failure, QString cancelledLine, QString errorLead)
{
    session->opening = false;
    if (!failure && session->cancelled)
        failure = std::make_exception_ptr(RFBTransportError::cancelled());
    if (!failure) {
        co_await runSession(session);
    } else {
        bool cancelled = false;
        const QString description = describe(failure, &cancelled);
        if (cancelled) {
            log(cancelledLine, LogLevel::info);
        } else {
            log(errorLead + description, LogLevel::error);
            if (VNCSessionManager *manager = session->manager)
                manager->setError(session, description);
        }
    }
    tearDownConnection(session);
}

QCoro::Task<> VNCSessionManager::runSession(std::shared_ptr<Session> session)
{
    log(QStringLiteral("VNC starting RFB handshake"), LogLevel::info);
    // The transport delivers into its buffer from the moment it is open; the client reads there.
    session->handler = std::make_unique<RFBProtocolHandler>(session->transport.get());
    session->handler->setPixelsPerSlice(pixelsPerSlice);
    std::exception_ptr failure;
    try {
        const RFBServerInit init = co_await session->handler->performHandshake();
        session->framebuffer = std::make_shared<RFBFramebuffer>(init.width, init.height);
        log(QStringLiteral("VNC handshake complete: %1x%2").arg(init.width).arg(init.height),
            LogLevel::info);
        VNCSessionManager *manager = session->manager;
        if (manager && !session->cancelled && manager->isCurrent(session)) {
            manager->m_pixelBuffer = session->framebuffer;
            manager->setDesktopSize(init.width, init.height);
            manager->setState(VNCSessionState::connected());
            manager->startClipboardMonitor();
        }
        // Cancellation is looked at before each read; a message read is handled while the
        // session is still the manager's.
        while (!session->cancelled) {
            const RFBServerMessage message
                = co_await session->handler->readServerMessage(*session->framebuffer);
            manager = session->manager;
            if (!manager || session->cancelled || !manager->isCurrent(session))
                break;
            manager->handleServerMessage(message);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    bool cancelled = session->cancelled;
    QString description;
    if (failure) {
        bool cancelError = false;
        description = describe(failure, &cancelError);
        cancelled = cancelled || cancelError;
    }
    if (cancelled) {
        log(QStringLiteral("VNC session cancelled (normal disconnect)"), LogLevel::info);
    } else if (failure) {
        log(QStringLiteral("VNC session error: ") + description, LogLevel::error);
        if (VNCSessionManager *manager = session->manager)
            manager->setError(session, description);
    }
}

void VNCSessionManager::tearDownConnection(const std::shared_ptr<Session> &session)
{
    session->finished = true;
    if (session->transport) {
        session->transport->close();
        session->transport->buffer().cancel();
        session->transport.reset();
    }
    session->handler.reset();
    if (VNCSessionManager *manager = session->manager)
        manager->finishSession(session);
}

void VNCSessionManager::setError(const std::shared_ptr<Session> &session, const QString &description)
{
    if (!isCurrent(session))
        return;
    switch (m_state.value) {
    case VNCSessionState::Case::connecting:
    case VNCSessionState::Case::connected:
    case VNCSessionState::Case::disconnecting:
        setState(VNCSessionState::error(description));
        break;
    case VNCSessionState::Case::disconnected:
    case VNCSessionState::Case::error:
        break;
    }
}

void VNCSessionManager::finishSession(const std::shared_ptr<Session> &session)
{
    if (!isCurrent(session))
        return;
    stopClipboardMonitor();
    if (!m_state.isError())
        setState(VNCSessionState::disconnected());
    m_renderTimer.stop();
    m_spareImage = QImage();
    setFramebufferImage(QImage());
    tryPendingReconnect();
}

bool VNCSessionManager::canSend() const
{
    return m_state.value == VNCSessionState::Case::connected && m_current && m_current->handler;
}

void VNCSessionManager::send(const QByteArray &bytes)
{
    if (!m_current || !m_current->transport)
        throw RFBError::unexpectedDisconnect();
    m_current->transport->send(bytes);
}

void VNCSessionManager::disconnect()
{
    if (m_state.value != VNCSessionState::Case::connecting
        && m_state.value != VNCSessionState::Case::connected)
        return;
    log(QStringLiteral("VNC disconnecting"), LogLevel::info);
    setState(VNCSessionState::disconnecting());
    log(QStringLiteral("VNC clipboard monitor stopped"), LogLevel::info);
    stopClipboardMonitor();
    if (std::shared_ptr<Session> session = m_current; session && !session->finished)
        session->cancel();
    else
        setState(VNCSessionState::disconnected()); // the window's `connecting` with no session
}

void VNCSessionManager::reconnectOnNewPort(quint16 port)
{
    log(QStringLiteral("VNC reconnecting on new port %1").arg(port), LogLevel::info);
    disconnect();
    m_pendingReconnect = PendingReconnect { m_lastDirectHost.value_or(QStringLiteral("127.0.0.1")),
        port, false };
    QTimer::singleShot(reconnectDelayMs, this, [this, port] {
        if (m_pendingReconnect && m_pendingReconnect->port == port) {
            m_pendingReconnect->due = true;
            tryPendingReconnect();
        }
    });
}

void VNCSessionManager::tryPendingReconnect()
{
    // While the old session is still ending, its end comes back here.
    if (!m_pendingReconnect || !m_pendingReconnect->due
        || m_state.value == VNCSessionState::Case::disconnecting)
        return;
    const PendingReconnect target = *std::exchange(m_pendingReconnect, std::nullopt);
    connectDirect(target.host, target.port);
}

void VNCSessionManager::setState(const VNCSessionState &state)
{
    if (m_state == state)
        return;
    m_state = state;
    // Keys held on the server belong to the connection that ends or begins here.
    m_keysDown.clear();
    Q_EMIT stateChanged();
}

void VNCSessionManager::setDesktopSize(int width, int height)
{
    if (m_desktopWidth != width) {
        m_desktopWidth = width;
        Q_EMIT desktopWidthChanged();
    }
    if (m_desktopHeight != height) {
        m_desktopHeight = height;
        Q_EMIT desktopHeightChanged();
    }
}

void VNCSessionManager::setFramebufferImage(const QImage &image)
{
    m_framebufferImage = image;
    Q_EMIT framebufferImageChanged();
}
