/*
 * Tests K8sExecClient, the client for an interactive shell exec stream, at three levels. First the
 * pure parts: the exec URL it builds, and how handleFrame sorts incoming frames by their first
 * byte into output, status or nothing. Then connect, send, resize and disconnect against a
 * scripted WebSocket peer and a silent TCP listener. Last, a real shell behind the fake API
 * server. Each connect is driven to its end by finish(), which runs the event loop and returns the
 * K8sExecError thrown, if any. state() is read after each step because some changes only land in a
 * later turn of the event loop.
 */
#include "streams/K8sExecClient.h"
#include "streams/K8sExecError.h"
#include "streams/K8sStreamTestSupport.h"

#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

// The only subprotocol the scripted peer supports. The client's offer, checked in the peer test,
// lists it first and the bearer-token subprotocol second.
const QStringList channelProtocols{QStringLiteral("v4.channel.k8s.io")};

// Runs a connect to its end; the error it threw, if any.
std::optional<K8sExecError> connectExec(K8sExecClient &client, const QUrl &server,
                                        const QString &token = QStringLiteral("token"))
{
    // The fourth argument is the container and the sixth the CA; both are left unset here, so the
    // URL has no container parameter.
    return finish(client.connect(server, QStringLiteral("default"), QStringLiteral("web-0"),
                                 std::nullopt, token, std::nullopt));
}

} // namespace

// Each case gives a server URL and names. The expected URLs show that http maps to ws, and https
// or a scheme-less URL maps to wss. A path prefix on the server is kept before /api/v1. Namespace
// and pod are percent-encoded so each stays one path segment. A server without a host gives no
// valid URL.
TEST(K8sExecClient, execURLKeepsServerPrefixAndEncodesNames)
{
    struct Case {
        QString server;
        QString ns;
        QString pod;
        std::optional<QString> container;
        QString expected;  // fully encoded; empty for an invalid URL
    };
    // The fixed query every exec URL carries (a /bin/sh with stdin, stdout, stderr and a TTY); a
    // given container is appended after it.
    const QString query = QStringLiteral("command=/bin/sh&stdin=true&stdout=true&stderr=true&tty=true");
    // In the container case, a space becomes %20 and '+' becomes %2B, so the server cannot read
    // the plus as a space.
    const QList<Case> cases{
        {"http://10.0.0.1:8080", "default", "web-0", std::nullopt,
         "ws://10.0.0.1:8080/api/v1/namespaces/default/pods/web-0/exec?" + query},
        {"https://api.example:6443", "ns", "p", std::nullopt,
         "wss://api.example:6443/api/v1/namespaces/ns/pods/p/exec?" + query},
        {"//api.example", "ns", "p", std::nullopt,
         "wss://api.example/api/v1/namespaces/ns/pods/p/exec?" + query},
        {"https://gw.example/clusters/c1/", "ns", "p", QStringLiteral("side car+1"),
         "wss://gw.example/clusters/c1/api/v1/namespaces/ns/pods/p/exec?" + query
             + "&container=side%20car%2B1"},
        {"https://api.example", "a/../b", "p?x#y", std::nullopt,
         "wss://api.example/api/v1/namespaces/a%2F..%2Fb/pods/p%3Fx%23y/exec?" + query},
        {"unix:/run/socket", "ns", "p", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        // An invalid URL is compared as an empty string, so the host-less case passes only when
        // execURL reports invalid rather than returning some other URL.
        const QUrl url = K8sExecClient::execURL(QUrl(c.server), c.ns, c.pod, c.container);
        EXPECT_EQ(url.isValid() ? url.toString(QUrl::FullyEncoded) : QString(), c.expected)
            << c.server.toStdString();
    }
}

// A server URL without a host gives no exec URL. connect throws one text while state() carries a
// shorter one, and no WebSocket is ever created.
TEST(K8sExecClient, hostlessServerFailsToBuildURL)
{
    K8sExecClient client;
    const auto error = connectExec(client, QUrl(QStringLiteral("unix:/run/socket")));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Failed to build Kubernetes exec URL"));
    EXPECT_EQ(client.state(), K8sExecState::error(QStringLiteral("Failed to build exec URL")));
    EXPECT_FALSE(client.hasWebSocket());
}

// handleFrame takes the channel from the first byte. Only channels 1 and 2 with a payload reach
// onOutput, stripped of that byte. Empty frames, lone channel bytes, channel 0, channel 4 and the
// unknown channel 7 produce nothing.
TEST(K8sExecClient, framesReachOutputByChannel)
{
    K8sExecClient client;
    QList<QByteArray> output;
    client.onOutput = [&](const QByteArray &bytes) { output << bytes; };

    client.handleFrame(QByteArray());
    client.handleFrame(QByteArray(1, '\x01'));
    client.handleFrame(QByteArray(1, '\x02'));
    client.handleFrame(QByteArray("\x01hello", 6));
    client.handleFrame(QByteArray("\x02oops", 5));
    client.handleFrame(QByteArray("\x00in", 3));
    client.handleFrame(QByteArray("\x04{}", 3));
    client.handleFrame(QByteArray("\x07x", 2));
    client.handleFrame(QByteArray("\x03\xff\xfe", 3));  // status that is not UTF-8: dropped
    // Status frames are handled in a later turn of the event loop, so the loop must run before the
    // dropped status can be shown to leave the state untouched.
    QCoreApplication::processEvents();

    EXPECT_EQ(output, (QList<QByteArray>{"hello", "oops"}));
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
}

// Only a JSON object whose status is "Success" leaves the state disconnected. Any other valid
// UTF-8 status, whether a failure object, empty text or a bare word, becomes an error holding
// "Remote: " plus the raw text. Invalid UTF-8 is dropped.
TEST(K8sExecClient, statusChannelSetsRemoteErrorUnlessSuccess)
{
    struct Case {
        QByteArray status;
        K8sExecState expected;
    };
    const QByteArray failure =
        R"({"metadata":{},"status":"Failure","reason":"NonZeroExitCode","message":"exit 2"})";
    const QList<Case> cases{
        {R"({"metadata":{},"status":"Success"})", K8sExecState::disconnected()},
        {failure, K8sExecState::error("Remote: " + QString::fromUtf8(failure))},
        {"", K8sExecState::error(QStringLiteral("Remote: "))},
        {"Success", K8sExecState::error(QStringLiteral("Remote: Success"))},
        // Cut off inside a UTF-8 sequence: not UTF-8, dropped like any other such status.
        {QByteArray("\0\0\0\xf4", 4), K8sExecState::disconnected()},
        {"exit \xc3", K8sExecState::disconnected()},
    };
    for (const Case &c : cases) {
        K8sExecClient client;
        // Prefixing byte 3 makes a status-channel frame; a fresh client per case keeps one case's
        // state from leaking into the next.
        client.handleFrame('\x03' + c.status);
        // The failure is applied in a later turn of the event loop.
        EXPECT_EQ(client.state(), K8sExecState::disconnected());
        QCoreApplication::processEvents();
        EXPECT_EQ(client.state(), c.expected) << c.status.toStdString();
    }
}

// With no WebSocket at all, send and resize return quietly, even after disconnect(); contrast the
// lost connection in the peer test, where send throws.
TEST(K8sExecClient, withoutConnectionSendAndResizeDoNothing)
{
    K8sExecClient client;
    EXPECT_NO_THROW(client.send("ls\n"));
    EXPECT_NO_THROW(client.resize(80, 24));
    client.disconnect();
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
    EXPECT_NO_THROW(client.send("ls\n"));
}

TEST(K8sExecClient, peerReceivesSubprotocolsInputAndSize)
{
    K8sStreamTestPeer peer(channelProtocols);
    ASSERT_TRUE(peer.listen()) << "test WebSocket peer: " << peer.errorString().toStdString();

    K8sExecClient client;
    QList<QByteArray> output;
    client.onOutput = [&](const QByteArray &bytes) { output << bytes; };
    // The token holds '+' and '/', so the expected subprotocol shows it base64url-encoded without
    // padding. The token travels only in that subprotocol, never in an Authorization header.
    ASSERT_FALSE(connectExec(client, peer.serverURL(), QStringLiteral("s3cr+t/")));
    EXPECT_EQ(client.state(), K8sExecState::connected());
    ASSERT_TRUE(peer.client);
    // The peer is given a plain http server URL, so this path shows the client appended the exec
    // path to an empty server path.
    EXPECT_EQ(peer.request.url().path(),
              QStringLiteral("/api/v1/namespaces/default/pods/web-0/exec"));
    EXPECT_EQ(QString::fromLatin1(peer.request.rawHeader("Sec-WebSocket-Protocol")),
              QStringLiteral("v4.channel.k8s.io, base64url.bearer.authorization.k8s.io.czNjcit0Lw"));
    EXPECT_FALSE(peer.request.hasRawHeader("Authorization"));

    // A second connect while connected changes nothing.
    EXPECT_FALSE(connectExec(client, peer.serverURL()));
    EXPECT_EQ(client.state(), K8sExecState::connected());

    // Input goes out on channel 0 and an empty send still yields a lone channel byte. resize sends
    // channel 4 with a JSON object of Width and Height. Waiting for three messages pins down their
    // order.
    client.send("ls\n");
    client.send(QByteArray());
    client.resize(80, 24);
    ASSERT_TRUE(waitUntil([&] { return peer.received.size() == 3; }));
    EXPECT_EQ(peer.received[0], QByteArray("\x00ls\n", 4));
    EXPECT_EQ(peer.received[1], QByteArray(1, '\x00'));
    EXPECT_EQ(peer.received[2], QByteArray("\x04{\"Width\":80,\"Height\":24}"));

    // A text message counts as its UTF-8 bytes, channel first.
    peer.client->sendTextMessage(QStringLiteral("\x01" "caf\u00e9"));
    ASSERT_TRUE(waitUntil([&] { return !output.isEmpty(); }));
    // The "é" arrives as its two UTF-8 bytes, showing the channel byte was stripped after
    // conversion, not from the text.
    EXPECT_EQ(output.first(), QByteArray("caf\xc3\xa9"));

    // The server closing the stream is a loss.
    peer.client->close();
    // The close reaches the client asynchronously, so the test waits for the state to leave
    // connected rather than sleeping.
    ASSERT_TRUE(waitUntil([&] { return client.state() != K8sExecState::connected(); }));
    EXPECT_TRUE(client.state().message.startsWith(QStringLiteral("Connection lost: ")))
        << client.state().message.toStdString();
    // After a loss, send throws, unlike send on a client that never connected.
    EXPECT_THROW(client.send("x"), K8sExecError);

    // disconnect() from the error state returns to disconnected and drops the WebSocket.
    client.disconnect();
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
    EXPECT_FALSE(client.hasWebSocket());
}

TEST(K8sExecClient, disconnectClosesWithNormalClosure)
{
    K8sStreamTestPeer peer(channelProtocols);
    ASSERT_TRUE(peer.listen()) << "test WebSocket peer: " << peer.errorString().toStdString();
    K8sExecClient client;
    ASSERT_FALSE(connectExec(client, peer.serverURL()));
    ASSERT_TRUE(peer.client);
    QWebSocket *serverSide = peer.client;
    bool closed = false;
    // Hooked before disconnect() so the server side's disconnected signal cannot be missed.
    QObject::connect(serverSide, &QWebSocket::disconnected, [&] { closed = true; });

    client.disconnect();
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // A user-initiated end closes with the normal close code, not an abort.
    EXPECT_EQ(serverSide->closeCode(), QWebSocketProtocol::CloseCodeNormal);
    // No loss is reported for a stream the user ended.
    QCoreApplication::processEvents();
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
}

TEST(K8sExecClient, silentServerTimesOut)
{
    QTcpServer silent;  // accepts TCP connections and never answers the upgrade
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0)) << silent.errorString().toStdString();
    K8sExecClient client;
    // A short limit keeps the test quick. The description names the missing answer, and state()
    // wraps it as "Connection failed: ", the same wrapping as the refused handshakes further down.
    client.connectTimeout = std::chrono::milliseconds(300);
    QUrl server(QStringLiteral("http://127.0.0.1"));
    server.setPort(silent.serverPort());

    const auto error = connectExec(client, server);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), K8sExecError::Case::connectionFailed);
    EXPECT_TRUE(error->description().startsWith(QStringLiteral("No answer from the server")))
        << error->description().toStdString();
    EXPECT_EQ(client.state(), K8sExecState::error("Connection failed: " + error->description()));
    EXPECT_FALSE(client.hasWebSocket());
}

// A timer fires disconnect() 100 ms into a connect to a listener that never answers. The pending
// connect throws "Connection cancelled", and the state ends disconnected rather than error.
TEST(K8sExecClient, disconnectDuringConnectCancelsIt)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0)) << silent.errorString().toStdString();
    K8sExecClient client;
    QUrl server(QStringLiteral("http://127.0.0.1"));
    server.setPort(silent.serverPort());

    QTimer::singleShot(100, &client, [&] { client.disconnect(); });
    const auto error = connectExec(client, server);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description(), QStringLiteral("Connection cancelled"));
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
}

namespace {

// An exec client connected to the fake's real shell in "default/web-0", collecting its output.
struct ShellUnderTest {
    K8sExecClient client;
    QByteArray output;

    // Connects with container "app", the fake's default token and its CA. A failure is only an
    // EXPECT, so callers still check state(). gtest builds the streamed message only when the
    // expectation fails, so error is dereferenced only when it holds a value.
    explicit ShellUnderTest(const FakeApiServer &fake)
    {
        client.onOutput = [this](const QByteArray &bytes) { output += bytes; };
        const auto error = finish(client.connect(fake.serverURL(), QStringLiteral("default"),
                                                 QStringLiteral("web-0"), QStringLiteral("app"),
                                                 FakeApiServer::defaultToken, fake.caPEM()));
        EXPECT_FALSE(error) << error->description().toStdString();
    }

    // Types a line and waits until `expected` shows up in the output.
    bool run(const QByteArray &line, const QByteArray &expected)
    {
        // waitUntil searches all output collected so far, not only this line's, so each caller
        // picks an expected text no earlier command printed.
        client.send(line + '\n');
        return waitUntil([&] { return output.contains(expected); });
    }
};

} // namespace

TEST(K8sExecClientShell, commandOutputAndResizeRoundTrip)
{
    auto fake = startStreamFake();
    ASSERT_TRUE(fake);
    ShellUnderTest shell(*fake);
    ASSERT_EQ(shell.client.state(), K8sExecState::connected());

    // The quotes keep the typed line (echoed by the terminal) apart from the command's output.
    EXPECT_TRUE(shell.run("echo round''trip-$((6*7))", "roundtrip-42")) << shell.output.toStdString();

    // Each resize is checked through the shell's own view of the terminal, which stty prints as
    // rows then columns.
    shell.client.resize(132, 43);
    EXPECT_TRUE(shell.run("stty size", "43 132")) << shell.output.toStdString();
    shell.client.resize(80, 24);
    EXPECT_TRUE(shell.run("stty size", "24 80")) << shell.output.toStdString();

    // One recorded exec upgrade for the whole session shows the resizes travel on the open stream
    // and open no new ones.
    const QJsonArray requests = fake->recordedRequests(QString(),
                                                       "/api/v1/namespaces/default/pods/web-0/exec");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].toObject()["protocol"].toString(), QStringLiteral("v4.channel.k8s.io"));
    shell.client.disconnect();
}

TEST(K8sExecClientShell, exitStatusDecidesRemoteError)
{
    auto fake = startStreamFake();
    ASSERT_TRUE(fake);
    {
        ShellUnderTest shell(*fake);
        shell.client.send("exit 0\n");
        ASSERT_TRUE(waitUntil([&] { return shell.client.state() != K8sExecState::connected(); }));
        // A clean exit is followed by the server's close, which the client reports as a loss.
        EXPECT_TRUE(shell.client.state().message.startsWith(QStringLiteral("Connection lost: ")))
            << shell.client.state().message.toStdString();
    }
    {
        ShellUnderTest shell(*fake);
        shell.client.send("exit 3\n");
        ASSERT_TRUE(waitUntil([&] { return shell.client.state() != K8sExecState::connected(); }));
        // The status frame's error is applied in a later turn of the event loop, so the loop runs
        // once more before the message is read.
        QCoreApplication::processEvents();
        const QString message = shell.client.state().message;
        EXPECT_TRUE(message.startsWith(QStringLiteral("Remote: {"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("NonZeroExitCode"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("exit code 3"))) << message.toStdString();
    }
}

TEST(K8sExecClientShell, refusedHandshakeIsAConnectFailure)
{
    auto fake = startStreamFake();
    ASSERT_TRUE(fake);
    struct Case {
        const char *what;
        QString token;
        QString pod;
        QByteArray ca;
        QString expected;  // part of the failure text
    };
    // Each case fails at a different stage. An unknown token gets 401. A token that authenticates
    // but is forbidden everything gets 403. A missing pod gets 404. A CA that does not match the
    // fake's certificate fails in TLS.
    const QList<Case> cases{
        {"unknown token", QStringLiteral("wrong-token"), QStringLiteral("web-0"), fake->caPEM(),
         QStringLiteral("HTTP 401")},
        {"forbidden token", QStringLiteral("read-only-token"), QStringLiteral("web-0"),
         fake->caPEM(), QStringLiteral("HTTP 403")},
        {"unknown pod", FakeApiServer::defaultToken, QStringLiteral("web-9"), fake->caPEM(),
         QStringLiteral("HTTP 404")},
        {"untrusted server", FakeApiServer::defaultToken, QStringLiteral("web-0"),
         fake->fileContents(QStringLiteral("foreignCaCert")), QStringLiteral("TLS handshake failed")},
    };
    for (const Case &c : cases) {
        K8sExecClient client;
        QByteArray output;
        client.onOutput = [&](const QByteArray &bytes) { output += bytes; };
        const auto error = finish(client.connect(fake->serverURL(), QStringLiteral("default"), c.pod,
                                                 std::nullopt, c.token, c.ca));
        ASSERT_TRUE(error) << c.what;
        EXPECT_EQ(error->errorCase(), K8sExecError::Case::connectionFailed) << c.what;
        EXPECT_TRUE(error->description().contains(c.expected))
            << c.what << ": " << error->description().toStdString();
        EXPECT_EQ(client.state(), K8sExecState::error("Connection failed: " + error->description()))
            << c.what;
        EXPECT_FALSE(client.hasWebSocket()) << c.what;
        // No stream was ever opened, so nothing may have reached onOutput.
        EXPECT_TRUE(output.isEmpty()) << c.what;
    }
}
