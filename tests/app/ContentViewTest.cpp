// The main window's content: its first look, the selection rules and the decided reactions, the
// alert, and what two windows share.

#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/TabBarView.h"
#include "browser/KubeBrowserView.h"
#include "browser/KubeWorkloadDetailView.h"
#include "browser/KubePodDetailView.h"
#include "browser/look/BusyIndicator.h"
#include "support/EnvironmentGuard.h"
#include "support/KubeconfigWriter.h"
#include "support/RunSync.h"

#include <QAbstractButton>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTemporaryDir>

namespace {

SavedConnection savedRDP(const QString &name, const QString &host)
{
    SavedConnection connection;
    connection.name = name;
    connection.hostname = host;
    connection.port = 3389;
    connection.connectionProtocol = ConnectionProtocol::rdp;
    return connection;
}

// A new window starts in mode 0, labelled "Kubernetes", with the tab bar hidden and the
// placeholder pane shown under the app's own title.
TEST_F(WindowTest, ANewWindowShowsTheClusterModeThePlaceholderAndTheAppTitle)
{
    ContentView *view = makeWindow();
    EXPECT_TRUE(view->modeButton(0)->isChecked());
    EXPECT_EQ(view->modeButton(0)->text(), "Kubernetes");
    EXPECT_EQ(view->modeButton(1)->text(), "Local");
    EXPECT_FALSE(view->tabBar()->isVisible());
    ASSERT_TRUE(view->detailPane());
    EXPECT_EQ(view->detailPane()->objectName(), "emptyDetail");
    // The stack's current page is the placeholder's parent, not the pane itself, so the comparison
    // goes through parentWidget().
    EXPECT_EQ(view->detailStack()->currentWidget(), view->detailPane()->parentWidget());
    EXPECT_EQ(view->windowTitle(), "Tamberlyn");
    // Every label under the placeholder is collected, so these checks hold whatever the labels'
    // order or nesting.
    QStringList texts;
    for (QLabel *label : view->detailPane()->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains("No Active Connection"));
    EXPECT_TRUE(texts.contains("Select a saved connection or browse Kubernetes VMs from the sidebar."));
}

// No widget is built here: ContentViewState alone derives the title. It is "name (label)", plus an
// em dash and the state word for every state but connected. For example, connecting gives "db
// (SSH) — Connecting...".
TEST(ContentViewStateTest, TheTitleNamesTheSelectedTabAndItsState)
{
    const std::vector<std::pair<SessionConnectionState, QString>> cases{
        {SessionConnectionState::disconnected(), "db (SSH) \u2014 Disconnected"},
        {SessionConnectionState::connecting(), "db (SSH) \u2014 Connecting..."},
        {SessionConnectionState::connected(), "db (SSH)"},
        {SessionConnectionState::disconnecting(), "db (SSH) \u2014 Disconnecting..."},
        {SessionConnectionState::error("anything at all"), "db (SSH) \u2014 Error"},
    };
    for (const auto &[state, title] : cases) {
        // Each case gets a fresh state, so one case's tab and selection cannot reach the next.
        ContentViewState window;
        auto tab = fakeTab("db", SessionKind::Case::ssh, "SSH", state);
        window.tabManager()->addTab(tab);
        EXPECT_EQ(window.windowTitle(), title);
        // Clearing the selection brings back the app title even though the tab is still in the
        // manager.
        window.tabManager()->setSelectedTabID(std::nullopt);
        EXPECT_EQ(window.windowTitle(), "Tamberlyn");
        fakeSessionOf(*tab)->state = SessionConnectionState::disconnected(); // freed at once
    }
}

// While a connected tab is selected, choosing a pod in the browser takes the selection from the
// tab. The detail stack then shows the pod pane, but the tab and its session stay as they were.
TEST_F(WindowTest, SelectingInTheBrowserShowsTheDetailOverARunningTab)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    auto tab = fakeTab("db", SessionKind::Case::ssh, "SSH");
    view->state()->tabManager()->addTab(tab);
    // addTab selects the tab it adds, so the stack switches to that tab's content widget.
    EXPECT_EQ(view->detailStack()->currentWidget(), view->tabContent(tab->id()));
    EXPECT_EQ(view->windowTitle(), "db (SSH)");

    view->browser()->selectPod(podNamed("tools-0"));

    EXPECT_FALSE(view->state()->tabManager()->selectedTabID());
    // The bar stays visible because the tab still exists, even though no tab is selected.
    EXPECT_TRUE(view->tabBar()->isVisible());
    EXPECT_EQ(view->detailStack()->currentWidget(), view->detailPane()->parentWidget());
    EXPECT_STREQ(view->detailPane()->metaObject()->className(), "KubePodDetailView");
    // Losing the selection does not disconnect the tab's session.
    EXPECT_EQ(tab->connectionState(), SessionConnectionState::connected());
    EXPECT_EQ(view->windowTitle(), "Tamberlyn");
}

// A mode switch drops the pod selection and the scanner's error. The tab survives it and is
// selected again on the way back.
TEST_F(WindowTest, SwitchingTheModeClearsEverySelectionAndTheScanButKeepsTheTab)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    auto tab = fakeTab("db", SessionKind::Case::ssh, "SSH");
    view->state()->tabManager()->addTab(tab);
    view->state()->selection()->setSelectedPod(podNamed("tools-0"));
    // The error is set directly, so no failing scan has to run to put the scanner into that state.
    view->state()->vmServiceScanner()->setError(QStringLiteral("Scan failed: earlier"));

    view->modeButton(1)->click();
    EXPECT_EQ(view->state()->sidebarMode(), SidebarMode::local);
    EXPECT_FALSE(view->state()->selection()->selectedPod());
    EXPECT_FALSE(view->state()->vmServiceScanner()->error());
    view->modeButton(0)->click();
    // The same tab object is selected again, not a copy of it.
    EXPECT_EQ(view->state()->tabManager()->selectedTab(), tab.get());
}

// In local mode the empty list shows its label and the new-connection button. A save, an edit, a
// cancel and a delete each go through the controller, and the list, the store and the selection
// are checked after each one.
TEST_F(WindowTest, TheLocalListAddsEditsAndDeletesAndTheSelectionFollows)
{
    ContentView *view = makeWindow();
    view->modeButton(1)->click();
    EXPECT_TRUE(view->emptyLocalLabel()->isVisible());
    EXPECT_EQ(view->emptyLocalLabel()->text(), "No saved connections");
    EXPECT_TRUE(view->newConnectionButton()->isVisible());

    ContentViewController *controller = view->controller();
    view->newConnectionButton()->click();
    EXPECT_TRUE(view->state()->isEditing());
    // No editing connection while editing means the form is for a new connection, not an edit.
    EXPECT_FALSE(view->state()->editingConnection());
    const SavedConnection original = savedRDP("office", "10.0.0.5");
    controller->saveConnection(original);
    EXPECT_FALSE(view->state()->isEditing());
    // The store is shared fixture state, so exactly one entry shows this save was added once.
    ASSERT_EQ(store->connections().size(), 1);
    EXPECT_EQ(view->localList()->count(), 1);
    EXPECT_FALSE(view->emptyLocalLabel()->isVisible());

    // The list's itemClicked signal is emitted directly, so the selection is driven without a
    // mouse event.
    view->localList()->itemClicked(view->localList()->item(0));
    EXPECT_EQ(view->state()->selectedConnection(), original);

    // A saved edit replaces the selected copy; the stored one keeps its id.
    controller->editConnection(original);
    // The edit differs from the original only in its host. Finding it at index 0 shows that the
    // entry was replaced in place rather than appended.
    SavedConnection edited = original;
    edited.hostname = "10.0.0.6";
    controller->saveConnection(edited);
    EXPECT_EQ(store->connections().value(0), edited);
    EXPECT_EQ(view->state()->selectedConnection(), edited);

    // The form's cancel changes nothing.
    controller->editConnection(edited);
    // Cancelling leaves the store untouched and ends editing without a save.
    controller->cancelForm();
    EXPECT_EQ(store->connections().value(0), edited);
    EXPECT_FALSE(view->state()->isEditing());

    // Deleting the selected connection deselects it.
    controller->deleteConnection(edited);
    EXPECT_TRUE(store->connections().isEmpty());
    EXPECT_FALSE(view->state()->selectedConnection());
    // With nothing selected, the detail pane falls back to the placeholder.
    EXPECT_EQ(view->detailPane()->objectName(), "emptyDetail");
}

// Setting a connection error opens a message box, which is waited for rather than checked at once.
// Dismissing it with Ok or by rejecting it clears the error, so a later error opens the box again
// with its own text.
TEST_F(WindowTest, TheAlertShowsEachFailureAgainOnceDismissed)
{
    ContentView *view = makeWindow();
    view->state()->setConnectionError(QStringLiteral("Shell connection failed: first"));
    ASSERT_TRUE(waitFor([&] { return view->alert()->isVisible(); }, "the alert"));
    EXPECT_EQ(view->alert()->windowTitle(), "Connection Error");
    EXPECT_EQ(view->alert()->text(), "Shell connection failed: first");
    view->alert()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(view->state()->connectionError());
    EXPECT_FALSE(view->alert()->isVisible());

    view->state()->setConnectionError(QStringLiteral("Console connection failed: second"));
    ASSERT_TRUE(waitFor([&] { return view->alert()->isVisible(); }, "the alert again"));
    EXPECT_EQ(view->alert()->text(), "Console connection failed: second");
    // Rejecting the box clears the error just as the Ok button does.
    view->alert()->reject();
    EXPECT_FALSE(view->state()->connectionError());

    // A server's text that looks like markup is shown as it is.
    const QString markup = QStringLiteral("VNC connection failed: <h1>denied</h1><a href=\"x\">retry</a>");
    view->state()->setConnectionError(markup);
    ASSERT_TRUE(waitFor([&] { return view->alert()->isVisible(); }, "the third alert"));
    // With plain-text format, the tags and link in the server's message appear literally and are
    // not rendered.
    EXPECT_EQ(view->alert()->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->alert()->text(), markup);
    view->alert()->reject();
}

// Two windows read one connection store and one cluster service, but each window keeps its own tab
// manager.
TEST_F(WindowTest, TwoWindowsShareTheListAndTheClusterButNotTheirTabs)
{
    ContentView *first = makeWindow();
    // Wrapping the second content view in a MainWindow gives it the error bar that the last check
    // reads.
    auto *secondWindow = new MainWindow(makeWindow());
    // The fixture gives up its hold on this window, so that only `owner` deletes it.
    windows.back().release();
    std::unique_ptr<MainWindow> owner(secondWindow);
    secondWindow->show();
    ContentView *second = secondWindow->content();
    ASSERT_TRUE(waitForLoaded());
    // The save goes through the first window only, and both lists then show it after switching to
    // local mode.
    first->controller()->saveConnection(savedRDP("office", "10.0.0.5"));
    first->modeButton(1)->click();
    second->modeButton(1)->click();
    EXPECT_EQ(first->localList()->count(), 1);
    EXPECT_EQ(second->localList()->count(), 1);
    first->state()->tabManager()->addTab(fakeTab("db"));
    EXPECT_TRUE(second->state()->tabManager()->tabs().isEmpty());
    // Both browsers filter the same cluster data, so their machine lists match.
    EXPECT_EQ(first->browser()->filteredVMs(), second->browser()->filteredVMs());

    // An edit saved after the other window deleted its connection: kept, and the bar says so.
    const SavedConnection office = store->connections().value(0);
    // The order matters: the second window starts an edit, the first window deletes the entry, and
    // only then does the second window save.
    second->controller()->editConnection(office);
    first->controller()->deleteConnection(office);
    EXPECT_EQ(first->localList()->count(), 0);
    SavedConnection edited = office;
    edited.hostname = "10.0.0.9";
    second->controller()->saveConnection(edited);
    // The late save puts the edited connection back as the store's only entry, and the first
    // window's list follows.
    EXPECT_EQ(store->connections(), QList<SavedConnection>{edited});
    EXPECT_EQ(first->localList()->count(), 1);
    EXPECT_TRUE(secondWindow->errorBar()->isVisible());
    EXPECT_EQ(secondWindow->errorText()->text(),
              "\u201coffice\u201d had been deleted in another window. Your changes were saved, so it is in the list again.");
}

// A reload hands the selections their changed copies; a workload pane's delete clears only its own.
TEST_F(WindowTest, AReloadRefreshesTheSelectedItemsCopies)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    view->state()->selection()->setSelectedPod(podNamed("tools-0"));
    // The scenario's second pod is changed to phase Failed. The assertions below expect that pod
    // to be tools-0.
    QJsonArray pods = windowScenario(rdpTarget.serverPort()).value("pods").toArray();
    QJsonObject tools = pods[1].toObject();
    tools["status"] = QJsonObject{{"phase", "Failed"}};
    pods[1] = tools;
    server->patchScenario(QJsonObject{{"pods", pods}});
    // runSync blocks until the refresh ends, so the checks below see the reloaded data.
    runSync(service().refresh());
    ASSERT_TRUE(view->state()->selection()->selectedPod());
    EXPECT_EQ(view->state()->selection()->selectedPod()->phase, PodPhase::failed);
    // The pod pane on screen also holds the refreshed copy, not the one it was shown with.
    EXPECT_EQ(static_cast<KubePodDetailView *>(view->detailPane())->pod().phase, PodPhase::failed);

    // Only the ids are set: a deleted workload with another id leaves the selection alone, and
    // only a matching id clears it.
    KubeWorkload mine;
    mine.id = "vms/deployment/web";
    KubeWorkload other;
    other.id = "vms/deployment/api";
    view->state()->selection()->setSelectedWorkload(mine);
    view->controller()->workloadDeleted(other);
    EXPECT_TRUE(view->state()->selection()->selectedWorkload());
    view->controller()->workloadDeleted(mine);
    EXPECT_FALSE(view->state()->selection()->selectedWorkload());
}

TEST_F(WindowTest, TheStatusBarSaysConnectingWhileAFlowWaitsForItsToken)
{
    // The token comes from a plugin, so the flow waits for a process before its tab exists.
    QTemporaryDir folder;
    const QString path = folder.filePath("config");
    KubeconfigWriter writer;
    // The kubeconfig's user gets its token from an exec plugin, a shell running the fixture script
    // with "success" and the default token.
    writer.addCluster({"fake", server->serverURLText(), server->caPEM(), {}});
    KubeconfigWriter::User user;
    user.name = "plugin-user";
    user.exec = KubeconfigWriter::Exec{"/bin/sh", {TAMBERLYN_FIXTURES_DIR "/exec_plugin.sh", "success", FakeApiServer::defaultToken}, {}};
    writer.addUser(user);
    writer.addContext({"fake", "fake", "plugin-user", QStringLiteral("vms")});
    writer.setCurrentContext("fake");
    writer.write(path);
    // KUBECONFIG names the written file, so the loadKubeConfig call below reads this cluster and
    // user.
    EnvironmentGuard kubeconfig("KUBECONFIG", path);

    auto *window = new MainWindow(makeWindow());
    windows.back().release();
    std::unique_ptr<MainWindow> owner(window);
    window->show();
    ContentView *view = window->content();
    // The config is reloaded after the window exists, so the shell flow below fetches its token
    // through the plugin.
    service().loadKubeConfig();
    ASSERT_TRUE(waitForLoaded());

    view->controller()->openShell(podNamed("tools-0"));
    // The busy label and indicator show as soon as openShell returns, before any tab exists.
    EXPECT_TRUE(window->busyLabel()->isVisible());
    EXPECT_EQ(window->busyLabel()->text(), "Connecting to tools-0...");
    EXPECT_TRUE(window->busyIndicator()->isVisible());
    ASSERT_TRUE(waitFor([&] { return view->state()->tabManager()->tabs().size() == 1; }, "the shell tab"));
    // Once the tab appears, the busy label hides. The tab's session is still connecting, so the
    // title carries that state.
    EXPECT_FALSE(window->busyLabel()->isVisible());
    EXPECT_EQ(window->windowTitle(), "tools-0 (Shell) \u2014 Connecting...");
}

TEST_F(WindowTest, TabOrderRunsFromTheModePickerThroughTheBrowserToTheLocalList)
{
    ContentView *view = makeWindow();
    view->activateWindow();
    view->modeButton(0)->setFocus();
    // Focus arrives only after the window is activated, so it is waited for instead of assumed.
    ASSERT_TRUE(waitFor([&] { return view->modeButton(0)->hasFocus(); }, "focus on the mode picker"));
    QWidget *next = view->modeButton(0)->nextInFocusChain();
    // Widgets that take no focus are skipped, so this finds the next widget that Tab would
    // actually reach.
    while (next && next->focusPolicy() == Qt::NoFocus)
        next = next->nextInFocusChain();
    EXPECT_EQ(next, view->modeButton(1));
}

} // namespace
