/*
 * Tests RFBProtocolHandler::readServerMessage after a successful handshake for a 4×4 desktop. Each
 * message must parse to the expected RFBServerMessage and consume exactly its own bytes. Raw
 * pixels and CopyRects must land clipped in the RFBFramebuffer, and malformed or cut-short input
 * must fail with a fixed text. The byte builders here frame FramebufferUpdate rectangles and cut
 * text, and ReadyHandler bundles the peer, handler and framebuffer. MemoryTransport lets a test
 * feed bytes in pieces of a chosen size and check that the result does not depend on how the
 * stream is split.
 */
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Position and size as 16-bit words, then the encoding as a 32-bit word; the cast keeps the bit
// pattern of negative codes.
QByteArray rectHeader(quint16 x, quint16 y, quint16 w, quint16 h, qint32 encoding)
{
    return u16(x) + u16(y) + u16(w) + u16(h) + u32(quint32(encoding));
}

// Wraps whole rectangles in an update whose count field is rects.size(); each entry must already
// hold its header and data.
QByteArray update(const QList<QByteArray> &rects)
{
    QByteArray bytes = QByteArray("\x00\x00", 2) + u16(quint16(rects.size()));
    for (const QByteArray &rect : rects)
        bytes += rect;
    return bytes;
}

// The length word is taken from text.size(). The failure case below builds the header by hand to
// claim more bytes than follow.
QByteArray cutText(const QByteArray &text)
{
    return QByteArray("\x03\x00\x00\x00", 4) + u32(quint32(text.size())) + text;
}

// A handler past a successful handshake for a 4×4 desktop, over a scripted peer.
struct ReadyHandler {
    ConnectedPeer connected;
    std::unique_ptr<RFBProtocolHandler> handler;
    // Matches the 4×4 desktop in the handshake.
    RFBFramebuffer framebuffer { 4, 4 };

    // Returns false only when the peer cannot start; the handshake is run with runSync and
    // expected to succeed.
    bool start()
    {
        if (!connected.start())
            return false;
        connected.peer.send(goodHandshake(4, 4));
        handler = std::make_unique<RFBProtocolHandler>(connected.transport.get());
        runSync(handler->performHandshake());
        return true;
    }
    // Reads the next message, with any pixel data written into framebuffer.
    RFBServerMessage read() { return runSync(handler->readServerMessage(framebuffer)); }
    QByteArray row(int y) const
    {
        // 16 bytes is 4 pixels of 4 bytes, taken as the row length instead of asking the
        // framebuffer for its stride.
        return QByteArray(reinterpret_cast<const char *>(framebuffer.bytes()) + y * 16, 16);
    }
};

} // namespace

TEST(RFBReader, messagesConsumeExactlyTheirBytes)
{
    using Kind = RFBServerMessage::Kind;
    struct Case {
        const char *name;
        QByteArray bytes;
        RFBServerMessage expected;
    };
    // A 3×1 CopyRect at (1, 2) with source (0, 1), matching the "copyrect" case's header and its
    // two source words.
    const RFBRect copy { 1, 2, 3, 1, RFBRect::copyRect, 0, 1 };
    const QList<Case> cases = {
        { "bell", "\x02", RFBServerMessage::bell() },
        { "empty update", update({}), RFBServerMessage::framebufferUpdate({}) },
        { "raw of width 0", update({ rectHeader(1, 1, 0, 3, 0) }),
            RFBServerMessage::framebufferUpdate({ { 1, 1, 0, 3, RFBRect::raw, 0, 0 } }) },
        { "copyrect", update({ rectHeader(1, 2, 3, 1, 1) + u16(0) + u16(1) }),
            RFBServerMessage::framebufferUpdate({ copy }) },
        { "colour map of 2", QByteArray("\x01\x00\x00\x05\x00\x02", 6) + QByteArray(12, 'c'),
            RFBServerMessage::setColourMapEntries() },
        { "empty cut text", cutText(""), RFBServerMessage::serverCutText("", 0) },
        { "Latin-1 cut text", cutText("h\xe9llo"),
            RFBServerMessage::serverCutText(QString::fromUtf8("h\u00e9llo"), 5) },
        { "UTF-8 cut text", cutText("\xc3\xa9\xe2\x82\xac"),
            RFBServerMessage::serverCutText(QString::fromUtf8("\u00e9\u20ac"), 5) },
        { "invalid UTF-8 reads as Latin-1", cutText("\xc3("),
            RFBServerMessage::serverCutText(QString::fromUtf8("\u00c3("), 2) },
        { "cut text over 1 MiB is skipped", cutText(QByteArray(1024 * 1024 + 1, 'z')),
            RFBServerMessage::serverCutText("", 1024 * 1024 + 1) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadyHandler ready;
        ASSERT_TRUE(ready.start());
        // The trailing bell shows where the message ended: if the message consumed too many or too
        // few bytes, the second read would not be a bell.
        ready.connected.peer.send(c.bytes + "\x02");
        EXPECT_EQ(ready.read(), c.expected);
        EXPECT_EQ(ready.read().kind, Kind::bell); // the next message starts where this one ended
    }
}

TEST(RFBReader, rawPixelsLandInTheFramebufferClipped)
{
    ReadyHandler ready;
    ASSERT_TRUE(ready.start());
    // 2×3 at (1, 1), then a 2×2 at (3, 3) that sticks out right and below, then one far outside.
    QByteArray pixels;
    // Six pixels of 4 bytes each, 'a' to 'f', fill the 2×3 rectangle row by row.
    for (int i = 0; i < 6; ++i)
        pixels += QByteArray(4, char('a' + i));
    ready.connected.peer.send(
        update({ rectHeader(1, 1, 2, 3, 0) + pixels, rectHeader(3, 3, 2, 2, 0) + "PPPPQQQQRRRRSSSS",
            rectHeader(100, 100, 1, 1, 0) + "ZZZZ" })
        + "\x02");
    const RFBServerMessage message = ready.read();
    // All three rectangles are reported, including the clipped one and the one wholly outside.
    ASSERT_EQ(message.rectangles.size(), 3);
    EXPECT_EQ(message.rectangles[0], (RFBRect { 1, 1, 2, 3, RFBRect::raw, 0, 0 }));
    const QByteArray black(4, 0);
    EXPECT_EQ(ready.row(0), QByteArray(16, 0));
    EXPECT_EQ(ready.row(1), black + "aaaabbbb" + black);
    EXPECT_EQ(ready.row(2), black + "ccccdddd" + black);
    // Row 3 gets the first rect's last row at x 1..2 and only P at x 3. Q lies past the right
    // edge, and R and S are on row 4, below the desktop.
    EXPECT_EQ(ready.row(3), black + "eeeeffffPPPP");
    // The clipped and outside bytes were still consumed, so the bell reads next.
    EXPECT_EQ(ready.read().kind, RFBServerMessage::Kind::bell);
}

TEST(RFBReader, copyRectFollowsTheRawRectsBeforeIt)
{
    ReadyHandler ready;
    ASSERT_TRUE(ready.start());
    // The CopyRect moves the 2×1 at (0, 0) to (2, 3), so it must see AAAABBBB written by the raw
    // rect earlier in the same update.
    ready.connected.peer.send(update(
        { rectHeader(0, 0, 2, 1, 0) + "AAAABBBB", rectHeader(2, 3, 2, 1, 1) + u16(0) + u16(0) }));
    ready.read();
    EXPECT_EQ(ready.row(3), QByteArray(8, 0) + "AAAABBBB");
}

TEST(RFBReader, failures)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        QString failure;
    };
    const QList<Case> cases = {
        { "type 7", "\x07", "RFB protocol error: Unknown server message type: 7" },
        { "encoding 16 in the second rect",
            update({ rectHeader(0, 0, 1, 1, 0) + "abcd", rectHeader(0, 0, 1, 1, 16) }),
            "Unsupported encoding: 16" },
        { "encoding -239", update({ rectHeader(0, 0, 1, 1, -239) }), "Unsupported encoding: -239" },
        // Hostile sizes: nothing is allocated for them; the read just runs out of bytes.
        { "65535×65535 raw rect",
            update({ rectHeader(0, 0, 65535, 65535, 0) + QByteArray(100'000, 'p') }),
            "Server disconnected unexpectedly" },
        { "cut text of 2^32-1", QByteArray("\x03\x00\x00\x00", 4) + u32(0xffffffff) + "abc",
            "Server disconnected unexpectedly" },
        { "colour map cut short", QByteArray("\x01\x00\x00\x00\xff\xff", 6) + "rgb",
            "Server disconnected unexpectedly" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReadyHandler ready;
        ASSERT_TRUE(ready.start());
        ready.connected.peer.send(c.bytes);
        // Closing after the bytes makes cut-short input end in "Server disconnected unexpectedly"
        // instead of a read that waits forever.
        ready.connected.peer.closeClient();
        EXPECT_EQ(failureOf(ready.handler->readServerMessage(ready.framebuffer)), c.failure);
    }
}

namespace {

// A transport with no socket. Tests append to its buffer directly; send discards its bytes and
// close resets the base class's buffer.
class MemoryTransport : public RFBTransport {
public:
    void send(const QByteArray &) override { }
    void close() override { m_buffer.reset(); }
};

} // namespace

TEST(RFBReader, piecesOfAnySizeGiveTheSameFramebuffer)
{
    // Raw rects inside, across the right and bottom edges and outside, then a CopyRect.
    QByteArray pixels;
    for (int i = 0; i < 5 * 3 * 4; ++i)
        pixels += char(i + 1);
    // Four rects: a 5×3 at (1, 0) running past the right edge, and a 3×2 at (0, 2) running past
    // the bottom. Then a 3×1 CopyRect to (2, 3) from (2, 0) running past the right edge, and a 2×1
    // at (9, 9) wholly outside.
    const QByteArray message = update({ rectHeader(1, 0, 5, 3, 0) + pixels,
        rectHeader(0, 2, 3, 2, 0) + pixels.left(24), rectHeader(2, 3, 3, 1, 1) + u16(2) + u16(0),
        rectHeader(9, 9, 2, 1, 0) + pixels.left(8) });
    std::optional<QByteArray> reference;
    // Piece sizes run from one byte to more than the whole message, so every possible split point
    // inside the headers and pixels is crossed.
    for (int piece : { 1, 3, 5, 7, 16, 1000 }) {
        SCOPED_TRACE(piece);
        MemoryTransport transport;
        RFBProtocolHandler handler(&transport);
        RFBFramebuffer framebuffer(4, 4);
        // The read starts on an empty buffer. Appending the pieces afterward must let it resume at
        // each split point and finish.
        auto read = handler.readServerMessage(framebuffer);
        for (qsizetype offset = 0; offset < message.size(); offset += piece)
            transport.buffer().append(message.mid(offset, piece));
        // The read is ready right after the last piece, without running an event loop.
        ASSERT_TRUE(read.isReady());
        EXPECT_EQ(runSync(std::move(read)).rectangles.size(), 4);
        // Nothing may be left in the buffer, so the message was consumed to its last byte.
        EXPECT_EQ(transport.buffer().size(), 0);
        const QByteArray result(reinterpret_cast<const char *>(framebuffer.bytes()), 64);
        if (!reference)
            reference = result;
        // Every piece size must give the same framebuffer, byte for byte, as the first one.
        EXPECT_EQ(result, *reference);
    }
    // Row 0 of the first rect: pixels 0..2 land at x 1..3, pixels 3..4 are past the edge.
    EXPECT_EQ(reference->mid(4, 12), pixels.mid(0, 12));
    // x 0 of row 0 lies left of the first rect, and the second rect starts at row 2, so that pixel
    // stays black.
    EXPECT_EQ(reference->left(4), QByteArray(4, 0));
    // Row 3: the second rect's second row at x 0..1 (x 2 came from the CopyRect of row 0).
    EXPECT_EQ(reference->mid(48, 8), pixels.mid(12, 8));
    // x 2 of row 3 came from x 2 of row 0, which holds the first rect's pixel 1 (bytes 4..7 of
    // pixels), copied over the second rect's pixel there.
    EXPECT_EQ(reference->mid(56, 4), pixels.mid(4, 4));
}
