/*
 * Tests WebSocketTransport, which carries RFB bytes over a Kubernetes-style WebSocket. vncURL
 * builds the KubeVirt VNC subresource address; open() upgrades the connection with the bearer
 * token offered as a subprotocol; received messages feed buffer(), send() writes messages and
 * close() ends with a normal close. One test drives RFBProtocolHandler through a fake API server
 * to a real Xvnc, then checks how injected faults, refused upgrades and an untrusted CA surface as
 * errors.
 */
#include "rfb/WebSocketTransport.h"
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBTestSupport.h"
#include "streams/K8sStreamTestSupport.h"
#include "support/XvncLauncher.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

TEST(WebSocketTransport, vncURLEncodesNames)
{
    // The https base becomes wss, the subresource path is appended to the base path, and the slash
    // and space in the name are percent-encoded so the name stays one path segment.
    EXPECT_EQ(WebSocketTransport::vncURL(QUrl("https://api.example:6443/k8s/"), "vms", "a/b c")
                  .toString(QUrl::FullyEncoded),
        "wss://api.example:6443/k8s/apis/subresources.kubevirt.io/v1/namespaces/vms/"
        "virtualmachineinstances/a%2Fb%20c/vnc");
}

TEST(WebSocketTransport, messagesInTextAsUtf8AndCloseWith1000)
{
    K8sStreamTestPeer peer({ QStringLiteral("plain.kubevirt.io") });
    ASSERT_TRUE(peer.listen()) << peer.errorString().toStdString();
    WebSocketTransport transport(peer.url("/vnc"), QStringLiteral("tok"), std::nullopt);
    runSync(transport.open());
    ASSERT_TRUE(peer.client);
    // The requested plain.kubevirt.io comes first; the token travels in the second entry, after
    // the bearer-authorization prefix.
    EXPECT_EQ(QString::fromLatin1(peer.request.rawHeader("Sec-WebSocket-Protocol")),
        QStringLiteral("plain.kubevirt.io, base64url.bearer.authorization.k8s.io.dG9r"));

    peer.client->sendTextMessage(QString::fromUtf8("\u00e9"));
    peer.client->sendBinaryMessage(QByteArray());
    peer.client->sendBinaryMessage("RFB");
    // The text message arrives as the two UTF-8 bytes of é, the empty binary message adds nothing,
    // and "RFB" follows: 2 + 0 + 3 = 5 bytes.
    EXPECT_EQ(runSync(transport.buffer().readExactly(5)), QByteArray("\xc3\xa9RFB"));

    transport.send("client bytes");
    EXPECT_TRUE(waitUntil([&] { return peer.received.size() == 1; }));
    // One send() reaches the peer as exactly one message.
    EXPECT_EQ(peer.received.value(0), QByteArray("client bytes"));

    QWebSocket *server = peer.client;
    bool closed = false;
    QObject::connect(server, &QWebSocket::disconnected, server, [&] { closed = true; });
    auto read = transport.buffer().readExactly(1);
    peer.client->sendBinaryMessage("x"); // arrives after the close: never read
    transport.close();
    EXPECT_EQ(failureOf(std::move(read)), "Cancelled");
    // close() cancels the waiting reader and leaves nothing buffered, the late "x" included.
    EXPECT_EQ(transport.buffer().size(), 0);
    EXPECT_THROW(transport.send("late"), RFBError);
    ASSERT_TRUE(waitUntil([&] { return closed; })) << "the server never saw the close";
    // The peer sees close code 1000, a normal closure.
    EXPECT_EQ(server->closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

namespace {

QJsonObject vncScenario(quint16 xvncPort)
{
    // Adds two running VMIs, "split" and "abort", to the base stream scenario and maps vm1, split
    // and abort to the Xvnc port; split and abort also name a fault of the same name for the fake.
    QJsonObject scenario = streamScenario();
    QJsonArray instances = scenario.value("virtualmachineinstances").toArray();
    for (const char *name : { "split", "abort" })
        instances.append(
            QJsonObject { { "metadata", QJsonObject { { "name", name }, { "namespace", "vms" } } },
                { "status", QJsonObject { { "phase", "Running" } } } });
    scenario["virtualmachineinstances"] = instances;
    scenario["vnc"] = QJsonObject {
        { "vms/vm1", xvncPort },
        { "vms/split", QJsonObject { { "port", xvncPort }, { "fault", "split" } } },
        { "vms/abort", QJsonObject { { "port", xvncPort }, { "fault", "abort" } } },
    };
    return scenario;
}

} // namespace

TEST(WebSocketTransportFake, rfbThroughTheApiServerToXvnc)
{
    std::unique_ptr<XvncLauncher> xvnc;
    try {
        XvncOptions options;
        options.width = 320;
        options.height = 200;
        xvnc = std::make_unique<XvncLauncher>(options);
    } catch (const std::exception &error) {
        FAIL() << error.what();
    }
    QString output;
    // The root is filled with #102030 before any client connects, so the first update shows that
    // colour everywhere.
    ASSERT_EQ(xvnc->runClient("xsetroot", { "-solid", "#102030" }, &output), 0)
        << output.toStdString();
    auto fake = startStreamFake(vncScenario(xvnc->rfbPort()));
    ASSERT_TRUE(fake);
    const auto url = [&](const QString &vmi) {
        return WebSocketTransport::vncURL(fake->serverURL(), "vms", vmi);
    };

    // vm1 and split must give the same handshake and first frame; each transport is closed before
    // the next loop round opens another.
    for (const QString vmi : { "vm1", "split" }) {
        SCOPED_TRACE(vmi.toStdString());
        WebSocketTransport transport(url(vmi), FakeApiServer::defaultToken, fake->caPEM());
        runSync(transport.open());
        RFBProtocolHandler handler(&transport);
        const RFBServerInit init = runSync(handler.performHandshake());
        EXPECT_EQ(init.width, 320);
        RFBFramebuffer framebuffer(init.width, init.height);
        const RFBServerMessage first = runSync(handler.readServerMessage(framebuffer));
        EXPECT_EQ(first.kind, RFBServerMessage::Kind::framebufferUpdate);
        // Pixel (160, 100), the middle of the 320x200 desktop, at 4 bytes per pixel.
        const unsigned char *centre = framebuffer.bytes() + 100 * framebuffer.stride() + 160 * 4;
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char *>(centre), 3), QByteArray("\x30\x20\x10"));
        transport.close();
    }
    const QJsonArray requests = fake->recordedRequests(
        "GET", "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/vm1/vnc");
    // Only the successful vm1 upgrade is recorded at this point; the refused vm1 attempt with a
    // wrong token comes later.
    ASSERT_EQ(requests.size(), 1);
    // The fake records the subprotocol it chose, the plain one, not the token entry.
    EXPECT_EQ(requests[0]["protocol"].toString(), "plain.kubevirt.io");

    // A connection dropped without a close frame ends the handshake; nothing hangs.
    {
        WebSocketTransport transport(url("abort"), FakeApiServer::defaultToken, fake->caPEM());
        runSync(transport.open());
        RFBProtocolHandler handler(&transport);
        EXPECT_EQ(failureOf(handler.performHandshake()), "Server disconnected unexpectedly");
    }

    // Refused upgrades name the server's answer.
    struct Refusal {
        const char *vmi;
        QString token;
        const char *answer;
    };
    for (const Refusal &refusal : { Refusal { "vm1", "wrong-token", "HTTP 401" },
             Refusal { "nope", FakeApiServer::defaultToken, "HTTP 404" },
             Refusal { "vm2", FakeApiServer::defaultToken, "HTTP 400" } }) {
        SCOPED_TRACE(refusal.vmi);
        WebSocketTransport transport(url(refusal.vmi), refusal.token, fake->caPEM());
        const QString failure = failureOf(transport.open());
        // contains rather than equality, since the description carries more than the HTTP status.
        EXPECT_TRUE(failure.contains(refusal.answer)) << failure.toStdString();
    }
    // A CA that did not sign the server's certificate fails the TLS handshake.
    WebSocketTransport untrusted(
        url("vm1"), FakeApiServer::defaultToken, fake->fileContents("foreignCaCert"));
    EXPECT_TRUE(failureOf(untrusted.open()).startsWith("TLS handshake failed: "));
}
