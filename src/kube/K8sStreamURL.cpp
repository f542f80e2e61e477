/*
 * Builds WebSocket URLs and subprotocol lists for API-server streams: portForwardURL and
 * virtualMachineInstanceURL percent-encode each cluster name with pathSegment and hand the path to
 * webSocketURL, which swaps the scheme and keeps the server's host, port and path prefix, while
 * subprotocols pairs a stream protocol with the bearer-token item.
 */
#include "kube/K8sStreamURL.h"

namespace K8sStreamURL {

QString bearerTokenSubprotocol(const QString &token)
{
    // Unpadded base64url contains no '+', '/' or '='; for example the token "ab" becomes "YWI"
    // rather than "YWI=".
    const QByteArray encoded = token.toUtf8().toBase64(QByteArray::Base64UrlEncoding
                                                       | QByteArray::OmitTrailingEquals);
    return QStringLiteral("base64url.bearer.authorization.k8s.io.") + QString::fromLatin1(encoded);
}

QStringList subprotocols(const QString &streamProtocol, const QString &token)
{
    return {streamProtocol, bearerTokenSubprotocol(token)};
}

QString pathSegment(const QString &name)
{
    // Only unreserved characters stay as they are, so "a/b" becomes "a%2Fb" and stays one segment.
    return QString::fromLatin1(QUrl::toPercentEncoding(name));
}

QUrl webSocketURL(const QUrl &apiServerURL, const QString &encodedPath, const QUrlQuery &query)
{
    if (!apiServerURL.isValid() || apiServerURL.host().isEmpty())
        return {};
    QUrl url;
    url.setScheme(apiServerURL.scheme() == QLatin1String("http") ? QStringLiteral("ws")
                                                                 : QStringLiteral("wss"));
    url.setHost(apiServerURL.host());
    // port() is -1 when the server URL names none, and setPort(-1) leaves the port unset, so ws or
    // wss uses its default.
    url.setPort(apiServerURL.port());
    QString prefix = apiServerURL.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    url.setPath(prefix + encodedPath, QUrl::StrictMode);
    if (!query.isEmpty())
        url.setQuery(query);
    return url.isValid() ? url : QUrl();
}

QUrl portForwardURL(const QUrl &apiServerURL, const QString &ns, const QString &podName,
                    quint16 targetPort)
{
    const QString path = QStringLiteral("/api/v1/namespaces/") + pathSegment(ns)
                         + QStringLiteral("/pods/") + pathSegment(podName)
                         + QStringLiteral("/portforward");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("ports"), QString::number(targetPort));
    return webSocketURL(apiServerURL, path, query);
}

QUrl virtualMachineInstanceURL(const QUrl &apiServerURL, const QString &ns, const QString &name,
                               const QString &subresource)
{
    const QString path = QStringLiteral("/apis/subresources.kubevirt.io/v1/namespaces/") + pathSegment(ns)
                         + QStringLiteral("/virtualmachineinstances/") + pathSegment(name) + QLatin1Char('/')
                         + pathSegment(subresource);
    return webSocketURL(apiServerURL, path);
}

} // namespace K8sStreamURL
