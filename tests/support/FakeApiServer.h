#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// How one fake API server is started.
struct FakeApiServerOptions
{
    enum class Tls {
        http,              // plain HTTP
        https,             // HTTPS, no client certificate asked for
        mutualTls,         // HTTPS that requires a client certificate signed by the fixture CA
        mutualTlsOptional, // HTTPS that accepts a client certificate or a bearer token, like a real server
    };
    enum class ServerCertificate {
        good,      // for 127.0.0.1 and localhost, signed by the fixture CA
        wrongHost, // signed by the fixture CA for another host name
        foreignCA, // for 127.0.0.1 and localhost, signed by a CA the client does not know
    };

    Tls tls = Tls::https;
    ServerCertificate serverCertificate = ServerCertificate::good;
    // API path prefix such as "/k8s": the server URL becomes https://127.0.0.1:PORT/k8s.
    QString pathPrefix;
    // Bearer tokens the server accepts; forbidden tokens authenticate but get 403 on every request.
    QStringList tokens = {QStringLiteral("test-token")};
    QStringList forbiddenTokens;
    // The cluster's objects and the fake's per-pod settings; see tests/fixtures/fakeapi_scenario.py.
    QJsonObject scenario;
    // Where the certificates are generated (and reused); empty: one shared folder under the temp dir.
    QString certificateDirectory;
};

// A running tests/fixtures/fake_apiserver.py on 127.0.0.1 (port chosen at run time).
// The constructor throws std::runtime_error, with the fake's standard error, when it cannot start;
// the destructor stops it. The control helpers are synchronous: they talk to the control port with
// a blocking socket and never run an event loop, so no other work of the test runs during them.
// Use on the thread that created it.
class FakeApiServer
{
public:
    static inline const QString defaultToken = QStringLiteral("test-token");

    explicit FakeApiServer(FakeApiServerOptions options = {});
    ~FakeApiServer();
    FakeApiServer(const FakeApiServer &) = delete;
    FakeApiServer &operator=(const FakeApiServer &) = delete;

    // The API server URL as a kubeconfig would give it (with the path prefix, no trailing "/").
    QUrl serverURL() const;
    QString serverURLText() const;
    // Scheme, host and port only.
    QUrl baseURL() const;
    quint16 port() const;
    const FakeApiServerOptions &options() const { return m_options; }

    // The fixture CA (PEM) that signs the good and wrong-host server certificates and the client one.
    QByteArray caPEM() const;
    // Paths of the generated files, by the keys of the start-up line: "caCert", "serverCert",
    // "wrongHostCert", "foreignCaCert", "foreignServerCert", "clientCert", "clientKey", "caBundle"
    // (foreign CA + fixture CA) and "caBundleCRLF" (the same with CRLF line ends).
    QString filePath(const QString &key) const;
    QByteArray fileContents(const QString &key) const;
    QString caPath() const { return filePath(QStringLiteral("caCert")); }
    QString clientCertificatePath() const { return filePath(QStringLiteral("clientCert")); }
    QString clientKeyPath() const { return filePath(QStringLiteral("clientKey")); }
    // An SSL configuration that trusts exactly the fixture CA (peer verification on).
    QSslConfiguration trustingSslConfiguration() const;

    // Every API request received so far, oldest first: objects with "method", "path" (decoded,
    // without the prefix), "rawPath", "query", "queryItems" ([[name, value], ...] in order),
    // "headers" (lower-case names), "body" (text), "json" (when the body is JSON), "status",
    // "responseBody", "user", "clientCertificate", "websocket", "protocol" (chosen subprotocol).
    QJsonArray recordedRequests() const;
    // Recorded requests whose method matches (empty: any) and whose path equals path.
    QJsonArray recordedRequests(const QString &method, const QString &path) const;
    void clearRequests();

    // Answers the next `times` requests (0: every request) whose method ("*" for any) matches and
    // whose decoded, prefix-less path fully matches pathRegex: waits delaySeconds, then replies with
    // status and body (a JSON value; a string is sent as text/plain). status 0 = delay only, then the
    // normal answer.
    void inject(const QString &method, const QString &pathRegex, int status, const QJsonValue &body = {},
                double delaySeconds = 0, int times = 1);
    // The same, with the full injection object (adds e.g. "reset": true to drop the connection).
    void inject(const QJsonObject &injection);
    void clearInjections();

    // Replaces the scenario, or merges into it (JSON merge patch: objects merge, null removes).
    void setScenario(const QJsonObject &scenario);
    void patchScenario(const QJsonObject &patch);
    QJsonObject scenario() const;

    // Accepted and forbidden tokens can change at run time (token rotation).
    void addToken(const QString &token);
    void removeToken(const QString &token);
    void addForbiddenToken(const QString &token);

    // Cuts the pod's live port-forward WebSockets without a close frame, as a lost connection does;
    // returns how many there were.
    int dropPortForwards(const QString &namespace_, const QString &podName);

    // What the fake wrote to its standard error so far.
    QString standardError() const;

private:
    QJsonValue control(const QByteArray &method, const QString &path, const QJsonValue &body = {}) const;

    FakeApiServerOptions m_options;
    std::unique_ptr<QTemporaryDir> m_workDir;
    std::unique_ptr<QProcess> m_process;
    QJsonObject m_info;
    quint16 m_controlPort = 0;
};
