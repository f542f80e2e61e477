// The VNC session manager against a scripted RFB peer: the key and pointer tables as the peer
// receives them, an update rendered and paced, the clipboard rules, and session lifetimes.

#include "vnc/VNCTestSupport.h"

#include "rfb/RFBFramebuffer.h"
#include "support/LogCapture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTimer>

namespace {

// A client KeyEvent as the RFB protocol lays it out: type 4, the down flag, two padding bytes and
// the 32-bit keysym, 8 bytes in all.
QByteArray keyEvent(bool down, quint32 key)
{
    return QByteArray("\x04", 1) + char(down ? 1 : 0) + QByteArray(2, 0) + u32(key);
}

// A client PointerEvent: type 5, the button mask, then x and y as 16-bit values, 6 bytes in all.
QByteArray pointerEvent(quint8 mask, quint16 x, quint16 y)
{
    return QByteArray("\x05", 1) + char(mask) + u16(x) + u16(y);
}

// A client cut-text message: type 6, three padding bytes, the 32-bit length and the Latin-1 text.
QByteArray cutText(const QByteArray &latin1)
{
    return QByteArray("\x06\0\0\0", 4) + u32(quint32(latin1.size())) + latin1;
}

// Sends a marker key and waits until the peer has it: everything sent before it has arrived.
bool flushed(ScriptedSession &session)
{
    // The manager's key code 6 must produce this key-down event. The peer receives bytes in order,
    // so seeing it at the end means all input before it has arrived. Its 8 bytes are what the
    // clipboard test strips or counts.
    const QByteArray marker = keyEvent(true, 0x7A);
    session.manager.sendKeyEvent(6, true); // z
    return waitUntil([&] { return session.peer.received.endsWith(marker); });
}

} // namespace

// Key codes with and without shift map to keysyms, and no value means the key sends nothing, as
// for 82 and 10. Codes 36 and 52 give the same keysym, and 36 keeps it when shifted.
TEST(VNCKeys, keysymTable)
{
    struct Case {
        uint16_t code;
        bool shifted;
        std::optional<quint32> keysym;
    };
    const Case cases[] = {
        { 0, false, 0x61 }, { 82, false, std::nullopt }, { 10, false, std::nullopt },
        { 36, false, 0xFF0D }, { 52, false, 0xFF0D }, { 0, true, 0x41 }, { 18, true, 0x21 },
        { 27, true, 0x5F }, { 50, true, 0x7E }, { 36, true, 0xFF0D }, { 56, false, 0xFFE1 },
        { 111, false, 0xFFC9 }, { 117, false, 0xFFFF },
    };
    for (const Case &c : cases)
        EXPECT_EQ(VNCSessionManager::keysym(c.code, c.shifted), c.keysym)
            << "key " << c.code << (c.shifted ? " shifted" : "");
}

// buttonMask takes the mask before an event plus the event's flags. In these cases Down with a
// button sets its bit, and the button without Down clears it. Move keeps held buttons, and a wheel
// step sets 8 or 16 depending on direction. That wheel bit is cleared by the next event, so 9
// becomes 1, and 17 becomes 5 once button bit 4 is added. An unknown flag bit changes nothing.
TEST(VNCPointer, buttonMasks)
{
    using namespace PointerFlags;
    struct Case {
        quint8 before;
        uint16_t flags;
        quint8 after;
    };
    const Case cases[] = {
        { 0, Down | Button1, 1 }, { 1, Button1, 0 }, { 0, Down | Button2, 4 }, { 4, Button2, 0 },
        { 1, Move, 1 }, { 5, Move, 5 }, { 0, Wheel | 0x78, 8 }, { 0, Wheel | WheelNegative | 0x88, 16 },
        { 9, Move, 1 }, { 17, Down | Button2, 5 }, { 1, Down | 0x4000, 1 },
    };
    for (const Case &c : cases)
        EXPECT_EQ(VNCSessionManager::buttonMask(c.before, c.flags), c.after)
            << "mask " << int(c.before) << " flags 0x" << std::hex << c.flags;
}

TEST(VNCSessionManager, inputReachesThePeerOnlyWhileConnected)
{
    ScriptedSession session;
    ASSERT_TRUE(session.peer.listen());
    session.manager.connectDirect(QStringLiteral("127.0.0.1"), session.peer.port());
    ASSERT_TRUE(waitUntil([&] { return bool(session.peer.client); }));
    // Connecting: nothing goes out.
    session.manager.sendKeyEvent(0, true);
    session.manager.sendMouseEvent(PointerFlags::Down | PointerFlags::Button1, 1, 1);
    session.peer.send(goodHandshake(4, 4));
    ASSERT_TRUE(reachesState(session.manager, VNCSessionState::Case::connected));
    // Waits out the client's own handshake messages before any input is sent.
    ASSERT_TRUE(waitUntil([&] { return session.peer.received.size() >= 56; }));
    // The button press sent while connecting left no trace in the mask.
    EXPECT_EQ(session.manager.currentButtonMask(), 0);

    using namespace PointerFlags;
    VNCSessionManager &manager = session.manager;
    manager.sendKeyEvent(0, true);
    manager.sendKeyEvent(0, false);
    manager.sendKeyEvent(82, true); // a keypad key: nothing
    manager.sendKeyEvent(60, true); // right Shift
    manager.sendKeyEvent(18, true);
    manager.sendKeyEvent(18, false);
    manager.sendKeyEvent(60, false);
    manager.sendMouseEvent(Down | Button1, 10, 20);
    manager.sendMouseEvent(Move, 11, 20);
    manager.sendMouseEvent(Button1, 11, 20);
    // After a wheel step the manager sends a release with mask 0, so these five mouse calls reach
    // the peer as six pointer events.
    manager.sendMouseEvent(Wheel | WheelNegative | 0x88, 11, 20);
    manager.sendMouseEvent(Move, 12, 20);
    ASSERT_TRUE(flushed(session));
    // Right Shift goes down and up as 0xFFE2 around key 18, which is sent as its shifted keysym
    // 0x21; the keypad key adds nothing.
    const QByteArray expected = keyEvent(true, 0x61) + keyEvent(false, 0x61) + keyEvent(true, 0xFFE2)
        + keyEvent(true, 0x21) + keyEvent(false, 0x21) + keyEvent(false, 0xFFE2)
        + pointerEvent(1, 10, 20) + pointerEvent(1, 11, 20) + pointerEvent(0, 11, 20)
        + pointerEvent(16, 11, 20) + pointerEvent(0, 11, 20) + pointerEvent(0, 12, 20)
        + keyEvent(true, 0x7A);
    // Compared as spaced hex, so a mismatch shows the bytes.
    EXPECT_EQ(session.sent().toHex(' '), expected.toHex(' '));
}

TEST(VNCSessionManager, anUpdateIsRenderedAndTheNextOneRequested)
{
    ScriptedSession session;
    ASSERT_TRUE(session.start(4, 4));
    EXPECT_EQ(session.manager.desktopWidth(), 4);
    EXPECT_TRUE(session.manager.framebufferImage().isNull());

    // One Raw rectangle of 2×2 at (0, 0): pixels 0x11..0x1f as blue, green, red, unused.
    QByteArray pixels;
    for (int i = 0; i < 16; ++i)
        pixels.append(char(0x10 + i));
    int images = 0;
    QObject::connect(&session.manager, &VNCSessionManager::framebufferImageChanged, [&] { ++images; });
    // A FramebufferUpdate with one Raw rectangle: type 0, padding, count 1, x 0, y 0, width 2,
    // height 2, encoding 0, then 16 pixel bytes.
    session.peer.send(QByteArray("\x00\x00", 2) + u16(1) + u16(0) + u16(0) + u16(2) + u16(2) + u32(0) + pixels);
    ASSERT_TRUE(waitUntil([&] { return images == 1; }));
    const RFBFramebuffer *buffer = session.manager.pixelBuffer();
    ASSERT_TRUE(buffer);
    const QByteArray bytes(reinterpret_cast<const char *>(buffer->bytes()), buffer->byteCount());
    // Each buffer row is 4 pixels of 4 bytes, so the rectangle's first row lands at bytes 0..7 and
    // its second at 16..23, while bytes 8..15, the rest of row 0, stay zero.
    EXPECT_EQ(bytes.mid(0, 8), pixels.mid(0, 8));
    EXPECT_EQ(bytes.mid(16, 8), pixels.mid(8, 8));
    EXPECT_EQ(bytes.mid(8, 8), QByteArray(8, 0));
    QImage image = session.manager.framebufferImage();
    EXPECT_EQ(image.format(), QImage::Format_RGB32);
    EXPECT_EQ(image.size(), QSize(4, 4));
    EXPECT_EQ(image.pixel(1, 1), 0xFF1e1d1cu); // bytes 1c 1d 1e 1f: the unused byte made opaque
    // Outside the rectangle the buffer is zero, which shows as opaque black.
    EXPECT_EQ(image.pixel(3, 3), 0xFF000000u);
    ASSERT_TRUE(waitUntil([&] { return session.sent().size() == 10; }));
    // After rendering, the client asks for the next update with an incremental
    // FramebufferUpdateRequest covering the whole 4 by 4 desktop.
    EXPECT_EQ(session.sent(), QByteArray("\x03\x01\x00\x00\x00\x00\x00\x04\x00\x04", 10));

    // A CopyRect one row up over itself (a scroll): rows 1..3 move to 0..2 intact.
    session.peer.send(QByteArray("\x00\x00", 2) + u16(1) + u16(0) + u16(0) + u16(4) + u16(3) + u32(1) + u16(0) + u16(1));
    ASSERT_TRUE(waitUntil([&] { return images == 2; }));
    image = session.manager.framebufferImage();
    EXPECT_EQ(image.pixel(1, 0), 0xFF1e1d1cu);
    // Pixel (0,0) took the old (0,1), which was bytes 8..11 of the Raw data; (1,1) took the old
    // (1,2), which was zero.
    EXPECT_EQ(image.pixel(0, 0), 0xFF1a1918u);
    EXPECT_EQ(image.pixel(1, 1), 0xFF000000u);
    // The second update is followed by a second 10-byte request.
    EXPECT_TRUE(waitUntil([&] { return session.sent().size() == 20; }));
}

TEST(VNCSessionManager, aFloodOfCopyRectsLetsTheEventLoopRunAndAnEmptyUpdateRendersNothing)
{
    ScriptedSession session;
    ASSERT_TRUE(session.start(1920, 1080));
    int images = 0;
    int ticksAtImage = -1;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    QObject::connect(&session.manager, &VNCSessionManager::framebufferImageChanged, [&] {
        ++images;
        ticksAtImage = ticks;
    });

    // An empty update: nothing to render, the next one is still asked for.
    session.peer.send(QByteArray("\x00\x00", 2) + u16(0));
    ASSERT_TRUE(waitUntil([&] { return session.sent().size() == 10; }));
    EXPECT_EQ(images, 0);

    // 200 full-screen CopyRects in one update, all sent at once: the reader applies them a
    // slice at a time, and the event loop runs between the slices.
    QByteArray update = QByteArray("\x00\x00", 2) + u16(200);
    // Each rectangle is 16 bytes: the full width, one row short of the height, copied from one row
    // down.
    for (int i = 0; i < 200; ++i)
        update += u16(0) + u16(0) + u16(1920) + u16(1079) + u32(1) + u16(0) + u16(1);
    // A zero-interval timer ticks once per pass of the event loop, so ticksAtImage records how
    // many passes ran before the image was signalled.
    ticker.start(0);
    session.peer.send(update);
    ASSERT_TRUE(waitUntil([&] { return images == 1; }));
    ticker.stop();
    // At least 100 passes while 200 rectangles were applied shows that the reader yielded between
    // slices.
    EXPECT_GE(ticksAtImage, 100) << "the event loop ran " << ticksAtImage << " times during the update";
    EXPECT_TRUE(waitUntil([&] { return session.sent().size() == 20; }));
}

TEST(VNCSessionManager, clipboardRulesDecideWhatIsSent)
{
    ScriptedSession session;
    ASSERT_TRUE(session.start());
    QClipboard *clipboard = QGuiApplication::clipboard();
    struct Case {
        QString text;
        bool sent;
    };
    // In order: each sent text becomes the last one sent.
    const Case cases[] = {
        { "hello", true }, { "hello world", false }, { "say hello", false }, { "help", true },
        { "log [CLIPRDR] line", false }, { "clipboard category: VNC", false },
        { "the clipboard", true }, { QString(10000, 'y'), true }, { QString(10001, 'z'), false },
    };
    // In these cases a text that holds the last sent one is not sent, as "hello world" and "say
    // hello" hold "hello", while "help" is sent. The two log-like lines are not sent, and the size
    // limit admits 10,000 characters but not 10,001.
    for (const Case &c : cases) {
        // Cleared for each case, so only this case's message and the marker are counted.
        session.peer.received.clear();
        clipboard->setText(c.text);
        session.manager.checkPasteboard();
        ASSERT_TRUE(flushed(session));
        const QByteArray wanted = c.sent ? cutText(c.text.toLatin1()) : QByteArray();
        // chopped(8) drops the 8-byte marker key event, leaving just the cut text, or nothing when
        // the text was skipped.
        EXPECT_EQ(session.peer.received.chopped(8).size(), wanted.size()) << c.text.left(40).toStdString();
        EXPECT_TRUE(session.peer.received.startsWith(wanted)) << c.text.left(40).toStdString();
    }
    // A change already seen is not looked at again.
    session.peer.received.clear();
    session.manager.checkPasteboard();
    ASSERT_TRUE(flushed(session));
    // Only the marker arrives, because the unchanged clipboard is not sent again.
    EXPECT_EQ(session.peer.received.size(), 8);
}

TEST(VNCSessionManager, aRemoteClipboardOverTheLimitIsLoggedAsSkippedWithItsSize)
{
    ScriptedSession session;
    ASSERT_TRUE(session.start());
    LogCapture logs;
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("local"));
    // ServerCutText: type 3, padding, length, text.
    const auto serverCutText = [](const QByteArray &text) { return QByteArray("\x03\0\0\0", 4) + u32(quint32(text.size())) + text; };
    // 2 MiB of text is sent, then a small one; the small one reaching the clipboard shows the
    // reader skipped the whole large message and stayed in step.
    session.peer.send(serverCutText(QByteArray(2 * 1024 * 1024, 'x')));
    session.peer.send(serverCutText("small"));
    ASSERT_TRUE(waitUntil([&] { return clipboard->text() == QStringLiteral("small"); }));
    const QStringList lines = logs.lines(QStringLiteral("VNC"));
    // 2097152 is the byte length of the skipped text: exactly one line reports it, and no line
    // reports zero characters.
    EXPECT_EQ(lines.filter(QStringLiteral("skipped: 2097152 bytes")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.filter(QStringLiteral("(0 chars)")).isEmpty()) << lines.join('\n').toStdString();
}

TEST(VNCSessionManager, disconnectEndsAnyWaitAndTheStateFollows)
{
    LogCapture logs;
    {
        SCOPED_TRACE("the handshake is never answered");
        ScriptedRFBPeer peer;
        ASSERT_TRUE(peer.listen());
        VNCSessionManager manager;
        manager.connectDirect(QStringLiteral("127.0.0.1"), peer.port());
        ASSERT_TRUE(waitUntil([&] { return bool(peer.client); }));
        // Disconnect sets disconnected at once and closes the socket, even though the handshake
        // never finished.
        manager.disconnect();
        EXPECT_EQ(manager.state(), VNCSessionState::disconnected());
        EXPECT_TRUE(waitUntil([&] { return !peer.client || peer.client->state() != QAbstractSocket::ConnectedState; }));
    }
    {
        SCOPED_TRACE("a WebSocket whose upgrade is never answered");
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        VNCSessionManager manager;
        // A plain TCP server that accepts the connection but never answers the WebSocket upgrade.
        manager.connect(QUrl(QStringLiteral("ws://127.0.0.1:%1/vnc").arg(silent.serverPort())),
            QStringLiteral("t"), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
        manager.disconnect();
        EXPECT_EQ(manager.state(), VNCSessionState::disconnected());
        // Nothing of the ended session acts later.
        manager.disconnect();
        // The send after the end only logs that it was skipped, and the repeated disconnect before
        // it leaves the state as it was.
        manager.sendClipboard(QStringLiteral("late"));
        EXPECT_EQ(manager.state(), VNCSessionState::disconnected());
    }
    const QStringList lines = logs.lines(QStringLiteral("VNC"));
    EXPECT_TRUE(lines.contains("INFO VNC session cancelled (normal disconnect)")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("CRITICAL VNC clipboard send skipped: not connected or no handler"));
    // Three disconnect calls in all yield two "disconnecting" lines.
    EXPECT_EQ(lines.count("INFO VNC disconnecting"), 2);
}

TEST(VNCSessionManager, aNewSessionIsNotTouchedByTheEndOfTheOldOne)
{
    LogCapture logs;
    ScriptedSession first;
    ASSERT_TRUE(first.start());
    ScriptedRFBPeer second;
    ASSERT_TRUE(second.listen());

    // A new port while the first session runs: the old one ends, the new one connects.
    first.manager.reconnectOnNewPort(second.port());
    EXPECT_EQ(first.manager.state(), VNCSessionState::disconnected());
    ASSERT_TRUE(waitUntil([&] { return bool(second.client); }));
    // The manager now keeps the new port as its direct port.
    EXPECT_EQ(first.manager.lastDirectPort(), second.port());
    second.send(goodHandshake(8, 2));
    ASSERT_TRUE(reachesState(first.manager, VNCSessionState::Case::connected));
    EXPECT_EQ(first.manager.desktopWidth(), 8);
    // The first peer's connection is closed.
    EXPECT_TRUE(waitUntil([&] { return !first.peer.client || first.peer.client->state() != QAbstractSocket::ConnectedState; }));

    // The window restarts a running session: the old one is ended, the new one stays untouched.
    ScriptedRFBPeer third;
    ASSERT_TRUE(third.listen());
    // Puts the manager in connecting while the session on the second peer still runs; the new
    // connect must close that session and report only its own states.
    first.manager.setState(VNCSessionState::connecting());
    first.manager.connectDirect(QStringLiteral("127.0.0.1"), third.port());
    ASSERT_TRUE(waitUntil([&] { return bool(third.client); }));
    EXPECT_EQ(first.manager.state(), VNCSessionState::connecting());
    third.send(goodHandshake(2, 2));
    ASSERT_TRUE(reachesState(first.manager, VNCSessionState::Case::connected));
    // The second peer's connection ends while the state stays connected for the third.
    EXPECT_TRUE(waitUntil([&] { return !second.client || second.client->state() != QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(first.manager.state(), VNCSessionState::connected());
    EXPECT_EQ(first.manager.desktopWidth(), 2);

    const QStringList lines = logs.lines(QStringLiteral("VNC"));
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO VNC reconnecting on new port %1").arg(second.port())));
    EXPECT_TRUE(lines.contains(QStringLiteral("INFO VNC direct connect to 127.0.0.1:%1").arg(second.port())));
}

TEST(VNCSessionManager, deletingTheManagerEndsItsSession)
{
    // Covers both a session that is connected and one still waiting for the handshake.
    for (const bool handshake : { true, false }) {
        SCOPED_TRACE(handshake ? "connected" : "waiting for the handshake");
        ScriptedRFBPeer peer;
        ASSERT_TRUE(peer.listen());
        auto manager = std::make_unique<VNCSessionManager>();
        manager->connectDirect(QStringLiteral("127.0.0.1"), peer.port());
        ASSERT_TRUE(waitUntil([&] { return bool(peer.client); }));
        if (handshake) {
            peer.send(goodHandshake(4, 4));
            ASSERT_TRUE(reachesState(*manager, VNCSessionState::Case::connected));
        }
        // Destroying the manager by itself must close its socket.
        manager.reset();
        EXPECT_TRUE(waitUntil([&] { return !peer.client || peer.client->state() != QAbstractSocket::ConnectedState; }))
            << "the connection outlived its manager";
    }
}

TEST(VNCSessionManager, anEmptyDesktopConnectsWithoutAnImage)
{
    ScriptedSession session;
    ASSERT_TRUE(session.start(0, 0));
    // A 0 by 0 desktop gives a buffer of no bytes.
    EXPECT_EQ(session.manager.pixelBuffer()->byteCount(), 0);
    session.peer.send(QByteArray("\x00\x00\x00\x00", 4)); // an update without rectangles
    // The empty update is still answered with a request, no image appears, and the session stays
    // connected.
    ASSERT_TRUE(waitUntil([&] { return session.sent().size() == 10; }));
    EXPECT_TRUE(session.manager.framebufferImage().isNull());
    EXPECT_EQ(session.manager.state(), VNCSessionState::connected());
}
