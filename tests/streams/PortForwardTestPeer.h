#pragma once

// A small in-process port-forward endpoint for tests and benchmarks: a QWebSocketServer (TLS or
// plain) that speaks the pod port-forward framing ("v4.channel.k8s.io": channel byte + payload,
// two 3-byte port headers after the upgrade). Header-only and without Q_OBJECT so that the
// benchmark can include it too.

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <functional>
#include <memory>

// A self-signed certificate for 127.0.0.1 and localhost, made with the openssl command.
struct PortForwardTestCertificate {
    QByteArray certificatePem;
    QByteArray keyPem;
    QString error;  // why no certificate could be made; empty on success

    static PortForwardTestCertificate generate()
    {
        PortForwardTestCertificate result;
        QTemporaryDir dir;
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-days", "2", "-subj", "/CN=Tamberlyn test endpoint", "-addext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", dir.filePath("key.pem"),
                       "-out", dir.filePath("cert.pem")});
        if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            result.error = QStringLiteral("openssl could not make a test certificate: ")
                           + QString::fromLocal8Bit(openssl.readAllStandardError()) + openssl.errorString();
            return result;
        }
        QFile cert(dir.filePath("cert.pem"));
        QFile key(dir.filePath("key.pem"));
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly)) {
            result.error = QStringLiteral("openssl wrote no certificate");
            return result;
        }
        result.certificatePem = cert.readAll();
        result.keyPem = key.readAll();
        return result;
    }
};

class PortForwardTestEndpoint
{
public:
    // One message the endpoint sends; text messages go out as text frames.
    struct Message {
        QByteArray bytes;
        bool text = false;
    };
    enum class Mode {
        echo,    // channel-0 payloads come back on channel 0
        sink,    // channel-0 payloads are only counted
        source,  // sends `sourceBytes` of pattern bytes on channel 0, then closes with 1000
        hold,    // after the handshake messages: nothing
    };

    static Message portHeader(char channel, quint16 port = 3389)
    {
        const char bytes[3] = {channel, char(port & 0xFF), char(port >> 8)};
        return {QByteArray(bytes, 3), false};
    }
    static QList<Message> portHeaders() { return {portHeader(0), portHeader(1)}; }

    struct Options {
        QList<Message> handshake = portHeaders();  // sent right after the upgrade
        Mode mode = Mode::echo;
        qint64 sourceBytes = 0;
        QList<Message> afterHandshake;  // sent after the handshake messages
        bool closeAfterMessages = false;  // close with 1000 after afterHandshake
    };

    // `certificate` null: plain ws; otherwise TLS with it.
    PortForwardTestEndpoint(Options options, const PortForwardTestCertificate *certificate)
        : m_options(std::move(options)),
          m_server(std::make_unique<QWebSocketServer>(
              QStringLiteral("endpoint"),
              certificate ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode))
    {
        m_server->setSupportedSubprotocols({QStringLiteral("v4.channel.k8s.io")});
        if (certificate) {
            QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
            configuration.setLocalCertificate(QSslCertificate(certificate->certificatePem));
            configuration.setPrivateKey(QSslKey(certificate->keyPem, QSsl::Ec));
            configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
            m_server->setSslConfiguration(configuration);
        }
        QObject::connect(m_server.get(), &QWebSocketServer::newConnection, m_server.get(),
                         [this] { acceptAll(); });
    }

    ~PortForwardTestEndpoint()
    {
        for (QWebSocket *socket : std::as_const(sockets))
            delete socket;
    }

    bool listen() { return m_server->listen(QHostAddress::LocalHost, 0); }
    QString errorString() const { return m_server->errorString(); }
    // The API server URL a forwarder is given.
    QUrl url() const
    {
        return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                        .arg(m_server->secureMode() == QWebSocketServer::SecureMode ? "https" : "http")
                        .arg(m_server->serverPort()));
    }

    // Everything the endpoint observed, for assertions.
    QList<QWebSocket *> sockets;
    QList<QUrl> requestURLs;
    QList<QByteArray> offeredProtocols;  // raw Sec-WebSocket-Protocol header of each upgrade
    QList<QString> tokens;               // bearer token decoded from each upgrade
    QList<int> messageSizes;             // size of each message received, channel byte included
    QByteArray received;                 // channel-0 payloads in order (echo and sink)
    std::atomic<qint64> receivedCount = 0;  // readable from other threads (benchmarks)
    QList<int> closeCodes;               // close code of each client-side close
    int disconnects = 0;
    bool keepReceived = true;            // false: count only (benchmarks)
    std::function<void(QWebSocket *)> onConnection;  // extra hook after the handshake is sent

    void send(QWebSocket *socket, const Message &message)
    {
        if (message.text)
            socket->sendTextMessage(QString::fromUtf8(message.bytes));
        else
            socket->sendBinaryMessage(message.bytes);
    }

private:
    void acceptAll()
    {
        while (QWebSocket *socket = m_server->nextPendingConnection()) {
            socket->setMaxAllowedIncomingMessageSize(8 * 1024 * 1024);
            sockets.append(socket);
            requestURLs.append(socket->requestUrl());
            const QByteArray protocols = socket->request().rawHeader("Sec-WebSocket-Protocol");
            offeredProtocols.append(protocols);
            tokens.append(decodeToken(protocols));
            QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                             [this, socket](const QByteArray &message) { onMessage(socket, message); });
            QObject::connect(socket, &QWebSocket::disconnected, socket, [this, socket] {
                ++disconnects;
                closeCodes.append(int(socket->closeCode()));
            });
            for (const Message &message : std::as_const(m_options.handshake))
                send(socket, message);
            for (const Message &message : std::as_const(m_options.afterHandshake))
                send(socket, message);
            if (m_options.mode == Mode::source)
                sendSource(socket);
            if (m_options.closeAfterMessages || m_options.mode == Mode::source)
                socket->close(QWebSocketProtocol::CloseCodeNormal);
            if (onConnection)
                onConnection(socket);
        }
    }

    void sendSource(QWebSocket *socket)
    {
        QByteArray chunk(65537, Qt::Uninitialized);
        qint64 left = m_options.sourceBytes;
        qint64 offset = 0;
        while (left > 0) {
            const qint64 size = std::min<qint64>(left, 65536);
            chunk.resize(size + 1);
            chunk[0] = 0;
            for (qint64 i = 0; i < size; ++i)
                chunk[i + 1] = char((offset + i) * 7 % 251);
            socket->sendBinaryMessage(chunk);
            left -= size;
            offset += size;
        }
    }

    void onMessage(QWebSocket *socket, const QByteArray &message)
    {
        messageSizes.append(int(message.size()));
        if (message.isEmpty() || message.at(0) != 0)
            return;
        receivedCount += message.size() - 1;
        if (keepReceived)
            received.append(message.constData() + 1, message.size() - 1);
        if (m_options.mode == Mode::echo)
            socket->sendBinaryMessage(message);
    }

    static QString decodeToken(const QByteArray &protocols)
    {
        static const QByteArray prefix = "base64url.bearer.authorization.k8s.io.";
        for (QByteArray item : protocols.split(',')) {
            item = item.trimmed();
            if (item.startsWith(prefix))
                return QString::fromUtf8(QByteArray::fromBase64(
                    item.mid(prefix.size()), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        }
        return {};
    }

    Options m_options;
    std::unique_ptr<QWebSocketServer> m_server;
};

// The pattern that Mode::source sends, for byte-exact comparisons.
inline QByteArray portForwardSourcePattern(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char(i * 7 % 251);
    return bytes;
}
