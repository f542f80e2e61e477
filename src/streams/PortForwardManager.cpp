/*
 * Keeps at most one K8sPortForwarder for the GUI and mirrors it in observable state and
 * properties. start() stops any earlier forward, saves its parameters, creates a forwarder whose
 * loss reports are queued back to this object, and publishes the local port once the forwarder's
 * start completes. stop() detaches and frees the current forwarder but keeps the saved parameters,
 * so reconnect() can run start() again with them. Loss reports and late start results are matched
 * against m_forwarder, so a superseded forwarder never changes the state of a newer one.
 */
#include "streams/PortForwardManager.h"

#include "kube/KubeLog.h"
#include "streams/PortForwardError.h"

namespace {

// Every message from this file is tagged with the "PortFwd" category.
void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("PortFwd"), level);
}

} // namespace

PortForwardManager::PortForwardManager(QObject *parent) : QObject(parent) {}

PortForwardManager::~PortForwardManager()
{
    stop();
}

QCoro::Task<quint16> PortForwardManager::start(QUrl apiServerURL, QString namespace_, QString podName,
                                               quint16 targetPort, QString bearerToken,
                                               std::optional<QByteArray> clusterCAData)
{
    // The plain token is wrapped by K8sPortForwarder::fixedToken so that both overloads share one
    // path; every relay then gets that same token.
    return start(std::move(apiServerURL), std::move(namespace_), std::move(podName), targetPort,
                 K8sPortForwarder::fixedToken(bearerToken), std::move(clusterCAData));
}

QCoro::Task<quint16> PortForwardManager::start(QUrl apiServerURL, QString namespace_, QString podName,
                                               quint16 targetPort, TokenProvider tokenProvider,
                                               std::optional<QByteArray> clusterCAData)
{
    log(QStringLiteral("PortForwardManager: starting forward to %1:%2 in %3")
            .arg(podName)
            .arg(targetPort)
            .arg(namespace_),
        LogLevel::info);
    // Stopping first clears m_forwarder, so an older start() still awaiting its port fails the
    // supersede check below instead of publishing its port.
    stop();
    // Saved before the await, so the parameters survive a failed start and canReconnect() is true
    // after the first attempt.
    saveParameters(apiServerURL, namespace_, podName, targetPort, tokenProvider, clusterCAData);

    auto *forwarder = new K8sPortForwarder(this);
    m_forwarder = forwarder;
    // Manager and forwarder are captured as QPointer, so a report after either is freed does
    // nothing; the handling is queued and runs later from this object's event loop, not inside the
    // forwarder's callback.
    forwarder->onConnectionLost = [self = QPointer<PortForwardManager>(this),
                                   source = QPointer<K8sPortForwarder>(forwarder)](const QString &reason) {
        log(QStringLiteral("PortForwardManager: connection lost — ") + reason, LogLevel::error);
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.get(),
            [self, source, reason] {
                if (self)
                    self->handleConnectionLost(source.get(), reason);
            },
            Qt::QueuedConnection);
    };

    // Taken before the await because this object may be destroyed while suspended; its members
    // must not be read once `self` is null.
    const QPointer<PortForwardManager> self(this);
    const quint16 port = co_await forwarder->start(std::move(apiServerURL), std::move(namespace_),
                                                   std::move(podName), targetPort,
                                                   std::move(tokenProvider), std::move(clusterCAData));
    // A stop() or another start while the listener came up supersedes this one.
    if (!self || m_forwarder != forwarder)
        throw PortForwardError::failed(QStringLiteral("The port forward was stopped"));
    // The port is published before the state, so a stateChanged handler that reads activeLocalPort
    // already sees the new port.
    setActiveLocalPort(port);
    setState(PortForwardState::active(port));
    co_return port;
}

void PortForwardManager::stop()
{
    if (m_forwarder) {
        log(QStringLiteral("PortForwardManager: stopping forward"), LogLevel::info);
        K8sPortForwarder *forwarder = m_forwarder;
        // Cleared before stopping, so a loss the forwarder reports during its stop no longer
        // matches m_forwarder and is ignored.
        m_forwarder = nullptr;
        forwarder->stop();
        forwarder->deleteLater();
    }
    // Runs even with no forwarder, and the setters emit only on change, so repeated stop() calls
    // emit nothing.
    setActiveLocalPort(std::nullopt);
    setState(PortForwardState::idle());
}

bool PortForwardManager::canReconnect() const
{
    // clusterCAData is optional and not required; saveParameters sets the other five together, so
    // all are present after the first start.
    return m_lastAPIServerURL && m_lastNamespace && m_lastPodName && m_lastTargetPort
           && m_lastTokenProvider;
}

QCoro::Task<quint16> PortForwardManager::reconnect()
{
    // Throws before any state change when nothing was saved.
    if (!canReconnect())
        throw PortForwardError::failed(QStringLiteral("No previous connection parameters to reconnect"));
    log(QStringLiteral("PortForwardManager: reconnecting to %1:%2").arg(*m_lastPodName).arg(*m_lastTargetPort),
        LogLevel::info);
    setState(PortForwardState::reconnecting());
    // The saved provider gives every relay of the new forward a fresh token.
    co_return co_await start(*m_lastAPIServerURL, *m_lastNamespace, *m_lastPodName, *m_lastTargetPort,
                             m_lastTokenProvider, m_lastClusterCAData);
}

void PortForwardManager::handleConnectionLost(K8sPortForwarder *source, const QString &reason)
{
    // Only a loss of the current forward counts: a report from a stopped or replaced forwarder
    // must not mark a newer forward as failed.
    if (!source || source != m_forwarder || !m_state.isActive())
        return;
    // Example: forward A is replaced by B; A's queued loss arrives with source A while m_forwarder
    // is B, and is dropped. A loss before the state is active is dropped as well.
    setState(PortForwardState::error(reason));
}

void PortForwardManager::setState(const PortForwardState &state)
{
    // Equality compares case, port and message, so error("x") followed by error("y") still emits.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void PortForwardManager::setActiveLocalPort(std::optional<quint16> port)
{
    if (m_activeLocalPort == port)
        return;
    m_activeLocalPort = port;
    Q_EMIT activeLocalPortChanged();
}

void PortForwardManager::saveParameters(const QUrl &apiServerURL, const QString &namespace_,
                                        const QString &podName, quint16 targetPort,
                                        const TokenProvider &tokenProvider,
                                        const std::optional<QByteArray> &clusterCAData)
{
    // The API URL and pod name back their own properties and signals; the remaining parameters
    // share lastParametersChanged.
    if (m_lastAPIServerURL != apiServerURL) {
        m_lastAPIServerURL = apiServerURL;
        Q_EMIT lastAPIServerURLChanged();
    }
    if (m_lastPodName != podName) {
        m_lastPodName = podName;
        Q_EMIT lastPodNameChanged();
    }
    // Compared before assigning, so the signal reflects whether anything besides the token
    // provider changed.
    const bool othersChanged = m_lastNamespace != namespace_ || m_lastTargetPort != targetPort
                               || m_lastClusterCAData != clusterCAData;
    m_lastNamespace = namespace_;
    m_lastTargetPort = targetPort;
    m_lastClusterCAData = clusterCAData;
    m_lastTokenProvider = tokenProvider;  // a function has no equality: not observed
    if (othersChanged)
        Q_EMIT lastParametersChanged();
}
