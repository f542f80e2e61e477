#include "rfb/TCPTransport.h"
#include "rfb/RFBTestSupport.h"

#include <gtest/gtest.h>

TEST(TCPTransport, connectFailures)
{
    QTcpServer closed; // bind a port, then free it, so nothing listens there
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0)) << closed.errorString().toStdString();
    const quint16 port = closed.serverPort();
    closed.close();
    TCPTransport refused(QStringLiteral("127.0.0.1"), port);
    EXPECT_EQ(failureOf(refused.connect()), "Connection refused");

    // close() while the connect waits ends it with the cancellation.
    ScriptedRFBPeer peer;
    ASSERT_TRUE(peer.listen()) << peer.errorString().toStdString();
    TCPTransport pending(QStringLiteral("127.0.0.1"), peer.port());
    auto connect = pending.connect();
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
    EXPECT_EQ(transport.buffer().size(), 0);
    EXPECT_THROW(transport.send("late"), RFBError);
    EXPECT_TRUE(waitUntil([&] {
        return !connected.peer.client
            || connected.peer.client->state() != QAbstractSocket::ConnectedState;
    })) << "the peer never saw the connection end";
}
