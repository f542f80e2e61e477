/*
 * Exercises TCPTransport against local sockets: connect failures (refused, cancelled, timed out),
 * bytes in both directions, and how its read buffer behaves when the peer closes or the transport
 * is closed. Results are compared as the user-facing descriptions that failureOf extracts, so each
 * test pins the exact wording of an error. ScriptedRFBPeer and ConnectedPeer from the support
 * header supply the far end.
 */
#include "rfb/TCPTransport.h"
#include "rfb/RFBTestSupport.h"
#include "support/RefusedPort.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TEST(TCPTransport, connectFailures)
{
    const RefusedPort closed;
    ASSERT_NE(closed.port(), 0);
    TCPTransport refused(QStringLiteral("127.0.0.1"), closed.port());
    // Nothing listens on the RefusedPort's port, so the connect fails and the socket's error text
    // comes through as the description.
    EXPECT_EQ(failureOf(refused.connect()), "Connection refused");

    // close() while the connect waits ends it with the cancellation.
    ScriptedRFBPeer peer;
    ASSERT_TRUE(peer.listen()) << peer.errorString().toStdString();
    TCPTransport pending(QStringLiteral("127.0.0.1"), peer.port());
    auto connect = pending.connect();
    // The listener only accepts while the event loop runs, and nothing has run it yet, so the
    // connect is still pending here.
    ASSERT_FALSE(connect.isReady());
    pending.close();
    EXPECT_EQ(failureOf(std::move(connect)), "Cancelled");
}

TEST(TCPTransport, bytesFlowUntilThePeerClosesThenReadsFail)
{
    ConnectedPeer connected;
    ASSERT_TRUE(connected.start());
    TCPTransport &transport = *connected.transport;
    transport.send("hello");
    EXPECT_TRUE(waitUntil([&] { return connected.peer.received == "hello"; }));

    auto read = transport.buffer().readExactly(8);
    connected.peer.send("abc");
    connected.peer.closeClient();
    // The 8-byte read began before any data arrived; the 3 bytes sent fall short, so the close
    // ends it with the disconnect error.
    EXPECT_EQ(failureOf(std::move(read)), "Server disconnected unexpectedly");
    // What arrived before the end is still there.
    EXPECT_EQ(runSync(transport.buffer().readExactly(3)), QByteArray("abc"));
}

TEST(TCPTransport, closeWakesTheReaderAndStopsSends)
{
    ConnectedPeer connected;
    ASSERT_TRUE(connected.start());
    TCPTransport &transport = *connected.transport;
    connected.peer.send("xy");
    EXPECT_TRUE(waitUntil([&] { return transport.buffer().size() == 2; }));
    auto read = transport.buffer().readExactly(3);
    transport.close();
    EXPECT_EQ(failureOf(std::move(read)), "Cancelled");
    // Unlike WebSocketBuffer::cancel, which keeps buffered bytes, close() also discards the two
    // bytes already received.
    EXPECT_EQ(transport.buffer().size(), 0);
    EXPECT_THROW(transport.send("late"), RFBError);
    EXPECT_TRUE(waitUntil([&] {
        // The QPointer turns null if the peer's socket is deleted, so either a vanished socket or
        // a non-connected state counts as the end.
        return !connected.peer.client
            || connected.peer.client->state() != QAbstractSocket::ConnectedState;
    })) << "the peer never saw the connection end";
}

TEST(TCPTransport, connectTimesOutWhenNothingAnswers)
{
    // A listener whose accept queue is full: further connects get no answer at all.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr *>(&address), length), 0);
    // A backlog of 0 plus the one connection queued below leaves no room for the transport's
    // connect.
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(queued, reinterpret_cast<sockaddr *>(&address), length), 0);

    TCPTransport silent(QStringLiteral("127.0.0.1"), ntohs(address.sin_port));
    silent.connectTimeout = std::chrono::seconds(1);
    // A connectTimeout of one second shows up in the message as "1 seconds".
    EXPECT_EQ(failureOf(silent.connect()), "Connection timed out after 1 seconds");
    ::close(queued);
    ::close(listener);
}
