#pragma once

#include "streams/K8sExecError.h"
#include "streams/PortForwardTestSupport.h"
#include "support/FakeApiServer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

// A plain WebSocket peer on 127.0.0.1 (port chosen by the system) for the exec and console
// clients: it accepts one client, records the request and every message it receives, and
// sends what a test scripts. Used where a test needs exact bytes that no real server sends.
class K8sStreamTestPeer
{
public:
    explicit K8sStreamTestPeer(const QStringList &protocols)
        : m_server(QStringLiteral("test-peer"), QWebSocketServer::NonSecureMode)
    {
        m_server.setSupportedSubprotocols(protocols);
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            client = m_server.nextPendingConnection();
            client->setParent(&m_server);
            request = client->request();
            QObject::connect(client, &QWebSocket::binaryMessageReceived, client,
                             [this](const QByteArray &message) { received << message; });
        });
    }

    // Starts listening; false (with the reason in errorString()) when it cannot.
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QString errorString() const { return m_server.errorString(); }

    QUrl url(const QString &path = QStringLiteral("/")) const
    {
        QUrl url;
        url.setScheme(QStringLiteral("ws"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_server.serverPort());
        url.setPath(path);
        return url;
    }
    // The same endpoint as an API server URL ("http://127.0.0.1:<port>").
    QUrl serverURL() const
    {
        QUrl url = this->url(QString());
        url.setScheme(QStringLiteral("http"));
        return url;
    }

    QWebSocket *client = nullptr;  // the accepted client, once one has connected
    QNetworkRequest request;       // its upgrade request
    QList<QByteArray> received;    // binary messages in arrival order

private:
    QWebSocketServer m_server;
};

// Runs a connect to its end, with the event loop running; the K8sExecError it threw, if any.
inline std::optional<K8sExecError> finish(QCoro::Task<> task)
{
    try {
        runSync(std::move(task));
    } catch (const K8sExecError &error) {
        return error;
    }
    return std::nullopt;
}

// A fake API server scenario with one running single-container pod ("default/web-0", container
// "app"), a running instance "vms/vm1" and a stopped one "vms/vm2", for the exec and console tests.
inline QJsonObject streamScenario()
{
    return QJsonDocument::fromJson(R"({
        "namespaces": ["default", "vms"],
        "pods": [{"metadata": {"name": "web-0", "namespace": "default"},
                  "spec": {"containers": [{"name": "app", "image": "busybox"}]},
                  "status": {"phase": "Running"}}],
        "virtualmachineinstances": [
            {"metadata": {"name": "vm1", "namespace": "vms"}, "status": {"phase": "Running"}},
            {"metadata": {"name": "vm2", "namespace": "vms"}, "status": {"phase": "Scheduling"}}]
    })").object();
}

// Starts the fake API server over TLS with `scenario` (and "read-only-token" as a token that
// authenticates but is forbidden everything); a failure to start fails the test with the fake's
// own message and returns nothing.
inline std::unique_ptr<FakeApiServer> startStreamFake(const QJsonObject &scenario = streamScenario())
{
    FakeApiServerOptions options;
    options.scenario = scenario;
    options.forbiddenTokens = {QStringLiteral("read-only-token")};
    try {
        return std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        ADD_FAILURE() << "the fake API server did not start: " << error.what();
        return nullptr;
    }
}
