// The RDP frame path: a 1920x1080 BGRX framebuffer handed to the bridge's frame callback on a
// thread other than the GUI thread, until RDPSessionManager::framebufferImage holds it, against a
// memcpy of the same buffer measured in the same run.

#include "rdp/RDPConnection.h"
#include "rdp/RDPSessionManager.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

struct RDPSessionManagerBenchAccess {
    static RDPConnection *current(RDPSessionManager &manager) { return manager.m_current.get(); }
};

namespace {

constexpr int width = 1920;
constexpr int height = 1080;
constexpr int stride = width * 4;

std::vector<uint8_t> framebuffer()
{
    std::vector<uint8_t> pixels(size_t(stride) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7);
    return pixels;
}

void BM_Memcpy(benchmark::State &state)
{
    const std::vector<uint8_t> source = framebuffer();
    std::vector<uint8_t> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.size()));
}

// The copy alone, on one thread, into an image that is reused.
void BM_CopyIntoImage(benchmark::State &state)
{
    const std::vector<uint8_t> pixels = framebuffer();
    QImage image;
    for (auto _ : state) {
        RDPConnection::copyFramebuffer(pixels.data(), width, height, stride, image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

// A painting thread that calls the frame callback whenever it is told to.
class Painter
{
public:
    Painter(void *owner, const std::vector<uint8_t> &pixels)
        : m_thread([this, owner, &pixels] {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [this] { return m_requests > 0 || m_stop; });
                if (m_stop)
                    return;
                --m_requests;
                lock.unlock();
                RDPConnection::frameCallback(owner, pixels.data(), width, height, stride);
                lock.lock();
            }
        })
    {
    }
    ~Painter()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    void paint()
    {
        {
            const std::lock_guard lock(m_mutex);
            ++m_requests;
        }
        m_wake.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_requests = 0;
    bool m_stop = false;
    std::thread m_thread;
};

void BM_FrameCallbackToImage(benchmark::State &state)
{
    // A manager whose connection was refused keeps its connection object, which is the owner
    // the bridge hands to the frame callback.
    SavedConnection connection{.name = QStringLiteral("bench"), .hostname = QStringLiteral("127.0.0.1"), .port = 1};
    RDPSessionManager manager(connection);
    manager.connect();
    while (!manager.state().isError())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    RDPConnection *owner = RDPSessionManagerBenchAccess::current(manager);

    const std::vector<uint8_t> pixels = framebuffer();
    int frames = 0;
    QObject::connect(&manager, &RDPSessionManager::framebufferImageChanged, [&] { ++frames; });
    Painter painter(owner, pixels);
    for (auto _ : state) {
        const int before = frames;
        painter.paint();
        while (frames == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (manager.framebufferImage().size() != QSize(width, height))
        state.SkipWithError("the frame did not arrive");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixels.size()));
}

} // namespace

BENCHMARK(BM_Memcpy)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyIntoImage)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameCallbackToImage)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules(QStringLiteral("com.orvell.tamberlyn.*=false"));
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
