/*
 * Most tests build a Session, call load, then compare the namespace list, the error text and the
 * captured log. A Session writes a one-context kubeconfig and points KUBECONFIG at it. Other tests
 * write the kubeconfig by hand or through KubeconfigWriter and drive a bare KubernetesService. The
 * fake server records every request with its headers, raw path and client certificate, so the
 * tests check what actually arrived; its injections delay, fail or redirect chosen requests.
 * Tokens are checked on the wire and must never appear in the log.
 */
#include "KubeTestSupport.h"

#include "kube/ExecCredentialPlugin.h"
#include "kube/KubeClientError.h"
#include "kube/KubernetesService.h"
#include "support/FakeApiServer.h"
#include "support/KubeconfigWriter.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Authentication and trust of the namespace list, each against the fake API server over TLS.

namespace {

// The credential plugin script among the fixtures. Its first argument picks how it answers in the
// ExecPlugin cases, and in the composed PATH case it is handed to sh by path.
const QString plugin = fixturePath(QStringLiteral("exec_plugin.sh"));

// An empty scenario gets three namespaces out of order, so tests can see the service sort them
// into sortedNamespaces. A constructor exception becomes a test failure and a null result for the
// caller's ASSERT_TRUE.
std::unique_ptr<FakeApiServer> startServer(FakeApiServerOptions options = {})
{
    if (options.scenario.isEmpty()) {
        options.scenario = QJsonObject{
            {QStringLiteral("namespaces"), QJsonArray{QStringLiteral("kube-system"), QStringLiteral("default"),
                                                      QStringLiteral("a-b")}}};
    }
    try {
        return std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        ADD_FAILURE() << "The fake API server did not start: " << error.what();
        return nullptr;
    }
}

// A kubeconfig with one context "fake" (current) for the server, written into its own folder and
// named by KUBECONFIG while the session lives; the service loads it.
class Session
{
public:
    // Members are initialized in declaration order, so m_folder exists before m_path takes a file
    // path from it, and the KUBECONFIG guard then uses that path. caPEM and serverText fall back
    // to the server's own CA and URL; ServerTrust passes an empty caPEM so that no CA is written.
    Session(const FakeApiServer &server, const KubeconfigWriter::User &user, std::optional<QByteArray> caPEM = {},
            std::optional<bool> insecure = {}, std::optional<QString> serverText = {})
        : m_path(m_folder.filePath(QStringLiteral("config"))), m_kubeconfig("KUBECONFIG", m_path),
          m_server(serverText.value_or(server.serverURLText()))
    {
        KubeconfigWriter writer;
        writer.addCluster({QStringLiteral("fake"), m_server,
                           caPEM.value_or(server.caPEM()), insecure});
        KubeconfigWriter::User named = user;
        named.name = QStringLiteral("fake-user");
        writer.addUser(named);
        // The context names cluster "fake", user "fake-user" and namespace "default", which
        // LiteralToken expects to find selected.
        writer.addContext({QStringLiteral("fake"), QStringLiteral("fake"), QStringLiteral("fake-user"),
                           QStringLiteral("default")});
        writer.setCurrentContext(QStringLiteral("fake"));
        writer.write(m_path);
    }

    QString folder() const { return m_folder.path(); }

    // Loads the kubeconfig (which selects "fake" and lists its namespaces) and waits for the list.
    void load()
    {
        service.loadKubeConfig();
        // qWaitFor gives up after 30 seconds; a timeout is reported, but the test carries on to
        // its checks.
        EXPECT_TRUE(QTest::qWaitFor([this] { return !service.isLoading(); }, 30'000)) << "namespace load did not end";
    }

    QString errorText() const { return service.error().value_or(QString()); }
    // A namespace load error as the user sees it: it names the context and the server.
    QString namespaceError(const QString &text) const
    {
        // With "HTTP 401: Unauthorized" this gives "HTTP 401: Unauthorized (context 'fake',
        // <server>)", where <server> is the server text written into the kubeconfig, including any
        // trailing slash passed in.
        return text + QStringLiteral(" (context 'fake', ") + m_server + QLatin1Char(')');
    }

    // Declared first, so it is destroyed last, after the KUBECONFIG guard and the temporary
    // folder.
    KubernetesService service;

private:
    QTemporaryDir m_folder;
    QString m_path;
    EnvironmentGuard m_kubeconfig;
    QString m_server;
};

KubeconfigWriter::User tokenUser(const QString &token)
{
    KubeconfigWriter::User user;
    user.token = token;
    return user;
}

// command defaults to the plugin script. The composed PATH case passes "sh" with the script path
// as its first argument, so the shell itself must be found through the composed PATH.
KubeconfigWriter::User execUser(const QStringList &args, const QList<QPair<QString, QString>> &env = {},
                                const QString &command = plugin)
{
    KubeconfigWriter::User user;
    user.exec = KubeconfigWriter::Exec{command, args, env};
    return user;
}

// The scenario's namespaces in the order the service is expected to list them.
const QStringList sortedNamespaces = {QStringLiteral("a-b"), QStringLiteral("default"), QStringLiteral("kube-system")};

// Authorization of the newest namespace-list request; "<no request>" keeps a failed comparison
// readable when none arrived.
QString lastAuthorization(const FakeApiServer &server)
{
    const QJsonArray requests = server.recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"));
    if (requests.isEmpty())
        return QStringLiteral("<no request>");
    return requests.last().toObject().value(QStringLiteral("headers")).toObject().value(QStringLiteral("authorization")).toString();
}

} // namespace

// A literal token must reach the server as a bearer header, be named only as a method in the log,
// and come back unchanged from bearerToken. The server URL and CA data must also reflect the
// kubeconfig.
TEST(KubernetesServiceAuth, LiteralToken)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    Session session(*server, tokenUser(FakeApiServer::defaultToken));
    LogCapture capture;
    session.load();
    EXPECT_EQ(session.service.namespaces(), sortedNamespaces) << session.errorText().toStdString();
    EXPECT_EQ(session.service.selectedNamespace(), std::optional<QString>(QStringLiteral("default")));
    EXPECT_EQ(lastAuthorization(*server), QStringLiteral("Bearer test-token"));
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QStringLiteral("INFO Auth method: bearer token")));
    // No captured line, in any category, may contain the token.
    EXPECT_FALSE(capture.all().contains(FakeApiServer::defaultToken));

    EXPECT_EQ(runSync(session.service.bearerToken()), FakeApiServer::defaultToken);
    EXPECT_EQ(session.service.apiServerURL(), server->serverURL());
    EXPECT_EQ(session.service.clusterCAData(), std::optional<QByteArray>(server->caPEM()));
}

// The relative tokenFile is expected to resolve against the kubeconfig's folder, not the working
// directory, and the trailing newline to be dropped, since both the header and bearerToken give
// the bare token.
TEST(KubernetesServiceAuth, TokenFileRelativeToTheKubeconfig)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    KubeconfigWriter::User user;
    user.tokenFile = QStringLiteral("secrets/token");
    Session session(*server, user);
    QDir(session.folder()).mkpath(QStringLiteral("secrets"));
    QFile file(session.folder() + QStringLiteral("/secrets/token"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("test-token\n");
    file.close();

    session.load();
    EXPECT_EQ(session.service.namespaces(), sortedNamespaces) << session.errorText().toStdString();
    EXPECT_EQ(lastAuthorization(*server), QStringLiteral("Bearer test-token"));
    EXPECT_EQ(runSync(session.service.bearerToken()), FakeApiServer::defaultToken);

    // With the file gone, bearerToken must fail rather than reuse the earlier token, with
    // fileUnreadable and the relative path in the description.
    file.remove();
    try {
        runSync(session.service.bearerToken());
        ADD_FAILURE() << "a missing token file gave a token";
    } catch (const KubeClientError &error) {
        EXPECT_EQ(error.kind(), KubeClientError::Kind::fileUnreadable);
        EXPECT_TRUE(error.description().contains(QStringLiteral("secrets/token"))) << error.what();
    }
}

// A token file lets the test rotate the credential: after the old token is refused once, one
// refresh must still succeed with the new token and give unchanged results.
TEST(KubernetesServiceAuth, RejectedCredentialsAreFetchedAgainAndTheRequestRetried)
{
    FakeApiServerOptions options;
    const QString ns = QStringLiteral("default");
    const auto clusterObject = [](const QString &name, const QString &namespaceName) {
        return QJsonObject{{QStringLiteral("metadata"),
                            QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("namespace"), namespaceName}}}};
    };
    // Pods, deployments and jobs give the refresh something to load, so the results before and
    // after the rotation can be compared.
    options.scenario = QJsonObject{
        {QStringLiteral("namespaces"), QJsonArray{ns}},
        {QStringLiteral("pods"), QJsonArray{clusterObject(QStringLiteral("web-0"), ns)}},
        {QStringLiteral("deployments"), QJsonArray{clusterObject(QStringLiteral("web"), ns)}},
        {QStringLiteral("jobs"), QJsonArray{clusterObject(QStringLiteral("nightly"), ns)}},
    };
    auto server = startServer(options);
    ASSERT_TRUE(server);
    KubeconfigWriter::User user;
    user.tokenFile = QStringLiteral("token");
    Session session(*server, user);
    // Truncate replaces the whole file, so a new token never keeps a tail of the old one.
    const auto writeToken = [&](const QByteArray &token) {
        QFile file(session.folder() + QStringLiteral("/token"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(token);
    };
    writeToken("test-token");
    session.load();
    ASSERT_EQ(session.service.namespaces(), QStringList{ns}) << session.errorText().toStdString();
    session.service.setSelectedNamespace(ns);
    // A refresh with the old token fills pods and workloads for the comparison after rotation.
    runSync(session.service.refresh());

    // The token expires and a new one is issued, as short-lived plugin tokens do.
    server->addToken(QStringLiteral("rotated-token"));
    server->removeToken(FakeApiServer::defaultToken);
    writeToken("rotated-token");
    const QString vmiPath = QStringLiteral("/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances");
    const auto lastVMIAuthorization = [&] {
        const QJsonArray requests = server->recordedRequests(QStringLiteral("GET"), vmiPath);
        return requests.isEmpty() ? QString() : requests.last()[QStringLiteral("headers")][QStringLiteral("authorization")].toString();
    };

    const QList<KubeWorkload> workloadsBefore = session.service.workloads();
    const QList<KubePod> podsBefore = session.service.pods();
    ASSERT_FALSE(workloadsBefore.isEmpty());
    // Cleared so the counts below cover only the post-rotation refresh.
    server->clearRequests();

    // The first refresh after the rotation is already complete: the one rejected request is
    // sent again with the new token, and nothing else carries the old one.
    runSync(session.service.refresh());
    EXPECT_EQ(session.service.error(), std::nullopt) << session.errorText().toStdString();
    EXPECT_EQ(lastVMIAuthorization(), QStringLiteral("Bearer rotated-token"));
    EXPECT_EQ(session.service.pods(), podsBefore);
    EXPECT_EQ(session.service.workloads(), workloadsBefore);
    int oldTokenRequests = 0;
    for (const QJsonValue &request : server->recordedRequests())
        oldTokenRequests += request[QStringLiteral("headers")][QStringLiteral("authorization")].toString()
                            == QStringLiteral("Bearer test-token");
    // Exactly one request carries the old token: the one rejected before the token is read again.
    EXPECT_EQ(oldTokenRequests, 1);
}

TEST(KubernetesServiceAuth, ExecPlugin)
{
    // The PATH the plugin will run with is also registered as a valid token, so the print-path
    // case can return it as its credential.
    const QString composedPath = ExecCredentialPlugin::environment({}).value(QStringLiteral("PATH"));
    FakeApiServerOptions options;
    options.tokens = {FakeApiServer::defaultToken, composedPath};
    auto server = startServer(options);
    ASSERT_TRUE(server);

    struct Case {
        const char *name;
        KubeconfigWriter::User user;
        QString expectedError;  // empty: the namespaces load
        QString expectedAuthorization;
    };
    // Error texts embed the plugin path. "fail" expects the exit status followed by the plugin's
    // standard error text, "empty" and "no-token" name the bad output, and "wrong" is a token the
    // plugin returns but the server answers with 401.
    const Case cases[] = {
        {"success", execUser({QStringLiteral("success"), FakeApiServer::defaultToken}), QString(),
         QStringLiteral("Bearer test-token")},
        // The plugin runs with the composed search path, found through it by its bare name.
        {"composed PATH", execUser({plugin, QStringLiteral("print-path")}, {}, QStringLiteral("sh")), QString(),
         QStringLiteral("Bearer ") + composedPath},
        {"non-zero exit with standard error", execUser({QStringLiteral("fail"), QStringLiteral("login required")}),
         QStringLiteral("Failed to load namespaces: Exec auth failed: '") + plugin
             + QStringLiteral("' exited with status 3: login required"),
         {}},
        {"empty output", execUser({QStringLiteral("empty")}),
         QStringLiteral("Failed to load namespaces: Exec auth failed: Empty output from '") + plugin + QLatin1Char('\''), {}},
        {"no token", execUser({QStringLiteral("no-token")}),
         QStringLiteral("Failed to load namespaces: The output of '") + plugin
             + QStringLiteral("' is not a valid ExecCredential: no \"status.token\" string"),
         {}},
        {"token the server refuses", execUser({QStringLiteral("success"), QStringLiteral("wrong")}),
         QStringLiteral("Failed to load namespaces: HTTP 401: Unauthorized"), {}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        server->clearRequests();
        // A new session per case gives each case its own folder, kubeconfig and service, so no
        // credential carries over.
        Session session(*server, testCase.user);
        LogCapture capture;
        session.load();
        if (testCase.expectedError.isEmpty()) {
            EXPECT_EQ(session.service.namespaces(), sortedNamespaces) << session.errorText().toStdString();
            EXPECT_EQ(lastAuthorization(*server), testCase.expectedAuthorization);
            const QStringList lines = capture.lines(QStringLiteral("K8s"));
            // On success the log shows the fallback to manual exec auth and its success, naming
            // the server.
            EXPECT_TRUE(lines.contains(QStringLiteral("CRITICAL Built-in factory returned nil, falling back to manual exec auth")));
            EXPECT_TRUE(lines.contains(QStringLiteral("INFO Manual exec auth succeeded (server: ") + server->serverURLText()
                                       + QLatin1Char(')')))
                << lines.join(QLatin1Char('\n')).toStdString();
        } else {
            // A failure appears with the context and server appended and leaves no namespaces.
            EXPECT_EQ(session.errorText(), session.namespaceError(testCase.expectedError));
            EXPECT_TRUE(session.service.namespaces().isEmpty());
        }
        // Whatever the outcome, the default token never appears in the log.
        EXPECT_FALSE(capture.all().contains(FakeApiServer::defaultToken));
    }
}

// Under mutual TLS, the client certificate and key are given inline as PEM data.
TEST(KubernetesServiceAuth, ClientCertificate)
{
    FakeApiServerOptions options;
    options.tls = FakeApiServerOptions::Tls::mutualTls;
    auto server = startServer(options);
    ASSERT_TRUE(server);
    KubeconfigWriter::User user;
    user.clientCertificatePEM = server->fileContents(QStringLiteral("clientCert"));
    user.clientKeyPEM = server->fileContents(QStringLiteral("clientKey"));
    Session session(*server, user);
    LogCapture capture;
    session.load();
    EXPECT_EQ(session.service.namespaces(), sortedNamespaces) << session.errorText().toStdString();
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QStringLiteral("INFO Auth method: client certificate")));
    const QJsonArray requests = server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"));
    ASSERT_FALSE(requests.isEmpty());
    // The server saw a client certificate on the namespace-list request.
    EXPECT_FALSE(requests.last().toObject().value(QStringLiteral("clientCertificate")).toVariant().isNull());

    // A redirect to another origin (here the same server by another name, whose certificate it
    // holds too) is not followed: the client certificate goes to the configured server only.
    const QString vmiPath = QStringLiteral("/apis/kubevirt.io/v1/namespaces/default/virtualmachineinstances");
    // Same scheme, port and path, but host "localhost", which makes it another origin that the
    // server still answers for.
    QUrl elsewhere(server->serverURLText() + vmiPath);
    elsewhere.setHost(QStringLiteral("localhost"));
    // A first refresh runs without the injection and its requests are then cleared, so the count
    // below covers only the redirected refresh.
    session.service.setSelectedNamespace(QStringLiteral("default"));
    runSync(session.service.refresh());
    server->clearRequests();
    server->inject(QJsonObject{{QStringLiteral("method"), QStringLiteral("GET")},
                               {QStringLiteral("path"), vmiPath},
                               {QStringLiteral("status"), 302},
                               {QStringLiteral("headers"), QJsonObject{{QStringLiteral("Location"), elsewhere.toString()}}}});
    runSync(session.service.refresh());
    // One VMI request only: a followed redirect would have reached the same server and been
    // recorded a second time.
    EXPECT_EQ(server->recordedRequests(QStringLiteral("GET"), vmiPath).size(), 1);
    EXPECT_TRUE(session.errorText().startsWith(QStringLiteral("Failed to load VMIs: "))) << session.errorText().toStdString();
}

// The kubeconfig is written as YAML by hand to use the path forms of the certificate fields;
// relative paths are expected to resolve against the kubeconfig's folder.
TEST(KubernetesServiceAuth, CertificatesNamedByFileRelativeToTheKubeconfig)
{
    FakeApiServerOptions options;
    options.tls = FakeApiServerOptions::Tls::mutualTls;
    auto server = startServer(options);
    ASSERT_TRUE(server);
    QTemporaryDir folder;
    const auto writeFile = [&](const QString &name, const QByteArray &bytes) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(bytes);
    };
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("pki")));
    writeFile(QStringLiteral("pki/ca.crt"), server->caPEM());
    writeFile(QStringLiteral("pki/client.crt"), server->fileContents(QStringLiteral("clientCert")));
    writeFile(QStringLiteral("pki/client.key"), server->fileContents(QStringLiteral("clientKey")));

    struct Case {
        const char *name;
        QByteArray clusterEntries;
        QByteArray userEntries;
        QString expectedError;  // empty: the namespaces load
    };
    // The CA PEM base64-encoded, as the data form of the field holds it.
    const QByteArray caData = "certificate-authority-data: " + server->caPEM().toBase64();
    // The first case mixes relative and absolute paths. The second pairs valid inline data with a
    // file that does not exist and must not be read. The third expects the absolute path of the
    // missing file in the error.
    const Case cases[] = {
        {"the file forms, as local-cluster tools write them", "certificate-authority: pki/ca.crt",
         "client-certificate: pki/client.crt\n    client-key: " + folder.filePath(QStringLiteral("pki/client.key")).toUtf8(),
         {}},
        {"the data form wins over a file that is not there", caData + "\n    certificate-authority: pki/missing.crt",
         "client-certificate: pki/client.crt\n    client-key: pki/client.key", {}},
        {"a missing file is named in the error", "certificate-authority: pki/missing.crt",
         "client-certificate: pki/client.crt\n    client-key: pki/client.key",
         QStringLiteral("Failed to load namespaces: Cannot read certificate-authority file \"%1\"")
             .arg(folder.filePath(QStringLiteral("pki/missing.crt")))},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case's extra entries continue with a newline and four spaces, keeping them at the
        // indent of the cluster or user map.
        writeFile(QStringLiteral("config"),
                  "apiVersion: v1\nkind: Config\ncurrent-context: fake\nclusters:\n- name: fake\n  cluster:\n"
                  "    server: " + server->serverURLText().toUtf8() + "\n    " + testCase.clusterEntries
                      + "\nusers:\n- name: fake-user\n  user:\n    " + testCase.userEntries
                      + "\ncontexts:\n- name: fake\n  context:\n    cluster: fake\n    user: fake-user\n");
        // Scoped to one iteration, so each case's service reads only the file written for it.
        const EnvironmentGuard kubeconfig("KUBECONFIG", folder.filePath(QStringLiteral("config")));
        server->clearRequests();
        KubernetesService service;
        service.loadKubeConfig();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isLoading(); }, 30'000));
        if (!testCase.expectedError.isEmpty()) {
            // startsWith leaves room for text after the quoted path.
            EXPECT_TRUE(service.error().value_or(QString()).startsWith(testCase.expectedError))
                << service.error().value_or(QString()).toStdString();
            continue;
        }
        EXPECT_EQ(service.namespaces(), sortedNamespaces) << service.error().value_or(QString()).toStdString();
        const QJsonArray requests = server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"));
        ASSERT_FALSE(requests.isEmpty());
        EXPECT_FALSE(requests.last()[QStringLiteral("clientCertificate")].toVariant().isNull());
        // clusterCAData gives the CA PEM itself, whether it came from the file or from the data
        // field.
        EXPECT_EQ(service.clusterCAData(), std::optional<QByteArray>(server->caPEM()));
    }
}

TEST(KubernetesServiceAuth, ServerTrust)
{
    struct Case {
        const char *name;
        FakeApiServerOptions::ServerCertificate certificate;
        std::optional<QByteArray> kubeconfigCA;  // nullopt: the fixture CA; empty: none
        std::optional<bool> insecure;
        QString expectedError;  // empty: accepted
    };
    // The texts after "SSL handshake failed: " are Qt's QSslError descriptions for a host name
    // mismatch and an unknown issuer.
    const QString hostMismatch = QStringLiteral(
        "Failed to load namespaces: SSL handshake failed: The host name did not match any of the valid hosts for this certificate");
    const QString untrusted = QStringLiteral(
        "Failed to load namespaces: SSL handshake failed: The issuer certificate of a locally looked up certificate could not be found");
    // With no CA in the kubeconfig, the good certificate is checked against the system roots and
    // fails as untrusted; insecure-skip-tls-verify accepts even a certificate from a foreign CA.
    const Case cases[] = {
        {"right CA", FakeApiServerOptions::ServerCertificate::good, std::nullopt, std::nullopt, QString()},
        {"wrong host", FakeApiServerOptions::ServerCertificate::wrongHost, std::nullopt, std::nullopt, hostMismatch},
        {"foreign CA", FakeApiServerOptions::ServerCertificate::foreignCA, std::nullopt, std::nullopt, untrusted},
        {"no CA: system roots", FakeApiServerOptions::ServerCertificate::good, QByteArray(), std::nullopt, untrusted},
        {"insecure-skip-tls-verify", FakeApiServerOptions::ServerCertificate::foreignCA, std::nullopt, true, QString()},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeApiServerOptions options;
        options.serverCertificate = testCase.certificate;
        // Each case starts its own server, since the certificate it presents is a server option.
        auto server = startServer(options);
        ASSERT_TRUE(server);
        Session session(*server, tokenUser(FakeApiServer::defaultToken), testCase.kubeconfigCA, testCase.insecure);
        session.load();
        if (testCase.expectedError.isEmpty())
            EXPECT_EQ(session.service.namespaces(), sortedNamespaces) << session.errorText().toStdString();
        else
            EXPECT_EQ(session.errorText(), session.namespaceError(testCase.expectedError));
    }
}

// The server serves under /k8s and the kubeconfig URL ends in a slash. recordedRequests matches
// the path without the prefix, while rawPath is the path as sent, which must join the prefix and
// /api with a single slash.
TEST(KubernetesServiceAuth, ServerURLWithPathPrefixAndTrailingSlash)
{
    FakeApiServerOptions options;
    options.pathPrefix = QStringLiteral("/k8s");
    auto server = startServer(options);
    ASSERT_TRUE(server);
    Session session(*server, tokenUser(FakeApiServer::defaultToken), std::nullopt, std::nullopt,
                    server->serverURLText() + QLatin1Char('/'));
    session.load();
    EXPECT_EQ(session.service.namespaces(), sortedNamespaces) << session.errorText().toStdString();
    const QJsonArray requests
        = server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"));
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.last().toObject().value(QStringLiteral("rawPath")).toString(),
              QStringLiteral("/k8s/api/v1/namespaces"));
}

// Two items have no name and must be skipped and the rest sorted. The kubeconfig's namespace
// "missing" is not in the list, so nothing is selected and no error is set.
TEST(NamespaceLoading, SortsSkipsNamelessItemsAndKeepsAnUnlistedNamespaceUnselected)
{
    FakeApiServerOptions options;
    options.scenario = QJsonObject{
        {QStringLiteral("namespaces"),
         QJsonArray{QStringLiteral("kube-system"), QJsonObject{{QStringLiteral("kind"), QStringLiteral("Namespace")}},
                    QStringLiteral("default"), QJsonObject{{QStringLiteral("metadata"), QJsonObject{}}},
                    QStringLiteral("a-b")}}};
    auto server = startServer(options);
    ASSERT_TRUE(server);
    QTemporaryDir folder;
    KubeconfigWriter::forServer(*server, FakeApiServer::defaultToken, QStringLiteral("missing"))
        .write(folder.filePath(QStringLiteral("config")));
    EnvironmentGuard kubeconfig("KUBECONFIG", folder.filePath(QStringLiteral("config")));
    LogCapture capture;
    KubernetesService service;
    service.loadKubeConfig();
    // Loading is asynchronous: it is still running right after loadKubeConfig returns.
    EXPECT_TRUE(service.isLoading());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isLoading(); }, 30'000));
    EXPECT_EQ(service.namespaces(), sortedNamespaces);
    EXPECT_FALSE(service.selectedNamespace());
    EXPECT_FALSE(service.error());
    // The count covers named items only: three of five.
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(QStringLiteral("INFO Loaded 3 namespaces")));
}

// The context refers to cluster "gone" and no cluster is written, so client creation fails before
// any request and no server is needed.
TEST(NamespaceLoading, FailureSetsTheErrorText)
{
    QTemporaryDir folder;
    KubeconfigWriter writer;
    writer.addContext({QStringLiteral("lost"), QStringLiteral("gone"), QStringLiteral("nobody"), std::nullopt});
    writer.setCurrentContext(QStringLiteral("lost"));
    writer.write(folder.filePath(QStringLiteral("config")));
    EnvironmentGuard kubeconfig("KUBECONFIG", folder.filePath(QStringLiteral("config")));
    LogCapture capture;
    KubernetesService service;
    service.loadKubeConfig();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isLoading(); }, 30'000));
    const QString reason = QStringLiteral("the kubeconfig \"%1\" has no cluster 'gone'").arg(folder.filePath(QStringLiteral("config")));
    // The user-facing text chains the stage, the context and the reason; the log line shows the
    // same error as its case name with both arguments.
    EXPECT_EQ(service.error(),
              std::optional<QString>(QStringLiteral("Failed to load namespaces: Failed to create client for context 'lost': ") + reason));
    EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(
        QStringLiteral("CRITICAL Failed to load namespaces: clientCreationFailed(\"lost\", \"%1\")").arg(reason)))
        << capture.all().toStdString();
}

// The slow server delays its namespace list while the current context starts loading there, and
// the selection then moves to the fast context; the slow result must not overwrite the fast one.
TEST(NamespaceLoading, ASupersededContextDropsItsLateResult)
{
    FakeApiServerOptions slowOptions;
    slowOptions.scenario = QJsonObject{{QStringLiteral("namespaces"), QJsonArray{QStringLiteral("slow-ns")}}};
    FakeApiServerOptions fastOptions;
    fastOptions.scenario = QJsonObject{{QStringLiteral("namespaces"), QJsonArray{QStringLiteral("fast-ns")}}};
    auto slow = startServer(slowOptions);
    auto fast = startServer(fastOptions);
    ASSERT_TRUE(slow && fast);
    slow->inject(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"), 0, {}, 1.0);

    QTemporaryDir folder;
    KubeconfigWriter writer;
    // Cluster, user and context share one name, so context "slow" uses cluster and user "slow".
    for (const auto &[name, server] : {std::pair{QStringLiteral("slow"), slow.get()}, std::pair{QStringLiteral("fast"), fast.get()}}) {
        writer.addCluster({name, server->serverURLText(), server->caPEM(), std::nullopt});
        KubeconfigWriter::User user;
        user.name = name;
        user.token = FakeApiServer::defaultToken;
        writer.addUser(user);
        writer.addContext({name, name, name, std::nullopt});
    }
    writer.setCurrentContext(QStringLiteral("slow"));
    writer.write(folder.filePath(QStringLiteral("config")));
    EnvironmentGuard kubeconfig("KUBECONFIG", folder.filePath(QStringLiteral("config")));

    LogCapture capture;
    KubernetesService service;
    service.loadKubeConfig();
    // Switching only once the slow server holds the request makes sure the slow load is in flight
    // when it is superseded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !slow->recordedRequests().isEmpty(); }, 30'000));
    // at(1) is "fast", the second context written, as the final check confirms.
    service.setSelectedContext(service.contexts().at(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isLoading(); }, 30'000));
    EXPECT_EQ(service.namespaces(), QStringList{QStringLiteral("fast-ns")});
    // The slow load ends later (each load logs its end: its list, or its failure once its client
    // is shut down) and changes nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Two matching lines are needed: the end of the fast load and the end of the slow load,
        // whichever form the latter takes.
        const QStringList lines = capture.lines(QStringLiteral("K8s"));
        return std::count_if(lines.begin(), lines.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("INFO Loaded 1 namespaces"))
                   || line.startsWith(QStringLiteral("CRITICAL Failed to load namespaces: "));
        }) == 2;
    }, 30'000)) << capture.all().toStdString();
    // The late end of the slow load neither sets an error nor replaces the list or the selected
    // context.
    EXPECT_EQ(service.error(), std::nullopt);
    EXPECT_EQ(service.namespaces(), QStringList{QStringLiteral("fast-ns")});
    EXPECT_EQ(service.selectedContext()->name, QStringLiteral("fast"));
}
