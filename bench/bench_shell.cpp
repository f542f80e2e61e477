// A tab switch in a main window with 20 tabs of every kind, measured until the event loop has
// painted what the switch changed, against a bare QStackedWidget switch among 20 plain pages of
// the same size in the same run.
//
// Run by hand: build/bench/bench_shell

#include "app/ContentView.h"
#include "app/ContentViewState.h"
#include "app/RDPSessionBackend.h"
#include "app/SSHSessionBackend.h"
#include "app/SessionFactory.h"
#include "app/VNCSessionBackend.h"
#include "app/SessionKind.h"
#include "app/SessionTab.h"
#include "browser/BrowserSettings.h"
#include "browser/look/Look.h"
#include "kube/KubernetesService.h"
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>

#include <benchmark/benchmark.h>

namespace {

// Twenty tabs, created in main as RDP, SSH and VNC by index modulo 3: seven RDP, seven SSH and six
// VNC; both benchmarks cycle through this many.
constexpr int kTabs = 20;
// One size for the window and the bare stack, so both switches repaint the same area.
constexpr QSize kSize(1200, 800);

// Holds the stores, service and settings the view is given pointers to; the view is declared last,
// so it is destroyed before them.
struct World {
    ConnectionStore store;
    CredentialStore credentials{QString()};
    KubernetesService service;
    BrowserSettings settings;
    std::unique_ptr<ContentView> view;
};
// Set by main before any benchmark runs; both benchmarks dereference it without a check.
World *world = nullptr;

void BM_WindowTabSwitch(benchmark::State &state)
{
    ContentView *view = world->view.get();
    // Tabs are selected by position in tabs(), so the loop relies on main having added exactly
    // kTabs of them.
    TabManager *tabs = view->state()->tabManager();
    int index = 0;
    for (auto _ : state) {
        // The first iteration selects index 1, and after 19 the next is 0, so every iteration
        // changes the selection.
        index = (index + 1) % kTabs;
        tabs->setSelectedTabID(tabs->tabs().at(index)->id());
        // The window paints what the switch marked dirty, as the event loop would.
        QCoreApplication::sendPostedEvents();
        // Posted events are sent first so the repaint the switch requested is handled within this
        // iteration rather than the next.
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_WindowTabSwitch)->Unit(benchmark::kMicrosecond);

void BM_BareStackSwitch(benchmark::State &state)
{
    QStackedWidget stack;
    for (int page = 0; page < kTabs; ++page)
        stack.addWidget(new QLabel(QStringLiteral("page %1").arg(page)));
    stack.resize(kSize);
    stack.show();
    // Lets the first show and paint finish before timing starts, as main does for the window.
    QCoreApplication::processEvents();
    int index = 0;
    for (auto _ : state) {
        index = (index + 1) % kTabs;
        stack.setCurrentIndex(index);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_BareStackSwitch)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    const auto home = prepareTestEnvironment();
    // Set before the application and the KubernetesService in World are constructed, so they see
    // this path.
    qputenv("KUBECONFIG", (home->path() + "/no-config").toUtf8());
    QApplication app(argc, argv);
    Look::setUpIconTheme();
    benchmark::Initialize(&argc, argv);

    World shared;
    world = &shared;
    shared.view = std::make_unique<ContentView>(&shared.store, &shared.credentials, &shared.service, &shared.settings,
                                                SessionFactory::standard());
    // One connection shared by every RDP backend below.
    SavedConnection connection;
    connection.hostname = QStringLiteral("127.0.0.1");
    connection.port = 1;
    for (int index = 0; index < kTabs; ++index) {
        const QString name = QStringLiteral("tab-%1").arg(index);
        switch (index % 3) {
        case 0:
            shared.view->state()->tabManager()->addTab(std::make_shared<SessionTab>(
                name, SessionKind{SessionKind::Case::rdp, makeSessionBackend<RDPSessionBackend>(connection, QString())},
                QStringLiteral("RDP")));
            break;
        case 1:
            shared.view->state()->tabManager()->addTab(std::make_shared<SessionTab>(
                name, SessionKind{SessionKind::Case::ssh, makeSessionBackend<SSHSessionBackend>()}, QStringLiteral("SSH")));
            break;
        default:
            shared.view->state()->tabManager()->addTab(std::make_shared<SessionTab>(
                name, SessionKind{SessionKind::Case::vnc, makeSessionBackend<VNCSessionBackend>()}, QStringLiteral("VNC")));
            break;
        }
    }
    shared.view->resize(kSize);
    shared.view->show();
    // Finishes showing and the first paint so that neither falls into the first timed switch.
    QCoreApplication::processEvents();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.view.reset();
    // Deletes objects queued with deleteLater while the application still exists; the application
    // is destroyed only after shared at return.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
