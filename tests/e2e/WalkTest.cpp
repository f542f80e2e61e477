// The application on a real X server, driven as a user drives it, against every real peer.

#include "app/ContentView.h"
#include "app/ContentViewState.h"
#include "app/MainWindow.h"
#include "app/SessionTab.h"
#include "app/TabBarView.h"
#include "app/TabItemView.h"
#include "app/TabManager.h"
#include "app/TamberlynApp.h"
#include "browser/BrowserItemList.h"
#include "browser/GuestServiceRow.h"
#include "browser/KubeBrowserView.h"
#include "desktop/RDPFramebufferView.h"
#include "kube/KubernetesService.h"
#include "e2e/E2eEnvironment.h"
#include "e2e/E2eUi.h"
#include "e2e/E2eWorld.h"
#include "support/ShownPart.h"
#include "terminal/views/TerminalView.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>

#include <cstdio>

namespace {

// Click-to-connected times, printed at the end of the walk for the log.
struct Timing {
    QString what;
    qint64 milliseconds;
};

class Walk
{
public:
    // Keeps a reference to the application and a plain pointer to the window; the window is closed
    // by the test's CloseWindows guard, not by this object.
    explicit Walk(TamberlynApp &application, MainWindow *mainWindow) : app(application), window(mainWindow) {}

    // Each accessor walks down from the window on every call instead of caching, so a waiting
    // predicate always sees the widgets that exist at that moment.
    ContentView *content() const { return window->content(); }
    TabManager *tabs() const { return content()->state()->tabManager(); }
    KubeBrowserView *browser() const { return content()->browser(); }

    // The session tab with the name that was added last, once it exists.
    std::shared_ptr<SessionTab> newestTab(const QString &name) const
    {
        // Walks the list backwards so the tab added last wins: win-desk ends up with four tabs
        // (RDP, SSH, VNC, serial), and a forward search would keep returning the RDP one.
        const auto &list = tabs()->tabs();
        for (auto it = list.crbegin(); it != list.crend(); ++it)
            if ((*it)->name() == name)
                return *it;
        // No tab carries that name yet; the caller keeps polling.
        return nullptr;
    }

    // Waits for `count` tabs, the newest named `name` selected and connected; records the time
    // since `clicked`.
    std::shared_ptr<SessionTab> waitConnected(int count, const QString &name, const QElapsedTimer &clicked, const QString &what)
    {
        // Filled as a side effect of the predicate below, so the second wait can use it.
        std::shared_ptr<SessionTab> tab;
        // The exact count is what makes this find the new tab: while the count is still short,
        // `&&` skips the assignment, so an older tab of the same name (for example the RDP tab
        // while waiting for the SSH tab at count 2) is never taken.
        if (!waitUntil([&] { return tabs()->tabs().size() == count && (tab = newestTab(name)); },
                       QStringLiteral("a new tab \"%1\"").arg(name)))
            return nullptr;
        // An error state also ends this wait, so a failed connection shows up at once with its
        // message instead of running out the timeout.
        const bool connected = waitUntil(
            [&] {
                const auto state = tab->connectionState();
                return state.kind == SessionConnectionState::Case::connected || state.kind == SessionConnectionState::Case::error;
            },
            QStringLiteral("the %1 tab connected").arg(what));
        // Read right after the wait, so the time covers click to connected, including the polling
        // delay.
        const qint64 elapsed = clicked.elapsed();
        if (!connected)
            return nullptr;
        // Reports the tab's own message when the state is error rather than connected.
        EXPECT_EQ(tab->connectionState().kind, SessionConnectionState::Case::connected)
            << what.toStdString() << ": " << tab->connectionState().message.toStdString();
        // Only connected tabs are recorded in `timings` and returned.
        if (tab->connectionState().kind != SessionConnectionState::Case::connected)
            return nullptr;
        timings.append({what, elapsed});
        // Printed and flushed now, so the line is in the log even if a later step aborts the test.
        std::printf("e2e timing: %s: click to connected %lld ms\n", qPrintable(what), static_cast<long long>(elapsed));
        std::fflush(stdout);
        // A new session tab is expected to become the selected one.
        EXPECT_EQ(tabs()->selectedTabID(), tab->id());
        return tab;
    }

    // Returns null while the tab's content widget is missing or hidden, so callers never search
    // the page of an unselected tab.
    QWidget *tabContent(const std::shared_ptr<SessionTab> &tab) const
    {
        QWidget *widget = content()->tabContent(tab->id());
        return widget && widget->isVisible() ? widget : nullptr;
    }

    // The remote desktop of a tab shows the peer's colour on screen, in the middle of its canvas.
    bool waitForCanvasColour(const std::shared_ptr<SessionTab> &tab, const QColor &colour, const QString &what)
    {
        // Looked up again on every poll, because the canvas may be created only after the tab
        // connects.
        RDPFramebufferView *canvas = nullptr;
        return waitUntil(
            [&] {
                QWidget *holder = tabContent(tab);
                canvas = holder ? holder->findChild<RDPFramebufferView *>() : nullptr;
                // Compares the pixel on screen at the canvas centre with the peer's colour, so the
                // check passes only once the remote frame is actually drawn.
                return canvas && canvas->isVisible() && screenPixel(canvas, canvas->rect().center()) == colour;
            },
            QStringLiteral("%1's colour %2 on the canvas").arg(what, colour.name()));
    }

    // Types a command into a tab's terminal and waits for its output.
    bool runInTerminal(const std::shared_ptr<SessionTab> &tab, const QString &command, const QString &output, const QString &what)
    {
        // Looked up again on every poll, as with the canvas, because the terminal can appear after
        // the tab does.
        TerminalView *terminal = nullptr;
        if (!waitUntil(
                [&] {
                    QWidget *holder = tabContent(tab);
                    terminal = holder ? holder->findChild<TerminalView *>() : nullptr;
                    return reachable(terminal);
                },
                QStringLiteral("the %1 terminal").arg(what)))
            return false;
        // A sheet that just closed can leave the window inactive, and then the click below would
        // not bring keyboard focus.
        activate();
        click(terminal->textView()->viewport());
        // Typing before focus arrives would send the keys elsewhere, so the walk waits for it.
        if (!waitUntil([&] { return terminal->textView()->hasFocus(); }, QStringLiteral("keyboard focus in the %1 terminal").arg(what)))
            return false;
        // The command and Return go straight to the text view as key events.
        QTest::keyClicks(terminal->textView(), command);
        QTest::keyClick(terminal->textView(), Qt::Key_Return);
        // The expected output must differ from the typed text: for "echo ssh-$((6*7))" the echoed
        // line shows "ssh-$((6*7))", and only the remote shell's answer contains "ssh-42".
        return waitUntil([&] { return terminal->textView()->toPlainText().contains(output); },
                         QStringLiteral("\"%1\" in the %2 terminal").arg(output, what));
    }

    // Gives the window the keyboard again once a sheet or dialog closed, where the window manager
    // has not yet.
    void activate()
    {
        // Does nothing when the window is already active. Otherwise the result of the wait is
        // ignored, and a later wait reports the problem.
        if (!window->isActiveWindow()) {
            window->activateWindow();
            waitUntil([&] { return window->isActiveWindow(); }, QStringLiteral("the main window active"));
        }
    }

    // Clicks a browser row; the selection's detail shows (no tab selected).
    bool selectRow(const QString &name)
    {
        // The detail pane must be reachable and no tab selected; because of `&&`, nothing is
        // waited for if the row could not be clicked.
        return clickRow(browser()->itemList(), name)
            && waitUntil([&] { return !tabs()->selectedTabID() && reachable(content()->detailPane()); },
                         QStringLiteral("the detail of %1").arg(name));
    }

    // Held only so the walk can be built with the application; no helper here reads it.
    TamberlynApp &app;
    MainWindow *window;
    // Appended in connection order by waitConnected and printed as a table at the end of the test.
    QList<Timing> timings;
};

// Returns the Connect button of the first visible guest-service row for `service`, or null for a
// null root, a row that is absent or hidden, or a row without such a button; it is cheap enough to
// call on every poll.
QAbstractButton *serviceConnectButton(QWidget *root, VMGuestService service)
{
    if (!root)
        return nullptr;
    for (GuestServiceRow *row : root->findChildren<GuestServiceRow *>())
        if (row->service() == service && row->isVisible())
            return buttonNamed(row, QStringLiteral("Connect"));
    return nullptr;
}

} // namespace

TEST(EndToEnd, UserWalksThroughEverySessionKind)
{
    // The test needs the environment that E2eEnvironment::current points to (display, kubeconfig);
    // without it the ASSERT ends the test.
    E2eEnvironment *environment = E2eEnvironment::current;
    ASSERT_TRUE(environment);
    // The world starts the peers from the kubeconfig path; a non-empty `failure` means one of them
    // did not come up.
    E2eWorld world(environment->kubeconfigPath);
    ASSERT_TRUE(world.failure.isEmpty()) << "a peer did not start: " << world.failure.toStdString();

    // Declaration order sets destruction order: closeWindows, declared after `app`, is destroyed
    // before it, and `world`, declared before `app`, outlives it. That is the order the comment
    // below asks for.
    TamberlynApp app;
    // However the walk ends, its windows close as a user closes them (their tabs end with them)
    // before the application and the peers go.
    struct CloseWindows {
        TamberlynApp &app;
        ~CloseWindows()
        {
            for (MainWindow *open : app.windows())
                open->close();
            if (app.aboutWindow())
                app.aboutWindow()->close();
            // Runs pending events once, so the close requests are handled while the application
            // still exists.
            QTest::qWait(0);
        }
    } closeWindows{app};
    // A fixed size and position make the screenshots and the "shown whole" checks repeatable; step
    // 13 shrinks the window and then restores this size.
    MainWindow *window = app.newWindow();
    window->resize(1440, 900);
    window->move(40, 30);
    Walk walk(app, window);
    // The window must be exposed before it can be activated and clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window)) << "the main window was never shown";
    walk.activate();

    // 01: the window opens on the current context of the imported kubeconfig.
    ASSERT_TRUE(waitUntil([&] { return rowWithText(walk.browser()->itemList(), QStringLiteral("debug-shell")).isValid(); },
                          QStringLiteral("pod debug-shell of context staging, namespace default")));
    // The context picker starts on the kubeconfig's current context.
    EXPECT_EQ(walk.browser()->contextPicker()->currentText(), QStringLiteral("staging"));
    saveScreenshot(QStringLiteral("01-started-staging-default"));

    // 02: the user picks context "lab" and namespace "lb-vms".
    ASSERT_TRUE(pickFromCombo(walk.browser()->contextPicker(), QStringLiteral("lab")));
    // The context is picked first and then the namespace, as a user picks them.
    ASSERT_TRUE(pickFromCombo(walk.browser()->namespacePicker(), QStringLiteral("lb-vms")));
    // Both machines, the running one and the stopped one, must be listed before the walk goes on.
    ASSERT_TRUE(waitUntil([&] { return rowWithText(walk.browser()->itemList(), QStringLiteral("win-desk")).isValid()
                                       && rowWithText(walk.browser()->itemList(), QStringLiteral("build-box")).isValid(); },
                          QStringLiteral("machines win-desk and build-box in lb-vms")));
    saveScreenshot(QStringLiteral("02-lb-vms"));

    // 03: the running machine's scan finds RDP and SSH through its launcher pod. The walk waits
    // for the scan's end ("Rescan" shows), then reads what it found.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("win-desk")));
    // "Rescan" shows only after the scan ended, so the service buttons checked next are final.
    ASSERT_TRUE(waitUntil([&] { return buttonNamed(walk.content()->detailPane(), QStringLiteral("Rescan")) != nullptr; },
                          QStringLiteral("the end of the scan of win-desk")));
    // No wait here: the scan is over, so a missing button is a real failure.
    ASSERT_TRUE(serviceConnectButton(walk.content()->detailPane(), VMGuestService::rdp)
                && serviceConnectButton(walk.content()->detailPane(), VMGuestService::ssh))
        << "RDP and SSH found by the scan of win-desk";
    // EXPECT rather than ASSERT: a missing operating-system label is reported but does not stop
    // the walk.
    EXPECT_TRUE(waitUntil([&] { return labelShowing(walk.content()->detailPane(), QStringLiteral("Windows Server 2022")); },
                          QStringLiteral("the guest's operating system")));
    saveScreenshot(QStringLiteral("03-win-desk-scanned"));

    // 04: RDP through the scan's "Connect" with a saved login from the sheet.
    click(serviceConnectButton(walk.content()->detailPane(), VMGuestService::rdp));
    ASSERT_TRUE(waitUntil([&] { return reachable(walk.content()->credentialsSheet()); }, QStringLiteral("the credentials sheet")));
    // Set inside the predicate; if several rows show the login, the last one found is kept.
    QWidget *loginRow = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *row : walk.content()->credentialsSheet()->findChildren<QWidget *>(QStringLiteral("credentialRow")))
            if (reachable(row) && labelShowing(row, QStringLiteral("pomvade")))
                loginRow = row;
        return loginRow != nullptr;
    }, QStringLiteral("the saved login \"pomvade\" in the sheet")));
    // The sheet opens with the keyboard on its first login; Return, typed as a user types it,
    // connects with that login.
    ASSERT_TRUE(waitUntil([&] { return loginRow->hasFocus() && walk.content()->credentialsSheet()->isActiveWindow(); },
                          QStringLiteral("the keyboard on the first login of the active sheet")));
    // Taken while the sheet shows the saved logins.
    saveScreenshot(QStringLiteral("04-rdp-credentials"));
    // Started just before the key press, so the RDP timing covers key press to connected.
    QElapsedTimer clicked;
    clicked.start();
    // The key goes through the X server with xdotool, so it reaches whichever window the window
    // manager focused; that is why the sheet's active state was awaited above.
    ASSERT_TRUE(environment->display.runClient(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")}))
        << "xdotool could not type Return";
    // The first session tab of the walk, so the count is 1.
    auto rdp = walk.waitConnected(1, QStringLiteral("win-desk"), clicked, QStringLiteral("RDP through the port-forward"));
    ASSERT_TRUE(rdp);
    // The canvas must show the colour named by E2eWorld::rdpColour, the colour the RDP peer
    // serves.
    ASSERT_TRUE(walk.waitForCanvasColour(rdp, QColor(QLatin1String(E2eWorld::rdpColour)), QStringLiteral("the RDP desktop")));
    saveScreenshot(QStringLiteral("05-rdp-connected"));

    // 06: SSH to the same machine, with a login typed into the sheet.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("win-desk")));
    QAbstractButton *sshConnect = nullptr;
    // Waited for, because selecting the row again rebuilds the detail pane and rescans it.
    ASSERT_TRUE(waitUntil([&] { return (sshConnect = serviceConnectButton(walk.content()->detailPane(), VMGuestService::ssh)); },
                          QStringLiteral("SSH's Connect in the scan of win-desk")));
    click(sshConnect);
    // clickButton takes a function that returns the container, so the sheet is read again on each
    // try while it opens.
    ASSERT_TRUE(clickButton([&] { return walk.content()->credentialsSheet(); }, QStringLiteral("Use other credentials...")));
    QDialog *sheet = walk.content()->credentialsSheet();
    // Both login fields are found by object name in the sheet that is open now.
    auto *username = sheet->findChild<QLineEdit *>(QStringLiteral("username"));
    auto *password = sheet->findChild<QLineEdit *>(QStringLiteral("password"));
    ASSERT_TRUE(waitUntil([&] { return reachable(username) && reachable(password); }, QStringLiteral("the login form of the sheet")));
    click(username);
    // The credentials come from the SSH peer itself, so they match what it accepts.
    QTest::keyClicks(username, world.sshd->username());
    click(password);
    QTest::keyClicks(password, world.sshd->password());
    QAbstractButton *connectButton = buttonNamed(sheet, QStringLiteral("Connect"));
    ASSERT_TRUE(connectButton) << "the sheet's Connect";
    // Restarted just before the click that starts the SSH connection.
    clicked.restart();
    click(connectButton);
    // Second tab, again named win-desk; the count makes newestTab return the SSH tab and not the
    // RDP one.
    auto ssh = walk.waitConnected(2, QStringLiteral("win-desk"), clicked, QStringLiteral("SSH through the port-forward"));
    ASSERT_TRUE(ssh);
    ASSERT_TRUE(walk.runInTerminal(ssh, QStringLiteral("echo ssh-$((6*7))"), QStringLiteral("ssh-42"), QStringLiteral("SSH")));
    saveScreenshot(QStringLiteral("06-ssh-connected"));

    // 07: the machine's VNC console, through the API server's vnc stream to Xvnc.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("win-desk")));
    clicked.restart();
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("VNC")));
    // Third tab, the VNC console of the same machine.
    auto vnc = walk.waitConnected(3, QStringLiteral("win-desk"), clicked, QStringLiteral("VNC through the API server"));
    ASSERT_TRUE(vnc);
    ASSERT_TRUE(walk.waitForCanvasColour(vnc, QColor(QLatin1String(E2eWorld::vncColour)), QStringLiteral("the VNC desktop")));
    saveScreenshot(QStringLiteral("07-vnc-console"));

    // 08: its serial console, a real shell behind the console stream.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("win-desk")));
    clicked.restart();
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Serial Console")));
    // Fourth tab, the serial console; the "console-42" check proves a shell answers behind it.
    auto console = walk.waitConnected(4, QStringLiteral("win-desk"), clicked, QStringLiteral("serial console"));
    ASSERT_TRUE(console);
    ASSERT_TRUE(walk.runInTerminal(console, QStringLiteral("echo console-$((6*7))"), QStringLiteral("console-42"), QStringLiteral("serial console")));
    saveScreenshot(QStringLiteral("08-serial-console"));

    // 09: the stopped machine is started from its pane; the cluster then runs it.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("build-box")));
    // Starting is checked at the API server: the walk waits until a PUT to the machine's start
    // subresource is recorded.
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Start")));
    // The click only sends the request; it arrives asynchronously, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !world.server->recordedRequests(QStringLiteral("PUT"),
                                           QStringLiteral("/apis/subresources.kubevirt.io/v1/namespaces/lb-vms/virtualmachines/build-box/start")).isEmpty(); },
                          QStringLiteral("the start request of build-box at the API server")));
    // What the cluster's controller does next: an instance with its launcher pod, running.
    world.server->patchScenario(QJsonDocument::fromJson(R"({
        "virtualmachines": {"lb-vms": [
            {"metadata": {"name": "win-desk", "namespace": "lb-vms", "labels": {"os": "windows"}},
             "spec": {"running": true}, "status": {"printableStatus": "Running", "ready": true}},
            {"metadata": {"name": "build-box", "namespace": "lb-vms"},
             "spec": {"running": true}, "status": {"printableStatus": "Running", "ready": true}}]},
        "pods": {"lb-vms": [
            {"metadata": {"name": "virt-launcher-win-desk-7xk2p", "namespace": "lb-vms",
                          "labels": {"kubevirt.io": "virt-launcher", "vm.kubevirt.io/name": "win-desk"}},
             "spec": {"nodeName": "node-a", "containers": [{"name": "compute"}]}, "status": {"phase": "Running"}},
            {"metadata": {"name": "virt-launcher-build-box-q8m4d", "namespace": "lb-vms",
                          "labels": {"kubevirt.io": "virt-launcher", "vm.kubevirt.io/name": "build-box"}},
             "spec": {"nodeName": "node-b", "containers": [{"name": "compute"}]}, "status": {"phase": "Running"}}]},
        "virtualmachineinstances": {"lb-vms": [
            {"metadata": {"name": "win-desk", "namespace": "lb-vms"}, "status": {"phase": "Running", "nodeName": "node-a"}},
            {"metadata": {"name": "build-box", "namespace": "lb-vms"}, "status": {"phase": "Running", "nodeName": "node-b"}}]}
    })").object());
    // The browser's refresh button, found by object name, makes it read the patched cluster state
    // now.
    click(walk.browser()->findChild<QWidget *>(QStringLiteral("refreshButton")));
    ASSERT_TRUE(waitUntil([&] {
        // Looked up on every poll; it stays null while no detail pane exists.
        auto *phase = walk.content()->detailPane() ? walk.content()->detailPane()->findChild<QLabel *>(QStringLiteral("phase")) : nullptr;
        return phase && phase->isVisible() && phase->text().contains(QStringLiteral("Running"));
    }, QStringLiteral("build-box shown as Running")));
    // The started machine is scanned too; EXPECT only, so a slow scan is reported but does not end
    // the walk.
    EXPECT_TRUE(waitUntil([&] { return buttonNamed(walk.content()->detailPane(), QStringLiteral("Rescan")); },
                          QStringLiteral("the scan of the started build-box finished")));
    saveScreenshot(QStringLiteral("09-build-box-started"));

    // 10: a shell in a stand-alone pod of namespace "lt-apps".
    ASSERT_TRUE(pickFromCombo(walk.browser()->namespacePicker(), QStringLiteral("lt-apps")));
    // The pod is in the namespace just picked.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("toolbox")));
    clicked.restart();
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Shell")));
    // Fifth tab; the pod's shell is named after the pod.
    auto shell = walk.waitConnected(5, QStringLiteral("toolbox"), clicked, QStringLiteral("pod shell"));
    ASSERT_TRUE(shell);
    ASSERT_TRUE(walk.runInTerminal(shell, QStringLiteral("echo pod-$((6*7))"), QStringLiteral("pod-42"), QStringLiteral("pod shell")));
    saveScreenshot(QStringLiteral("10-pod-shell"));

    // 11: the Deployment scaled up, the Job deleted through its confirmation.
    ASSERT_TRUE(walk.selectRow(QStringLiteral("web")));
    // The result is checked in the cluster's state, not in the UI.
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Scale Up")));
    ASSERT_TRUE(waitUntil([&] {
        const QJsonObject scenario = world.server->scenario();
        const QJsonArray deployments = scenario.value(QStringLiteral("deployments")).toObject().value(QStringLiteral("lt-apps")).toArray();
        // Missing keys give 0 through QJsonValue::toInt, so an incomplete scenario simply keeps
        // the wait going until spec.replicas of the first Deployment in lt-apps reads 3.
        return !deployments.isEmpty() && deployments.first().toObject().value(QStringLiteral("spec")).toObject().value(QStringLiteral("replicas")).toInt() == 3;
    }, QStringLiteral("Deployment web at 3 replicas in the cluster")));
    saveScreenshot(QStringLiteral("11-web-scaled-up"));
    ASSERT_TRUE(walk.selectRow(QStringLiteral("nightly-report")));
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Delete")));
    QMessageBox *confirmation = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The confirmation is a top-level message box; only a visible one whose text names the Job
        // counts.
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible() && box->text().contains(QStringLiteral("nightly-report")))
                confirmation = box;
        return confirmation != nullptr;
    }, QStringLiteral("the delete confirmation of nightly-report")));
    saveScreenshot(QStringLiteral("12-delete-confirmation"));
    // The Delete inside the confirmation, not the pane's own Delete button.
    ASSERT_TRUE(clickButton([&] { return confirmation; }, QStringLiteral("Delete")));
    // The Job's row must leave the list after the confirmation.
    ASSERT_TRUE(waitUntil([&] { return !rowWithText(walk.browser()->itemList(), QStringLiteral("nightly-report")).isValid(); },
                          QStringLiteral("the Job's row gone")));

    // 12: saved SSH and VNC connections made in the form, connected directly to the same peers.
    click(walk.content()->modeButton(1));
    // Fills one connection form and adds it. Returns false at the first step that fails, so the
    // ASSERT around each call reports it.
    const auto addConnection = [&](const QString &name, const QString &protocol, quint16 port, const QString &user, const QString &secret) {
        if (!clickButton([&] { return walk.content(); }, QStringLiteral("New Connection")))
            return false;
        QDialog *form = nullptr;
        // Assigned inside the predicate on every poll until the form is reachable.
        if (!waitUntil([&] { return reachable(form = walk.content()->formSheet()); }, QStringLiteral("the connection form")))
            return false;
        // Clicks the field, selects any text already in it so the typed text replaces it (a
        // prefilled port, for example), and returns false if the field cannot be reached.
        const auto type = [&](const char *field, const QString &text) {
            auto *edit = form->findChild<QLineEdit *>(QLatin1String(field));
            if (!reachable(edit))
                return false;
            click(edit);
            edit->selectAll();
            QTest::keyClicks(edit, text);
            return true;
        };
        // The direct connections go to the peers on the loopback address, without the cluster in
        // between.
        if (!type("name", name) || !pickFromCombo(form->findChild<QComboBox *>(QStringLiteral("protocol")), protocol)
            || !type("hostname", QStringLiteral("127.0.0.1")) || !type("port", QString::number(port)))
            return false;
        // An empty user skips both login fields; the VNC connection below passes none.
        if (!user.isEmpty() && (!type("username", user) || !type("password", secret)))
            return false;
        // Screenshots the filled form for SSH and VNC only, named for example "13-form-ssh".
        if (protocol != QStringLiteral("RDP"))
            saveScreenshot(QStringLiteral("13-form-") + protocol.toLower());
        // Added only once the form has closed again.
        return clickButton([&] { return form; }, QStringLiteral("Add"))
            && waitUntil([&] { return !walk.content()->formSheet(); }, QStringLiteral("the form closed after Add"));
    };
    ASSERT_TRUE(addConnection(QStringLiteral("Build host SSH"), QStringLiteral("SSH"), world.sshd->port(), world.sshd->username(), world.sshd->password()));
    ASSERT_TRUE(addConnection(QStringLiteral("Kiosk VNC"), QStringLiteral("VNC"), world.vnc->rfbPort(), {}, {}));
    // Saved connections are listed in the content's local list, not in the cluster browser.
    ASSERT_TRUE(clickRow(walk.content()->localList(), QStringLiteral("Build host SSH")));
    clicked.restart();
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Connect")));
    // Sixth tab, the saved SSH connection.
    auto savedSsh = walk.waitConnected(6, QStringLiteral("Build host SSH"), clicked, QStringLiteral("SSH direct"));
    ASSERT_TRUE(savedSsh);
    ASSERT_TRUE(walk.runInTerminal(savedSsh, QStringLiteral("echo direct-$((6*7))"), QStringLiteral("direct-42"), QStringLiteral("saved SSH")));
    saveScreenshot(QStringLiteral("14-saved-ssh"));
    ASSERT_TRUE(clickRow(walk.content()->localList(), QStringLiteral("Kiosk VNC")));
    clicked.restart();
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Connect")));
    // Seventh tab; the same VNC peer as step 07 draws the same colour.
    auto savedVnc = walk.waitConnected(7, QStringLiteral("Kiosk VNC"), clicked, QStringLiteral("VNC direct"));
    ASSERT_TRUE(savedVnc);
    ASSERT_TRUE(walk.waitForCanvasColour(savedVnc, QColor(QLatin1String(E2eWorld::vncColour)), QStringLiteral("the saved VNC desktop")));
    saveScreenshot(QStringLiteral("15-saved-vnc"));
    // The RDP peer directly too, for the forward's cost beside the direct connection.
    ASSERT_TRUE(addConnection(QStringLiteral("Shadow desktop RDP"), QStringLiteral("RDP"), world.rdp->server.port(),
                              QStringLiteral("pomvade"), QStringLiteral("pomvade")));
    // The RDP connection saved just above.
    ASSERT_TRUE(clickRow(walk.content()->localList(), QStringLiteral("Shadow desktop RDP")));
    clicked.restart();
    ASSERT_TRUE(clickButton([&] { return walk.content()->detailPane(); }, QStringLiteral("Connect")));
    // Eighth tab; its time sits in the table beside "RDP through the port-forward".
    auto savedRdp = walk.waitConnected(8, QStringLiteral("Shadow desktop RDP"), clicked, QStringLiteral("RDP direct"));
    ASSERT_TRUE(savedRdp);
    ASSERT_TRUE(walk.waitForCanvasColour(savedRdp, QColor(QLatin1String(E2eWorld::rdpColour)), QStringLiteral("the saved RDP desktop")));
    // Eight tabs: the newest, selected, is shown whole in the strip.
    TabItemView *lastTab = walk.content()->tabBar()->items().value(7);
    // QList::value returns null when there are fewer than eight items, so a short strip fails here
    // and not by a crash.
    ASSERT_TRUE(lastTab && lastTab->isSelected());
    EXPECT_TRUE(shownWhole(lastTab)) << "the selected eighth tab is cut off";
    saveScreenshot(QStringLiteral("15b-eight-tabs-last-selected"));

    // 13: an error alert: the API server fails the launcher pod's lookup of the next RDP connect.
    click(walk.content()->modeButton(0));
    // Back in the machines' namespace for the error case.
    ASSERT_TRUE(pickFromCombo(walk.browser()->namespacePicker(), QStringLiteral("lb-vms")));
    ASSERT_TRUE(walk.selectRow(QStringLiteral("win-desk")));
    QAbstractButton *rdpConnect = nullptr;
    // The button's pointer is kept and clicked after the resize checks.
    ASSERT_TRUE(waitUntil([&] { return (rdpConnect = serviceConnectButton(walk.content()->detailPane(), VMGuestService::rdp)); },
                          QStringLiteral("RDP's Connect in the scan of win-desk")));
    // The window at 800x600: the machine's pane scrolls to each of its buttons.
    window->resize(800, 600);
    // A resize on X can arrive later than the call, so the new size is waited for.
    ASSERT_TRUE(waitUntil([&] { return window->size() == QSize(800, 600); }, QStringLiteral("the window at 800x600")));
    saveScreenshot(QStringLiteral("16a-vm-pane-800x600"));
    // Each button is scrolled into view, and events are run once so the layout is updated before
    // it is checked.
    for (QAbstractButton *button : {buttonNamed(walk.content()->detailPane(), QStringLiteral("Force Restart")), rdpConnect}) {
        ASSERT_TRUE(button) << "a button of the pane is missing";
        scrollTo(button);
        QCoreApplication::processEvents();
        EXPECT_TRUE(shownWhole(button)) << "cut off at 800x600: " << button->accessibleName().toStdString() << button->text().toStdString();
    }
    // The full size is restored before the alert is produced.
    window->resize(1440, 900);
    // Every GET of the namespace's pod list now answers 500 with a Kubernetes Status body, so the
    // launcher-pod lookup of the next connect fails.
    world.server->inject(QStringLiteral("GET"), QStringLiteral("/api/v1/namespaces/lb-vms/pods"), 500,
                         QJsonObject{{QStringLiteral("kind"), QStringLiteral("Status")}, {QStringLiteral("apiVersion"), QStringLiteral("v1")},
                                     {QStringLiteral("status"), QStringLiteral("Failure")}, {QStringLiteral("code"), 500},
                                     {QStringLiteral("reason"), QStringLiteral("InternalError")},
                                     {QStringLiteral("message"), QStringLiteral("etcdserver: request timed out")}},
                         0, 0);
    click(rdpConnect);
    // Here the saved login is clicked, not chosen with Return as in step 04.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *row : walk.content()->credentialsSheet() ? walk.content()->credentialsSheet()->findChildren<QWidget *>(QStringLiteral("credentialRow")) : QList<QWidget *>{})
            if (reachable(row) && labelShowing(row, QStringLiteral("pomvade"))) {
                click(row);
                return true;
            }
        return false;
    }, QStringLiteral("the saved login in the sheet")));
    // The failure must appear as an alert rather than as a new tab.
    ASSERT_TRUE(waitUntil([&] { return reachable(walk.content()->alert()); }, QStringLiteral("an alert after the refused port-forward")));
    // The alert's text must name RDP; the full text is printed if it does not.
    EXPECT_TRUE(walk.content()->alert()->text().contains(QStringLiteral("RDP"))) << walk.content()->alert()->text().toStdString();
    saveScreenshot(QStringLiteral("16-error-alert"));
    // Cleared before dismissing the alert, so requests after this point succeed again.
    world.server->clearInjections();
    ASSERT_TRUE(clickButton([&] { return walk.content()->alert(); }, QStringLiteral("OK")));
    ASSERT_TRUE(waitUntil([&] { return !reachable(walk.content()->alert()); }, QStringLiteral("the alert dismissed")));

    // 14: About, from the Help menu.
    QMenuBar *bar = window->menuBar();
    // Found by text with the '&' mnemonic markers removed.
    QAction *help = nullptr;
    for (QAction *action : bar->actions())
        if (action->text().remove(QLatin1Char('&')) == QStringLiteral("Help"))
            help = action;
    ASSERT_TRUE(help) << "no Help menu";
    // Clicks the middle of the Help entry in the menu bar, as a pointer would.
    click(bar, bar->actionGeometry(help).center());
    ASSERT_TRUE(waitUntil([&] { return help->menu()->isVisible(); }, QStringLiteral("the Help menu open")));
    QAction *about = nullptr;
    for (QAction *action : help->menu()->actions())
        if (action->text() == QStringLiteral("About Tamberlyn"))
            about = action;
    ASSERT_TRUE(about) << "no About Tamberlyn item";
    click(help->menu(), help->menu()->actionGeometry(about).center());
    // The short exposure wait runs on each poll, so the window must be both visible and exposed.
    ASSERT_TRUE(waitUntil([&] { return app.aboutWindow() && app.aboutWindow()->isVisible() && QTest::qWaitForWindowExposed(app.aboutWindow(), 100); },
                          QStringLiteral("the About window")));
    // The label must show the version string defined at build time.
    EXPECT_TRUE(labelShowing(app.aboutWindow(), QStringLiteral("Version " TAMBERLYN_VERSION)));
    saveScreenshot(QStringLiteral("17-about"));
    // Escape closes it: the key goes, as a user's does, to the window the manager gave the focus.
    ASSERT_TRUE(waitUntil([&] { return app.aboutWindow() && app.aboutWindow()->isActiveWindow(); },
                          QStringLiteral("the About window active")));
    // As in step 04, xdotool sends the key to the focused window, which is why the About window
    // must be active first.
    ASSERT_TRUE(environment->display.runClient(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Escape")}))
        << "xdotool could not type Escape";
    // The application must drop its About window once the window closes.
    ASSERT_TRUE(waitUntil([&] { return !app.aboutWindow(); }, QStringLiteral("the About window closed by Escape")));

    // 15: a second window from the keyboard (Ctrl+N) while the search field has focus.
    auto *search = walk.browser()->findChild<QLineEdit *>(QStringLiteral("searchField"));
    // The search field, found by object name, must be reachable before it is clicked.
    ASSERT_TRUE(reachable(search));
    walk.activate();
    click(search);
    ASSERT_TRUE(waitUntil([&] { return search->hasFocus(); }, QStringLiteral("focus in the search field")));
    // Ctrl+N goes to the line edit that has focus, so the shortcut must work while a text field
    // holds the keyboard.
    QTest::keyClick(search, Qt::Key_N, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return app.windows().size() == 2 && QTest::qWaitForWindowExposed(app.windows().last(), 100); },
                          QStringLiteral("a second window after Ctrl+N")));
    // The window added last is the one Ctrl+N opened.
    MainWindow *second = app.windows().last();
    // The new window starts without any session tabs.
    EXPECT_TRUE(second->content()->state()->tabManager()->tabs().isEmpty());
    // Its own browser must also list win-desk.
    EXPECT_TRUE(waitUntil([&] { return rowWithText(second->content()->browser()->itemList(), QStringLiteral("win-desk")).isValid(); },
                          QStringLiteral("the shared list in the second window")));
    saveScreenshot(QStringLiteral("18-second-window"));

    // Prints all recorded times in connection order: labels left-aligned in 32 columns,
    // milliseconds right-aligned in 6.
    std::printf("e2e timings (click to connected):\n");
    for (const Timing &timing : walk.timings)
        std::printf("  %-32s %6lld ms\n", qPrintable(timing.what), static_cast<long long>(timing.milliseconds));
    // Flushed so the table is in the log before the test's cleanup runs.
    std::fflush(stdout);
}
