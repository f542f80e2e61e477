// RDPSessionManager against servers that accept the connection and then stall the connection
// sequence: the abort must reach FreeRDP while it waits for them.

#include "RdpTestSupport.h"

#include "model/WorkerThreads.h"
#include "rdp/RDPSessionManager.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {

enum class Stall {
    silent,       // reads the client's request and never answers
    partialPdu,   // answers with a TPKT header announcing 65535 bytes, then nothing
};

// A loopback server that stalls every connection it gets (GUI thread; runs on the test's event
// loop). `requests` counts connections whose first bytes have come, so the client is waiting.
class StallingPeer
{
public:
    explicit StallingPeer(Stall stall)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, stall] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, stall] {
                    socket->readAll();
                    if (socket->property("answered").toBool())
                        return;
                    socket->setProperty("answered", true);
                    if (stall == Stall::partialPdu)
                        socket->write(QByteArray::fromHex("0300ffff"));
                    ++m_requests;
                });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int requests() const { return m_requests; }

private:
    QTcpServer m_server;
    int m_requests = 0;
};

class StalledConnect : public ::testing::TestWithParam<Stall>
{
};

} // namespace

TEST_P(StalledConnect, DisconnectEndsTheConnectInErrorAndTheSessionConnectsAgain)
{
    StallingPeer peer(GetParam());
    ASSERT_NE(peer.port(), 0);
    RDPSessionManager manager(loopbackConnection(peer.port()));
    for (int attempt = 1; attempt <= 2; ++attempt) {
        manager.connect();
        ASSERT_EQ(manager.state(), RDPSessionState::connecting()) << "attempt " << attempt;
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests() == attempt; }, 20'000))
            << "the client's request did not come, attempt " << attempt;
        manager.disconnect();
        EXPECT_EQ(manager.state(), RDPSessionState::disconnecting());
        ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error)) << "attempt " << attempt;
        EXPECT_TRUE(manager.state().message.startsWith(QStringLiteral("Connection failed (error ")))
            << manager.state().message.toStdString();
    }
}

TEST_P(StalledConnect, ReleasingAConnectingSessionEndsItsThread)
{
    StallingPeer peer(GetParam());
    auto manager = std::make_unique<RDPSessionManager>(loopbackConnection(peer.port()));
    manager->connect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests() == 1; }, 20'000));
    ASSERT_GE(WorkerThreads::liveCount("RDP-Connection"), 1);
    manager.reset();
    EXPECT_TRUE(QTest::qWaitFor([] { return WorkerThreads::liveCount("RDP-Connection") == 0; }, 5'000))
        << WorkerThreads::liveCount("RDP-Connection") << " threads still running";
}

// Without a thread nothing may run in its place: the connect would block the window on the
// silent server.
TEST(StalledConnectThread, ASessionWhoseThreadCannotStartEndsInErrorAndConnectsNothing)
{
    StallingPeer peer(Stall::silent);
    RDPSessionManager manager(loopbackConnection(peer.port()));
    WorkerThreads::refuseStartsForTesting(true);
    manager.connect();
    WorkerThreads::refuseStartsForTesting(false);
    EXPECT_EQ(manager.state(), RDPSessionState::connecting());
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error));
    EXPECT_EQ(manager.state().message,
              QStringLiteral("Could not start the connection: the system refused a new thread"));
    QTest::qWait(100);
    EXPECT_EQ(peer.requests(), 0);
    EXPECT_EQ(WorkerThreads::liveCount("RDP-Connection"), 0);
}

INSTANTIATE_TEST_SUITE_P(Peers, StalledConnect, ::testing::Values(Stall::silent, Stall::partialPdu),
                         [](const auto &paramInfo) {
                             return paramInfo.param == Stall::silent ? "Silent" : "PartialPdu";
                         });

TEST(StalledConnectBound, AServerThatNeverAnswersEndsInConnectionTimedOut)
{
    StallingPeer peer(Stall::silent);
    RDPSessionManager manager(loopbackConnection(peer.port()));
    EXPECT_EQ(manager.connectTimeout, std::chrono::seconds(30));
    manager.connectTimeout = std::chrono::seconds(2);
    manager.connect();
    ASSERT_TRUE(reachesState(manager, RDPSessionState::Case::error, 20'000));
    EXPECT_EQ(manager.state().message, QStringLiteral("Connection timed out"));
    EXPECT_LE(peer.requests(), 1) << "no second connect";
}
