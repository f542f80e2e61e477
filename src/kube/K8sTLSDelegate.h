#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <optional>

// Trust policy for the app's own connections to the API server (REST requests, WebSockets,
// port forwards): with a cluster CA, exactly that CA is trusted and the host name is checked;
// without one, the system roots apply. SSL errors are never ignored here.
// Each owner keeps its own instance and sets clusterCAData on the GUI thread before connecting.
class K8sTLSDelegate
{
public:
    K8sTLSDelegate() = default;

    // The cluster CA as PEM text; absent until the owner writes it.
    std::optional<QByteArray> clusterCAData;

    // The first certificate of a PEM text (CRLF line ends tolerated), or nothing.
    static std::optional<QSslCertificate> certificate(const QByteArray &pem);

    // Every certificate of a PEM text, in order; empty when none can be read.
    static QList<QSslCertificate> certificates(const QByteArray &pem);

    // The configuration to set on a QNetworkRequest or QWebSocket: the CA certificates are exactly
    // those of clusterCAData with peer verification on; the system default when there is no CA.
    // A CA text that yields no certificate gives an empty trust set, so every server is rejected.
    QSslConfiguration sslConfiguration() const;
};
