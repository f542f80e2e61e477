// The remote-desktop canvas on the GUI thread: a new 1920x1080 frame set and painted per iteration
// into canvases of three sizes, with pointer moves posted between frames that must reach the input
// handler, all of them and in order; baseline: memcpy of the frame in the same run. Then what that
// painting costs a port-forward, whose relays run on the Port-Forward thread: download rate and
// small-message round trips of a forward while the canvas paints frames at 60 fps, each against
// the same forward idle, measured in the same run in alternating turns so that load from
// elsewhere on the machine falls on both alike. The download endpoint is plain OpenSSL on
// threads of its own (TlsWebSocketEndpoint.h), so it is not what limits the idle figure.

#include "../tests/streams/PortForwardTestPeer.h"
#include "TlsWebSocketEndpoint.h"

#include "desktop/RDPFramebufferView.h"
#include "platform/RemoteDesktopInputHandler.h"
#include "streams/K8sPortForwarder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <thread>
#include <vector>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr int movesPerFrame = 4;
constexpr qint64 downloadBytes = 32LL * 1024 * 1024;

PortForwardTestCertificate g_certificate;
constexpr int turns = 5;  // idle and painting measurements per run, alternating
constexpr int roundTripsPerTurn = 1000;

TlsWebSocketEndpoint *g_download = nullptr;  // sends downloadBytes per connection, then closes
PortForwardTestEndpoint *g_echo = nullptr;

QImage makeFrame(QRgb base)
{
    QImage image(frameWidth, frameHeight, QImage::Format_RGB32);
    for (int y = 0; y < frameHeight; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < frameWidth; ++x)
            line[x] = base ^ qRgb(x & 0xFF, y & 0xFF, (x ^ y) & 0xFF);
    }
    return image;
}

double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Counts pointer moves and checks each against the position expected next.
class CountingHandler : public RemoteDesktopInputHandler
{
public:
    int desktopWidth() const override { return frameWidth; }
    int desktopHeight() const override { return frameHeight; }
    void sendKeyEvent(uint16_t, bool) override {}
    void sendMouseEvent(uint16_t, uint16_t x, uint16_t y) override
    {
        ++delivered;
        if (expected.empty() || expected.front() != QPoint(x, y))
            ++outOfOrder;
        if (!expected.empty())
            expected.pop_front();
    }

    std::deque<QPoint> expected;
    long delivered = 0;
    long outOfOrder = 0;
};

// A shown canvas of the given size with a counting handler and two frames to alternate.
struct CanvasRig {
    RDPFramebufferView canvas;
    CountingHandler handler;
    QImage frames[2] = {makeFrame(qRgb(0x33, 0x66, 0xCC)), makeFrame(qRgb(0xCC, 0x66, 0x33))};
    long frameCount = 0;

    CanvasRig(int width, int height)
    {
        canvas.resize(width, height);
        canvas.setSessionManager(&handler);
        canvas.show();
        paintNextFrame(); // the geometry of the moves below is that of a frame
        QCoreApplication::processEvents();
    }

    // A new frame (a fresh copy, as a session hands one over) painted at once.
    void paintNextFrame()
    {
        QImage next = frames[frameCount++ & 1];
        next.detach();
        canvas.setCurrentImage(next);
        canvas.repaint();
    }

    void postMoves(long round)
    {
        for (int i = 0; i < movesPerFrame; ++i) {
            const QPointF at((round * movesPerFrame + i) % canvas.width(), (round * 7 + i) % canvas.height());
            handler.expected.push_back(*canvas.remotePoint(at));
            QCoreApplication::postEvent(&canvas, new QMouseEvent(QEvent::MouseMove, at, canvas.mapToGlobal(at),
                                                                  Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        }
    }
};

void BM_Memcpy_Frame(benchmark::State &state)
{
    const QImage source = makeFrame(qRgb(0x33, 0x66, 0xCC));
    QImage target(frameWidth, frameHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
        benchmark::DoNotOptimize(target.bits());
    }
    state.SetBytesProcessed(state.iterations() * source.sizeInBytes());
}

void BM_Canvas_Frame(benchmark::State &state)
{
    CanvasRig rig(int(state.range(0)), int(state.range(1)));
    long round = 0;
    const double cpuStart = processCpuMilliseconds();
    for (auto _ : state) {
        rig.postMoves(round++);
        rig.paintNextFrame();
        QCoreApplication::processEvents();
    }
    const double cpu = processCpuMilliseconds() - cpuStart;
    state.counters["process_cpu_ms_per_frame"] = cpu / double(state.iterations());
    state.counters["moves_posted"] = double(round * movesPerFrame);
    state.counters["moves_delivered"] = double(rig.handler.delivered);
    state.counters["moves_out_of_order"] = double(rig.handler.outOfOrder);
}

// A shown canvas that paints a new frame every 16 ms on this thread while painting is on.
struct PaintAt60 {
    CanvasRig rig;
    QTimer timer;
    PaintAt60(int width, int height) : rig(width, height)
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(16);
        QObject::connect(&timer, &QTimer::timeout, [this] { rig.paintNextFrame(); });
    }
    void setPainting(bool on) { on ? timer.start() : timer.stop(); }
};

quint16 startForwarder(K8sPortForwarder &forwarder, const QUrl &url)
{
    return QCoro::waitFor(forwarder.start(url, QStringLiteral("bench"), QStringLiteral("pod"), 3389,
                                          QStringLiteral("bench-token"), g_certificate.certificatePem));
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * size_t(percent) / 100];
}

// Runs `client` on a thread of its own while this (GUI) thread keeps its event loop going.
template <typename Client>
void runClient(Client client)
{
    std::atomic<bool> done = false;
    std::thread thread([&] {
        client();
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    thread.join();
}

// MiB/s of one download of downloadBytes through the forward, or 0 when it falls short.
double downloadRate(quint16 port)
{
    qint64 got = 0;
    qint64 elapsed = 0;
    runClient([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        QElapsedTimer timer;
        timer.start();
        while (got < downloadBytes && socket.waitForReadyRead(10'000))
            got += socket.readAll().size();
        elapsed = timer.nsecsElapsed();
    });
    return got == downloadBytes ? double(downloadBytes) / (1024.0 * 1024.0) / (double(elapsed) / 1e9) : 0.0;
}

void BM_Forward_Download_WhilePainting(benchmark::State &state)
{
    PaintAt60 paint(int(state.range(0)), int(state.range(1)));
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_download->url());
    std::vector<double> idle, painting, ratio;
    for (auto _ : state) {
        for (int turn = 0; turn < turns; ++turn) {
            paint.setPainting(false);
            idle.push_back(downloadRate(port));
            paint.setPainting(true);
            painting.push_back(downloadRate(port));
            if (idle.back() <= 0 || painting.back() <= 0) {
                state.SkipWithError("short download");
                return;
            }
            ratio.push_back(painting.back() / idle.back());
        }
    }
    paint.setPainting(false);
    state.counters["idle_MiBps"] = median(idle);
    state.counters["painting_MiBps"] = median(painting);
    state.counters["ratio"] = median(ratio);
    state.counters["frames_painted"] = double(paint.rig.frameCount);
}

// Microseconds of `count` round trips of a 32-byte message through the forward.
std::vector<double> roundTrips(quint16 port, int count)
{
    std::vector<double> micros;
    runClient([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const QByteArray message(32, 'r');
        for (int i = 0; i < count + 10; ++i) {
            QElapsedTimer timer;
            timer.start();
            socket.write(message);
            socket.waitForBytesWritten(5000);
            qint64 got = 0;
            while (got < message.size() && socket.waitForReadyRead(5000))
                got += socket.readAll().size();
            if (i >= 10) // the relay's setup is not measured
                micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
        }
    });
    return micros;
}

void BM_Forward_RoundTrip_WhilePainting(benchmark::State &state)
{
    PaintAt60 paint(int(state.range(0)), int(state.range(1)));
    K8sPortForwarder forwarder;
    const quint16 port = startForwarder(forwarder, g_echo->url());
    std::vector<double> idle, painting;
    for (auto _ : state) {
        for (int turn = 0; turn < turns; ++turn) {
            paint.setPainting(false);
            const std::vector<double> quiet = roundTrips(port, roundTripsPerTurn);
            idle.insert(idle.end(), quiet.begin(), quiet.end());
            paint.setPainting(true);
            const std::vector<double> busy = roundTrips(port, roundTripsPerTurn);
            painting.insert(painting.end(), busy.begin(), busy.end());
        }
    }
    paint.setPainting(false);
    state.counters["idle_p50_us"] = percentile(idle, 50);
    state.counters["idle_p99_us"] = percentile(idle, 99);
    state.counters["painting_p50_us"] = percentile(painting, 50);
    state.counters["painting_p99_us"] = percentile(painting, 99);
    state.counters["p99_ratio"] = percentile(painting, 99) / percentile(idle, 99);
}

} // namespace

BENCHMARK(BM_Memcpy_Frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Canvas_Frame)
    ->Args({1920, 1080})
    ->Args({1000, 1000})
    ->Args({2560, 1440})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward_Download_WhilePainting)
    ->Args({1920, 1080})
    ->Args({1000, 1000})
    ->Args({2560, 1440})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Forward_RoundTrip_WhilePainting)
    ->Args({1920, 1080})
    ->Args({1000, 1000})
    ->Args({2560, 1440})
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_STATE_HOME", QByteArray("/tmp/tamberlyn-bench-state"));
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvell.tamberlyn.*=false"));
    g_certificate = PortForwardTestCertificate::generate();
    if (!g_certificate.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(g_certificate.error));
        return 1;
    }

    ::signal(SIGPIPE, SIG_IGN);  // the download endpoint writes to sockets whose peer may be gone
    g_download = new TlsWebSocketEndpoint(TlsWebSocketEndpoint::Mode::source, g_certificate.certificatePem,
                                          g_certificate.keyPem);
    g_download->sourceBytes = downloadBytes;

    // The echo endpoint stands in for the API server on a thread of its own.
    auto *endpointThread = new QThread;
    endpointThread->start();
    QObject context;
    context.moveToThread(endpointThread);
    bool listening = false;
    QMetaObject::invokeMethod(
        &context,
        [&listening] {
            g_echo = new PortForwardTestEndpoint({}, &g_certificate);
            g_echo->keepReceived = false;
            listening = g_echo->listen();
        },
        Qt::BlockingQueuedConnection);
    if (!listening || !g_download->listen()) {
        std::fprintf(stderr, "the benchmark endpoints could not listen\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::_Exit(0); // the endpoint threads need no orderly teardown
}
