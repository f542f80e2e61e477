#pragma once

#include "kube/KubeClientConfiguration.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <memory>
#include <optional>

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

    // GET of a JSON object.
    QCoro::Task<QJsonObject> getJSON(QString path, QUrlQuery query = {});

    // GET of a list; returns its "items" (empty when the list has none).
    QCoro::Task<QJsonArray> listItems(QString path, QUrlQuery query = {});

    // GET of a list, each item mapped by `map` (a callable QJsonObject -> std::optional<T>);
    // items that are not objects or that the map declines are skipped.
    template <typename T, typename Map>
    QCoro::Task<QList<T>> list(QString path, Map map, QUrlQuery query = {})
    {
        const QJsonArray items = co_await listItems(std::move(path), std::move(query));
        QList<T> result;
        result.reserve(items.size());
        for (const QJsonValue &item : items) {
            if (!item.isObject())
                continue;
            if (std::optional<T> value = map(item.toObject()))
                result.append(std::move(*value));
        }
        co_return result;
    }

    // Aborts the requests under way (they fail with clientShutDown) and refuses new ones.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }

private:
    QNetworkRequest request(const QUrl &url) const;

    KubeClientConfiguration m_configuration;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QList<QPointer<QNetworkReply>> m_inFlight;
    bool m_shutDown = false;
};
