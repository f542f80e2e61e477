#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

// A console WebSocket peer on 127.0.0.1 for the view tests: it accepts one client, keeps every
// byte the client sends and sends what a test scripts, so a session can be `connected` with
// exact bytes both ways.
class ConsolePeer
{
public:
    ConsolePeer() : m_server(QStringLiteral("console-peer"), QWebSocketServer::NonSecureMode)
    {
        m_server.setSupportedSubprotocols({QStringLiteral("plain.kubevirt.io")});
        QObject::connect(&m_server, &QWebSocketServer::newConnection, &m_server, [this] {
            client = m_server.nextPendingConnection();
            client->setParent(&m_server);
            QObject::connect(client, &QWebSocket::binaryMessageReceived, client,
                             [this](const QByteArray &message) { received += message; });
        });
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1/console").arg(m_server.serverPort()));
    }
    void sendOutput(const QByteArray &bytes) { client->sendBinaryMessage(bytes); }

    QWebSocket *client = nullptr;
    QByteArray received;  // every byte the client sent, in order

private:
    QWebSocketServer m_server;
};
