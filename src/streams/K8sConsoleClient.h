#pragma once

#include "streams/K8sStreamClient.h"

#include <QUrl>

#include <optional>

// The serial console of a KubeVirt virtual machine over its console WebSocket
// ("plain.kubevirt.io"): raw bytes both ways, no channels. One client per console; it lives on
// the GUI thread.
class K8sConsoleClient : public K8sStreamClient
{
    Q_OBJECT

public:
    explicit K8sConsoleClient(QObject *parent = nullptr);

    // Opens the complete console URL and returns once the handshake has succeeded (state
    // `connected`). Throws K8sExecError::connectionFailed with the server's reason when the
    // handshake fails or gets no answer. Does nothing while `connecting` or `connected`.
    QCoro::Task<> connect(QUrl url, QString token, std::optional<QByteArray> caData);

    // Sends the bytes unchanged as one binary message. Without a WebSocket it does nothing;
    // throws K8sExecError::sendFailed when the WebSocket cannot take it.
    void send(const QByteArray &data) { sendMessage(data); }

protected:
    void handleMessage(const QByteArray &message) override { deliverOutput(message); }
};
