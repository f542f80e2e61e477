#pragma once

#include "streams/K8sStreamClient.h"

#include <QString>
#include <QUrl>

#include <optional>

// An interactive "/bin/sh" with a terminal in a container of a pod, over the API server's exec
// WebSocket ("v4.channel.k8s.io"). Byte 0 of every message is the channel: 0 standard input,
// 1 and 2 output (both go to onOutput), 3 the command's status, 4 the terminal size.
// One client per shell; it lives on the GUI thread.
class K8sExecClient : public K8sStreamClient
{
    Q_OBJECT

public:
    explicit K8sExecClient(QObject *parent = nullptr);

    // The exec WebSocket URL below the server URL (whose path stays as a prefix), with the
    // query command=/bin/sh, stdin, stdout, stderr, tty and, when given, container. Invalid when
    // the server URL has no host.
    static QUrl execURL(const QUrl &apiServerURL, const QString &ns, const QString &podName,
                        const std::optional<QString> &container);

    // Opens the shell and returns once the handshake has succeeded (state `connected`).
    // Throws K8sExecError: invalidURL when no URL can be built, connectionFailed with the
    // server's reason when the handshake fails or gets no answer. Does nothing while
    // `connecting` or `connected`. Later failures show only in state().
    QCoro::Task<> connect(QUrl apiServerURL, QString ns, QString podName,
                          std::optional<QString> container, QString token,
                          std::optional<QByteArray> caData);

    // Sends bytes to the shell's standard input as one channel-0 message. Without a WebSocket it
    // does nothing; throws K8sExecError::sendFailed when the WebSocket cannot take it.
    void send(const QByteArray &data);

    // Sends the terminal size (columns, rows) as one channel-4 message; errors as for send().
    void resize(quint16 width, quint16 height);

    // Interprets one message from the server (see the class comment). A status without
    // "Success" sets `error` "Remote: " + its text in a later turn of the event loop.
    void handleFrame(const QByteArray &message);

    // Whether the command's status said "Success": the stream's end that follows is the shell's
    // normal exit. Reset by connect().
    bool exitedNormally() const { return m_exitedNormally; }

protected:
    void handleMessage(const QByteArray &message) override { handleFrame(message); }

private:
    bool m_exitedNormally = false;
};
