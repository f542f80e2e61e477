#pragma once

#include "kube/K8sTLSDelegate.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class KubernetesService;
class QNetworkAccessManager;

// One REST request (or a few in a row) to the API server outside the API client: the selected
// context's server URL, bearer token and CA, its own trust delegate and network manager, a 60 s
// time-out. Create one per operation on the GUI thread; it ends with the operation.
class KubeDirectRequest
{
public:
    // What the server answered: its HTTP status and body.
    struct Reply {
        int status = 0;
        QByteArray body;

        bool isSuccess() const { return status >= 200 && status <= 299; }
    };

    // Reads the server URL, then the bearer token, then the CA of the selected context (in that
    // order; the token may run an exec plugin). Failures of the first two are passed on
    // (KubeServiceError, KubeClientError); a service destroyed meanwhile is noContextSelected.
    static QCoro::Task<std::unique_ptr<KubeDirectRequest>> open(KubernetesService *service);

    KubeDirectRequest(QUrl server, QString token, std::optional<QByteArray> caData);
    ~KubeDirectRequest();
    KubeDirectRequest(const KubeDirectRequest &) = delete;
    KubeDirectRequest &operator=(const KubeDirectRequest &) = delete;

    const QUrl &server() const { return m_server; }

    // The server URL's text with `path` appended after one "/" (a trailing "/" of the server URL
    // is not doubled). Cluster names in `path` must already be percent-encoded; see segment().
    QString urlText(const QString &path) const;
    // A name from the cluster as one percent-encoded path segment.
    static QString segment(const QString &name);

    // Sends `method` to `url` with "Authorization: Bearer <token>"; with `jsonContentType`,
    // "Content-Type: application/json" too. A body, when given, is sent as it is. Throws
    // KubeClientError(requestFailed) with the transport's text when no HTTP reply arrived (no
    // connection, TLS rejection, time-out), or naming the path when the body passes 4 MiB
    // (KubeReplyLimit); every HTTP status is returned.
    QCoro::Task<Reply> send(QByteArray method, QUrl url, std::optional<QByteArray> body = std::nullopt,
                            bool jsonContentType = false);

private:
    QUrl m_server;
    QString m_token;
    K8sTLSDelegate m_tls;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
