#pragma once

#include "app/TabManager.h"
#include "browser/BrowserSelection.h"
#include "kube/KubeVirtService.h"
#include "model/KubeVirtVM.h"
#include "model/SavedConnection.h"
#include "streams/VMServiceScanner.h"

#include <QObject>
#include <QString>

#include <optional>

// Which list the sidebar shows.
enum class SidebarMode { kubernetes, local };

// The state of one main window, apart from its widgets: the sidebar mode, the selections, the
// form and credentials sheets, the alert, the tabs and the window's own scanner and KubeVirt
// service. Lives as long as the window; each setter announces only a change. GUI thread.
class ContentViewState : public QObject
{
    Q_OBJECT

public:
    explicit ContentViewState(QObject *parent = nullptr);

    SidebarMode sidebarMode() const { return m_sidebarMode; }
    void setSidebarMode(SidebarMode mode);

    const std::optional<SavedConnection> &selectedConnection() const { return m_selectedConnection; }
    void setSelectedConnection(const std::optional<SavedConnection> &connection);

    bool isEditing() const { return m_isEditing; }
    void setEditing(bool editing);
    const std::optional<SavedConnection> &editingConnection() const { return m_editingConnection; }
    void setEditingConnection(const std::optional<SavedConnection> &connection);

    // The machine, pod and workload selections, shared with the cluster browser.
    BrowserSelection *selection() { return &m_selection; }
    const std::optional<KubeVirtVM> &selectedVM() const { return m_selection.selectedVM(); }

    const std::optional<QString> &connectionError() const { return m_connectionError; }
    void setConnectionError(const std::optional<QString> &text);

    const std::optional<KubeVirtVM> &pendingServiceVM() const { return m_pendingServiceVM; }
    void setPendingServiceVM(const std::optional<KubeVirtVM> &vm);
    const std::optional<VMGuestService> &pendingService() const { return m_pendingService; }
    void setPendingService(const std::optional<VMGuestService> &service);

    // The target a flow is connecting to while it waits before its tab exists (for the status bar).
    const std::optional<QString> &connectingName() const { return m_connectingName; }
    void setConnectingName(const std::optional<QString> &name);

    TabManager *tabManager() { return &m_tabManager; }
    VMServiceScanner *vmServiceScanner() { return &m_vmServiceScanner; }
    KubeVirtService *kubeVirtService() { return &m_kubeVirtService; }

    // "Tamberlyn", or the selected tab's "name (label)" with its state's suffix.
    QString windowTitle() const;
    // A tab is selected, connected, and RDP or VNC.
    bool isToolsPaneShown() const;

Q_SIGNALS:
    void sidebarModeChanged();
    void selectedConnectionChanged();
    void isEditingChanged();
    void editingConnectionChanged();
    void connectionErrorChanged();
    void pendingServiceVMChanged();
    void pendingServiceChanged();
    void connectingNameChanged();

private:
    SidebarMode m_sidebarMode = SidebarMode::kubernetes;
    std::optional<SavedConnection> m_selectedConnection;
    bool m_isEditing = false;
    std::optional<SavedConnection> m_editingConnection;
    BrowserSelection m_selection;
    std::optional<QString> m_connectionError;
    std::optional<KubeVirtVM> m_pendingServiceVM;
    std::optional<VMGuestService> m_pendingService;
    std::optional<QString> m_connectingName;
    TabManager m_tabManager;
    VMServiceScanner m_vmServiceScanner;
    KubeVirtService m_kubeVirtService;
};
