// Cost of redrawing the virtual-machine panel for a machine with a large guest: 500 file
// systems, 200 users and 64 network interfaces, read through KubeVirtService from the fake API
// server. Baselines, in the same run: building the same labels (same texts and fonts) bare, with
// no layout, under a shown widget: the panel's own labels, and one label for every text it shows
// (file systems and users are painted rows, not labels). PanelRedrawOnly leaves the event
// processing (polish, layout) out of the timing. Also the panel's redraw on a probe result, which touches only
// the guest-service rows. Each iteration includes the event processing that lays the widgets out.

#include "browser/TextRowsView.h"
#include "browser/VMServiceScanView.h"
#include "browser/look/Look.h"
#include "support/ClusterSession.h"
#include "support/RunSync.h"
#include "kube/KubeVirtService.h"
#include "streams/VMServiceScanner.h"
#include "support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Guest sizes in the scenario; main stops with qFatal unless the loaded guest reports exactly
// kFileSystems file systems, so a partly loaded scenario cannot yield a misleadingly cheap run.
constexpr int kFileSystems = 500;
constexpr int kUsers = 200;
constexpr int kInterfaces = 64;

// Builds the fake API server's data: one namespace, one running machine "big" and its instance,
// with the guest agent's data keyed by "namespace/name" ("bench/big").
QJsonObject scenario()
{
    QJsonArray interfaces;
    for (int i = 0; i < kInterfaces; ++i) {
        // The MAC's last byte is i in two hex digits with zero padding: i = 10 gives
        // "52:54:00:00:00:0a", and i = 63 gives "3f".
        interfaces.append(QJsonObject{
            {"name", QStringLiteral("net%1").arg(i)},
            {"interfaceName", QStringLiteral("eth%1").arg(i)},
            {"ipAddresses", QJsonArray{QStringLiteral("10.%1.0.7").arg(i), QStringLiteral("fd00:%1::7").arg(i)}},
            {"mac", QStringLiteral("52:54:00:00:00:%1").arg(i, 2, 16, QLatin1Char('0'))}});
    }
    QJsonArray fileSystems;
    for (int i = 0; i < kFileSystems; ++i) {
        // Used bytes grow with the index against a fixed total of 500 000 000: volume 0 shows 0
        // bytes used, and volume 499 shows 499 000 000 (99.8 %).
        fileSystems.append(QJsonObject{{"mountPoint", QStringLiteral("/srv/volume-%1").arg(i)},
                                       {"usedBytes", qint64(i) * 1'000'000},
                                       {"totalBytes", qint64(kFileSystems) * 1'000'000}});
    }
    QJsonArray users;
    for (int i = 0; i < kUsers; ++i)
        users.append(QJsonObject{{"userName", QStringLiteral("user%1").arg(i)}});
    const QJsonObject os{{"prettyName", "Fedora Linux 40"}, {"kernelRelease", "6.8.5-301.fc40.x86_64"}};
    return QJsonObject{
        {"namespaces", QJsonArray{"bench"}},
        {"virtualmachines", QJsonArray{QJsonObject{{"metadata", QJsonObject{{"name", "big"}, {"namespace", "bench"}}},
                                                   {"spec", QJsonObject{{"running", true}}}}}},
        {"virtualmachineinstances",
         QJsonArray{QJsonObject{
             {"metadata", QJsonObject{{"name", "big"}, {"namespace", "bench"},
                                      {"labels", QJsonObject{{"vm.kubevirt.io/os", "fedora"}}}}},
             {"status", QJsonObject{{"phase", "Running"}, {"nodeName", "node-1"}, {"interfaces", interfaces}}}}}},
        {"guestAgent",
         QJsonObject{{"bench/big",
                      QJsonObject{{"guestosinfo", QJsonObject{{"hostname", "big"}, {"timezone", "UTC"},
                                                              {"guestAgentVersion", "8.2.2"}, {"os", os}}},
                                  {"filesystemlist", QJsonObject{{"items", fileSystems}}},
                                  {"userlist", QJsonObject{{"items", users}}}}}}},
    };
}

// Holds the state shared by every benchmark; main builds it before any benchmark is registered.
// Members are destroyed in reverse order, so window goes first and takes panel with it, before
// virt and scanner, which the panel uses.
struct World {
    std::unique_ptr<FakeApiServer> server;
    std::unique_ptr<ClusterSession> session;
    VMServiceScanner scanner;
    KubeVirtService virt;
    QWidget window;
    // Owned by window once the layout takes it; never deleted on its own.
    VMServiceScanView *panel = nullptr;
    // The baselines: the panel's own labels, and every text it shows (painted rows too).
    QStringList labelTexts;
    QList<QFont> labelFonts;
    QStringList allTexts;
    QList<QFont> allFonts;
};

// Points at the World on main's stack; it stays valid because every benchmark runs before main
// returns.
World *world = nullptr;

// Delivers posted events (layout requests, polish), then processes whatever those queue, so each
// iteration ends with the panel laid out and drawn.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

void PanelFullRedraw(benchmark::State &state)
{
    for (auto _ : state) {
        world->panel->redraw();
        settle();
    }
    // Reports the panel's label count so this result can be compared with BareLabels.
    state.counters["labels"] = double(world->labelTexts.size());
}

// Each iteration builds a throwaway holder under the shown window, with one label per text in the
// matching font and no layout. Showing the holder and settling makes the labels polish and size
// themselves. Deleting the holder deletes its labels, so no widgets pile up between iterations.
void bareLabels(benchmark::State &state, const QStringList &texts, const QList<QFont> &fonts)
{
    for (auto _ : state) {
        auto *holder = new QWidget(&world->window);
        for (qsizetype i = 0; i < texts.size(); ++i) {
            auto *label = new QLabel(texts.at(i), holder);
            label->setFont(fonts.at(i));
        }
        holder->show();
        settle();
        delete holder;
    }
    state.counters["labels"] = double(texts.size());
}

// Pausing around settle leaves only redraw() in the timing; the pause and resume calls add a
// little overhead of their own.
void PanelRedrawOnly(benchmark::State &state)
{
    for (auto _ : state) {
        world->panel->redraw();
        state.PauseTiming();
        settle();
        state.ResumeTiming();
    }
}

void BareLabels(benchmark::State &state)
{
    bareLabels(state, world->labelTexts, world->labelFonts);
}

void BareLabelsAllTexts(benchmark::State &state)
{
    bareLabels(state, world->allTexts, world->allFonts);
}

// The QPointer turns null if the label is deleted. If findChild finds no such label at all, it is
// null from the start, and the run also ends with the error.
void ProbeResultRedraw(benchmark::State &state)
{
    // A guest-column label must survive: a probe result redraws the rows only.
    QPointer<QLabel> guestLabel = world->panel->findChild<QLabel *>(QStringLiteral("guestInfoError"));
    for (auto _ : state) {
        // Emitting the scanner's signal by hand stands for a finished probe, with no real scan.
        Q_EMIT world->scanner.resultsChanged();
        settle();
    }
    if (!guestLabel)
        state.SkipWithError("the guest column was rebuilt by a probe result");
}

} // namespace

// The Qt arguments are removed by QApplication, and the benchmark library then parses what
// remains. Benchmarks are registered only after World is filled, because they read it.
int main(int argc, char **argv)
{
    const auto home = prepareTestEnvironment();
    QApplication app(argc, argv);
    Look::setUpIconTheme();
    benchmark::Initialize(&argc, argv);

    World shared;
    world = &shared;
    FakeApiServerOptions options;
    options.scenario = scenario();
    shared.server = std::make_unique<FakeApiServer>(options);
    shared.session = std::make_unique<ClusterSession>(*shared.server, QStringLiteral("bench"));
    shared.session->service.loadKubeConfig();
    // Waits up to 20 s while processing events; anything other than exactly one machine aborts the
    // run.
    if (!QTest::qWaitFor([&] { return shared.session->service.virtualMachines().size() == 1; }, 20'000))
        qFatal("the fake cluster's machine did not load");
    const KubeVirtVM vm = shared.session->service.virtualMachines().constFirst();
    // Guest information is fetched synchronously so the panel sees full data when it is built.
    runSync(shared.virt.fetchGuestInfo(vm, &shared.session->service));
    if (!shared.virt.guestFileSystems() || shared.virt.guestFileSystems()->size() != kFileSystems)
        qFatal("the guest information did not load");

    shared.panel = new VMServiceScanView(vm, &shared.scanner, &shared.virt);
    auto *layout = new QVBoxLayout(&shared.window);
    layout->addWidget(shared.panel);
    shared.window.resize(900, 700);
    shared.window.show();
    settle();
    // Runs after settle, so the texts and fonts are the ones the panel really shows.
    for (QLabel *label : shared.panel->findChildren<QLabel *>()) {
        shared.labelTexts << label->text();
        shared.labelFonts << label->font();
    }
    shared.allTexts = shared.labelTexts;
    shared.allFonts = shared.labelFonts;
    // Rows are painted, not labels. Each non-empty leading or trailing text counts as one bare
    // label in the view's font: a row with an empty trailing text adds one entry.
    for (TextRowsView *rows : shared.panel->findChildren<TextRowsView *>()) {
        for (const TextRowsView::Row &row : rows->rows()) {
            for (const QString &text : {row.leading, row.trailing}) {
                if (!text.isEmpty()) {
                    shared.allTexts << text;
                    shared.allFonts << rows->font();
                }
            }
        }
    }

    benchmark::RegisterBenchmark("PanelFullRedraw", PanelFullRedraw)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PanelRedrawOnly", PanelRedrawOnly)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BareLabels", BareLabels)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BareLabelsAllTexts", BareLabelsAllTexts)->Unit(benchmark::kMillisecond);
    // Microseconds: a probe result redraws only the guest-service rows.
    benchmark::RegisterBenchmark("ProbeResultRedraw", ProbeResultRedraw)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
