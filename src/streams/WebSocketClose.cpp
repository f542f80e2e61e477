#include "streams/WebSocketClose.h"

#include <QTimer>
#include <QWebSocket>

namespace {

// How long a closed WebSocket may take to finish its close handshake before it is dropped.
constexpr int closeGraceMilliseconds = 2000;

} // namespace

void closeAndDropWebSocket(QWebSocket *socket)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(0, socket, [socket] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            socket->deleteLater();
        else
            socket->close(QWebSocketProtocol::CloseCodeNormal);
    });
    QTimer::singleShot(closeGraceMilliseconds, socket, &QObject::deleteLater);
}
