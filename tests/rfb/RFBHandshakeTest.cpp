/*
 * Drives RFBProtocolHandler::performHandshake against a scripted peer on a real transport. Each
 * table case feeds the server's bytes, optionally closes the stream, and compares the failure text
 * and the exact bytes the client wrote. A successful handshake must return and keep its ServerInit
 * and send its setup messages. A long desktop name must be skipped without losing the stream's
 * place. The static client-message builders are compared with fixed byte strings.
 */
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBTestSupport.h"

#include <gtest/gtest.h>

namespace {

// One table row: the server's bytes in, the expected failure text, and the client's complete
// output when that is given.
struct HandshakeCase {
    const char *name;
    QByteArray server; // everything the server sends
    QString failure; // the expected description, "" for success
    // std::nullopt skips the check. A value compares everything the client wrote, so an empty
    // QByteArray asserts it wrote nothing at all.
    std::optional<QByteArray> clientSent; // all the client has sent (checked when set)
    bool endStream = false; // the server closes after its bytes
};

// Server bytes up to and past the security result: the 3.8 version line and a one-entry security
// list, then `result` as a 32-bit word and whatever `tail` follows.
QByteArray refusal(quint32 result, const QByteArray &tail)
{
    return QByteArray("RFB 003.008\n\x01\x01", 14) + u32(result) + tail;
}

} // namespace

// Every case runs on a fresh peer and handler, so bytes left over from one case never reach the
// next.
TEST(RFBHandshake, versionsSecurityAndResults)
{
    // What the client has written once it answers the version. Security failures expect exactly
    // this, or this followed by the security type it chose.
    const QByteArray answered("RFB 003.008\n");
    // Per the cases below, a 4095-byte reason is still read and reported in full, while a
    // 4096-byte one is not read.
    const QByteArray x4095(4095, 'x');
    const QList<HandshakeCase> cases = {
        { "3.8", goodHandshake(), "", {} },
        { "3.889 counts as higher", QByteArray("RFB 003.889\n") + goodHandshake().mid(12), "", {} },
        { "4.0", QByteArray("RFB 004.000\n") + goodHandshake().mid(12), "", {} },
        { "3.3 is refused before answering", QByteArray("RFB 003.003\n\x00\x00\x00\x01", 16),
            "RFB protocol error: Unsupported server version: RFB 003.003\n", QByteArray("") },
        { "garbage digits", QByteArray("RFB 00x.008\n"),
            "RFB protocol error: Unsupported server version: RFB 00x.008\n", QByteArray("") },
        { "not RFB", QByteArray("SSH-2.0-x\r\n\n"),
            "RFB protocol error: Invalid server version: SSH-2.0-x\r\n\n", QByteArray("") },
        { "types [2]", QByteArray("RFB 003.008\n\x01\x02", 14),
            "VNC security failed: Server doesn't support 'None' security (types: [2])", answered },
        { "types [2, 16]", QByteArray("RFB 003.008\n\x02\x02\x10", 15),
            "VNC security failed: Server doesn't support 'None' security (types: [2, 16])",
            answered },
        { "types [2, 1]",
            QByteArray("RFB 003.008\n\x02\x02\x01", 15) + u32(0) + serverInitBytes(4, 4), "", {} },
        { "refusal with reason", QByteArray("RFB 003.008\n\x00", 13) + u32(7) + "go away",
            "VNC security failed: go away", answered },
        { "refusal reason 2^32-1 is not read",
            QByteArray("RFB 003.008\n\x00", 13) + u32(0xffffffff) + "xx",
            "VNC security failed: reason too long", answered },
        { "result 1 without reason", refusal(1, u32(0)),
            "VNC security failed: Security handshake failed (code 1)", answered + '\x01' },
        { "result 1 reason 4095", refusal(1, u32(4095) + x4095), "VNC security failed: " + x4095,
            {} },
        { "result 1 reason 4096 unread", refusal(1, u32(4096) + "abc"),
            "VNC security failed: Security handshake failed (code 1)", {} },
        { "result 2 reason 2^32-1 unread", refusal(2, u32(0xffffffff)),
            "VNC security failed: Security handshake failed (code 2)", {} },
        { "result 1 then the stream ends", refusal(1, QByteArray("\x00", 1)),
            "VNC security failed: Security handshake failed (code 1)", {}, true },
        { "65535×65535 desktop",
            QByteArray("RFB 003.008\n\x01\x01", 14) + u32(0) + serverInitBytes(65535, 65535),
            QString::fromUtf8("RFB protocol error: Desktop size 65535\u00d765535 too large"), {} },
        { "ends inside ServerInit", goodHandshake().left(30), "Server disconnected unexpectedly",
            {}, true },
    };
    for (const HandshakeCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectedPeer connected;
        ASSERT_TRUE(connected.start());
        connected.peer.send(c.server);
        // Closing right after the bytes makes a read that runs past them fail instead of waiting.
        if (c.endStream)
            connected.peer.closeClient();
        // The handler reads from and writes to the transport whose other end is the scripted peer.
        RFBProtocolHandler handler(connected.transport.get());
        // failureOf gives the error text and, per the table's convention, an empty string on
        // success.
        EXPECT_EQ(failureOf(handler.performHandshake()), c.failure);
        if (c.clientSent) {
            // A marker after the handshake shows when everything it sent has arrived.
            connected.transport->send("!");
            EXPECT_TRUE(waitUntil([&] { return connected.peer.received.endsWith('!'); }));
            // The marker must directly follow the expected bytes, so anything extra the client
            // sent would show up.
            EXPECT_EQ(connected.peer.received, *c.clientSent + "!");
        }
    }
}

TEST(RFBHandshake, successSendsTheClientMessagesAndKeepsServerInit)
{
    ConnectedPeer connected;
    ASSERT_TRUE(connected.start());
    // A 1920×1080 desktop. The next 16 bytes are the server's pixel format, compared below with
    // `expected`.
    QByteArray init = QByteArray("RFB 003.008\n\x01\x01", 14) + u32(0) + u16(1920) + u16(1080);
    init += QByteArray("\x20\x18\x02\x01\x00\xff\x00\x7f\x00\x3f\x10\x08\x00\x00\x00\x00", 16);
    init += u32(0); // empty name
    connected.peer.send(init);

    RFBProtocolHandler handler(connected.transport.get());
    // runSync waits for the handshake and yields its ServerInit.
    const RFBServerInit serverInit = runSync(handler.performHandshake());
    EXPECT_EQ(serverInit.width, 1920);
    EXPECT_EQ(serverInit.height, 1080);
    EXPECT_EQ(serverInit.name, QString());
    const RFBPixelFormat expected { 32, 24, true, true, 255, 127, 63, 16, 8, 0 };
    EXPECT_EQ(serverInit.pixelFormat, expected);
    // The handler keeps the same ServerInit after returning it.
    ASSERT_TRUE(handler.serverInit());
    EXPECT_EQ(*handler.serverInit(), serverInit);

    // The client's full output, byte for byte: its version line and security choice, then three
    // fixed messages of 20, 12 and 10 bytes.
    const QByteArray sent = QByteArray("RFB 003.008\n\x01\x01", 14)
        + QByteArray("\x00\x00\x00\x00\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff"
                     "\x10\x08\x00\x00\x00\x00",
            20)
        + QByteArray("\x02\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00\x01", 12)
        + QByteArray("\x03\x00\x00\x00\x00\x00\x07\x80\x04\x38", 10);
    // Waits only until enough bytes have arrived, then compares all of them, so any trailing extra
    // bytes would fail the test.
    EXPECT_TRUE(waitUntil([&] { return connected.peer.received.size() >= sent.size(); }));
    EXPECT_EQ(connected.peer.received, sent);
}

TEST(RFBHandshake, longNamesAreSkippedAndTheStreamStaysInStep)
{
    ConnectedPeer connected;
    ASSERT_TRUE(connected.start());
    // A 70,000-byte name comes back empty, yet all its bytes must still be consumed; otherwise the
    // bell after it would not read as the next message.
    const QByteArray longName(70'000, 'n');
    connected.peer.send(QByteArray("RFB 003.008\n\x01\x01", 14) + u32(0)
        + serverInitBytes(4, 4, longName) + "\x02");
    RFBProtocolHandler handler(connected.transport.get());
    EXPECT_EQ(runSync(handler.performHandshake()).name, QString());
    RFBFramebuffer framebuffer(4, 4);
    EXPECT_EQ(runSync(handler.readServerMessage(framebuffer)).kind, RFBServerMessage::Kind::bell);

    // Names decode as UTF-8 with invalid bytes replaced, so the lone 0xff becomes U+FFFD.
    ConnectedPeer utf8;
    ASSERT_TRUE(utf8.start());
    utf8.peer.send(QByteArray("RFB 003.008\n\x01\x01", 14) + u32(0)
        + serverInitBytes(4, 4, "caf\xc3\xa9 \xff"));
    RFBProtocolHandler second(utf8.transport.get());
    EXPECT_EQ(runSync(second.performHandshake()).name, QString::fromUtf8("caf\u00e9 \ufffd"));
}

TEST(RFBClientMessages, builders)
{
    EXPECT_EQ(RFBProtocolHandler::keyEventMessage(true, 97),
        QByteArray("\x04\x01\x00\x00\x00\x00\x00\x61", 8));
    EXPECT_EQ(RFBProtocolHandler::keyEventMessage(false, 0xffe1),
        QByteArray("\x04\x00\x00\x00\x00\x00\xff\xe1", 8));
    EXPECT_EQ(RFBProtocolHandler::pointerEventMessage(1, 300, 2),
        QByteArray("\x05\x01\x01\x2c\x00\x02", 6));
    EXPECT_EQ(RFBProtocolHandler::framebufferUpdateRequestMessage(true, 0, 0, 4, 4),
        QByteArray("\x03\x01\x00\x00\x00\x00\x00\x04\x00\x04", 10));
    // The negative encoding -239 goes out as its 32-bit two's complement.
    EXPECT_EQ(RFBProtocolHandler::setEncodingsMessage({ 0, 1, -239 }),
        QByteArray("\x02\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x01\xff\xff\xff\x11", 16));
    // Cut text goes as Latin-1; characters outside it (one "?" per character) are replaced.
    EXPECT_EQ(RFBProtocolHandler::clientCutTextMessage(QString()),
        QByteArray("\x06\x00\x00\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(RFBProtocolHandler::clientCutTextMessage(QString::fromUtf8("\u00e9")),
        QByteArray("\x06\x00\x00\x00\x00\x00\x00\x01\xe9", 9));
    // The euro sign and the emoji each become one "?", even though the emoji is two UTF-16 units.
    // The length word therefore counts 4.
    EXPECT_EQ(RFBProtocolHandler::clientCutTextMessage(QString::fromUtf8("a\u20ac\U0001F600b")),
        QByteArray("\x06\x00\x00\x00\x00\x00\x00\x04"
                   "a??b",
            12));
}
