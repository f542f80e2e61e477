/*
 * Checks the wording of RFBError's descriptions and the read side of WebSocketBuffer: readExactly
 * waits until enough appended bytes arrive, skip discards across pieces, and finish, cancel and
 * reset each decide what a waiting reader gets and what stays buffered. Reads are coroutines
 * checked with isReady before runSync, so a test can tell whether an append alone completed them.
 */
#include "rfb/WebSocketBuffer.h"
#include "rfb/RFBError.h"
#include "rfb/RFBTestSupport.h"
#include "rfb/RFBTransportError.h"

#include <gtest/gtest.h>

TEST(RFBError, descriptions)
{
    EXPECT_EQ(RFBError::protocolError("").description(), "RFB protocol error: ");
    EXPECT_EQ(RFBError::securityFailed("no").description(), "VNC security failed: no");
    EXPECT_EQ(RFBError::unsupportedEncoding(-239).description(), "Unsupported encoding: -239");
    EXPECT_EQ(RFBError::unexpectedDisconnect().description(), "Server disconnected unexpectedly");
    // what() returns the same text as description().
    EXPECT_STREQ(RFBError::unsupportedEncoding(16).what(), "Unsupported encoding: 16");
}

TEST(WebSocketBuffer, piecesSatisfyOneReadInOrderAndTheRestStays)
{
    WebSocketBuffer buffer;
    auto read = buffer.readExactly(12);
    buffer.append("abc");
    buffer.append("defg");
    EXPECT_FALSE(read.isReady());
    // 3 + 4 + 7 = 14 bytes have arrived; the 12-byte read completes on this append and leaves "XY"
    // buffered.
    buffer.append("hijklXY");
    ASSERT_TRUE(read.isReady());
    EXPECT_EQ(runSync(std::move(read)), QByteArray("abcdefghijkl"));
    EXPECT_EQ(buffer.size(), 2);
    // A zero-length read completes at once with an empty array and leaves the two bytes in place.
    EXPECT_EQ(runSync(buffer.readExactly(0)), QByteArray());
    EXPECT_EQ(runSync(buffer.readExactly(2)), QByteArray("XY"));
}

TEST(WebSocketBuffer, storageCompactsAcrossManyPartialReads)
{
    // Interleaved appends and reads keep the byte order across compaction and growth.
    WebSocketBuffer buffer;
    QByteArray sent;
    QByteArray got;
    for (int i = 0; i < 2000; ++i) {
        const QByteArray piece(1 + i % 97, char('a' + i % 26));
        sent += piece;
        buffer.append(piece);
        const qint64 take = buffer.size() / 2 + 1;
        // Taking half the buffer plus one, capped at its size, leaves a remainder on most rounds:
        // at i = 2 the 3-byte buffer is read as 2 with 1 left, so later reads start inside an
        // earlier piece.
        got += runSync(buffer.readExactly(std::min(take, buffer.size())));
    }
    got += runSync(buffer.readExactly(buffer.size()));
    EXPECT_EQ(got, sent);
}

TEST(WebSocketBuffer, aWaitingReaderEndsWithTheStreamOrItsCancellation)
{
    {
        WebSocketBuffer buffer;
        buffer.append("abc");
        auto read = buffer.readExactly(4);
        // finish() without an exception ends a waiting reader with the unexpected-disconnect
        // error.
        buffer.finish();
        EXPECT_EQ(failureOf(std::move(read)), "Server disconnected unexpectedly");
        // Bytes still buffered are served; a read past them fails at once.
        EXPECT_EQ(runSync(buffer.readExactly(3)), QByteArray("abc"));
        EXPECT_EQ(failureOf(buffer.readExactly(1)), "Server disconnected unexpectedly");
    }
    {
        WebSocketBuffer buffer;
        auto read = buffer.readExactly(4);
        buffer.finish(std::make_exception_ptr(RFBTransportError::connectionLost("reset")));
        // An exception handed to finish() reaches the waiting reader unchanged.
        EXPECT_EQ(failureOf(std::move(read)), "Connection lost: reset");
    }
    {
        WebSocketBuffer buffer;
        buffer.append("12");
        auto read = buffer.readExactly(4);
        buffer.cancel();
        EXPECT_EQ(failureOf(std::move(read)), "Cancelled");
        EXPECT_EQ(runSync(buffer.readExactly(2)), QByteArray("12")); // buffered bytes still come
    }
    {
        // reset() wakes the reader; a cancelled reader then throws rather than waiting again.
        WebSocketBuffer buffer;
        buffer.append("12");
        auto read = buffer.readExactly(4);
        buffer.reset();
        // reset() dropped "12" without completing the read, so all 4 bytes must come from later
        // appends.
        EXPECT_FALSE(read.isReady());
        EXPECT_EQ(buffer.size(), 0);
        buffer.append("wxyz");
        ASSERT_TRUE(read.isReady());
        EXPECT_EQ(runSync(std::move(read)), QByteArray("wxyz"));
        auto next = buffer.readExactly(1);
        buffer.cancel();
        buffer.reset();
        EXPECT_EQ(failureOf(std::move(next)), "Cancelled");
    }
}

TEST(WebSocketBuffer, skipDiscardsAcrossPieces)
{
    WebSocketBuffer buffer;
    auto skip = buffer.skip(200'000);
    buffer.append(QByteArray(150'000, 'x'));
    EXPECT_FALSE(skip.isReady());
    buffer.append(QByteArray(50'000, 'y') + "next");
    // 150,000 + 50,000 bytes satisfy the skip exactly, leaving the four bytes after them for the
    // next read.
    ASSERT_TRUE(skip.isReady());
    EXPECT_EQ(runSync(buffer.readExactly(4)), QByteArray("next"));
}
