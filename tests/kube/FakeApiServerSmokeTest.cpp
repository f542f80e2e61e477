/*
 * Smoke tests for the test harness itself. The first test checks the fake API server over TLS with
 * and without a bearer token, checks the request log it keeps, and shows that an injected error
 * answers a single request. The second checks that KubeconfigWriter emits YAML pointing at the
 * server with its CA, and that strings needing escapes survive. get performs one blocking HTTPS
 * GET with Qt networking and collects the status, the JSON body and the network error.
 */
#include "support/FakeApiServer.h"
#include "support/KubeconfigWriter.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

namespace {

struct Reply
{
    int status = 0;
    QJsonObject body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

Reply get(const FakeApiServer &server, const QString &path, const QString &token)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.serverURLText() + path));
    // Uses the server's own SSL configuration, so the client accepts the fake's certificate.
    request.setSslConfiguration(server.trustingSslConfiguration());
    // An empty token sends no Authorization header at all, which is how the unauthorized case is
    // produced.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A 20 s single-shot timer ends the loop if the reply never finishes, so the test cannot hang;
    // the reply is then read as it stands.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A body that is not a JSON object yields an empty object.
    result.body = QJsonDocument::fromJson(reply->readAll()).object();
    result.error = reply->error();
    // Deleted here, while the manager still exists, because get owns the reply it started.
    delete reply;
    return result;
}

} // namespace

TEST(FakeApiServerSmokeTest, AuthenticatedListOverTlsAndUnauthorizedWithoutToken)
{
    FakeApiServerOptions options;
    options.scenario = QJsonObject{{QStringLiteral("namespaces"), QJsonArray{QStringLiteral("default"),
                                                                             QStringLiteral("lb-prod")}}};
    FakeApiServer server(options);

    const Reply listed = get(server, QStringLiteral("/api/v1/namespaces"), FakeApiServer::defaultToken);
    EXPECT_EQ(listed.error, QNetworkReply::NoError);
    EXPECT_EQ(listed.status, 200);
    EXPECT_EQ(listed.body.value(QStringLiteral("kind")).toString(), QStringLiteral("NamespaceList"));
    // The two namespaces in the scenario become two list items.
    EXPECT_EQ(listed.body.value(QStringLiteral("items")).toArray().size(), 2);

    const Reply refused = get(server, QStringLiteral("/api/v1/namespaces"), QString());
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body.value(QStringLiteral("reason")).toString(), QStringLiteral("Unauthorized"));

    // The accepted and refused requests are both recorded in order, each with its headers and the
    // status the server gave.
    const QJsonArray recorded = server.recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"));
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded.at(0)[QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
              QStringLiteral("Bearer test-token"));
    EXPECT_EQ(recorded.at(1)[QStringLiteral("status")].toInt(), 401);

    // The injected 503 answers only the next matching request; the following call succeeds again.
    server.inject(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"), 503,
                  QJsonObject{{QStringLiteral("message"), QStringLiteral("down")}});
    EXPECT_EQ(get(server, QStringLiteral("/api/v1/namespaces"), FakeApiServer::defaultToken).status, 503);
    EXPECT_EQ(get(server, QStringLiteral("/api/v1/namespaces"), FakeApiServer::defaultToken).status, 200);
}

TEST(FakeApiServerSmokeTest, KubeconfigForServerParses)
{
    FakeApiServer server;
    // The token holds a colon, quotes and a newline, to prove the YAML quoting round-trips
    // unchanged.
    KubeconfigWriter writer = KubeconfigWriter::forServer(server, QStringLiteral("tok: \"quoted\"\n"), QStringLiteral("lb-prod"));
    KubeconfigWriter::User execUser;
    execUser.name = QStringLiteral("plugin");
    execUser.exec = KubeconfigWriter::Exec{QStringLiteral("/bin/echo"), {QStringLiteral("a b")},
                                           {{QStringLiteral("K"), QStringLiteral("v")}}};
    writer.addUser(execUser);

    const YAML::Node root = YAML::Load(writer.yaml().toStdString());
    // The writer names its context "fake" and makes it current.
    EXPECT_EQ(root["current-context"].as<std::string>(), "fake");
    EXPECT_EQ(root["clusters"][0]["cluster"]["server"].as<std::string>(), server.serverURLText().toStdString());
    // certificate-authority-data holds the server's CA PEM encoded as base64.
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(
                  root["clusters"][0]["cluster"]["certificate-authority-data"].as<std::string>())),
              server.caPEM());
    EXPECT_EQ(root["users"][0]["user"]["token"].as<std::string>(), "tok: \"quoted\"\n");
    EXPECT_EQ(root["users"][1]["user"]["exec"]["args"][0].as<std::string>(), "a b");
    EXPECT_EQ(root["users"][1]["user"]["exec"]["env"][0]["value"].as<std::string>(), "v");
    EXPECT_EQ(root["contexts"][0]["context"]["namespace"].as<std::string>(), "lb-prod");
}
