#include "kube/KubeDirectRequest.h"

#include "kube/KubeClientError.h"
#include "kube/KubeReplyLimit.h"
#include "kube/KubeServiceError.h"
#include "kube/KubernetesService.h"

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace {

constexpr int timeoutMilliseconds = 60'000;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

} // namespace

QCoro::Task<std::unique_ptr<KubeDirectRequest>> KubeDirectRequest::open(KubernetesService *service)
{
    const QPointer<KubernetesService> guard(service);
    // URL and CA are taken together, before the token wait, so both belong to the same context.
    const QUrl server = service->apiServerURL();
    std::optional<QByteArray> caData = service->clusterCAData();
    const QString token = co_await service->bearerToken();
    if (!guard)
        throw KubeServiceError::noContextSelected();
    co_return std::make_unique<KubeDirectRequest>(server, token, std::move(caData));
}

KubeDirectRequest::KubeDirectRequest(QUrl server, QString token, std::optional<QByteArray> caData)
    : m_server(std::move(server)), m_token(std::move(token)), m_network(std::make_unique<QNetworkAccessManager>())
{
    m_tls.clusterCAData = std::move(caData);
    // The bearer token must not follow a redirect to another host.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
}

KubeDirectRequest::~KubeDirectRequest() = default;

QString KubeDirectRequest::urlText(const QString &path) const
{
    QString text = m_server.toString(QUrl::FullyEncoded);
    if (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text + QLatin1Char('/') + path;
}

QString KubeDirectRequest::segment(const QString &name)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QCoro::Task<KubeDirectRequest::Reply> KubeDirectRequest::send(QByteArray method, QUrl url,
                                                              std::optional<QByteArray> body, bool jsonContentType)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    request.setSslConfiguration(m_tls.sslConfiguration());
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    if (jsonContentType)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
        body ? m_network->sendCustomRequest(request, method, *body) : m_network->sendCustomRequest(request, method));
    const KubeReplyLimit limit(reply.get(), KubeReplyLimit::operationReplyBytes);
    co_await reply.get();
    // Go on from the event loop, not from inside the reply's own signal: the caller may drop this
    // request (and with it the manager and the reply) as soon as it has the answer.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));

    if (limit.exceeded())
        throw KubeClientError(KubeClientError::Kind::requestFailed,
                              KubeReplyLimit::exceededText(url.path(), KubeReplyLimit::operationReplyBytes));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        throw KubeClientError(KubeClientError::Kind::requestFailed, reply->errorString());
    co_return Reply{status.toInt(), reply->readAll()};
}
