/*
 * Turns the view's requests into changes of the shared ContentViewState and starts remote
 * sessions. Selection, form and error methods only set state fields. Connect flows check that the
 * SessionFactory can make the session, build a SessionTab and add it to the state's tab manager.
 * Cluster flows are coroutines: they read the pod, URL, token and CA through readClusterAccess,
 * stop through a FlowGuard when the controller, tab or session is gone, and keep a busy note up
 * through beginConnecting/endConnecting. Signals from the state and from KubernetesService clear
 * or refresh the cluster selection, and rescan or reload the selected machine.
 */
#include "app/ContentViewController.h"

#include "app/DeferredDelete.h"
#include "app/ErrorText.h"
#include "kube/KubernetesService.h"
#include "model/ConnectionStore.h"
#include "streams/PortForwardError.h"
#include "streams/PortForwardManager.h"

#include <QCoroTimer>

#include <stdexcept>

namespace {

// Each flow puts its lead before its error text. requireFactory takes the lead's first word as the
// kind of session, so "Shell connection failed: " names the kind "Shell".
const QString shellLead = QStringLiteral("Shell connection failed: ");
const QString consoleLead = QStringLiteral("Console connection failed: ");
const QString vncLead = QStringLiteral("VNC connection failed: ");
const QString rdpLead = QStringLiteral("VM RDP connection failed: ");
const QString sshLead = QStringLiteral("SSH connection failed: ");

// For example, the kind "Shell" gives "Shell sessions are not available in this build."
QString unavailable(const QString &kind)
{
    return kind + QStringLiteral(" sessions are not available in this build.");
}

// The listed copy of `shown`: same id, listed from the same context.
template <typename Item>
std::optional<Item> sameItem(const QList<Item> &items, const Item &shown)
{
    // A linear search that returns the first match. The context has to match as well as the id, so
    // an item with the same id listed from another context never replaces the shown one.
    for (const Item &item : items)
        if (item.id == shown.id && item.contextName == shown.contextName)
            return item;
    return std::nullopt;
}

// What a connect flow acts for: its window's controller and, once the flow has made it, its tab.
// After every wait the flow asks isCurrent(): no once the controller is gone, or once the tab has
// left the tab manager or its session is no longer connecting (closed or ended meanwhile). The
// answer then stays no; the flow drops what it got and frees what it started.
class FlowGuard
{
public:
    // With no tab id, the flow has no tab yet, and only the controller's lifetime decides whether
    // it is current.
    FlowGuard(QObject *controller, TabManager *tabs, std::optional<QUuid> tabID = std::nullopt)
        : m_controller(controller), m_tabs(tabs), m_tabID(tabID)
    {
    }

    // The flag only ever goes from true to false. A flow that was stale once stays stale, even if
    // a tab with that id turns up later.
    bool isCurrent()
    {
        if (m_current && (!m_controller || !tabIsConnecting()))
            m_current = false;
        return m_current;
    }

private:
    bool tabIsConnecting() const
    {
        // A flow without a tab counts as connecting, so only the controller check applies to it.
        if (!m_tabID)
            return true;
        // A tab manager that is gone and an id that is no longer found both count as not
        // connecting.
        const std::shared_ptr<SessionTab> tab = m_tabs ? m_tabs->tabWithID(*m_tabID) : nullptr;
        return tab && tab->connectionState().kind == SessionConnectionState::Case::connecting;
    }

    // These are QPointers, so a deleted controller or tab manager reads as null instead of
    // dangling.
    QPointer<QObject> m_controller;
    QPointer<TabManager> m_tabs;
    std::optional<QUuid> m_tabID;
    bool m_current = true;
};

// What a flow needs of the cluster, read in this order: the machine's virt-launcher pod (when
// asked for), the URL, the token, the CA; all of the context the item (`itemName`) was listed
// from, which must still be the selected one after every wait. `failure` is the first error's
// description. Once `flow` is no longer current it stops asking and returns what it has. Callers
// pass named locals: GCC 12 destroys temporaries of a co_await expression twice.
struct ClusterAccess {
    QString podName;
    QUrl url;
    QString token;
    std::optional<QByteArray> caData;
    std::optional<QString> failure;
};

// The service, names and items are taken by value, so the coroutine keeps its own copies across
// suspensions. `flow` is a reference, and each caller co_awaits this task at once so that the
// guard outlives it.
QCoro::Task<ClusterAccess> readClusterAccess(QPointer<KubernetesService> service, QString itemName, QString itemContext,
                                             std::optional<KubeVirtVM> launcherOf,
                                             std::function<QUrl(KubernetesService &)> url, FlowGuard &flow)
{
    ClusterAccess access;
    // Called before the first read and again after each wait. Whatever it throws lands in the
    // catch below and becomes `failure`.
    const auto stillCurrent = [&] {
        if (!service)
            throw std::runtime_error("The cluster connection is gone.");
        service->requireSelectedContext(itemName, itemContext);
    };
    try {
        stillCurrent();
        // The pod is looked up only when a launcher is asked for. Otherwise podName stays empty.
        if (launcherOf) {
            access.podName = co_await service->findVirtLauncherPod(*launcherOf);
            // A stale flow returns without setting `failure`. Callers must ask flow.isCurrent()
            // themselves before they use any field.
            if (!flow.isCurrent())
                co_return access;
            stillCurrent();
        }
        // The URL is read synchronously, after the context check, while no wait is pending.
        access.url = url(*service);
        access.token = co_await service->bearerToken();
        if (!flow.isCurrent())
            co_return access;
        stillCurrent();
        // The CA is read last. Every early return leaves caData at nullopt.
        access.caData = service->clusterCAData();
    } catch (...) {
        // Any exception becomes text here, so this task never throws to the flow that awaits it.
        access.failure = errorText(std::current_exception());
    }
    co_return access;
}

// The shared URL reader for the flows that talk to the API server itself: shell, VM SSH, VM RDP
// and the service scan.
const std::function<QUrl(KubernetesService &)> apiServer = [](KubernetesService &service) { return service.apiServerURL(); };

} // namespace

// The mode and selected-VM signals are always connected. The cluster signals are connected only
// when a service is given here, so with a null service, context changes and reloads cause no
// reaction.
ContentViewController::ContentViewController(ContentViewState *state, ConnectionStore *store,
                                             KubernetesService *kubeService, SessionFactory factory, QObject *parent)
    : QObject(parent), m_state(state), m_store(store), m_kubeService(kubeService), m_factory(std::move(factory))
{
    QObject::connect(m_state, &ContentViewState::sidebarModeChanged, this, &ContentViewController::onSidebarModeChanged);
    QObject::connect(m_state->selection(), &BrowserSelection::selectedVMChanged, this,
                     &ContentViewController::onSelectedVMChanged);
    if (m_kubeService) {
        QObject::connect(m_kubeService, &KubernetesService::selectedContextChanged, this,
                         &ContentViewController::clearClusterSelection);
        QObject::connect(m_kubeService, &KubernetesService::selectedNamespaceChanged, this,
                         &ContentViewController::clearClusterSelection);
        QObject::connect(m_kubeService, &KubernetesService::virtualMachinesChanged, this, &ContentViewController::onListsReloaded);
        QObject::connect(m_kubeService, &KubernetesService::podsChanged, this, &ContentViewController::onListsReloaded);
        QObject::connect(m_kubeService, &KubernetesService::workloadsChanged, this, &ContentViewController::onListsReloaded);
    }
}

// Selection and the local list

void ContentViewController::selectConnection(const SavedConnection &connection)
{
    // Choosing a saved connection drops the cluster selections and the selected tab, so the detail
    // column shows the connection.
    m_state->setSelectedConnection(connection);
    m_state->selection()->setSelectedVM(std::nullopt);
    m_state->selection()->setSelectedPod(std::nullopt);
    m_state->tabManager()->setSelectedTabID(std::nullopt);
}

void ContentViewController::itemSelected()
{
    // With no tab selected, the selection's detail shows on top of the stack.
    m_state->tabManager()->setSelectedTabID(std::nullopt);
}

void ContentViewController::newConnection()
{
    // A null editing connection marks the form as a new entry. saveConnection reads this to choose
    // between add and update.
    m_state->setEditingConnection(std::nullopt);
    m_state->setEditing(true);
}

void ContentViewController::editConnection(const SavedConnection &connection)
{
    m_state->setEditingConnection(connection);
    m_state->setEditing(true);
}

void ContentViewController::deleteConnection(const SavedConnection &connection)
{
    // The selection is cleared only when it is the deleted connection. It is cleared even when the
    // store is gone.
    if (m_store)
        m_store->delete_(connection.id);
    if (m_state->selectedConnection() && m_state->selectedConnection()->id == connection.id)
        m_state->setSelectedConnection(std::nullopt);
}

void ContentViewController::saveConnection(const SavedConnection &connection)
{
    if (m_store) {
        // The choice between update and add rests on editingConnection, so that field must still
        // be set here. It is cleared only at the end of this method.
        if (m_state->editingConnection()) {
            // A false result from update is reported with this message, and the form still closes
            // below.
            if (!m_store->update(connection))
                Q_EMIT errorReported(QStringLiteral("\u201c%1\u201d had been deleted in another window. Your changes "
                                                    "were saved, so it is in the list again.")
                                         .arg(connection.name));
        } else {
            m_store->add(connection);
        }
    }
    // The selected copy is replaced only when an existing connection with the same id was edited,
    // so the detail shows the saved values.
    if (m_state->editingConnection() && m_state->selectedConnection() && m_state->selectedConnection()->id == connection.id)
        m_state->setSelectedConnection(connection);
    m_state->setEditing(false);
    m_state->setEditingConnection(std::nullopt);
}

void ContentViewController::cancelForm()
{
    m_state->setEditing(false);
    m_state->setEditingConnection(std::nullopt);
}

void ContentViewController::workloadDeleted(const KubeWorkload &workload)
{
    // The selection is read through a reference and compared before it is cleared, so only the
    // deleted workload's selection goes away.
    const auto &selected = m_state->selection()->selectedWorkload();
    if (selected && selected->id == workload.id)
        m_state->selection()->setSelectedWorkload(std::nullopt);
}

void ContentViewController::dismissConnectionError()
{
    m_state->setConnectionError(std::nullopt);
}

void ContentViewController::onSidebarModeChanged()
{
    // A change of mode drops both the cluster selections and the selected saved connection.
    clearClusterSelection();
    m_state->setSelectedConnection(std::nullopt);
}

// What the panes show belongs to the cluster view that was left; the scan of it ends too.
void ContentViewController::clearClusterSelection()
{
    BrowserSelection *selection = m_state->selection();
    selection->setSelectedVM(std::nullopt);
    selection->setSelectedPod(std::nullopt);
    selection->setSelectedWorkload(std::nullopt);
    // A scan that is still running belongs to the machine that was left, so it is cancelled
    // together with the selections.
    m_state->vmServiceScanner()->cancel();
}

void ContentViewController::onSelectedVMChanged()
{
    // beforeVMReaction is an optional hook that runs before anything else reacts to the change.
    if (beforeVMReaction)
        beforeVMReaction();
    // The scan and the guest info of the previous machine are cleared before anything is loaded
    // for the new one. This also happens when the selection becomes empty.
    m_state->vmServiceScanner()->cancel();
    m_state->kubeVirtService()->clearGuestInfo();
    const auto vm = m_state->selectedVM();
    // Guest info is fetched only for a running machine. The task runs on its own and is not
    // awaited.
    if (vm && vm->isRunning())
        loadGuestInfo(*vm);
}

// A reload hands the selections their changed copies (same id), so panes show the new values.
void ContentViewController::onListsReloaded()
{
    if (!m_kubeService)
        return;
    BrowserSelection *selection = m_state->selection();
    if (const auto &vm = selection->selectedVM()) {
        // Only a copy that differs is set, so a reload with no change emits nothing. An item
        // missing from the new list stays selected as it was.
        const auto fresh = sameItem(m_kubeService->virtualMachines(), *vm);
        if (fresh && *fresh != *vm) {
            selection->setSelectedVM(fresh);
            VMServiceScanner *scanner = m_state->vmServiceScanner();
            // The scan restarts only when the machine runs, no scan is in progress and no results
            // are held. For example, a stopped machine that shows up running after a reload gets
            // scanned.
            if (fresh->isRunning() && !scanner->isScanning() && scanner->results().isEmpty())
                scanGuestServices(*fresh);
        }
    }
    if (const auto &pod = selection->selectedPod()) {
        const auto fresh = sameItem(m_kubeService->pods(), *pod);
        if (fresh && *fresh != *pod)
            selection->setSelectedPod(fresh);
    }
    if (const auto &workload = selection->selectedWorkload()) {
        const auto fresh = sameItem(m_kubeService->workloads(), *workload);
        if (fresh && *fresh != *workload)
            selection->setSelectedWorkload(fresh);
    }
}

// Tabs and the busy note

std::shared_ptr<SessionTab> ContentViewController::addSessionTab(const QString &name, std::shared_ptr<SessionBackend> session,
                                                                 SessionKind::Case kind, const QString &label)
{
    // This only builds the tab. Each caller adds it to the tab manager itself.
    auto tab = std::make_shared<SessionTab>(name, SessionKind{kind, std::move(session)}, label);
    return tab;
}

void ContentViewController::beginConnecting(const QString &name)
{
    // A count lets overlapping flows share one busy note. The name shown is that of the flow that
    // started last.
    ++m_connectingCount;
    m_state->setConnectingName(name);
}

void ContentViewController::endConnecting()
{
    // The note clears only when the count reaches zero. The count is clamped there, so an extra
    // end can't push it below zero.
    if (--m_connectingCount <= 0) {
        m_connectingCount = 0;
        m_state->setConnectingName(std::nullopt);
    }
}

bool ContentViewController::requireFactory(bool available, const QString &lead)
{
    // For example, shellLead gives "Shell connection failed: Shell sessions are not available in
    // this build.", and the method returns false.
    if (!available)
        m_state->setConnectionError(lead + unavailable(lead.section(QLatin1Char(' '), 0, 0)));
    return available;
}

// Connect flows

void ContentViewController::connect(const SavedConnection &connection)
{
    // Saved connections go straight to their host, with no cluster reads, so there is no guard and
    // no busy note here.
    switch (connection.connectionProtocol) {
    case ConnectionProtocol::rdp: {
        if (!requireFactory(bool(m_factory.rdp), QStringLiteral("RDP connection failed: ")))
            return;
        // A saved RDP connection passes an empty trust target, unlike the machine flow below.
        auto session = m_factory.rdp(connection, QString());
        m_state->tabManager()->addTab(addSessionTab(connection.name, session, SessionKind::Case::rdp, QStringLiteral("RDP")));
        session->connect();
        return;
    }
    case ConnectionProtocol::vnc: {
        if (!requireFactory(bool(m_factory.vnc), vncLead))
            return;
        auto session = m_factory.vnc();
        // The session is marked connecting before its tab is added, so the tab starts in that
        // state.
        session->setConnecting();
        m_state->tabManager()->addTab(addSessionTab(connection.name, session, SessionKind::Case::vnc, QStringLiteral("VNC")));
        session->connectDirect(connection.hostname, connection.port);
        return;
    }
    case ConnectionProtocol::ssh: {
        if (!requireFactory(bool(m_factory.terminal), sshLead))
            return;
        auto session = m_factory.terminal();
        m_state->tabManager()->addTab(addSessionTab(connection.name, session, SessionKind::Case::ssh, QStringLiteral("SSH")));
        session->connectDirect(connection.hostname, connection.port, connection.username, connection.password);
        return;
    }
    }
}

void ContentViewController::openVNC(const KubeVirtVM &vm)
{
    // The machine is selected even when no VNC session can be made.
    m_state->selection()->setSelectedVM(vm);
    if (!requireFactory(bool(m_factory.vnc), vncLead))
        return;
    auto session = m_factory.vnc();
    // This must come before the tab is added: connectVMVNC's guard holds its tab id and drops the
    // flow unless that tab's session is connecting.
    session->setConnecting();
    const auto tab = addSessionTab(vm.name, session, SessionKind::Case::vnc, QStringLiteral("VNC"));
    m_state->tabManager()->addTab(tab);
    // The tab already exists when the flow starts, so closing it ends the flow. The task is not
    // awaited.
    connectVMVNC(vm, session, tab->id());
}

QCoro::Task<> ContentViewController::connectVMVNC(KubeVirtVM vm, std::shared_ptr<VNCSession> session, QUuid tabID)
{
    FlowGuard flow(this, m_state->tabManager(), tabID);
    const std::function<QUrl(KubernetesService &)> url = [vm](KubernetesService &service) { return service.vncWebSocketURL(vm); };
    const std::optional<KubeVirtVM> noLauncher;
    // These are named locals, as readClusterAccess's note asks.
    QPointer<KubernetesService> service = m_kubeService;
    const ClusterAccess access = co_await readClusterAccess(service, vm.name, vm.contextName, noLauncher, url, flow);
    // A tab closed meanwhile keeps its session closed: no WebSocket is opened for it.
    if (!flow.isCurrent())
        co_return;
    // A failure goes into the session itself, so it shows in its tab rather than as the connection
    // error the other flows set.
    if (access.failure)
        session->fail(vncLead + *access.failure);
    else
        session->connect(access.url, access.token, access.caData);
}

void ContentViewController::openShell(const KubePod &pod)
{
    openShellTask(pod);
}

QCoro::Task<> ContentViewController::openShellTask(KubePod pod)
{
    // No tab exists yet, so only the controller's lifetime ends this flow.
    FlowGuard flow(this, m_state->tabManager());
    if (!requireFactory(bool(m_factory.terminal), shellLead))
        co_return;
    // The busy note starts only after the factory check, so an unavailable factory never leaves it
    // set.
    beginConnecting(pod.name);
    const std::optional<KubeVirtVM> noLauncher;
    QPointer<KubernetesService> service = m_kubeService;
    const ClusterAccess access = co_await readClusterAccess(service, pod.name, pod.contextName, noLauncher, apiServer, flow);
    if (!flow.isCurrent())
        co_return;
    // The note ends before the failure check, so it clears on both paths.
    endConnecting();
    if (access.failure) {
        m_state->setConnectionError(shellLead + *access.failure);
        co_return;
    }
    auto session = m_factory.terminal();
    m_state->tabManager()->addTab(addSessionTab(pod.name, session, SessionKind::Case::ssh, QStringLiteral("Shell")));
    // The shell runs in the first listed container, or with none given when the pod lists no
    // containers.
    session->connectExec(access.url, pod.namespace_, pod.name,
                         pod.containers.isEmpty() ? std::nullopt : std::optional<QString>(pod.containers.first()),
                         access.token, access.caData);
}

void ContentViewController::openConsole(const KubeVirtVM &vm)
{
    openConsoleTask(vm);
}

QCoro::Task<> ContentViewController::openConsoleTask(KubeVirtVM vm)
{
    FlowGuard flow(this, m_state->tabManager());
    if (!requireFactory(bool(m_factory.terminal), consoleLead))
        co_return;
    beginConnecting(vm.name);
    // The URL reader runs inside readClusterAccess between waits, through this KubeVirtService
    // pointer.
    QPointer<KubeVirtService> kubeVirt = m_state->kubeVirtService();
    const std::function<QUrl(KubernetesService &)> url = [kubeVirt, vm](KubernetesService &service) {
        return kubeVirt->consoleWebSocketURL(vm, service);
    };
    const std::optional<KubeVirtVM> noLauncher;
    QPointer<KubernetesService> service = m_kubeService;
    const ClusterAccess access = co_await readClusterAccess(service, vm.name, vm.contextName, noLauncher, url, flow);
    if (!flow.isCurrent())
        co_return;
    endConnecting();
    if (access.failure) {
        m_state->setConnectionError(consoleLead + *access.failure);
        co_return;
    }
    auto session = m_factory.terminal();
    m_state->tabManager()->addTab(addSessionTab(vm.name, session, SessionKind::Case::ssh, QStringLiteral("Console")));
    session->connectConsole(access.url, access.token, access.caData);
}

void ContentViewController::requestServiceConnection(VMGuestService service, const KubeVirtVM &vm)
{
    // The service and machine wait in the state until credentialsConnect or credentialsCancel
    // clears them.
    m_state->setPendingService(service);
    m_state->setPendingServiceVM(vm);
}

void ContentViewController::credentialsConnect(const QString &username, const QString &password)
{
    // Both are read and then cleared before the flow starts, so each pending request is used once.
    const auto vm = m_state->pendingServiceVM();
    const auto service = m_state->pendingService();
    m_state->setPendingServiceVM(std::nullopt);
    m_state->setPendingService(std::nullopt);
    if (vm)
        connectGuestService(*vm, service, username, password);
}

void ContentViewController::credentialsCancel()
{
    m_state->setPendingServiceVM(std::nullopt);
    m_state->setPendingService(std::nullopt);
}

QCoro::Task<> ContentViewController::connectGuestService(KubeVirtVM vm, std::optional<VMGuestService> service,
                                                         QString username, QString password)
{
    if (!service)
        co_return;
    // Any service other than rdp goes to the SSH flow.
    if (*service == VMGuestService::rdp)
        co_await connectVMRDP(vm, username, password);
    else
        co_await connectVMSSH(vm, username, password);
}

QCoro::Task<> ContentViewController::connectVMRDP(KubeVirtVM vm, QString username, QString password)
{
    FlowGuard flow(this, m_state->tabManager());
    if (!requireFactory(bool(m_factory.rdp), rdpLead))
        co_return;
    beginConnecting(vm.name);
    QPointer<KubernetesService> service = m_kubeService;
    // The forward keeps asking for tokens of the cluster this flow started on.
    const QString contextName = service && service->selectedContext() ? service->selectedContext()->name : QString();
    auto forward = makeDeferred<PortForwardManager>();
    const std::optional<KubeVirtVM> launcherOf = vm;
    const ClusterAccess access = co_await readClusterAccess(service, vm.name, vm.contextName, launcherOf, apiServer, flow);
    if (!flow.isCurrent())
        co_return;
    std::optional<QString> failure = access.failure;
    quint16 localPort = 0;
    if (!failure) {
        try {
            // The provider holds its own copies of the service pointer and the context name. Once
            // the service is gone it throws PortForwardError.
            PortForwardManager::TokenProvider tokens = [service, contextName]() -> QCoro::Task<QString> {
                if (!service)
                    throw PortForwardError::failed(QStringLiteral("The cluster connection is gone"));
                co_return co_await service->bearerToken(contextName);
            };
            // The forward goes to guest port 3389 in the launcher pod and yields the local port it
            // listens on.
            localPort = co_await forward->start(access.url, vm.namespace_, access.podName, 3389, tokens, access.caData);
            // The settle delay is waited only while the flow is still current.
            if (flow.isCurrent())
                co_await QCoro::sleepFor(rdpSettleDelay);
        } catch (...) {
            failure = errorText(std::current_exception());
        }
    }
    // A flow that went stale during the start or the delay stops the forward it made before
    // returning.
    if (!flow.isCurrent()) {
        forward->stop(); // a forward that started ends with the flow
        co_return;
    }
    if (failure) {
        endConnecting();
        m_state->setConnectionError(rdpLead + *failure);
        co_return;
    }
    endConnecting();
    SavedConnection connection;
    connection.id = QUuid::createUuid();
    connection.name = vm.name;
    connection.connectionProtocol = ConnectionProtocol::rdp;
    // The RDP client connects to the local end of the port forward.
    connection.hostname = QStringLiteral("127.0.0.1");
    connection.port = localPort;
    connection.username = username;
    connection.password = password;
    // Sessions to machines use a fixed 1920x1080 desktop at 32-bit colour.
    connection.desktopWidth = 1920;
    connection.desktopHeight = 1080;
    connection.colorDepth = 32;
    connection.createdAt = QDateTime::currentDateTimeUtc();
    connection.lastConnectedAt = std::nullopt;
    // Certificates are remembered per machine and guest port, never per ephemeral local port.
    const QString trustTarget = contextName + QLatin1Char('/') + vm.namespace_ + QLatin1Char('/') + vm.name + QStringLiteral(":3389");
    auto session = m_factory.rdp(connection, trustTarget);
    auto tab = addSessionTab(vm.name, session, SessionKind::Case::rdp, QStringLiteral("RDP"));
    // The tab keeps the forward, so the forward stays with the tab and not with this flow.
    tab->setPortForwardManager(forward);
    m_state->tabManager()->addTab(tab);
    session->connect();
}

QCoro::Task<> ContentViewController::connectVMSSH(KubeVirtVM vm, QString username, QString password)
{
    FlowGuard flow(this, m_state->tabManager());
    if (!requireFactory(bool(m_factory.terminal), sshLead))
        co_return;
    beginConnecting(vm.name);
    const std::optional<KubeVirtVM> launcherOf = vm;
    QPointer<KubernetesService> service = m_kubeService;
    const ClusterAccess access = co_await readClusterAccess(service, vm.name, vm.contextName, launcherOf, apiServer, flow);
    if (!flow.isCurrent())
        co_return;
    endConnecting();
    if (access.failure) {
        m_state->setConnectionError(sshLead + *access.failure);
        co_return;
    }
    auto session = m_factory.terminal();
    m_state->tabManager()->addTab(addSessionTab(vm.name, session, SessionKind::Case::ssh, QStringLiteral("SSH")));
    // The SSH session reaches the guest through the launcher pod found above, with the API server
    // URL and token.
    session->connectViaPortForward(vm, access.podName, access.url, access.token, access.caData, username, password);
}

// Virtual-machine requests

void ContentViewController::scanGuestServices(const KubeVirtVM &vm)
{
    scanTask(vm);
}

QCoro::Task<> ContentViewController::scanTask(KubeVirtVM vm)
{
    // No tab is involved, so only the controller's lifetime ends the guard.
    FlowGuard flow(this, m_state->tabManager());
    const std::optional<KubeVirtVM> launcherOf = vm;
    QPointer<KubernetesService> service = m_kubeService;
    const ClusterAccess access = co_await readClusterAccess(service, vm.name, vm.contextName, launcherOf, apiServer, flow);
    // A request for a machine that is no longer selected is dropped.
    if (!flow.isCurrent() || !m_state->selectedVM() || m_state->selectedVM()->id != vm.id)
        co_return;
    // Scan results and errors go to the scanner's own state, not to the connection error.
    if (access.failure)
        m_state->vmServiceScanner()->setError(QStringLiteral("Scan failed: ") + *access.failure);
    else
        m_state->vmServiceScanner()->scan(vm, access.podName, access.url, access.token, access.caData);
}

void ContentViewController::performVMLifecycleAction(VMOperation operation, const KubeVirtVM &vm)
{
    lifecycleTask(operation, vm);
}

QCoro::Task<> ContentViewController::lifecycleTask(VMOperation operation, KubeVirtVM vm)
{
    // `this` may be gone after any wait, so self is checked before the next step. service and
    // kubeVirt are held as QPointers for the same reason.
    QPointer<ContentViewController> self = this;
    QPointer<KubernetesService> service = m_kubeService;
    QPointer<KubeVirtService> kubeVirt = m_state->kubeVirtService();
    if (!service)
        co_return;
    QString resource = QStringLiteral("virtualmachines");
    QString subresource;
    // Reboot goes to virtualmachineinstances/softreboot. The other three use virtualmachines, and
    // forceRestart maps to "restart".
    switch (operation) {
    case VMOperation::start:
        subresource = QStringLiteral("start");
        break;
    case VMOperation::stop:
        subresource = QStringLiteral("stop");
        break;
    case VMOperation::reboot:
        resource = QStringLiteral("virtualmachineinstances");
        subresource = QStringLiteral("softreboot");
        break;
    case VMOperation::forceRestart:
        subresource = QStringLiteral("restart");
        break;
    }
    try {
        co_await kubeVirt->performOperation(operation, vm, resource, subresource, service);
    } catch (...) {
        co_return; // the service keeps and shows its own error
    }
    if (!self)
        co_return;
    // The refresh waits lifecycleRefreshDelay after the operation and runs only if both the
    // controller and the service are still there.
    co_await QCoro::sleepFor(lifecycleRefreshDelay);
    if (!self || !service)
        co_return;
    co_await service->refresh();
}

QCoro::Task<> ContentViewController::loadGuestInfo(KubeVirtVM vm)
{
    QPointer<KubeVirtService> kubeVirt = m_state->kubeVirtService();
    // Nothing is fetched without both services.
    if (!m_kubeService || !kubeVirt)
        co_return;
    try {
        // The fetched info is kept by the KubeVirtService. Any error is swallowed here.
        co_await kubeVirt->fetchGuestInfo(vm, m_kubeService);
    } catch (...) {
        // The service keeps its own error text.
    }
}
