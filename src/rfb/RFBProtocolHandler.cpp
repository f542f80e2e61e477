/*
 * Runs the client side of an RFB 3.8 connection over the transport's buffered byte stream. It uses
 * coroutines that wait for bytes and throw RFBError on any protocol or security failure.
 * performHandshake fixes the order of steps: version exchange, security type None, security
 * result, ClientInit and ServerInit, then the client's pixel format, encodings and a first full
 * update request. The static functions build client messages in wire form and decode the server's
 * cut text. Every read or send throws unexpectedDisconnect once the transport pointer is null.
 */
#include "rfb/RFBProtocolHandler.h"

#include "rfb/RFBError.h"

#include <QStringDecoder>
#include <QtEndian>

#include <exception>

namespace {

// Twelve bytes with no NUL, the same length as the greeting it answers.
constexpr char clientVersion[] = "RFB 003.008\n";
constexpr quint8 securityNone = 1;
// Longest security failure reason that is read; longer ones get the generic text.
constexpr quint32 maxReasonLength = 4095;
// Longest desktop name that is kept; longer ones are skipped.
constexpr quint32 maxNameLength = 64 * 1024;

template <typename T> void appendBigEndian(QByteArray &message, T value)
{
    char bytes[sizeof(T)];
    // RFB sends its integers big-endian.
    qToBigEndian(value, bytes);
    message.append(bytes, sizeof(T));
}

// Whether a 12-byte "RFB xxx.yyy\n" greeting offers 3.8 or later.
bool offersVersion38(const QByteArray &greeting)
{
    // The layout is "RFB MMM.mmm\n": bytes 4 to 6 hold the major version and bytes 8 to 10 the
    // minor.
    if (greeting.size() != 12 || greeting[7] != '.' || greeting[11] != '\n')
        return false;
    bool majorOk = false;
    bool minorOk = false;
    const int major = greeting.mid(4, 3).toInt(&majorOk);
    const int minor = greeting.mid(8, 3).toInt(&minorOk);
    if (!majorOk || !minorOk)
        return false;
    // "RFB 003.007\n" gives 3 and 7 and is refused; "RFB 004.001\n" is accepted.
    return major > 3 || (major == 3 && minor >= 8);
}

} // namespace

RFBProtocolHandler::RFBProtocolHandler(RFBTransport *transport)
    : m_transport(transport)
{
}

WebSocketBuffer &RFBProtocolHandler::buffer()
{
    if (!m_transport)
        throw RFBError::unexpectedDisconnect();
    return m_transport->buffer();
}

void RFBProtocolHandler::send(const QByteArray &bytes)
{
    if (!m_transport)
        throw RFBError::unexpectedDisconnect();
    m_transport->send(bytes);
}

QCoro::Task<QByteArray> RFBProtocolHandler::read(qint64 n)
{
    co_return co_await buffer().readExactly(n);
}

QCoro::Task<quint8> RFBProtocolHandler::readU8()
{
    WebSocketBuffer &bytes = buffer();
    if (bytes.size() < 1)
        co_await bytes.waitFor(1);
    // buffer() is called again after the wait, so a transport that went away during it throws
    // instead of being read.
    const quint8 value = quint8(buffer().data()[0]);
    buffer().consume(1);
    co_return value;
}

QCoro::Task<quint32> RFBProtocolHandler::readU32()
{
    WebSocketBuffer &bytes = buffer();
    if (bytes.size() < 4)
        co_await bytes.waitFor(4);
    const quint32 value = qFromBigEndian<quint32>(buffer().data());
    buffer().consume(4);
    co_return value;
}

QCoro::Task<RFBServerInit> RFBProtocolHandler::performHandshake()
{
    const QByteArray greeting = co_await read(12);
    // Exactly 12 bytes are read whatever the server sends, so a server that does not speak RFB has
    // its first 12 bytes shown in the error.
    const QString greetingText = QString::fromUtf8(greeting);
    if (!greetingText.startsWith(QLatin1String("RFB ")))
        throw RFBError::protocolError(QStringLiteral("Invalid server version: ") + greetingText);
    // A server below 3.8 would wait for a 3.3 or 3.7 exchange after a 3.8 answer: refuse it.
    if (!offersVersion38(greeting))
        throw RFBError::protocolError(
            QStringLiteral("Unsupported server version: ") + greetingText);
    send(QByteArray(clientVersion, 12));

    co_await securityPhase();
    co_await readSecurityResult();
    send(QByteArray(1, char(1))); // ClientInit: shared

    m_serverInit = co_await readServerInitMessage();
    sendSetPixelFormat();
    sendSetEncodings({ encodingRaw, encodingCopyRect });
    // A non-incremental request for the whole desktop makes the first update fill the entire
    // framebuffer.
    send(framebufferUpdateRequestMessage(false, 0, 0, m_serverInit->width, m_serverInit->height));
    co_return RFBServerInit(*m_serverInit);
}

QCoro::Task<> RFBProtocolHandler::securityPhase()
{
    const quint8 count = co_await readU8();
    // A count of 0 means the server refuses the connection and follows it with a 32-bit length and
    // a reason.
    if (count == 0) {
        const quint32 length = co_await readU32();
        // The length is checked before reading, so a huge value never makes read wait for that
        // many bytes.
        if (length > maxReasonLength)
            throw RFBError::securityFailed(QStringLiteral("reason too long"));
        const QByteArray reason = co_await read(length);
        throw RFBError::securityFailed(QString::fromUtf8(reason));
    }
    // For example, offered types 2 and 16 give "Server doesn't support 'None' security (types: [2,
    // 16])".
    const QByteArray types = co_await read(count);
    if (!types.contains(char(securityNone))) {
        QStringList offered;
        for (char type : types)
            offered << QString::number(quint8(type));
        throw RFBError::securityFailed(
            QStringLiteral("Server doesn't support 'None' security (types: [")
            + offered.join(QStringLiteral(", ")) + QStringLiteral("])"));
    }
    // The single byte tells the server which of its offered types the client picked.
    send(QByteArray(1, char(securityNone)));
}

QCoro::Task<> RFBProtocolHandler::readSecurityResult()
{
    // 0 means the handshake succeeded; any other value is a failure.
    const quint32 result = co_await readU32();
    if (result == 0)
        co_return;
    std::optional<quint32> length;
    try {
        length = co_await readU32();
    } catch (const std::exception &) {
        // A server that sends no reason (or goes away) still gets the generic text.
    }
    // A zero or oversized length is not read. For example, result 1 with length 0 gives "Security
    // handshake failed (code 1)".
    if (length && *length >= 1 && *length <= maxReasonLength) {
        const QByteArray reason = co_await read(*length);
        throw RFBError::securityFailed(QString::fromUtf8(reason));
    }
    throw RFBError::securityFailed(
        QStringLiteral("Security handshake failed (code %1)").arg(result));
}

QCoro::Task<RFBServerInit> RFBProtocolHandler::readServerInitMessage()
{
    // The fixed part of ServerInit: width, height, a 16-byte pixel format whose last three bytes
    // are padding, and the name length at byte 20.
    const QByteArray header = co_await read(24);
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
    RFBServerInit init;
    init.width = qFromBigEndian<quint16>(bytes);
    init.height = qFromBigEndian<quint16>(bytes + 2);
    // The product is computed in 64 bits and checked before anything is sized from it.
    if (qint64(init.width) * init.height > maxDesktopPixels)
        throw RFBError::protocolError(
            QStringLiteral("Desktop size %1\u00d7%2 too large").arg(init.width).arg(init.height));
    RFBPixelFormat &format = init.pixelFormat;
    format.bitsPerPixel = bytes[4];
    format.depth = bytes[5];
    format.bigEndian = bytes[6] != 0;
    format.trueColor = bytes[7] != 0;
    format.redMax = qFromBigEndian<quint16>(bytes + 8);
    format.greenMax = qFromBigEndian<quint16>(bytes + 10);
    format.blueMax = qFromBigEndian<quint16>(bytes + 12);
    format.redShift = bytes[14];
    format.greenShift = bytes[15];
    format.blueShift = bytes[16];
    const quint32 nameLength = qFromBigEndian<quint32>(bytes + 20);
    // A name that is too long is skipped rather than kept, so the stream stays aligned for the
    // next message.
    if (nameLength > maxNameLength)
        co_await buffer().skip(nameLength);
    else if (nameLength > 0)
        init.name = QString::fromUtf8(co_await read(nameLength));
    co_return init;
}

void RFBProtocolHandler::sendSetPixelFormat()
{
    send(setPixelFormatMessage());
}

void RFBProtocolHandler::sendSetEncodings(const QList<qint32> &encodings)
{
    send(setEncodingsMessage(encodings));
}

void RFBProtocolHandler::sendClientCutText(const QString &text)
{
    send(clientCutTextMessage(text));
}

// Byte 0 is the message type 0 and three padding bytes follow; the last three bytes pad the
// 13-byte format to 16.
QByteArray RFBProtocolHandler::setPixelFormatMessage()
{
    // 32 bits per pixel, depth 24, little-endian true colour, maxima 255, shifts 16/8/0: the
    // pixels arrive as blue, green, red, unused.
    static const char message[20]
        = { 0, 0, 0, 0, 32, 24, 0, 1, 0, char(255), 0, char(255), 0, char(255), 16, 8, 0, 0, 0, 0 };
    return QByteArray(message, sizeof message);
}

QByteArray RFBProtocolHandler::setEncodingsMessage(const QList<qint32> &encodings)
{
    QByteArray message;
    // Type 2 and one padding byte come first, then a 16-bit count and each encoding as a 32-bit
    // value, so two encodings make a 12-byte message.
    message.append(char(2)).append(char(0));
    appendBigEndian(message, quint16(encodings.size()));
    for (qint32 encoding : encodings)
        appendBigEndian(message, encoding);
    return message;
}

QByteArray RFBProtocolHandler::framebufferUpdateRequestMessage(
    bool incremental, quint16 x, quint16 y, quint16 width, quint16 height)
{
    QByteArray message;
    // Type 3. An incremental request asks only for the areas that changed.
    message.append(char(3)).append(char(incremental ? 1 : 0));
    appendBigEndian(message, x);
    appendBigEndian(message, y);
    appendBigEndian(message, width);
    appendBigEndian(message, height);
    return message;
}

QByteArray RFBProtocolHandler::keyEventMessage(bool down, quint32 key)
{
    QByteArray message;
    // Type 4, the down flag, two padding bytes, then the 32-bit key value: 8 bytes in all.
    message.append(char(4)).append(char(down ? 1 : 0)).append(2, char(0));
    appendBigEndian(message, key);
    return message;
}

QByteArray RFBProtocolHandler::pointerEventMessage(quint8 buttonMask, quint16 x, quint16 y)
{
    QByteArray message;
    // Type 5, the button mask, then x and y: 6 bytes in all.
    message.append(char(5)).append(char(buttonMask));
    appendBigEndian(message, x);
    appendBigEndian(message, y);
    return message;
}

QByteArray RFBProtocolHandler::clientCutTextMessage(const QString &text)
{
    QByteArray latin1;
    // The text is sent as Latin-1, and any code point above 255 becomes '?': "é€" is sent as the
    // bytes E9 3F.
    for (char32_t codePoint : text.toUcs4())
        latin1.append(codePoint < 256 ? char(codePoint) : '?');
    QByteArray message;
    // Type 6 and three padding bytes, then the byte length of the Latin-1 text.
    message.append(char(6)).append(3, char(0));
    appendBigEndian(message, quint32(latin1.size()));
    return message + latin1;
}

QString RFBProtocolHandler::decodeCutText(QByteArrayView bytes)
{
    // A stateless decoder judges each call's bytes on their own. Invalid UTF-8 falls back to
    // Latin-1, with one character per byte.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}
