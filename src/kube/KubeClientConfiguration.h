#pragma once

#include "kube/KubeConfig.h"

#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

#include <optional>

// Everything an API client needs to reach one cluster as one user.
struct KubeClientConfiguration {
    QUrl server;
    QString namespace_ = QStringLiteral("default");
    // At most one of the two credentials is set; neither means anonymous requests.
    std::optional<QString> bearerToken;
    std::optional<QPair<QSslCertificate, QSslKey>> clientCertificate;
    // The cluster CA; empty means the system roots.
    QList<QSslCertificate> trustRoots;
    bool insecureSkipTLSVerify = false;

    // Builds the configuration of a context from the kubeconfig for users with a literal token,
    // a token file, a client certificate or no credential. Returns nothing when the context, its
    // cluster or user is missing, or when the user needs an exec plugin (KubernetesService runs
    // that itself). Throws KubeClientError when a token file, certificate or key is unreadable.
    static std::optional<KubeClientConfiguration> fromKubeConfig(const KubeConfig &config,
                                                                 const QString &contextName);

    // Every certificate of a PEM text (CRLF tolerated); throws KubeClientError when there is none.
    static QList<QSslCertificate> certificatesFromPEM(const QByteArray &pem, const QString &what);
    // A private key in PEM form (RSA, EC or DSA); throws KubeClientError when unreadable.
    static QSslKey privateKeyFromPEM(const QByteArray &pem);
    // The contents of a token file without surrounding white space; throws KubeClientError.
    static QString readTokenFile(const QString &path);
};
