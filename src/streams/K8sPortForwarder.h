#pragma once

#include "kube/K8sTLSDelegate.h"
#include "streams/PortForwardState.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

struct PortForwardListenerSlot;

// Makes one port of one pod reachable on 127.0.0.1: listens on a port the system chooses and,
// for every TCP client, opens one port-forward WebSocket to the API server and relays bytes both
// ways. Lives on the GUI thread; owned by a PortForwardManager or the scanner. Its listener and
// relays (a PortForwardListener) live on the Port-Forward thread: this object only asks that
// thread to start or stop them and hears back from it through queued calls.
class K8sPortForwarder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PortForwardState state READ state NOTIFY stateChanged)

public:
    // Yields the bearer token for one WebSocket. Called for every new relay, so a short-lived
    // token from a credential plugin is fresh each time; may throw (the relay then fails). It
    // must yield a copy (`co_return QString(m_token);`): QCoro moves from a non-const lvalue on
    // co_return, so returning a member or a mutable capture empties it for the next call.
    // Always called on the GUI thread, whichever thread the relay runs on.
    using TokenProvider = std::function<QCoro::Task<QString>()>;
    // A provider that always yields `token`, for callers that hold a plain token.
    static TokenProvider fixedToken(const QString &token);

    explicit K8sPortForwarder(QObject *parent = nullptr);
    // Stops first: the listener closes and every relay is closed.
    ~K8sPortForwarder() override;

    PortForwardState state() const { return m_state; }
    // The local port while active.
    std::optional<quint16> activeLocalPort() const { return m_activeLocalPort; }

    // Called on the GUI thread with the reason whenever one of the relays loses its
    // connection; at most once per relay. Set by the owner before start().
    std::function<void(const QString &reason)> onConnectionLost;

    // How long a relay may take from its acceptance to the server's port headers (token,
    // connect, TLS, upgrade) before it fails. Read by start(): applies from the next start.
    std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(30);

    // Stops, stores the parameters, and listens on 127.0.0.1 on a port the system chooses;
    // returns that port once it listens. Throws PortForwardError when the listener fails (the
    // state then stays `starting`), or "The port forward was stopped" when a stop() or another
    // start came first. `clusterCAData` (PEM) is what every relay's TLS trusts; none means the
    // system roots.
    QCoro::Task<quint16> start(QUrl apiServerURL, QString namespace_, QString podName,
                               quint16 targetPort, TokenProvider tokenProvider,
                               std::optional<QByteArray> clusterCAData);
    QCoro::Task<quint16> start(QUrl apiServerURL, QString namespace_, QString podName,
                               quint16 targetPort, QString bearerToken,
                               std::optional<QByteArray> clusterCAData);

    // Any number of times, in any state: nothing listens afterwards, every relay is closed and
    // dropped, the local port is cleared and the state is `idle`. Parameters stay. Waits for the
    // Port-Forward thread for one queued round trip; losses of the closed relays arrive later.
    void stop();

    QUrl apiServerURL() const { return m_apiServerURL; }
    QString namespace_() const { return m_namespace; }
    QString podName() const { return m_podName; }
    quint16 targetPort() const { return m_targetPort; }
    // Relays accepted since the last stop(), closed or not.
    int connectionCount() const { return m_acceptedCount; }
    // Relays since the last stop() whose server answered with the port headers. The server sends
    // them before it dials the pod's port, so they tell that the stream was set up, not that the
    // port answers: a refusal arrives later as an error text.
    int relayingCount() const { return m_relayingCount; }

    // What the relays of this forwarder hold in memory right now: both sockets' buffers, the
    // WebSocket's and the read buffer. For measuring back-pressure: waits for the Port-Forward
    // thread for one queued round trip.
    qint64 bufferedBytes() const;

    // How many relays exist in the process, closing ones included. A finished relay frees
    // itself from the event loop, so this lets tests check that none is left behind.
    static int relayInstanceCount();

Q_SIGNALS:
    void stateChanged();
    void activeLocalPortChanged();
    void relayingCountChanged();

private:
    std::function<QCoro::Task<QString>()> tokenHop() const;
    void setState(const PortForwardState &state);
    void setActiveLocalPort(std::optional<quint16> port);

    PortForwardState m_state;
    std::optional<quint16> m_activeLocalPort;
    // The listener of the current start, reached only from work run on the Port-Forward thread.
    std::shared_ptr<PortForwardListenerSlot> m_listenerSlot;
    quint64 m_generation = 0;  // counts starts and stops: drops events of an earlier listener
    int m_acceptedCount = 0;
    int m_relayingCount = 0;
    K8sTLSDelegate m_tlsDelegate;
    QUrl m_apiServerURL;
    QString m_namespace;
    QString m_podName;
    quint16 m_targetPort = 0;
    TokenProvider m_tokenProvider;
};
