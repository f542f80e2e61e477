// A VNC session end to end against Xvnc 1920x1080 (-FrameRate 1000, so Xvnc itself does not cap
// the client) while an X client repaints the whole root window: whole-desktop updates per second
// through the real VNCSessionManager over TCP (each update applied, rendered to the image and the
// next one requested), against a bare blocking socket reader with the same incremental pacing in
// the same run. Also the render step (image from the pixel buffer plus the canvas's scaled paint)
// against a memcpy of one frame. And a hostile server's stream (1 MiB of full-screen CopyRects at
// 1080p) with the GUI thread's longest stall while the session applies it, against the same
// measure on an event loop kept busy by plain frame copies. Run by hand: build/bench/bench_vnc_session
#include "desktop/RDPFramebufferView.h"
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "support/XvncLauncher.h"
#include "vnc/VNCSessionManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

struct VNCSessionManagerBenchAccess {
    static void setFrame(VNCSessionManager &manager, std::shared_ptr<RFBFramebuffer> frame)
    {
        manager.m_pixelBuffer = std::move(frame);
        manager.setDesktopSize(1920, 1080);
    }
};

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr qint64 framePixels = qint64(frameWidth) * frameHeight;
constexpr double runSeconds = 3.0;
// Fills of the root window per second: more than any client takes, few enough that the fills do
// not starve Xvnc's own encoding.
constexpr int repaintsPerSecond = 250;

XvncLauncher *g_xvnc = nullptr;

// Repaints the root window for a little longer than one measured run.
std::unique_ptr<QProcess> startRepainting()
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(g_xvnc->clientEnvironment());
    process->start(QStringLiteral(TAMBERLYN_RFB_XDRAW), { "repaint", QString::number(runSeconds + 2), QString::number(repaintsPerSecond) });
    if (!process->waitForStarted(5000))
        throw std::runtime_error("rfb_xdraw repaint did not start");
    return process;
}

void stopRepainting(QProcess &process)
{
    process.kill();
    process.waitForFinished(5000);
}

// A blocking RFB client on a plain socket: no buffer, no coroutine, no image.
class BareReader {
public:
    explicit BareReader(quint16 port)
        : m_frame(size_t(framePixels) * 4)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            throw std::runtime_error("bare reader: connect failed");
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        read(12);
        write(QByteArray("RFB 003.008\n"));
        const quint8 count = quint8(read(1)[0]);
        read(count);
        write(QByteArray(1, char(1)));
        read(4);
        write(QByteArray(1, char(1)));
        const QByteArray init = read(24);
        read(qFromBigEndian<quint32>(init.constData() + 20));
        write(RFBProtocolHandler::setPixelFormatMessage());
        write(RFBProtocolHandler::setEncodingsMessage({ 0, 1 }));
        write(RFBProtocolHandler::framebufferUpdateRequestMessage(false, 0, 0, frameWidth, frameHeight));
    }
    ~BareReader() { ::close(m_fd); }

    // Reads until `seconds` have passed; returns Raw pixels applied and updates read.
    std::pair<qint64, qint64> run(double seconds)
    {
        QElapsedTimer timer;
        timer.start();
        qint64 pixels = 0;
        qint64 updates = 0;
        while (timer.elapsed() < seconds * 1000) {
            const quint8 type = quint8(read(1)[0]);
            if (type == 2)
                continue;
            if (type == 3) {
                read(qFromBigEndian<quint32>(read(7).constData() + 3));
                continue;
            }
            if (type != 0)
                throw std::runtime_error("bare reader: unexpected message");
            const quint16 rects = qFromBigEndian<quint16>(read(3).constData() + 1);
            for (quint16 i = 0; i < rects; ++i) {
                const QByteArray header = read(12);
                const auto *h = reinterpret_cast<const uchar *>(header.constData());
                const int x = qFromBigEndian<quint16>(h), y = qFromBigEndian<quint16>(h + 2);
                const int w = qFromBigEndian<quint16>(h + 4), rows = qFromBigEndian<quint16>(h + 6);
                const qint32 encoding = qFromBigEndian<qint32>(h + 8);
                if (encoding == 1) {
                    read(4);
                    continue;
                }
                for (int r = 0; r < rows; ++r)
                    readInto(m_frame.data() + (size_t(y + r) * frameWidth + x) * 4, size_t(w) * 4);
                pixels += qint64(w) * rows;
            }
            ++updates;
            write(RFBProtocolHandler::framebufferUpdateRequestMessage(true, 0, 0, frameWidth, frameHeight));
        }
        return { pixels, updates };
    }

private:
    void readInto(char *target, size_t n)
    {
        while (n > 0) {
            const ssize_t got = ::recv(m_fd, target, n, MSG_WAITALL);
            if (got <= 0)
                throw std::runtime_error("bare reader: connection ended");
            target += got;
            n -= size_t(got);
        }
    }
    QByteArray read(qint64 n)
    {
        QByteArray bytes(n, Qt::Uninitialized);
        readInto(bytes.data(), size_t(n));
        return bytes;
    }
    void write(const QByteArray &bytes) { ::send(m_fd, bytes.constData(), size_t(bytes.size()), 0); }

    int m_fd = -1;
    std::vector<char> m_frame;
};

void BM_BareSocketReader(benchmark::State &state)
{
    for (auto _ : state) {
        BareReader reader(g_xvnc->rfbPort());
        auto repainting = startRepainting();
        const auto [pixels, updates] = reader.run(runSeconds);
        stopRepainting(*repainting);
        state.counters["fps"] = double(pixels) / framePixels / runSeconds;
        state.counters["updates/s"] = double(updates) / runSeconds;
    }
}
BENCHMARK(BM_BareSocketReader)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SessionManager(benchmark::State &state)
{
    for (auto _ : state) {
        VNCSessionManager manager;
        qint64 updates = 0;
        QObject::connect(&manager, &VNCSessionManager::framebufferImageChanged, [&] {
            if (!manager.framebufferImage().isNull())
                ++updates;
        });
        manager.connectDirect(QStringLiteral("127.0.0.1"), g_xvnc->rfbPort());
        {
            QEventLoop wait;
            QObject::connect(&manager, &VNCSessionManager::stateChanged, &wait, &QEventLoop::quit);
            QTimer::singleShot(10000, &wait, &QEventLoop::quit);
            wait.exec();
        }
        if (manager.state().value != VNCSessionState::Case::connected) {
            state.SkipWithError("the session did not connect");
            return;
        }
        auto repainting = startRepainting();
        updates = 0;
        QEventLoop run;
        QTimer::singleShot(int(runSeconds * 1000), &run, &QEventLoop::quit);
        run.exec();
        const qint64 counted = updates;
        stopRepainting(*repainting);
        manager.disconnect();
        // Each update covers the whole desktop while it is repainted whole (the bare reader's
        // fps and updates/s show the same).
        state.counters["fps"] = double(counted) / runSeconds;
    }
}
BENCHMARK(BM_SessionManager)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

QByteArray bigEndian16(quint16 value)
{
    QByteArray bytes(2, 0);
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray bigEndian32(quint32 value)
{
    QByteArray bytes(4, 0);
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The worst lateness, in milliseconds, of a 1 ms timer while the event loop runs until `done`,
// and how many times it was more than 50 ms late.
struct Lateness {
    double worstMs = 0;
    int over50ms = 0;
};

template <typename Done> Lateness timerLateness(Done done)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    int over = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last - 1'000'000);
        over += now - last - 1'000'000 > 50'000'000 ? 1 : 0;
        last = now;
    });
    tick.start(1);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    return {double(worst) / 1e6, over};
}

// A hostile server: after the handshake, 1 MiB of CopyRects that each scroll the whole 1080p
// desktop by one row (16 updates of 4096), sent at once. Counters: the longest stall of the GUI
// thread while the session applies them, and the same measure on a loop kept as busy by plain
// frame copies for as long.
void BM_HostileCopyRects(benchmark::State &state)
{
    constexpr int updates = 16;
    constexpr int rectsPerUpdate = 4096;
    for (auto _ : state) {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            state.SkipWithError("the scripted server cannot listen");
            return;
        }
        QTcpSocket *peer = nullptr;
        QByteArray received;
        QObject::connect(&server, &QTcpServer::newConnection, [&] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [&] { received += peer->readAll(); });
            QByteArray handshake = QByteArray("RFB 003.008\n") + QByteArray("\x01\x01", 2) + bigEndian32(0)
                                   + bigEndian16(frameWidth) + bigEndian16(frameHeight);
            handshake += QByteArray("\x20\x18\x00\x01\x00\xff\x00\xff\x00\xff\x10\x08\x00\x00\x00\x00", 16);
            handshake += bigEndian32(4) + "desk";
            peer->write(handshake);
        });
        VNCSessionManager manager;
        manager.connectDirect(QStringLiteral("127.0.0.1"), server.serverPort());
        QElapsedTimer limit;
        limit.start();
        // The handshake ends with the client's first update request: 56 bytes in all.
        while (received.size() < 56 && limit.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (received.size() < 56 || manager.state().value != VNCSessionState::Case::connected) {
            state.SkipWithError("the session did not connect");
            return;
        }
        QByteArray stream;
        for (int update = 0; update < updates; ++update) {
            stream += QByteArray("\x00\x00", 2) + bigEndian16(rectsPerUpdate);
            for (int i = 0; i < rectsPerUpdate; ++i)
                stream += bigEndian16(0) + bigEndian16(0) + bigEndian16(frameWidth) + bigEndian16(frameHeight - 1)
                          + bigEndian32(1) + bigEndian16(0) + bigEndian16(1);
        }
        // Each update handled asks for the next one: 10 bytes.
        const qsizetype expected = 56 + updates * 10;
        QElapsedTimer applying;
        applying.start();
        peer->write(stream);
        const Lateness stall = timerLateness([&] { return received.size() >= expected || limit.elapsed() > 600'000; });
        const double seconds = double(applying.nsecsElapsed()) / 1e9;
        if (received.size() < expected) {
            state.SkipWithError("the session did not apply every update");
            return;
        }
        // The same measure while the loop is kept as busy by plain frame copies, one per turn, for
        // as long: what the machine itself adds.
        std::vector<char> frame(size_t(framePixels) * 4, 1);
        QTimer copying;
        QObject::connect(&copying, &QTimer::timeout, [&] {
            std::memmove(frame.data(), frame.data() + frameWidth * 4, frame.size() - frameWidth * 4);
        });
        copying.start(0);
        QElapsedTimer busy;
        busy.start();
        const Lateness busyStall = timerLateness([&] { return busy.nsecsElapsed() / 1e9 >= seconds; });
        copying.stop();
        manager.disconnect();
        state.counters["stream_MiB"] = double(stream.size()) / (1024.0 * 1024.0);
        state.counters["apply_s"] = seconds;
        state.counters["worst_stall_ms"] = stall.worstMs;
        state.counters["stalls_over_50ms"] = stall.over50ms;
        state.counters["busy_loop_worst_stall_ms"] = busyStall.worstMs;
        state.counters["busy_loop_stalls_over_50ms"] = busyStall.over50ms;
    }
}
BENCHMARK(BM_HostileCopyRects)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_MemcpyFrame(benchmark::State &state)
{
    std::vector<char> source(size_t(framePixels) * 4, 1);
    std::vector<char> target(size_t(framePixels) * 4);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), target.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMillisecond);

// The image made from the pixel buffer, then painted by the canvas scaled into 1280x720.
void BM_RenderStep(benchmark::State &state)
{
    VNCSessionManager manager;
    auto frame = std::make_shared<RFBFramebuffer>(frameWidth, frameHeight);
    std::memset(frame->bytes(), 0x55, size_t(frame->byteCount()));
    VNCSessionManagerBenchAccess::setFrame(manager, frame);
    RDPFramebufferView canvas;
    canvas.resize(1280, 720);
    QImage target(1280, 720, QImage::Format_RGB32);
    for (auto _ : state) {
        manager.renderFramebuffer();
        canvas.setCurrentImage(manager.framebufferImage());
        QPainter painter(&target);
        canvas.render(&painter);
    }
}
BENCHMARK(BM_RenderStep)->Unit(benchmark::kMillisecond);

// The image alone.
void BM_RenderImageOnly(benchmark::State &state)
{
    VNCSessionManager manager;
    VNCSessionManagerBenchAccess::setFrame(manager, std::make_shared<RFBFramebuffer>(frameWidth, frameHeight));
    for (auto _ : state)
        manager.renderFramebuffer();
}
BENCHMARK(BM_RenderImageOnly)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_STATE_HOME", QByteArray("/tmp/tamberlyn-bench-state"));
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvell.tamberlyn.*=false"));
    XvncOptions options;
    options.width = frameWidth;
    options.height = frameHeight;
    options.extraArguments = { QStringLiteral("-FrameRate"), QStringLiteral("1000") };
    try {
        XvncLauncher xvnc(options);
        g_xvnc = &xvnc;
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        g_xvnc = nullptr;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
