/*
 * A client WebSocket over QSslSocket for port-forward relays. open() connects over TCP or TLS,
 * sendUpgradeRequest() writes the HTTP upgrade, and processUpgradeResponse() checks the 101
 * status, the accept hash and the chosen subprotocol. After that, processFrames() parses frames
 * from m_in, with m_inPos as the read offset, and delivers them through messageReceived, while
 * sendFrame() masks every outgoing frame. Every end goes through fail(), which emits ended() at
 * most once. closeAndDeleteLater() detaches the object, sends a close frame and lets the socket
 * drain before freeing it; such objects are tracked per thread so that deleteClosingOnThisThread()
 * can free the rest.
 */
#include "streams/PortForwardWebSocket.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <utility>

namespace {

// With reading paused, the socket stops taking data from the system past this size, so TCP flow
// control slows the server.
constexpr qint64 socketReadBufferSize = 256 * 1024;  // what the socket may hold while paused
// Upper bound on the upgrade response while its terminating blank line has not arrived.
constexpr qint64 maxResponseHeaderSize = 64 * 1024;
// How long a close may go without any write progress before the object is freed anyway.
constexpr int closeGracePeriodMs = 10000;
// The fixed GUID that the WebSocket standard appends to the key before hashing it for
// Sec-WebSocket-Accept.
constexpr char acceptGUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Counts every constructed and not yet destroyed instance, on any thread, hence atomic.
std::atomic<int> liveInstances = 0;

// The instances of this thread that closeAndDeleteLater() has let go of and not yet freed.
thread_local std::set<PortForwardWebSocket *> closingOnThisThread;

// Frame opcodes of the WebSocket protocol; 0x8 and above are control frames.
enum Opcode { opContinuation = 0x0, opText = 0x1, opBinary = 0x2, opClose = 0x8, opPing = 0x9, opPong = 0xA };

// XORs `length` bytes with the 4-byte masking key, eight bytes at a time.
void applyMask(char *data, qint64 length, quint32 key)
{
    // The key is copied in native byte order, the same order sendFrame writes it into the frame,
    // so data byte i is XORed with keyBytes[i % 4].
    unsigned char keyBytes[4];
    std::memcpy(keyBytes, &key, 4);
    unsigned char wideBytes[8];
    // Example: key bytes A B C D give the 8-byte pattern A B C D A B C D; it lines up with the
    // data because every word starts at a multiple of 8, which is also a multiple of 4.
    for (int i = 0; i < 8; ++i)
        wideBytes[i] = keyBytes[i % 4];
    quint64 wide;
    std::memcpy(&wide, wideBytes, 8);
    qint64 i = 0;
    for (; i + 8 <= length; i += 8) {
        quint64 word;
        // memcpy avoids unaligned loads and stores on the payload.
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    // The tail starts at a multiple of 8, so i % 4 continues the key phase correctly.
    for (; i < length; ++i)
        data[i] = char(data[i] ^ keyBytes[i % 4]);
}

QString closeDescription(quint16 code, const QByteArray &reason)
{
    // Example: code 1000 with no reason gives the short text; code 1001 with reason "bye" gives
    // "(code 1001: bye)".
    if (code == 1000 && reason.isEmpty())
        return QStringLiteral("The server closed the connection");
    QString text = QStringLiteral("The server closed the connection (code %1").arg(code);
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + QString::fromUtf8(reason);
    return text + QLatin1Char(')');
}

} // namespace

PortForwardWebSocket::PortForwardWebSocket(QObject *parent) : QObject(parent)
{
    ++liveInstances;
}

PortForwardWebSocket::~PortForwardWebSocket()
{
    // Disconnected first so that abort's signals cannot reach handlers that would call fail() on
    // this object mid-destruction.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Keeps the closing set free of freed pointers when the object goes through deleteLater or its
    // grace timer.
    closingOnThisThread.erase(this);
    --liveInstances;
}

void PortForwardWebSocket::deleteClosingOnThisThread()
{
    // The set is emptied before the loop, so each destructor's erase does not modify the set being
    // iterated.
    for (PortForwardWebSocket *webSocket : std::exchange(closingOnThisThread, {}))
        delete webSocket;
}

int PortForwardWebSocket::instanceCount()
{
    return liveInstances;
}

void PortForwardWebSocket::setSslConfiguration(const QSslConfiguration &configuration)
{
    m_sslConfiguration = configuration;
}

void PortForwardWebSocket::setMaxIncomingMessageSize(qint64 bytes)
{
    m_maxMessageSize = bytes;
}

bool PortForwardWebSocket::isOpen() const
{
    return m_phase == Phase::open && !m_peerGone;
}

QString PortForwardWebSocket::subprotocol() const
{
    return m_subprotocol;
}

qint64 PortForwardWebSocket::bytesToWrite() const
{
    // Over TLS, plaintext not yet encrypted and encrypted bytes not yet sent both count as
    // pending.
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

qint64 PortForwardWebSocket::bufferedBytes() const
{
    // Capacity, not size, is counted because takeFrame may reserve room for a whole frame ahead of
    // its arrival.
    qint64 bytes = m_in.capacity() + m_message.capacity();
    if (m_socket)
        bytes += bytesToWrite() + m_socket->bytesAvailable() + m_socket->encryptedBytesAvailable();
    return bytes;
}

void PortForwardWebSocket::open(const QUrl &url, const QStringList &subprotocols)
{
    // Only the first open() does anything; later calls are ignored.
    if (m_phase != Phase::idle)
        return;
    m_url = url;
    m_offered = subprotocols;
    m_phase = Phase::connecting;

    const bool secure = url.scheme() == QLatin1String("wss");
    if (!secure && url.scheme() != QLatin1String("ws")) {
        // Reported from the event loop, like every other failure of open(), not inside the call.
        QTimer::singleShot(0, this, [this] { fail(QStringLiteral("Unsupported URL scheme")); });
        return;
    }

    m_socket = new QSslSocket(this);
    m_socket->setReadBufferSize(socketReadBufferSize);
    connect(m_socket, &QSslSocket::readyRead, this, &PortForwardWebSocket::onReadyRead);
    // Over TLS, bytesWritten only means "encrypted"; encryptedBytesWritten means "sent".
    const auto written = [this] {
        // Write progress of the upgrade request is not reported; only writes after the connection
        // is open are.
        if (m_phase == Phase::open)
            Q_EMIT bytesWritten();
    };
    connect(m_socket, &QSslSocket::bytesWritten, this, written);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this, written);
    connect(m_socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A remote close becomes peer-gone, so messages already received are still delivered; any
        // other socket error ends at once.
        if (error == QAbstractSocket::RemoteHostClosedError)
            onSocketGone(QStringLiteral("The remote host closed the connection"));
        else
            fail(m_socket->errorString());
    });
    connect(m_socket, &QSslSocket::disconnected, this, [this] {
        onSocketGone(QStringLiteral("The remote host closed the connection"));
    });

    // Default port by scheme: a wss URL without a port uses 443, a ws URL uses 80.
    const quint16 port = quint16(url.port(secure ? 443 : 80));
    if (secure) {
        m_socket->setSslConfiguration(m_sslConfiguration);
        // Over TLS the upgrade request waits for the handshake to finish.
        connect(m_socket, &QSslSocket::encrypted, this, &PortForwardWebSocket::sendUpgradeRequest);
        m_socket->connectToHostEncrypted(url.host(), port);
    } else {
        connect(m_socket, &QSslSocket::connected, this, &PortForwardWebSocket::sendUpgradeRequest);
        m_socket->connectToHost(url.host(), port);
    }
}

void PortForwardWebSocket::sendUpgradeRequest()
{
    // Guards against sending a second request.
    if (m_phase != Phase::connecting)
        return;
    // Disables Nagle's algorithm so small relayed writes are not delayed.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The key is 16 random bytes in base64, as the WebSocket handshake requires.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(nonce.begin(), nonce.end());
    m_key = nonce.toBase64();

    QUrl authority = m_url;
    // User info is dropped so credentials never reach the Host header.
    authority.setUserInfo({});
    QByteArray target = m_url.path(QUrl::FullyEncoded).toLatin1();
    // An empty path becomes "/", since the request line needs a target.
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toLatin1();

    QByteArray request;
    request += "GET " + target + " HTTP/1.1\r\n";
    request += "Host: " + authority.authority(QUrl::FullyEncoded).toLatin1() + "\r\n";
    request += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
    request += "Sec-WebSocket-Key: " + m_key + "\r\n";
    request += "Sec-WebSocket-Version: 13\r\n";
    if (!m_offered.isEmpty())
        request += "Sec-WebSocket-Protocol: " + m_offered.join(QStringLiteral(", ")).toUtf8() + "\r\n";
    request += "\r\n";
    // Set before writing, so the response's readyRead is parsed as the upgrade reply.
    m_phase = Phase::upgrading;
    m_socket->write(request);
}

void PortForwardWebSocket::onReadyRead()
{
    if (m_phase == Phase::upgrading)
        processUpgradeResponse();
    else if (m_phase == Phase::open && !m_paused)
        processFrames();
}

void PortForwardWebSocket::processUpgradeResponse()
{
    m_in += m_socket->readAll();
    // The response may arrive in pieces; bytes after the blank line are already frames and stay in
    // m_in.
    const qsizetype end = m_in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_in.size() > maxResponseHeaderSize)
            fail(QStringLiteral("Invalid WebSocket upgrade response"));
        return;
    }
    // Split on LF only; trimmed() later removes each CR.
    const QList<QByteArray> lines = m_in.left(end).split('\n');
    m_in.remove(0, end + 4);

    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    // Example: "HTTP/1.1 101 Switching Protocols" splits into status[1] = "101"; a missing field
    // gives code 0.
    const int code = status.size() >= 2 ? status.at(1).toInt() : 0;
    if (code != 101) {
        const QByteArray statusLine = lines.first().trimmed();
        // The reason is the text after the second space: "HTTP/1.1 403 Forbidden" gives "(HTTP 403
        // Forbidden)".
        const qsizetype reasonStart = statusLine.indexOf(' ', statusLine.indexOf(' ') + 1);
        const QByteArray reason = reasonStart < 0 ? QByteArray() : statusLine.mid(reasonStart + 1);
        fail(QStringLiteral("The server refused the WebSocket upgrade (HTTP %1%2)")
                 .arg(code)
                 .arg(reason.isEmpty() ? QString() : QLatin1Char(' ') + QString::fromLatin1(reason)));
        return;
    }
    QByteArray upgrade, connection, accept, protocol;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, carry no header name and are skipped.
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value.toLower();
        else if (name == "connection")
            connection = value.toLower();
        else if (name == "sec-websocket-accept")
            accept = value;
        else if (name == "sec-websocket-protocol")
            protocol = value;
    }
    // The expected accept value is base64(SHA-1(key + GUID)) of the key sent in the request.
    const QByteArray expected =
        QCryptographicHash::hash(m_key + acceptGUID, QCryptographicHash::Sha1).toBase64();
    // Connection may list several tokens, hence contains() rather than equality.
    if (upgrade != "websocket" || !connection.contains("upgrade") || accept != expected) {
        fail(QStringLiteral("Invalid WebSocket upgrade response"));
        return;
    }
    // The server may choose no subprotocol; if it names one, it must exactly match one that was
    // offered.
    if (!protocol.isEmpty() && !m_offered.contains(QString::fromUtf8(protocol))) {
        fail(QStringLiteral("The server chose a subprotocol that was not offered"));
        return;
    }
    m_subprotocol = QString::fromUtf8(protocol);
    m_phase = Phase::open;

    // connected() handlers may delete this object, pause it or end it, so this is checked before
    // parsing frames that came with the response.
    QPointer<PortForwardWebSocket> self(this);
    Q_EMIT connected();
    if (self && m_phase == Phase::open && !m_paused)
        processFrames();
}

void PortForwardWebSocket::setReadPaused(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    // Resuming only queues a pass, so the caller is not re-entered by messageReceived inside this
    // call.
    if (!paused)
        scheduleProcessing();
}

void PortForwardWebSocket::scheduleProcessing()
{
    // At most one queued pass exists at a time.
    if (m_processingScheduled)
        return;
    m_processingScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_processingScheduled = false;
            if (m_phase == Phase::open && !m_paused)
                processFrames();
        },
        Qt::QueuedConnection);
}

void PortForwardWebSocket::processFrames()
{
    QPointer<PortForwardWebSocket> self(this);
    // Parses every whole frame, then compacts and reads more; stops when the socket is empty, on
    // pause, on end, or when a handler deleted this object.
    while (self && m_phase == Phase::open && !m_paused) {
        if (takeFrame())
            continue;
        if (!m_socket || m_socket->bytesAvailable() <= 0)
            break;
        // Keep only the unparsed tail, then append what the socket holds.
        if (m_inPos > 0) {
            m_in.remove(0, m_inPos);
            m_inPos = 0;
        }
        // Read straight behind what is left, without an intermediate buffer.
        const qsizetype kept = m_in.size();
        const qint64 incoming = m_socket->bytesAvailable();
        // Grows the buffer and reads into it in place; a negative result from read() shrinks it
        // back to what was kept.
        m_in.resize(kept + incoming);
        const qint64 got = m_socket->read(m_in.data() + kept, incoming);
        m_in.resize(kept + std::max<qint64>(got, 0));
    }
    if (!self || m_phase != Phase::open || m_paused)
        return;
    // Peer-gone becomes an end only after the buffered bytes are parsed, so ended() follows the
    // last message.
    if (m_peerGone && (!m_socket || m_socket->bytesAvailable() <= 0))
        fail(m_peerGoneDescription);
}

void PortForwardWebSocket::appendReceived(const QByteArray &bytes)
{
    // Keep only the unparsed tail, then append.
    if (m_inPos > 0) {
        m_in.remove(0, m_inPos);
        m_inPos = 0;
    }
    m_in += bytes;
}

void PortForwardWebSocket::receiveForTesting(const QByteArray &bytes)
{
    // Lets frames be parsed with no socket; an object already past idle keeps its phase.
    if (m_phase == Phase::idle)
        m_phase = Phase::open;
    appendReceived(bytes);
    processFrames();
}

bool PortForwardWebSocket::takeFrame()
{
    const qint64 available = m_in.size() - m_inPos;
    // Two bytes are the smallest frame header.
    if (available < 2)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(m_in.constData() + m_inPos);
    const bool fin = p[0] & 0x80;
    const int opcode = p[0] & 0x0F;
    // No extensions are negotiated, so any reserved bit is a protocol error.
    if (p[0] & 0x70) {
        fail(QStringLiteral("WebSocket protocol error: reserved bits set"), 1002);
        return false;
    }
    // Frames from the server must not be masked.
    if (p[1] & 0x80) {
        fail(QStringLiteral("WebSocket protocol error: masked frame from the server"), 1002);
        return false;
    }
    quint64 length = p[1] & 0x7F;
    qint64 headerSize = 2;
    // Example: length 126 means a 16-bit length follows (header 4 bytes); 127 means a 64-bit
    // length (header 10 bytes).
    if (length == 126) {
        if (available < 4)
            return false;
        length = qFromBigEndian<quint16>(p + 2);
        headerSize = 4;
    } else if (length == 127) {
        if (available < 10)
            return false;
        length = qFromBigEndian<quint64>(p + 2);
        headerSize = 10;
    }
    const bool control = opcode >= 0x8;
    if (control) {
        // Control frames must be unfragmented and carry at most 125 bytes.
        if (opcode > opPong || !fin || length > 125) {
            fail(QStringLiteral("WebSocket protocol error: invalid control frame"), 1002);
            return false;
        }
    } else if (opcode > opBinary) {
        fail(QStringLiteral("WebSocket protocol error: reserved opcode"), 1002);
        return false;
    } else {
        // Sizes from the server are checked before anything is allocated.
        const quint64 limit = quint64(m_maxMessageSize);
        const quint64 already = quint64(m_message.size());
        // The first test keeps a huge 64-bit length from wrapping the sum. Example: limit 1 MiB,
        // 600 KiB already joined and a 500 KiB frame fails with close code 1009.
        if (length > limit || already + length > limit) {
            fail(QStringLiteral("The server sent a message larger than %1 bytes").arg(m_maxMessageSize),
                 1009);
            return false;
        }
    }
    const qint64 frameSize = headerSize + qint64(length);
    if (available < frameSize) {
        // Room for the whole frame is reserved once, after the size check, so later reads append
        // without repeated reallocation.
        if (m_in.capacity() < m_inPos + frameSize)
            m_in.reserve(m_inPos + frameSize);
        return false;
    }
    const char *payload = m_in.constData() + m_inPos + headerSize;
    const qint64 payloadLength = qint64(length);

    if (control) {
        QByteArray copy(payload, payloadLength);  // the buffer may change while handling it
        m_inPos += frameSize;
        handleControlFrame(opcode, copy.constData(), copy.size());
        // False once closing or failing has left the open phase, which ends the parse loop.
        return m_phase == Phase::open;
    }

    if (fin && opcode != opContinuation && m_messageOpcode < 0) {
        // A message in one frame, the usual case, is delivered straight from the read buffer,
        // without a copy. Nothing changes the buffer until the handlers have returned.
        m_inPos += frameSize;
        const QPointer<PortForwardWebSocket> self(this);
        Q_EMIT messageReceived(QByteArray::fromRawData(payload, payloadLength));
        // When nothing unparsed remains, the buffer is emptied for reuse instead of growing.
        if (self && m_inPos == m_in.size()) {
            m_in.resize(0);
            m_inPos = 0;
        }
        return true;
    }
    if (opcode == opContinuation) {
        // A continuation without a started message is a protocol error.
        if (m_messageOpcode < 0) {
            fail(QStringLiteral("WebSocket protocol error: unexpected continuation frame"), 1002);
            return false;
        }
        m_message.append(payload, payloadLength);
    } else {
        if (m_messageOpcode >= 0) {
            fail(QStringLiteral("WebSocket protocol error: interleaved message"), 1002);
            return false;
        }
        m_message = QByteArray(payload, payloadLength);
        m_messageOpcode = opcode;
    }
    m_inPos += frameSize;
    if (m_inPos == m_in.size()) {
        m_in.resize(0);
        m_inPos = 0;
    }
    if (fin) {
        // Moved out and reset before emitting, so parsing triggered by a handler starts a new
        // message cleanly.
        const QByteArray message = std::move(m_message);
        m_message = QByteArray();
        m_messageOpcode = -1;
        Q_EMIT messageReceived(message);
    }
    return true;
}

void PortForwardWebSocket::handleControlFrame(int opcode, const char *payload, qint64 length)
{
    switch (opcode) {
    case opPing:
        // The pong echoes the ping's payload.
        sendFrame(opPong, QByteArrayView(payload, length), {});
        return;
    case opPong:
        return;
    case opClose: {
        // 1005 stands for "no status code in the frame"; it is echoed and reported as 1000.
        quint16 code = 1005;
        QByteArray reason;
        if (length >= 2) {
            code = qFromBigEndian<quint16>(payload);
            reason = QByteArray(payload + 2, length - 2);
        }
        // Example: a close with 1001 and "going" is echoed with 1001 and ends with "The server
        // closed the connection (code 1001: going)".
        if (!m_closeSent) {
            char echo[2];
            qToBigEndian<quint16>(code == 1005 ? 1000 : code, echo);
            sendFrame(opClose, QByteArrayView(echo, 2), {});
            m_closeSent = true;
        }
        m_serverCloseCode = code == 1005 ? 1000 : code;
        const QString description = closeDescription(m_serverCloseCode, reason);
        // Held as QPointer because ended() handlers may free this object and its child socket;
        // fail() without a code leaves the socket open, so the echo is flushed by
        // disconnectFromHost.
        const QPointer<QSslSocket> socket = m_socket;
        fail(description);
        if (socket)
            socket->disconnectFromHost();  // after the echo has been written
        return;
    }
    default:
        return;
    }
}

bool PortForwardWebSocket::sendBinary(QByteArrayView head, QByteArrayView body)
{
    // False means nothing was sent: not open, or the socket is no longer connected.
    if (m_phase != Phase::open || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    sendFrame(opBinary, head, body);
    return true;
}

bool PortForwardWebSocket::ping()
{
    if (m_phase != Phase::open || !m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return false;
    sendFrame(opPing, {}, {});
    return true;
}

void PortForwardWebSocket::sendFrame(int opcode, QByteArrayView head, QByteArrayView body)
{
    if (!m_socket)
        return;
    const qint64 length = head.size() + body.size();
    // Two base bytes, an extended length, then the 4-byte mask. Example: 100 bytes gives a 6-byte
    // header, 1000 gives 8, 70000 gives 14.
    const qint64 headerSize = 2 + (length > 0xFFFF ? 8 : length > 125 ? 2 : 0) + 4;
    QByteArray frame(headerSize + length, Qt::Uninitialized);
    auto *p = reinterpret_cast<unsigned char *>(frame.data());
    p[0] = static_cast<unsigned char>(0x80 | opcode);
    if (length > 0xFFFF) {
        p[1] = 0x80 | 127;
        qToBigEndian<quint64>(quint64(length), p + 2);
    } else if (length > 125) {
        p[1] = 0x80 | 126;
        qToBigEndian<quint16>(quint16(length), p + 2);
    } else {
        p[1] = static_cast<unsigned char>(0x80 | length);
    }
    // Every frame gets a fresh random masking key.
    const quint32 key = QRandomGenerator::global()->generate();
    std::memcpy(p + headerSize - 4, &key, 4);
    char *out = frame.data() + headerSize;
    // Head and body are joined into one frame, so a caller's prefix needs no separate
    // concatenation.
    if (!head.isEmpty())
        std::memcpy(out, head.data(), head.size());
    if (!body.isEmpty())
        std::memcpy(out + head.size(), body.data(), body.size());
    applyMask(out, length, key);
    m_socket->write(frame);
}

void PortForwardWebSocket::onSocketGone(const QString &description)
{
    // Before the connection is open, losing the socket ends it at once.
    if (m_phase != Phase::open) {
        fail(description);
        return;
    }
    // Messages that arrived before the end are still delivered, in order, before ended().
    if (!m_peerGone) {
        m_peerGone = true;
        m_peerGoneDescription = description;
    }
    // While paused, the end waits until setReadPaused(false) queues a pass that drains and then
    // fails.
    if (!m_paused)
        scheduleProcessing();
}

void PortForwardWebSocket::fail(const QString &description, quint16 closeCode)
{
    // ended() is emitted at most once, and never for an object that is closing.
    if (m_phase == Phase::ended || m_phase == Phase::closing)
        return;
    // A protocol error while open sends a close frame with the code and disconnects gracefully;
    // with a code in other phases the socket is aborted; without a code it is left as it is.
    if (closeCode != 0 && m_phase == Phase::open && !m_closeSent && m_socket) {
        char payload[2];
        qToBigEndian<quint16>(closeCode, payload);
        sendFrame(opClose, QByteArrayView(payload, 2), {});
        m_closeSent = true;
        m_socket->disconnectFromHost();
    } else if (m_socket && closeCode != 0) {
        m_socket->abort();
    }
    m_phase = Phase::ended;
    Q_EMIT ended(description);
}

void PortForwardWebSocket::closeAndDeleteLater(quint16 code)
{
    // Captured before the phase is overwritten with closing.
    const bool wasOpen = m_phase == Phase::open;
    m_phase = Phase::closing;
    // Unparented so a parent's deletion cannot free it mid-close; the set lets the thread's end
    // free it instead.
    setParent(nullptr);
    closingOnThisThread.insert(this);
    // Nothing to drain: freed right away.
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
        return;
    }
    // Never opened and not yet connected, so there is nothing to close politely and the connection
    // is cut.
    if (!wasOpen && !m_closeSent && m_socket->state() != QAbstractSocket::ConnectedState) {
        m_socket->abort();
        deleteLater();
        return;
    }
    if (wasOpen && !m_closeSent) {
        char payload[2];
        qToBigEndian<quint16>(code, payload);
        sendFrame(opClose, QByteArrayView(payload, 2), {});
        m_closeSent = true;
    }
    // Freed on whichever comes first: the socket's disconnect or the grace timeout.
    connect(m_socket, &QSslSocket::disconnected, this, &QObject::deleteLater);
    // The grace period measures a stall, not the whole close: every write that gets out restarts
    // it, so an upload still draining over a slow link is not cut off.
    auto *grace = new QTimer(this);
    grace->setSingleShot(true);
    grace->setInterval(closeGracePeriodMs);
    connect(grace, &QTimer::timeout, this, &QObject::deleteLater);
    const auto progress = [grace] { grace->start(); };
    connect(m_socket, &QSslSocket::bytesWritten, grace, progress);
    connect(m_socket, &QSslSocket::encryptedBytesWritten, grace, progress);
    // Started before disconnecting, so even a close with no write progress is bounded by the grace
    // period.
    grace->start();
    m_socket->disconnectFromHost();
}
