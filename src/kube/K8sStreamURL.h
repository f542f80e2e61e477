#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

// URLs and WebSocket subprotocols of the API server's streaming endpoints (exec, port-forward,
// console, VNC). Pure functions, usable from any thread.
namespace K8sStreamURL {

// The stream's first subprotocol for exec and port-forward.
inline constexpr char channelProtocol[] = "v4.channel.k8s.io";

// "base64url.bearer.authorization.k8s.io." + the token's UTF-8 bytes as unpadded base64url:
// the way a WebSocket carries the bearer token to the API server. Never log the result.
QString bearerTokenSubprotocol(const QString &token);

// The subprotocol list of a stream: its own protocol first, then the bearer-token item.
QStringList subprotocols(const QString &streamProtocol, const QString &token);

// A name from the cluster as one percent-encoded path segment ("/" and every other reserved
// character encoded), so it can never change which path is requested.
QString pathSegment(const QString &name);

// The WebSocket URL of an API path below `apiServerURL`: scheme "ws" when the server's scheme
// is exactly "http", "wss" otherwise; host and port kept; the server URL's own path kept as a
// prefix; then `encodedPath` (already percent-encoded, starting with "/") and the query.
// Returns an invalid URL when `apiServerURL` has no host.
QUrl webSocketURL(const QUrl &apiServerURL, const QString &encodedPath,
                  const QUrlQuery &query = {});

// "<prefix>/api/v1/namespaces/<namespace>/pods/<pod>/portforward?ports=<targetPort>".
QUrl portForwardURL(const QUrl &apiServerURL, const QString &ns, const QString &podName,
                    quint16 targetPort);

// "<prefix>/apis/subresources.kubevirt.io/v1/namespaces/<namespace>/virtualmachineinstances/
// <name>/<subresource>": the console ("console") and VNC ("vnc") streams of a virtual machine.
QUrl virtualMachineInstanceURL(const QUrl &apiServerURL, const QString &ns, const QString &name,
                               const QString &subresource);

} // namespace K8sStreamURL
