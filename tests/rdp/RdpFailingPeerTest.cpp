// RDPSessionManager against a loopback server that ends every connection by itself at varying
// moments, while the test disconnects at varying moments around that end. Every session must
// end, a new connect must start afresh, and connections of the process that have nothing to do
// with RDP (opened just as the sessions' sockets go away, when their numbers come free) are
// never touched.

#include "RdpTestSupport.h"

#include "model/WorkerThreads.h"
#include "rdp/RDPSessionManager.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

#include <sys/socket.h>

namespace {

enum class Ending {
    reset,               // a TCP reset in answer to the client's request
    garbage,             // bytes that are no answer, then the end of the stream
    garbageDuringTls,    // a proper answer choosing TLS, then bytes that are no TLS, then the end
};

// A loopback server that ends each connection `failAfterMs` after the client's first bytes came
// (GUI thread; runs on the test's event loop). `onRequest` hears of those first bytes.
class FailingPeer
{
public:
    explicit FailingPeer(Ending ending) : m_ending(ending)
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { received(socket); });
            }
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int requests() const { return m_requests; }

    int failAfterMs = 0;
    std::function<void()> onRequest;
    std::function<void()> onEnd;

private:
    void received(QTcpSocket *socket)
    {
        socket->readAll();
        if (socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        ++m_requests;
        if (m_ending == Ending::garbageDuringTls)  // X.224 Connection Confirm, TLS selected
            socket->write(QByteArray::fromHex("030000130ed000001234000200080001000000"));
        if (onRequest)
            onRequest();
        QTimer::singleShot(failAfterMs, socket, [this, socket] { end(socket); });
    }

    void end(QTcpSocket *socket)
    {
        if (m_ending == Ending::reset) {
            const linger immediately{1, 0};
            ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
            socket->abort();
        } else {
            socket->write(QByteArray(64, '\xA5'));
            socket->flush();
            socket->disconnectFromHost();
        }
        socket->deleteLater();
        if (onEnd)
            onEnd();
    }

    const Ending m_ending;
    QTcpServer m_server;
    int m_requests = 0;
};

// Connections of the process beside the sessions: each pair must still carry bytes both ways
// at the end, and must have received nothing but what the test sent.
class Bystanders
{
public:
    Bystanders() { m_server.listen(QHostAddress::LocalHost, 0); }

    void open()
    {
        auto client = std::make_unique<QTcpSocket>();
        client->connectToHost(QHostAddress::LocalHost, m_server.serverPort());
        m_clients.push_back(std::move(client));
    }

    ::testing::AssertionResult allIntact()
    {
        if (!QTest::qWaitFor([this] { return accepted() == m_clients.size(); }, 20'000))
            return ::testing::AssertionFailure() << accepted() << " of " << m_clients.size() << " accepted";
        for (size_t i = 0; i < m_clients.size(); ++i) {
            QTcpSocket &client = *m_clients[i];
            QTcpSocket &server = *m_accepted[i];
            if (client.state() != QAbstractSocket::ConnectedState || server.state() != QAbstractSocket::ConnectedState)
                return ::testing::AssertionFailure() << "bystander " << i << " was cut";
            if (client.bytesAvailable() || server.bytesAvailable())
                return ::testing::AssertionFailure() << "bystander " << i << " received bytes nobody sent it";
            const QByteArray ping = "ping " + QByteArray::number(qulonglong(i));
            client.write(ping);
            server.write("pong");
            QByteArray atServer;
            QByteArray atClient;
            const bool arrived = QTest::qWaitFor([&] {
                atServer += server.readAll();
                atClient += client.readAll();
                return atServer.size() >= ping.size() && atClient.size() >= 4;
            }, 20'000);
            if (!arrived || atServer != ping || atClient != "pong")
                return ::testing::AssertionFailure() << "bystander " << i << " carried '" << atServer.toStdString()
                                                     << "' and '" << atClient.toStdString() << "'";
        }
        return ::testing::AssertionSuccess();
    }

private:
    size_t accepted()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection())
            m_accepted.emplace_back(socket);
        return m_accepted.size();
    }

    QTcpServer m_server;
    std::vector<std::unique_ptr<QTcpSocket>> m_clients;
    std::vector<std::unique_ptr<QTcpSocket>> m_accepted;
};

class FailingPeerSession : public ::testing::TestWithParam<Ending>
{
};

} // namespace

TEST_P(FailingPeerSession, EverySessionEndsAndNoOtherConnectionIsTouched)
{
    FailingPeer peer(GetParam());
    ASSERT_NE(peer.port(), 0);
    Bystanders bystanders;
    RDPSessionManager manager(loopbackConnection(peer.port()));
    peer.onEnd = [&] { bystanders.open(); };

    // The peer's end and the test's disconnect, in milliseconds after the client's request; -1:
    // no disconnect, the session ends by itself.
    struct Moment {
        int failAfterMs;
        int disconnectAfterMs;
    };
    std::vector<Moment> moments;
    // Disconnects from 300 ms before the end to 300 ms after it, so that an abort meets the
    // failure at every step of its way.
    for (const int fail : {0, 15, 60, 250, 320}) {
        for (const int offset : {-305, -300, -295, -15, -1, 0, 1, 15, 300})
            if (fail + offset >= 0)
                moments.push_back({fail, fail + offset});
        moments.push_back({fail, -1});
    }

    int attempt = 0;
    for (const Moment &moment : moments) {
        ++attempt;
        SCOPED_TRACE(::testing::Message() << "fail after " << moment.failAfterMs << " ms, disconnect after "
                                          << moment.disconnectAfterMs << " ms");
        peer.failAfterMs = moment.failAfterMs;
        peer.onRequest = [&] {
            if (moment.disconnectAfterMs < 0)
                return;
            QTimer::singleShot(moment.disconnectAfterMs, &manager, [&] {
                manager.disconnect();
                bystanders.open();
            });
        };
        const int before = peer.requests();
        manager.connect();
        ASSERT_EQ(manager.state(), RDPSessionState::connecting());
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.requests() > before; }, 20'000))
            << "the client's request did not come";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return manager.state().value == RDPSessionState::Case::error
                       || manager.state().value == RDPSessionState::Case::disconnected;
            },
            20'000))
            << "the session stayed " << describe(manager.state()).toStdString();
        // A late disconnect of this round must not reach the next one.
        QTest::qWait(moment.disconnectAfterMs > moment.failAfterMs ? moment.disconnectAfterMs - moment.failAfterMs + 20 : 20);
        ASSERT_NE(manager.state().value, RDPSessionState::Case::connected);
    }
    EXPECT_EQ(peer.requests(), attempt) << "a connect was made twice";
    EXPECT_TRUE(QTest::qWaitFor([] { return WorkerThreads::liveCount("RDP-Connection") == 0; }, 20'000))
        << WorkerThreads::liveCount("RDP-Connection") << " threads still running";
    EXPECT_TRUE(bystanders.allIntact());
}

INSTANTIATE_TEST_SUITE_P(Endings, FailingPeerSession,
                         ::testing::Values(Ending::reset, Ending::garbage, Ending::garbageDuringTls),
                         [](const auto &paramInfo) {
                             switch (paramInfo.param) {
                             case Ending::reset: return "Reset";
                             case Ending::garbage: return "Garbage";
                             case Ending::garbageDuringTls: return "GarbageDuringTls";
                             }
                             return "";
                         });
