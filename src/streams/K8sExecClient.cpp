/*
 * Runs an interactive shell in a pod over the exec WebSocket. execURL builds the path and query;
 * connect() sets the state and opens the stream with the channel subprotocol. send() and resize()
 * prefix outgoing bytes with a channel byte, and handleFrame() sorts each incoming message by its
 * first byte into output, a status, or nothing. m_exitedNormally is cleared by each connect and
 * set only by a status that contains "Success".
 */
#include "streams/K8sExecClient.h"

#include "streams/K8sExecError.h"
#include "kube/K8sStreamURL.h"

#include <QPointer>
#include <QStringDecoder>
#include <QUrlQuery>

namespace {

// These values are the first byte of every message in both directions.
enum Channel : unsigned char { stdinChannel = 0, stdoutChannel = 1, stderrChannel = 2,
                               statusChannel = 3, resizeChannel = 4 };

} // namespace

K8sExecClient::K8sExecClient(QObject *parent)
    : K8sStreamClient(QStringLiteral("K8sExec"), parent)
{
}

QUrl K8sExecClient::execURL(const QUrl &apiServerURL, const QString &ns, const QString &podName,
                            const std::optional<QString> &container)
{
    const QString path = QStringLiteral("/api/v1/namespaces/") + K8sStreamURL::pathSegment(ns)
                         + QStringLiteral("/pods/") + K8sStreamURL::pathSegment(podName)
                         + QStringLiteral("/exec");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("command"), QStringLiteral("/bin/sh"));
    query.addQueryItem(QStringLiteral("stdin"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("stdout"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("stderr"), QStringLiteral("true"));
    query.addQueryItem(QStringLiteral("tty"), QStringLiteral("true"));
    if (container) {
        // Encoded here so that "+" and other characters reach the server unchanged.
        query.addQueryItem(QStringLiteral("container"),
                           QString::fromLatin1(QUrl::toPercentEncoding(*container)));
    }
    return K8sStreamURL::webSocketURL(apiServerURL, path, query);
}

QCoro::Task<> K8sExecClient::connect(QUrl apiServerURL, QString ns, QString podName,
                                     std::optional<QString> container, QString token,
                                     std::optional<QByteArray> caData)
{
    // A call while connecting or connected returns without touching state or flags.
    if (state().isActive())
        co_return;
    setState(K8sExecState::connecting());
    // Cleared before opening, so a status from an earlier shell does not count for this one.
    m_exitedNormally = false;
    log(QStringLiteral("K8sExec connecting: pod=") + podName + QStringLiteral(", ns=") + ns,
        LogLevel::info);

    const QUrl url = execURL(apiServerURL, ns, podName, container);
    if (!url.isValid()) {
        // The error state is set before throwing, so observers of state() see the failure too.
        setState(K8sExecState::error(QStringLiteral("Failed to build exec URL")));
        throw K8sExecError::invalidURL();
    }
    log(QStringLiteral("K8sExec URL: ") + url.toString(QUrl::FullyEncoded), LogLevel::info);

    co_await openStream(url, QString::fromLatin1(K8sStreamURL::channelProtocol), token,
                        std::move(caData), QStringLiteral("K8sExec connected to pod=") + podName);
}

void K8sExecClient::send(const QByteArray &data)
{
    // Without a WebSocket the bytes are dropped silently, with no exception.
    if (!hasWebSocket())
        return;
    QByteArray message(1, char(stdinChannel));
    message.append(data);
    sendMessage(message);
}

void K8sExecClient::resize(quint16 width, quint16 height)
{
    if (!hasWebSocket())
        return;
    QByteArray message(1, char(resizeChannel));
    // resize(80, 24) sends byte 4 followed by {"Width":80,"Height":24}.
    message.append("{\"Width\":" + QByteArray::number(width) + ",\"Height\":"
                   + QByteArray::number(height) + "}");
    sendMessage(message);
}

void K8sExecClient::handleFrame(const QByteArray &message)
{
    // An empty message has no channel byte and is ignored.
    if (message.isEmpty())
        return;
    const auto channel = static_cast<unsigned char>(message.at(0));
    // A one-byte message gives an empty payload, which output channels still deliver.
    const QByteArray payload = message.mid(1);
    switch (channel) {
    case stdoutChannel:
    case stderrChannel:
        deliverOutput(payload);
        return;
    case statusChannel: {
        // Stateless: a sequence cut off at the end is an error too, not a character left pending.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(payload);
        // A status that is not valid UTF-8 is dropped without logging or changing state.
        if (decoder.hasError())
            return;
        log(QStringLiteral("K8sExec error channel: ") + text, LogLevel::warning);
        // A plain substring test for the quoted word, not a parse of the status.
        if (text.contains(QStringLiteral("\"Success\""))) {
            m_exitedNormally = true;
            return;
        }
        // Applied in a later turn, so it follows whatever this turn still delivers.
        QMetaObject::invokeMethod(
            this,
            [this, text] { setState(K8sExecState::error(QStringLiteral("Remote: ") + text)); },
            Qt::QueuedConnection);
        return;
    }
    // Standard input, resize and unknown channels from the server are ignored.
    default:
        return;
    }
}
