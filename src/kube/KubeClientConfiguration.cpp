/*
 * Turns one kubeconfig context into a KubeClientConfiguration: fromKubeConfig resolves context,
 * cluster and user, checks the server URL, loads the CA and picks one credential, using the PEM,
 * key and token-file helpers, each of which throws KubeClientError rather than returning something
 * empty.
 */
#include "kube/KubeClientConfiguration.h"

#include "kube/K8sTLSDelegate.h"
#include "kube/KubeClientError.h"

#include <QFile>
#include <QStringDecoder>

QList<QSslCertificate> KubeClientConfiguration::certificatesFromPEM(const QByteArray &pem, const QString &what)
{
    const QList<QSslCertificate> certificates = K8sTLSDelegate::certificates(pem);
    if (certificates.isEmpty()) {
        throw KubeClientError(KubeClientError::Kind::invalidKubeConfig,
                              QStringLiteral("The %1 holds no readable PEM certificate").arg(what));
    }
    return certificates;
}

QSslKey KubeClientConfiguration::privateKeyFromPEM(const QByteArray &pem)
{
    // The algorithms are tried in this order and the first key that parses is kept; a text none of
    // them reads throws.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        QSslKey key(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            return key;
    }
    throw KubeClientError(KubeClientError::Kind::invalidKubeConfig,
                          QStringLiteral("The client key data holds no readable PEM private key"));
}

QString KubeClientConfiguration::readTokenFile(const QString &path)
{
    QFile file(path);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = file.readAll();
    // A failed open leaves the file closed and a read error sets error(), so both report through
    // errorString.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        throw KubeClientError(KubeClientError::Kind::fileUnreadable,
                              QStringLiteral("Cannot read token file \"%1\": %2").arg(path, file.errorString()));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(bytes);
    if (decoder.hasError()) {
        throw KubeClientError(KubeClientError::Kind::fileUnreadable,
                              QStringLiteral("Cannot read token file \"%1\": it is not UTF-8 text").arg(path));
    }
    // Trimming means a file holding "abc\n" yields the token "abc".
    return text.trimmed();
}

std::optional<KubeClientConfiguration> KubeClientConfiguration::fromKubeConfig(const KubeConfig &config,
                                                                               const QString &contextName)
{
    const KubeConfig::Context *context = config.context(contextName);
    if (!context)
        return std::nullopt;
    const KubeConfig::Cluster *cluster = config.cluster(context->cluster);
    const KubeConfig::User *user = config.user(context->user);
    if (!cluster || !user)
        return std::nullopt;
    // A server written without a scheme, such as "host:6443", parses with an empty host and so
    // yields nothing.
    const QUrl server(cluster->server, QUrl::StrictMode);
    if (!server.isValid() || server.scheme().isEmpty() || server.host().isEmpty())
        return std::nullopt;

    KubeClientConfiguration result;
    result.server = server;
    result.namespace_ = context->namespace_.value_or(QStringLiteral("default"));
    if (const std::optional<QByteArray> ca = config.certificateAuthorityPEM(*cluster))
        result.trustRoots = certificatesFromPEM(*ca, QStringLiteral("cluster CA data"));
    result.insecureSkipTLSVerify = cluster->insecureSkipTLSVerify.value_or(false);

    // The credentials are tried in this order, so a token wins over a token file, and a user with
    // an exec plugin yields nothing even when it also has a client certificate.
    if (user->token) {
        result.bearerToken = *user->token;
    } else if (user->tokenFile) {
        result.bearerToken = readTokenFile(config.resolvePath(*user->tokenFile));
    } else if (user->exec) {
        return std::nullopt;
    } else if (const std::optional<QByteArray> certificate = config.clientCertificatePEM(*user)) {
        const std::optional<QByteArray> key = config.clientKeyPEM(*user);
        if (!key) {
            throw KubeClientError(KubeClientError::Kind::invalidKubeConfig,
                                  QStringLiteral("The user has client certificate data but no client key data"));
        }
        const QList<QSslCertificate> certificates =
            certificatesFromPEM(*certificate, QStringLiteral("client certificate data"));
        // Only the first certificate of the client PEM becomes the local certificate;
        // certificatesFromPEM has already made sure there is one.
        result.clientCertificate = qMakePair(certificates.first(), privateKeyFromPEM(*key));
    }
    return result;
}
