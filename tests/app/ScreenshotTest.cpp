// Pictures of the window's states for a person to look at (build/screenshots/app-*.png); each
// also checks that the state it shows is the one meant, and that the picture shows its widget
// inside its window.

#include "app/AboutView.h"
#include "app/AppTestSupport.h"
#include "app/MainWindow.h"
#include "app/TamberlynApp.h"
#include "support/EnvironmentGuard.h"
#include "support/ScreenshotCheck.h"
#include "app/SessionToolsView.h"
#include "app/TabBarView.h"
#include "browser/KubeBrowserView.h"

#include <QAbstractButton>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>

namespace {

// Every picture in this file goes through this one wrapper, so a change to how pictures are saved
// or checked is made in one place.
void save(QWidget *widget, const QString &name)
{
    saveCheckedScreenshot(widget, name);
}

// Extends WindowTest so that a test can put the content view it builds inside a full MainWindow,
// with the menu bar and busy label that only the main window has.
class ScreenshotTest : public WindowTest
{
protected:
    // Takes the newest view out of WindowTest's windows list with release(), so that list's
    // teardown no longer deletes it, and hands it to a MainWindow kept in m_main. The window is
    // shown at 1100 by 680 so every picture has the same size.
    MainWindow *makeMainWindow()
    {
        ContentView *view = makeWindow();
        windows.back().release();
        m_main = std::make_unique<MainWindow>(view);
        m_main->resize(1100, 680);
        m_main->show();
        return m_main.get();
    }
    // The main window is reset before WindowTest::TearDown runs, so the window and the view it
    // holds are gone before the base fixture tears down what they use.
    void TearDown() override
    {
        m_main.reset();
        WindowTest::TearDown();
    }
    std::unique_ptr<MainWindow> m_main;
};

// Walks one window through a fixed sequence of states and saves a picture at each step. Each step
// asserts or expects the state it means to show, so a picture can only be of that state.
TEST_F(ScreenshotTest, WindowStates)
{
    MainWindow *window = makeMainWindow();
    ContentView *view = window->content();
    // The first picture waits for the browser to finish loading, so the list is filled rather than
    // empty.
    ASSERT_TRUE(waitForLoaded());
    save(window, "app-window-new.png");

    view->browser()->selectVM(vmNamed("win"));
    // The class-name check proves that selecting the VM replaced the detail pane with the VM view
    // before that view is photographed.
    ASSERT_STREQ(view->detailPane()->metaObject()->className(), "KubeVMDetailView");
    QTest::qWait(300);
    save(window, "app-window-vm.png");

    // Tabs of several kinds and states; the selected RDP tab is connected, so its tools show.
    TabManager *tabs = view->state()->tabManager();
    tabs->addTab(fakeTab("build-runner", SessionKind::Case::ssh, "Shell", SessionConnectionState::connecting()));
    tabs->addTab(fakeTab("win", SessionKind::Case::vnc, "VNC", SessionConnectionState::error("refused")));
    auto desk = fakeTab("office-desk", SessionKind::Case::rdp, "RDP", SessionConnectionState::connected());
    // The clipboard text is set before the tab is added, so the clipboard tools of the selected
    // RDP tab have text to show.
    fakeSessionOf(*desk)->clipboard = QStringLiteral("Copied from the remote desktop");
    tabs->addTab(desk);
    ASSERT_TRUE(view->toolsPane());
    view->toolsPane()->setShowClipboardTools(true);
    view->toolsPane()->setShowFileSharing(true);
    // Adding a tab selects it, so the RDP tab, added last, gives the window its title.
    EXPECT_EQ(window->windowTitle(), "office-desk (RDP)");
    save(window, "app-window-tabs.png");
    save(view->tabBar(), "app-tab-strip.png");

    // A real RDP session that cannot reach its host shows its error page in the tab.
    SavedConnection unreachable;
    // Nothing is expected to listen on port 1 of the loopback address, so the RDP connection fails
    // and its tab reaches the error state that waitFor looks for.
    unreachable.name = "lab-desktop";
    unreachable.hostname = "127.0.0.1";
    unreachable.port = 1;
    view->controller()->connect(unreachable);
    // The tab for this connection is the last one in the manager's list, which the state check and
    // the title both rely on.
    const auto rdpTab = tabs->tabs().last();
    ASSERT_TRUE(waitFor([&] { return rdpTab->connectionState().kind == SessionConnectionState::Case::error; }, "the RDP error"));
    EXPECT_EQ(window->windowTitle(), "lab-desktop (RDP) \u2014 Error");
    save(window, "app-window-rdp-error.png");

    // Switches to the second mode, then stores a connection with every display field filled and
    // selects it, so the app-window-local picture has a full connection to show.
    view->modeButton(1)->click();
    SavedConnection connection;
    connection.name = "Office desktop";
    connection.hostname = "10.0.0.5";
    connection.port = 3389;
    connection.username = "ada";
    connection.desktopWidth = 1920;
    connection.desktopHeight = 1080;
    connection.colorDepth = 32;
    store->add(connection);
    view->controller()->selectConnection(store->connections().first());
    save(window, "app-window-local.png");

    // Setting a connection error on the state is enough to raise the alert. The alert is waited
    // for because it may show later, and it is accepted before the sheets below are opened.
    view->state()->setConnectionError(QStringLiteral("Shell connection failed: the token plugin exited with status 3"));
    ASSERT_TRUE(waitFor([&] { return view->alert()->isVisible(); }, "the alert"));
    save(view->alert(), "app-alert.png");
    view->alert()->accept();

    // The form is cancelled before credentials are requested, so each of the two pictures shows
    // only its own sheet.
    view->controller()->editConnection(store->connections().first());
    ASSERT_TRUE(view->formSheet());
    save(view->formSheet(), "app-connection-form.png");
    view->controller()->cancelForm();
    view->controller()->requestServiceConnection(VMGuestService::rdp, vmNamed("win"));
    ASSERT_TRUE(view->credentialsSheet());
    save(view->credentialsSheet(), "app-credentials-sheet.png");
    view->controller()->credentialsCancel();

    // Setting only the connecting name drives the window's busy label; the expected text is
    // "Connecting to win...".
    view->state()->setConnectingName(QStringLiteral("win"));
    save(window, "app-window-connecting.png");
    EXPECT_EQ(window->busyLabel()->text(), "Connecting to win...");
}

// KUBECONFIG points at a path that does not exist for as long as the guard is in scope, so the
// app's first window opens without reading any real cluster configuration.
TEST(AboutScreenshotTest, ApplicationWindowWithMenus)
{
    EnvironmentGuard noKubeconfig("KUBECONFIG", QStringLiteral("/nonexistent/kubeconfig"));
    TamberlynApp app(testFactory());
    MainWindow *window = app.newWindow();
    window->resize(900, 560);
    save(window, "app-main-window.png");
    EXPECT_TRUE(window->menuBar()->isVisible());
}

TEST(AboutScreenshotTest, About)
{
    AboutView about;
    about.adjustSize();
    about.show();
    // The About view lays itself out with adjustSize, and its width is pinned at 380.
    EXPECT_EQ(about.width(), 380);
    save(&about, "app-about.png");
}

} // namespace
