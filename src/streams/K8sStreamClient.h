#pragma once

#include "kube/K8sTLSDelegate.h"
#include "model/AppLogger.h"
#include "streams/K8sExecState.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QWebSocket;
class StreamHandshakeLatch;

// What the exec and console clients share: one WebSocket to the API server, its handshake,
// the state that follows it, the receive path and the disconnect sequence. Subclasses build
// the URL and interpret the received messages. Lives on the GUI thread; every signal, callback
// and state change happens there.
class K8sStreamClient : public QObject
{
    Q_OBJECT

public:
    // Releases the WebSocket without a close handshake; owners call disconnect() first.
    ~K8sStreamClient() override;

    K8sExecState state() const { return m_state; }

    // Receives the terminal output, one call per non-empty chunk, on the GUI thread. Set it
    // before connecting; it stays set across disconnects.
    std::function<void(const QByteArray &)> onOutput;

    // Trust for the API server; its clusterCAData is replaced at each connect.
    K8sTLSDelegate tlsDelegate;

    // How long a connect waits for the WebSocket handshake before it fails.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);

    // Whether a WebSocket is held (from a connect until disconnect(); kept after a loss).
    bool hasWebSocket() const { return m_webSocket != nullptr; }

    // Ends the stream with close code 1000 and returns to `disconnected`. Never fails; callable
    // in any state, also while a connect waits (that connect then throws).
    void disconnect();

Q_SIGNALS:
    void stateChanged(const K8sExecState &state);

protected:
    // `category` names the log category and prefixes every log line ("K8sExec", "Console").
    explicit K8sStreamClient(const QString &category, QObject *parent = nullptr);

    // Opens `url` with `streamProtocol` and the bearer-token subprotocol, trusting `caData`, and
    // waits for the handshake. On success the state is `connected` and `connectedLine` has been
    // logged. Throws K8sExecError::connectionFailed with the server's or network's reason when
    // the handshake fails or times out, or when disconnect() or destruction interrupts it.
    QCoro::Task<> openStream(QUrl url, QString streamProtocol, QString token,
                             std::optional<QByteArray> caData, QString connectedLine);

    // Sends one binary message. Without a WebSocket it does nothing; throws
    // K8sExecError::sendFailed when the WebSocket cannot take it.
    void sendMessage(const QByteArray &message);

    // One message from the server; text messages arrive as their UTF-8 bytes.
    virtual void handleMessage(const QByteArray &message) = 0;

    // Hands a non-empty payload to onOutput.
    void deliverOutput(const QByteArray &payload);

    void setState(const K8sExecState &state);
    void log(const QString &message, LogLevel level) const;

    // A failure of the established stream: `connecting`/`connected` become
    // `error` "Connection lost: " + description; other states stay.
    void handleReceiveError(const QString &description);

private:
    void watchSocket(QWebSocket *socket, quint64 generation);
    void onSocketConnected(quint64 generation);
    void onSocketFailure(quint64 generation);
    void failConnect(const QString &reason);
    void releaseSocket();
    void releaseLatch();
    QString describeFailure() const;

    QString m_category;
    K8sExecState m_state;
    QWebSocket *m_webSocket = nullptr;  // owned; deleted through deleteLater
    QPointer<StreamHandshakeLatch> m_latch;  // the waiting connect, if any
    QTimer m_connectTimer;
    QStringList m_tlsErrors;  // TLS errors of the current handshake
    QString m_connectedLine;
    std::optional<QString> m_connectFailure;
    bool m_handshakeDone = false;
    bool m_receiveEnded = false;
    quint64 m_generation = 0;  // bumped by every connect, disconnect and destruction
};
