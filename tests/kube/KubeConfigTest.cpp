/*
 * Tests how KubernetesService finds the kubeconfig, parses it, builds session credentials for the
 * selected context and keeps one API client per context. Each test writes YAML into a
 * QTemporaryDir and sets HOME and KUBECONFIG through EnvironmentGuard. Nothing is read until
 * loadKubeConfig is called, and contexts, the selection, errors and clients are checked after it.
 * Clients and bearer tokens come back as asynchronous results that runSync waits for. Failures
 * arrive as KubeServiceError and are compared by description or by errorCase.
 */
#include "KubeTestSupport.h"

#include "kube/KubeClientError.h"
#include "kube/KubernetesService.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Parent directories are made first because QFile::open does not create them, so nested relative
// names such as "kube/cfg" or ".kube/config" work. ASSERT_TRUE inside this void helper returns
// only from the helper, so a failed open reports the path and the calling test goes on.
void writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
}

// Two contexts; "one" has a namespace. Nothing reachable: the server port is closed.
const QByteArray twoContexts = R"(apiVersion: v1
kind: Config
clusters:
- name: c1
  cluster:
    server: https://127.0.0.1:1
contexts:
- name: one
  context: {cluster: c1, user: u1, namespace: team}
- name: two
  context: {cluster: c1, user: u1}
users:
- name: u1
  user: {}
)";

// current-context is a top-level key, so it can be appended after the users block; the loading
// cases expect "two" to be selected from this text and nothing selected from twoContexts.
const QByteArray withCurrent = twoContexts + "current-context: two\n";

// The *-data fields of a kubeconfig hold base64 text; the parse test expects them back as the
// original bytes.
QByteArray yamlBase64(const QByteArray &text)
{
    return text.toBase64();
}

} // namespace

// Table-driven: each case builds its own temporary home, optional files and environment, then
// loads once and checks error, context names, selection and one log line.
TEST(KubeConfig, LoadingFindsTheFileAndReportsFailures)
{
    struct Case {
        const char *name;
        std::optional<QString> kubeconfig;  // "HOME/" is replaced by the temporary home
        // false leaves HOME unset, which is the only way to reach the "neither KUBECONFIG nor
        // HOME" case.
        bool homeSet;
        QList<QPair<QString, QByteArray>> files;  // relative to home
        QString expectedError;                    // prefix of error(); empty: loads
        QStringList expectedContexts;
        // Name of the context the service selects after loading; nullopt when no context is
        // selected.
        std::optional<QString> expectedSelected;
        // Empty means the log is not checked; otherwise the line must be among those captured for
        // the "K8s" category.
        QString expectedLogLine;
    };
    // Notable rows: a KUBECONFIG value with a colon is read as one file name, so "HOME/a:HOME/b"
    // fails even though both files exist. A context naming a missing user or cluster still loads
    // and is selected, and the failure only appears once namespaces are requested. Only the
    // parse-error prefix up to the column is fixed, and the reader's own text after it is not.
    const Case cases[] = {
        {"KUBECONFIG with ~/", QStringLiteral("~/kube/cfg"), true, {{QStringLiteral("kube/cfg"), withCurrent}}, QString(),
         {QStringLiteral("one"), QStringLiteral("two")}, QStringLiteral("two"),
         QStringLiteral("INFO Loaded kubeconfig from KUBECONFIG=~/kube/cfg")},
        {"KUBECONFIG missing file", QStringLiteral("HOME/missing"), true, {},
         QStringLiteral("Failed to load kubeconfig: Cannot read \"HOME/missing\": No such file or directory"), {},
         std::nullopt, QString()},
        {"KUBECONFIG with two paths is one path", QStringLiteral("HOME/a:HOME/b"), true,
         {{QStringLiteral("a"), withCurrent}, {QStringLiteral("b"), withCurrent}},
         QStringLiteral("Failed to load kubeconfig: Cannot read \"HOME/a:HOME/b\""), {}, std::nullopt, QString()},
        {"HOME/.kube/config", std::nullopt, true, {{QStringLiteral(".kube/config"), withCurrent}}, QString(),
         {QStringLiteral("one"), QStringLiteral("two")}, QStringLiteral("two"),
         QStringLiteral("INFO Loaded kubeconfig from ~/.kube/config")},
        {"HOME without a kubeconfig", std::nullopt, true, {},
         QStringLiteral("Failed to load kubeconfig: Cannot read \"HOME/.kube/config\": No such file or directory"), {},
         std::nullopt, QString()},
        {"neither KUBECONFIG nor HOME", std::nullopt, false, {},
         QStringLiteral("No kubeconfig found. Set KUBECONFIG or use ~/.kube/config"), {}, std::nullopt,
         QStringLiteral("CRITICAL No kubeconfig found (checked KUBECONFIG env and ~/.kube/config)")},
        {"no current context", QStringLiteral("HOME/cfg"), true, {{QStringLiteral("cfg"), twoContexts}}, QString(),
         {QStringLiteral("one"), QStringLiteral("two")}, std::nullopt,
         QStringLiteral("INFO Loaded 2 contexts, current: none")},
        {"no contexts", QStringLiteral("HOME/cfg"), true, {{QStringLiteral("cfg"), "apiVersion: v1\nkind: Config\n"}},
         QString(), {}, std::nullopt, QStringLiteral("INFO Loaded 0 contexts, current: none")},
        {"not YAML: the line and column, not the reader's name", QStringLiteral("HOME/cfg"), true,
         {{QStringLiteral("cfg"), "clusters:\n- name: c\n  cluster: {server: [\n"}},
         QStringLiteral("Failed to load kubeconfig: The kubeconfig \"HOME/cfg\" is not valid: line 4, column 1: "), {},
         std::nullopt, QString()},
        {"context without user", QStringLiteral("HOME/cfg"), true,
         {{QStringLiteral("cfg"), "contexts:\n- name: x\n  context: {cluster: c}\n"}},
         QStringLiteral("Failed to load kubeconfig: The kubeconfig \"HOME/cfg\" is not valid: contexts[0].context has no \"user\""), {},
         std::nullopt, QString()},
        {"context whose user is missing", QStringLiteral("HOME/cfg"), true,
         {{QStringLiteral("cfg"), "clusters:\n- {name: c, cluster: {server: \"https://127.0.0.1:1\"}}\n"
                                  "contexts:\n- {name: lab, context: {cluster: c, user: lab-admin}}\ncurrent-context: lab\n"}},
         QStringLiteral("Failed to load namespaces: Failed to create client for context 'lab': "
                        "the kubeconfig \"HOME/cfg\" has no user 'lab-admin'"),
         {QStringLiteral("lab")}, QStringLiteral("lab"), QString()},
        {"context whose cluster is missing", QStringLiteral("HOME/cfg"), true,
         {{QStringLiteral("cfg"), "users:\n- {name: lab-admin, user: {token: t}}\n"
                                  "contexts:\n- {name: lab, context: {cluster: lab-cluster, user: lab-admin}}\ncurrent-context: lab\n"}},
         QStringLiteral("Failed to load namespaces: Failed to create client for context 'lab': "
                        "the kubeconfig \"HOME/cfg\" has no cluster 'lab-cluster'"),
         {QStringLiteral("lab")}, QStringLiteral("lab"), QString()},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QTemporaryDir home;
        // Turns the placeholder into the real path, e.g. "HOME/cfg" becomes "<temp dir>/cfg". It
        // is applied to both the KUBECONFIG value and the expected error, because error messages
        // quote the path as set.
        const auto expand = [&](QString text) { return text.replace(QStringLiteral("HOME/"), home.path() + QLatin1Char('/')); };
        // Files are written before the environment is set and the service is built, so
        // loadKubeConfig already sees them.
        for (const auto &[path, contents] : testCase.files)
            writeFile(home.filePath(path), contents);
        EnvironmentGuard homeGuard("HOME", testCase.homeSet ? std::optional<QString>(home.path()) : std::nullopt);
        EnvironmentGuard kubeconfigGuard("KUBECONFIG", testCase.kubeconfig ? std::optional<QString>(expand(*testCase.kubeconfig))
                                                                           : std::nullopt);
        LogCapture capture;
        KubernetesService service;
        service.loadKubeConfig();
        // These errors are reported only after the service stops loading, so the test polls
        // isLoading for up to 30 000 ms before reading error().
        if (testCase.expectedError.startsWith(QStringLiteral("Failed to load namespaces: "))) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isLoading(); }, 30'000)) << "the namespaces never loaded";
        }

        // An absent error becomes an empty string, so the "loads" cases can compare against
        // QString().
        const QString error = service.error().value_or(QString());
        if (testCase.expectedError.isEmpty())
            EXPECT_EQ(error, QString());
        else
            EXPECT_TRUE(error.startsWith(expand(testCase.expectedError))) << error.toStdString();
        QStringList names;
        for (const KubeContext &context : service.contexts())
            names.append(context.name);
        EXPECT_EQ(names, testCase.expectedContexts);
        // The selection is compared by name only, with nullopt on both sides when nothing is
        // selected.
        EXPECT_EQ(service.selectedContext() ? std::optional<QString>(service.selectedContext()->name) : std::nullopt,
                  testCase.expectedSelected);
        if (!testCase.expectedLogLine.isEmpty()) {
            EXPECT_TRUE(capture.lines(QStringLiteral("K8s")).contains(testCase.expectedLogLine))
                << capture.all().toStdString();
        }
    }
}

TEST(KubeConfig, ParsesContextsClustersAndEveryUserKind)
{
    // A short PEM-shaped byte string. After base64 encoding it must parse back to exactly these
    // bytes.
    const QByteArray ca = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    // Cluster "c" is listed twice with different servers to show which entry is kept. The token
    // keeps its surrounding spaces to show that it is not trimmed. The exec user carries args and
    // env to check that lists survive parsing.
    const QByteArray yaml = R"(current-context: exec
clusters:
- name: c
  cluster:
    server: https://example.test:6443/prefix
    certificate-authority-data: )" + yamlBase64(ca) + R"(
    insecure-skip-tls-verify: true
- name: c
  cluster: {server: https://second.test}
contexts:
- name: exec
  context: {cluster: c, user: exec-user, namespace: ns}
- name: token
  context: {cluster: c, user: token-user}
users:
- name: token-user
  user: {token: " spaced "}
- name: file-user
  user: {tokenFile: rel/token}
- name: exec-user
  user:
    exec:
      apiVersion: client.authentication.k8s.io/v1
      command: kubelogin
      args: [get-token, --secret, s3cret]
      env:
      - {name: A, value: "1"}
- name: cert-user
  user:
    client-certificate-data: )" + yamlBase64("CERT") + R"(
    client-key-data: )" + yamlBase64("KEY") + "\n";

    // The second argument is the directory used to resolve relative paths such as tokenFile, as
    // resolvePath shows below.
    const KubeConfig config = KubeConfig::parse(yaml, QStringLiteral("/home/u/.kube"));
    // The first entry of a name wins.
    const KubeConfig::Cluster *cluster = config.cluster(QStringLiteral("c"));
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->server, QStringLiteral("https://example.test:6443/prefix"));
    EXPECT_EQ(cluster->certificateAuthorityData, std::optional<QByteArray>(ca));
    EXPECT_EQ(cluster->insecureSkipTLSVerify, std::optional<bool>(true));

    const QList<KubeContext> contexts = config.kubeContexts();
    ASSERT_EQ(contexts.size(), 2);
    // Both of the first two fields hold the context name. The exec context carries namespace "ns"
    // and true, and the token context has no namespace and false.
    EXPECT_EQ(contexts[0], (KubeContext{QStringLiteral("exec"), QStringLiteral("exec"), QStringLiteral("c"),
                                        QStringLiteral("ns"), true}));
    EXPECT_EQ(contexts[1], (KubeContext{QStringLiteral("token"), QStringLiteral("token"), QStringLiteral("c"),
                                        std::nullopt, false}));

    EXPECT_EQ(config.user(QStringLiteral("token-user"))->token, std::optional<QString>(QStringLiteral(" spaced ")));
    EXPECT_EQ(config.user(QStringLiteral("file-user"))->tokenFile, std::optional<QString>(QStringLiteral("rel/token")));
    // A relative path is joined to the directory given to parse, and an absolute one is returned
    // unchanged.
    EXPECT_EQ(config.resolvePath(QStringLiteral("rel/token")), QStringLiteral("/home/u/.kube/rel/token"));
    EXPECT_EQ(config.resolvePath(QStringLiteral("/abs/token")), QStringLiteral("/abs/token"));
    const auto &exec = config.user(QStringLiteral("exec-user"))->exec;
    ASSERT_TRUE(exec);
    EXPECT_EQ(exec->command, QStringLiteral("kubelogin"));
    // args are kept verbatim and in order, including the value after --secret.
    EXPECT_EQ(exec->args, std::optional<QStringList>({QStringLiteral("get-token"), QStringLiteral("--secret"), QStringLiteral("s3cret")}));
    EXPECT_EQ(exec->env, std::optional<QList<KubeConfig::ExecEnvVar>>({{QStringLiteral("A"), QStringLiteral("1")}}));
    EXPECT_EQ(config.user(QStringLiteral("cert-user"))->clientCertificateData, std::optional<QByteArray>("CERT"));
    EXPECT_EQ(config.user(QStringLiteral("cert-user"))->clientKeyData, std::optional<QByteArray>("KEY"));
    // An unknown user yields nullptr. The lookups above dereference without a check because those
    // users exist in the YAML.
    EXPECT_EQ(config.user(QStringLiteral("nobody")), nullptr);
}

TEST(KubeConfig, SessionCredentialsOfTheSelectedContext)
{
    QTemporaryDir folder;
    // Five contexts, each reaching a different outcome: a user with both token and exec, a user
    // with neither, a missing cluster, an unparsable server URL, and a missing user.
    writeFile(folder.filePath(QStringLiteral("cfg")), R"(
clusters:
- name: c
  cluster: {server: "https://127.0.0.1:1/"}
- name: bad
  cluster: {server: "not a url"}
contexts:
- {name: both, context: {cluster: c, user: both}}
- {name: none, context: {cluster: c, user: none}}
- {name: no-cluster, context: {cluster: gone, user: both}}
- {name: bad-url, context: {cluster: bad, user: both}}
- {name: no-user, context: {cluster: c, user: gone}}
users:
- name: both
  user: {token: " tok ", exec: {command: /nonexistent/plugin}}
- name: none
  user: {}
)");
    // KUBECONFIG points at the file, but nothing is loaded until loadKubeConfig is called below.
    EnvironmentGuard kubeconfig("KUBECONFIG", folder.filePath(QStringLiteral("cfg")));
    KubernetesService service;
    // Runs call and returns the KubeServiceError description. "<no failure>" makes a call that did
    // not throw show up in the expectation. Exceptions of other types propagate and fail the test.
    const auto failure = [&](auto call) -> QString {
        try {
            call();
        } catch (const KubeServiceError &error) {
            return error.description();
        }
        return QStringLiteral("<no failure>");
    };
    const auto url = [&] { service.apiServerURL(); };
    // bearerToken is asynchronous, so it is wrapped in runSync to make its failure throw here.
    const auto token = [&] { runSync(service.bearerToken()); };

    // Nothing loaded, nothing selected.
    EXPECT_EQ(failure(url), QStringLiteral("No Kubernetes context selected"));
    EXPECT_EQ(failure(token), QStringLiteral("No Kubernetes context selected"));
    EXPECT_FALSE(service.clusterCAData());

    service.loadKubeConfig();
    // Contexts keep file order, so indexes 0 to 4 are both, none, no-cluster, bad-url and no-user.
    ASSERT_EQ(service.contexts().size(), 5);
    const auto select = [&](int index) { service.setSelectedContext(service.contexts().at(index)); };

    // A token wins over exec and is returned as written; the URL is the server as written.
    select(0);
    EXPECT_EQ(runSync(service.bearerToken()), QStringLiteral(" tok "));
    EXPECT_EQ(service.apiServerURL(), QUrl(QStringLiteral("https://127.0.0.1:1/")));
    // Cluster "c" has no certificate-authority-data, so there is still no CA data after selection.
    EXPECT_FALSE(service.clusterCAData());

    select(1);
    // A user with neither token nor exec fails under the "Exec auth failed" wording.
    EXPECT_EQ(failure(token), QStringLiteral("Exec auth failed: No token or exec config found for user 'none'"));
    select(2);
    // A missing cluster is found when the URL is requested, and the message quotes the kubeconfig
    // path; .arg inserts the real temporary path.
    EXPECT_EQ(failure(url), QStringLiteral("Failed to create client for context 'no-cluster': the kubeconfig \"%1\" has no cluster 'gone'")
                                .arg(folder.filePath(QStringLiteral("cfg"))));
    select(3);
    // Exact match: an unparsable server URL gives only the context-level message with no detail
    // after it.
    EXPECT_EQ(failure(url), QStringLiteral("Failed to create client for context 'bad-url'"));
    select(4);
    // A missing user is reported when the token is requested, with the same path-quoting form as a
    // missing cluster.
    EXPECT_EQ(failure(token), QStringLiteral("Failed to create client for context 'no-user': the kubeconfig \"%1\" has no user 'gone'")
                                  .arg(folder.filePath(QStringLiteral("cfg"))));
    service.setSelectedContext(std::nullopt);
}

TEST(KubeConfig, OneCachedClientPerContext)
{
    QTemporaryDir folder;
    writeFile(folder.filePath(QStringLiteral("cfg")), twoContexts);
    EnvironmentGuard kubeconfig("KUBECONFIG", folder.filePath(QStringLiteral("cfg")));
    KubernetesService service;
    // KUBECONFIG is set, but client() still fails with noKubeConfig because loadKubeConfig has not
    // run yet.
    try {
        runSync(service.client(QStringLiteral("one")));
        ADD_FAILURE() << "a client without a kubeconfig";
    } catch (const KubeServiceError &error) {
        EXPECT_EQ(error.errorCase(), KubeServiceError::Case::noKubeConfig);
    }
    service.loadKubeConfig();
    // twoContexts has no current-context, so nothing is selected; clients are still requested by
    // context name.
    ASSERT_FALSE(service.selectedContext());

    const std::shared_ptr<KubeAPIClient> first = runSync(service.client(QStringLiteral("one")));
    // Asking again for the same context returns the same shared_ptr instead of building a new
    // client.
    EXPECT_EQ(runSync(service.client(QStringLiteral("one"))), first);
    // The client's namespace comes from the context's namespace field.
    EXPECT_EQ(first->configuration().namespace_, QStringLiteral("team"));
    // Switching to another context builds a new client and shuts the previous one down, so only
    // one client is live at a time.
    const std::shared_ptr<KubeAPIClient> second = runSync(service.client(QStringLiteral("two")));
    EXPECT_NE(second, first);
    EXPECT_TRUE(first->isShutDown());
    // Context "two" has no namespace, and its client falls back to "default".
    EXPECT_EQ(second->configuration().namespace_, QStringLiteral("default"));
    EXPECT_EQ(service.currentClientContext(), std::optional<QString>(QStringLiteral("two")));

    // A context the kubeconfig does not hold.
    try {
        // An unknown context name throws the context-level message with nothing after it.
        runSync(service.client(QStringLiteral("elsewhere")));
        ADD_FAILURE() << "a client for an unknown context";
    } catch (const KubeServiceError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("Failed to create client for context 'elsewhere'"));
    }
    // The failed request also drops the cached client for "two", so no current client is left.
    EXPECT_FALSE(service.currentClient());

    // Writing the selection drops the cached client.
    runSync(service.client(QStringLiteral("one")));
    // The cached client is dropped even though the selection was already empty.
    service.setSelectedContext(std::nullopt);
    EXPECT_FALSE(service.currentClient());
}
