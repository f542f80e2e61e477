// The application: shared objects, windows with their menus, the Help commands and the single
// About window.

#include "app/AboutView.h"
#include "app/ContentView.h"
#include "app/ContentViewState.h"
#include "app/FakeSession.h"
#include "app/MainWindow.h"
#include "app/TamberlynApp.h"
#include "support/EnvironmentGuard.h"
#include "model/AppLogger.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

// Catches the URLs handed to the desktop for a scheme while it lives (a text browser's
// setSource() slot keeps the last one).
class UrlCatcher
{
public:
    // Registers the text browser's setSource slot as the handler for the scheme, so
    // QDesktopServices::openUrl on a URL of that scheme sets the browser's source and nothing
    // opens on the desktop.
    explicit UrlCatcher(const QString &scheme) : m_scheme(scheme)
    {
        QDesktopServices::setUrlHandler(scheme, &m_receiver, "setSource");
    }
    // Unregisters on destruction, so a later openUrl does not call into a destroyed browser.
    ~UrlCatcher() { QDesktopServices::unsetUrlHandler(m_scheme); }
    // An empty QUrl until a URL of the scheme has been opened.
    QUrl last() const { return m_receiver.source(); }

private:
    QString m_scheme;
    QTextBrowser m_receiver;
};

// Action texts in menu order, with "---" for each separator, so a whole menu is compared in one
// expectation.
QStringList actionTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    return texts;
}

// First action whose text matches exactly; null when no action matches.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// An empty part becomes a hyphen: ("1.2", "") gives "Version 1.2 (-)" and ("", "") gives "Version
// - (-)". A default AboutView takes the build's TAMBERLYN_VERSION and a non-empty build number.
TEST(AboutViewTest, VersionAndBuildFallBackToAHyphen)
{
    EXPECT_EQ(AboutView("1.2", "abc123").versionText(), "Version 1.2 (abc123)");
    EXPECT_EQ(AboutView("1.2", "").versionText(), "Version 1.2 (-)");
    EXPECT_EQ(AboutView("", "").versionText(), "Version - (-)");
    AboutView about;
    EXPECT_EQ(about.appVersion(), QStringLiteral(TAMBERLYN_VERSION));
    EXPECT_FALSE(about.buildNumber().isEmpty());
    EXPECT_EQ(about.width(), 380);
    // Texts of 200 characters must not widen the window past 380 after adjustSize().
    AboutView longVersion(QString(200, 'x'), QString(200, 'y'));
    longVersion.adjustSize();
    EXPECT_EQ(longVersion.width(), 380);
}

// Two windows share the app's stores and Kubernetes service but each gets its own content state;
// both carry the File and Help menus with their shortcuts.
TEST(TamberlynAppTest, WindowsShareTheStoresAndServiceAndCarryTheMenus)
{
    // Points KUBECONFIG at a path that does not exist, so the app finds no cluster configuration
    // of the machine running the test.
    EnvironmentGuard noKubeconfig("KUBECONFIG", QStringLiteral("/nonexistent/kubeconfig"));
    TamberlynApp app(testFactory());
    ASSERT_TRUE(app.connectionStore() && app.credentialStore() && app.kubernetesService());
    EXPECT_TRUE(app.windows().isEmpty());
    MainWindow *first = app.newWindow();
    MainWindow *second = app.newWindow();
    EXPECT_EQ(app.windows().size(), 2);
    EXPECT_EQ(first->windowTitle(), "Tamberlyn");
    // Different state objects show that each window has its own content state.
    EXPECT_NE(first->content()->state(), second->content()->state());

    // Only menus directly under the menu bar count: File first, then Help.
    const QList<QMenu *> menus = first->menuBar()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly);
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(actionTexts(menus[0]), QStringList({"New Window", "Close Tab", "---", "Quit"}));
    EXPECT_EQ(actionTexts(menus[1]), QStringList({"Show Logs in File Manager", "Copy Log File Path", "---", "About Tamberlyn"}));
    // Each File command has a Ctrl and a Ctrl+Shift shortcut; the Ctrl+Shift forms are the ones a
    // focused remote desktop leaves to the window, as WindowKeysTest below checks.
    const std::vector<std::pair<QString, QStringList>> shortcuts{{"New Window", {"Ctrl+N", "Ctrl+Shift+N"}},
                                                                 {"Close Tab", {"Ctrl+W", "Ctrl+Shift+W"}},
                                                                 {"Quit", {"Ctrl+Q", "Ctrl+Shift+Q"}}};
    for (const auto &[text, keys] : shortcuts) {
        QStringList got;
        for (const QKeySequence &sequence : actionNamed(menus[0], text)->shortcuts())
            got.append(sequence.toString());
        EXPECT_EQ(got, keys) << text.toStdString();
    }
    EXPECT_EQ(actionNamed(menus[1], "Show Logs in File Manager")->shortcut().toString(), "Ctrl+Shift+L");

    // The menu's own New Window action adds a third window to the app's list.
    actionNamed(menus[0], "New Window")->trigger();
    EXPECT_EQ(app.windows().size(), 3);
}

// Show Logs must open the log folder, Copy Log File Path must put the log file URL on the
// clipboard, and About must open only one window however often it is triggered.
TEST(TamberlynAppTest, HelpCommandsOpenTheLogFolderCopyThePathAndShowOneAbout)
{
    EnvironmentGuard noKubeconfig("KUBECONFIG", QStringLiteral("/nonexistent/kubeconfig"));
    TamberlynApp app(testFactory());
    MainWindow *window = app.newWindow();
    QMenu *help = window->menuBar()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly).value(1);
    ASSERT_TRUE(help);

    // Catches file URLs so Show Logs opens nothing on the desktop; the caught URL must point at
    // the log directory.
    UrlCatcher files(QStringLiteral("file"));
    actionNamed(help, "Show Logs in File Manager")->trigger();
    EXPECT_EQ(files.last().toLocalFile(), AppLogger::shared().logDirectory());

    actionNamed(help, "Copy Log File Path")->trigger();
    const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    // Only a plain-text format is on the clipboard, holding the log file URL.
    EXPECT_EQ(copied->formats(), QStringList({"text/plain"}));
    EXPECT_EQ(copied->text(), AppLogger::shared().logFileURL());

    actionNamed(help, "About Tamberlyn")->trigger();
    QWidget *about = app.aboutWindow();
    ASSERT_TRUE(about);
    // A second trigger while About is open must reuse the first window, not create another.
    actionNamed(help, "About Tamberlyn")->trigger();
    EXPECT_EQ(app.aboutWindow(), about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->windowTitle(), "About Tamberlyn");
    // With WA_QuitOnClose off, closing the About window by itself does not end the application.
    EXPECT_FALSE(about->testAttribute(Qt::WA_QuitOnClose));
    // Counts visible top-level widgets with the About title, to catch a second copy that
    // aboutWindow() would not report.
    int abouts = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        abouts += top->isVisible() && top->windowTitle() == "About Tamberlyn";
    EXPECT_EQ(abouts, 1);

    // Escape and Ctrl+W close it, typed to what has the focus in it.
    for (const QKeyCombination keys : {QKeyCombination(Qt::Key_Escape), Qt::CTRL | Qt::Key_W}) {
        SCOPED_TRACE(QKeySequence(keys).toString().toStdString());
        actionNamed(help, "About Tamberlyn")->trigger();
        QPointer<QWidget> shown = app.aboutWindow();
        // The window must become active so the key event reaches it the way a user's typing would.
        ASSERT_TRUE(shown && QTest::qWaitForWindowActive(shown));
        QWidget *focused = QApplication::focusWidget();
        // The key goes to the focused child inside the About window if there is one, else to the
        // window itself.
        QTest::keyClick(focused && shown->isAncestorOf(focused) ? focused : shown.data(), keys.key(), keys.keyboardModifiers());
        EXPECT_FALSE(shown && shown->isVisible()) << "the About window is still open";
        // The QPointer turns null only once the widget is deleted, so this checks that closing
        // destroys the window rather than hiding it; the next pass then opens a fresh one.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown; })) << "the closed About window was not deleted";
        // Closing About must leave the main window open.
        EXPECT_TRUE(window->isVisible());
    }
}

// Close Tab closes one tab and disconnects only its session; Quit then disconnects the remaining
// session and removes every window.
TEST(TamberlynAppTest, CloseTabAndQuitCloseTheSessionsOfEveryWindow)
{
    EnvironmentGuard noKubeconfig("KUBECONFIG", QStringLiteral("/nonexistent/kubeconfig"));
    TamberlynApp app(testFactory());
    MainWindow *window = app.newWindow();
    TabManager *tabs = window->content()->state()->tabManager();
    auto first = fakeTab("a"), second = fakeTab("b");
    tabs->addTab(first);
    tabs->addTab(second);
    QMenu *file = window->menuBar()->findChildren<QMenu *>(Qt::FindDirectChildrenOnly).value(0);
    // The expectations below show Close Tab acting on "b", the tab added last.
    actionNamed(file, "Close Tab")->trigger();
    EXPECT_EQ(tabs->tabs().size(), 1);
    EXPECT_EQ(fakeSessionOf(*second)->disconnectCalls, 1);

    actionNamed(file, "Quit")->trigger();
    // Delivers pending deferred deletions, so windows Quit scheduled for deletion are gone before
    // the list is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app.windows().isEmpty());
    EXPECT_EQ(fakeSessionOf(*first)->disconnectCalls, 1);
    // The first tab's session must have been both asked to disconnect and reached the disconnected
    // state.
    EXPECT_EQ(first->connectionState(), SessionConnectionState::disconnected());
}

} // namespace

#include "desktop/RDPFramebufferView.h"

#include <QKeyEvent>

namespace {

// A focused remote desktop takes every key but leaves Ctrl+Shift+N, W, Q and L to the window.
TEST(WindowKeysTest, TheRemoteDesktopLetsTheWindowsCtrlShiftKeysThrough)
{
    // Each case sends a ShortcutOverride event straight to a bare canvas: accepting it means the
    // canvas keeps the key, leaving it unaccepted lets the window's shortcut run. Ctrl+W alone and
    // Ctrl+Shift+C stay with the canvas.
    RDPFramebufferView canvas;
    const std::vector<std::pair<QKeyCombination, bool>> cases{
        {Qt::CTRL | Qt::SHIFT | Qt::Key_N, false}, {Qt::CTRL | Qt::SHIFT | Qt::Key_W, false},
        {Qt::CTRL | Qt::SHIFT | Qt::Key_Q, false}, {Qt::CTRL | Qt::SHIFT | Qt::Key_L, false},
        {Qt::CTRL | Qt::Key_W, true},              {Qt::CTRL | Qt::SHIFT | Qt::Key_C, true}};
    for (const auto &[combination, taken] : cases) {
        QKeyEvent override(QEvent::ShortcutOverride, combination.key(), combination.keyboardModifiers());
        // Starts unaccepted so the result shows only what the canvas decided.
        override.setAccepted(false);
        QCoreApplication::sendEvent(&canvas, &override);
        EXPECT_EQ(override.isAccepted(), taken) << QKeySequence(combination).toString().toStdString();
    }
}

} // namespace

#include <QTimer>

namespace {

// At its end the application lets a session that is still disconnecting finish, within a limit.
TEST(TamberlynAppTest, TheEndWaitsForASessionStillTearingDown)
{
    // The QPointer outlives the inner scope, so after the app is destroyed it shows whether the
    // session was deleted.
    QPointer<FakeSession> session;
    {
        EnvironmentGuard noKubeconfig("KUBECONFIG", QStringLiteral("/nonexistent/kubeconfig"));
        TamberlynApp app(testFactory());
        MainWindow *window = app.newWindow();
        // The tab's session starts out still disconnecting.
        auto tab = fakeTab("a", SessionKind::Case::rdp, "RDP", SessionConnectionState::disconnecting());
        session = fakeSessionOf(*tab);
        window->content()->state()->tabManager()->addTab(tab);
        // Drops the test's own reference to the tab, leaving the tab manager's.
        tab.reset();
        // After 100 ms the session reports disconnected; the session is the timer's context, so
        // the callback is dropped if the session goes first. This timer can only fire if leaving
        // the scope runs the event loop for a while.
        QTimer::singleShot(100, session, [session] { session->setState(SessionConnectionState::disconnected()); });
    }
    // Once the app is gone, the session must be deleted and no session backend may remain alive.
    EXPECT_FALSE(session);
    EXPECT_EQ(SessionBackend::liveCount(), 0);
}

} // namespace
