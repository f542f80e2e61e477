/*
 * Connects a KubeVirt serial console: connect() marks the client connecting, logs the host, or
 * "unknown" when it has none, and hands the URL, subprotocol and token to the shared openStream.
 */
#include "streams/K8sConsoleClient.h"

K8sConsoleClient::K8sConsoleClient(QObject *parent)
    : K8sStreamClient(QStringLiteral("Console"), parent)
{
}

QCoro::Task<> K8sConsoleClient::connect(QUrl url, QString token, std::optional<QByteArray> caData)
{
    if (state().isActive())
        co_return;
    setState(K8sExecState::connecting());
    const QString host = url.host().isEmpty() ? QStringLiteral("unknown") : url.host();
    log(QStringLiteral("Console connecting to ") + host, LogLevel::info);
    co_await openStream(url, QStringLiteral("plain.kubevirt.io"), token, std::move(caData),
                        QStringLiteral("Console connected"));
}
