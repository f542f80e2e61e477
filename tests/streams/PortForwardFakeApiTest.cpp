// The port-forward against the fake API server over TLS, which dials a real echo target in this
// process: what a session sees through K8sPortForwarder and PortForwardManager.

#include "streams/PortForwardTestSupport.h"
#include "support/FakeApiServer.h"

#include "streams/K8sPortForwarder.h"
#include "streams/PortForwardManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString podNamespace = QStringLiteral("vms");
const QString podName = QStringLiteral("virt-launcher-win-abcde");

// A TCP echo server standing in for the guest's service.
class EchoTarget
{
public:
    EchoTarget()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray bytes = socket->readAll();
                    m_received += bytes.size();
                    socket->write(bytes);
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("the echo target could not listen");
    }
    quint16 port() const { return m_server.serverPort(); }
    // Bytes received from all connections so far.
    qint64 received() const { return m_received; }

private:
    QTcpServer m_server;
    qint64 m_received = 0;
};

class PortForwardFakeApiTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static QTemporaryDir state;
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
    }

    // Once the forwarder and the peer are gone, no relay's WebSocket may be left behind.
    void TearDown() override
    {
        expectAllWebSocketsFreed();
    }

    // A fake whose pod maps port 3389 to the echo target (and 22 to nothing), with `fault` (and
    // its delay in seconds, when not the fault's default).
    std::unique_ptr<FakeApiServer> startFake(const QString &fault = {}, std::optional<double> faultDelay = {})
    {
        QJsonObject forward{{"ports", QJsonObject{{"3389", m_echo.port()}}}};
        if (!fault.isEmpty())
            forward.insert("fault", fault);
        if (faultDelay)
            forward.insert("faultDelay", *faultDelay);
        FakeApiServerOptions options;
        options.scenario = QJsonObject{
            {"namespaces", QJsonArray{podNamespace}},
            {"pods", QJsonArray{QJsonObject{{"metadata", QJsonObject{{"name", podName}, {"namespace", podNamespace}}}}}},
            {"portForward", QJsonObject{{podNamespace + "/" + podName, forward}}},
        };
        try {
            return std::make_unique<FakeApiServer>(options);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "the fake API server did not start: " << error.what();
            return nullptr;
        }
    }

    quint16 startForwarder(K8sPortForwarder &forwarder, FakeApiServer &fake, quint16 targetPort = 3389)
    {
        forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
        return runSync(forwarder.start(fake.serverURL(), podNamespace, podName, targetPort,
                                   FakeApiServer::defaultToken, fake.caPEM()));
    }

    EchoTarget m_echo;
    QStringList losses;
};

} // namespace

TEST_F(PortForwardFakeApiTest, EchoesByteExactForSeveralClients)
{
    auto fake = startFake();
    ASSERT_TRUE(fake);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, *fake);

    std::vector<std::unique_ptr<Client>> clients;
    const qint64 sizes[] = {5 * 1024 * 1024 + 7, 1, 70000};
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->socket.write(pattern(sizes[i], i));
    }
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < 3; ++i)
            if (clients[i]->received.size() < sizes[i])
                return false;
        return true;
    })) << fake->standardError().toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(clients[i]->received == pattern(sizes[i], i)) << "client " << i;

    const QJsonArray upgrades = fake->recordedRequests(QStringLiteral("GET"),
        QStringLiteral("/api/v1/namespaces/%1/pods/%2/portforward").arg(podNamespace, podName));
    ASSERT_EQ(upgrades.size(), 3);
    EXPECT_EQ(upgrades[0].toObject()["protocol"].toString(), QStringLiteral("v4.channel.k8s.io"));
    EXPECT_TRUE(losses.isEmpty()) << losses.join("; ").toStdString();
}

TEST_F(PortForwardFakeApiTest, RefusedTargetIsOneLossWithTheServersText)
{
    auto fake = startFake();
    ASSERT_TRUE(fake);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, *fake, 22);  // nothing behind port 22
    // A second client's whole attempt comes after any second report of the first: each reports
    // exactly once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Client client(port);
        ASSERT_TRUE(waitUntil([&] { return client.ended && losses.size() >= attempt; }))
            << "the local client was left hanging";
    }
    ASSERT_EQ(losses.size(), 2) << losses.join("; ").toStdString();
    for (const QString &loss : std::as_const(losses)) {
        EXPECT_TRUE(loss.startsWith(QStringLiteral("error forwarding port 22 to pod "))) << loss.toStdString();
        EXPECT_TRUE(loss.contains(QStringLiteral("connection refused")));
    }
}

TEST_F(PortForwardFakeApiTest, StopDuringHandshake)
{
    auto fake = startFake(QStringLiteral("no-headers"));
    ASSERT_TRUE(fake);
    K8sPortForwarder forwarder;
    Client client(startForwarder(forwarder, *fake));
    client.socket.write("waiting");
    const QString path = QStringLiteral("/api/v1/namespaces/%1/pods/%2/portforward").arg(podNamespace, podName);
    ASSERT_TRUE(waitUntil([&] { return !fake->recordedRequests(QStringLiteral("GET"), path).isEmpty(); }));
    forwarder.stop();
    EXPECT_EQ(forwarder.state(), PortForwardState::idle());
    ASSERT_TRUE(waitUntil([&] { return client.ended; }));
    EXPECT_EQ(losses.join('|').toStdString(), "Handshake failed: cancelled");
    EXPECT_TRUE(client.received.isEmpty());
}

TEST_F(PortForwardFakeApiTest, ManagerReconnectsOnANewPortWithAFreshToken)
{
    auto fake = startFake();
    ASSERT_TRUE(fake);
    fake->addToken(QStringLiteral("token-1"));
    fake->removeToken(FakeApiServer::defaultToken);
    int issued = 0;
    PortForwardManager manager;
    const quint16 port = runSync(manager.start(
        fake->serverURL(), podNamespace, podName, 3389,
        PortForwardManager::TokenProvider([&issued]() -> QCoro::Task<QString> {
            co_return QStringLiteral("token-%1").arg(++issued);
        }),
        fake->caPEM()));
    ASSERT_EQ(manager.state(), PortForwardState::active(port));

    {
        Client client(port);
        client.socket.write("one");
        ASSERT_TRUE(waitUntil([&] { return client.received == "one"; }));
        // The pod goes away under the session: the API server drops the stream.
        fake->inject(QJsonObject{{"method", "*"}, {"path", ".*portforward"}, {"reset", true}, {"times", 0}});
        fake->removeToken(QStringLiteral("token-1"));
        Client second(port);  // token-2 is not accepted: this relay's handshake fails
        ASSERT_TRUE(waitUntil([&] { return manager.state().isError(); }));
        EXPECT_TRUE(manager.state().message.startsWith(QStringLiteral("Handshake failed: ")))
            << manager.state().message.toStdString();
    }
    fake->clearInjections();

    // The credential was rotated: the reconnect's relays ask for a new token.
    fake->addToken(QStringLiteral("token-3"));
    const quint16 newPort = runSync(manager.reconnect());
    EXPECT_EQ(manager.state(), PortForwardState::active(newPort));
    Client client(newPort);
    client.socket.write("two");
    ASSERT_TRUE(waitUntil([&] { return client.received == "two"; })) << fake->standardError().toStdString();
    EXPECT_EQ(issued, 3);
}

TEST_F(PortForwardFakeApiTest, SlowServerSideReaderPausesTheClient)
{
    // The server passes on one message per 100 ms. A relay that kept reading from its client
    // would hold far more than the service behind the server has received.
    auto fake = startFake(QStringLiteral("slow-reader"), 0.1);
    ASSERT_TRUE(fake);
    K8sPortForwarder forwarder;
    Client client(startForwarder(forwarder, *fake), /*autoRead=*/false);
    constexpr qint64 total = 64 * 1024 * 1024;
    // What may be on the way between the client's own buffer and the service: the relay's
    // bounded backlog and the kernel's socket buffers.
    constexpr qint64 onTheWay = total / 2;
    client.socket.setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, 64 * 1024);
    client.socket.write(pattern(total));
    const auto taken = [&] { return total - client.socket.bytesToWrite(); };
    ASSERT_TRUE(waitUntil([&] {
        return m_echo.received() >= 2 * 1024 * 1024 || taken() > m_echo.received() + onTheWay;
    }, 60000)) << "the service received only " << m_echo.received() << " bytes";
    EXPECT_LE(taken(), m_echo.received() + onTheWay)
        << "the relay took " << taken() << " bytes; the service received " << m_echo.received();
    EXPECT_TRUE(losses.isEmpty()) << losses.join("; ").toStdString();
}
