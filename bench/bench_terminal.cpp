// Terminal output throughput: 100 MB through the session manager's output path into a shown
// TerminalView (offscreen), in 4 KiB and 64 KiB chunks, for five kinds of output: ls -l, SGR-heavy
// prompts, 200-column lines, 80 KiB lines, and all of it as one line without a break. Baseline in
// the same run: QStringDecoder alone on the same bytes in the same chunks. Also reports the
// process's resident memory after 10 MB and at the end. BENCH_MB=<n> feeds n MB instead of 100
// (run one case per process for memory figures).
#include "terminal/SSHSessionManager.h"
#include "terminal/views/TerminalView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QStringDecoder>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

namespace {

const qint64 totalBytes = qEnvironmentVariableIntValue("BENCH_MB") > 0 ? qEnvironmentVariableIntValue("BENCH_MB") * 1000LL * 1000 : 100LL * 1000 * 1000;

enum Kind { lsLines, sgrHeavy, wideLines, longLines, oneLine, kindCount };
const char *const kindNames[] = {"ls -l", "SGR-heavy", "200 columns", "80 KiB lines", "one line"};

// About 1 MiB of one kind of output; the runs cycle through it.
QByteArray sample(Kind kind)
{
    QByteArray out;
    for (int i = 0; out.size() < 1024 * 1024; ++i) {
        switch (kind) {
        case lsLines:
            out += QStringLiteral("-rw-r--r--  1 user staff %1 Dec 13 19:%2 file_%3.txt\r\n")
                       .arg(i * 37 % 100000, 8)
                       .arg(i % 60, 2, 10, QLatin1Char('0'))
                       .arg(i, 6, 10, QLatin1Char('0'))
                       .toUtf8();
            break;
        case sgrHeavy:
            out += "\x1b[1;32muser@host\x1b[0m:\x1b[1;34m~/src\x1b[0m$ \x1b[38;5;" + QByteArray::number(i % 256)
                   + "mword\x1b[0m \x1b[7mrev\x1b[27m \x1b[4munder\x1b[24m "
                   + QByteArray::number(i) + "\r\n";
            break;
        case wideLines:
            out += QByteArray(200, char('a' + i % 26)) + "\r\n";
            break;
        case longLines:
            out += QByteArray(80 * 1024, char('a' + i % 26)) + "\r\n";
            break;
        case oneLine:
            // No line break anywhere: the runs cycle through it as one endless line.
            out += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/";
            break;
        case kindCount:
            break;
        }
    }
    return out;
}

// Feeds totalBytes of `data` in chunks of `chunk` bytes to `consume`; `at10MB` runs once after
// the first 10 MB.
template <typename Consume, typename At10>
void feed(const QByteArray &data, qsizetype chunk, Consume consume, At10 at10MB)
{
    qint64 fed = 0;
    qsizetype offset = 0;
    bool tenDone = false;
    while (fed < totalBytes) {
        if (offset + chunk > data.size())
            offset = 0;
        consume(QByteArrayView(data).sliced(offset, chunk));
        offset += chunk;
        fed += chunk;
        if (!tenDone && fed >= 10LL * 1000 * 1000) {
            tenDone = true;
            at10MB();
        }
    }
}

double residentMB()
{
    long pages = 0, resident = 0;
    if (FILE *file = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(file);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

std::map<std::string, double> rates;  // bytes per second by run name

void recordRate(benchmark::State &state, const std::string &name, double seconds)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * totalBytes);
    rates[name] = double(totalBytes) / seconds;
}

std::string runName(const char *what, Kind kind, qsizetype chunk)
{
    return std::string(what) + " " + kindNames[kind] + " " + std::to_string(chunk / 1024) + " KiB";
}

void BM_Decoder(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    const qsizetype chunk = state.range(1);
    const QByteArray data = sample(kind);
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QStringDecoder decoder(QStringDecoder::Utf8);
        qsizetype characters = 0;
        feed(data, chunk, [&](QByteArrayView bytes) { characters += QString(decoder.decode(bytes)).size(); }, [] {});
        benchmark::DoNotOptimize(characters);
        seconds += timer.nsecsElapsed() / 1e9;
    }
    recordRate(state, runName("decoder", kind, chunk), seconds / double(state.iterations()));
}

void BM_TerminalView(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    const qsizetype chunk = state.range(1);
    const QByteArray data = sample(kind);
    double seconds = 0;
    double rssAt10 = 0;
    double rssAtEnd = 0;
    for (auto _ : state) {
        SSHSessionManager manager;
        TerminalView view(&manager);
        view.resize(1200, 800);
        view.show();
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        // Each chunk arrives as the clients deliver it: one append, then the event loop runs.
        feed(data, chunk,
             [&](QByteArrayView bytes) {
                 manager.appendOutput(bytes.toByteArray());
                 QCoreApplication::processEvents();
             },
             [&] {
                 view.flushOutput();
                 rssAt10 = residentMB();
             });
        view.flushOutput();
        QCoreApplication::processEvents();
        seconds += timer.nsecsElapsed() / 1e9;
        rssAtEnd = residentMB();
        if (view.lastProcessedLength() != manager.outputLength())
            state.SkipWithError("the view did not show all output");
    }
    state.counters["RSS_10MB_MiB"] = rssAt10;
    state.counters["RSS_end_MiB"] = rssAtEnd;
    recordRate(state, runName("view", kind, chunk), seconds / double(state.iterations()));
}

void arguments(benchmark::internal::Benchmark *bench)
{
    for (int kind = 0; kind < kindCount; ++kind) {
        for (int chunk : {4 * 1024, 64 * 1024})
            bench->Args({kind, chunk});
    }
    bench->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Decoder)->Apply(arguments);
BENCHMARK(BM_TerminalView)->Apply(arguments);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n%-28s %12s %12s %8s\n", "input", "view MB/s", "decoder MB/s", "ratio");
    for (int kind = 0; kind < kindCount; ++kind) {
        for (int chunk : {4 * 1024, 64 * 1024}) {
            const auto view = rates.find(runName("view", Kind(kind), chunk));
            const auto decoder = rates.find(runName("decoder", Kind(kind), chunk));
            if (view == rates.end() || decoder == rates.end())
                continue;
            std::printf("%-28s %12.1f %12.1f %8.3f\n",
                        (std::string(kindNames[kind]) + ", " + std::to_string(chunk / 1024) + " KiB").c_str(),
                        view->second / 1e6, decoder->second / 1e6, view->second / decoder->second);
        }
    }
    return 0;
}
