// Throughput, latency and memory of the local port-forward:
//   local TCP client -> K8sPortForwarder (this thread, as on the GUI thread) -> WebSocket over TLS
//   -> an in-process port-forward endpoint (its own thread) -> sink,
// in both directions, against two baselines measured in the same run: plain loopback TCP between
// two threads, and a bare TLS WebSocket (QWebSocket) to the same endpoint.

#include "../tests/streams/PortForwardTestPeer.h"

#include "streams/K8sPortForwarder.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QWebSocketHandshakeOptions>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr qint64 transferBytes = 64LL * 1024 * 1024;
constexpr qint64 pacingLimit = 2 * 1024 * 1024;  // what the source endpoint keeps queued

PortForwardTestCertificate g_certificate;
QThread *g_endpointThread = nullptr;
PortForwardTestEndpoint *g_sink = nullptr;    // counts channel-0 bytes
PortForwardTestEndpoint *g_source = nullptr;  // sends g_sourceBytes per connection, then closes
PortForwardTestEndpoint *g_echo = nullptr;
PortForwardTestEndpoint *g_plainSource = nullptr;  // as g_source over plain ws, exactly paced
std::atomic<qint64> g_sourceBytes = transferBytes;

// Runs the event loop of this thread until `done` holds.
template<typename Predicate>
void pumpUntil(Predicate done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

qint64 residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return 0;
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
                upload(fd, g_sourceBytes, 65536);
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

// Starts a forwarder on this thread to `endpoint`.
quint16 startForwarder(K8sPortForwarder &forwarder, PortForwardTestEndpoint *endpoint)
{
    auto task = forwarder.start(endpoint->url(), QStringLiteral("bench"), QStringLiteral("pod"), 3389,
                                QStringLiteral("bench-token"), g_certificate.certificatePem);
    return QCoro::waitFor(task);
}

// Simulated painting on the same thread: 8 ms of work every 16 ms.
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

// --- throughput ---

void BM_Forward_Upload(benchmark::State &state)
{
    const qint64 writeSize = state.range(0);
    PaintLoad paint(state.range(1) != 0);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_sink);
    for (auto _ : state) {
        const qint64 before = g_sink->receivedCount;
        std::thread client([&] {
            const int fd = connectTo(port);
            upload(fd, transferBytes, writeSize);
            ::close(fd);
        });
        pumpUntil([&] { return g_sink->receivedCount >= before + transferBytes; });
        client.join();
    }
    state.SetBytesProcessed(state.iterations() * transferBytes);
}

void BM_Forward_Download(benchmark::State &state)
{
    const qint64 readSize = state.range(0);
    PaintLoad paint(state.range(1) != 0);
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_source);
    for (auto _ : state) {
        std::atomic<bool> done = false;
        std::thread client([&] {
            const int fd = connectTo(port);
            if (readExactly(fd, transferBytes, readSize) != transferBytes)
                std::fprintf(stderr, "short download\n");
            ::close(fd);
            done = true;
        });
        pumpUntil([&] { return done.load(); });
        client.join();
    }
    state.SetBytesProcessed(state.iterations() * transferBytes);
}

void BM_PlainTCP_Upload(benchmark::State &state)
{
    const qint64 writeSize = state.range(0);
    PlainPeer sink(PlainPeer::Mode::sink);
    for (auto _ : state) {
        const qint64 before = sink.received;
        const int fd = connectTo(sink.port);
        upload(fd, transferBytes, writeSize);
        ::close(fd);
        while (sink.received < before + transferBytes)
            std::this_thread::yield();
    }
    state.SetBytesProcessed(state.iterations() * transferBytes);
}

void BM_PlainTCP_Download(benchmark::State &state)
{
    const qint64 readSize = state.range(0);
    PlainPeer source(PlainPeer::Mode::source);
    for (auto _ : state) {
        const int fd = connectTo(source.port);
        readExactly(fd, transferBytes, readSize);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * transferBytes);
}

QWebSocket *openBareWebSocket(PortForwardTestEndpoint *endpoint)
{
    auto *socket = new QWebSocket;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates({QSslCertificate(g_certificate.certificatePem)});
    socket->setSslConfiguration(configuration);
    socket->setMaxAllowedIncomingMessageSize(8 * 1024 * 1024);
    bool connected = false;
    QObject::connect(socket, &QWebSocket::connected, [&connected] { connected = true; });
    QUrl url = endpoint->url();
    url.setScheme(QStringLiteral("wss"));
    url.setPath(QStringLiteral("/api/v1/namespaces/bench/pods/pod/portforward"));
    QWebSocketHandshakeOptions options;
    options.setSubprotocols({QStringLiteral("v4.channel.k8s.io")});
    socket->open(QNetworkRequest(url), options);
    pumpUntil([&] { return connected || socket->state() == QAbstractSocket::UnconnectedState; });
    return socket;
}

void BM_BareWebSocket_Upload(benchmark::State &state)
{
    const qint64 writeSize = state.range(0);
    QByteArray message(writeSize + 1, 'w');
    message[0] = 0;
    for (auto _ : state) {
        std::unique_ptr<QWebSocket> socket(openBareWebSocket(g_sink));
        const qint64 before = g_sink->receivedCount;
        for (qint64 sent = 0; sent < transferBytes; sent += writeSize) {
            socket->sendBinaryMessage(message);
            // Keep the queue short, as the relay does.
            pumpUntil([&] { return socket->bytesToWrite() < pacingLimit; });
        }
        pumpUntil([&] { return g_sink->receivedCount >= before + transferBytes; });
    }
    state.SetBytesProcessed(state.iterations() * transferBytes);
}

void BM_BareWebSocket_Download(benchmark::State &state)
{
    for (auto _ : state) {
        std::unique_ptr<QWebSocket> socket(openBareWebSocket(g_source));
        qint64 got = 0;
        QObject::connect(socket.get(), &QWebSocket::binaryMessageReceived,
                         [&got](const QByteArray &m) { got += m.size() - 1; });
        pumpUntil([&] { return got >= transferBytes || socket->state() == QAbstractSocket::UnconnectedState; });
    }
    state.SetBytesProcessed(state.iterations() * transferBytes);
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
    const quint16 port = startForwarder(forwarder, g_echo);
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
        pumpUntil([&] { return done.load(); });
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

// --- concurrency and memory ---

void BM_Forward_16Relays_Download(benchmark::State &state)
{
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_source);
    const qint64 perClient = transferBytes / 16;
    g_sourceBytes = perClient;
    for (auto _ : state) {
        std::atomic<int> done = 0;
        std::vector<std::thread> clients;
        for (int i = 0; i < 16; ++i)
            clients.emplace_back([&] {
                const int fd = connectTo(port);
                readExactly(fd, perClient, 65536);
                ::close(fd);
                ++done;
            });
        pumpUntil([&] { return done.load() == 16; });
        for (std::thread &client : clients)
            client.join();
    }
    g_sourceBytes = transferBytes;
    state.SetBytesProcessed(state.iterations() * perClient * 16);
}

void BM_Forward_SlowReader_Memory(benchmark::State &state)
{
    // Over plain ws the endpoint's own queue is exactly paced (QWebSocket hides TLS-encrypted
    // bytes), so growth of the resident set is what the relay holds.
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_plainSource);
    const qint64 total = 256LL * 1024 * 1024;
    g_sourceBytes = total;
    qint64 peakGrowth = 0;
    for (auto _ : state) {
        const qint64 base = residentBytes();
        std::atomic<bool> done = false;
        std::thread client([&] {
            const int fd = connectTo(port);
            readExactly(fd, total, 65536, 400);  // about 150 MB/s at most
            ::close(fd);
            done = true;
        });
        QElapsedTimer sample;
        sample.start();
        pumpUntil([&] {
            if (sample.elapsed() > 50) {
                peakGrowth = std::max(peakGrowth, residentBytes() - base);
                sample.restart();
            }
            return done.load();
        });
        client.join();
    }
    g_sourceBytes = transferBytes;
    state.counters["peak_rss_growth_MiB"] = double(peakGrowth) / (1024.0 * 1024.0);
    state.SetBytesProcessed(state.iterations() * total);
}

// Paces the source endpoint: keeps at most pacingLimit queued, encrypted bytes included, so the
// endpoint itself does not hold the whole transfer in memory.
void paceSource(QWebSocket *socket)
{
    auto *tls = socket->findChild<QSslSocket *>();
    auto remaining = std::make_shared<qint64>(g_sourceBytes.load());
    auto chunk = std::make_shared<QByteArray>(65537, 's');
    (*chunk)[0] = 0;
    auto pump = [socket, tls, remaining, chunk] {
        while (*remaining > 0
               && socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) < pacingLimit) {
            const qint64 size = std::min<qint64>(*remaining, 65536);
            socket->sendBinaryMessage(size == 65536 ? *chunk : chunk->left(size + 1));
            *remaining -= size;
        }
        if (*remaining == 0) {
            *remaining = -1;
            socket->close();
        }
    };
    QObject::connect(socket, &QWebSocket::bytesWritten, socket, pump);
    if (tls)
        QObject::connect(tls, &QSslSocket::encryptedBytesWritten, socket, pump);
    pump();
}

} // namespace

BENCHMARK(BM_PlainTCP_Upload)->Args({65536})->Args({1 << 20})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebSocket_Upload)->Args({65536})->Args({1 << 20})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward_Upload)->Args({65536, 0})->Args({1 << 20, 0})->Args({65536, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTCP_Download)->Args({65536})->Args({1 << 20})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareWebSocket_Download)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward_Download)->Args({65536, 0})->Args({1 << 20, 0})->Args({65536, 1})->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainTCP_RoundTrip)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Forward_RoundTrip)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Forward_16Relays_Download)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward_SlowReader_Memory)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("XDG_STATE_HOME", QByteArray("/tmp/tamberlyn-bench-state"));
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvell.tamberlyn.*=false"));
    g_certificate = PortForwardTestCertificate::generate();
    if (!g_certificate.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(g_certificate.error));
        return 1;
    }

    // The endpoints live on their own thread, like a remote API server.
    g_endpointThread = new QThread;
    g_endpointThread->setObjectName(QStringLiteral("bench-endpoint"));
    g_endpointThread->start();
    QObject context;
    context.moveToThread(g_endpointThread);
    bool ok = true;
    QMetaObject::invokeMethod(
        &context,
        [&ok] {
            PortForwardTestEndpoint::Options sink;
            sink.mode = PortForwardTestEndpoint::Mode::sink;
            PortForwardTestEndpoint::Options source;
            source.mode = PortForwardTestEndpoint::Mode::hold;
            g_sink = new PortForwardTestEndpoint(sink, &g_certificate);
            g_source = new PortForwardTestEndpoint(source, &g_certificate);
            g_echo = new PortForwardTestEndpoint({}, &g_certificate);
            g_sink->keepReceived = false;
            g_echo->keepReceived = false;
            g_source->onConnection = paceSource;
            g_plainSource = new PortForwardTestEndpoint(source, nullptr);
            g_plainSource->onConnection = paceSource;
            ok = g_sink->listen() && g_source->listen() && g_echo->listen() && g_plainSource->listen();
        },
        Qt::BlockingQueuedConnection);
    if (!ok) {
        std::fprintf(stderr, "the benchmark endpoints could not listen\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0);  // the endpoint thread and its sockets need no orderly teardown
}
