#include "streams/K8sPortForwarder.h"

#include "kube/KubeLog.h"
#include "streams/PortForwardError.h"
#include "streams/PortForwardListener.h"
#include "streams/PortForwardThread.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <mutex>
#include <vector>

// Holds the listener of one start. Touched only on the Port-Forward thread: the GUI thread just
// passes it along in the work it queues there.
struct PortForwardListenerSlot {
    QPointer<PortForwardListener> listener;
};

namespace {

void log(const QString &message, LogLevel level)
{
    KubeLog::write(message, QStringLiteral("K8sPortFwd"), level);
}

const QString stoppedText = QStringLiteral("The port forward was stopped");

// What listening on the Port-Forward thread came to.
struct ListenResult {
    quint16 port = 0;
    std::optional<PortForwardError> error;
};

// One relay's request for a token, answered on the GUI thread. Answered with an error if it is
// dropped unanswered (the forwarder went away), so the relay waiting for it never hangs.
struct TokenRequest {
    struct Answer {
        QString token;
        std::optional<QString> error;
    };

    QPromise<Answer> promise;
    std::mutex mutex;  // the GUI thread answers; the network thread may cancel at its end
    bool answered = false;

    TokenRequest() { promise.start(); }
    ~TokenRequest() { answer({{}, stoppedText}); }
    // The first answer counts.
    void answer(const Answer &result)
    {
        const std::lock_guard lock(mutex);
        if (answered)
            return;
        answered = true;
        promise.addResult(result);
        promise.finish();
    }
};

// The requests that relays wait for. When the network thread ends, those still open are answered
// "stopped": the GUI thread may never answer them then, and a relay's wait would stay suspended.
struct PendingTokenRequests {
    std::mutex mutex;
    std::vector<std::weak_ptr<TokenRequest>> requests;
    bool hooked = false;

    void add(const std::shared_ptr<TokenRequest> &request)
    {
        const std::lock_guard lock(mutex);
        std::erase_if(requests, [](const auto &weak) { return weak.expired(); });
        requests.push_back(request);
        if (!hooked) {
            hooked = true;
            PortForwardThread::atEnd([this] { cancelAll(); });
        }
    }
    void cancelAll()
    {
        std::vector<std::weak_ptr<TokenRequest>> open;
        {
            const std::lock_guard lock(mutex);
            open.swap(requests);
        }
        for (const auto &weak : open)
            if (const auto request = weak.lock())
                request->answer({{}, stoppedText});
    }
};

PendingTokenRequests &pendingTokenRequests()
{
    static PendingTokenRequests pending;
    return pending;
}

// Runs on the GUI thread: asks the provider and answers the request.
QCoro::Task<> fetchToken(K8sPortForwarder::TokenProvider provider, std::shared_ptr<TokenRequest> request)
{
    try {
        const QString token = co_await provider();
        request->answer({token, std::nullopt});
    } catch (const std::exception &error) {
        request->answer({{}, QString::fromUtf8(error.what())});
    }
}

// Runs `work` on the GUI thread from any thread, for as long as the application exists.
void onGUIThread(std::function<void()> work)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

} // namespace

K8sPortForwarder::TokenProvider K8sPortForwarder::fixedToken(const QString &token)
{
    return [token]() -> QCoro::Task<QString> { co_return QString(token); };
}

K8sPortForwarder::K8sPortForwarder(QObject *parent) : QObject(parent) {}

qint64 K8sPortForwarder::bufferedBytes() const
{
    qint64 bytes = 0;
    if (const std::shared_ptr<PortForwardListenerSlot> slot = m_listenerSlot) {
        PortForwardThread::call([&bytes, slot] {
            if (slot->listener)
                bytes = slot->listener->bufferedBytes();
        });
    }
    return bytes;
}

int K8sPortForwarder::relayInstanceCount()
{
    return PortForwardListener::relayInstanceCount();
}

K8sPortForwarder::~K8sPortForwarder()
{
    onConnectionLost = nullptr;  // nobody is told about relays closed by the destruction
    stop();
}

QCoro::Task<quint16> K8sPortForwarder::start(QUrl apiServerURL, QString namespace_, QString podName,
                                             quint16 targetPort, QString bearerToken,
                                             std::optional<QByteArray> clusterCAData)
{
    return start(std::move(apiServerURL), std::move(namespace_), std::move(podName), targetPort,
                 fixedToken(bearerToken), std::move(clusterCAData));
}

// A provider for the relays on the Port-Forward thread: each call asks this forwarder's
// provider on the GUI thread and waits for its answer there.
std::function<QCoro::Task<QString>()> K8sPortForwarder::tokenHop() const
{
    return [forwarder = QPointer<const K8sPortForwarder>(this),
            provider = m_tokenProvider]() -> QCoro::Task<QString> {
        auto request = std::make_shared<TokenRequest>();
        const QFuture<TokenRequest::Answer> future = request->promise.future();
        pendingTokenRequests().add(request);
        onGUIThread([forwarder, provider, request] {
            if (forwarder && provider)
                fetchToken(provider, request);
        });
        request.reset();
        const TokenRequest::Answer answer = co_await future;
        if (answer.error)
            throw PortForwardError::failed(*answer.error);
        co_return QString(answer.token);
    };
}

QCoro::Task<quint16> K8sPortForwarder::start(QUrl apiServerURL, QString namespace_, QString podName,
                                             quint16 targetPort, TokenProvider tokenProvider,
                                             std::optional<QByteArray> clusterCAData)
{
    stop();
    m_apiServerURL = std::move(apiServerURL);
    m_namespace = std::move(namespace_);
    m_podName = std::move(podName);
    m_targetPort = targetPort;
    m_tokenProvider = std::move(tokenProvider);
    m_tlsDelegate.clusterCAData = std::move(clusterCAData);
    log(QStringLiteral("K8sPortForward starting: %1:%2 in %3").arg(m_podName).arg(m_targetPort).arg(m_namespace),
        LogLevel::info);
    setState(PortForwardState::starting());

    PortForwardListener::RelayParameters parameters;
    parameters.apiServerURL = m_apiServerURL;
    parameters.namespace_ = m_namespace;
    parameters.podName = m_podName;
    parameters.targetPort = m_targetPort;
    parameters.tokenProvider = tokenHop();
    parameters.sslConfiguration = m_tlsDelegate.sslConfiguration();
    parameters.handshakeTimeout = handshakeTimeout;

    // The listener's events come back to this object on the GUI thread; counts from the listener
    // of an earlier start are dropped, but every loss is told, as a stop's cancels are.
    const quint64 generation = ++m_generation;
    const QPointer<K8sPortForwarder> self(this);
    PortForwardListener::Events events;
    events.accepted = [self, generation] {
        onGUIThread([self, generation] {
            if (self && self->m_generation == generation)
                ++self->m_acceptedCount;
        });
    };
    events.relaying = [self, generation] {
        onGUIThread([self, generation] {
            if (self && self->m_generation == generation) {
                ++self->m_relayingCount;
                Q_EMIT self->relayingCountChanged();
            }
        });
    };
    events.lost = [self](const QString &reason) {
        onGUIThread([self, reason] {
            if (self && self->onConnectionLost) {
                const auto callback = self->onConnectionLost;
                callback(reason);
            }
        });
    };

    auto slot = std::make_shared<PortForwardListenerSlot>();
    m_listenerSlot = slot;
    auto promise = std::make_shared<QPromise<ListenResult>>();
    const QFuture<ListenResult> listening = promise->future();
    promise->start();
    const bool queued = PortForwardThread::post([slot, promise, parameters, events] {
        ListenResult result;
        auto *listener = new PortForwardListener(parameters, events, PortForwardThread::root());
        try {
            result.port = listener->listen();
            slot->listener = listener;
        } catch (const PortForwardError &error) {
            result.error = error;
            delete listener;
        }
        promise->addResult(result);
        promise->finish();
    });
    if (!queued)
        throw PortForwardError::failed(QStringLiteral("Listener failed: the application is ending"));

    const ListenResult result = co_await listening;
    // A stop() or another start while the listener came up supersedes this one; its stop has
    // freed the listener already.
    if (!self || m_generation != generation)
        throw PortForwardError::failed(stoppedText);
    if (result.error)
        throw *result.error;
    setActiveLocalPort(result.port);
    setState(PortForwardState::active(result.port));
    log(QStringLiteral("K8sPortForward listening on 127.0.0.1:") + QString::number(result.port), LogLevel::info);
    co_return result.port;
}

void K8sPortForwarder::stop()
{
    ++m_generation;
    // The listener closes and its relays are closed on the Port-Forward thread before this
    // returns, so nothing listens afterwards.
    if (const std::shared_ptr<PortForwardListenerSlot> slot = std::exchange(m_listenerSlot, nullptr)) {
        PortForwardThread::call([slot] { delete slot->listener.data(); });
    }
    m_acceptedCount = 0;
    if (std::exchange(m_relayingCount, 0) != 0)
        Q_EMIT relayingCountChanged();
    setActiveLocalPort(std::nullopt);
    setState(PortForwardState::idle());
}

void K8sPortForwarder::setState(const PortForwardState &state)
{
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged();
}

void K8sPortForwarder::setActiveLocalPort(std::optional<quint16> port)
{
    if (m_activeLocalPort == port)
        return;
    m_activeLocalPort = port;
    Q_EMIT activeLocalPortChanged();
}
