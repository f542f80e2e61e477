#include "streams/PortForwardListener.h"

#include "kube/KubeLog.h"
#include "kube/K8sStreamURL.h"
#include "streams/PortForwardError.h"
#include "streams/PortForwardWebSocket.h"

#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

#include <atomic>
#include <memory>

namespace {

// Unsent bytes on one side above which reading from the other side pauses; reading resumes
// below half of it. Chosen from bench_portforward: throughput stops improving above it.
constexpr qint64 highWaterMark = 1024 * 1024;
constexpr qint64 lowWaterMark = highWaterMark / 2;
constexpr qint64 tcpReadSize = 65536;            // one read becomes one WebSocket message
constexpr qint64 tcpReadBufferSize = 256 * 1024;  // what Qt buffers from the client at most
constexpr qint64 maxIncomingMessageSize = 4 * 1024 * 1024;
constexpr int pingIntervalMs = 30000;
constexpr int clientCloseGraceMs = 10000;  // after the server's loss, for the client to close
constexpr char dataChannel = 0;
constexpr char errorChannel = 1;

std::atomic<int> liveRelays = 0;

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("K8sPortFwd"), level);
}

// Strict UTF-8: nothing when the bytes are not valid UTF-8.
std::optional<QString> decodeUTF8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

// One accepted TCP client and its port-forward WebSocket. Opens the WebSocket, waits for the
// server's two port headers, then relays channel-0 bytes both ways with bounded buffers and
// pings every 30 seconds. Reports at most one loss through onError. Once both ends are done it
// deletes itself (from the event loop). Port-Forward thread only.
class PortForwardConnection : public QObject
{
public:
    using Parameters = PortForwardListener::RelayParameters;

    PortForwardConnection(QTcpSocket *socket, Parameters parameters,
                          std::function<void(const QString &)> onError, QObject *parent)
        : QObject(parent), m_tcp(socket), m_parameters(std::move(parameters)),
          m_onError(std::move(onError))
    {
        ++liveRelays;
        socket->setParent(this);
        m_pingTimer.setInterval(pingIntervalMs);
        connect(&m_pingTimer, &QTimer::timeout, this, [this] {
            if (m_webSocket && !m_webSocket->ping())
                log(QStringLiteral("K8sPortForward ping failed: the WebSocket is not connected"),
                    LogLevel::debug);
        });
        m_handshakeTimer.setSingleShot(true);
        connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
            if (m_phase != Phase::accepted && m_phase != Phase::handshake)
                return;
            const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(
                                     m_parameters.handshakeTimeout)
                                     .count();
            handshakeFailed(QStringLiteral("No answer from the server within %1 seconds").arg(seconds));
        });
    }

    ~PortForwardConnection() override { --liveRelays; }

    void start()
    {
        // Nothing is read from the client until the handshake is complete; what it sends waits.
        m_tcp->setReadBufferSize(tcpReadBufferSize);
        connect(m_tcp, &QTcpSocket::readyRead, this, &PortForwardConnection::pumpTcpToWebSocket);
        connect(m_tcp, &QTcpSocket::bytesWritten, this, &PortForwardConnection::onTcpBytesWritten);
        connect(m_tcp, &QTcpSocket::disconnected, this, &PortForwardConnection::onTcpEnded);
        connect(m_tcp, &QTcpSocket::errorOccurred, this, &PortForwardConnection::onTcpError);
        m_handshakeTimer.start(m_parameters.handshakeTimeout);
        openWebSocket();
    }

    // What the relay holds in memory (see K8sPortForwarder::bufferedBytes).
    qint64 bufferedBytes() const
    {
        qint64 bytes = m_readBuffer.capacity();
        if (m_tcp)
            bytes += m_tcp->bytesToWrite() + m_tcp->bytesAvailable();
        if (m_webSocket)
            bytes += m_webSocket->bufferedBytes();
        return bytes;
    }

    // Closes the relay (the forwarder's stop). A relay still opening reports its failed
    // handshake as a loss.
    void close()
    {
        if (m_phase == Phase::accepted || m_phase == Phase::handshake) {
            const QString description = QStringLiteral("cancelled");
            log(QStringLiteral("K8sPortForward failed during handshake: ") + description,
                LogLevel::error);
            m_phase = Phase::closed;
            report(QStringLiteral("Handshake failed: ") + description);
        }
        release(true);
    }

private:
    enum class Phase { accepted, handshake, relaying, closed };

    QCoro::Task<> openWebSocket()
    {
        QPointer<PortForwardConnection> self(this);
        QString token;
        // The provider is copied into this frame: it must outlive its own suspended call even
        // when the relay is closed meanwhile.
        const PortForwardListener::TokenProvider provider = m_parameters.tokenProvider;
        try {
            token = co_await provider();
        } catch (const std::exception &error) {
            if (!self || m_phase == Phase::closed)
                co_return;
            handshakeFailed(QString::fromUtf8(error.what()));
            co_return;
        }
        if (!self || m_phase == Phase::closed)
            co_return;

        const QUrl url = K8sStreamURL::portForwardURL(m_parameters.apiServerURL, m_parameters.namespace_,
                                                      m_parameters.podName, m_parameters.targetPort);
        if (!url.isValid()) {
            log(QStringLiteral("K8sPortForward: Failed to build portforward URL"), LogLevel::error);
            m_phase = Phase::closed;
            release(true);
            co_return;
        }
        log(QStringLiteral("K8sPortForward WebSocket: ") + url.toString(QUrl::FullyEncoded),
            LogLevel::info);

        m_webSocket = new PortForwardWebSocket(this);
        m_webSocket->setSslConfiguration(m_parameters.sslConfiguration);
        m_webSocket->setMaxIncomingMessageSize(maxIncomingMessageSize);
        connect(m_webSocket, &PortForwardWebSocket::messageReceived, this,
                &PortForwardConnection::onMessage);
        connect(m_webSocket, &PortForwardWebSocket::ended, this,
                &PortForwardConnection::onWebSocketEnded);
        connect(m_webSocket, &PortForwardWebSocket::bytesWritten, this,
                &PortForwardConnection::pumpTcpToWebSocket);
        m_phase = Phase::handshake;
        m_webSocket->open(url, K8sStreamURL::subprotocols(QString::fromLatin1(K8sStreamURL::channelProtocol),
                                                          token));
    }

    void handshakeFailed(const QString &description)
    {
        log(QStringLiteral("K8sPortForward failed during handshake: ") + description, LogLevel::error);
        m_phase = Phase::closed;
        report(QStringLiteral("Handshake failed: ") + description);
        release(true);
    }

    void onMessage(const QByteArray &message)
    {
        if (message.isEmpty())
            return;
        const char channel = message.at(0);
        const QByteArrayView payload = QByteArrayView(message).sliced(1);
        if (m_phase == Phase::handshake)
            onHandshakeMessage(channel, payload);
        else if (m_phase == Phase::relaying)
            onRelayMessage(channel, payload);
    }

    void onHandshakeMessage(char channel, QByteArrayView payload)
    {
        if (channel == dataChannel) {
            if (!m_dataHeader) {
                m_dataHeader = true;
                log(QStringLiteral("K8sPortForward data channel ready (port header received)"),
                    LogLevel::debug);
            }
        } else if (channel == errorChannel) {
            if (!m_errorHeader && payload.size() == 2) {
                m_errorHeader = true;
                log(QStringLiteral("K8sPortForward error channel ready (port header received)"),
                    LogLevel::debug);
            } else if (payload.size() > 2) {
                const QString text = decodeUTF8(payload).value_or(QStringLiteral("unknown error"));
                log(QStringLiteral("K8sPortForward error from server: ") + text, LogLevel::error);
                m_phase = Phase::closed;
                report(text);
                release(true);
                return;
            }
        }
        if (m_dataHeader && m_errorHeader)
            startRelaying();
    }

    void startRelaying()
    {
        m_handshakeTimer.stop();
        m_phase = Phase::relaying;
        if (m_parameters.onRelaying)
            m_parameters.onRelaying();
        log(QStringLiteral("K8sPortForward ready — starting bidirectional relay for port ")
                + QString::number(m_parameters.targetPort),
            LogLevel::info);
        m_pingTimer.start();
        if (m_tcpEnded)
            finishAfterClientEnd();
        else
            pumpTcpToWebSocket();
    }

    void onRelayMessage(char channel, QByteArrayView payload)
    {
        if (channel == errorChannel) {
            const std::optional<QString> text = decodeUTF8(payload);
            if (text && !text->isEmpty()) {
                log(QStringLiteral("K8sPortForward error channel: ") + *text, LogLevel::error);
                report(*text);
            }
            return;
        }
        if (channel != dataChannel || payload.isEmpty() || !m_tcp)
            return;
        if (m_tcp->write(payload.data(), payload.size()) < 0) {
            log(QStringLiteral("K8sPortForward WS→TCP send error: ") + m_tcp->errorString(),
                LogLevel::error);
            return;
        }
        // A slow client pauses the WebSocket: the server then waits instead of memory growing.
        if (m_tcp->bytesToWrite() > highWaterMark && m_webSocket)
            m_webSocket->setReadPaused(true);
    }

    void onTcpBytesWritten()
    {
        if (m_webSocket && m_webSocket->isReadPaused() && m_tcp
            && m_tcp->bytesToWrite() <= lowWaterMark)
            m_webSocket->setReadPaused(false);
    }

    // Moves what the client sent into channel-0 messages while the WebSocket's backlog is below
    // the high-water mark (or without limit once the client has ended its stream).
    void pumpTcpToWebSocket()
    {
        if (m_phase != Phase::relaying || !m_tcp || !m_webSocket)
            return;
        // The server is gone but its last messages are still being delivered: the client's bytes
        // have nowhere to go and wait, and the WebSocket's ended() reports the loss afterwards.
        if (!m_webSocket->isOpen())
            return;
        if (m_readBuffer.isEmpty())
            m_readBuffer.resize(tcpReadSize);
        while (m_tcp->bytesAvailable() > 0
               && (m_tcpEnded || m_webSocket->bytesToWrite() < highWaterMark)) {
            const qint64 count = m_tcp->read(m_readBuffer.data(), tcpReadSize);
            if (count <= 0)
                break;
            if (!m_webSocket->sendBinary(QByteArrayView(&dataChannel, 1),
                                         QByteArrayView(m_readBuffer.constData(), count))) {
                sendFailed();
                return;
            }
        }
    }

    void sendFailed()
    {
        const QString description = QStringLiteral("the WebSocket is not connected");
        log(QStringLiteral("K8sPortForward TCP→WS send error: ") + description, LogLevel::error);
        connectionLost(description);
    }

    void onTcpEnded()
    {
        if (m_tcpEnded)
            return;
        m_tcpEnded = true;
        // During the handshake the end waits: what the client sent is delivered first.
        if (m_phase == Phase::relaying)
            finishAfterClientEnd();
    }

    void finishAfterClientEnd()
    {
        pumpTcpToWebSocket();
        if (m_phase != Phase::relaying)
            return;
        log(QStringLiteral("K8sPortForward TCP client disconnected (EOF)"), LogLevel::info);
        m_phase = Phase::closed;
        release(false);
    }

    void onTcpError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::RemoteHostClosedError || m_phase == Phase::closed || !m_tcp)
            return;
        log(QStringLiteral("K8sPortForward NWConnection receive error: ") + m_tcp->errorString(),
            LogLevel::error);
        m_phase = Phase::closed;
        release(true);
    }

    void onWebSocketEnded(const QString &description)
    {
        if (m_phase == Phase::handshake || m_phase == Phase::accepted) {
            handshakeFailed(description);
            return;
        }
        if (m_phase != Phase::relaying)
            return;
        // A normal close is how the server ends the stream once the pod's port has ended it: the
        // program behind the port went away, the forward itself is fine and takes new clients.
        if (m_webSocket && m_webSocket->serverCloseCode() == 1000) {
            log(QStringLiteral("K8sPortForward stream ended by the server (the pod's port closed it)"), LogLevel::info);
            endRelay(std::nullopt);
            return;
        }
        log(QStringLiteral("K8sPortForward WS receive error: ") + description, LogLevel::error);
        connectionLost(description);
    }

    // The WebSocket is gone while relaying: report, then end the client (endRelay).
    void connectionLost(const QString &description)
    {
        endRelay(QStringLiteral("Connection lost: ") + description);
    }

    // Ends a relaying connection: reports `loss` when given, then ends the client after what it
    // still has to receive, so it sees the end instead of hanging. The relay goes once it has.
    void endRelay(const std::optional<QString> &loss)
    {
        m_phase = Phase::closed;
        if (loss)
            report(*loss);
        m_pingTimer.stop();
        m_readBuffer = QByteArray();
        if (m_webSocket) {
            m_webSocket->disconnect(this);
            m_webSocket->closeAndDeleteLater(1000);
            m_webSocket = nullptr;
        }
        if (!m_tcp || m_tcp->state() != QAbstractSocket::ConnectedState) {
            release(false);
            return;
        }
        // Only the sending side is shut, once everything is written, and what the client still
        // sends is dropped: closing with unread input would reset the connection and destroy
        // what the client has yet to receive. The relay goes when the client closes.
        connect(m_tcp, &QTcpSocket::readyRead, this, [this] {
            if (m_tcp)
                m_tcp->readAll();
        });
        connect(m_tcp, &QTcpSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
            if (state == QAbstractSocket::UnconnectedState)
                release(false);
        });
        connect(m_tcp, &QTcpSocket::bytesWritten, this, &PortForwardConnection::shutDownClientSending);
        m_tcp->readAll();
        shutDownClientSending();
    }

    void shutDownClientSending()
    {
        if (!m_tcp || m_clientSendingShut || m_tcp->bytesToWrite() > 0
            || m_tcp->state() != QAbstractSocket::ConnectedState)
            return;
        m_clientSendingShut = true;
        ::shutdown(int(m_tcp->socketDescriptor()), SHUT_WR);
        // A client that never closes its side is cut off after a grace period.
        QTimer::singleShot(clientCloseGraceMs, this, [this] { release(true); });
    }

    // Tells the owner, at most once per relay. The owner hears of it later, on its own thread,
    // so nothing it does in response can free the relay under this call.
    void report(const QString &text)
    {
        if (m_didReportError)
            return;
        m_didReportError = true;
        if (m_onError)
            m_onError(text);
    }

    // Drops both ends and then the relay itself. `abortClient` cancels the TCP client at once;
    // otherwise it has already ended. The WebSocket sends its close frame (1000) after what is
    // queued.
    void release(bool abortClient)
    {
        m_pingTimer.stop();
        m_handshakeTimer.stop();
        m_readBuffer = QByteArray();
        if (m_webSocket) {
            m_webSocket->disconnect(this);
            m_webSocket->closeAndDeleteLater(1000);
            m_webSocket = nullptr;
        }
        if (m_tcp) {
            m_tcp->disconnect(this);
            if (abortClient)
                m_tcp->abort();
            else
                m_tcp->disconnectFromHost();
            m_tcp->deleteLater();
            m_tcp = nullptr;
        }
        deleteLater();
    }

    QPointer<QTcpSocket> m_tcp;
    QPointer<PortForwardWebSocket> m_webSocket;
    Parameters m_parameters;
    std::function<void(const QString &)> m_onError;
    QByteArray m_readBuffer;  // allocated on the first read from the client
    QTimer m_pingTimer;
    QTimer m_handshakeTimer;
    Phase m_phase = Phase::accepted;
    bool m_dataHeader = false;
    bool m_errorHeader = false;
    bool m_tcpEnded = false;
    bool m_didReportError = false;
    bool m_clientSendingShut = false;
};

PortForwardListener::PortForwardListener(RelayParameters parameters, Events events, QObject *parent)
    : QObject(parent), m_parameters(std::move(parameters)), m_events(std::move(events))
{
    m_parameters.onRelaying = [this] {
        if (m_events.relaying)
            m_events.relaying();
    };
}

PortForwardListener::~PortForwardListener()
{
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
    }
    // Relays still opening report their cancelled handshake; then they go with this object.
    for (const QPointer<PortForwardConnection> &relay : std::exchange(m_connections, {})) {
        if (relay)
            relay->close();
    }
}

int PortForwardListener::relayInstanceCount()
{
    return liveRelays;
}

quint16 PortForwardListener::listen()
{
    auto listener = std::make_unique<QTcpServer>(this);
    if (!listener->listen(QHostAddress::LocalHost, 0))
        throw PortForwardError::failed(QStringLiteral("Listener failed: ") + listener->errorString());
    const quint16 port = listener->serverPort();
    if (port == 0)
        throw PortForwardError::noAvailablePort();
    connect(listener.get(), &QTcpServer::newConnection, this, &PortForwardListener::acceptConnections);
    m_listener = listener.release();
    return port;
}

qint64 PortForwardListener::bufferedBytes() const
{
    qint64 bytes = 0;
    for (const QPointer<PortForwardConnection> &relay : m_connections) {
        if (relay)
            bytes += relay->bufferedBytes();
    }
    return bytes;
}

void PortForwardListener::acceptConnections()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        log(QStringLiteral("K8sPortForward accepted connection"), LogLevel::info);
        auto *relay = new PortForwardConnection(socket, m_parameters, m_events.lost, this);
        std::erase_if(m_connections, [](const QPointer<PortForwardConnection> &r) { return !r; });
        m_connections.emplace_back(relay);
        if (m_events.accepted)
            m_events.accepted();
        relay->start();
    }
}
