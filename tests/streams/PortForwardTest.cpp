// The local port-forward (listener, relay, manager) against an in-process port-forward endpoint
// over TLS: framing, handshake rules, losses, back-pressure and the manager's states.

#include "streams/PortForwardTestPeer.h"
#include "streams/PortForwardTestSupport.h"

#include "streams/K8sPortForwarder.h"
#include "kube/K8sStreamURL.h"
#include "streams/PortForwardError.h"
#include "streams/PortForwardManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <memory>

// gtest prints PortForwardState through this overload in failure messages. The names array is
// indexed by the enum's integer value, so its order has to follow PortForwardState::Case. The port
// is printed only for active, the message only for error.
static void PrintTo(const PortForwardState &state, std::ostream *out)
{
    static const char *const names[] = {"idle", "starting", "active", "reconnecting", "error"};
    *out << names[int(state.value)];
    if (state.value == PortForwardState::Case::active)
        *out << "(" << state.port << ")";
    if (state.value == PortForwardState::Case::error)
        *out << "(\"" << state.message.toStdString() << "\")";
}

namespace {

// Fixture for the forwarder and manager tests. It holds one certificate generated for the whole
// suite, builds a TLS endpoint per test and collects the losses a forwarder reports.
class PortForwardTest : public ::testing::Test
{
protected:
    // XDG_STATE_HOME is pointed at a directory that lives for the whole process, so anything the
    // code under test keeps in its state directory lands there. The certificate is static, so it
    // is generated once for every test.
    static void SetUpTestSuite()
    {
        static QTemporaryDir state;
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        certificate = PortForwardTestCertificate::generate();
    }

    // A failed generation leaves its reason in certificate.error; each test then stops here with
    // that text.
    void SetUp() override { ASSERT_TRUE(certificate.error.isEmpty()) << certificate.error.toStdString(); }

    // Once the forwarder and the peer are gone, no relay or its WebSocket may be left behind.
    void TearDown() override
    {
        // Relays may be freed some event-loop turns after their sockets close, so the count is
        // polled rather than read once.
        expectAllWebSocketsFreed();
        EXPECT_TRUE(waitUntil([] { return K8sPortForwarder::relayInstanceCount() == 0; }))
            << K8sPortForwarder::relayInstanceCount() << " relay(s) never freed";
    }

    // EXPECT, not ASSERT, because gtest's ASSERT cannot be used in a function that returns a
    // value; an endpoint that failed to listen is still returned.
    std::unique_ptr<PortForwardTestEndpoint> makeEndpoint(PortForwardTestEndpoint::Options options = {})
    {
        auto endpoint = std::make_unique<PortForwardTestEndpoint>(std::move(options), &certificate);
        EXPECT_TRUE(endpoint->listen()) << "the test endpoint could not listen: "
                                        << endpoint->errorString().toStdString();
        return endpoint;
    }

    // Starts `forwarder` against `endpoint`, collecting reported losses.
    quint16 startForwarder(K8sPortForwarder &forwarder, PortForwardTestEndpoint &endpoint,
                           const QString &token = QStringLiteral("token-1"))
    {
        forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
        // Namespace "vm-ns", pod "virt-launcher-a" and port 3389 are what the byte-exact test
        // checks in the request path. The suite's certificate is passed as the CA so TLS to the
        // endpoint succeeds.
        return runSync(forwarder.start(endpoint.url(), QStringLiteral("vm-ns"),
                                              QStringLiteral("virt-launcher-a"), 3389, token,
                                              certificate.certificatePem));
    }

    // Static so SetUpTestSuite can fill it once and every test in the suite reads the same key
    // pair.
    static inline PortForwardTestCertificate certificate;
    QStringList losses;
};

} // namespace

// States compare by case and by payload: two active states with different ports differ, and so do
// two errors with different messages.
TEST(PortForwardTypes, StateEqualityAndErrorTexts)
{
    EXPECT_EQ(PortForwardState::active(50000), PortForwardState::active(50000));
    EXPECT_NE(PortForwardState::active(50000), PortForwardState::active(50001));
    EXPECT_NE(PortForwardState::error(QStringLiteral("a")), PortForwardState::error(QStringLiteral("b")));
    EXPECT_NE(PortForwardState::idle(), PortForwardState::starting());

    EXPECT_EQ(PortForwardError::failed(QStringLiteral("Listener cancelled")).description(),
              QStringLiteral("Listener cancelled"));
    EXPECT_EQ(PortForwardError::timeout().description(),
              QStringLiteral("Port forward timed out waiting for readiness"));
    EXPECT_EQ(PortForwardError::noAvailablePort().description(),
              QStringLiteral("Could not find an available local port"));
}

TEST(K8sStreamURL, BearerSubprotocolIsUnpaddedBase64url)
{
    // "a?>~" in base64 is "YT8+fg==": "+" becomes "-", padding goes.
    EXPECT_EQ(K8sStreamURL::bearerTokenSubprotocol(QStringLiteral("a?>~")),
              QStringLiteral("base64url.bearer.authorization.k8s.io.YT8-fg"));
    // "???" is "Pz8/": "/" becomes "_".
    EXPECT_EQ(K8sStreamURL::bearerTokenSubprotocol(QStringLiteral("???")),
              QStringLiteral("base64url.bearer.authorization.k8s.io.Pz8_"));
}

TEST(K8sStreamURL, StreamURLs)
{
    struct Case {
        const char *server;
        const char *ns;
        const char *pod;
        const char *expected;
        const char *subresource = nullptr;  // a virtual machine's stream in place of port-forward
    } cases[] = {
        {"https://api.example:6443", "default", "web-0",
         "wss://api.example:6443/api/v1/namespaces/default/pods/web-0/portforward?ports=3389"},
        {"http://10.0.0.1:8080", "default", "web-0",
         "ws://10.0.0.1:8080/api/v1/namespaces/default/pods/web-0/portforward?ports=3389"},
        {"HTTPS://api.example", "default", "web-0",
         "wss://api.example/api/v1/namespaces/default/pods/web-0/portforward?ports=3389"},
        {"https://rancher.example/k8s/clusters/c-1/", "default", "web-0",
         "wss://rancher.example/k8s/clusters/c-1/api/v1/namespaces/default/pods/web-0/portforward?ports=3389"},
        // Names from the cluster cannot change the path or add a query.
        {"https://api.example", "a/../b", "p?x=1#y",
         "wss://api.example/api/v1/namespaces/a%2F..%2Fb/pods/p%3Fx%3D1%23y/portforward?ports=3389"},
        // The server URL's own query and fragment are dropped, never joined with the path.
        {"https://api.example/k8s?x=1#f", "default", "web-0",
         "wss://api.example/k8s/api/v1/namespaces/default/pods/web-0/portforward?ports=3389"},
        {"HTTPS://api.example:6443/k8s?x=1", "vms", "vm-1",
         "wss://api.example:6443/k8s/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/vm-1/console",
         "console"},
        {"http://10.0.0.1:8080/", "vms", "a/b",
         "ws://10.0.0.1:8080/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/a%2Fb/vnc", "vnc"},
    };
    // A case with a subresource builds a KubeVirt virtual machine instance URL under
    // apis/subresources.kubevirt.io/v1 instead of a pod port-forward. Both kinds lower the scheme,
    // keep the server's path prefix and drop its query.
    for (const Case &c : cases) {
        const QUrl server(QString::fromUtf8(c.server));
        const QUrl url = c.subresource
                             ? K8sStreamURL::virtualMachineInstanceURL(server, QString::fromUtf8(c.ns),
                                                                       QString::fromUtf8(c.pod),
                                                                       QString::fromUtf8(c.subresource))
                             : K8sStreamURL::portForwardURL(server, QString::fromUtf8(c.ns),
                                                            QString::fromUtf8(c.pod), 3389);
        EXPECT_EQ(url.toString(QUrl::FullyEncoded).toStdString(), c.expected) << c.server;
    }
    // A URL with only a path has no host, so no stream URL can be built from it.
    EXPECT_FALSE(K8sStreamURL::portForwardURL(QUrl(QStringLiteral("/no/host")), "a", "b", 1).isValid());
}

TEST_F(PortForwardTest, RelaysBothWaysByteExactOverTLS)
{
    auto endpoint = makeEndpoint();
    K8sPortForwarder forwarder;
    // A token with a space, '/' and '+' checks it reaches the endpoint unchanged after the
    // subprotocol encoding.
    const quint16 port = startForwarder(forwarder, *endpoint, QStringLiteral("secret token/+"));
    EXPECT_EQ(forwarder.state(), PortForwardState::active(port));
    EXPECT_EQ(forwarder.activeLocalPort(), port);

    Client client(port);
    const QByteArray small = "hello through the forward";
    // Six MiB plus an odd remainder spans many reads and ends with a partial one.
    const QByteArray large = pattern(6 * 1024 * 1024 + 123);
    client.socket.write(small);
    client.socket.write(large);
    // The echo arrives in pieces, so the test waits on the total size before comparing bytes.
    ASSERT_TRUE(waitUntil([&] { return client.received.size() >= small.size() + large.size(); }))
        << "received " << client.received.size();
    // Both directions are byte-exact: the endpoint saw exactly what was written, and the client
    // got the same back.
    EXPECT_EQ(client.received, small + large);
    EXPECT_EQ(endpoint->received, small + large);

    ASSERT_EQ(endpoint->requestURLs.size(), 1);
    EXPECT_EQ(endpoint->requestURLs[0].path(QUrl::FullyEncoded),
              QStringLiteral("/api/v1/namespaces/vm-ns/pods/virt-launcher-a/portforward"));
    EXPECT_EQ(endpoint->requestURLs[0].query(), QStringLiteral("ports=3389"));
    EXPECT_EQ(endpoint->tokens, QList<QString>{QStringLiteral("secret token/+")});
    // Only the first request's offer is checked: the channel protocol first, then the bearer
    // subprotocol carrying the token.
    EXPECT_TRUE(endpoint->offeredProtocols[0].startsWith("v4.channel.k8s.io, base64url.bearer."));
    // One read of at most 64 KiB becomes one message of at most 65537 bytes.
    for (int size : std::as_const(endpoint->messageSizes))
        EXPECT_LE(size, 65537);
    EXPECT_TRUE(losses.isEmpty()) << losses.join("; ").toStdString();
}

TEST_F(PortForwardTest, EveryClientGetsItsOwnWebSocket)
{
    auto endpoint = makeEndpoint();
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, *endpoint);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->socket.write(pattern(100000, i));
    }
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->received.size() >= 100000; });
    }));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(clients[i]->received, pattern(100000, i)) << "client " << i;
    // Four sockets on the endpoint and a connection count of four show one WebSocket per accepted
    // client, never a shared one.
    EXPECT_EQ(endpoint->sockets.size(), 4);
    EXPECT_EQ(forwarder.connectionCount(), 4);
    // A fixed token is handed out whole to every relay, not only the first.
    EXPECT_EQ(endpoint->tokens, QList<QString>(4, QStringLiteral("token-1")));
}

TEST_F(PortForwardTest, HandshakeRules)
{
    using Endpoint = PortForwardTestEndpoint;
    // A channel-1 message whose text is not valid UTF-8.
    const QByteArray invalidUTF8("\x01\xff\xfe\xfd", 4);
    struct Case {
        const char *name;
        QList<Endpoint::Message> handshake;
        QString loss;  // empty: the relay must work as an echo
    } cases[] = {
        {"first channel-0 message is the data header whatever its size; a second is dropped",
         {{QByteArray("\x00" "abcde", 6)}, {QByteArray("\x00" "dropped", 8)}, Endpoint::portHeader(1)}, {}},
        {"empty and short channel-1 messages and text on channel '0' are skipped",
         {{QByteArray()}, {QByteArray("\x01", 1)}, {QByteArray("\x01x", 2)}, {QByteArray("0ab"), true},
          Endpoint::portHeader(0), Endpoint::portHeader(1)},
         {}},
        {"an error text ends the handshake, even before the error header",
         {Endpoint::portHeader(0), {QByteArray("\x01" "pod not found", 14)}}, QStringLiteral("pod not found")},
        {"an error text that is not UTF-8 is an unknown error",
         {Endpoint::portHeader(0), {invalidUTF8}}, QStringLiteral("unknown error")},
    };
    // Each case gets a fresh endpoint and forwarder and a cleared loss list, so one case's report
    // cannot satisfy another's.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        losses.clear();
        Endpoint::Options options;
        options.handshake = c.handshake;
        auto endpoint = makeEndpoint(options);
        K8sPortForwarder forwarder;
        Client client(startForwarder(forwarder, *endpoint));
        client.socket.write("ping?");
        // An empty loss means the handshake must be accepted and the relay must echo.
        if (c.loss.isEmpty()) {
            ASSERT_TRUE(waitUntil([&] { return client.received.size() >= 5; }));
            // A second message's echo comes after anything more the first could have brought.
            client.socket.write("pong!");
            ASSERT_TRUE(waitUntil([&] { return client.received.size() >= 10; }));
            EXPECT_EQ(client.received, QByteArray("ping?pong!"));
            EXPECT_TRUE(losses.isEmpty());
        } else {
            // On a refusal the client is ended and the endpoint's receivedCount stays zero:
            // "ping?" never passes a failed handshake.
            ASSERT_TRUE(waitUntil([&] { return client.ended && !losses.isEmpty(); }));
            EXPECT_EQ(losses.join('|').toStdString(), c.loss.toStdString());
            EXPECT_TRUE(client.received.isEmpty());
            EXPECT_EQ(endpoint->receivedCount.load(), 0);
        }
    }
}

TEST_F(PortForwardTest, ServerErrorWhileRelayingIsReportedOnceAndEndsTheClient)
{
    PortForwardTestEndpoint::Options options;
    // The endpoint completes the handshake, then sends one error text on channel 1 and closes, for
    // every client that connects.
    options.mode = PortForwardTestEndpoint::Mode::hold;
    options.afterHandshake = {{QByteArray("\x01") + "dial tcp4 127.0.0.1:3389: connect: connection refused"}};
    options.closeAfterMessages = true;
    auto endpoint = makeEndpoint(options);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, *endpoint);
    // A second client's whole attempt comes after any second report of the first: each reports
    // exactly once.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Client client(port);
        ASSERT_TRUE(waitUntil([&] { return client.ended && losses.size() >= attempt; }))
            << "the local client was left hanging";
    }
    EXPECT_EQ(losses.join('|').toStdString(), "dial tcp4 127.0.0.1:3389: connect: connection refused|"
                                              "dial tcp4 127.0.0.1:3389: connect: connection refused");
    // A relay's error ends only its own client; the forwarder stays active and the next client
    // gets its own relay and its own report.
    EXPECT_EQ(forwarder.state().value, PortForwardState::Case::active);
}

TEST_F(PortForwardTest, LostWebSocketEndsTheClientAfterDeliveringWhatArrived)
{
    PortForwardTestEndpoint::Options options;
    options.mode = PortForwardTestEndpoint::Mode::hold;
    options.afterHandshake = {{QByteArray("\x00" "last words", 11)}};
    auto endpoint = makeEndpoint(options);
    K8sPortForwarder forwarder;
    Client client(startForwarder(forwarder, *endpoint));
    // "last words" must reach the client before the abort, which drops the connection without a
    // close frame and is reported as one loss after that data was handed on.
    ASSERT_TRUE(waitUntil([&] { return client.received == "last words"; }));
    endpoint->sockets.first()->abort();  // no close frame
    ASSERT_TRUE(waitUntil([&] { return client.ended; }));
    ASSERT_EQ(losses.size(), 1);
    EXPECT_TRUE(losses[0].startsWith(QStringLiteral("Connection lost: "))) << losses[0].toStdString();
}

// Each trigger ends a relay along a different path, and the loss callback deletes the forwarder
// from inside itself. The test passes only when exactly one report comes and the client still ends
// after the forwarder is gone.
TEST_F(PortForwardTest, OwnerMayDeleteTheForwarderInsideTheLossCallback)
{
    using Endpoint = PortForwardTestEndpoint;
    enum class Trigger { handshakeError, relayError, lostWebSocket, handshakeTimeout };
    const struct {
        const char *name;
        Trigger trigger;
        const char *reason;  // how the one report begins
    } cases[] = {
        {"error text during the handshake", Trigger::handshakeError, "pod not found"},
        {"error text while relaying", Trigger::relayError, "connection refused"},
        {"WebSocket lost while relaying", Trigger::lostWebSocket, "Connection lost: "},
        {"no answer within the handshake limit", Trigger::handshakeTimeout,
         "Handshake failed: No answer from the server within 0.3 seconds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint::Options options;
        options.mode = Endpoint::Mode::hold;
        if (c.trigger == Trigger::handshakeError)
            options.handshake = {Endpoint::portHeader(0), {QByteArray("\x01" "pod not found", 14)}};
        if (c.trigger == Trigger::relayError)
            options.afterHandshake = {{QByteArray("\x01" "connection refused", 19)}};
        if (c.trigger == Trigger::handshakeTimeout)
            options.handshake = {};
        auto endpoint = makeEndpoint(options);

        // The QPointer becomes null when the forwarder is deleted, so the waits can tell it is
        // gone and the callback can delete through it.
        QPointer<K8sPortForwarder> forwarder = new K8sPortForwarder;
        // Only the case that waits for the limit shortens it: the others must end on their own
        // trigger however slowly the handshake runs.
        if (c.trigger == Trigger::handshakeTimeout)
            forwarder->handshakeTimeout = std::chrono::milliseconds(300);
        QStringList reported;
        const quint16 port = runSync(forwarder->start(endpoint->url(), QStringLiteral("vm-ns"),
                                                      QStringLiteral("virt-launcher-a"), 3389,
                                                      QStringLiteral("token-1"), certificate.certificatePem));
        // Set after start, which is allowed because no client has connected yet. The QPointer and
        // the list are captured by reference and outlive the forwarder.
        forwarder->onConnectionLost = [&reported, &forwarder](const QString &reason) {
            reported << reason;
            delete forwarder.data();
        };
        Client client(port);
        if (c.trigger == Trigger::lostWebSocket) {
            // The abort has to come after the relay passed its handshake, or it would be reported
            // as a failed handshake, not a lost connection.
            ASSERT_TRUE(waitUntil([&] { return forwarder && forwarder->relayingCount() == 1; }));
            endpoint->sockets.first()->abort();
        }
        // Both must hold: the forwarder deleted itself via the callback, and the client was still
        // ended afterwards.
        ASSERT_TRUE(waitUntil([&] { return !forwarder && client.ended; }))
            << "forwarder " << (forwarder ? "still there" : "deleted") << ", client ended " << client.ended;
        ASSERT_EQ(reported.size(), 1) << reported.join('|').toStdString();
        EXPECT_TRUE(reported[0].startsWith(QLatin1String(c.reason))) << reported[0].toStdString();
    }
}

TEST_F(PortForwardTest, ClientEndDeliversItsBytesThenClosesWith1000)
{
    PortForwardTestEndpoint::Options options;
    options.mode = PortForwardTestEndpoint::Mode::sink;
    options.handshake = {};  // headers come later: the client ends during the handshake
    auto endpoint = makeEndpoint(options);
    K8sPortForwarder forwarder;
    auto client = std::make_unique<Client>(startForwarder(forwarder, *endpoint));
    const QByteArray sent = pattern(200000);
    // The client writes 200000 bytes and ends at once while the relay still waits for port
    // headers, so those bytes must be held until the headers come.
    client->socket.write(sent);
    client->socket.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return endpoint->sockets.size() == 1; }));
    settle();
    // Only now does the endpoint send the port headers: the client's data and its end both arrived
    // during the handshake.
    for (const auto &header : PortForwardTestEndpoint::portHeaders())
        endpoint->send(endpoint->sockets.first(), header);
    ASSERT_TRUE(waitUntil([&] { return endpoint->disconnects == 1; }));
    EXPECT_EQ(endpoint->received, sent);
    // A close code of 1000 and no loss: a client that ends on its own is a normal end, not a
    // failure.
    EXPECT_EQ(endpoint->closeCodes, QList<int>{1000});
    EXPECT_TRUE(losses.isEmpty()) << losses.join("; ").toStdString();
}

TEST_F(PortForwardTest, StopDuringHandshakeReportsOnceAndGoesIdle)
{
    PortForwardTestEndpoint::Options options;
    options.handshake = {};
    auto endpoint = makeEndpoint(options);
    K8sPortForwarder forwarder;
    Client client(startForwarder(forwarder, *endpoint));
    ASSERT_TRUE(waitUntil([&] { return endpoint->sockets.size() == 1; }));
    // stop() settles the forwarder before it returns: idle, no local port and a zero connection
    // count right away. The client and WebSocket close afterwards.
    forwarder.stop();
    EXPECT_EQ(forwarder.state(), PortForwardState::idle());
    EXPECT_EQ(forwarder.activeLocalPort(), std::nullopt);
    EXPECT_EQ(forwarder.connectionCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return client.ended && endpoint->disconnects == 1; }));
    // The one relay still in its handshake reports a single cancelled handshake.
    EXPECT_EQ(losses.join('|').toStdString(), "Handshake failed: cancelled");
}

TEST_F(PortForwardTest, UntrustedServerFailsTheHandshake)
{
    auto endpoint = makeEndpoint();
    K8sPortForwarder forwarder;
    forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
    // No cluster CA: the system roots apply, and they do not know the endpoint's certificate.
    const quint16 port = runSync(forwarder.start(endpoint->url(), "ns", "pod", 22, QStringLiteral("t"),
                                                        std::nullopt));
    Client client(port);
    ASSERT_TRUE(waitUntil([&] { return client.ended && !losses.isEmpty(); }));
    EXPECT_TRUE(losses[0].startsWith(QStringLiteral("Handshake failed: "))) << losses[0].toStdString();
    // No WebSocket reached the endpoint because TLS failed before any upgrade.
    EXPECT_TRUE(endpoint->sockets.isEmpty());
}

// The endpoint streams 64 MiB at full speed while the client reads slowly. The relay has to stop
// taking from the server instead of buffering everything.
TEST_F(PortForwardTest, SlowReaderKeepsBuffersBounded)
{
    constexpr qint64 total = 64 * 1024 * 1024;
    PortForwardTestEndpoint::Options options;
    options.mode = PortForwardTestEndpoint::Mode::source;
    options.sourceBytes = total;
    // Plain ws here: QWebSocket over TLS encrypts everything at once, which hides what is unsent.
    auto endpoint = std::make_unique<PortForwardTestEndpoint>(options, nullptr);
    ASSERT_TRUE(endpoint->listen()) << endpoint->errorString().toStdString();
    K8sPortForwarder forwarder;
    Client client(startForwarder(forwarder, *endpoint), /*autoRead=*/false);
    // Small buffers on the Qt side and in the kernel make the client's slow reading push back
    // quickly.
    client.socket.setReadBufferSize(64 * 1024);
    client.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 64 * 1024);
    ASSERT_TRUE(waitUntil([&] { return endpoint->sockets.size() == 1; }));
    // The client reads a little per turn of the event loop. A relay that kept taking from the
    // server would have taken far more than the client read plus what may be on the way (the
    // relay's bounded backlog and the kernel's socket buffers).
    constexpr qint64 onTheWay = total / 2;
    // What the endpoint has handed over: total minus what still waits in its own socket.
    const auto sent = [&] { return total - endpoint->sockets.first()->bytesToWrite(); };
    QByteArray received;
    // Stops once 4 MiB are read or the bound is broken, so a relay that keeps taking fails fast.
    // With 64 MiB total and 32 MiB on the way, after 4 MiB read at most 36 MiB may have been sent.
    ASSERT_TRUE(waitUntil([&] {
        received += client.socket.read(32 * 1024);
        return received.size() >= 4 * 1024 * 1024 || sent() > received.size() + onTheWay;
    }, 60000)) << "the client received only " << received.size() << " bytes";
    EXPECT_LE(sent(), received.size() + onTheWay)
        << "the relay took " << sent() << " bytes; the client read " << received.size();

    // From here the client reads everything as it comes. The readAll calls around the wait catch
    // what arrived before the handler was connected and before client.ended was seen.
    QObject::connect(&client.socket, &QTcpSocket::readyRead, &client.socket,
                     [&] { received += client.socket.readAll(); });
    received += client.socket.readAll();
    ASSERT_TRUE(waitUntil([&] { return received.size() >= total || client.ended; }));
    received += client.socket.readAll();
    EXPECT_EQ(received.size(), total);
    // All 64 MiB arrived in order, showing pausing lost or reordered nothing.
    EXPECT_TRUE(received == portForwardSourcePattern(total));
}

TEST_F(PortForwardTest, TokenProviderIsAskedForEveryRelay)
{
    auto endpoint = makeEndpoint();
    K8sPortForwarder forwarder;
    int calls = 0;
    forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
    const quint16 port = runSync(forwarder.start(
        endpoint->url(), "ns", "pod", 22,
        K8sPortForwarder::TokenProvider([&calls]() -> QCoro::Task<QString> {
            ++calls;
            // The third relay's provider call throws: that relay's handshake fails with the thrown
            // text after "Handshake failed: ".
            if (calls == 3)
                throw std::runtime_error("plugin exited with status 1");
            co_return QStringLiteral("token-%1").arg(calls);
        }),
        certificate.certificatePem));
    Client first(port), second(port);
    ASSERT_TRUE(waitUntil([&] { return endpoint->tokens.size() == 2; }));
    // Compared as sets because the two relays may ask for their tokens in either order.
    EXPECT_EQ(QSet<QString>(endpoint->tokens.begin(), endpoint->tokens.end()),
              (QSet<QString>{QStringLiteral("token-1"), QStringLiteral("token-2")}));
    Client third(port);
    ASSERT_TRUE(waitUntil([&] { return third.ended; }));
    EXPECT_EQ(losses.join('|').toStdString(), "Handshake failed: plugin exited with status 1");
}

TEST_F(PortForwardTest, FinishedRelaysAreFreedWhileTheForwarderRuns)
{
    using Endpoint = PortForwardTestEndpoint;
    enum class End { client, server, refused };
    struct Case {
        const char *name;
        End end;
    } cases[] = {
        {"the client ends", End::client},
        {"the server closes after sending data", End::server},
        {"the server refuses the forward", End::refused},
    };
    // Eight rounds make a relay that is never freed add up, so the count check cannot miss it.
    constexpr int rounds = 8;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Endpoint::Options options;
        if (c.end == End::server) {
            options.mode = Endpoint::Mode::hold;
            options.afterHandshake = {{QByteArray("\x00" "bye", 4)}};
            options.closeAfterMessages = true;
        } else if (c.end == End::refused) {
            options.handshake = {Endpoint::portHeader(0), {QByteArray("\x01" "refused", 8)}};
        }
        auto endpoint = makeEndpoint(options);
        K8sPortForwarder forwarder;
        const quint16 port = startForwarder(forwarder, *endpoint);
        for (int i = 0; i < rounds; ++i) {
            Client client(port);
            if (c.end == End::client) {
                client.socket.write("x");
                ASSERT_TRUE(waitUntil([&] { return client.received == "x"; }));
                client.socket.disconnectFromHost();
                // The client's own end is complete only when its socket is unconnected; the loop
                // then opens the next round.
                ASSERT_TRUE(waitUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; }));
            } else {
                ASSERT_TRUE(waitUntil([&] { return client.ended; }));
                EXPECT_EQ(client.received, c.end == End::server ? QByteArray("bye") : QByteArray());
            }
        }
        // Checked while the forwarder still runs: each finished relay is freed, not kept until
        // stop().
        EXPECT_TRUE(waitUntil([] { return K8sPortForwarder::relayInstanceCount() == 0; }))
            << K8sPortForwarder::relayInstanceCount() << " finished relay(s) still held";
        // connectionCount counts clients accepted over the forwarder's life, so it reaches 8 even
        // though every relay is gone.
        EXPECT_EQ(forwarder.connectionCount(), rounds);
        EXPECT_EQ(forwarder.state(), PortForwardState::active(port));
        // A server that closes normally has ended the stream (its target went away): no loss.
        EXPECT_EQ(losses.size(), c.end == End::refused ? rounds : 0);
        // Cleared so the next case starts counting from zero.
        losses.clear();
    }
}

namespace {

// A port-forward server that sends `total` pattern bytes and a close frame, then shuts down only
// its sending side and keeps reading, so what the relay still forwards cannot reset the
// connection and destroy data in flight. Plain ws.
class HalfClosingSourcePeer
{
public:
    // The total is kept for every connection, so each client gets the same pattern from its start.
    explicit HalfClosingSourcePeer(qint64 total) : m_total(total)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }

private:
    // Builds one unmasked server-to-client WebSocket frame with the final-fragment bit set. Up to
    // 125 bytes use the one-byte length; longer payloads use the 16-bit extended length, which
    // holds at most 65535. A data frame here carries 60001 bytes (channel byte plus 60000), giving
    // length bytes 126, 234, 97.
    static QByteArray frame(int opcode, const QByteArray &payload)
    {
        QByteArray header(1, char(0x80 | opcode));
        const qint64 length = payload.size();
        if (length <= 125) {
            header += char(length);
        } else {
            header += char(126);
            header += char(length >> 8);
            header += char(length & 0xFF);
        }
        return header + payload;
    }

    void serve(QTcpSocket *socket)
    {
        // Shared pointers let the by-value lambda keep the partial request and the upgrade flag
        // across readyRead calls.
        auto request = std::make_shared<QByteArray>();
        auto upgraded = std::make_shared<bool>(false);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
            // After the upgrade everything the relay writes is read and discarded, so the socket
            // keeps draining.
            if (*upgraded) {
                socket->readAll();
                return;
            }
            *request += socket->readAll();
            // The request is answered only once its blank line has arrived; a partial request
            // waits for more readyRead calls.
            if (!request->contains("\r\n\r\n"))
                return;
            // Header names compare case-insensitively; the 18 characters of "sec-websocket-key:"
            // are cut and the rest trimmed.
            QByteArray key;
            for (const QByteArray &line : request->split('\n'))
                if (line.toLower().startsWith("sec-websocket-key:"))
                    key = line.mid(18).trimmed();
            // The accept value is the base64 SHA-1 of the key joined with the fixed WebSocket
            // GUID, as the handshake requires.
            const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                               QCryptographicHash::Sha1).toBase64();
            // The reply picks v4.channel.k8s.io. Then the port headers, all data and the close
            // frame are queued in one burst, before the relay has read anything.
            socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Protocol: v4.channel.k8s.io\r\nSec-WebSocket-Accept: " + accept
                          + "\r\n\r\n");
            for (const auto &header : PortForwardTestEndpoint::portHeaders())
                socket->write(frame(2, header.bytes));
            const QByteArray data = portForwardSourcePattern(m_total);
            // Data goes in 60000-byte chunks on channel 0. For 6 MiB (6291456 bytes) that is 104
            // full frames and a last one of 51456.
            for (qint64 offset = 0; offset < m_total; offset += 60000)
                socket->write(frame(2, QByteArray(1, '\0') + data.mid(offset, 60000)));
            socket->write(frame(8, QByteArray("\x03\xe8", 2)));
            *upgraded = true;
            // bytesWritten fires as the queue drains. At zero only the write side of the raw
            // descriptor is shut down, and the socket stays open for reading.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
                if (socket->bytesToWrite() == 0)
                    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
            });
        });
        // Each accepted socket deletes itself when it disconnects, so connections from earlier
        // rounds are not left behind.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    QTcpServer m_server;
    qint64 m_total;
};

} // namespace

TEST_F(PortForwardTest, ServerDataBeforeItsCloseReachesASlowClientThatKeepsWriting)
{
    constexpr qint64 total = 6 * 1024 * 1024;
    HalfClosingSourcePeer peer(total);
    ASSERT_TRUE(peer.listen());
    K8sPortForwarder forwarder;
    forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
    // Plain ws to a hand-written peer, so no CA is given.
    const quint16 port = runSync(forwarder.start(peer.url(), "ns", "pod", 22, QStringLiteral("t"), std::nullopt));
    // Several rounds: the server's end must meet a relay that has paused reading at least once.
    constexpr int rounds = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        Client client(port, /*autoRead=*/false);
        // Small buffers make the relay pause reading from the server while the client lags.
        client.socket.setReadBufferSize(32 * 1024);
        client.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024);
        // The client reads a little at a time and writes meanwhile, until it sees the end.
        ASSERT_TRUE(waitUntil([&] {
            // The client reads a slice per turn and keeps writing "more" while connected. The
            // peer's half close must not cut off data still queued toward it.
            client.received += client.socket.read(32 * 1024);
            if (client.socket.state() == QAbstractSocket::ConnectedState)
                client.socket.write("more");
            return client.ended;
        }, 60000));
        // Every byte sent before the close frame arrived in order, in every round.
        EXPECT_EQ(client.received.size(), total);
        EXPECT_TRUE(client.received == portForwardSourcePattern(total));
    }
    // The server's normal close ends each stream; the forward itself lost nothing.
    EXPECT_TRUE(losses.isEmpty()) << losses.join('|').toStdString();
}

TEST_F(PortForwardTest, HandshakeWithoutAnswerFailsAtTheLimit)
{
    // A listener that accepts but never answers: TLS, upgrade and port headers all wait.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    PortForwardTestEndpoint::Options options;
    options.handshake = {};  // the upgrade succeeds; the port headers never come
    auto noHeaders = makeEndpoint(options);
    // Two ways to hang. A bare TCP listener under https stalls even TLS; the endpoint completes
    // the upgrade but sends no port headers. Both must end at the same limit.
    const QUrl urls[] = {QUrl(QStringLiteral("https://127.0.0.1:%1").arg(silent.serverPort())),
                         noHeaders->url()};
    for (const QUrl &url : urls) {
        SCOPED_TRACE(url.toString().toStdString());
        losses.clear();
        K8sPortForwarder forwarder;
        // A 200 ms limit shows up in the report as "0.2 seconds".
        forwarder.handshakeTimeout = std::chrono::milliseconds(200);
        forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
        const quint16 port = runSync(forwarder.start(url, "ns", "pod", 22, QStringLiteral("t"),
                                                 certificate.certificatePem));
        Client client(port);
        client.socket.write("waiting");
        ASSERT_TRUE(waitUntil([&] { return client.ended; })) << "the local client was left hanging";
        EXPECT_EQ(losses.join('|').toStdString(),
                  "Handshake failed: No answer from the server within 0.2 seconds");
        EXPECT_TRUE(client.received.isEmpty());
    }
}

// --- PortForwardManager ---

TEST_F(PortForwardTest, ManagerWithoutStartStaysIdleAndCannotReconnect)
{
    PortForwardManager manager;
    manager.stop();
    EXPECT_EQ(manager.state(), PortForwardState::idle());
    // reconnect without an earlier start throws PortForwardError; FAIL() turns an unexpected
    // success into a failure.
    try {
        runSync(manager.reconnect());
        FAIL() << "reconnect without a start succeeded";
    } catch (const PortForwardError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("No previous connection parameters to reconnect"));
    }
    EXPECT_EQ(manager.state(), PortForwardState::idle());
}

TEST_F(PortForwardTest, ManagerTurnsLossIntoErrorAndReconnectsWithFreshToken)
{
    auto endpoint = makeEndpoint();
    QList<PortForwardState> states;
    int tokenCalls = 0;
    PortForwardManager manager;
    // Records every state the manager passes through, so the reconnect's sequence can be compared
    // whole.
    QObject::connect(&manager, &PortForwardManager::stateChanged, &manager,
                     [&] { states.append(manager.state()); });
    const quint16 port = runSync(manager.start(
        endpoint->url(), "vm-ns", "virt-launcher-a", 3389,
        PortForwardManager::TokenProvider([&tokenCalls]() -> QCoro::Task<QString> {
            co_return QStringLiteral("token-%1").arg(++tokenCalls);
        }),
        certificate.certificatePem));
    EXPECT_EQ(manager.state(), PortForwardState::active(port));
    EXPECT_EQ(manager.activeLocalPort(), port);

    // Two relays lose their WebSockets: the first reason stays.
    Client a(port), b(port);
    ASSERT_TRUE(waitUntil([&] { return endpoint->sockets.size() == 2; }));
    // A close with 1001 and a reason; the manager's message carries both, after "Connection lost:
    // ".
    endpoint->sockets[0]->close(QWebSocketProtocol::CloseCodeGoingAway, "pod deleted");
    ASSERT_TRUE(waitUntil([&] { return manager.state().isError(); }));
    const PortForwardState firstLoss = manager.state();
    EXPECT_EQ(firstLoss.message, QStringLiteral("Connection lost: The server closed the connection (code 1001: pod deleted)"));
    // The second relay's loss comes while the manager is already in error, and the first message
    // stays.
    endpoint->sockets[1]->abort();
    // A relay reports its loss before it ends its client: both reports have come.
    ASSERT_TRUE(waitUntil([&] { return a.ended && b.ended; }));
    EXPECT_EQ(manager.state(), firstLoss);

    states.clear();
    // reconnect passes through reconnecting, then idle, then active on a fresh local port.
    const quint16 newPort = runSync(manager.reconnect());
    EXPECT_EQ(states, (QList<PortForwardState>{PortForwardState::reconnecting(), PortForwardState::idle(),
                                               PortForwardState::active(newPort)}));
    Client c(newPort);
    c.socket.write("again");
    ASSERT_TRUE(waitUntil([&] { return c.received == "again"; }));
    // Relays a and b got tokens 1 and 2, so the relay for c asked the provider again and got
    // token-3.
    EXPECT_EQ(endpoint->tokens.last(), QStringLiteral("token-3"));
    EXPECT_EQ(manager.lastPodName(), QStringLiteral("virt-launcher-a"));
}

TEST_F(PortForwardTest, ManagerRestartClosesOldRelaysAndIgnoresTheirLosses)
{
    PortForwardTestEndpoint::Options options;
    options.handshake = {};  // relays stay in their handshake
    auto endpoint = makeEndpoint(options);
    PortForwardManager manager;
    const quint16 port = runSync(manager.start(endpoint->url(), "ns", "pod", 22, QStringLiteral("t"),
                                                      certificate.certificatePem));
    Client old(port);
    ASSERT_TRUE(waitUntil([&] { return endpoint->sockets.size() == 1; }));

    // The restart closes the pending relay, whose failed handshake is reported late.
    const quint16 newPort = runSync(manager.start(endpoint->url(), "ns", "pod", 22, QStringLiteral("t"),
                                                         certificate.certificatePem));
    // A relay reports its failure before it ends its client: the late report has come.
    ASSERT_TRUE(waitUntil([&] { return old.ended; }));
    // The old relay's late failure arrives after the restart and does not turn the new active
    // state into an error.
    EXPECT_EQ(manager.state(), PortForwardState::active(newPort));

    manager.stop();
    EXPECT_EQ(manager.state(), PortForwardState::idle());
    // stop() drops the forwarder and closes the listener, so a connection to the old port is
    // refused within 2 seconds.
    EXPECT_EQ(manager.forwarder(), nullptr);
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, newPort);
    EXPECT_FALSE(probe.waitForConnected(2000)) << "something still listens after stop()";
    // The parameters stay for a later reconnect.
    EXPECT_TRUE(manager.canReconnect());
}

// --- the relays on the Port-Forward thread ---

// What the tests below wait at most: only a hang gets there, even in a loaded sanitizer run.
constexpr int hangLimitMs = 60000;

TEST_F(PortForwardTest, ManagerDeletedInsideItsLossCallbackWhileBytesFlow)
{
    auto endpoint = makeEndpoint();
    QPointer<PortForwardManager> manager = new PortForwardManager;
    QStringList errors;
    // On the first error state the manager is deleted from inside its own stateChanged handler,
    // while another relay is busy.
    QObject::connect(manager.data(), &PortForwardManager::stateChanged, manager.data(), [&] {
        if (manager->state().isError()) {
            errors << manager->state().message;
            delete manager.data();
        }
    });
    const quint16 port = runSync(manager->start(endpoint->url(), "vm-ns", "virt-launcher-a", 3389,
                                                QStringLiteral("t"), certificate.certificatePem));
    Client victim(port);
    ASSERT_TRUE(waitUntil([&] { return endpoint->sockets.size() == 1; }, hangLimitMs));
    // A second relay echoes a steady stream while the first one is lost.
    Client streaming(port);
    const QByteArray chunk = pattern(64 * 1024);
    // Each time the queue empties another chunk is written, so bytes keep flowing on the second
    // relay when the first is lost.
    QObject::connect(&streaming.socket, &QTcpSocket::bytesWritten, &streaming.socket, [&] {
        if (streaming.socket.bytesToWrite() == 0 && streaming.socket.state() == QAbstractSocket::ConnectedState)
            streaming.socket.write(chunk);
    });
    streaming.socket.write(chunk);
    // Four chunks (256 KiB) echoed show the stream is running before the abort.
    ASSERT_TRUE(waitUntil([&] { return streaming.received.size() >= 4 * chunk.size(); }, hangLimitMs));

    // Aborting the first relay's WebSocket is the loss that makes the handler delete the manager.
    endpoint->sockets.first()->abort();
    // Deleting the manager has to end both clients, including the one still streaming.
    ASSERT_TRUE(waitUntil([&] { return !manager && victim.ended && streaming.ended; }, hangLimitMs))
        << "manager " << (manager ? "still there" : "deleted") << ", clients ended " << victim.ended << "/"
        << streaming.ended;
    // Only one error reached the handler: the manager was gone before any second report.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Connection lost: "))) << errors[0].toStdString();
    // What did arrive was the stream's own bytes, in order.
    EXPECT_TRUE(chunk.repeated(streaming.received.size() / chunk.size() + 1).startsWith(streaming.received));
}

TEST_F(PortForwardTest, StopDuringABurstOf16Relays)
{
    auto endpoint = makeEndpoint();
    K8sPortForwarder forwarder;
    forwarder.onConnectionLost = [this](const QString &reason) { losses.append(reason); };
    // The relays run elsewhere, but the provider is asked on this (the GUI) thread only.
    int providerCalls = 0;
    int providerCallsOffThisThread = 0;
    const quint16 port = runSync(forwarder.start(
        endpoint->url(), "ns", "pod", 22,
        K8sPortForwarder::TokenProvider([&]() -> QCoro::Task<QString> {
            ++providerCalls;
            // Counts any provider call made on a thread other than the application's main one.
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++providerCallsOffThisThread;
            co_return QStringLiteral("token");
        }),
        certificate.certificatePem));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<Client>(port));
        clients.back()->socket.write(pattern(64 * 1024, i));
    }
    // Stopped while the burst is under way: some relays carry bytes, others may still open.
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(clients.begin(), clients.end(), [](auto &c) { return !c->received.isEmpty(); });
    }, hangLimitMs));
    // Right after stop() the forwarder is idle and counts neither connections nor relays, though
    // bytes were in flight.
    forwarder.stop();
    EXPECT_EQ(forwarder.state(), PortForwardState::idle());
    EXPECT_EQ(forwarder.connectionCount(), 0);
    EXPECT_EQ(forwarder.relayingCount(), 0);
    // Nothing may accept on the old port once stop() returns.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(probe.waitForConnected(2000)) << "something still listens after stop()";

    // Every client ended, and each WebSocket the endpoint accepted was disconnected.
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](auto &c) { return c->ended; })
               && endpoint->disconnects == endpoint->sockets.size();
    }, hangLimitMs)) << "a client or a WebSocket was left open";
    // Each client got a prefix of its own pattern: the echo may be cut short but is never mixed
    // with another relay's bytes.
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(pattern(64 * 1024, i).startsWith(clients[i]->received)) << "client " << i;
    // Only relays still opening report anything: their cancelled handshake.
    for (const QString &loss : std::as_const(losses))
        EXPECT_EQ(loss.toStdString(), "Handshake failed: cancelled");
    // The provider was used, and only on the main thread, though the relays run elsewhere.
    EXPECT_GT(providerCalls, 0);
    EXPECT_EQ(providerCallsOffThisThread, 0);
}

TEST_F(PortForwardTest, ProcessExitWithRelaysOpenEndsTheThreadAndFreesThem)
{
    auto endpoint = makeEndpoint();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child runs in its own process, so it gets the endpoint URL and the CA, base64-encoded,
    // through its environment.
    environment.insert(QStringLiteral("PORTFORWARD_EXIT_URL"), endpoint->url().toString());
    environment.insert(QStringLiteral("PORTFORWARD_EXIT_CA"), QString::fromLatin1(certificate.certificatePem.toBase64()));
    child.setProcessEnvironment(environment);
    // The child program's path comes from a build-time definition.
    child.start(QStringLiteral(TAMBERLYN_PORTFORWARD_EXIT_CHILD), {});
    ASSERT_TRUE(child.waitForStarted(10000)) << child.errorString().toStdString();
    // The endpoint serves on this thread while the child runs.
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, hangLimitMs))
        << "the child did not end";
    const QString output = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString errors = QString::fromLocal8Bit(child.readAllStandardError());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << errors.toStdString();
    // The child prints how many relays were relaying, then what was left after its exit path; both
    // lines are checked.
    EXPECT_TRUE(output.contains(QStringLiteral("relaying: 4"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("left: relays=0 websockets=0 thread-running=0")))
        << output.toStdString() << errors.toStdString();
    // No QThread message on stderr, such as one about a thread destroyed while still running.
    EXPECT_FALSE(errors.contains(QStringLiteral("QThread"))) << errors.toStdString();
    // All four WebSockets the child opened were closed at the endpoint.
    ASSERT_TRUE(waitUntil([&] { return endpoint->disconnects == 4; }, hangLimitMs)) << endpoint->disconnects;
}
