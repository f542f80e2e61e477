// Throughput, latency and memory of the local port-forward:
//   local TCP client -> K8sPortForwarder (started from this thread, as from the GUI thread; its
//   relays run on the Port-Forward thread) -> WebSocket over TLS -> a port-forward endpoint on
//   threads of its own.
// Each throughput run measures, back to back on the same endpoint, the forward and its baseline,
// a bare TLS WebSocket (QWebSocket) on this thread paced on everything it has queued, encrypted
// bytes included, and reports both figures and their ratio; plain loopback TCP between two
// threads is given for scale. Both sides block in this thread's event loop while they wait, as
// the GUI thread does. The throughput endpoint is plain OpenSSL on its own threads
// (TlsWebSocketEndpoint.h), so it is not what limits a figure. The relay's memory is its own
// buffers, sampled. Run with --benchmark_repetitions=3 for three runs with min and median.

#include "../tests/streams/PortForwardTestPeer.h"
#include "TlsWebSocketEndpoint.h"

#include "streams/K8sPortForwarder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketHandshakeOptions>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint64 transferBytes = 128LL * 1024 * 1024;
constexpr qint64 messageSize = 65536;                // one client write, one WebSocket message
constexpr qint64 bareHighWaterMark = 1024 * 1024;   // the relay's own pause threshold
constexpr double mebibyte = 1024.0 * 1024.0;

PortForwardTestCertificate g_certificate;
TlsWebSocketEndpoint *g_sink = nullptr;    // counts channel-0 bytes
TlsWebSocketEndpoint *g_source = nullptr;  // sends sourceBytes per connection, then closes
PortForwardTestEndpoint *g_echo = nullptr;  // Qt endpoint on its own thread, for round trips

// Runs this thread's event loop, blocking in it as the GUI thread does, until `done` holds.
void runLoopUntil(const std::function<bool()> &done)
{
    if (done())
        return;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(1);
    loop.exec();
}

double mibPerSecond(qint64 bytes, qint64 nanoseconds)
{
    return double(bytes) / mebibyte / (double(nanoseconds) / 1e9);
}

// --- blocking BSD-socket helpers for client threads ---

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::abort();
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        data += n;
        size -= n;
    }
}

qint64 readExactly(int fd, qint64 total, qint64 chunk, int pauseMicroseconds = 0)
{
    std::vector<char> buffer(static_cast<size_t>(chunk));
    qint64 got = 0;
    while (got < total) {
        const ssize_t n = ::recv(fd, buffer.data(), size_t(std::min(chunk, total - got)), 0);
        if (n <= 0)
            break;
        got += n;
        if (pauseMicroseconds)
            std::this_thread::sleep_for(std::chrono::microseconds(pauseMicroseconds));
    }
    return got;
}

void upload(int fd, qint64 total, qint64 writeSize)
{
    std::vector<char> buffer(size_t(writeSize), 'u');
    for (qint64 sent = 0; sent < total; sent += writeSize)
        writeAll(fd, buffer.data(), std::min(writeSize, total - sent));
}

// A plain TCP peer on its own thread: sinks, sources or echoes one connection per accept.
struct PlainPeer {
    enum class Mode { sink, source, echo };
    int listenFd = -1;
    quint16 port = 0;
    std::thread thread;
    std::atomic<bool> stopping = false;
    std::atomic<qint64> received = 0;
    Mode mode;

    explicit PlainPeer(Mode peerMode) : mode(peerMode)
    {
        listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&address), &length);
        port = ntohs(address.sin_port);
        ::listen(listenFd, 64);
        thread = std::thread([this] { serve(); });
    }
    ~PlainPeer()
    {
        stopping = true;
        ::shutdown(listenFd, SHUT_RDWR);
        ::close(listenFd);
        thread.join();
    }
    void serve()
    {
        while (!stopping) {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::vector<char> buffer(1 << 20);
            if (mode == Mode::source) {
                upload(fd, transferBytes, messageSize);
            } else {
                ssize_t n;
                while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
                    received += n;
                    if (mode == Mode::echo)
                        writeAll(fd, buffer.data(), n);
                }
            }
            ::close(fd);
        }
    }
};

// Starts a forwarder on this thread to `url`.
quint16 startForwarder(K8sPortForwarder &forwarder, const QUrl &url)
{
    auto task = forwarder.start(url, QStringLiteral("bench"), QStringLiteral("pod"), 3389,
                                QStringLiteral("bench-token"), g_certificate.certificatePem);
    return QCoro::waitFor(task);
}

// Simulated painting on this (the GUI) thread: 8 ms of work every 16 ms.
struct PaintLoad {
    QTimer timer;
    explicit PaintLoad(bool enabled)
    {
        if (!enabled)
            return;
        QObject::connect(&timer, &QTimer::timeout, [] {
            QElapsedTimer busy;
            busy.start();
            volatile quint64 sink = 0;
            while (busy.nsecsElapsed() < 8'000'000)
                sink = sink + 1;
        });
        timer.start(16);
    }
};

// A bare TLS WebSocket to `url`, opened on this thread; null when it does not connect.
std::unique_ptr<QWebSocket> openBareWebSocket(const QUrl &url)
{
    auto socket = std::make_unique<QWebSocket>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({QSslCertificate(g_certificate.certificatePem)});
    socket->setSslConfiguration(configuration);
    socket->setMaxAllowedIncomingMessageSize(8 * 1024 * 1024);
    bool connected = false;
    QObject::connect(socket.get(), &QWebSocket::connected, [&connected] { connected = true; });
    QUrl target = url;
    target.setScheme(QStringLiteral("wss"));
    target.setPath(QStringLiteral("/api/v1/namespaces/bench/pods/pod/portforward"));
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("v4.channel.k8s.io")});
    socket->open(QNetworkRequest(target), options);
    runLoopUntil([&] { return connected || socket->state() == QAbstractSocket::UnconnectedState; });
    if (!connected) {
        std::fprintf(stderr, "bare WebSocket: %s\n", qPrintable(socket->errorString()));
        return nullptr;
    }
    return socket;
}

// Everything a QWebSocket has queued: plaintext not yet encrypted and encrypted bytes not yet
// handed to the system.
qint64 queuedBytes(QWebSocket *socket, QSslSocket *tls)
{
    return socket->bytesToWrite() + (tls ? tls->bytesToWrite() + tls->encryptedBytesToWrite() : 0);
}

// --- throughput: each run measures the bare WebSocket, then the forward, on the same endpoint ---

// Nanoseconds for the bare WebSocket to deliver `total` channel-0 bytes to the sink.
qint64 bareUpload(qint64 total)
{
    std::unique_ptr<QWebSocket> socket = openBareWebSocket(g_sink->url());
    if (!socket)
        return -1;
    auto *tls = socket->findChild<QSslSocket *>();
    QByteArray message(messageSize + 1, 'w');
    message[0] = 0;
    const qint64 before = g_sink->received;
    qint64 sent = 0;
    QElapsedTimer timer;
    timer.start();
    // Sends while less than the relay's pause threshold is queued, counting what TLS holds too.
    auto pump = [&] {
        while (sent < total && queuedBytes(socket.get(), tls) < bareHighWaterMark) {
            socket->sendBinaryMessage(message);
            sent += messageSize;
        }
    };
    QObject::connect(socket.get(), &QWebSocket::bytesWritten, socket.get(), pump);
    if (tls)
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket.get(), pump);
    pump();
    runLoopUntil([&] { return g_sink->received >= before + total; });
    const qint64 elapsed = timer.nsecsElapsed();
    socket->close();
    return elapsed;
}

// The clock starts once the relay's WebSocket is set up, as the bare one's is before its clock.
qint64 forwardUpload(K8sPortForwarder &forwarder, quint16 port, qint64 total)
{
    const qint64 before = g_sink->received;
    const int relaying = forwarder.relayingCount();
    std::atomic<bool> go = false;
    std::thread client([&] {
        const int fd = connectTo(port);
        while (!go)
            std::this_thread::yield();
        upload(fd, total, messageSize);
        ::close(fd);
    });
    runLoopUntil([&] { return forwarder.relayingCount() > relaying; });
    QElapsedTimer timer;
    timer.start();
    go = true;
    runLoopUntil([&] { return g_sink->received >= before + total; });
    const qint64 elapsed = timer.nsecsElapsed();
    client.join();
    return elapsed;
}

// Download clocks run from the first data byte to the last, on both sides.
qint64 bareDownload(qint64 total)
{
    g_source->sourceBytes = total;
    std::unique_ptr<QWebSocket> socket = openBareWebSocket(g_source->url());
    if (!socket)
        return -1;
    qint64 got = 0;
    QElapsedTimer timer;
    QObject::connect(socket.get(), &QWebSocket::binaryMessageReceived, [&](const QByteArray &m) {
        if (m.size() <= 3)
            return;  // a port header
        if (got == 0)
            timer.start();
        got += m.size() - 1;
    });
    runLoopUntil([&] { return got >= total || socket->state() == QAbstractSocket::UnconnectedState; });
    if (got < total)
        std::fprintf(stderr, "bare download: %lld of %lld bytes, %s\n", got, total, qPrintable(socket->errorString()));
    return got >= total ? timer.nsecsElapsed() : -1;
}

// Nanoseconds for a local client to read `total` bytes through the forward; the relay's peak
// buffered bytes, sampled every millisecond, go to `peak`.
qint64 forwardDownload(K8sPortForwarder &forwarder, quint16 port, qint64 total, qint64 readSize,
                       int pauseMicroseconds, qint64 *peak)
{
    g_source->sourceBytes = total;
    std::atomic<bool> done = false;
    qint64 got = 0;
    qint64 elapsed = 0;
    std::thread client([&] {
        const int fd = connectTo(port);
        char first = 0;
        if (::recv(fd, &first, 1, 0) == 1) {
            QElapsedTimer timer;
            timer.start();
            got = 1 + readExactly(fd, total - 1, readSize, pauseMicroseconds);
            elapsed = timer.nsecsElapsed();
        }
        ::close(fd);
        done = true;
    });
    runLoopUntil([&] {
        if (peak)
            *peak = std::max(*peak, forwarder.bufferedBytes());
        return done.load();
    });
    client.join();
    return got == total ? elapsed : -1;
}

qint64 plainUpload(qint64 total)
{
    PlainPeer sink(PlainPeer::Mode::sink);
    QElapsedTimer timer;
    timer.start();
    const int fd = connectTo(sink.port);
    upload(fd, total, messageSize);
    ::close(fd);
    while (sink.received < total)
        std::this_thread::yield();
    return timer.nsecsElapsed();
}

qint64 plainDownload(qint64 total)
{
    PlainPeer source(PlainPeer::Mode::source);
    QElapsedTimer timer;
    timer.start();
    const int fd = connectTo(source.port);
    readExactly(fd, total, 256 * 1024);
    ::close(fd);
    return timer.nsecsElapsed();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each run alternates the bare WebSocket and the forward `pairs` times, so that load from
// elsewhere on the machine falls on both alike, and reports the medians of both figures and of
// the pairs' ratios. `measure(forward)` returns nanoseconds for transferBytes, or -1.
void runPairs(benchmark::State &state, const std::function<qint64(bool forward)> &measure, qint64 plainNs)
{
    constexpr int pairs = 3;
    std::vector<double> bare, forward, ratio;
    for (int i = 0; i < pairs; ++i) {
        const qint64 bareNs = measure(false);
        const qint64 forwardNs = measure(true);
        if (bareNs <= 0 || forwardNs <= 0) {
            state.SkipWithError(bareNs <= 0 ? "the bare WebSocket transfer did not complete"
                                            : "the forward's transfer did not complete");
            return;
        }
        bare.push_back(mibPerSecond(transferBytes, bareNs));
        forward.push_back(mibPerSecond(transferBytes, forwardNs));
        ratio.push_back(forward.back() / bare.back());
    }
    state.counters["forward_MiBps"] = median(forward);
    state.counters["bare_ws_MiBps"] = median(bare);
    state.counters["ratio"] = median(ratio);
    if (plainNs > 0)
        state.counters["plain_tcp_MiBps"] = mibPerSecond(transferBytes, plainNs);
}

// Argument: 1 = 8 ms of painting every 16 ms on this thread, for both sides.
void BM_Upload(benchmark::State &state)
{
    PaintLoad paint(state.range(0) != 0);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_sink->url());
    for (auto _ : state) {
        runPairs(state, [&](bool forward) {
            return forward ? forwardUpload(forwarder, port, transferBytes) : bareUpload(transferBytes);
        }, state.range(0) ? 0 : plainUpload(transferBytes));
    }
}

void BM_Download(benchmark::State &state)
{
    PaintLoad paint(state.range(0) != 0);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_source->url());
    for (auto _ : state) {
        qint64 peak = 0;
        runPairs(state, [&](bool forward) {
            return forward ? forwardDownload(forwarder, port, transferBytes, 256 * 1024, 0, &peak)
                           : bareDownload(transferBytes);
        }, state.range(0) ? 0 : plainDownload(transferBytes));
        state.counters["relay_peak_MiB"] = double(peak) / mebibyte;
    }
}

// A client that reads 64 KiB every 400 us (about 150 MiB/s at most) while the server sends as
// fast as it can: what the relay holds stays bounded by its back-pressure.
void BM_SlowReader_RelayMemory(benchmark::State &state)
{
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_source->url());
    const qint64 total = 128LL * 1024 * 1024;
    for (auto _ : state) {
        qint64 peak = 0;
        const qint64 elapsed = forwardDownload(forwarder, port, total, 65536, 400, &peak);
        if (elapsed <= 0) {
            state.SkipWithError("the slow download did not complete");
            return;
        }
        state.counters["relay_peak_MiB"] = double(peak) / mebibyte;
        state.counters["forward_MiBps"] = mibPerSecond(total, elapsed);
    }
}

void BM_Forward_16Relays_Download(benchmark::State &state)
{
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_source->url());
    const qint64 perClient = transferBytes / 16;
    for (auto _ : state) {
        g_source->sourceBytes = perClient;
        std::atomic<int> done = 0;
        QElapsedTimer timer;
        timer.start();
        std::vector<std::thread> clients;
        for (int i = 0; i < 16; ++i)
            clients.emplace_back([&] {
                const int fd = connectTo(port);
                readExactly(fd, perClient, 256 * 1024);
                ::close(fd);
                ++done;
            });
        qint64 peak = 0;
        runLoopUntil([&] {
            peak = std::max(peak, forwarder.bufferedBytes());
            return done.load() == 16;
        });
        const qint64 elapsed = timer.nsecsElapsed();
        for (std::thread &client : clients)
            client.join();
        state.counters["forward_MiBps"] = mibPerSecond(perClient * 16, elapsed);
        state.counters["relay_peak_MiB"] = double(peak) / mebibyte;
    }
}

// --- latency ---

void reportPercentiles(benchmark::State &state, std::vector<double> &micros)
{
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

std::vector<double> roundTrips(int fd, int count)
{
    std::vector<double> micros;
    char message[32] = {};
    for (int i = 0; i < count; ++i) {
        QElapsedTimer timer;
        timer.start();
        writeAll(fd, message, sizeof message);
        readExactly(fd, sizeof message, sizeof message);
        micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    return micros;
}

void BM_Forward_RoundTrip(benchmark::State &state)
{
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_echo->url());
    std::vector<double> all;
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread client([&] {
            const int fd = connectTo(port);
            roundTrips(fd, 10);  // the handshake is not measured
            all = roundTrips(fd, 2000);
            ::close(fd);
            done = true;
        });
        runLoopUntil([&] { return done.load(); });
        client.join();
    }
    reportPercentiles(state, all);
}

void BM_PlainTCP_RoundTrip(benchmark::State &state)
{
    PlainPeer echo(PlainPeer::Mode::echo);
    std::vector<double> all;
    for (auto _ : state) {
        const int fd = connectTo(echo.port);
        all = roundTrips(fd, 2000);
        ::close(fd);
    }
    reportPercentiles(state, all);
}

double minimum(const std::vector<double> &values)
{
    return *std::min_element(values.begin(), values.end());
}

} // namespace

BENCHMARK(BM_Upload)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_Download)->Arg(0)->Arg(1)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_SlowReader_RelayMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_Forward_16Relays_Download)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", minimum);
BENCHMARK(BM_PlainTCP_RoundTrip)->Iterations(1)->UseRealTime()->ComputeStatistics("min", minimum);
BENCHMARK(BM_Forward_RoundTrip)->Iterations(1)->UseRealTime()->ComputeStatistics("min", minimum);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);  // the endpoint writes to sockets whose peer may be gone
    qputenv("XDG_STATE_HOME", QByteArray("/tmp/tamberlyn-bench-state"));
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvell.tamberlyn.*=false"));
    g_certificate = PortForwardTestCertificate::generate();
    if (!g_certificate.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(g_certificate.error));
        return 1;
    }
    g_sink = new TlsWebSocketEndpoint(TlsWebSocketEndpoint::Mode::sink, g_certificate.certificatePem,
                                      g_certificate.keyPem);
    g_source = new TlsWebSocketEndpoint(TlsWebSocketEndpoint::Mode::source, g_certificate.certificatePem,
                                        g_certificate.keyPem);

    // The round-trip endpoint is the tests' Qt endpoint, on a thread of its own.
    auto *echoThread = new QThread;
    echoThread->setObjectName(QStringLiteral("bench-echo"));
    echoThread->start();
    QObject context;
    context.moveToThread(echoThread);
    bool echoListens = false;
    QMetaObject::invokeMethod(
        &context,
        [&echoListens] {
            g_echo = new PortForwardTestEndpoint({}, &g_certificate);
            g_echo->keepReceived = false;
            echoListens = g_echo->listen();
        },
        Qt::BlockingQueuedConnection);
    if (!g_sink->listen() || !g_source->listen() || !echoListens) {
        std::fprintf(stderr, "the benchmark endpoints could not listen\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);  // the endpoint threads and their sockets need no orderly teardown
}
