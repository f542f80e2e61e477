/*
 * Reads PEM certificates and turns the optional cluster CA into the SSL configuration for
 * API-server connections; certificate and sslConfiguration both parse through certificates.
 */
#include "kube/K8sTLSDelegate.h"

QList<QSslCertificate> K8sTLSDelegate::certificates(const QByteArray &pem)
{
    QByteArray text = pem;
    text.replace("\r\n", "\n");
    return QSslCertificate::fromData(text, QSsl::Pem);
}

std::optional<QSslCertificate> K8sTLSDelegate::certificate(const QByteArray &pem)
{
    const QList<QSslCertificate> all = certificates(pem);
    // A parse can yield a null first entry, and that case counts as no certificate.
    if (all.isEmpty() || all.first().isNull())
        return std::nullopt;
    return all.first();
}

QSslConfiguration K8sTLSDelegate::sslConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!clusterCAData)
        return configuration;
    // Only the cluster CA is an anchor: the system roots no longer count.
    configuration.setCaCertificates(certificates(*clusterCAData));
    return configuration;
}
