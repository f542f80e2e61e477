#include "streams/VMServiceScanner.h"

#include "model/WorkerThreads.h"
#include "platform/UnifiedLog.h"
#include "streams/K8sPortForwarder.h"

#include <QFuture>
#include <QPointer>
#include <QPromise>
#include <QSignalBlocker>

#include <QCoro/QCoroFuture>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <vector>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString logCategory = QStringLiteral("VMServiceScanner");
constexpr int probeTimeoutSeconds = 5;
// How long a connected probe watches the forward, from the server's port headers on, for the
// refusal that the API server sends once it has tried the pod's port. The local listener
// itself always accepts, and the headers come before the dial.
constexpr auto refusalGrace = std::chrono::seconds(3);
// How often the waiting probe looks at what the GUI thread reported.
constexpr auto watchSlice = std::chrono::milliseconds(25);

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

// poll() on one descriptor until `until`, retrying when interrupted; 0 also once the probe is
// stopped (looked at every slice).
int pollUntil(pollfd &descriptor, Clock::time_point until, const VMServiceScanner::StreamWatch &watch)
{
    for (;;) {
        if (watch.stopped)
            return 0;
        const auto now = Clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(until - now, Clock::duration(watchSlice)));
        const int ready = ::poll(&descriptor, 1, int(std::max<qint64>(left.count(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready != 0 || now + watchSlice >= until)
            return ready;
    }
}

// The blocking body of the TCP test; runs on a thread of its own.
bool probeLoopback(quint16 port, int timeoutSeconds, const VMServiceScanner::StreamWatch &watch)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto answer = [fd](bool value) {
        ::close(fd);
        return value;
    };
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return answer(false);
        pollfd writable{fd, POLLOUT, 0};
        if (pollUntil(writable, deadline, watch) <= 0 || !(writable.revents & POLLOUT))
            return answer(false);
        int pending = 0;
        socklen_t length = sizeof pending;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0 || pending != 0)
            return answer(false);
    }

    // Connected to the local listener. The forward's stream must set up within the time-out;
    // from its port headers on, a refused or failed dial closes this connection (or is reported
    // as a loss) within the grace period.
    const auto headersDeadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        if (watch.lost || watch.stopped)
            return answer(false);
        const qint64 headersAt = watch.headersAtMs;
        const auto now = Clock::now();
        Clock::time_point until = headersDeadline;
        if (headersAt != 0) {
            until = Clock::time_point(std::chrono::milliseconds(headersAt)) + refusalGrace;
            if (now >= until)
                return answer(true);  // silence: the service waits for its client to speak first
        } else if (now >= headersDeadline) {
            return answer(false);  // the stream was never set up
        }
        pollfd readable{fd, POLLIN, 0};
        const int ready = pollUntil(readable, std::min(until, now + watchSlice), watch);
        if (ready < 0)
            return answer(false);
        if (ready == 0)
            continue;
        if (!(readable.revents & POLLIN))
            return answer(false);
        char byte = 0;
        // Data: the service spoke. End of stream or a reset: the forward failed.
        return answer(::recv(fd, &byte, 1, MSG_PEEK) > 0 && !watch.lost);
    }
}

} // namespace

QString rawValue(VMGuestService service)
{
    switch (service) {
    case VMGuestService::rdp:
        return QStringLiteral("RDP");
    case VMGuestService::ssh:
        return QStringLiteral("SSH");
    }
    return {};
}

template <>
QList<VMGuestService> allCases<VMGuestService>()
{
    return {VMGuestService::rdp, VMGuestService::ssh};
}

quint16 port(VMGuestService service)
{
    return service == VMGuestService::rdp ? 3389 : 22;
}

VMServiceScanner::VMServiceScanner(QObject *parent) : QObject(parent) {}

VMServiceScanner::~VMServiceScanner()
{
    // Observers may be going away too: nobody is told about this last cancel.
    const QSignalBlocker blocker(this);
    cancel();
}

void VMServiceScanner::setError(const std::optional<QString> &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

QList<K8sPortForwarder *> VMServiceScanner::portForwarders() const
{
    QList<K8sPortForwarder *> forwarders;
    for (const QPointer<K8sPortForwarder> &forwarder : m_portForwarders) {
        if (forwarder)
            forwarders << forwarder.data();
    }
    return forwarders;
}

void VMServiceScanner::setResult(VMGuestService service, ProbeResult result)
{
    const auto it = m_results.constFind(service);
    if (it != m_results.cend() && *it == result)
        return;
    m_results.insert(service, result);
    Q_EMIT resultsChanged();
}

void VMServiceScanner::setIsScanning(bool scanning)
{
    if (m_isScanning == scanning)
        return;
    m_isScanning = scanning;
    Q_EMIT isScanningChanged();
}

void VMServiceScanner::scan(const KubeVirtVM &vm, const QString &podName,
                            const QUrl &apiServerURL, const QString &bearerToken,
                            const std::optional<QByteArray> &clusterCAData)
{
    cancel();
    for (VMGuestService service : allCases<VMGuestService>())
        setResult(service, ProbeResult::pending);
    setIsScanning(true);
    setError(std::nullopt);
    runScan({vm.namespace_, podName, apiServerURL, bearerToken, clusterCAData}, m_generation);
}

void VMServiceScanner::cancel()
{
    ++m_generation;
    for (const auto &watch : std::exchange(m_watches, {}))
        watch->stopped = true;
    // Taken first, so a forwarder's stop cannot reach a list that is being changed.
    const auto forwarders = std::exchange(m_portForwarders, {});
    for (const QPointer<K8sPortForwarder> &forwarder : forwarders) {
        if (forwarder) {
            forwarder->stop();
            forwarder->deleteLater();
        }
    }
    if (!forwarders.isEmpty())
        Q_EMIT portForwardersChanged();
    setIsScanning(false);
    if (!m_results.isEmpty()) {
        m_results.clear();
        Q_EMIT resultsChanged();
    }
    setError(std::nullopt);
}

QCoro::Task<> VMServiceScanner::runScan(ScanInputs inputs, quint64 generation)
{
    QPointer<VMServiceScanner> self(this);
    // Both probes start before either is awaited, so they run at the same time.
    std::vector<QCoro::Task<>> probes;
    for (VMGuestService service : allCases<VMGuestService>())
        probes.push_back(runProbe(service, inputs, generation));
    for (QCoro::Task<> &probe : probes)
        co_await probe;
    if (self && generation == m_generation)
        setIsScanning(false);
}

QCoro::Task<> VMServiceScanner::runProbe(VMGuestService service, ScanInputs inputs,
                                         quint64 generation)
{
    QPointer<VMServiceScanner> self(this);
    setResult(service, ProbeResult::scanning);
    const ProbeResult result = co_await probe(service, std::move(inputs), generation);
    if (self && generation == m_generation)
        setResult(service, result);
}

QCoro::Task<ProbeResult> VMServiceScanner::probe(VMGuestService service, ScanInputs inputs,
                                                 quint64 generation)
{
    const QString name = rawValue(service);
    QPointer<VMServiceScanner> self(this);
    QPointer<K8sPortForwarder> forwarder = new K8sPortForwarder(this);
    m_portForwarders.append(forwarder);
    Q_EMIT portForwardersChanged();
    // The TCP test learns from here when the stream's port headers came and whether the
    // forward reported an error text or a loss.
    const auto watch = std::make_shared<StreamWatch>();
    m_watches.push_back(watch);
    K8sPortForwarder *const watched = forwarder;
    connect(watched, &K8sPortForwarder::relayingCountChanged, watched, [watch, watched] {
        qint64 none = 0;
        if (watched->relayingCount() > 0)
            watch->headersAtMs.compare_exchange_strong(none, nowMs());
    });
    forwarder->onConnectionLost = [watch](const QString &) { watch->lost = true; };

    quint16 localPort = 0;
    try {
        localPort = co_await forwarder->start(inputs.apiServerURL, inputs.namespace_,
                                              inputs.podName, port(service), inputs.bearerToken,
                                              inputs.clusterCAData);
    } catch (const std::exception &error) {
        UnifiedLog::write(logCategory, UnifiedLog::Type::Error,
                          QStringLiteral("Probe %1 failed: %2").arg(name, QString::fromUtf8(error.what())));
        if (forwarder)
            forwarder->stop();
        co_return ProbeResult::unavailable;
    }
    // A cancel() while starting has stopped (or dropped) the forwarder already.
    if (!self || !forwarder || generation != m_generation)
        co_return ProbeResult::unavailable;

    UnifiedLog::write(logCategory, UnifiedLog::Type::Info,
                      QStringLiteral("Probing %1 via localhost:%2").arg(name).arg(localPort));
    // Silence on the local connection counts only from the port headers on: a server that never
    // answers the handshake is silent too.
    const bool reachable = co_await tcpProbe(localPort, probeTimeoutSeconds, watch);
    if (forwarder)
        forwarder->stop();
    UnifiedLog::write(logCategory, UnifiedLog::Type::Info,
                      QStringLiteral("Probe %1: %2")
                          .arg(name, reachable ? QStringLiteral("available")
                                               : QStringLiteral("unavailable")));
    co_return reachable ? ProbeResult::available : ProbeResult::unavailable;
}

QCoro::Task<bool> VMServiceScanner::tcpProbe(quint16 port, int timeoutSeconds, std::shared_ptr<StreamWatch> watch)
{
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    // A probe blocks for seconds, so it must not hold a thread of the global pool, which Qt's
    // raster painting waits on too: with two cores, two probes took both of its threads and froze
    // every repaint on the GUI thread, and with it the forward being probed.
    const auto body = [promise, port, timeoutSeconds, watch] {
        promise->addResult(probeLoopback(port, timeoutSeconds, *watch));
        promise->finish();
    };
    const auto stop = [weak = std::weak_ptr<StreamWatch>(watch)] {
        if (const auto stopped = weak.lock())
            stopped->stopped = true;
    };
    if (!WorkerThreads::start("Service-Probe", body, stop)) {
        UnifiedLog::write(logCategory, UnifiedLog::Type::Error,
                          QStringLiteral("Probe on port %1 not run: the system refused a new thread").arg(port));
        promise->addResult(false);
        promise->finish();
    }
    co_return co_await future;
}
