#pragma once

#include "kube/K8sTLSDelegate.h"
#include "rfb/RFBTransport.h"
#include "rfb/RFBWaiter.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QWebSocket;

// RFB over the KubeVirt `vnc` WebSocket of a virtual machine instance: binary messages carry the
// raw RFB bytes both ways; a received text message counts as its UTF-8 bytes. Opens its own
// QWebSocket with the "plain.kubevirt.io" and bearer-token subprotocols, trusting the cluster CA.
// Once open, every received message goes into buffer(); the end of the WebSocket finishes it
// with RFBError::unexpectedDisconnect. GUI thread only.
class WebSocketTransport : public RFBTransport {
    Q_OBJECT

public:
    // The instance's VNC WebSocket URL below the API server URL (names percent-encoded).
    static QUrl vncURL(const QUrl &apiServerURL, const QString &ns, const QString &vmiName);

    // `token` goes only into the bearer subprotocol item; `caData` is the cluster CA (PEM), or
    // nothing for the system roots.
    WebSocketTransport(
        QUrl url, QString token, std::optional<QByteArray> caData, QObject *parent = nullptr);
    ~WebSocketTransport() override;

    // How long open() waits for the WebSocket handshake.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);

    // Opens the WebSocket and waits for its handshake. Throws RFBTransportError::connectionFailed
    // with the server's or network's reason (the HTTP status of a refused upgrade, the TLS errors),
    // RFBTransportError::cancelled when close() or destruction interrupts it. Called once.
    QCoro::Task<> open();

    void send(const QByteArray &bytes) override;
    // Closes the WebSocket with code 1000, empties the buffer and wakes its reader.
    void close() override;

private:
    void settleOpen(std::optional<QString> failure);
    // The WebSocket failed or closed: fails a waiting open(), else ends the stream.
    void socketEnded();
    void releaseSocket();

    QUrl m_url;
    QString m_token;
    K8sTLSDelegate m_tlsDelegate;
    QWebSocket *m_socket = nullptr; // owned; released through closeAndDropWebSocket
    QStringList m_tlsErrors;
    QTimer m_openTimer;
    RFBWaiter m_openWaiter;
    std::optional<QString> m_openFailure;
    bool m_openSettled = false;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
