// Decoding and applying RFB framebuffer updates, against a plain memcpy of one 1080p frame
// measured in the same run. Run by hand: build/bench/bench_rfb
#include "rfb/RFBFramebuffer.h"
#include "rfb/RFBProtocolHandler.h"
#include "rfb/RFBTransport.h"

#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace {

constexpr int frameWidth = 1920;
constexpr int frameHeight = 1080;
constexpr qsizetype frameBytes = qsizetype(frameWidth) * frameHeight * 4;
constexpr qsizetype feedChunk = 64 * 1024;

class NullTransport : public RFBTransport {
public:
    void send(const QByteArray &) override { }
    void close() override { m_buffer.reset(); }
};

void appendBigEndian16(QByteArray &bytes, quint16 value)
{
    char raw[2];
    qToBigEndian(value, raw);
    bytes.append(raw, 2);
}

// One FramebufferUpdate covering the 1080p desktop with Raw tiles of tileWidth × tileHeight (the
// last row and column cut to fit).
QByteArray rawUpdate(int tileWidth, int tileHeight)
{
    QByteArray rects;
    int count = 0;
    for (int y = 0; y < frameHeight; y += tileHeight)
        for (int x = 0; x < frameWidth; x += tileWidth) {
            const int w = std::min(tileWidth, frameWidth - x);
            const int h = std::min(tileHeight, frameHeight - y);
            appendBigEndian16(rects, quint16(x));
            appendBigEndian16(rects, quint16(y));
            appendBigEndian16(rects, quint16(w));
            appendBigEndian16(rects, quint16(h));
            rects.append(4, '\0'); // Raw
            rects.append(QByteArray(qsizetype(w) * h * 4, char(0x40 + count % 32)));
            ++count;
        }
    QByteArray update(1, '\0');  // padding; the type byte is fed on its own
    appendBigEndian16(update, quint16(count));
    return update + rects;
}

void BM_MemcpyFrame(benchmark::State &state)
{
    std::vector<char> source(frameBytes, 1);
    std::vector<char> target(frameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), frameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frameBytes);
}
BENCHMARK(BM_MemcpyFrame);

// Reads one update through the real buffer (fed in 64 KiB pieces) and reader into the framebuffer.
void BM_DecodeRawUpdate(benchmark::State &state)
{
    const int tileWidth = int(state.range(0));
    const int tileHeight = int(state.range(1));
    const QByteArray update = rawUpdate(tileWidth, tileHeight);
    NullTransport transport;
    RFBProtocolHandler handler(&transport);
    RFBFramebuffer framebuffer(frameWidth, frameHeight);
    for (auto _ : state) {
        auto read = handler.readServerMessage(framebuffer);
        transport.buffer().append(QByteArrayView("\x00", 1)); // the message type
        for (qsizetype offset = 0; offset < update.size(); offset += feedChunk)
            transport.buffer().append(QByteArrayView(
                update.constData() + offset, std::min(feedChunk, update.size() - offset)));
        if (!read.isReady() || transport.buffer().size() != 0)
            throw std::runtime_error("the update was not read exactly");
        benchmark::DoNotOptimize(framebuffer.bytes());
    }
    state.SetBytesProcessed(state.iterations() * frameBytes);
    state.counters["rects"] = double((frameWidth + tileWidth - 1) / tileWidth)
        * double((frameHeight + tileHeight - 1) / tileHeight);
}
// One rectangle; Xvnc's split (31 of 1920×34, one 1920×26); 64×64 tiles (510); 16×16 (8160).
BENCHMARK(BM_DecodeRawUpdate)
    ->Args({ 1920, 1080 })
    ->Args({ 1920, 34 })
    ->Args({ 64, 64 })
    ->Args({ 16, 16 });

void BM_CopyRectScroll(benchmark::State &state)
{
    RFBFramebuffer framebuffer(frameWidth, frameHeight);
    for (auto _ : state) {
        framebuffer.copyRect(0, 0, frameWidth, frameHeight - 1, 0, 1);
        benchmark::DoNotOptimize(framebuffer.bytes());
    }
    state.SetBytesProcessed(state.iterations() * qint64(frameWidth) * (frameHeight - 1) * 4);
}
BENCHMARK(BM_CopyRectScroll);

void BM_MemmoveScroll(benchmark::State &state)
{
    std::vector<char> frame(frameBytes, 1);
    const size_t row = size_t(frameWidth) * 4;
    for (auto _ : state) {
        std::memmove(frame.data(), frame.data() + row, row * (frameHeight - 1));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * qint64(row) * (frameHeight - 1));
}
BENCHMARK(BM_MemmoveScroll);

} // namespace

BENCHMARK_MAIN();
