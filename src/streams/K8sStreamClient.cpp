/*
 * Implements the shared WebSocket client: openStream creates a socket, wires its signals through
 * watchSocket, starts the connect timer and suspends on a latch until the handshake succeeds,
 * fails or is cancelled. Each path that ends that wait (onSocketConnected, failConnect,
 * disconnect, destruction) goes through releaseLatch. The generation counter tags every signal
 * handler, so signals from a socket of an earlier connect do nothing. After the handshake, socket
 * errors and disconnects become one receive error, and messages go to handleMessage.
 */
#include "streams/K8sStreamClient.h"

#include "kube/K8sStreamURL.h"
#include "kube/KubeLog.h"
#include "streams/K8sExecError.h"
#include "streams/WebSocketClose.h"
#include "streams/WebSocketFailureText.h"

#include <QSslError>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <QCoro/QCoroSignal>

namespace {

// Upper bound for one frame or message from the server; Qt rejects larger ones before
// allocating their payload.
constexpr quint64 maxIncomingMessageSize = 4 * 1024 * 1024;

} // namespace

// Wakes a connect that waits for the handshake. It lives in the waiting coroutine's frame, so
// it outlives every signal it is waiting for; `released` covers a release before the wait.
class StreamHandshakeLatch : public QObject
{
    Q_OBJECT

public:
    bool released = false;

    void release()
    {
        // A second release does nothing, so done is emitted at most once per latch.
        if (released)
            return;
        released = true;
        Q_EMIT done();
    }

Q_SIGNALS:
    void done();
};

K8sStreamClient::K8sStreamClient(const QString &category, QObject *parent)
    : QObject(parent), m_category(category)
{
    m_connectTimer.setSingleShot(true);
    QObject::connect(&m_connectTimer, &QTimer::timeout, this, [this] {
        // The timer acts only while a handshake is still pending: not after success, after a
        // recorded failure or once the socket is released.
        if (m_handshakeDone || m_connectFailure || !m_webSocket)
            return;
        // For example, a 1500 ms timeout gives 1.5 in the message and the default 30 s gives 30.
        const auto seconds =
            std::chrono::duration_cast<std::chrono::duration<double>>(connectTimeout).count();
        failConnect(QStringLiteral("No answer from the server within %1 seconds").arg(seconds));
    });
}

K8sStreamClient::~K8sStreamClient()
{
    // Bumped before the latch is released, so the resumed connect sees a stale generation and
    // throws "Connection cancelled".
    ++m_generation;
    releaseLatch();
    if (m_webSocket) {
        QObject::disconnect(m_webSocket, nullptr, this, nullptr);
        m_webSocket->deleteLater();
        m_webSocket = nullptr;
    }
}

void K8sStreamClient::setState(const K8sExecState &state)
{
    // Setting an equal state emits nothing.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(m_state);
}

void K8sStreamClient::log(const QString &message, LogLevel level) const
{
    KubeLog::write(message, m_category, level);
}

QCoro::Task<> K8sStreamClient::openStream(QUrl url, QString streamProtocol, QString token,
                                          std::optional<QByteArray> caData,
                                          QString connectedLine)
{
    releaseSocket();
    // The generation of this connect; every handler and the check after the wait compare against
    // it.
    const quint64 generation = ++m_generation;
    tlsDelegate.clusterCAData = std::move(caData);
    m_connectedLine = std::move(connectedLine);
    m_connectFailure.reset();
    m_tlsErrors.clear();
    m_handshakeDone = false;
    m_receiveEnded = false;

    // The socket has no Qt parent; m_webSocket holds it until releaseSocket or the destructor
    // gives it up.
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    m_webSocket = socket;
    socket->setSslConfiguration(tlsDelegate.sslConfiguration());
    socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageSize);
    socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);
    // Signals are wired before open so no early failure or TLS error is missed.
    watchSocket(socket, generation);

    StreamHandshakeLatch latch;
    m_latch = &latch;
    QPointer<K8sStreamClient> self(this);

    // Started before open, so the timeout also covers a handshake that never reports anything.
    m_connectTimer.start(connectTimeout);

    QWebSocketHandshakeOptions options;
    options.setSubprotocols(K8sStreamURL::subprotocols(streamProtocol, token));
    socket->open(QNetworkRequest(url), options);

    // A latch released before this point has already emitted done, and waiting for it would never
    // resume.
    if (!latch.released)
        co_await qCoro(&latch, &StreamHandshakeLatch::done);

    // Checked before m_latch is touched, since a destroyed client must not be accessed; a later
    // connect or disconnect also lands here.
    if (!self || generation != m_generation)
        throw K8sExecError::connectionFailed(QStringLiteral("Connection cancelled"));
    m_latch = nullptr;
    // The reason was stored by failConnect, either the timeout text or describeFailure's text.
    if (m_connectFailure)
        throw K8sExecError::connectionFailed(*m_connectFailure);
}

void K8sStreamClient::watchSocket(QWebSocket *socket, quint64 generation)
{
    QObject::connect(socket, &QWebSocket::connected, this,
                     [this, generation] { onSocketConnected(generation); });
    QObject::connect(socket, &QWebSocket::sslErrors, this,
                     [this, generation](const QList<QSslError> &errors) {
                         if (generation != m_generation)
                             return;
                         for (const QSslError &error : errors)
                             m_tlsErrors << error.errorString();
                     });
    // A single failure may raise both error and disconnected; onSocketFailure handles the
    // duplicate.
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, generation] { onSocketFailure(generation); });
    QObject::connect(socket, &QWebSocket::disconnected, this,
                     [this, generation] { onSocketFailure(generation); });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, generation](const QByteArray &message) {
                         if (generation == m_generation)
                             handleMessage(message);
                     });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, generation](const QString &message) {
                         if (generation == m_generation)
                             handleMessage(message.toUtf8());
                     });
}

void K8sStreamClient::onSocketConnected(quint64 generation)
{
    // A repeated connected signal is ignored.
    if (generation != m_generation || m_handshakeDone)
        return;
    m_handshakeDone = true;
    m_connectTimer.stop();
    setState(K8sExecState::connected());
    log(m_connectedLine, LogLevel::info);
    // Released last, so the state and the log line are in place when the connect resumes.
    releaseLatch();
}

void K8sStreamClient::onSocketFailure(quint64 generation)
{
    if (generation != m_generation)
        return;
    // Before the handshake only the first failure is recorded; after it, m_receiveEnded allows a
    // single receive error per stream.
    if (!m_handshakeDone) {
        if (!m_connectFailure)
            failConnect(describeFailure());
        return;
    }
    if (m_receiveEnded)
        return;
    m_receiveEnded = true;
    // The socket is still held here, so describeFailure can read its error.
    handleReceiveError(describeFailure());
}

void K8sStreamClient::failConnect(const QString &reason)
{
    m_connectTimer.stop();
    // Stored before releaseLatch so the resumed openStream can throw it.
    m_connectFailure = reason;
    log(m_category + QStringLiteral(" connect failed: ") + reason, LogLevel::error);
    setState(K8sExecState::error(QStringLiteral("Connection failed: ") + reason));
    // Nothing was started: the WebSocket goes at once.
    releaseSocket();
    releaseLatch();
}

void K8sStreamClient::handleReceiveError(const QString &description)
{
    log(m_category + QStringLiteral(" receive error: ") + description, LogLevel::error);
    if (m_state.isActive())
        setState(K8sExecState::error(QStringLiteral("Connection lost: ") + description));
}

QString K8sStreamClient::describeFailure() const
{
    return webSocketFailureText(m_webSocket, m_tlsErrors);
}

void K8sStreamClient::sendMessage(const QByteArray &message)
{
    if (!m_webSocket)
        return;
    if (m_webSocket->state() != QAbstractSocket::ConnectedState)
        throw K8sExecError::sendFailed(QStringLiteral("the connection is not open"));
    const qint64 sent = m_webSocket->sendBinaryMessage(message);
    // A partial send counts as failure: a 10-byte message with fewer bytes sent throws with the
    // socket's error text.
    if (sent < message.size())
        throw K8sExecError::sendFailed(m_webSocket->errorString());
}

void K8sStreamClient::deliverOutput(const QByteArray &payload)
{
    if (payload.isEmpty() || !onOutput)
        return;
    // The callback gets a separate copy of the bytes, not the payload itself.
    onOutput(QByteArray(payload.constData(), payload.size()));
}

void K8sStreamClient::disconnect()
{
    log(m_category + QStringLiteral(" disconnecting"), LogLevel::info);
    // Bumped first so the released socket's signals and the resumed connect both see a stale
    // generation.
    ++m_generation;
    m_connectTimer.stop();
    releaseSocket();
    releaseLatch();
    setState(K8sExecState::disconnected());
}

void K8sStreamClient::releaseSocket()
{
    if (!m_webSocket)
        return;
    QWebSocket *socket = m_webSocket;
    // Cleared before closing, so hasWebSocket and describeFailure no longer see the socket.
    m_webSocket = nullptr;
    // Detached first so the close's own signals never reach onSocketFailure.
    QObject::disconnect(socket, nullptr, this, nullptr);
    closeAndDropWebSocket(socket);
}

void K8sStreamClient::releaseLatch()
{
    // The QPointer reads null once the latch's frame is gone; clearing it before release leaves no
    // pointer to a released latch.
    if (StreamHandshakeLatch *latch = m_latch.data()) {
        m_latch = nullptr;
        latch->release();
    }
}

#include "K8sStreamClient.moc"
