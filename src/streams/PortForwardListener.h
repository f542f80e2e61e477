#pragma once

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <vector>

class QTcpServer;
class PortForwardConnection;

// The network half of a K8sPortForwarder: the socket listening on 127.0.0.1 and one relay for
// every client it accepts (the relay opens its own port-forward WebSocket and moves the bytes).
// Created, used and deleted on the Port-Forward thread only, under PortForwardThread::root().
// What happens is told through the callbacks in Events, called on that thread; the forwarder's
// callbacks hop to the GUI thread themselves. Deleting it closes the listener and every relay.
class PortForwardListener : public QObject
{
public:
    // Yields the bearer token for one relay's WebSocket; may throw (the relay then fails).
    using TokenProvider = std::function<QCoro::Task<QString>()>;

    // What every relay needs to open its WebSocket.
    struct RelayParameters {
        QUrl apiServerURL;
        QString namespace_;
        QString podName;
        quint16 targetPort = 0;
        TokenProvider tokenProvider;
        QSslConfiguration sslConfiguration;
        std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30);
        std::function<void()> onRelaying;  // set by the listener: once, when the port headers arrive
    };

    struct Events {
        std::function<void()> accepted;                  // a client was accepted
        std::function<void()> relaying;                  // a relay's port headers have arrived
        std::function<void(const QString &reason)> lost; // a relay lost its connection (once each)
    };

    PortForwardListener(RelayParameters parameters, Events events, QObject *parent);
    ~PortForwardListener() override;

    // Listens on 127.0.0.1 on a port the system chooses and returns it. Throws PortForwardError.
    quint16 listen();

    // What the relays hold in memory right now (see K8sPortForwarder::bufferedBytes).
    qint64 bufferedBytes() const;

    // How many relays exist in the process, closing ones included.
    static int relayInstanceCount();

private:
    void acceptConnections();

    RelayParameters m_parameters;
    Events m_events;
    QTcpServer *m_listener = nullptr;
    std::vector<QPointer<PortForwardConnection>> m_connections;  // freed ones are pruned
};
