#pragma once

#include "rfb/RFBServerInit.h"
#include "rfb/RFBServerMessage.h"
#include "rfb/RFBTransport.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class RFBFramebuffer;

// The client side of one RFB 3.8 connection over an open transport: the handshake, the reader of
// server messages and the client messages. The transport stays the owner's; the handler never
// closes it. GUI thread only; one task reads at a time (first the handshake, then the messages),
// while messages may be sent at any time after the handshake, each as one send.
// Reads throw RFBError, RFBTransportError (cancellation, lost connection) and send failures.
class RFBProtocolHandler {
public:
    // Encodings the client asks for, in this order.
    static constexpr qint32 encodingRaw = 0;
    static constexpr qint32 encodingCopyRect = 1;
    // Largest desktop accepted (64 Mpx, 256 MiB of pixels).
    static constexpr qint64 maxDesktopPixels = 64LL * 1024 * 1024;

    explicit RFBProtocolHandler(RFBTransport *transport);

    // Version, security type None, ClientInit, ServerInit, then the pixel format, the encodings
    // and a full FramebufferUpdateRequest. Servers below 3.8 are refused; a desktop above
    // maxDesktopPixels too. Called once, before anything else.
    QCoro::Task<RFBServerInit> performHandshake();

    // Lets the event loop run whenever a FramebufferUpdate has applied about `pixels` pixels
    // since it last did (each rectangle counts at least 256), so that no update holds the thread
    // for long. 0, the default, never yields: for callers that feed the reader themselves.
    void setPixelsPerSlice(qint64 pixels) { m_pixelsPerSlice = pixels; }

    // Set by the handshake once ServerInit has been read.
    const std::optional<RFBServerInit> &serverInit() const { return m_serverInit; }

    // Reads one server message. A FramebufferUpdate's pixels go straight into `framebuffer` as
    // they arrive (Raw rows, CopyRect moves), in the server's order; the result holds the
    // rectangles' headers. The framebuffer must stay alive while the read runs.
    QCoro::Task<RFBServerMessage> readServerMessage(RFBFramebuffer &framebuffer);

    void sendSetPixelFormat();
    void sendSetEncodings(const QList<qint32> &encodings);
    void sendClientCutText(const QString &text);

    // The client messages, each complete, in wire order.
    static QByteArray setPixelFormatMessage();
    static QByteArray setEncodingsMessage(const QList<qint32> &encodings);
    static QByteArray framebufferUpdateRequestMessage(
        bool incremental, quint16 x, quint16 y, quint16 width, quint16 height);
    static QByteArray keyEventMessage(bool down, quint32 key);
    static QByteArray pointerEventMessage(quint8 buttonMask, quint16 x, quint16 y);
    // The text goes as Latin-1, the clipboard encoding of RFB; other characters become "?".
    static QByteArray clientCutTextMessage(const QString &text);

    // Text received in a ServerCutText: UTF-8 when it is valid UTF-8, else Latin-1.
    static QString decodeCutText(QByteArrayView bytes);

private:
    QCoro::Task<QByteArray> read(qint64 n);
    QCoro::Task<quint8> readU8();
    QCoro::Task<quint32> readU32();
    QCoro::Task<> securityPhase();
    QCoro::Task<> readSecurityResult();
    QCoro::Task<RFBServerInit> readServerInitMessage();
    QCoro::Task<QList<RFBRect>> readFramebufferUpdate(RFBFramebuffer &framebuffer);
    QCoro::Task<> readRawPixels(const RFBRect &rect, RFBFramebuffer &framebuffer);
    QCoro::Task<> readColourMapEntries();
    QCoro::Task<RFBServerMessage> readServerCutText();
    WebSocketBuffer &buffer();
    void send(const QByteArray &bytes);

    QPointer<RFBTransport> m_transport;
    std::optional<RFBServerInit> m_serverInit;
    qint64 m_pixelsPerSlice = 0;
};
