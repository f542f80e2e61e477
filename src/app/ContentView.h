#pragma once

#include "model/KubeVirtVM.h"
#include "model/SavedConnection.h"

#include <QDialog>
#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class BrowserSettings;
class ConnectionStore;
class ContentViewController;
class ContentViewState;
class CredentialStore;
class KubeBrowserView;
class KubernetesService;
class QAbstractButton;
class QDialog;
class QLabel;
class QListWidget;
class QMessageBox;
class QSplitter;
class QStackedWidget;
class SessionToolsView;
class TabBarView;
struct SessionFactory;

// The content of a main window: the sidebar (mode picker, cluster browser or local list, and the
// tools pane of a connected remote desktop) and the detail column (tab strip over the stacked
// session contents, with the selection's detail on top while no tab is selected). It presents
// the state and hands every request to the controller; it owns both. GUI thread.
class ContentView : public QWidget
{
    Q_OBJECT

public:
    ContentView(ConnectionStore *store, CredentialStore *credentials, KubernetesService *kubeService,
                BrowserSettings *browserSettings, const SessionFactory &factory, QWidget *parent = nullptr);
    ~ContentView() override;

    ContentViewState *state() const { return m_state; }
    ContentViewController *controller() const { return m_controller; }

    // What the window title should be now.
    QString windowTitle() const;

    // Parts, for tests and the window.
    QAbstractButton *modeButton(int index) const;
    KubeBrowserView *browser() const { return m_browser; }
    QListWidget *localList() const { return m_localList; }
    QLabel *emptyLocalLabel() const { return m_emptyLocalLabel; }
    QAbstractButton *newConnectionButton() const { return m_newConnectionButton; }
    TabBarView *tabBar() const { return m_tabBar; }
    QStackedWidget *detailStack() const { return m_detailStack; }
    // The widget shown on top while no tab is selected (placeholder or a pane).
    QWidget *detailPane() const { return m_detailPane; }
    QWidget *tabContent(const QUuid &id) const { return m_tabContents.value(id); }
    SessionToolsView *toolsPane() const { return m_toolsPane; }
    QMessageBox *alert() const { return m_alert; }
    QDialog *formSheet() const { return m_formSheet; }
    QDialog *credentialsSheet() const { return m_credentialsSheet; }

    // The placeholder's texts, for the empty detail.
    static QWidget *emptyDetailView(QWidget *parent);

Q_SIGNALS:
    void windowTitleChanged();

protected:
    // Tab and Shift+Tab follow focusOrder() instead of the order the widgets were made in.
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The sidebar's width, and the least it narrows to while the detail column has less than
    // `detailRoom`, until the user moves the divider.
    static constexpr int sidebarWidth = 300;
    static constexpr int narrowSidebarWidth = 220;
    static constexpr int detailRoom = 580;

    // The keyboard's fixed path: mode, context, namespace, search, list (or the local list), the
    // rest of the sidebar, the pane or session shown, the tab strip.
    QList<QWidget *> focusOrder() const;
    QWidget *buildSidebar();
    QWidget *buildLocalList();
    QWidget *buildDetail();
    void rebuildLocalList();
    void showLocalMenu(const QPoint &position);
    void syncTabContents();
    void updateDetail();
    QWidget *makeVMDetail(const KubeVirtVM &vm);
    QWidget *makeConnectionDetail(const SavedConnection &connection);
    void updateShownPage();
    void updateToolsPane();
    void updateAlert();
    void updateFormSheet();
    void updateCredentialsSheet();
    void watchSelectedTab();

    QPointer<ConnectionStore> m_store;
    QPointer<CredentialStore> m_credentials;
    QPointer<KubernetesService> m_kubeService;
    ContentViewState *m_state = nullptr;
    ContentViewController *m_controller = nullptr;

    QSplitter *m_splitter = nullptr;
    bool m_sidebarPlaced = false;
    QList<QAbstractButton *> m_modeButtons;
    QStackedWidget *m_sidebarStack = nullptr;
    KubeBrowserView *m_browser = nullptr;
    QListWidget *m_localList = nullptr;
    QLabel *m_emptyLocalLabel = nullptr;
    QAbstractButton *m_newConnectionButton = nullptr;
    QWidget *m_toolsBox = nullptr;
    SessionToolsView *m_toolsPane = nullptr;
    TabBarView *m_tabBar = nullptr;
    QWidget *m_tabBarDivider = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    QWidget *m_detailHolder = nullptr;
    QWidget *m_detailPane = nullptr;
    QHash<QUuid, QWidget *> m_tabContents;
    QMessageBox *m_alert = nullptr;
    QPointer<QDialog> m_formSheet;
    QPointer<QDialog> m_credentialsSheet;
    QMetaObject::Connection m_selectedTabWatch;
    QPointer<QObject> m_watchedTab;
};
