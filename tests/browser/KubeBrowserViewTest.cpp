/*
 * Drives the cluster browser against the fake API server held by the BrowserTest fixture, reading
 * the results back through its service, its settings and the shared selection. The tests cover
 * finding and retrying a kubeconfig, the error texts for each failed step, the busy indicator, and
 * the pickers under the namespace filter. They also cover the order of selection writes, the
 * context menus per row, search with the filter popover, and settings shared between views and
 * persisted. Loads run asynchronously, so the tests poll with waitFor before reading the model.
 * Small helpers read a picker's entries and a menu's texts and click rows the way a mouse does.
 */
#include "BrowserTestSupport.h"

#include "browser/BrowserFilterPopover.h"
#include "browser/BrowserItemList.h"
#include "browser/BrowserItemModel.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/Look.h"
#include "browser/Screenshot.h"
#include "support/EnvironmentGuard.h"
#include "support/KubeconfigWriter.h"
#include "support/RefusedPort.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <functional>

// The cluster browser against the fake API server: loading, pickers, sections, selection, menus.

namespace {

// Returns every entry in order, including the "Select..." placeholder at index 0.
QStringList pickerEntries(const QComboBox *picker)
{
    QStringList entries;
    for (int i = 0; i < picker->count(); ++i)
        entries.append(picker->itemText(i));
    return entries;
}

// Separators become "--" so an expected list can show where they fall. The menu is deleted here,
// so a menu passed in must not be used afterwards.
QStringList menuTexts(QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    delete menu;
    return texts;
}

// The row is scrolled into view first so its visual rect lies inside the viewport. The click goes
// to the viewport because an item view takes its mouse events there. An invalid index fails the
// test and returns from this helper only.
void clickRow(KubeBrowserView &browser, const QModelIndex &index)
{
    ASSERT_TRUE(index.isValid());
    BrowserItemList *list = browser.itemList();
    list->scrollTo(index);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
}

// Exact text match; returns the first matching action, or nullptr.
QAction *menuAction(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

TEST_F(BrowserTest, WithoutKubeconfigOffersOnlySelectAndRetriesWhenShownAgain)
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("config"));
    // Held in a unique_ptr so this guard can be ended before a second KUBECONFIG guard starts
    // further down, keeping the two from overlapping on one variable. With both KUBECONFIG and
    // HOME unset, no config file can be found.
    auto kubeconfig = std::make_unique<EnvironmentGuard>("KUBECONFIG", std::nullopt);
    EnvironmentGuard homeGuard("HOME", std::nullopt);
    KubernetesService empty;
    KubeBrowserView browser(&empty, settings.get(), &selection);
    browser.show();

    EXPECT_EQ(pickerEntries(browser.contextPicker()), QStringList{QStringLiteral("Select...")});
    EXPECT_FALSE(browser.namespaceSection()->isVisibleTo(&browser));
    EXPECT_FALSE(browser.searchRow()->isVisibleTo(&browser));
    EXPECT_TRUE(browser.refreshButton()->isEnabled());  // it retries the failed load
    ASSERT_TRUE(browser.errorRow()->isVisibleTo(&browser));
    // The label shows the service's own error text, here the message for a missing kubeconfig.
    EXPECT_EQ(browser.errorLabel()->text(), empty.error().value_or(QString()));
    EXPECT_EQ(browser.errorLabel()->text(), QStringLiteral("No kubeconfig found. Set KUBECONFIG or use ~/.kube/config"));
    EXPECT_EQ(browser.itemModel()->rowCount(), 0);

    // Switching away and back loads again, now finding the file.
    browser.hide();
    // The config is written while the view is hidden; it points at the fake server and uses its
    // default token.
    KubeconfigWriter::forServer(*server, FakeApiServer::defaultToken).write(path);
    kubeconfig.reset();
    EnvironmentGuard found("KUBECONFIG", path);
    // Showing the view again reloads. The only context, "fake", is picked on its own at index 1,
    // after the placeholder.
    browser.show();
    EXPECT_EQ(pickerEntries(browser.contextPicker()), (QStringList{QStringLiteral("Select..."), QStringLiteral("fake")}));
    EXPECT_EQ(browser.contextPicker()->currentIndex(), 1);
    EXPECT_TRUE(browser.namespaceSection()->isVisibleTo(&browser));
    // Waits on the locally made service, which the view is bound to, until the chained loads
    // deliver the four workloads.
    ASSERT_TRUE(waitFor([&] { return empty.workloads().size() == 4; }, "the lists after the retried load"));
    EXPECT_TRUE(browser.refreshButton()->isEnabled());
}

// Refresh retries a failed load from the step that failed; each error names its file or its
// context and server.
TEST_F(BrowserTest, RefreshRetriesTheFailedStepAndErrorsNameTheFileOrTheServer)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("config"));
    EnvironmentGuard kubeconfig("KUBECONFIG", path);
    // A port on which connections are refused; a zero port means none could be set up, so the test
    // stops.
    RefusedPort offline;
    ASSERT_NE(offline.port(), 0);
    KubernetesService service;
    KubeBrowserView browser(&service, settings.get(), &selection);
    browser.resize(320, 700);
    browser.show();
    // Returns an empty string while the error row is hidden, so "no error" compares against
    // QString().
    const auto errorText = [&] { return browser.errorRow()->isVisibleTo(&browser) ? browser.errorLabel()->text() : QString(); };
    // Truncating makes each write replace the whole file. The ASSERT returns only from this
    // lambda.
    const auto write = [&](const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };

    // A missing file, then a malformed one: each Refresh reads the file again.
    EXPECT_EQ(errorText(), QStringLiteral("Failed to load kubeconfig: Cannot read \"%1\": No such file or directory").arg(path));
    ASSERT_TRUE(browser.refreshButton()->isEnabled());
    // An unclosed YAML list, so the reread file fails to parse.
    write("contexts: [\n");
    browser.refreshButton()->click();
    EXPECT_TRUE(errorText().startsWith(QStringLiteral("Failed to load kubeconfig: The kubeconfig \"%1\" is not valid: ").arg(path)))
        << errorText().toStdString();
    ASSERT_TRUE(browser.refreshButton()->isEnabled());

    // Fixed: the contexts appear; the current one's server refuses, and the error names both.
    const QString offlineServer = QStringLiteral("https://127.0.0.1:%1").arg(offline.port());
    // Two clusters share the fake server's CA, but "offline" points at the refused port. Its
    // context is made current, so the first namespace load goes there.
    KubeconfigWriter writer;
    writer.addCluster({QStringLiteral("offline"), offlineServer, server->caPEM(), {}});
    writer.addCluster({QStringLiteral("fake"), server->serverURLText(), server->caPEM(), {}});
    KubeconfigWriter::User user;
    user.name = QStringLiteral("fake-user");
    user.token = FakeApiServer::defaultToken;
    writer.addUser(user);
    writer.addContext({QStringLiteral("edge-offline"), QStringLiteral("offline"), QStringLiteral("fake-user"), QStringLiteral("default")});
    writer.addContext({QStringLiteral("fake"), QStringLiteral("fake"), QStringLiteral("fake-user"), QStringLiteral("default")});
    writer.setCurrentContext(QStringLiteral("edge-offline"));
    writer.write(path);
    browser.refreshButton()->click();
    EXPECT_EQ(pickerEntries(browser.contextPicker()),
              (QStringList{QStringLiteral("Select..."), QStringLiteral("edge-offline"), QStringLiteral("fake")}));
    // The error only shows after the asynchronous namespace request fails, so the test waits for
    // the failed step.
    ASSERT_TRUE(waitFor([&] { return service.failedStep() == KubernetesService::LoadStep::namespaces; }, "the namespace error"));
    EXPECT_EQ(errorText(), QStringLiteral("Failed to load namespaces: Connection refused (context 'edge-offline', %1)").arg(offlineServer));
    EXPECT_TRUE(browser.refreshButton()->isEnabled());
    saveScreenshot(&browser, "browser-namespace-error.png");

    // A reachable context whose first namespace list fails: Refresh lists its namespaces again and
    // the chain goes on to the resources.
    server->inject(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces"), 503,
                   QJsonObject{{QStringLiteral("kind"), QStringLiteral("Status")}, {QStringLiteral("message"), QStringLiteral("etcd is busy")}});
    // Emitting activated(2) stands for the user choosing "fake", the third entry after "Select..."
    // and "edge-offline".
    Q_EMIT browser.contextPicker()->activated(2);
    ASSERT_TRUE(waitFor([&] { return service.failedStep().has_value() && !service.isLoading(); }, "the failed namespace list"));
    EXPECT_EQ(errorText(), QStringLiteral("Failed to load namespaces: HTTP 503: etcd is busy (context 'fake', %1)").arg(server->serverURLText()));
    ASSERT_TRUE(browser.refreshButton()->isEnabled());
    browser.refreshButton()->click();
    ASSERT_TRUE(waitFor([&] { return service.workloads().size() == 4 && !service.isLoading(); }, "the lists after the retry"));
    EXPECT_EQ(service.selectedContext()->name, QStringLiteral("fake"));
    EXPECT_EQ(errorText(), QString());
    // Exactly two namespace lists: the failed one and the one Refresh retried. This shows the
    // retry resumed at the failed step, and the test expects the injected 503 to answer only the
    // first.
    EXPECT_EQ(server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces")).size(), 2);
}

TEST_F(BrowserTest, LoadingShowsTheIndicatorAndHoldsBackEmptyTexts)
{
    // Holds back the VM instance list so the loading state stays long enough to observe.
    server->inject(QStringLiteral("GET"), QStringLiteral(".*/virtualmachineinstances"), 0, {}, 1.5);
    auto browser = makeBrowser();
    ASSERT_TRUE(waitFor([&] { return service().isLoading() && service().selectedNamespace(); }, "the delayed VM load"));
    EXPECT_TRUE(browser->busyIndicator()->isVisible());
    const BrowserItemModel &model = *browser->itemModel();
    // While loading, both sections stay empty, with no "not found" text shown yet.
    EXPECT_EQ(sectionRows(model, QStringLiteral("Virtual Machines")), QStringList());
    EXPECT_EQ(sectionRows(model, QStringLiteral("Workloads")), QStringList());

    ASSERT_TRUE(waitForDefaultLoaded());
    EXPECT_FALSE(browser->busyIndicator()->isVisible());
    EXPECT_EQ(sectionRows(model, QStringLiteral("Virtual Machines")),
              (QStringList{QStringLiteral("web-vm"), QStringLiteral("sched-vm"), QStringLiteral("off-vm")}));
    // Running and finished first; the pods that "web" claims are not listed on their own.
    EXPECT_EQ(sectionRows(model, QStringLiteral("Workloads")),
              (QStringList{QStringLiteral("web"), QStringLiteral("nightly"), QStringLiteral("db"), QStringLiteral("agent"),
                           QStringLiteral("cache-0"), QStringLiteral("lonely-0")}));

    // The user picks the empty namespace: once loaded, both empty texts show.
    QComboBox *picker = browser->namespacePicker();
    // The default filter leaves kube-system out of the picker; clearing the filter in the settings
    // makes it appear.
    const int kubeSystem = picker->findText(QStringLiteral("kube-system"));
    ASSERT_LT(kubeSystem, 0) << "the default filter hides kube-system";
    settings->setNamespaceFilter(QString());
    const int index = picker->findText(QStringLiteral("kube-system"));
    ASSERT_GT(index, 0);
    picker->setCurrentIndex(index);
    // setCurrentIndex() does not emit activated(), so the test emits it to stand for the user's
    // choice.
    Q_EMIT picker->activated(index);
    ASSERT_EQ(service().selectedNamespace(), QStringLiteral("kube-system"));
    // A single Workloads row marks the end of loading, since an empty namespace shows one
    // placeholder row.
    ASSERT_TRUE(waitFor([&] { return !service().isLoading() && model.rowCount(model.sectionIndex(QStringLiteral("Workloads"))) == 1; },
                        "the empty namespace"));
    EXPECT_EQ(sectionRows(model, QStringLiteral("Virtual Machines")), QStringList{QStringLiteral("No VMs found")});
    EXPECT_EQ(sectionRows(model, QStringLiteral("Workloads")), QStringList{QStringLiteral("No workloads found")});
}

TEST_F(BrowserTest, PickersFollowTheFilterWithoutWritingTheService)
{
    auto browser = makeBrowser();
    ASSERT_TRUE(waitForDefaultLoaded());
    QComboBox *picker = browser->namespacePicker();
    EXPECT_EQ(pickerEntries(picker), (QStringList{QStringLiteral("Select..."), QStringLiteral("default"),
                                                  QStringLiteral("lts-prod"), QStringLiteral("public-lb")}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("default"));

    // Counts emissions of the service's three selection-related signals; the filter and the
    // kubeconfig reload below must rebuild only the pickers, leaving these at zero.
    int writes = 0;
    QObject::connect(&service(), &KubernetesService::selectedNamespaceChanged, picker, [&] { ++writes; });
    QObject::connect(&service(), &KubernetesService::virtualMachinesChanged, picker, [&] { ++writes; });
    QObject::connect(&service(), &KubernetesService::selectedContextChanged, picker, [&] { ++writes; });
    server->clearRequests();

    // Typing "lb" hides the selected namespace: the picker goes blank, the lists stay.
    browser->namespaceFilterField()->clear();
    // "lb" matches only public-lb, so the selected "default" leaves the picker, whose index
    // becomes -1. The service keeps "default" and the VM rows stay.
    QTest::keyClicks(browser->namespaceFilterField(), QStringLiteral("lb"));
    EXPECT_EQ(settings->namespaceFilter(), QStringLiteral("lb"));
    EXPECT_EQ(pickerEntries(picker), (QStringList{QStringLiteral("Select..."), QStringLiteral("public-lb")}));
    EXPECT_EQ(picker->currentIndex(), -1);
    EXPECT_EQ(service().selectedNamespace(), QStringLiteral("default"));
    EXPECT_EQ(sectionRows(*browser->itemModel(), QStringLiteral("Virtual Machines")).size(), 3);

    // Contexts rebuilt (a kubeconfig reload) keep the selection too.
    service().loadKubeConfig();
    EXPECT_EQ(browser->contextPicker()->currentText(), QStringLiteral("fake"));
    EXPECT_EQ(writes, 0);

    // After one refresh the server has heard one load of the namespace and no namespace list.
    browser->refresh();
    const QString jobs = QStringLiteral("/apis/batch/v1/namespaces/default/jobs");
    ASSERT_TRUE(waitFor([&] { return !server->recordedRequests(QStringLiteral("GET"), jobs).isEmpty(); }, "the refresh"));
    EXPECT_EQ(server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces/default/pods")).size(), 1);
    EXPECT_TRUE(server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces")).isEmpty());

    // "Select..." as the namespace: only the pickers remain, "Refresh" is off.
    Q_EMIT picker->activated(0);
    EXPECT_EQ(service().selectedNamespace(), std::nullopt);
    EXPECT_TRUE(browser->namespaceSection()->isVisibleTo(browser.get()));
    EXPECT_FALSE(browser->searchRow()->isVisibleTo(browser.get()));
    EXPECT_FALSE(browser->refreshButton()->isEnabled());
    EXPECT_EQ(browser->itemModel()->rowCount(), 0);
    // "Select..." as the context: the namespace section goes too.
    Q_EMIT browser->contextPicker()->activated(0);
    EXPECT_EQ(service().selectedContext(), std::nullopt);
    EXPECT_FALSE(browser->namespaceSection()->isVisibleTo(browser.get()));
    EXPECT_EQ(browser->contextPicker()->currentIndex(), 0);
}

TEST_F(BrowserTest, ClicksAndMenuItemsSetTheSelectionInTheWindowsOrder)
{
    auto browser = makeBrowser();
    ASSERT_TRUE(waitForDefaultLoaded());
    const BrowserItemModel &model = *browser->itemModel();
    const KubeVirtVM vm = *model.vmAt(rowNamed(model, QStringLiteral("web-vm")));
    const KubePod pod = *model.podAt(rowNamed(model, QStringLiteral("cache-0")));
    const KubeWorkload workload = *model.workloadAt(rowNamed(model, QStringLiteral("web")));
    KubeVirtVM otherVM = vm;
    otherVM.id = QStringLiteral("x/other");
    KubePod otherPod = pod;
    otherPod.id = QStringLiteral("x/other");
    KubeWorkload otherWorkload = workload;
    otherWorkload.id = QStringLiteral("x/other");
    // order records which selection signals fire and in what sequence, with itemSelected appended
    // when the view reports it.
    const QString vmText = QStringLiteral("vm"), podText = QStringLiteral("pod"), workloadText = QStringLiteral("workload");
    QStringList order;
    QObject::connect(&selection, &BrowserSelection::selectedVMChanged, browser.get(), [&] { order.append(vmText); });
    QObject::connect(&selection, &BrowserSelection::selectedPodChanged, browser.get(), [&] { order.append(podText); });
    QObject::connect(&selection, &BrowserSelection::selectedWorkloadChanged, browser.get(), [&] { order.append(workloadText); });
    // itemSelected() comes after the writes.
    QObject::connect(browser.get(), &KubeBrowserView::itemSelected, browser.get(), [&] { order.append(QStringLiteral("itemSelected")); });

    // selected, vnc and exec are the expected emission counts of itemSelected, connectVNCRequested
    // and execPodRequested.
    const struct {
        const char *what;
        std::function<void()> act;
        std::optional<KubeVirtVM> vm;
        std::optional<KubePod> pod;
        std::optional<KubeWorkload> workload;
        int selected, vnc, exec;
        QStringList order;  // the selection's change signals
    } cases[] = {
        {"click a machine", [&] { clickRow(*browser, rowNamed(model, QStringLiteral("web-vm"))); }, vm, {}, {}, 1, 0, 0, {vmText, podText, workloadText}},
        {"click a workload", [&] { clickRow(*browser, rowNamed(model, QStringLiteral("web"))); }, {}, {}, workload, 1, 0, 0, {workloadText, vmText, podText}},
        {"click a pod", [&] { clickRow(*browser, rowNamed(model, QStringLiteral("cache-0"))); }, {}, pod, {}, 1, 0, 0, {podText, vmText, workloadText}},
        // Return on a running pod is its detail's default action, "Shell".
        {"Return on a pod",
         [&] {
             browser->itemList()->setFocus();
             browser->itemList()->setCurrentIndex(rowNamed(model, QStringLiteral("cache-0")));
             QTest::keyClick(browser->itemList(), Qt::Key_Return);
         },
         {}, pod, {}, 1, 0, 1, {podText, vmText, workloadText}},
        {"Return on a machine",
         [&] {
             browser->itemList()->setFocus();
             browser->itemList()->setCurrentIndex(rowNamed(model, QStringLiteral("web-vm")));
             QTest::keyClick(browser->itemList(), Qt::Key_Return);
         },
         vm, {}, {}, 1, 0, 0, {vmText, podText, workloadText}},
        {"Space on a machine",
         [&] {
             browser->itemList()->setFocus();
             browser->itemList()->setCurrentIndex(rowNamed(model, QStringLiteral("web-vm")));
             QTest::keyClick(browser->itemList(), Qt::Key_Space);
         },
         vm, {}, {}, 1, 0, 0, {vmText, podText, workloadText}},
        {"Scan Services",
         [&] { menuAction(browser->contextMenu(rowNamed(model, QStringLiteral("web-vm"))), QStringLiteral("Scan Services"))->trigger(); },
         vm, {}, otherWorkload, 1, 0, 0, {vmText, podText}},
        {"Hypervisor VNC",
         [&] { menuAction(browser->contextMenu(rowNamed(model, QStringLiteral("web-vm"))), QStringLiteral("Hypervisor VNC"))->trigger(); },
         otherVM, otherPod, otherWorkload, 0, 1, 0, {}},
        {"Shell",
         [&] { menuAction(browser->contextMenu(rowNamed(model, QStringLiteral("cache-0"))), QStringLiteral("Shell"))->trigger(); },
         otherVM, otherPod, otherWorkload, 0, 0, 1, {}},
    };
    for (const auto &c : cases) {
        // The selection starts from copies with a different id, so every real write changes a
        // value and emits its signal; order is cleared after this setup.
        selection.setSelectedVM(otherVM);
        selection.setSelectedPod(otherPod);
        selection.setSelectedWorkload(otherWorkload);
        order.clear();
        QSignalSpy selected(browser.get(), &KubeBrowserView::itemSelected);
        QSignalSpy vnc(browser.get(), &KubeBrowserView::connectVNCRequested);
        QSignalSpy exec(browser.get(), &KubeBrowserView::execPodRequested);
        c.act();
        EXPECT_EQ(selection.selectedVM(), c.vm) << c.what;
        EXPECT_EQ(selection.selectedPod(), c.pod) << c.what;
        EXPECT_EQ(selection.selectedWorkload(), c.workload) << c.what;
        EXPECT_EQ(selected.size(), c.selected) << c.what;
        // When itemSelected fires, it is expected after all the selection writes.
        EXPECT_EQ(order, c.selected ? c.order + QStringList{QStringLiteral("itemSelected")} : c.order) << c.what;
        ASSERT_EQ(vnc.size(), c.vnc) << c.what;
        ASSERT_EQ(exec.size(), c.exec) << c.what;
        if (c.vnc) {
            // The request carries the VM as loaded from the model, not the preset copy.
            EXPECT_EQ(vnc.at(0).at(0).value<KubeVirtVM>(), vm) << c.what;
        }
        if (c.exec) {
            EXPECT_EQ(exec.at(0).at(0).value<KubePod>(), pod) << c.what;
        }
    }

    // A second click on the selected row selects again and reports again.
    QSignalSpy again(browser.get(), &KubeBrowserView::itemSelected);
    // A second click on the already selected row still emits itemSelected, and MarkRole marks only
    // that row.
    clickRow(*browser, rowNamed(model, QStringLiteral("web")));
    clickRow(*browser, rowNamed(model, QStringLiteral("web")));
    EXPECT_EQ(again.size(), 2);
    EXPECT_TRUE(rowNamed(model, QStringLiteral("web")).data(BrowserItemModel::MarkRole).toBool());
    EXPECT_FALSE(rowNamed(model, QStringLiteral("db")).data(BrowserItemModel::MarkRole).toBool());
}

TEST_F(BrowserTest, MenusPerItem)
{
    auto browser = makeBrowser();
    ASSERT_TRUE(waitForDefaultLoaded());
    const BrowserItemModel &model = *browser->itemModel();
    const QString refresh = QStringLiteral("Refresh");
    const struct {
        QString row;
        QStringList menu;
    } cases[] = {
        {QStringLiteral("web-vm"), {QStringLiteral("Scan Services"), QStringLiteral("--"), QStringLiteral("Hypervisor VNC"), refresh}},
        {QStringLiteral("sched-vm"), {refresh}},
        {QStringLiteral("off-vm"), {refresh}},
        {QStringLiteral("web"), {refresh}},
        {QStringLiteral("nightly"), {refresh}},
        {QStringLiteral("cache-0"), {QStringLiteral("Shell"), refresh}},
        {QStringLiteral("lonely-0"), {refresh}},
    };
    for (const auto &c : cases) {
        const QModelIndex index = rowNamed(model, c.row);
        ASSERT_TRUE(index.isValid()) << c.row.toStdString();
        EXPECT_EQ(menuTexts(browser->contextMenu(index)), c.menu) << c.row.toStdString();
    }
    // A section header has no menu.
    EXPECT_EQ(browser->contextMenu(model.sectionIndex(QStringLiteral("Workloads"))), nullptr);

    // The Menu key asks for the current row's menu; arrows move the current row.
    BrowserItemList *list = browser->itemList();
    QSignalSpy wanted(list, &BrowserItemList::menuRequested);
    list->setFocus();
    list->setCurrentIndex(rowNamed(model, QStringLiteral("web-vm")));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex(), rowNamed(model, QStringLiteral("sched-vm")));
    // A context-menu event with the keyboard reason, sent to the viewport, stands for the Menu
    // key. The list asks for the current row's menu, here sched-vm after Down, and shows a popup
    // with only Refresh.
    QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, QPoint(0, 0), list->viewport()->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::sendEvent(list->viewport(), &menuKey);
    ASSERT_EQ(wanted.size(), 1);
    EXPECT_EQ(wanted.at(0).at(0).value<QModelIndex>(), rowNamed(model, QStringLiteral("sched-vm")));
    auto *shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->actions().size(), 1);
    EXPECT_EQ(shown->actions().at(0)->text(), QStringLiteral("Refresh"));
    // Closes the popup so it does not stay open for the steps that follow.
    shown->close();

    // "Refresh" in a menu reloads the namespace.
    server->clearRequests();
    // Refresh from a row menu reloads the namespace, detected by the job list being requested
    // again.
    menuAction(browser->contextMenu(rowNamed(model, QStringLiteral("web"))), refresh)->trigger();
    ASSERT_TRUE(waitFor([&] { return !server->recordedRequests(QStringLiteral("GET"), QStringLiteral("/apis/batch/v1/namespaces/default/jobs")).isEmpty(); },
                        "the refreshed job list"));
}

TEST_F(BrowserTest, SearchFiltersAndPopoverSwitchesShapeTheList)
{
    auto browser = makeBrowser();
    ASSERT_TRUE(waitForDefaultLoaded());
    const BrowserItemModel &model = *browser->itemModel();
    clickRow(*browser, rowNamed(model, QStringLiteral("web-vm")));
    ASSERT_EQ(selection.selectedVM()->name, QStringLiteral("web-vm"));

    // A search that hides the selected machine keeps it selected, with no row marked.
    EXPECT_FALSE(browser->clearSearchButton()->isVisibleTo(browser.get()));
    // "OFF" matches off-vm although the case differs. The selected web-vm is filtered out yet
    // stays selected, and no visible row is marked.
    QTest::keyClicks(browser->searchField(), QStringLiteral("OFF"));
    EXPECT_TRUE(browser->clearSearchButton()->isVisibleTo(browser.get()));
    EXPECT_EQ(sectionRows(model, QStringLiteral("Virtual Machines")), QStringList{QStringLiteral("off-vm")});
    EXPECT_EQ(sectionRows(model, QStringLiteral("Workloads")), QStringList{QStringLiteral("No matching workloads")});
    EXPECT_EQ(selection.selectedVM()->name, QStringLiteral("web-vm"));
    EXPECT_FALSE(rowNamed(model, QStringLiteral("off-vm")).data(BrowserItemModel::MarkRole).toBool());
    QTest::mouseClick(browser->clearSearchButton(), Qt::LeftButton);
    EXPECT_EQ(browser->resourceSearch(), QString());
    EXPECT_FALSE(browser->clearSearchButton()->isVisibleTo(browser.get()));
    // Clearing the search brings web-vm back with its mark.
    EXPECT_TRUE(rowNamed(model, QStringLiteral("web-vm")).data(BrowserItemModel::MarkRole).toBool());

    // The popover's switches.
    EXPECT_EQ(browser->filterButton()->property(Look::symbolProperty).toString(), QStringLiteral("line.3.horizontal.decrease.circle"));
    QTest::mouseClick(browser->filterButton(), Qt::LeftButton);
    ASSERT_TRUE(browser->showFilterPopover());
    ASSERT_TRUE(browser->filterPopover()->isVisible());
    // With running-only on, the filter button switches to its filled symbol and only web-vm, web
    // and cache-0 remain.
    browser->filterPopover()->runningOnlyBox()->click();
    EXPECT_TRUE(settings->runningOnly());
    EXPECT_EQ(browser->filterButton()->property(Look::symbolProperty).toString(),
              QStringLiteral("line.3.horizontal.decrease.circle.fill"));
    EXPECT_EQ(sectionRows(model, QStringLiteral("Virtual Machines")), QStringList{QStringLiteral("web-vm")});
    EXPECT_EQ(sectionRows(model, QStringLiteral("Workloads")), (QStringList{QStringLiteral("web"), QStringLiteral("cache-0")}));
    browser->filterPopover()->runningOnlyBox()->click();
    // Running-only goes off again. Hiding VMs removes their whole section while the search row
    // stays; hiding workloads too leaves no rows.
    browser->filterPopover()->showVMsBox()->click();
    EXPECT_FALSE(model.sectionIndex(QStringLiteral("Virtual Machines")).isValid());
    EXPECT_TRUE(browser->searchRow()->isVisibleTo(browser.get()));
    browser->filterPopover()->showWorkloadsBox()->click();
    EXPECT_EQ(model.rowCount(), 0);
    browser->filterPopover()->hide();
    EXPECT_FALSE(browser->showFilterPopover());
}

TEST(BrowserSettingsTest, DefaultsWithoutAFileAndChangesSeenEverywhere)
{
    // Cleared before and after, so this test starts from an empty store and leaves nothing for the
    // others.
    clearStoredSettings();
    QSettings stored(QStringLiteral("Tamberlyn"), QStringLiteral("Tamberlyn"));
    ASSERT_TRUE(stored.allKeys().isEmpty());
    BrowserSettings settings;
    EXPECT_EQ(settings.namespaceFilter(), QStringLiteral("lb, lt, li"));
    EXPECT_TRUE(settings.showVMs());
    EXPECT_TRUE(settings.showContainers());
    EXPECT_FALSE(settings.runningOnly());

    KubernetesService service;
    BrowserSelection selection;
    KubeBrowserView first(&service, &settings, &selection);
    KubeBrowserView second(&service, &settings, &selection);
    // Both views share one settings object, so changes made in the first appear in the second's
    // switches, filter text and button symbol.
    first.filterPopover()->showVMsBox()->click();
    first.namespaceFilterField()->setText(QString());
    QTest::keyClicks(first.namespaceFilterField(), QStringLiteral("prod"));
    EXPECT_FALSE(second.filterPopover()->showVMsBox()->isChecked());
    EXPECT_EQ(second.namespaceFilterField()->text(), QStringLiteral("prod"));
    EXPECT_EQ(second.filterButton()->property(Look::symbolProperty).toString(),
              QStringLiteral("line.3.horizontal.decrease.circle.fill"));

    // Written at once: a new reader (as after a restart) sees the change.
    const BrowserSettings reread;
    EXPECT_FALSE(reread.showVMs());
    EXPECT_EQ(reread.namespaceFilter(), QStringLiteral("prod"));
    EXPECT_TRUE(reread.showContainers());
    clearStoredSettings();
}
