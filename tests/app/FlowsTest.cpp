// The connect flows and the machine requests against the fake cluster: what each tab is, what
// each session was asked, the alerts before a tab exists, and the requests the cluster received.

#include "app/AppTestSupport.h"
#include "app/RDPSessionBackend.h"
#include "rdp/RDPSessionManager.h"
#include "terminal/SSHSessionManager.h"
#include "vnc/VNCSessionManager.h"
#include "streams/PortForwardManager.h"
#include "support/EnvironmentGuard.h"
#include "support/KubeconfigWriter.h"
#include "support/RunSync.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// Adds two helpers to the window fixture: one switches the cluster's user to the exec plugin, and
// one builds a window whose VNC sessions are real.
class FlowsTest : public WindowTest
{
protected:
    // Switches the cluster's user to an exec plugin that fails.
    void useFailingPlugin() { usePlugin({"fail", "token denied"}); }

    // Switches the cluster's user to the test exec plugin with these arguments.
    void usePlugin(const QStringList &arguments)
    {
        // The folder and the guard are members, so the config file and KUBECONFIG outlast this
        // call for the rest of the test. A second call replaces both.
        m_folder = std::make_unique<QTemporaryDir>();
        const QString path = m_folder->filePath("config");
        KubeconfigWriter writer;
        writer.addCluster({"fake", server->serverURLText(), server->caPEM(), {}});
        KubeconfigWriter::User user;
        user.name = "plugin-user";
        // The arguments follow the script path; useFailingPlugin, for example, passes "fail" and
        // "token denied".
        user.exec = KubeconfigWriter::Exec{"/bin/sh", QStringList{TAMBERLYN_FIXTURES_DIR "/exec_plugin.sh"} + arguments, {}};
        writer.addUser(user);
        writer.addContext({"fake", "fake", "plugin-user", QStringLiteral("vms")});
        writer.setCurrentContext("fake");
        writer.write(path);
        m_guard = std::make_unique<EnvironmentGuard>("KUBECONFIG", path);
        // The service reloads at once, so every later flow fetches its token through this plugin.
        service().loadKubeConfig();
    }

    // A window whose VNC tabs are real sessions, the machine "win"'s VNC stream leading to
    // `vncServer`; null (with the test failed) when the server or the window cannot start.
    ContentView *windowWithRealVNCTo(QTcpServer &vncServer)
    {
        // Port 0 lets the system choose a free port, which serverPort() then reports to the
        // scenario.
        if (!vncServer.listen(QHostAddress::LocalHost, 0)) {
            ADD_FAILURE() << "no VNC stand-in: " << vncServer.errorString().toStdString();
            return nullptr;
        }
        // The scenario points the VNC stream of vms/win at the listening server.
        server->patchScenario(QJsonObject{{"vnc", QJsonObject{{"vms/win", vncServer.serverPort()}}}});
        SessionFactory factory = testFactory();
        // Only VNC is real; terminal sessions stay FakeTerminal.
        factory.vnc = SessionFactory::standard().vnc;
        ContentView *view = makeWindow(factory);
        return waitForLoaded() ? view : nullptr;
    }

    std::unique_ptr<QTemporaryDir> m_folder;
    std::unique_ptr<EnvironmentGuard> m_guard;
};

// The dynamic_cast returns null when the tab's session is not a `Session`.
template <typename Session>
Session *sessionOf(const std::shared_ptr<SessionTab> &tab)
{
    return dynamic_cast<Session *>(tab->kind().session.get());
}

// A saved connection of each protocol opens a selected tab that ends up connecting. The watcher
// records the state the tab had at the moment it was added.
TEST_F(FlowsTest, SavedConnectionsOpenASelectedConnectingTabOfTheirProtocol)
{
    ContentView *view = makeWindow();
    TabManager *tabs = view->state()->tabManager();
    struct Case {
        ConnectionProtocol protocol;
        SessionKind::Case kind;
        QString label;
    };
    const std::vector<Case> cases{{ConnectionProtocol::vnc, SessionKind::Case::vnc, "VNC"},
                                  {ConnectionProtocol::ssh, SessionKind::Case::ssh, "SSH"},
                                  {ConnectionProtocol::rdp, SessionKind::Case::rdp, "RDP"}};
    for (const Case &c : cases) {
        SavedConnection connection;
        connection.name = "target " + c.label;
        connection.connectionProtocol = c.protocol;
        connection.hostname = "127.0.0.1";
        connection.port = 1; // nothing listens: the session fails later, in its tab
        connection.username = "ada";
        SessionConnectionState atAdd;
        // The watcher reads the newest tab's state when tabsChanged fires, that is, before the
        // flow's connect call. It is disconnected right after, so later tab changes do not
        // overwrite it.
        auto watch = QObject::connect(tabs, &TabManager::tabsChanged, [&] { atAdd = tabs->tabs().last()->connectionState(); });
        view->controller()->connect(connection);
        QObject::disconnect(watch);
        const auto tab = tabs->tabs().last();
        EXPECT_EQ(tab->name(), connection.name);
        EXPECT_EQ(tab->kind().kind, c.kind);
        EXPECT_EQ(tab->protocolLabel(), c.label);
        EXPECT_EQ(tabs->selectedTab(), tab.get());
        EXPECT_EQ(tab->connectionState(), SessionConnectionState::connecting()) << c.label.toStdString();
        // Only VNC is connecting before its tab exists; RDP and SSH enter it in their connect call.
        EXPECT_EQ(atAdd.kind, c.kind == SessionKind::Case::vnc ? SessionConnectionState::Case::connecting
                                                                : SessionConnectionState::Case::disconnected);
    }
    // The VNC fake records host and port, and the terminal also records the username. The RDP tab
    // has a real session and no recorded call.
    EXPECT_EQ(sessionOf<FakeVNC>(tabs->tabs()[0])->call, QStringList({"direct", "127.0.0.1", "1"}));
    EXPECT_EQ(sessionOf<FakeTerminal>(tabs->tabs()[1])->call, QStringList({"direct", "127.0.0.1", "1", "ada"}));
    EXPECT_FALSE(view->state()->connectionError());
    // Every tab is closed here, which includes the real RDP session.
    tabs->closeAllTabs();
}

// A shell uses the pod's first container, or none at all. The console reaches the machine's
// console stream over a wss URL.
TEST_F(FlowsTest, AShellUsesThePodsFirstContainerOrNoneAndTheConsoleItsMachine)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    TabManager *tabs = view->state()->tabManager();
    view->controller()->openShell(podNamed("tools-0"));
    view->controller()->openShell(podNamed("bare-0"));
    view->controller()->openConsole(vmNamed("win"));
    // The flows fetch tokens before making tabs, so the three tabs are waited for.
    ASSERT_TRUE(waitFor([&] { return tabs->tabs().size() == 3; }, "three tabs"));
    EXPECT_EQ(tabs->tabs()[0]->protocolLabel(), "Shell");
    // The order is path, server URL, namespace, pod, container and token; "main" is tools-0's
    // first container.
    EXPECT_EQ(sessionOf<FakeTerminal>(tabs->tabs()[0])->call,
              QStringList({"exec", server->serverURLText(), "vms", "tools-0", "main", FakeApiServer::defaultToken}));
    EXPECT_EQ(sessionOf<FakeTerminal>(tabs->tabs()[1])->call.value(4), "<none>");
    EXPECT_EQ(tabs->tabs()[2]->name(), "win");
    EXPECT_EQ(tabs->tabs()[2]->protocolLabel(), "Console");
    const QString consoleURL = sessionOf<FakeTerminal>(tabs->tabs()[2])->call.value(1);
    EXPECT_TRUE(consoleURL.startsWith("wss://")) << consoleURL.toStdString();
    EXPECT_TRUE(consoleURL.endsWith("/namespaces/vms/virtualmachineinstances/win/console")) << consoleURL.toStdString();
    EXPECT_FALSE(view->state()->selectedVM()); // the console changes no selection
}

// With a failing plugin, the shell and console flows fail before any tab exists and raise the
// alert. VNC makes its tab first, so its failure lands in the tab's state instead.
TEST_F(FlowsTest, AFailingTokenPluginAlertsForShellAndConsoleButFailsInsideTheVNCTab)
{
    SessionFactory factory = testFactory();
    factory.vnc = SessionFactory::standard().vnc; // the real VNC session
    ContentView *view = makeWindow(factory);
    ASSERT_TRUE(waitForLoaded());
    const KubePod pod = podNamed("tools-0");
    const KubeVirtVM vm = vmNamed("win");
    // The plugin is switched only after loading, so the pod and machine above were fetched with
    // the earlier credentials.
    useFailingPlugin();
    TabManager *tabs = view->state()->tabManager();

    view->controller()->openShell(pod);
    ASSERT_TRUE(waitFor([&] { return view->state()->connectionError().has_value(); }, "the shell alert"));
    EXPECT_TRUE(view->state()->connectionError()->startsWith("Shell connection failed: ")) << view->state()->connectionError()->toStdString();
    EXPECT_TRUE(view->state()->connectionError()->contains("token denied"));
    // Dismissing clears the error, so the next wait sees only the console's error.
    view->controller()->dismissConnectionError();

    view->controller()->openConsole(vm);
    ASSERT_TRUE(waitFor([&] { return view->state()->connectionError().has_value(); }, "the console alert"));
    EXPECT_TRUE(view->state()->connectionError()->startsWith("Console connection failed: "));
    EXPECT_TRUE(tabs->tabs().isEmpty());
    view->controller()->dismissConnectionError();

    view->controller()->openVNC(vm);
    // No wait is needed here: the VNC tab exists as soon as openVNC returns.
    ASSERT_EQ(tabs->tabs().size(), 1);
    EXPECT_EQ(view->state()->selectedVM(), vm);
    const auto tab = tabs->tabs().first();
    // A VNCSessionManager shows the tab holds the real session, not the fake.
    ASSERT_TRUE(tab->kind().manager<VNCSessionManager>());
    ASSERT_TRUE(waitFor([&] { return tab->connectionState().kind == SessionConnectionState::Case::error; }, "the VNC error"));
    EXPECT_TRUE(tab->connectionState().message.startsWith("VNC connection failed: "));
    EXPECT_TRUE(tab->connectionState().message.contains("token denied"));
    EXPECT_FALSE(view->state()->connectionError());
}

// Guest RDP to "lin" fails before any tab is made. Connecting with credentials clears the pending
// request at once, the alert names the machine, and no connecting name is left behind.
TEST_F(FlowsTest, GuestRDPWithoutALauncherPodAlertsAndMakesNoTab)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    view->controller()->requestServiceConnection(VMGuestService::rdp, vmNamed("lin"));
    EXPECT_EQ(view->state()->pendingService(), VMGuestService::rdp);
    view->controller()->credentialsConnect("Administrator", "secret");
    EXPECT_FALSE(view->state()->pendingServiceVM());
    EXPECT_FALSE(view->state()->pendingService());
    ASSERT_TRUE(waitFor([&] { return view->state()->connectionError().has_value(); }, "the alert"));
    EXPECT_TRUE(view->state()->connectionError()->startsWith("VM RDP connection failed: "));
    EXPECT_TRUE(view->state()->connectionError()->contains("lin")) << view->state()->connectionError()->toStdString();
    EXPECT_TRUE(view->state()->tabManager()->tabs().isEmpty());
    EXPECT_FALSE(view->state()->connectingName());
}

TEST_F(FlowsTest, GuestRDPOpensItsTabOverAnActiveForwardThatReachesTheGuest)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    // The settle delay is shortened so the flow reaches the tab quickly.
    view->controller()->rdpSettleDelay = std::chrono::milliseconds(50);
    view->controller()->requestServiceConnection(VMGuestService::rdp, vmNamed("win"));
    view->controller()->credentialsConnect("Administrator", "secret");
    TabManager *tabs = view->state()->tabManager();
    // Either outcome ends the wait, so a failure shows its message in the assertion below instead
    // of a timeout.
    ASSERT_TRUE(waitFor([&] { return tabs->tabs().size() == 1 || view->state()->connectionError(); }, "the RDP tab"));
    ASSERT_FALSE(view->state()->connectionError()) << view->state()->connectionError()->toStdString();
    const auto tab = tabs->tabs().first();
    EXPECT_EQ(tab->name(), "win");
    EXPECT_EQ(tab->protocolLabel(), "RDP");
    ASSERT_TRUE(tab->portForwardManager());
    ASSERT_TRUE(tab->portForwardManager()->state().isActive());
    const SavedConnection connection = sessionOf<RDPSessionBackend>(tab)->connection();
    EXPECT_EQ(connection.hostname, "127.0.0.1");
    EXPECT_EQ(connection.port, tab->portForwardManager()->activeLocalPort().value_or(0));
    EXPECT_EQ(std::tuple(connection.desktopWidth, connection.desktopHeight, connection.colorDepth), std::tuple(1920u, 1080u, 32u));
    EXPECT_EQ(std::pair(connection.username, connection.password), std::pair(QString("Administrator"), QString("secret")));
    // The trust target joins context, namespace and machine with the RDP port.
    EXPECT_EQ(sessionOf<RDPSessionBackend>(tab)->rdpManager()->trustTarget(), "fake/vms/win:3389");
    // The session dials the forward, which reaches the guest's port.
    EXPECT_TRUE(waitFor([&] { return rdpTarget.hasPendingConnections(); }, "a connection at the guest"));
    tabs->closeTab(tab);
    // Closing the tab also returns its forward to idle.
    EXPECT_EQ(tab->portForwardManager()->state(), PortForwardState::idle());
}

// Cancelling the credentials clears the pending request and opens nothing. A connect hands the
// launcher pod's name to the terminal session, which does its own port forwarding, so the tab has
// no forward manager. A machine without a launcher pod fails with an alert.
TEST_F(FlowsTest, GuestSSHHandsTheLauncherPodToTheSessionAndCancelOpensNothing)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    view->controller()->requestServiceConnection(VMGuestService::ssh, vmNamed("win"));
    view->controller()->credentialsCancel();
    EXPECT_FALSE(view->state()->pendingServiceVM());
    EXPECT_FALSE(view->state()->pendingService());

    view->controller()->requestServiceConnection(VMGuestService::ssh, vmNamed("win"));
    view->controller()->credentialsConnect("ubuntu", "pw");
    TabManager *tabs = view->state()->tabManager();
    ASSERT_TRUE(waitFor([&] { return tabs->tabs().size() == 1; }, "the SSH tab"));
    EXPECT_EQ(tabs->tabs()[0]->protocolLabel(), "SSH");
    EXPECT_FALSE(tabs->tabs()[0]->portForwardManager());
    EXPECT_EQ(sessionOf<FakeTerminal>(tabs->tabs()[0])->call,
              QStringList({"portForward", "win", "virt-launcher-win-abcde", FakeApiServer::defaultToken, "ubuntu"}));

    view->controller()->requestServiceConnection(VMGuestService::ssh, vmNamed("lin"));
    view->controller()->credentialsConnect("ubuntu", "pw");
    ASSERT_TRUE(waitFor([&] { return view->state()->connectionError().has_value(); }, "the alert"));
    EXPECT_TRUE(view->state()->connectionError()->startsWith("SSH connection failed: "));
    // The failed flow adds no tab, leaving only the one from before.
    EXPECT_EQ(tabs->tabs().size(), 1);
}

// Each operation sends one PUT to its subresource, and afterwards a pod list is requested as a
// refresh. Reboot goes to the instance's softreboot; the others go to the virtualmachines path.
TEST_F(FlowsTest, LifecycleOperationsSendTheirSubresourceAndRefreshOnlyAfterSuccess)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    // The pause before the refresh is shortened to 20 ms, so each wait ends quickly.
    view->controller()->lifecycleRefreshDelay = std::chrono::milliseconds(20);
    const std::vector<std::pair<VMOperation, QString>> cases{
        {VMOperation::start, "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachines/off/start"},
        {VMOperation::stop, "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachines/win/stop"},
        {VMOperation::reboot, "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/lin/softreboot"},
        {VMOperation::forceRestart, "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachines/lin/restart"},
    };
    for (const auto &[operation, path] : cases) {
        // The second-to-last segment is the machine's name; for example,
        // ".../virtualmachines/off/start" gives "off".
        const QString name = path.section('/', -2, -2);
        // The record is cleared each round, so a pod list from an earlier refresh cannot satisfy
        // this wait.
        server->clearRequests();
        view->controller()->performVMLifecycleAction(operation, vmNamed(name));
        ASSERT_TRUE(waitFor([&] { return !server->recordedRequests("GET", "/api/v1/namespaces/vms/pods").isEmpty(); },
                            "the refresh after the operation"));
        EXPECT_EQ(server->recordedRequests("PUT", path).size(), 1) << path.toStdString();
    }

    server->clearRequests();
    // A failure shows the server's reason after the status.
    server->inject("PUT", ".*/virtualmachines/off/start", 500,
                   QJsonObject{{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Failure"}, {"code", 500},
                               {"message", "no capacity on any node"}});
    view->controller()->performVMLifecycleAction(VMOperation::start, vmNamed("off"));
    ASSERT_TRUE(waitFor([&] { return view->state()->kubeVirtService()->lastError().has_value(); }, "the service's error"));
    // The message joins the operation, the HTTP status and the Status body's message.
    EXPECT_EQ(view->state()->kubeVirtService()->lastError(), QStringLiteral("Start failed: HTTP 500: no capacity on any node"));
    QTest::qWait(200); // longer than the pause: no refresh may follow
    EXPECT_TRUE(server->recordedRequests("GET", "/api/v1/namespaces/vms/pods").isEmpty());
}

// A scan of a machine without a launcher pod ends in an error. A scan whose machine is no longer
// selected when its lookup is answered leaves no scan running and no results.
TEST_F(FlowsTest, AScanWithoutALauncherPodFailsAndOneForAnotherMachineIsDropped)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    VMServiceScanner *scanner = view->state()->vmServiceScanner();
    view->state()->selection()->setSelectedVM(vmNamed("lin"));
    view->controller()->scanGuestServices(vmNamed("lin"));
    ASSERT_TRUE(waitFor([&] { return scanner->error().has_value(); }, "the scan error"));
    EXPECT_TRUE(scanner->error()->startsWith("Scan failed: "));

    view->state()->selection()->setSelectedVM(vmNamed("win"));
    // The earlier error is cancelled so the second scan starts from an idle scanner.
    scanner->cancel();
    // Every pod list waits 0.3 s at the server: a refresh asked for after the launcher lookup for
    // "win" ends after the lookup's answer has been handled.
    server->clearRequests();
    server->inject("GET", "/api/v1/namespaces/vms/pods", 0, {}, 0.3, 0);
    // The scan for "win" starts, and the selection moves to "lin" before its lookup is answered.
    view->controller()->scanGuestServices(vmNamed("win"));
    view->state()->selection()->setSelectedVM(vmNamed("lin"));
    ASSERT_TRUE(waitFor([&] { return !server->recordedRequests("GET", "/api/v1/namespaces/vms/pods").isEmpty(); },
                        "the launcher lookup"));
    // By the time this refresh returns, the lookup for "win" has been answered and handled.
    runSync(service().refresh());
    // Injections are cleared before the checks, so later pod lists are not delayed.
    server->clearInjections();
    EXPECT_FALSE(scanner->isScanning());
    EXPECT_TRUE(scanner->results().isEmpty());
}

// Selecting "win" and then "lin" at once must leave "lin"'s guest data in place, even though
// "win"'s answer arrives after "lin"'s host name.
TEST_F(FlowsTest, SwitchingBetweenTwoRunningMachinesEndsWithTheSecondsGuestData)
{
    QJsonObject guest{{"guestAgent", QJsonObject{{"vms/win", QJsonObject{{"guestosinfo", QJsonObject{{"hostname", "win-host"}}}}},
                                                 {"vms/lin", QJsonObject{{"guestosinfo", QJsonObject{{"hostname", "lin-host"}}},
                                                                         {"userlist", QJsonObject{{"items", QJsonArray{}}}}}}}}};
    server->patchScenario(guest);
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    // The first machine's answer comes late, after the second's host name; the second's user list
    // comes later still, after the first's answer has been handled.
    server->inject("GET", ".*/virtualmachineinstances/win/guestosinfo", 0, {}, 0.3);
    // "lin"'s user list answers after "win"'s delayed host info, so the wait below ends only after
    // both have been handled.
    server->inject("GET", ".*/virtualmachineinstances/lin/userlist", 0, {}, 0.6);
    view->state()->selection()->setSelectedVM(vmNamed("win"));
    view->state()->selection()->setSelectedVM(vmNamed("lin"));
    KubeVirtService *kubeVirt = view->state()->kubeVirtService();
    ASSERT_TRUE(waitFor([&] { return kubeVirt->guestUsers().has_value() || kubeVirt->guestInfoError().has_value(); },
                        "the guest information"));
    // On failure, the message shows the service's guest-info error, if there is one.
    ASSERT_TRUE(kubeVirt->guestOSInfo()) << kubeVirt->guestInfoError().value_or("").toStdString();
    // "win"'s late answer did not replace the host name of the selected machine.
    EXPECT_EQ(kubeVirt->guestOSInfo()->hostname, "lin-host");
}

} // namespace

namespace {

// "Start" shows the new phase: the reload hands the selection the running copy, whose panel is
// then scanned; the sheets come and go with their state.
TEST_F(FlowsTest, AMachineThatStartsIsScannedAndTheSheetsFollowTheState)
{
    ContentView *view = makeWindow();
    ASSERT_TRUE(waitForLoaded());
    view->state()->selection()->setSelectedVM(vmNamed("off"));
    // "off" is not running at first, so its detail pane is shown and no scan starts.
    ASSERT_STREQ(view->detailPane()->metaObject()->className(), "KubeVMDetailView");
    VMServiceScanner *scanner = view->state()->vmServiceScanner();
    EXPECT_FALSE(scanner->isScanning());

    QJsonObject scenario = windowScenario(rdpTarget.serverPort());
    QJsonArray instances = scenario.value("virtualmachineinstances").toArray();
    // The lists keep the base scenario's items and add a running instance for "off" and a launcher
    // pod labelled for it.
    instances.append(QJsonObject{{"metadata", QJsonObject{{"name", "off"}, {"namespace", "vms"}}}, {"status", QJsonObject{{"phase", "Running"}}}});
    QJsonArray pods = scenario.value("pods").toArray();
    pods.append(QJsonObject{{"metadata", QJsonObject{{"name", "virt-launcher-off-xyz"}, {"namespace", "vms"},
                                                     {"labels", QJsonObject{{"kubevirt.io", "virt-launcher"}, {"vm.kubevirt.io/name", "off"}}}}},
                            {"status", QJsonObject{{"phase", "Running"}}}});
    server->patchScenario(QJsonObject{{"virtualmachineinstances", instances}, {"pods", pods}});
    runSync(service().refresh());
    ASSERT_TRUE(view->state()->selectedVM());
    EXPECT_TRUE(view->state()->selectedVM()->isRunning());
    // Either a scan in progress or a finished one passes, since the scan may end before the check.
    EXPECT_TRUE(waitFor([&] { return scanner->isScanning() || !scanner->results().isEmpty(); }, "a scan of the started machine"));

    view->controller()->newConnection();
    ASSERT_TRUE(view->formSheet());
    EXPECT_TRUE(view->formSheet()->isVisible());
    // Rejecting the sheet ends editing. The sheet goes away later, so its removal is waited for.
    view->formSheet()->reject();
    EXPECT_FALSE(view->state()->isEditing());
    EXPECT_TRUE(waitFor([&] { return !view->formSheet(); }, "the form to go"));

    view->controller()->requestServiceConnection(VMGuestService::rdp, vmNamed("win"));
    ASSERT_TRUE(view->credentialsSheet());
    EXPECT_TRUE(view->credentialsSheet()->isVisible());
    // Rejecting the credentials sheet clears the pending request, just as credentialsCancel does.
    view->credentialsSheet()->reject();
    EXPECT_FALSE(view->state()->pendingServiceVM());
    EXPECT_TRUE(waitFor([&] { return !view->credentialsSheet(); }, "the sheet to go"));
}

} // namespace

namespace {

// With the real terminal session: a pod shell's tab connects to the pod's exec stream.
TEST_F(FlowsTest, APodShellTabConnectsWithTheRealTerminalSession)
{
    // The terminal session is real and only VNC is faked.
    SessionFactory factory = SessionFactory::standard();
    factory.vnc = [] { return makeSessionBackend<FakeVNC>(); };
    ContentView *view = makeWindow(factory);
    ASSERT_TRUE(waitForLoaded());
    view->controller()->openShell(podNamed("tools-0"));
    TabManager *tabs = view->state()->tabManager();
    ASSERT_TRUE(waitFor([&] { return tabs->tabs().size() == 1; }, "the shell tab"));
    const auto tab = tabs->tabs().first();
    ASSERT_TRUE(tab->kind().manager<SSHSessionManager>());
    // The wait ends on any state other than connecting, so a failure shows its message below.
    ASSERT_TRUE(waitFor([&] { return tab->connectionState().kind != SessionConnectionState::Case::connecting; }, "the exec connect"));
    EXPECT_EQ(tab->connectionState(), SessionConnectionState::connected()) << tab->connectionState().message.toStdString();
    // Exactly one exec request reached the cluster for tools-0.
    EXPECT_EQ(server->recordedRequests("GET", "/api/v1/namespaces/vms/pods/tools-0/exec").size(), 1);
    tabs->closeTab(tab);
    // Closing the tab leaves its session disconnected.
    EXPECT_EQ(tab->connectionState(), SessionConnectionState::disconnected());
}

} // namespace

namespace {

// VNC to a machine: the tab exists and is connecting before the cluster is asked; the real
// session then reaches the machine's VNC server through the cluster's VNC stream.
TEST_F(FlowsTest, VNCToAMachineOpensItsTabFirstAndReachesTheServer)
{
    QTcpServer vncServer;
    ContentView *view = windowWithRealVNCTo(vncServer);
    ASSERT_TRUE(view);
    TabManager *tabs = view->state()->tabManager();
    SessionConnectionState atAdd;
    // `view` is the receiver context, so the connection goes away with the view.
    auto watch = QObject::connect(tabs, &TabManager::tabsChanged, view, [&] { atAdd = tabs->tabs().last()->connectionState(); });

    view->controller()->openVNC(vmNamed("win"));
    // Opening the same machine twice makes a second tab of the same name and does not reuse the
    // first.
    view->controller()->openVNC(vmNamed("win"));
    QObject::disconnect(watch);
    ASSERT_EQ(tabs->tabs().size(), 2);
    EXPECT_EQ(atAdd, SessionConnectionState::connecting());
    EXPECT_EQ(tabs->selectedTab(), tabs->tabs().last().get());
    EXPECT_EQ(tabs->tabs().first()->name(), tabs->tabs().last()->name());
    EXPECT_EQ(tabs->tabs().last()->protocolLabel(), "VNC");
    // The stream reaches the listening server only through the cluster's VNC stream set up in the
    // scenario.
    EXPECT_TRUE(waitFor([&] { return vncServer.hasPendingConnections(); }, "a connection at the VNC server"));
    tabs->closeAllTabs();
}

// A VNC tab closed while its flow waits for the token: the token that comes later connects
// nothing, and the cluster is never asked for the machine's VNC stream.
TEST_F(FlowsTest, AVNCTabClosedWhileItsTokenIsAwaitedConnectsNothing)
{
    QTcpServer vncServer;
    ContentView *view = windowWithRealVNCTo(vncServer);
    ASSERT_TRUE(view);
    QTemporaryDir gates;
    const QString asked = gates.filePath("asked");
    const QString answer = gates.filePath("answer");
    // The "gate" plugin is given two file paths: the test waits for "asked" to appear and then
    // creates "answer".
    usePlugin({"gate", FakeApiServer::defaultToken, asked, answer});
    const auto vncPath = [](const QString &vm) { return "/apis/subresources.kubevirt.io/v1/namespaces/vms/virtualmachineinstances/" + vm + "/vnc"; };
    TabManager *tabs = view->state()->tabManager();

    view->controller()->openVNC(vmNamed("win"));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(asked); }, "the flow to ask the plugin"));
    // A shared pointer to the session is kept so that its count can be watched after the tab is
    // gone.
    std::shared_ptr<SessionBackend> session = tabs->tabs().first()->kind().session;
    tabs->closeTab(tabs->tabs().first());
    ASSERT_TRUE(tabs->tabs().isEmpty());
    // Creating the answer file lets the waiting plugin return its token to the flow.
    ASSERT_TRUE(QFile(answer).open(QIODevice::WriteOnly));
    // Held here and by the flow alone: the count falls to 1 when the flow has ended.
    ASSERT_TRUE(waitFor([&] { return session.use_count() == 1; }, "the flow's end"));
    // The late token left the session disconnected rather than connecting it.
    EXPECT_EQ(session->connectionState().kind, SessionConnectionState::Case::disconnected);

    // A tab opened after that flow's end reaches the cluster; the closed tab's stream never did.
    view->controller()->openVNC(vmNamed("lin"));
    ASSERT_TRUE(waitFor([&] { return !server->recordedRequests("GET", vncPath("lin")).isEmpty(); }, "the later tab's request"));
    // Only the later tab's stream was requested; the closed tab's flow never asked for "win"'s
    // stream.
    EXPECT_TRUE(server->recordedRequests("GET", vncPath("win")).isEmpty());
    tabs->closeAllTabs();
}

// A window destroyed with a live session tab (no Close Tab, no Quit first): its sessions end
// while their views, already going, hear nothing of it.
TEST_F(FlowsTest, AWindowDestroyedWithALiveSessionTabEndsItQuietly)
{
    // A window destroyed while its VNC tab is live and focused must close the session's connection
    // at the VNC server.
    QTcpServer vncServer;
    ContentView *view = windowWithRealVNCTo(vncServer);
    ASSERT_TRUE(view);
    view->controller()->openVNC(vmNamed("win"));
    ASSERT_TRUE(waitFor([&] { return vncServer.hasPendingConnections(); }, "a connection at the VNC server"));
    TabManager *tabs = view->state()->tabManager();
    ASSERT_EQ(tabs->tabs().size(), 1);
    QWidget *content = view->tabContent(tabs->tabs().first()->id());
    ASSERT_NE(content, nullptr);
    view->activateWindow();
    // Focus is put on the tab's content, so the window is destroyed while its session view has
    // focus.
    content->setFocus();

    // Clearing the fixture's list destroys the window without closing its tab first.
    windows.clear();
    // Pending deferred deletions are run now, so objects queued for deletion go before the socket
    // is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QTcpSocket *peer = vncServer.nextPendingConnection();
    ASSERT_NE(peer, nullptr);
    // Polling in short waits allows for the peer to close either before or during the wait.
    EXPECT_TRUE(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(50); },
                        "the session's connection closed"));
}

} // namespace
