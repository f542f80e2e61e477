#pragma once

#include "streams/K8sPortForwarder.h"
#include "streams/PortForwardState.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The handle through which a session keeps one local port-forward to a pod: owns at most one
// forwarder, remembers the parameters of its last start so the forward can be re-established on
// a new local port, and turns a lost forwarded connection into the `error` state. GUI thread.
class PortForwardManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(PortForwardState state READ state NOTIFY stateChanged)
    Q_PROPERTY(QUrl lastAPIServerURL READ lastAPIServerURL NOTIFY lastAPIServerURLChanged)
    Q_PROPERTY(QString lastPodName READ lastPodNameText NOTIFY lastPodNameChanged)

public:
    using TokenProvider = K8sPortForwarder::TokenProvider;

    explicit PortForwardManager(QObject *parent = nullptr);
    // Stops the forward first.
    ~PortForwardManager() override;

    // Starts a forward to `targetPort` of the pod and returns the local port on 127.0.0.1.
    // Every relay asks `tokenProvider` for a fresh token. Afterwards the state is `active` with
    // that port; on failure (PortForwardError) it is `idle` and the parameters stay saved.
    QCoro::Task<quint16> start(QUrl apiServerURL, QString namespace_, QString podName,
                               quint16 targetPort, TokenProvider tokenProvider,
                               std::optional<QByteArray> clusterCAData);
    // The same with a plain token that every relay reuses.
    QCoro::Task<quint16> start(QUrl apiServerURL, QString namespace_, QString podName,
                               quint16 targetPort, QString bearerToken,
                               std::optional<QByteArray> clusterCAData);

    // Any number of times: nothing of this manager listens afterwards and the state is `idle`;
    // the saved parameters stay.
    void stop();

    // Restarts the forward from the saved parameters on a newly chosen local port and returns
    // it. Throws PortForwardError "No previous connection parameters to reconnect" when there
    // was no start, or the start's own error.
    QCoro::Task<quint16> reconnect();

    PortForwardState state() const { return m_state; }
    std::optional<quint16> activeLocalPort() const { return m_activeLocalPort; }
    K8sPortForwarder *forwarder() const { return m_forwarder; }

    std::optional<QUrl> lastAPIServerURLValue() const { return m_lastAPIServerURL; }
    QUrl lastAPIServerURL() const { return m_lastAPIServerURL.value_or(QUrl()); }
    std::optional<QString> lastNamespace() const { return m_lastNamespace; }
    std::optional<QString> lastPodName() const { return m_lastPodName; }
    QString lastPodNameText() const { return m_lastPodName.value_or(QString()); }
    std::optional<quint16> lastTargetPort() const { return m_lastTargetPort; }
    std::optional<QByteArray> lastClusterCAData() const { return m_lastClusterCAData; }
    // True when reconnect() has what it needs (views offer "Reconnect" on this).
    bool canReconnect() const;

Q_SIGNALS:
    void stateChanged();
    void activeLocalPortChanged();
    void lastAPIServerURLChanged();
    void lastPodNameChanged();
    // Any other saved parameter changed.
    void lastParametersChanged();

private:
    void handleConnectionLost(K8sPortForwarder *source, const QString &reason);
    void setState(const PortForwardState &state);
    void setActiveLocalPort(std::optional<quint16> port);
    void saveParameters(const QUrl &apiServerURL, const QString &namespace_, const QString &podName,
                        quint16 targetPort, const TokenProvider &tokenProvider,
                        const std::optional<QByteArray> &clusterCAData);

    PortForwardState m_state;
    std::optional<quint16> m_activeLocalPort;
    QPointer<K8sPortForwarder> m_forwarder;
    std::optional<QUrl> m_lastAPIServerURL;
    std::optional<QString> m_lastNamespace;
    std::optional<QString> m_lastPodName;
    std::optional<quint16> m_lastTargetPort;
    TokenProvider m_lastTokenProvider;
    std::optional<QByteArray> m_lastClusterCAData;
};
