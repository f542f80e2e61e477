#pragma once

#include <QString>
#include <QStringList>

class QWebSocket;

// Why a WebSocket to the API server failed or ended, in the words a user sees: the TLS errors
// of its handshake when there were any, "The server refused the WebSocket: HTTP <code> <reason>"
// for a refused upgrade, the close code and reason of a server close, else the network's text.
// `socket` may be null (then "Connection closed").
QString webSocketFailureText(const QWebSocket *socket, const QStringList &tlsErrors);
