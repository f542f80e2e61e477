/*
 * Issues authenticated GET requests to the Kubernetes API server as QCoro tasks: url joins the
 * configured server with an API path, request adds headers, timeout, TLS settings and credentials,
 * and listReply awaits the reply, applies the size limit and maps failures to KubeClientError.
 * Replies under way sit in m_inFlight so shutdown, also run by the destructor, can abort them.
 */
#include "kube/KubeAPIClient.h"

#include "kube/KubeClientError.h"
#include "kube/KubeReplyLimit.h"
#include "kube/KubeLog.h"

#include <QCoroNetworkReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

namespace {

constexpr int maxRedirects = 5;
constexpr int transferTimeoutMilliseconds = 60'000;

struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

// The text a user sees for a failed request: the Kubernetes Status message when the server sent
// one, else the transport's own description.
QString failureText(QNetworkReply *reply, const QByteArray &body, int status)
{
    // A status above 0 means an HTTP answer arrived; a body that is not JSON gives an empty
    // message, so a 403 without reason phrase reads "HTTP 403", and one with
    // {"message":"forbidden"} reads "HTTP 403: forbidden".
    if (status > 0) {
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        QString message = object.value(QStringLiteral("message")).toString();
        if (message.isEmpty())
            message = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        return message.isEmpty() ? QStringLiteral("HTTP %1").arg(status)
                                 : QStringLiteral("HTTP %1: %2").arg(status).arg(message);
    }
    // Status 0 means no HTTP answer at all, such as a refused connection.
    return reply->errorString();
}

} // namespace

KubeAPIClient::KubeAPIClient(KubeClientConfiguration configuration)
    : m_configuration(std::move(configuration)), m_network(std::make_unique<QNetworkAccessManager>())
{
    // Credentials (a token, a client certificate) must never reach another host.
    m_network->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    if (m_configuration.insecureSkipTLSVerify) {
        KubeLog::write(QStringLiteral("TLS verification is off for %1 (insecure-skip-tls-verify)")
                                    .arg(m_configuration.server.toString(QUrl::RemoveUserInfo)),
                                QStringLiteral("K8s"), LogLevel::warning);
    }
}

KubeAPIClient::~KubeAPIClient()
{
    shutdown();
}

QUrl KubeAPIClient::url(const QString &path, const QUrlQuery &query) const
{
    QUrl result = m_configuration.server;
    QString prefix = result.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    QString suffix = path;
    if (!suffix.startsWith(QLatin1Char('/')))
        suffix.prepend(QLatin1Char('/'));
    result.setPath(prefix + suffix, QUrl::TolerantMode);
    if (query.isEmpty())
        result.setQuery(QString());
    else
        result.setQuery(query);
    result.setFragment(QString());
    return result;
}

QNetworkRequest KubeAPIClient::request(const QUrl &target) const
{
    QNetworkRequest request(target);
    request.setRawHeader("Accept", "application/json");
    request.setMaximumRedirectsAllowed(maxRedirects);
    // A server that stops answering fails the load instead of holding it (and the ones after it).
    request.setTransferTimeout(transferTimeoutMilliseconds);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // With insecureSkipTLSVerify the peer chain is not checked; otherwise trustRoots, when set,
    // replace the default CA list.
    ssl.setPeerVerifyMode(m_configuration.insecureSkipTLSVerify ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
    if (!m_configuration.trustRoots.isEmpty())
        ssl.setCaCertificates(m_configuration.trustRoots);
    if (m_configuration.clientCertificate) {
        ssl.setLocalCertificate(m_configuration.clientCertificate->first);
        ssl.setPrivateKey(m_configuration.clientCertificate->second);
    }
    request.setSslConfiguration(ssl);
    if (m_configuration.bearerToken)
        request.setRawHeader("Authorization", "Bearer " + m_configuration.bearerToken->toUtf8());
    return request;
}

QCoro::Task<QByteArray> KubeAPIClient::listReply(QString path, QUrlQuery query)
{
    // Holding a shared_ptr to itself keeps the client alive across the co_await even if the owner
    // drops its last reference.
    const std::shared_ptr<KubeAPIClient> self = shared_from_this();
    if (m_shutDown)
        throw KubeClientError(KubeClientError::Kind::clientShutDown, QStringLiteral("The API client was shut down"));

    std::unique_ptr<QNetworkReply, ReplyDeleter> reply(m_network->get(request(url(path, query))));
    // Recorded before awaiting so shutdown can abort the reply; the QPointer entry turns null if
    // the reply is deleted first.
    m_inFlight.append(reply.get());
    const KubeReplyLimit limit(reply.get(), KubeReplyLimit::listReplyBytes);
    co_await reply.get();
    m_inFlight.removeAll(reply.get());

    // Checked first after the await because an aborted reply also carries an error, and the caller
    // must see clientShutDown, not requestFailed.
    if (m_shutDown)
        throw KubeClientError(KubeClientError::Kind::clientShutDown, QStringLiteral("The API client was shut down"));
    if (limit.exceeded())
        throw KubeClientError(KubeClientError::Kind::requestFailed,
                              KubeReplyLimit::exceededText(path, KubeReplyLimit::listReplyBytes));
    QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Set before the throw below, so the flag survives this failing call.
    if (status == 401)
        m_credentialsRejected = true;
    if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
        throw KubeClientError(KubeClientError::Kind::requestFailed, failureText(reply.get(), body, status), status);
    co_return body;
}

void KubeAPIClient::throwUndecodable(const QString &path)
{
    throw KubeClientError(KubeClientError::Kind::decodingFailed,
                          QStringLiteral("The server's answer for %1 is not a JSON object").arg(path));
}

void KubeAPIClient::shutdown()
{
    m_shutDown = true;
    // The list is swapped out first, so any removal from m_inFlight while aborting cannot change
    // the list being iterated.
    const QList<QPointer<QNetworkReply>> inFlight = std::exchange(m_inFlight, {});
    for (const QPointer<QNetworkReply> &reply : inFlight) {
        if (reply)
            reply->abort();
    }
}
