/*
 * Tests K8sConsoleClient, which connects to a KubeVirt serial console over a WebSocket and passes
 * raw bytes both ways: onOutput receives incoming messages and send() writes one message.
 * connect() yields an optional K8sExecError that finish() waits for, empty on success, while
 * state() reports connected, disconnected or an error with its message. The tests cover a scripted
 * local peer, a refused port, a fake API server with a real shell behind it, and an oversized
 * message.
 */
#include "streams/K8sConsoleClient.h"
#include "streams/K8sExecError.h"
#include "streams/K8sStreamTestSupport.h"
#include "support/RefusedPort.h"

#include <gtest/gtest.h>

TEST(K8sConsoleClient, rawBytesBothWaysWithoutChannels)
{
    K8sStreamTestPeer peer({QStringLiteral("plain.kubevirt.io")});
    ASSERT_TRUE(peer.listen()) << "test WebSocket peer: " << peer.errorString().toStdString();

    K8sConsoleClient client;
    QList<QByteArray> output;
    client.onOutput = [&](const QByteArray &bytes) { output << bytes; };
    // Sending with no connection is ignored rather than thrown.
    EXPECT_NO_THROW(client.send("before connect"));

    const QUrl url = peer.url(QStringLiteral(
        "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/vm1/console"));
    // finish returns no error when the connect succeeded.
    ASSERT_FALSE(finish(client.connect(url, QStringLiteral("tok"), std::nullopt)));
    EXPECT_EQ(client.state(), K8sExecState::connected());
    ASSERT_TRUE(peer.client);
    EXPECT_EQ(peer.request.url().path(), url.path());
    EXPECT_EQ(QString::fromLatin1(peer.request.rawHeader("Sec-WebSocket-Protocol")),
              QStringLiteral("plain.kubevirt.io, base64url.bearer.authorization.k8s.io.dG9r"));

    const QByteArray channelLike("\x01\x02\x03\x04\x00login:", 11);
    peer.client->sendBinaryMessage(QByteArray());
    peer.client->sendBinaryMessage(channelLike);
    peer.client->sendTextMessage(QStringLiteral("\u00e9t\u00e9"));
    // Three messages give two outputs: the empty binary message is not delivered.
    ASSERT_TRUE(waitUntil([&] { return output.size() == 2; }));
    // Bytes that look like a channel header arrive unchanged; the console strips no channel
    // prefix.
    EXPECT_EQ(output[0], channelLike);
    // A text message is delivered as its UTF-8 bytes.
    EXPECT_EQ(output[1], QByteArray("\xc3\xa9t\xc3\xa9"));

    // Control bytes go out as they are; the explicit length 6 keeps the leading \x03 and trailing
    // \r.
    client.send(QByteArray("\x03root\r", 6));
    ASSERT_TRUE(waitUntil([&] { return peer.received.size() == 1; }));
    EXPECT_EQ(peer.received[0], QByteArray("\x03root\r", 6));

    client.disconnect();
    EXPECT_EQ(client.state(), K8sExecState::disconnected());
    // After disconnect, send is again a no-op.
    EXPECT_NO_THROW(client.send("after disconnect"));
}

TEST(K8sConsoleClient, refusedPortIsAConnectFailure)
{
    const RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const quint16 port = refused.port();

    K8sConsoleClient client;
    QUrl url(QStringLiteral("ws://127.0.0.1/console"));
    url.setPort(port);
    const auto error = finish(client.connect(url, QStringLiteral("tok"), std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), K8sExecError::Case::connectionFailed);
    // The error state's message is the error's description with "Connection failed: " in front.
    EXPECT_EQ(client.state(), K8sExecState::error("Connection failed: " + error->description()));
    // A failed connect leaves no WebSocket behind.
    EXPECT_FALSE(client.hasWebSocket());
}

TEST(K8sConsoleClientFake, consoleRoundTripAndRefusals)
{
    auto fake = startStreamFake();
    ASSERT_TRUE(fake);
    const auto consoleURL = [&](const QString &vm) {
        QUrl url = fake->serverURL();
        // The fake's https URL is switched to wss for the WebSocket upgrade.
        url.setScheme(QStringLiteral("wss"));
        url.setPath(url.path() + "/apis/subresources.kubevirt.io/v1/namespaces/vms/"
                    "virtualmachineinstances/" + vm + "/console");
        return url;
    };

    K8sConsoleClient client;
    QByteArray output;
    client.onOutput = [&](const QByteArray &bytes) { output += bytes; };
    const auto error = finish(client.connect(consoleURL(QStringLiteral("vm1")),
                                             FakeApiServer::defaultToken, fake->caPEM()));
    ASSERT_FALSE(error) << error->description().toStdString();
    client.send("echo con''sole-$((2+3))\n");
    // The shell must evaluate the quotes and $((2+3)) to print console-5; the echoed input line
    // never contains that text, so a match proves the command ran.
    EXPECT_TRUE(waitUntil([&] { return output.contains("console-5"); })) << output.toStdString();
    client.disconnect();
    EXPECT_EQ(client.state(), K8sExecState::disconnected());

    struct Case {
        QString vm;
        QString token;
        QString expected;
    };
    const QList<Case> refusals{
        {QStringLiteral("vm9"), FakeApiServer::defaultToken, QStringLiteral("HTTP 404")},
        {QStringLiteral("vm2"), FakeApiServer::defaultToken, QStringLiteral("HTTP 400")},
        {QStringLiteral("vm1"), QStringLiteral("wrong-token"), QStringLiteral("HTTP 401")},
    };
    for (const Case &c : refusals) {
        K8sConsoleClient refused;
        const auto failure = finish(refused.connect(consoleURL(c.vm), c.token, fake->caPEM()));
        ASSERT_TRUE(failure) << c.vm.toStdString();
        EXPECT_TRUE(failure->description().contains(c.expected))
            << c.vm.toStdString() << " " << c.token.toStdString() << ": "
            << failure->description().toStdString();
        // Each refusal also leaves its client in the error state.
        EXPECT_EQ(refused.state().value, K8sExecState::Case::error);
    }
}

TEST(K8sConsoleClient, oversizedMessageEndsTheStream)
{
    K8sStreamTestPeer peer({QStringLiteral("plain.kubevirt.io")});
    ASSERT_TRUE(peer.listen()) << "test WebSocket peer: " << peer.errorString().toStdString();
    K8sConsoleClient client;
    qint64 delivered = 0;
    client.onOutput = [&](const QByteArray &bytes) { delivered += bytes.size(); };
    ASSERT_FALSE(finish(client.connect(peer.url(), QStringLiteral("tok"), std::nullopt)));
    ASSERT_TRUE(peer.client);

    // A 5 MiB binary message, far larger than anything else these tests send.
    peer.client->sendBinaryMessage(QByteArray(5 * 1024 * 1024, 'x'));
    ASSERT_TRUE(waitUntil([&] { return client.state() != K8sExecState::connected(); }));
    // The client ends the stream and reports it as a lost connection instead of delivering the
    // message.
    EXPECT_TRUE(client.state().message.startsWith(QStringLiteral("Connection lost: ")))
        << client.state().message.toStdString();
    // None of the oversized message reaches onOutput.
    EXPECT_EQ(delivered, 0);
}
