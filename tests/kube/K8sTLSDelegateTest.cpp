/*
 * Tests K8sTLSDelegate's PEM parsing, and checks that its SSL configuration trusts the CA in
 * clusterCAData and nothing else. startServer launches a fake API server with a chosen certificate
 * kind; if startup fails, it records a test failure and returns null. fetch sends one
 * authenticated GET with the delegate's configuration, awaiting the reply in a coroutine run by
 * runSync. It returns the error text, or an empty string on success, and each trust case compares
 * that text exactly.
 */
#include "KubeTestSupport.h"

#include "kube/K8sTLSDelegate.h"
#include "support/FakeApiServer.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace {

std::unique_ptr<FakeApiServer> startServer(FakeApiServerOptions::ServerCertificate certificate)
{
    FakeApiServerOptions options;
    options.serverCertificate = certificate;
    try {
        return std::make_unique<FakeApiServer>(options);
    } catch (const std::exception &error) {
        ADD_FAILURE() << "The fake API server did not start: " << error.what();
        return nullptr;
    }
}

// GET /api/v1/namespaces with the delegate's configuration; "" on success, else the error text.
QString fetch(const FakeApiServer &server, const K8sTLSDelegate &delegate)
{
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(server.serverURLText() + QStringLiteral("/api/v1/namespaces")));
    request.setSslConfiguration(delegate.sslConfiguration());
    request.setRawHeader("Authorization", "Bearer " + FakeApiServer::defaultToken.toUtf8());
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    // The coroutine lambda is called at once with the raw pointer, and co_await resumes when the
    // reply finishes; the unique_ptr keeps ownership and is read afterwards.
    runSync([](QNetworkReply *pending) -> QCoro::Task<> { co_await pending; }(reply.get()));
    return reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
}

} // namespace

TEST(K8sTLSDelegate, ReadsCertificatesFromPEM)
{
    auto server = startServer(FakeApiServerOptions::ServerCertificate::good);
    ASSERT_TRUE(server);
    const QByteArray ca = server->caPEM();
    const std::optional<QSslCertificate> expected = K8sTLSDelegate::certificate(ca);
    ASSERT_TRUE(expected);

    // The body re-wrapped into lines of another length, and CRLF line ends, give the same certificate.
    QList<QByteArray> lines = ca.trimmed().split('\n');
    // Drops the BEGIN and END lines and joins the base64 lines into one run. The loop then cuts
    // that run into 17-character lines, so a 64-character line becomes 17, 17, 17 and 13.
    const QByteArray body = lines.mid(1, lines.size() - 2).join();
    QByteArray rewrapped = lines.first() + '\n';
    for (qsizetype at = 0; at < body.size(); at += 17)
        rewrapped += body.mid(at, 17) + '\n';
    rewrapped += lines.last() + '\n';
    EXPECT_EQ(K8sTLSDelegate::certificate(rewrapped), expected);
    EXPECT_EQ(K8sTLSDelegate::certificate(QByteArray(ca).replace("\n", "\r\n")), expected);

    // A bundle yields all its certificates, in order.
    const QList<QSslCertificate> bundle = K8sTLSDelegate::certificates(server->fileContents(QStringLiteral("caBundleCRLF")));
    ASSERT_EQ(bundle.size(), 2);
    EXPECT_EQ(bundle[1], *expected);

    // Text that is not PEM, a PEM block whose body is not base64, and empty input each give no
    // certificate.
    EXPECT_FALSE(K8sTLSDelegate::certificate("not a certificate"));
    EXPECT_FALSE(K8sTLSDelegate::certificate("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n"));
    EXPECT_FALSE(K8sTLSDelegate::certificate(QByteArray()));
}

TEST(K8sTLSDelegate, TrustsExactlyTheClusterCA)
{
    const QString hostMismatch =
        QStringLiteral("SSL handshake failed: The host name did not match any of the valid hosts for this certificate");
    const QString untrusted = QStringLiteral(
        "SSL handshake failed: The issuer certificate of a locally looked up certificate could not be found");
    using Certificate = FakeApiServerOptions::ServerCertificate;
    struct Case {
        const char *name;
        Certificate certificate;
        QString caKey;  // file of the fake to trust; empty: no CA; "garbage": unreadable CA text
        QString expectedError;
    };
    // A wrong host fails the name check even with the right CA. A server signed by another CA, no
    // CA at all and unreadable CA text all end in the same untrusted-issuer error.
    const Case cases[] = {
        {"right CA", Certificate::good, QStringLiteral("caCert"), QString()},
        {"CA bundle", Certificate::good, QStringLiteral("caBundle"), QString()},
        {"CA bundle with CRLF", Certificate::good, QStringLiteral("caBundleCRLF"), QString()},
        {"wrong host", Certificate::wrongHost, QStringLiteral("caCert"), hostMismatch},
        {"foreign CA", Certificate::foreignCA, QStringLiteral("caCert"), untrusted},
        {"no CA: system roots", Certificate::good, QString(), untrusted},
        {"unreadable CA text", Certificate::good, QStringLiteral("garbage"), untrusted},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto server = startServer(testCase.certificate);
        ASSERT_TRUE(server);
        K8sTLSDelegate delegate;
        // "garbage" wraps text that is not base64 in PEM framing. Any other key loads that file
        // from the fake server, and an empty key leaves clusterCAData unset.
        if (testCase.caKey == QLatin1String("garbage"))
            delegate.clusterCAData = QByteArray("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n");
        else if (!testCase.caKey.isEmpty())
            delegate.clusterCAData = server->fileContents(testCase.caKey);
        EXPECT_EQ(fetch(*server, delegate), testCase.expectedError);
    }
}
