#pragma once

#include "rfb/RFBTransport.h"
#include "rfb/RFBWaiter.h"

#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QTcpSocket;

// RFB over a direct TCP connection (a saved VNC connection or a local port-forward). Once
// connected, every received byte goes into buffer(), up to 64 KiB at a time; the end of the
// stream finishes the buffer with RFBError::unexpectedDisconnect, a network failure with
// RFBTransportError::connectionLost. GUI thread only.
class TCPTransport : public RFBTransport {
    Q_OBJECT

public:
    TCPTransport(QString host, quint16 port, QObject *parent = nullptr);
    ~TCPTransport() override;

    const QString &host() const { return m_host; }
    quint16 port() const { return m_port; }

    // How long connect() waits for the connection.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(15);

    // Opens the connection; returns once it is established. Throws
    // RFBTransportError::connectionFailed with the network's reason ("Connection timed out after
    // 15 seconds" when nothing answers), RFBTransportError::cancelled when close() or destruction
    // interrupts it. Called once.
    QCoro::Task<> connect();

    void send(const QByteArray &bytes) override;
    void close() override;

private:
    void settleConnect(std::optional<QString> failure);
    void receive();
    void endOfStream();

    QString m_host;
    quint16 m_port;
    QTcpSocket *m_socket = nullptr; // owned; released through deleteLater
    QTimer m_connectTimer;
    RFBWaiter m_connectWaiter;
    std::optional<QString> m_connectFailure;
    bool m_connectSettled = false;
    bool m_closed = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
