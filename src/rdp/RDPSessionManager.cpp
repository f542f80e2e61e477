/*
 * Drives one RDP session for the GUI. connect() creates a new RDPConnection and starts a
 * single-shot timeout, and the connection's queued callbacks move the state through connecting,
 * connected, disconnected or error. Every handler ignores calls from any connection other than
 * m_current, so a replaced connection cannot change the state. Key and mouse input are forwarded
 * only while connected, under the connection's instance lock.
 */
#include "rdp/RDPSessionManager.h"

#include "model/AppLogger.h"
#include "rdp/RDPConnection.h"
#include "rdp/bridge/rdp_bridge.h"

namespace {

void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("RDP"), level);
}

} // namespace

RDPSessionManager::RDPSessionManager(const SavedConnection &connection, const QString &trustTarget,
                                     QObject *parent)
    : QObject(parent)
    , m_connection(connection)
    , m_connectionName(connection.name)
    , m_trustTarget(trustTarget)
{
    refreshSharedFiles();
    m_connectTimer.setSingleShot(true);
    // On expiry the current connection is marked as timed out; its failing connect then reports
    // that text through handleConnectionError.
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        if (!m_current)
            return;
        log(QStringLiteral("RDP connection to %1 timed out").arg(m_connection.hostname),
            LogLevel::error);
        m_current->timeOut();
    });
}

RDPSessionManager::~RDPSessionManager()
{
    if (m_current) {
        // Detaching before aborting stops the connection thread from posting anything to this
        // object while it is being destroyed.
        m_current->detachManager();
        m_current->abort();
    }
}

QString RDPSessionManager::trustTarget() const
{
    // Without an explicit target the key is host and port, so host h on port 3389 gives "h:3389".
    if (!m_trustTarget.isEmpty())
        return m_trustTarget;
    return m_connection.hostname + QLatin1Char(':') + QString::number(m_connection.port);
}

void RDPSessionManager::connect()
{
    // A new attempt starts only from disconnected or error; calls while connecting, connected or
    // disconnecting do nothing.
    if (m_state.value != RDPSessionState::Case::disconnected && !m_state.isError())
        return;
    log(QStringLiteral("RDP connecting to %1:%2").arg(m_connection.hostname).arg(m_connection.port),
        LogLevel::info);
    setState(RDPSessionState::connecting());
    // The previous connection is detached, not aborted, so its late callbacks cannot reach this
    // manager.
    if (m_current)
        m_current->detachManager();
    m_current = std::make_shared<RDPConnection>(this, m_connection, trustTarget());
    m_current->start();
    m_connectTimer.start(connectTimeout);
}

void RDPSessionManager::disconnect()
{
    if (m_state.value != RDPSessionState::Case::connecting
        && m_state.value != RDPSessionState::Case::connected)
        return;
    log(QStringLiteral("RDP disconnecting from ") + m_connection.hostname, LogLevel::info);
    setState(RDPSessionState::disconnecting());
    log(QStringLiteral("RDP clipboard monitor stopped"), LogLevel::info);
    stopClipboardMonitor();
    if (m_current)
        m_current->abort();
}

void RDPSessionManager::reconnectOnNewPort(quint16 port)
{
    log(QStringLiteral("RDP reconnecting on new port %1").arg(port), LogLevel::info);
    disconnect();
    if (m_connection.port != port) {
        m_connection.port = port;
        Q_EMIT connectionChanged();
    }
    // disconnect() only asks the thread to end. The delay gives it time to post its outcome,
    // because connect() does nothing unless the state has reached disconnected or error by then.
    QTimer::singleShot(300, this, [this] { connect(); });
}

void RDPSessionManager::sendKeyEvent(uint16_t macKeyCode, bool isDown)
{
    if (m_state.value != RDPSessionState::Case::connected || !m_current)
        return;
    m_current->withInstance(
        [&](rdp_freerdp *instance) { rdp_send_key(instance, macKeyCode, isDown ? 1 : 0); });
}

void RDPSessionManager::sendMouseEvent(uint16_t flags, uint16_t x, uint16_t y)
{
    if (m_state.value != RDPSessionState::Case::connected || !m_current)
        return;
    m_current->withInstance([&](rdp_freerdp *instance) { rdp_send_mouse(instance, flags, x, y); });
}

void RDPSessionManager::handleConnected(const RDPConnection *source)
{
    // Only a connection that is still wanted becomes connected.
    if (source != m_current.get() || m_state.value != RDPSessionState::Case::connecting)
        return;
    m_connectTimer.stop();
    setState(RDPSessionState::connected());
    startClipboardMonitor();
}

void RDPSessionManager::handleFrame(const RDPConnection *source)
{
    if (source != m_current.get())
        return;
    // A hop that finds the frame already taken gets a null image and changes nothing.
    const QImage image = m_current->takeFrame();
    if (image.isNull())
        return;
    setDesktopSize(image.width(), image.height());
    setFramebufferImage(image);
}

void RDPSessionManager::handleConnectionError(const RDPConnection *source, const QString &message)
{
    if (source != m_current.get())
        return;
    m_connectTimer.stop();
    setState(RDPSessionState::error(message));
}

void RDPSessionManager::handleDisconnected(const RDPConnection *source, const QString &fault)
{
    if (source != m_current.get())
        return;
    m_connectTimer.stop();
    log(QStringLiteral("RDP clipboard monitor stopped"), LogLevel::info);
    stopClipboardMonitor();
    // An error state that is already set is kept and is not overwritten by the disconnect outcome.
    if (!m_state.isError())
        setState(fault.isEmpty() ? RDPSessionState::disconnected() : RDPSessionState::error(fault));
    setFramebufferImage(QImage());
}

void RDPSessionManager::setState(const RDPSessionState &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void RDPSessionManager::setDesktopSize(int width, int height)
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

void RDPSessionManager::setFramebufferImage(const QImage &image)
{
    // Replacing a null image with another null one emits nothing; any other assignment emits, even
    // when it sets the same image.
    if (m_framebufferImage.isNull() && image.isNull())
        return;
    m_framebufferImage = image;
    Q_EMIT framebufferImageChanged();
}
