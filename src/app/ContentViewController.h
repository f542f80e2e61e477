#pragma once

#include "app/ContentViewState.h"
#include "app/SessionFactory.h"
#include "kube/VMOperation.h"
#include "model/KubePod.h"
#include "model/KubeWorkload.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>

class ConnectionStore;
class KubernetesService;

// What a main window does: the selection rules and their reactions, the connect flows that open
// session tabs and the virtual-machine requests. Flows and requests are tasks on the GUI thread
// that nothing keeps; after every wait each re-checks that the controller still exists and, once
// it has a tab, that the tab is still open and connecting, else it drops its result. Failures
// before a tab exists become the state's connection error. GUI thread.
class ContentViewController : public QObject
{
    Q_OBJECT

public:
    ContentViewController(ContentViewState *state, ConnectionStore *store, KubernetesService *kubeService,
                          SessionFactory factory, QObject *parent = nullptr);

    ContentViewState *state() const { return m_state; }

    // Selection and the local list.
    void selectConnection(const SavedConnection &connection);
    void itemSelected();
    void newConnection();
    void editConnection(const SavedConnection &connection);
    void deleteConnection(const SavedConnection &connection);
    void saveConnection(const SavedConnection &connection);
    void cancelForm();
    // The workload pane deleted `workload`: clears the selection if it still holds it.
    void workloadDeleted(const KubeWorkload &workload);
    void dismissConnectionError();

    // Connect flows.
    void connect(const SavedConnection &connection);
    void openVNC(const KubeVirtVM &vm);
    void openShell(const KubePod &pod);
    void openConsole(const KubeVirtVM &vm);
    void requestServiceConnection(VMGuestService service, const KubeVirtVM &vm);
    void credentialsConnect(const QString &username, const QString &password);
    void credentialsCancel();

    // Virtual-machine requests.
    void scanGuestServices(const KubeVirtVM &vm);
    void performVMLifecycleAction(VMOperation operation, const KubeVirtVM &vm);

    // Runs on a change of the selected machine before the window's own reaction (the shown
    // panel's change hook).
    std::function<void()> beforeVMReaction;

    // Pauses: before a guest RDP tab, and before the refresh after a lifecycle operation.
    std::chrono::milliseconds rdpSettleDelay{1000};
    std::chrono::milliseconds lifecycleRefreshDelay{1000};

Q_SIGNALS:
    // A failure that is not a connect flow's, for the window's error bar.
    void errorReported(const QString &text);

private:
    void onSidebarModeChanged();
    // On a change of sidebar mode, context or namespace.
    void clearClusterSelection();
    void onSelectedVMChanged();
    void onListsReloaded();
    std::shared_ptr<SessionTab> addSessionTab(const QString &name, std::shared_ptr<SessionBackend> session,
                                              SessionKind::Case kind, const QString &label);
    void beginConnecting(const QString &name);
    void endConnecting();
    bool requireFactory(bool available, const QString &lead);

    QCoro::Task<> connectVMVNC(KubeVirtVM vm, std::shared_ptr<VNCSession> session, QUuid tabID);
    QCoro::Task<> openShellTask(KubePod pod);
    QCoro::Task<> openConsoleTask(KubeVirtVM vm);
    QCoro::Task<> connectGuestService(KubeVirtVM vm, std::optional<VMGuestService> service, QString username,
                                      QString password);
    QCoro::Task<> connectVMRDP(KubeVirtVM vm, QString username, QString password);
    QCoro::Task<> connectVMSSH(KubeVirtVM vm, QString username, QString password);
    QCoro::Task<> scanTask(KubeVirtVM vm);
    QCoro::Task<> lifecycleTask(VMOperation operation, KubeVirtVM vm);
    QCoro::Task<> loadGuestInfo(KubeVirtVM vm);

    ContentViewState *m_state;
    QPointer<ConnectionStore> m_store;
    QPointer<KubernetesService> m_kubeService;
    SessionFactory m_factory;
    int m_connectingCount = 0;
};
