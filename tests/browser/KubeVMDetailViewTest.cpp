/*
 * Checks the virtual-machine pane against three machines served by the fake API server. Alpha is
 * halted, beta runs with a launcher pod and guest-agent data, and gamma exists only as a running
 * instance. World starts the server, loads the kube config, waits for the machines and fetches the
 * bearer token that scans need. Beta's RDP port is forwarded to a local listener and its SSH port
 * to a refused port, so a scan finds RDP and misses SSH. The helpers find widgets by object name,
 * accessible name or text, and visibleTexts flattens what a user sees into a list that the tests
 * compare whole.
 */
#include "browser/GuestServiceRow.h"
#include "browser/KubeVMDetailView.h"
#include "browser/TextRowsView.h"
#include "browser/VMServiceScanView.h"
#include "browser/look/Look.h"
#include "browser/look/StatusDot.h"
#include "support/ClusterSession.h"
#include "support/RefusedPort.h"
#include "support/RunSync.h"
#include "support/WaitFor.h"
#include "kube/KubeVirtService.h"
#include "browser/Screenshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTcpServer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

// The virtual-machine panel against the fake API server, with the real scanner and
// KubeVirtService. The test plays the window: it answers scanRequested by starting a scan and
// lifecycleRequested by running the operation.

namespace {

// The namespace that every machine in the scenario lives in.
const QString ns = QStringLiteral("vms");

// The words RDP and SSH in the text are placeholders replaced by real local ports. Beta's 3389
// leads to the listening server and its 22 to the refused port, while gamma's two ports both lead
// to the refused one. The service lists three machines: the two VM objects plus gamma, which has
// only an instance. The guest data for beta turns into the guest column's rows, for example the
// nameless second interface shown as "nic1" and the user with only a domain shown as "unknown".
QJsonObject scenario(quint16 rdpPort, quint16 sshPort)
{
    const QString text = QStringLiteral(R"({
        "namespaces": ["vms"],
        "virtualmachines": [
            {"metadata": {"name": "alpha", "namespace": "vms"}, "spec": {"runStrategy": "Halted"}},
            {"metadata": {"name": "beta", "namespace": "vms"}, "spec": {"runStrategy": "Always"}}],
        "virtualmachineinstances": [
            {"metadata": {"name": "beta", "namespace": "vms", "labels": {"vm.kubevirt.io/os": "windows SERVER"}},
             "status": {"phase": "Running", "nodeName": "node-1", "interfaces": [
                 {"name": "default", "interfaceName": "eth0", "ipAddress": "10.0.0.7",
                  "ipAddresses": ["10.0.0.7", "fd00::7"], "mac": "52:54:00:00:00:07"},
                 {"ipAddress": "10.1.0.7"}]}},
            {"metadata": {"name": "gamma", "namespace": "vms"}, "status": {"phase": "Running"}}],
        "pods": [
            {"metadata": {"name": "virt-launcher-beta-abcde", "namespace": "vms",
                          "labels": {"kubevirt.io": "virt-launcher", "vm.kubevirt.io/name": "beta"}},
             "spec": {"containers": [{"name": "compute"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "virt-launcher-gamma-fghij", "namespace": "vms",
                          "labels": {"kubevirt.io": "virt-launcher", "vm.kubevirt.io/name": "gamma"}},
             "spec": {"containers": [{"name": "compute"}]}, "status": {"phase": "Running"}}],
        "portForward": {
            "vms/virt-launcher-beta-abcde": {"ports": {"3389": RDP, "22": SSH}},
            "vms/virt-launcher-gamma-fghij": {"ports": {"3389": SSH, "22": SSH}}},
        "guestAgent": {
            "vms/beta": {
                "guestosinfo": {"hostname": "beta-host", "guestAgentVersion": "8.2",
                                "os": {"prettyName": "Windows Server 2022", "kernelRelease": "20348"}},
                "filesystemlist": {"items": [
                    {"mountPoint": "C:", "usedBytes": 91, "totalBytes": 100},
                    {"mountPoint": "D:", "usedBytes": 909, "totalBytes": 1000},
                    {"mountPoint": "E:", "totalBytes": 0}]},
                "userlist": {"items": [{"userName": "Administrator"}, {"domain": "LAB"}]}}}
    })")
                             .replace(QStringLiteral("RDP"), QString::number(rdpPort))
                             .replace(QStringLiteral("SSH"), QString::number(sshPort));
    // If the text failed to parse, fromJson would give a null document, and object() would return
    // an empty object.
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

bool shown(const QWidget *widget)
{
    // Visibility is judged relative to the window, so a widget counts as shown even before the
    // window appears. A null pointer counts as not shown, which lets tests check widgets that may
    // be absent.
    return widget && widget->isVisibleTo(widget->window());
}

// The texts a user sees in a widget, in widget order.
QStringList visibleTexts(const QWidget *root)
{
    QStringList texts;
    for (const QWidget *widget : root->findChildren<QWidget *>()) {
        if (!shown(widget))
            continue;
        if (auto *label = qobject_cast<const QLabel *>(widget); label && !label->text().isEmpty())
            texts << label->text();
        if (auto *button = qobject_cast<const QPushButton *>(widget); button && !button->text().isEmpty())
            texts << button->text();
        // Rows of a TextRowsView are not child widgets, so their leading and trailing texts are
        // read from the view itself.
        if (auto *rows = qobject_cast<const TextRowsView *>(widget)) {
            for (const TextRowsView::Row &row : rows->rows())
                texts << row.leading << row.trailing;
            // Qt compares null and empty strings as equal, so this also drops the empty trailing
            // texts of rows that have none.
            texts.removeAll(QString());
        }
    }
    return texts;
}

struct World {
    // Each failing step returns early and leaves ready false, which every test asserts before
    // going on. Listening on port 0 lets the system choose a free port. ADD_FAILURE records a
    // failure without leaving the constructor, which is why an explicit return follows it.
    World()
    {
        if (!rdp.listen(QHostAddress::LocalHost, 0)) {
            ADD_FAILURE() << "no RDP stand-in: " << rdp.errorString().toStdString();
            return;
        }
        server = startFakeServer(scenario(rdp.serverPort(), refused.port()));
        if (!server)
            return;
        session = std::make_unique<ClusterSession>(*server, ns);
        session->service.loadKubeConfig();
        // The wait needs both the end of loading and all three machines: alpha and beta from the
        // VM list, plus gamma from the instances.
        if (!waitFor([&] { return !session->service.isLoading() && session->service.virtualMachines().size() == 3; },
                     "the machines"))
            return;
        token = runSync(session->service.bearerToken());
        ready = true;
    }

    // When no machine has the name, a failure is recorded and a default-constructed machine is
    // returned, so the test keeps running.
    KubeVirtVM machine(const char *name) const
    {
        for (const KubeVirtVM &vm : session->service.virtualMachines()) {
            if (vm.name == QLatin1String(name))
                return vm;
        }
        ADD_FAILURE() << "no machine " << name;
        return {};
    }

    // The pane in a window, wired as the window wires it: a scan request starts a scan of the
    // pane's machine through its launcher pod.
    KubeVMDetailView *pane(const KubeVirtVM &vm)
    {
        // A new window replaces the old one, which destroys any pane built by an earlier call.
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto *view = new KubeVMDetailView(vm, &scanner, &virt, window.get());
        // The spy is attached before the test's own handler, so it counts every request, including
        // one made while the pane is first shown.
        scanRequests = std::make_unique<QSignalSpy>(view, &KubeVMDetailView::scanRequested);
        // The connection is direct and runSync blocks, so the scan has already started when the
        // emitting call returns. This is why a test can check isScanning right after show. Using
        // view as the context object drops the connection together with the pane.
        QObject::connect(view, &KubeVMDetailView::scanRequested, view, [this, view] {
            const KubeVirtVM shownVM = view->vm();
            const QString pod = runSync(session->service.findVirtLauncherPod(shownVM));
            // The scan always uses the pane's current machine, so after setVm it probes the new
            // machine's launcher pod.
            scanner.scan(shownVM, pod, session->service.apiServerURL(), token, session->service.clusterCAData());
        });
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view);
        return view;
    }

    // The pane of a machine, shown, after its first scan has ended.
    KubeVMDetailView *shownAfterScan(const char *name)
    {
        KubeVMDetailView *view = pane(machine(name));
        window->show();
        // Only the scanner's state is awaited; the pane is expected to have asked for the scan
        // when the window was shown.
        EXPECT_TRUE(waitFor([&] { return !scanner.isScanning(); }, "the scan's end"));
        return view;
    }

    // The members are destroyed in reverse order, so the window, and with it the pane, goes before
    // the scanner and the service it points to.
    QTcpServer rdp;  // accepts and stays silent, as an RDP server does until spoken to
    RefusedPort refused;  // the SSH port: nothing answers there
    std::unique_ptr<FakeApiServer> server;
    std::unique_ptr<ClusterSession> session;
    QString token;
    bool ready = false;
    // One scanner and one KubeVirtService are shared by whichever pane the test builds.
    VMServiceScanner scanner;
    KubeVirtService virt;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<QSignalSpy> scanRequests;
};

// Lifecycle buttons are matched by accessible name rather than text. The result is nullptr when
// nothing matches.
QPushButton *lifecycleButton(QWidget *root, const char *caption)
{
    for (QPushButton *button : root->findChildren<QPushButton *>(QStringLiteral("lifecycleButton"))) {
        if (button->accessibleName() == QLatin1String(caption))
            return button;
    }
    return nullptr;
}

// Only shown buttons match, so a hidden "Rescan" or "Cancel Scan" is not found. The first match in
// child order wins.
QPushButton *button(QWidget *root, const QString &text)
{
    for (QPushButton *candidate : root->findChildren<QPushButton *>()) {
        if (candidate->text() == text && shown(candidate))
            return candidate;
    }
    return nullptr;
}

// The order is Start, Stop, Reboot, Force Restart. For example, a stopped machine gives {true,
// false, false, false}. The result of lifecycleButton is used directly, so all four captions must
// exist.
QList<bool> lifecycleEnabled(QWidget *root)
{
    QList<bool> enabled;
    for (const char *caption : {"Start", "Stop", "Reboot", "Force Restart"})
        enabled << lifecycleButton(root, caption)->isEnabled();
    return enabled;
}

// Returns nullptr when the pane has no row for that service.
GuestServiceRow *row(QWidget *root, VMGuestService service)
{
    for (GuestServiceRow *candidate : root->findChildren<GuestServiceRow *>()) {
        if (candidate->service() == service)
            return candidate;
    }
    return nullptr;
}

} // namespace

TEST(KubeVMDetailView, StoppedMachineWithResource)
{
    World world;
    ASSERT_TRUE(world.ready);
    KubeVMDetailView *view = world.pane(world.machine("alpha"));
    world.window->show();
    // A halted machine is never scanned, so no request goes out even after the window is shown.
    EXPECT_EQ(world.scanRequests->size(), 0);

    EXPECT_EQ(lifecycleEnabled(view), (QList<bool>{true, false, false, false}));
    EXPECT_EQ(view->findChild<StatusDot *>()->color(), NamedColor::gray);
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("phase"))->text(), QStringLiteral("Stopped"));
    EXPECT_TRUE(shown(view->findChild<QWidget *>(QStringLiteral("vmActions"))));
    EXPECT_FALSE(shown(view->findChild<QWidget *>(QStringLiteral("hypervisorServices"))));
    EXPECT_FALSE(shown(view->findChild<QWidget *>(QStringLiteral("guestServices"))));
    EXPECT_FALSE(shown(view->findChild<QWidget *>(QStringLiteral("guestInfoColumn"))));
    EXPECT_FALSE(shown(view->findChild<QLabel *>(QStringLiteral("node"))));
    saveScreenshot(world.window.get(), "vm-panel-stopped.png");

    QSignalSpy lifecycle(view, &KubeVMDetailView::lifecycleRequested);
    QTest::mouseClick(lifecycleButton(view, "Start"), Qt::LeftButton);
    // The click on the disabled Stop button emits nothing, which leaves one request, Start.
    QTest::mouseClick(lifecycleButton(view, "Stop"), Qt::LeftButton);  // disabled
    ASSERT_EQ(lifecycle.size(), 1);
    EXPECT_EQ(lifecycle.at(0).at(0).value<VMOperation>(), VMOperation::start);
}

TEST(KubeVMDetailView, RunningMachineScansOnceAndConnectsToWhatWasFound)
{
    World world;
    ASSERT_TRUE(world.ready);
    const KubeVirtVM beta = world.machine("beta");
    KubeVMDetailView *view = world.pane(beta);
    world.window->show();
    // Showing a running machine asks for exactly one scan, and the direct handler in World has
    // already started it.
    ASSERT_EQ(world.scanRequests->size(), 1);
    EXPECT_TRUE(world.scanner.isScanning());
    EXPECT_TRUE(shown(button(view, QStringLiteral("Cancel Scan"))));
    // The guest agent has not been read in this test, so this text comes from the instance's os
    // label.
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("os"))->text(), QStringLiteral("Windows Server"));
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("node"))->text(), QStringLiteral("node-1"));
    EXPECT_EQ(view->findChild<StatusDot *>()->color(), NamedColor::green);
    EXPECT_EQ(lifecycleEnabled(view), (QList<bool>{false, true, true, true}));
    // Both services get an entry as the scan starts, before any probe ends.
    EXPECT_EQ(world.scanner.results().size(), 2);  // both rows show from the start
    EXPECT_TRUE(shown(row(view, VMGuestService::rdp)) && shown(row(view, VMGuestService::ssh)));
    EXPECT_EQ(view->findChild<QWidget *>(QStringLiteral("guestInfoColumn"))->width(), 220);

    ASSERT_TRUE(waitFor([&] { return !world.scanner.isScanning(); }, "the scan's end"));
    const QStringList rdpTexts = visibleTexts(row(view, VMGuestService::rdp));
    const QStringList sshTexts = visibleTexts(row(view, VMGuestService::ssh));
    // RDP reached the silent listener and offers Connect; SSH reached the refused port and reads
    // "Not found".
    EXPECT_EQ(rdpTexts, (QStringList{"RDP", "Port 3389", "Connect"}));
    EXPECT_EQ(sshTexts, (QStringList{"SSH", "Port 22", "Not found"}));
    EXPECT_FALSE(shown(button(view, QStringLiteral("Cancel Scan"))));
    ASSERT_TRUE(shown(button(view, QStringLiteral("Rescan"))));

    QSignalSpy services(view, &KubeVMDetailView::connectServiceRequested);
    QTest::mouseClick(button(row(view, VMGuestService::rdp), QStringLiteral("Connect")), Qt::LeftButton);
    ASSERT_EQ(services.size(), 1);
    EXPECT_EQ(services.at(0).at(0).value<VMGuestService>(), VMGuestService::rdp);

    // The hypervisor buttons hand up their requests.
    QSignalSpy vnc(view, &KubeVMDetailView::connectVNCRequested);
    QSignalSpy console(view, &KubeVMDetailView::connectConsoleRequested);
    QTest::mouseClick(button(view, QStringLiteral("VNC")), Qt::LeftButton);
    QTest::mouseClick(button(view, QStringLiteral("Serial Console")), Qt::LeftButton);
    EXPECT_EQ(vnc.size(), 1);
    EXPECT_EQ(console.size(), 1);

    // "Rescan" asks again; the new scan starts over.
    QTest::mouseClick(button(view, QStringLiteral("Rescan")), Qt::LeftButton);
    EXPECT_EQ(world.scanRequests->size(), 2);
    EXPECT_TRUE(world.scanner.isScanning());
    ASSERT_TRUE(waitFor([&] { return !world.scanner.isScanning(); }, "the second scan's end"));

    // Shown again with results: no new request.
    world.window->hide();
    world.window->show();
    EXPECT_EQ(world.scanRequests->size(), 2);
}

TEST(KubeVMDetailView, CancelScanLeavesRescanWhichScansAgain)
{
    World world;
    ASSERT_TRUE(world.ready);
    // The port-forward upgrade waits, so both probes stay "Scanning".
    world.server->inject(QStringLiteral("GET"), QStringLiteral(".*/portforward"), 0, {}, 30, 0);
    KubeVMDetailView *view = world.pane(world.machine("beta"));
    world.window->show();
    ASSERT_TRUE(waitFor([&] {
        return world.scanner.results().value(VMGuestService::ssh) == ProbeResult::scanning
            && world.scanner.results().value(VMGuestService::rdp) == ProbeResult::scanning;
    }, "both probes scanning"));
    EXPECT_EQ(visibleTexts(row(view, VMGuestService::ssh)), (QStringList{"SSH", "Port 22", "Scanning"}));
    saveScreenshot(world.window.get(), "vm-panel-scanning.png");

    QTest::mouseClick(button(view, QStringLiteral("Cancel Scan")), Qt::LeftButton);
    EXPECT_FALSE(world.scanner.isScanning());
    // Cancelling empties the results instead of leaving them at "Scanning", so the section shows
    // only its heading and Rescan.
    EXPECT_TRUE(world.scanner.results().isEmpty());
    QWidget *section = view->findChild<QWidget *>(QStringLiteral("guestServices"));
    EXPECT_EQ(visibleTexts(section), (QStringList{"Guest Services", "Rescan"}));
    EXPECT_EQ(world.scanRequests->size(), 1);
    saveScreenshot(world.window.get(), "vm-panel-scan-cancelled.png");

    world.server->clearInjections();
    QTest::mouseClick(button(view, QStringLiteral("Rescan")), Qt::LeftButton);
    EXPECT_EQ(world.scanRequests->size(), 2);
    EXPECT_TRUE(world.scanner.isScanning());
    EXPECT_TRUE(shown(button(view, QStringLiteral("Cancel Scan"))));
}

TEST(KubeVMDetailView, RebootShowsProgressAndDisablesEveryButton)
{
    World world;
    ASSERT_TRUE(world.ready);
    const KubeVirtVM beta = world.machine("beta");
    KubeVMDetailView *view = world.shownAfterScan("beta");

    // The injected delay keeps the reboot in progress long enough for the busy state to be
    // checked.
    world.server->inject(QStringLiteral("PUT"), QStringLiteral(".*/softreboot"), 0, {}, 1.0);
    std::optional<QCoro::Task<>> operation;
    // The test stands in for the window: the request is turned into a real operation, whose task
    // is kept so that it can be awaited later.
    QObject::connect(view, &KubeVMDetailView::lifecycleRequested, view, [&](VMOperation requested) {
        operation.emplace(world.virt.performOperation(requested, beta, QStringLiteral("virtualmachineinstances"),
                                                      QStringLiteral("softreboot"), &world.session->service));
    });
    QTest::mouseClick(lifecycleButton(view, "Reboot"), Qt::LeftButton);
    ASSERT_TRUE(operation);
    EXPECT_EQ(world.virt.operationInProgress(), VMOperation::reboot);
    EXPECT_EQ(lifecycleEnabled(view), (QList<bool>{false, false, false, false}));
    const auto symbolPage = [&](const char *caption) {
        return lifecycleButton(view, caption)->findChild<QStackedWidget *>()->currentIndex();
    };
    // Only the Reboot button's stacked widget switches to page 1, even though all four buttons are
    // disabled.
    EXPECT_EQ(symbolPage("Reboot"), 1);  // the progress indicator
    EXPECT_EQ(symbolPage("Stop"), 0);

    // Once the task ends, the buttons go back to the running machine's pattern and the symbol page
    // returns to 0.
    runSync(std::move(*operation));
    EXPECT_EQ(world.virt.operationInProgress(), std::nullopt);
    EXPECT_EQ(lifecycleEnabled(view), (QList<bool>{false, true, true, true}));
    EXPECT_EQ(symbolPage("Reboot"), 0);
    EXPECT_EQ(world.server->recordedRequests(QStringLiteral("PUT"),
                                             QStringLiteral("/apis/subresources.kubevirt.io/v1/namespaces/vms/"
                                                            "virtualmachineinstances/beta/softreboot"))
                  .size(),
              1);
}

TEST(KubeVMDetailView, MachineChangesClearGuestInfoAndScanOnlyForAnotherId)
{
    World world;
    ASSERT_TRUE(world.ready);
    const KubeVirtVM beta = world.machine("beta");
    KubeVMDetailView *view = world.shownAfterScan("beta");
    // Reading the guest agent for beta fills the guest column from the scenario's guest data.
    runSync(world.virt.fetchGuestInfo(beta, &world.session->service));

    // The guest column with every section.
    QWidget *column = view->findChild<QWidget *>(QStringLiteral("guestInfoColumn"));
    const QStringList texts = visibleTexts(column);
    EXPECT_EQ(texts, (QStringList{"Guest Info", "SYSTEM", "OS", "Windows Server 2022", "Kernel", "20348", "Hostname",
                                  "beta-host", "Agent", "8.2", "NETWORK", "eth0", "10.0.0.7", "fd00::7",
                                  "52:54:00:00:00:07", "nic1", "10.1.0.7", "FILESYSTEMS", "C:", "91%", "D:", "90%",
                                  "USERS", "Administrator", "unknown"}))
        << texts.join(QLatin1Char('|')).toStdString();
    // The filesystem rows are C: with 91/100, which shows as "91%" in red, and D: with 909/1000,
    // which shows as "90%" in the secondary shade, so 90.9 is cut to 90. E: with a total of 0 gets
    // no row.
    QList<QColor> percentageColours;
    for (TextRowsView *rows : column->findChildren<TextRowsView *>()) {
        for (const TextRowsView::Row &fileSystem : rows->rows()) {
            if (!fileSystem.trailing.isEmpty())
                percentageColours << fileSystem.trailingColour;
        }
    }
    EXPECT_EQ(percentageColours, (QList<QColor>{Look::color(NamedColor::red), Look::shade(Look::Shade::secondary)}));
    // Addresses turn selectable as soon as the pointer is on them.
    QLabel *address = nullptr;
    for (QLabel *label : column->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("fd00::7"))
            address = label;
    }
    ASSERT_TRUE(address);
    // A synthetic Enter event stands in for the pointer arriving over the label.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(address, &enter);
    EXPECT_EQ(address->textInteractionFlags(), Qt::TextSelectableByMouse);
    saveScreenshot(world.window.get(), "vm-panel-running.png");

    // A scan's probe results redraw the rows only: the guest column keeps its widgets.
    const QPointer<QLabel> kept = address;
    QTest::mouseClick(button(view, QStringLiteral("Rescan")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !world.scanner.isScanning(); }, "the rescan's end"));
    EXPECT_TRUE(kept);
    EXPECT_EQ(world.scanRequests->size(), 2);

    // A newer copy of the same machine: nothing is cleared or asked.
    KubeVirtVM copy = beta;
    copy.nodeName = QStringLiteral("node-2");
    view->setVm(copy);
    EXPECT_EQ(world.scanRequests->size(), 2);
    EXPECT_TRUE(world.virt.guestOSInfo().has_value());
    EXPECT_EQ(view->findChild<QLabel *>(QStringLiteral("node"))->text(), QStringLiteral("node-2"));

    // Another machine: the guest information is cleared before the one scan request.
    std::optional<bool> guestInfoAtRequest;
    // This handler is connected after World's own, so it runs after the scan has started. By then
    // the guest information must already be cleared.
    QObject::connect(view, &KubeVMDetailView::scanRequested, view,
                     [&] { guestInfoAtRequest = world.virt.guestOSInfo().has_value(); });
    const KubeVirtVM gamma = world.machine("gamma");
    view->setVm(gamma);
    EXPECT_EQ(world.scanRequests->size(), 3);
    EXPECT_EQ(guestInfoAtRequest, false);
    // Gamma exists only as an instance, and for it the pane hides the lifecycle actions while
    // still showing the guest column.
    EXPECT_FALSE(shown(view->findChild<QWidget *>(QStringLiteral("vmActions"))));
    EXPECT_TRUE(shown(column));
    ASSERT_TRUE(waitFor([&] { return !world.scanner.isScanning(); }, "the scan of gamma"));

    // No guest agent: the heading and the error text only.
    runSync(world.virt.fetchGuestInfo(gamma, &world.session->service));
    EXPECT_EQ(visibleTexts(column), (QStringList{"Guest Info", "Guest agent not available"}));

    // A partial agent: a host name without "os" shows no System section, and no error either,
    // since one read gave something.
    world.server->patchScenario(QJsonDocument::fromJson(R"({"guestAgent": {"vms/gamma": {
        "guestosinfo": {"hostname": "gamma-host"}, "userlist": {"items": [{"userName": "root"}]}}}})").object());
    runSync(world.virt.fetchGuestInfo(gamma, &world.session->service));
    EXPECT_EQ(visibleTexts(column), (QStringList{"Guest Info", "USERS", "root"}));

    // To a stopped machine: cleared, no scan.
    view->setVm(world.machine("alpha"));
    EXPECT_EQ(world.scanRequests->size(), 3);
    EXPECT_FALSE(world.virt.guestInfoError().has_value());
    EXPECT_FALSE(shown(column));
}

TEST(KubeVMDetailView, ErrorLinesScannerFirst)
{
    World world;
    ASSERT_TRUE(world.ready);
    KubeVMDetailView *view = world.pane(world.machine("alpha"));
    world.window->show();
    // The start request fails with a 409 Status body. performOperation throws, and the empty catch
    // lets the test go on to read the error that the service keeps.
    world.server->inject(QStringLiteral("PUT"), QStringLiteral(".*/start"), 409,
                         QJsonObject{{"kind", "Status"}, {"status", "Failure"}, {"message", "busy"}, {"code", 409}});
    try {
        runSync(world.virt.performOperation(VMOperation::start, world.machine("alpha"), QStringLiteral("virtualmachines"),
                                            QStringLiteral("start"), &world.session->service));
    } catch (const std::exception &) {
    }
    ASSERT_TRUE(world.virt.lastError().has_value());
    // The scan error is set directly on the scanner rather than produced by a real scan.
    world.scanner.setError(QStringLiteral("Scan failed: no launcher"));
    QLabel *scanError = view->findChild<QLabel *>(QStringLiteral("scanError"));
    QLabel *lastError = view->findChild<QLabel *>(QStringLiteral("lastError"));
    ASSERT_TRUE(shown(scanError) && shown(lastError));
    EXPECT_EQ(scanError->text(), QStringLiteral("Scan failed: no launcher"));
    EXPECT_EQ(lastError->text(), *world.virt.lastError());
    // Comparing y positions in the pane's coordinates checks that the scanner's error line sits
    // above the operation error.
    EXPECT_LT(scanError->mapTo(view, QPoint()).y(), lastError->mapTo(view, QPoint()).y());
    // Laid out, the line is wide enough for its words (it was cut after the first one).
    QTest::qWait(0);
    EXPECT_GE(scanError->width(), scanError->fontMetrics().horizontalAdvance(scanError->text()));
}
