#pragma once

#include "kube/KubeClientConfiguration.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <type_traits>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A small typed client of the Kubernetes API for one configuration (one context). Lives on the
// GUI thread; hold it in a shared_ptr (requests keep it alive while they run). Failures throw
// KubeClientError (requestFailed with the HTTP status when there was one, decodingFailed,
// clientShutDown).
class KubeAPIClient : public std::enable_shared_from_this<KubeAPIClient>
{
public:
    explicit KubeAPIClient(KubeClientConfiguration configuration);
    ~KubeAPIClient();
    KubeAPIClient(const KubeAPIClient &) = delete;
    KubeAPIClient &operator=(const KubeAPIClient &) = delete;

    const KubeClientConfiguration &configuration() const { return m_configuration; }

    // The server URL joined with an absolute API path ("/api/v1/namespaces"); the server's own
    // path prefix is kept and no "//" appears. Path segments must already be percent-encoded.
    QUrl url(const QString &path, const QUrlQuery &query = {}) const;

    // GET of a list; the reply body as the server sent it, once the request has succeeded. A body
    // above KubeReplyLimit::listReplyBytes fails the request with a text naming the path.
    QCoro::Task<QByteArray> listReply(QString path, QUrlQuery query = {});

    // GET of a list whose reply body `map` turns into a value: a callable
    // (const QByteArray &body) -> std::optional<T>, such as a KubeResourceMapper ...FromReply
    // function. A body that `map` refuses fails with decodingFailed.
    template <typename Map>
    auto list(QString path, Map map, QUrlQuery query = {})
        -> QCoro::Task<typename std::invoke_result_t<Map &, const QByteArray &>::value_type>
    {
        const QByteArray body = co_await listReply(path, std::move(query));
        auto value = map(body);
        if (!value)
            throwUndecodable(path);
        co_return std::move(*value);
    }

    // Aborts the requests under way (they fail with clientShutDown) and refuses new ones.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }
    // True once the server answered 401: the credentials it was built with (say an expired plugin
    // token) no longer work, and the owner builds a new client.
    bool credentialsRejected() const { return m_credentialsRejected; }

private:
    QNetworkRequest request(const QUrl &url) const;
    [[noreturn]] static void throwUndecodable(const QString &path);

    KubeClientConfiguration m_configuration;
    bool m_credentialsRejected = false;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QList<QPointer<QNetworkReply>> m_inFlight;
    bool m_shutDown = false;
};
