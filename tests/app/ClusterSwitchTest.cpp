// A window over two contexts on two fake clusters that both hold a machine "win": what a change
// of context, namespace or sidebar mode leaves selected, and where the panes' actions go.

#include "app/AppTestSupport.h"
#include "browser/BrowserFilterPopover.h"
#include "browser/KubeBrowserView.h"
#include "browser/KubeVMDetailView.h"
#include "support/EnvironmentGuard.h"
#include "support/KubeconfigWriter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

// Context "staging" (current) is the fixture's cluster; "prod-b" a second cluster with its own
// running "win" in namespace "vms".
class ClusterSwitchTest : public WindowTest
{
protected:
    // Adds namespace "tools" and a ready deployment "web" to the fixture's server and starts a
    // second server with only a running "win". Writes a kubeconfig whose contexts "staging"
    // (cluster a) and "prod-b" (cluster b) both open namespace "vms", and points KUBECONFIG at it.
    void SetUp() override
    {
        WindowTest::SetUp();
        // Repeated because a fatal assertion in the base SetUp only returns from that call, so
        // without this check the test would carry on with a null server.
        ASSERT_TRUE(server);
        server->patchScenario(QJsonDocument::fromJson(R"({
            "namespaces": ["vms", "tools"],
            "deployments": [{"metadata": {"name": "web", "namespace": "vms"}, "spec": {"replicas": 1},
                             "status": {"readyReplicas": 1}}]
        })").object());
        other = startFakeServer(QJsonDocument::fromJson(R"({
            "namespaces": ["vms"],
            "virtualmachineinstances": [{"metadata": {"name": "win", "namespace": "vms"}, "status": {"phase": "Running"}}],
            "virtualmachines": [{"metadata": {"name": "win", "namespace": "vms"}, "spec": {"running": true}}]
        })").object());
        ASSERT_TRUE(other);
        KubeconfigWriter writer;
        writer.addCluster({"a", server->serverURLText(), server->caPEM(), {}});
        writer.addCluster({"b", other->serverURLText(), other->caPEM(), {}});
        KubeconfigWriter::User user;
        user.name = "fake-user";
        // One user with the fake server's default token serves both contexts.
        user.token = FakeApiServer::defaultToken;
        writer.addUser(user);
        writer.addContext({"staging", "a", "fake-user", QStringLiteral("vms")});
        writer.addContext({"prod-b", "b", "fake-user", QStringLiteral("vms")});
        writer.setCurrentContext("staging");
        // The file lives in the temporary folder, which is removed with the fixture.
        writer.write(folder.filePath("config"));
        kubeconfig = std::make_unique<EnvironmentGuard>("KUBECONFIG", folder.filePath("config"));
    }

    void TearDown() override
    {
        WindowTest::TearDown();
        // KUBECONFIG is reset only after the windows are gone.
        kubeconfig.reset();
    }

    // Picks a context in the window's browser, as the user does.
    static void pickContext(ContentView *view, const QString &name)
    {
        // The ASSERT needs an index above 0, so a missing name (-1) and the picker's first entry
        // both fail and return from this helper.
        QComboBox *picker = view->browser()->contextPicker();
        const int index = picker->findText(name);
        ASSERT_GT(index, 0) << name.toStdString();
        picker->setCurrentIndex(index);
        // setCurrentIndex does not emit activated, which Qt sends only for a user's choice;
        // emitting it by hand runs what a user's pick runs.
        Q_EMIT picker->activated(index);
    }

    // Waits for namespace "vms" of the context: its machines, pods and workloads all listed.
    bool waitForContext(const QString &name)
    {
        // Expected counts differ by cluster: staging lists 3 machines, 2 pods and 1 workload;
        // prod-b lists 1, 0 and 0.
        const bool staging = name == QStringLiteral("staging");
        return waitFor([&] {
            return service().selectedContext() && service().selectedContext()->name == name
                && service().selectedNamespace() == QStringLiteral("vms")
                && service().virtualMachines().size() == (staging ? 3 : 1) && service().pods().size() == (staging ? 2 : 0)
                && service().workloads().size() == (staging ? 1 : 0) && !service().isLoading();
        }, "the lists of the context");
    }

    bool backToStaging(ContentView *view)
    {
        // Picks staging only when the context or namespace differs, then waits for its lists
        // either way.
        if (!service().selectedContext() || service().selectedContext()->name != QStringLiteral("staging")
            || service().selectedNamespace() != QStringLiteral("vms"))
            pickContext(view, "staging");
        return waitForContext("staging");
    }

    static QPushButton *lifecycleButton(QWidget *pane, const QString &name)
    {
        // Lifecycle buttons share one object name and are told apart by accessible name.
        for (QPushButton *button : pane->findChildren<QPushButton *>(QStringLiteral("lifecycleButton"))) {
            if (button->accessibleName() == name)
                return button;
        }
        return nullptr;
    }

    static void saveShot(QWidget *widget, const QString &name)
    {
        // Processes pending events first so the grab shows the latest layout; the folder comes
        // from the build's TAMBERLYN_SCREENSHOT_DIR.
        QCoreApplication::processEvents();
        QDir().mkpath(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR));
        EXPECT_TRUE(widget->grab().save(QStringLiteral(TAMBERLYN_SCREENSHOT_DIR "/") + name)) << name.toStdString();
    }

    std::unique_ptr<FakeApiServer> other;
    QTemporaryDir folder;
    std::unique_ptr<EnvironmentGuard> kubeconfig;
};

// Each row starts from staging/vms, builds a selection, scan, search or popover, then changes
// context, namespace or sidebar mode; afterwards none of them may remain and the detail pane must
// be the empty one.
TEST_F(ClusterSwitchTest, LeavingTheContextNamespaceOrModeClearsWhatThePanesShow)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForContext("staging"));
    BrowserSelection *selection = view->state()->selection();
    VMServiceScanner *scanner = view->state()->vmServiceScanner();
    KubeBrowserView *browser = view->browser();

    // start and step label the row in SCOPED_TRACE; enter builds the state and take changes the
    // place.
    struct Row {
        const char *start;
        std::function<void()> enter;  // from staging/vms
        const char *step;
        std::function<void()> take;
        const char *context;  // the context shown afterwards
        const char *screenshot = nullptr;
    };
    const std::vector<Row> rows{
        {"machine win shown", [&] { browser->selectVM(vmNamed("win")); },
         "context prod-b, which has a win too", [&] { pickContext(view, "prod-b"); }, "prod-b",
         "window-after-context-switch.png"},
        {"machine win being scanned",
         [&] {
             // The forward's upgrade waits, so the scan stays under way.
             server->inject("GET", ".*/portforward", 0, {}, 30, 0);
             browser->selectVM(vmNamed("win"));
             // The row must change namespace while the scan is still running, so it waits for the
             // scan to start first.
             ASSERT_TRUE(waitFor([&] { return scanner->isScanning(); }, "the scan"));
         },
         "namespace tools", [&] { service().setSelectedNamespace(QStringLiteral("tools")); }, "staging"},
        {"pod tools-0 shown", [&] { browser->selectPod(podNamed("tools-0")); },
         "context prod-b", [&] { pickContext(view, "prod-b"); }, "prod-b"},
        {"workload web shown", [&] { browser->selectWorkload(service().workloads().value(0)); },
         "namespace tools", [&] { service().setSelectedNamespace(QStringLiteral("tools")); }, "staging"},
        {"search \"wi\" typed and the filter popover open",
         [&] {
             // Types into the field, so the search text arrives as user input.
             QTest::keyClicks(browser->searchField(), "wi");
             browser->setShowFilterPopover(true);
         },
         "Local, then Kubernetes", [&] {
             // Button 1 then button 0 leaves the Kubernetes sidebar and comes back, as the row's
             // step text says.
             view->modeButton(1)->click();
             view->modeButton(0)->click();
         },
         "staging"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.start) + " / " + row.step);
        // Each row starts from staging/vms; backToStaging picks that context only when needed.
        ASSERT_TRUE(backToStaging(view));
        row.enter();
        row.take();
        // The lists of the new place have arrived (with a machine of the same name in prod-b).
        if (QLatin1String(row.context) == QLatin1String("prod-b")) {
            ASSERT_TRUE(waitForContext("prod-b"));
        }
        EXPECT_FALSE(selection->selectedVM());
        EXPECT_FALSE(selection->selectedPod());
        EXPECT_FALSE(selection->selectedWorkload());
        ASSERT_TRUE(view->detailPane());
        EXPECT_EQ(view->detailPane()->objectName(), "emptyDetail");
        EXPECT_FALSE(scanner->isScanning());
        EXPECT_TRUE(scanner->results().isEmpty());
        EXPECT_EQ(browser->resourceSearch(), QString());
        EXPECT_EQ(browser->searchField()->text(), QString());
        EXPECT_FALSE(browser->showFilterPopover());
        EXPECT_FALSE(browser->filterPopover()->isVisible());
        EXPECT_EQ(service().selectedContext()->name, QString::fromLatin1(row.context));
        if (row.screenshot)
            saveShot(view, QString::fromLatin1(row.screenshot));
        // Drops the injected response of the scan row, so the rows after it get normal portforward
        // answers.
        server->clearInjections();
    }
}

// A request made for what a pane showed goes to that machine's cluster, and is refused once its
// context is no longer the current one.
TEST_F(ClusterSwitchTest, PaneActionsGoToTheirOwnClusterOrAreRefused)
{
    // A request built from what a pane showed for staging must be refused once prod-b is current,
    // while a Stop pressed in prod-b's own pane must reach prod-b's server.
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForContext("staging"));
    view->controller()->lifecycleRefreshDelay = std::chrono::milliseconds(20);
    view->browser()->selectVM(vmNamed("win"));
    auto *stagingPane = qobject_cast<KubeVMDetailView *>(view->detailPane());
    ASSERT_TRUE(stagingPane);
    // The machine and pod are taken while staging is current, so requests made for them after the
    // switch belong to staging.
    const KubeVirtVM stagingWin = stagingPane->vm();
    const KubePod stagingPod = podNamed("tools-0");
    pickContext(view, "prod-b");
    ASSERT_TRUE(waitForContext("prod-b"));
    // Clears both servers' records, so the counts below cover only requests made by the rows.
    server->clearRequests();
    other->clearRequests();
    const QString stopPath = "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachines/win/stop";
    // %1 is the resource name: "win" gives "'win' belongs to context 'staging', but the current
    // context is 'prod-b'".
    const QString refused = "'%1' belongs to context 'staging', but the current context is 'prod-b'";

    struct Row {
        const char *action;
        std::function<void()> send;
        std::function<std::optional<QString>()> shown;  // what the user reads
        QString expected;
        // How many stop requests each server has recorded after the row; records are not cleared
        // between rows, so the counts add up across them.
        int stopsAtStaging, stopsAtProd;
    };
    KubeVirtService *kubeVirt = view->state()->kubeVirtService();
    const std::vector<Row> rows{
        {"Stop for staging's win, sent after the switch",
         [&] { view->controller()->performVMLifecycleAction(VMOperation::stop, stagingWin); },
         [&] { return kubeVirt->lastError(); }, refused.arg("win"), 0, 0},
        {"Shell for staging's pod, sent after the switch", [&] { view->controller()->openShell(stagingPod); },
         [&] { return view->state()->connectionError(); }, "Shell connection failed: " + refused.arg("tools-0"), 0, 0},
        {"Stop in the pane of prod-b's win",
         [&] {
             // Selecting "win" now shows prod-b's machine, so its Stop must reach the second
             // server.
             view->browser()->selectVM(vmNamed("win"));
             QPushButton *stop = lifecycleButton(view->detailPane(), "Stop");
             ASSERT_TRUE(stop);
             ASSERT_TRUE(stop->isEnabled());
             stop->click();
             // Waits until the PUT has reached the second server before the checks run.
             ASSERT_TRUE(waitFor([&] { return !other->recordedRequests("PUT", stopPath).isEmpty(); }, "the stop"));
         },
         [&] { return kubeVirt->lastError(); }, QString(), 0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.action);
        // Resets the window's connection error, so the shell row reads only its own.
        view->state()->setConnectionError(std::nullopt);
        row.send();
        // Rows that expect a refusal wait for it to show; the stop row has already waited inside
        // its send.
        if (!row.expected.isEmpty()) {
            ASSERT_TRUE(waitFor([&] { return row.shown().has_value(); }, "the refusal"));
        }
        // An absent message reads as an empty string, so the stop row expects none.
        EXPECT_EQ(row.shown().value_or(QString()), row.expected);
        EXPECT_EQ(server->recordedRequests("PUT", stopPath).size(), row.stopsAtStaging);
        EXPECT_EQ(other->recordedRequests("PUT", stopPath).size(), row.stopsAtProd);
    }
}

} // namespace
