#pragma once

#include "model/KubeContext.h"
#include "model/KubePod.h"
#include "model/KubeVirtVM.h"
#include "model/KubeWorkload.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class BrowserFilterPopover;
class BrowserItemList;
class BrowserItemModel;
class BrowserSelection;
class BrowserSettings;
class BusyIndicator;
class ContextComboBox;
class KubernetesService;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QToolButton;

// The sidebar's cluster browser: context and namespace pickers, the namespace filter, the name
// search with its filter popover, and the list of virtual machines, workloads and stand-alone pods
// of the selected namespace. It owns no cluster data: it reads the service, the stored settings and
// the window's selection (none owned) and redraws from them on each of their changes. Clicks and
// "Scan Services" write the selection; other requests go up as signals. GUI thread only.
class KubeBrowserView : public QWidget
{
    Q_OBJECT

public:
    KubeBrowserView(KubernetesService *service, BrowserSettings *settings, BrowserSelection *selection,
                    QWidget *parent = nullptr);
    ~KubeBrowserView() override;

    // What the browser shows, derived afresh from the service, settings and search at each call.
    QStringList namespaceFilterTerms() const;
    QStringList filteredNamespaces() const;
    QList<KubeVirtVM> filteredVMs() const;
    QList<KubePod> filteredPods() const;
    QList<KubeWorkload> filteredWorkloads() const;
    QList<KubePod> standalonePods() const;

    // The name search (not stored); empty at every appearance of the browser.
    const QString &resourceSearch() const { return m_resourceSearch; }
    void setResourceSearch(const QString &search);
    // Whether the filter popover is open; closed at every appearance of the browser.
    bool showFilterPopover() const { return m_showFilterPopover; }
    void setShowFilterPopover(bool show);

    // The selecting operations: each writes the selection, then emits itemSelected().
    void selectVM(const KubeVirtVM &vm);
    void selectWorkload(const KubeWorkload &workload);
    void selectPod(const KubePod &pod);
    // Selects the machine for a service scan: clears the pod, keeps the workload.
    void scanServices(const KubeVirtVM &vm);
    // Starts a reload of the namespace, or after a failed load its retry (see
    // KubernetesService::reload()); nothing waits for it.
    void refresh();
    // Reads the kubeconfig when no context is known yet. Runs at every appearance.
    void loadIfNeeded();

    // The context menus of the rows; the caller owns the returned menu.
    QMenu *vmContextMenu(const KubeVirtVM &vm);
    QMenu *workloadContextMenu(const KubeWorkload &workload);
    QMenu *podContextMenu(const KubePod &pod);
    // The menu of a list row; nullptr for section titles and empty texts.
    QMenu *contextMenu(const QModelIndex &index);

    BrowserItemModel *itemModel() const { return m_model; }
    BrowserItemList *itemList() const { return m_list; }
    QComboBox *contextPicker() const;
    QComboBox *namespacePicker() const { return m_namespacePicker; }
    QLineEdit *namespaceFilterField() const { return m_namespaceFilterField; }
    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *clearSearchButton() const { return m_clearSearchButton; }
    QToolButton *filterButton() const { return m_filterButton; }
    QToolButton *refreshButton() const { return m_refreshButton; }
    BusyIndicator *busyIndicator() const { return m_busyIndicator; }
    BrowserFilterPopover *filterPopover() const { return m_popover; }
    QWidget *namespaceSection() const { return m_namespaceSection; }
    QWidget *searchRow() const { return m_searchRow; }
    QWidget *errorRow() const { return m_errorRow; }
    QLabel *errorLabel() const { return m_errorLabel; }

Q_SIGNALS:
    // "Hypervisor VNC" in a running machine's menu.
    void connectVNCRequested(const KubeVirtVM &vm);
    // "Shell" in a running pod's menu, or Return or a double-click on its row.
    void execPodRequested(const KubePod &pod);
    // The selection was changed by this browser.
    void itemSelected();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildContextSection();
    QWidget *buildNamespaceSection();
    QWidget *buildSearchRow();
    QWidget *buildErrorRow();
    void connectSources();

    void rebuildContextPicker();
    void rebuildNamespacePicker();
    void rebuildItems();
    void updateMarks();
    void updateSections();
    void updateFilterButton();
    void updateBusy();
    void updateError();
    void placeBusyIndicator();
    void onRowClicked(const QModelIndex &index);
    void onRowActivated(const QModelIndex &index);

    QPointer<KubernetesService> m_service;
    BrowserSettings *m_settings;
    BrowserSelection *m_selection;

    QString m_resourceSearch;
    bool m_showFilterPopover = false;
    QList<KubeContext> m_contextEntries;
    QStringList m_namespaceEntries;

    QToolButton *m_refreshButton = nullptr;
    ContextComboBox *m_contextPicker = nullptr;
    QWidget *m_namespaceSection = nullptr;
    QComboBox *m_namespacePicker = nullptr;
    QToolButton *m_namespaceFilterToggle = nullptr;
    QLineEdit *m_namespaceFilterField = nullptr;
    QWidget *m_searchRow = nullptr;
    QLineEdit *m_searchField = nullptr;
    QToolButton *m_clearSearchButton = nullptr;
    QToolButton *m_filterButton = nullptr;
    BrowserFilterPopover *m_popover = nullptr;
    BrowserItemModel *m_model = nullptr;
    BrowserItemList *m_list = nullptr;
    BusyIndicator *m_busyIndicator = nullptr;
    QWidget *m_errorRow = nullptr;
    QLabel *m_errorLabel = nullptr;
};
