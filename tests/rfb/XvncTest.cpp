// The RFB client against a real TigerVNC Xvnc, with X clients drawing on its display.
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBTestSupport.h"
#include "support/XvncLauncher.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Returns null after recording the launcher's exception, so callers stop with ASSERT_TRUE instead
// of the test ending on an uncaught exception.
std::unique_ptr<XvncLauncher> startXvnc(XvncOptions options = {})
{
    try {
        return std::make_unique<XvncLauncher>(std::move(options));
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return nullptr;
    }
}

// A connected, handshaken client of one Xvnc, reading as a session would.
struct XvncSession {
    // Declared before handler, which is given a raw pointer to it: the transport is built first
    // and destroyed last.
    std::unique_ptr<TCPTransport> transport;
    std::unique_ptr<RFBProtocolHandler> handler;
    RFBServerInit serverInit;
    RFBFramebuffer framebuffer;

    explicit XvncSession(const XvncLauncher &xvnc)
        : transport(std::make_unique<TCPTransport>(QStringLiteral("127.0.0.1"), xvnc.rfbPort()))
        , handler(std::make_unique<RFBProtocolHandler>(transport.get()))
    {
    }
    // Closing the transport when the session goes out of scope ends any read still waiting on the
    // socket.
    ~XvncSession() { transport->close(); }

    void handshake()
    {
        // connect and handshake must both run before readUntil or pixel; the framebuffer is sized
        // from ServerInit only here.
        runSync(transport->connect());
        serverInit = runSync(handler->performHandshake());
        framebuffer = RFBFramebuffer(serverInit.width, serverInit.height);
    }

    // Reads messages until one satisfies `wanted` (at most `limit` of them), asking for the next
    // update after each applied one; every message read is kept in `seen`.
    std::optional<RFBServerMessage> readUntil(
        const std::function<bool(const RFBServerMessage &)> &wanted, int limit = 50)
    {
        for (int i = 0; i < limit; ++i) {
            // Each read has its own 20-second limit, so a server that stops sending fails the read
            // instead of hanging the loop.
            RFBServerMessage message = runSync(handler->readServerMessage(framebuffer), 20'000);
            seen.append(message);
            if (message.kind == RFBServerMessage::Kind::framebufferUpdate)
                transport->send(RFBProtocolHandler::framebufferUpdateRequestMessage(
                    true, 0, 0, serverInit.width, serverInit.height));
            // The predicate runs after the message has been applied to the framebuffer, so it may
            // test pixels instead of the message.
            if (wanted(message))
                return message;
        }
        return std::nullopt;
    }

    // Pixel (x, y) as 0xRRGGBB.
    quint32 pixel(int x, int y) const
    {
        // Rows lie stride bytes apart and each pixel takes 4 bytes.
        const unsigned char *p = framebuffer.bytes() + y * framebuffer.stride() + x * 4;
        // Bytes are stored blue, green, red, so p[2] is the red channel and p[0] the blue one.
        return quint32(p[2]) << 16 | quint32(p[1]) << 8 | p[0];
    }

    QList<RFBServerMessage> seen;
};

XvncOptions sized(int width, int height)
{
    XvncOptions options;
    options.width = width;
    options.height = height;
    return options;
}

bool isUpdate(const RFBServerMessage &message)
{
    return message.kind == RFBServerMessage::Kind::framebufferUpdate;
}

// EXPECT rather than ASSERT: a failing X client marks the test failed but lets it go on, with the
// client's output printed.
int runOrFail(const XvncLauncher &xvnc, const QString &program, const QStringList &arguments)
{
    QString output;
    const int code = xvnc.runClient(program, arguments, &output);
    EXPECT_EQ(code, 0) << program.toStdString() << ": " << output.toStdString();
    return code;
}

} // namespace

TEST(Xvnc, handshakeFirstUpdateAndCopyRect)
{
    auto xvnc = startXvnc(sized(640, 480));
    ASSERT_TRUE(xvnc);
    runOrFail(
        *xvnc, QStringLiteral("xsetroot"), { QStringLiteral("-solid"), QStringLiteral("#3366cc") });

    XvncSession session(*xvnc);
    session.handshake();
    EXPECT_EQ(session.serverInit.width, 640);
    EXPECT_EQ(session.serverInit.height, 480);
    // 32 bits per pixel, depth 24, little-endian, true colour, 255 per channel, with red, green
    // and blue at shifts 16, 8 and 0.
    const RFBPixelFormat xvncFormat { 32, 24, false, true, 255, 255, 255, 16, 8, 0 };
    EXPECT_EQ(session.serverInit.pixelFormat, xvncFormat);

    // The first update covers the whole desktop in the root colour.
    ASSERT_TRUE(session.readUntil(isUpdate));
    // The centre and both corners of 640x480 show the first update covered the whole desktop.
    EXPECT_EQ(session.pixel(320, 240), 0x3366ccu);
    EXPECT_EQ(session.pixel(0, 0), 0x3366ccu);
    EXPECT_EQ(session.pixel(639, 479), 0x3366ccu);

    // Fills the 40x30 rectangle at (10, 10), covering pixels (10, 10) through (49, 39).
    runOrFail(*xvnc, TAMBERLYN_RFB_XDRAW, { "fill", "10", "10", "40", "30", "ff2200" });
    ASSERT_TRUE(session.readUntil([&](const RFBServerMessage &) {
        // Ignores the message itself and waits until the fill's last pixel has the fill colour,
        // whichever update brings it.
        return session.pixel(49, 39) == 0xff2200u;
    })) << "the filled rectangle never arrived";
    // One step past the corner, (50, 40) keeps the root colour.
    EXPECT_EQ(session.pixel(50, 40), 0x3366ccu);

    // XCopyArea reaches the client as one CopyRect, applied in place.
    runOrFail(*xvnc, TAMBERLYN_RFB_XDRAW, { "copy", "10", "10", "40", "30", "200", "300" });
    // Matches a message holding any CopyRect rectangle, whatever other rectangles it carries.
    const auto copied = session.readUntil([](const RFBServerMessage &message) {
        return std::any_of(message.rectangles.begin(), message.rectangles.end(),
            [](const RFBRect &rect) { return rect.encoding == RFBRect::copyRect; });
    });
    ASSERT_TRUE(copied) << "no CopyRect arrived";
    // Destination (200, 300), size 40x30, CopyRect, copied from source (10, 10).
    const RFBRect expected { 200, 300, 40, 30, RFBRect::copyRect, 10, 10 };
    EXPECT_EQ(copied->rectangles.count(expected), 1);
    EXPECT_EQ(session.pixel(200, 300), 0xff2200u);
    EXPECT_EQ(session.pixel(239, 329), 0xff2200u);
    // The copy covers x 200..239 and y 300..329, so (240, 330) lies just outside it.
    EXPECT_EQ(session.pixel(240, 330), 0x3366ccu);
}

TEST(Xvnc, bellAndClipboardText)
{
    auto xvnc = startXvnc(sized(320, 240));
    ASSERT_TRUE(xvnc);
    XvncSession session(*xvnc);
    session.handshake();
    ASSERT_TRUE(session.readUntil(isUpdate));

    // xkbbell rings the X bell, which should reach the client as a Bell message.
    runOrFail(*xvnc, QStringLiteral("xkbbell"), {});
    EXPECT_TRUE(session.readUntil([](const RFBServerMessage &message) {
        return message.kind == RFBServerMessage::Kind::bell;
    })) << "no Bell arrived";

    // Xvnc sends the clipboard as Latin-1; the reader turns "é" (E9) back into "é".
    ASSERT_TRUE(xvnc->startClient(QStringLiteral("xclip"),
        { QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard") },
        QString::fromUtf8("h\u00e9llo").toUtf8()));
    const auto cut = session.readUntil([](const RFBServerMessage &message) {
        return message.kind == RFBServerMessage::Kind::serverCutText;
    });
    ASSERT_TRUE(cut) << "no ServerCutText arrived";
    EXPECT_EQ(cut->text, QString::fromUtf8("h\u00e9llo"));
    // cutTextLength counts Latin-1 bytes: é is one byte, so "héllo" is 5; as UTF-8 it would be 6.
    EXPECT_EQ(cut->cutTextLength, 5u);
}

TEST(Xvnc, refusalsAndEnds)
{
    {
        SCOPED_TRACE("VncAuth only");
        XvncOptions options = sized(320, 240);
        options.securityTypes = { QStringLiteral("VncAuth") };
        auto xvnc = startXvnc(options);
        ASSERT_TRUE(xvnc);
        XvncSession session(*xvnc);
        runSync(session.transport->connect());
        // This Xvnc offers only type 2, RFB's VNC authentication, and the handler accepts only
        // None, naming the offered types in the error.
        EXPECT_EQ(failureOf(session.handler->performHandshake()),
            "VNC security failed: Server doesn't support 'None' security (types: [2])");
    }
    {
        SCOPED_TRACE("RFB 3.3 only");
        XvncOptions options = sized(320, 240);
        options.protocol33 = true;
        auto xvnc = startXvnc(options);
        ASSERT_TRUE(xvnc);
        XvncSession session(*xvnc);
        runSync(session.transport->connect());
        EXPECT_EQ(failureOf(session.handler->performHandshake()),
            "RFB protocol error: Unsupported server version: RFB 003.003\n");
    }
    {
        SCOPED_TRACE("desktop resized with xrandr");
        auto xvnc = startXvnc(sized(640, 480));
        ASSERT_TRUE(xvnc);
        XvncSession session(*xvnc);
        session.handshake();
        // The first update is read before resizing, so the resize hits a session already in its
        // reading loop.
        ASSERT_TRUE(session.readUntil(isUpdate));
        runOrFail(
            *xvnc, QStringLiteral("xrandr"), { QStringLiteral("-s"), QStringLiteral("800x600") });
        // A client without DesktopSize is dropped; reading ends with the disconnect, no hang.
        EXPECT_EQ(failureOf(session.handler->readServerMessage(session.framebuffer)),
            "Server disconnected unexpectedly");
    }
}
