/*
 * Carries RFB bytes over a WebSocket to a KubeVirt instance's VNC subresource. open() creates the
 * socket, wires its signals and suspends on m_openWaiter until settleOpen() records the first
 * outcome: the connected signal, an error or disconnect, or the single-shot timeout. After that,
 * socketEnded() only finishes the buffer that incoming messages have been appended to since open()
 * started. close() and the destructor both release the socket and resume the waiter, so a
 * suspended open() wakes and throws cancelled.
 */
#include "rfb/WebSocketTransport.h"

#include "rfb/RFBError.h"
#include "rfb/RFBTransportError.h"
#include "streams/K8sStreamURL.h"
#include "streams/WebSocketClose.h"
#include "streams/WebSocketFailureText.h"

#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

namespace {

constexpr char vncProtocol[] = "plain.kubevirt.io";
// Largest frame or message taken from the server; Qt refuses larger ones before allocating them.
constexpr quint64 maxIncomingMessageSize = 4 * 1024 * 1024;

} // namespace

QUrl WebSocketTransport::vncURL(const QUrl &apiServerURL, const QString &ns, const QString &vmiName)
{
    // Each name goes through pathSegment separately, so only the names are encoded and the fixed
    // path parts stay as written.
    return K8sStreamURL::webSocketURL(apiServerURL,
        QStringLiteral("/apis/subresources.kubevirt.io/v1/namespaces/")
            + K8sStreamURL::pathSegment(ns) + QStringLiteral("/virtualmachineinstances/")
            + K8sStreamURL::pathSegment(vmiName) + QStringLiteral("/vnc"));
}

WebSocketTransport::WebSocketTransport(
    QUrl url, QString token, std::optional<QByteArray> caData, QObject *parent)
    : RFBTransport(parent)
    , m_url(std::move(url))
    , m_token(std::move(token))
{
    m_tlsDelegate.clusterCAData = std::move(caData);
    m_openTimer.setSingleShot(true);
    // If the handshake has already settled, settleOpen ignores this. The duration is truncated to
    // whole seconds: the default 15 s reads "Connection timed out after 15 seconds", and 1500 ms
    // would read 1.
    QObject::connect(&m_openTimer, &QTimer::timeout, this, [this] {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(connectTimeout);
        settleOpen(QStringLiteral("Connection timed out after %1 seconds").arg(seconds.count()));
    });
}

// The shared flag is cleared first, so a suspended open() holding its own copy sees after resuming
// that this object is gone and throws without reading members.
WebSocketTransport::~WebSocketTransport()
{
    *m_alive = false;
    releaseSocket();
    m_openWaiter.resume();
}

QCoro::Task<> WebSocketTransport::open()
{
    // A second open(), or one after close(), is refused rather than replacing the socket.
    if (m_closed || m_socket)
        throw RFBTransportError::cancelled();
    // Copied into the coroutine frame, so the check after the await does not depend on this object
    // still existing.
    const std::shared_ptr<bool> alive = m_alive;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setSslConfiguration(m_tlsDelegate.sslConfiguration());
    // Both limits use the same 4 MiB, so a single frame or a whole message over that size is
    // refused.
    m_socket->setMaxAllowedIncomingFrameSize(maxIncomingMessageSize);
    m_socket->setMaxAllowedIncomingMessageSize(maxIncomingMessageSize);

    QObject::connect(m_socket, &QWebSocket::connected, this, [this] { settleOpen(std::nullopt); });
    QObject::connect(
        m_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
            // The errors are only collected here; socketEnded passes them into the failure text.
            for (const QSslError &error : errors)
                m_tlsErrors << error.errorString();
        });
    // Error and disconnect both lead to socketEnded: the first one before the handshake settles
    // settles open() with a failure, and any later one finishes the buffer.
    QObject::connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
        &WebSocketTransport::socketEnded);
    QObject::connect(m_socket, &QWebSocket::disconnected, this, &WebSocketTransport::socketEnded);
    // Messages go into the buffer from the first one on, so none is lost before the reader starts.
    QObject::connect(m_socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray &message) { m_buffer.append(message); });
    QObject::connect(m_socket, &QWebSocket::textMessageReceived, this,
        [this](const QString &message) { m_buffer.append(message.toUtf8()); });

    QWebSocketHandshakeOptions options;
    options.setSubprotocols(K8sStreamURL::subprotocols(QString::fromLatin1(vncProtocol), m_token));
    // Started before the socket opens, so the timeout covers the whole handshake.
    m_openTimer.start(connectTimeout);
    m_socket->open(QNetworkRequest(m_url), options);

    if (!m_openSettled)
        co_await m_openWaiter.wait();
    // alive is read first because m_closed must not be touched once the object is destroyed.
    if (!*alive || m_closed)
        throw RFBTransportError::cancelled();
    if (m_openFailure) {
        releaseSocket();
        throw RFBTransportError::connectionFailed(*m_openFailure);
    }
}

// Only the first outcome counts; the timer firing after an error, or a second socket signal,
// returns here at once.
void WebSocketTransport::settleOpen(std::optional<QString> failure)
{
    if (m_openSettled)
        return;
    m_openSettled = true;
    m_openTimer.stop();
    m_openFailure = std::move(failure);
    m_openWaiter.resume();
}

void WebSocketTransport::socketEnded()
{
    // After open has settled, the end finishes the buffer without an exception; before that, it
    // fails open() with text built from the socket and the collected TLS errors.
    if (m_openSettled)
        m_buffer.finish();
    else
        settleOpen(webSocketFailureText(m_socket, m_tlsErrors));
}

void WebSocketTransport::send(const QByteArray &bytes)
{
    if (m_closed || !m_socket || !m_openSettled || m_openFailure
        || m_socket->state() != QAbstractSocket::ConnectedState)
        throw RFBError::unexpectedDisconnect();
    // A partial send counts as failure: sending 0 of 10 bytes throws sendFailed with the socket's
    // error string.
    if (m_socket->sendBinaryMessage(bytes) != bytes.size())
        throw RFBTransportError::sendFailed(m_socket->errorString());
}

void WebSocketTransport::releaseSocket()
{
    if (!m_socket)
        return;
    QWebSocket *socket = m_socket;
    // The member is cleared before anything else, so calls reached from the steps below already
    // see no socket.
    m_socket = nullptr;
    // Cutting every connection to this keeps the closing socket's signals from reaching
    // socketEnded or the buffer.
    QObject::disconnect(socket, nullptr, this, nullptr);
    // Unparented, the socket is no longer deleted with this object; closeAndDropWebSocket takes it
    // over.
    socket->setParent(nullptr);
    closeAndDropWebSocket(socket);
}

void WebSocketTransport::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_openTimer.stop();
    releaseSocket();
    // Resuming the waiter can run the rest of open() at once, and that may end with this object
    // destroyed, so the pointer is checked after each step that can run other code.
    QPointer<WebSocketTransport> self(this);
    m_openWaiter.resume();
    if (!self)
        return;
    // The reader wakes with a cancelled error instead of a plain end of stream.
    m_buffer.finish(std::make_exception_ptr(RFBTransportError::cancelled()));
    if (self)
        m_buffer.reset();
}
