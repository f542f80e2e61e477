/*
 * Builds the main window body: a horizontal splitter with a sidebar (the Kubernetes browser or the
 * saved local connections, switched by two mode buttons) and a detail column. The detail column
 * stacks one page per session tab over a holder for the selection's detail pane. ContentViewState
 * holds the shared state and ContentViewController acts on it. The view reads the state, rebuilds
 * widgets when its change signals fire, and forwards user actions from panes, menus and sheets to
 * the controller. Panes, sheets and tab pages are made on demand and removed with hide plus
 * deleteLater.
 */
#include "app/ContentView.h"

#include "app/ContentViewController.h"
#include "app/ContentViewState.h"
#include "app/SessionTabContentView.h"
#include "app/SessionToolsView.h"
#include "app/TabBarView.h"
#include "browser/BrowserItemList.h"
#include "browser/ConnectionDetailView.h"
#include "browser/ConnectionFormView.h"
#include "browser/ConnectionRowView.h"
#include "browser/KubeBrowserView.h"
#include "browser/KubeCredentialsSheet.h"
#include "browser/KubeVMDetailView.h"
#include "browser/KubePodDetailView.h"
#include "browser/KubeWorkloadDetailView.h"
#include "browser/look/Look.h"
#include "browser/look/SymbolLabel.h"
#include "kube/KubernetesService.h"
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>

#include <utility>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A plain rule coloured by its stylesheet color, horizontal or vertical as asked.
QFrame *line(Qt::Orientation orientation, QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(Look::shade(Look::Shade::quaternary).name(QColor::HexArgb)));
    return divider;
}

const QString connectionIDRole = QStringLiteral("connectionID");

// The saved connections: as high as its rows while the sidebar has the room, so that "New
// Connection" follows the last one; when it does not, the list gives way down to a few rows and
// scrolls, and the button stays pinned under it.
class ConnectionList : public QListWidget
{
public:
    // The floor for the list's minimum height, in rows.
    static constexpr int fewRows = 3;

    using QListWidget::QListWidget;

    // The preferred height is all rows plus the frame, so the layout gives the list exactly its
    // content and the button sits right under the last row.
    QSize sizeHint() const override { return {QListWidget::sizeHint().width(), rowsHeight(count())}; }
    QSize minimumSizeHint() const override
    {
        // The minimum is the first three rows, or all of them when there are fewer; between this
        // and the preferred height the list scrolls.
        return {QListWidget::minimumSizeHint().width(), rowsHeight(qMin(count(), fewRows))};
    }

private:
    int rowsHeight(int rows) const
    {
        // The frame counts twice, top and bottom. With rows 40 pixels high and no frame, eight
        // rows give 320 preferred and 120 minimum.
        int height = 2 * frameWidth();
        for (int row = 0; row < rows; ++row)
            height += sizeHintForRow(row);
        return height;
    }
};

} // namespace

ContentView::ContentView(ConnectionStore *store, CredentialStore *credentials, KubernetesService *kubeService,
                         BrowserSettings *browserSettings, const SessionFactory &factory, QWidget *parent)
    : QWidget(parent), m_store(store), m_credentials(credentials), m_kubeService(kubeService)
{
    // The state comes first because the controller and the browser take pieces of it, and the
    // browser must exist before buildSidebar puts it into the sidebar stack.
    m_state = new ContentViewState(this);
    m_controller = new ContentViewController(m_state, store, kubeService, factory, this);
    m_browser = new KubeBrowserView(kubeService, browserSettings, m_state->selection(), this);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(buildSidebar());
    m_splitter->addWidget(buildDetail());
    // Only the detail column takes extra width as the window grows; the sidebar narrows only
    // through resizeEvent.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    // The starting split; resizeEvent replaces it on each resize until the user moves the divider.
    m_splitter->setSizes({sidebarWidth, 900});
    // Once the user places the divider, the window keeps it where they put it.
    connect(m_splitter, &QSplitter::splitterMoved, this, [this] { m_sidebarPlaced = true; });
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    m_alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Connection Error"), QString(), QMessageBox::Ok, this);
    m_alert->setWindowModality(Qt::WindowModal);
    m_alert->setTextFormat(Qt::PlainText);  // the error text may come from the remote side
    // Closing the alert with any button tells the controller the error was dismissed, so the state
    // and the box agree.
    connect(m_alert, &QMessageBox::finished, m_controller, &ContentViewController::dismissConnectionError);

    // The shown panel's change hook runs before the window's reaction to a new machine.
    m_controller->beforeVMReaction = [this] { updateDetail(); };

    connect(m_browser, &KubeBrowserView::connectVNCRequested, m_controller, &ContentViewController::openVNC);
    connect(m_browser, &KubeBrowserView::execPodRequested, m_controller, &ContentViewController::openShell);
    connect(m_browser, &KubeBrowserView::itemSelected, m_controller, &ContentViewController::itemSelected);

    // The button ids and stack pages from buildSidebar are used as SidebarMode values cast to int,
    // so the enum's order must match them: Kubernetes at 0, Local at 1.
    connect(m_state, &ContentViewState::sidebarModeChanged, this, [this] {
        const int index = int(m_state->sidebarMode());
        m_modeButtons.at(index)->setChecked(true);
        m_sidebarStack->setCurrentIndex(index);
    });
    // A new selected connection changes both the row highlight and the detail pane.
    connect(m_state, &ContentViewState::selectedConnectionChanged, this, [this] {
        rebuildLocalList();
        updateDetail();
    });
    connect(m_state->selection(), &BrowserSelection::selectedPodChanged, this, &ContentView::updateDetail);
    connect(m_state->selection(), &BrowserSelection::selectedWorkloadChanged, this, &ContentView::updateDetail);
    connect(m_state, &ContentViewState::connectionErrorChanged, this, &ContentView::updateAlert);
    connect(m_state, &ContentViewState::isEditingChanged, this, &ContentView::updateFormSheet);
    connect(m_state, &ContentViewState::pendingServiceVMChanged, this, &ContentView::updateCredentialsSheet);
    TabManager *tabs = m_state->tabManager();
    // A change in the tab list adds or removes pages; a change in the selected tab moves the watch
    // and switches the page.
    connect(tabs, &TabManager::tabsChanged, this, &ContentView::syncTabContents);
    connect(tabs, &TabManager::selectedTabIDChanged, this, [this] {
        watchSelectedTab();
        updateShownPage();
    });
    // Without a store the local list stays empty and never changes.
    if (m_store)
        connect(m_store, &ConnectionStore::connectionsChanged, this, &ContentView::rebuildLocalList);

    // The signals fire only on later changes, so the widgets are brought in line with the current
    // state once here.
    rebuildLocalList();
    syncTabContents();
    updateDetail();
}

ContentView::~ContentView()
{
    // The window's sessions end with it; managers still tearing down live until done. The
    // widgets that follow the tabs are going too, so they hear nothing of it.
    QObject::disconnect(m_state->tabManager(), nullptr, nullptr, nullptr);
    for (const auto &tab : m_state->tabManager()->tabs())
        QObject::disconnect(tab.get(), nullptr, nullptr, nullptr);
    // The session views go first: a view told of its session's end would change pages (and move
    // the focus) inside a window that is being torn down.
    qDeleteAll(std::exchange(m_tabContents, {}));
    m_state->tabManager()->closeAllTabs();
}

void ContentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_sidebarPlaced)
        return;
    // In a narrow window the sidebar gives up some of its width first, so that the detail column
    // keeps room for a machine's pane beside its guest information.
    const int total = m_splitter->width() - m_splitter->handleWidth();
    // The sidebar gets total minus detailRoom, clamped between narrowSidebarWidth and
    // sidebarWidth. If those three were 200, 700 and 260, a total of 1000 gives qBound(200, 300,
    // 260) = 260, and a total of 850 gives 200.
    const int sidebar = qBound(narrowSidebarWidth, total - detailRoom, sidebarWidth);
    // The detail column takes the rest, so the two sizes add up to the splitter's content width.
    m_splitter->setSizes({sidebar, total - sidebar});
}

QString ContentView::windowTitle() const
{
    return m_state->windowTitle();
}

bool ContentView::focusNextPrevChild(bool next)
{
    // The Tab order is computed on every press from what is visible now, so it follows mode
    // switches, page changes and panes that come and go.
    const QList<QWidget *> order = focusOrder();
    const qsizetype at = order.indexOf(QApplication::focusWidget());
    // When focus is on no widget in the order, or there is nothing to cycle between, Qt's own
    // chain decides.
    if (at < 0 || order.size() < 2)
        return QWidget::focusNextPrevChild(next);
    const qsizetype size = order.size();
    // Wraps both ways: going back adds size - 1, which is -1 modulo size, so from position 0 in a
    // list of 5 the focus goes to 4.
    order.at((at + (next ? 1 : size - 1)) % size)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

QList<QWidget *> ContentView::focusOrder() const
{
    QList<QWidget *> order;
    const auto add = [&order](QWidget *widget) {
        // Only widgets that can take Tab focus right now, each once. A widget added earlier keeps
        // its place, so the named controls lead and the later sweeps of their containers add only
        // the rest.
        if (widget && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && !order.contains(widget))
            order.append(widget);
    };
    const auto addWithin = [&add](QWidget *root) {
        if (!root || !root->isVisible())
            return;
        add(root);
        // findChildren searches recursively, so inside a container the order follows the object
        // tree, not the screen; add drops hidden and disabled children.
        for (QWidget *child : root->findChildren<QWidget *>())
            add(child);
    };
    for (QAbstractButton *button : m_modeButtons)
        add(button);
    // The sidebar's main controls come first, in a fixed order for each mode.
    if (m_state->sidebarMode() == SidebarMode::kubernetes) {
        add(m_browser->contextPicker());
        add(m_browser->namespacePicker());
        add(m_browser->findChild<QWidget *>(QStringLiteral("searchField")));
        add(m_browser->itemList());
    } else {
        add(m_localList);
    }
    addWithin(m_sidebarStack->currentWidget());
    addWithin(m_toolsBox);
    addWithin(m_detailStack);
    addWithin(m_tabBar);
    return order;
}

QAbstractButton *ContentView::modeButton(int index) const
{
    return m_modeButtons.value(index);
}

QWidget *ContentView::buildSidebar()
{
    auto *sidebar = new QWidget(this);
    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *picker = new QWidget(sidebar);
    picker->setAccessibleName(QStringLiteral("Mode"));
    auto *pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(12, 8, 12, 8);
    pickerRow->setSpacing(0);
    auto *group = new QButtonGroup(picker);
    group->setExclusive(true);
    const QStringList modes{QStringLiteral("Kubernetes"), QStringLiteral("Local")};
    for (int index = 0; index < modes.size(); ++index) {
        auto *button = new QPushButton(modes.at(index), picker);
        button->setCheckable(true);
        // The group is exclusive, so checking one button unchecks the other; Kubernetes is the one
        // checked at start.
        button->setChecked(index == 0);
        button->setFocusPolicy(Qt::StrongFocus);
        group->addButton(button, index);
        pickerRow->addWidget(button, 1);
        m_modeButtons.append(button);
    }
    // idClicked fires only on a user's click; a mode change made elsewhere checks the button
    // through the sidebarModeChanged handler.
    connect(group, &QButtonGroup::idClicked, this,
            [this](int id) { m_state->setSidebarMode(id == 0 ? SidebarMode::kubernetes : SidebarMode::local); });
    column->addWidget(picker);

    m_sidebarStack = new QStackedWidget(sidebar);
    // The page order here is the index order the mode handler uses.
    m_sidebarStack->addWidget(m_browser);
    m_sidebarStack->addWidget(buildLocalList());
    column->addWidget(m_sidebarStack, 1);

    m_toolsBox = new QWidget(sidebar);
    auto *toolsColumn = new QVBoxLayout(m_toolsBox);
    toolsColumn->setContentsMargins(0, 0, 0, 0);
    toolsColumn->setSpacing(0);
    toolsColumn->addWidget(line(Qt::Horizontal, m_toolsBox));
    // Hidden until updateToolsPane has a pane for it; the divider line is its first child, above
    // the pane.
    m_toolsBox->hide();
    column->addWidget(m_toolsBox);
    return sidebar;
}

QWidget *ContentView::buildLocalList()
{
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    auto *header = Look::label(QStringLiteral("Local Connections"), Look::TextStyle::caption, Look::shade(Look::Shade::secondary), box);
    QFont headerFont = header->font();
    headerFont.setWeight(QFont::Bold);
    header->setFont(headerFont);
    column->addWidget(header);
    m_emptyLocalLabel = Look::label(QStringLiteral("No saved connections"), Look::TextStyle::caption,
                                    Look::shade(Look::Shade::secondary), box);
    column->addWidget(m_emptyLocalLabel);
    m_localList = new ConnectionList(box);
    // A Preferred vertical policy lets ConnectionList's hints decide: grow to all rows, shrink to
    // three.
    m_localList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_localList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_localList->setFrameShape(QFrame::NoFrame);
    // The chosen connection is shown by the background rebuildLocalList sets from the state, not
    // by the list's own selection.
    m_localList->setSelectionMode(QAbstractItemView::NoSelection);
    m_localList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_localList->setItemDelegate(new ConnectionRowView(m_localList));
    m_localList->setFocusPolicy(Qt::StrongFocus);
    // The row's id is looked up in the store, so the action uses the store's current copy. A null
    // item or a connection no longer stored gives nothing, and nothing is selected.
    const auto selectRow = [this](QListWidgetItem *item) -> std::optional<SavedConnection> {
        const QUuid id = item ? item->data(Qt::UserRole).toUuid() : QUuid();
        for (const SavedConnection &connection : m_store ? m_store->connections() : QList<SavedConnection>())
            if (connection.id == id) {
                m_controller->selectConnection(connection);
                return connection;
            }
        return std::nullopt;
    };
    connect(m_localList, &QListWidget::itemClicked, this, selectRow);
    // Return (or a double-click) on a row is the detail's default action: "Connect".
    const auto connectRow = [this, selectRow](QListWidgetItem *item) {
        if (const auto connection = selectRow(item))
            m_controller->connect(*connection);
    };
    connect(m_localList, &QListWidget::itemDoubleClicked, this, connectRow);
    // Both Return keys. WidgetShortcut makes them fire only while the list itself has focus.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, m_localList);
        shortcut->setContext(Qt::WidgetShortcut);
        // currentItem may be null; selectRow then gives nothing and no connection is opened.
        connect(shortcut, &QShortcut::activated, this, [this, connectRow] { connectRow(m_localList->currentItem()); });
    }
    connect(m_localList, &QListWidget::customContextMenuRequested, this, &ContentView::showLocalMenu);
    column->addWidget(m_localList);
    auto *newButton = new QToolButton(box);
    newButton->setText(QStringLiteral("New Connection"));
    newButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    newButton->setAutoRaise(true);
    newButton->setFont(Look::font(Look::TextStyle::caption));
    Look::setSymbol(newButton, QStringLiteral("plus.circle"), Look::accent(), 12);
    Look::setTextColor(newButton, Look::accent());
    connect(newButton, &QToolButton::clicked, m_controller, &ContentViewController::newConnection);
    m_newConnectionButton = newButton;
    column->addWidget(newButton, 0, Qt::AlignLeft);
    // The stretch under the button keeps the list and the button at the top of the page.
    column->addStretch(1);
    return box;
}

void ContentView::rebuildLocalList()
{
    const QList<SavedConnection> connections = m_store ? m_store->connections() : QList<SavedConnection>();
    // The placeholder text and the list are shown one at a time.
    m_emptyLocalLabel->setVisible(connections.isEmpty());
    m_localList->setVisible(!connections.isEmpty());
    // The rows stay when the same connections are listed (a new selection, an edit): the current
    // row, which Return acts on, and a double-click under way live on them.
    bool sameRows = m_localList->count() == connections.size();
    for (int row = 0; sameRows && row < connections.size(); ++row)
        sameRows = m_localList->item(row)->data(Qt::UserRole).toUuid() == connections.at(row).id;
    if (!sameRows) {
        // Otherwise make one empty item per connection; the loop below fills every row either way.
        m_localList->clear();
        for (qsizetype row = 0; row < connections.size(); ++row)
            new QListWidgetItem(m_localList);
    }
    const auto &selected = m_state->selectedConnection();
    QColor highlight = Look::accent();
    highlight.setAlphaF(0.2f);
    for (int row = 0; row < connections.size(); ++row) {
        const SavedConnection &connection = connections.at(row);
        QListWidgetItem *item = m_localList->item(row);
        item->setText(connection.name);
        item->setData(Qt::UserRole, connection.id);
        item->setData(ConnectionRowView::connectionRole, QVariant::fromValue(connection));
        // An empty brush clears the highlight from a row that is no longer the selected one.
        item->setBackground(selected && selected->id == connection.id ? QBrush(highlight) : QBrush());
    }
    // The row count may have changed, and with it ConnectionList's size hints, so the layout is
    // told to ask again.
    m_localList->updateGeometry();
}

void ContentView::showLocalMenu(const QPoint &position)
{
    QListWidgetItem *item = m_localList->itemAt(position);
    if (!item || !m_store)
        return;
    const QUuid id = item->data(Qt::UserRole).toUuid();
    std::optional<SavedConnection> found;
    // The store's current copy is used; if the connection was removed since the row was drawn, no
    // menu appears.
    for (const SavedConnection &connection : m_store->connections())
        if (connection.id == id)
            found = connection;
    if (!found)
        return;
    const SavedConnection connection = *found;
    auto *menu = new QMenu(this);
    // popup() does not block, so the menu frees itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The connection is captured by value as it was when the menu opened; with m_controller as
    // context, the actions stop once the controller is destroyed.
    menu->addAction(QStringLiteral("Connect"), m_controller, [this, connection] { m_controller->connect(connection); });
    menu->addAction(QStringLiteral("Edit"), m_controller, [this, connection] { m_controller->editConnection(connection); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Delete"), m_controller, [this, connection] { m_controller->deleteConnection(connection); });
    menu->popup(m_localList->viewport()->mapToGlobal(position));
}

QWidget *ContentView::buildDetail()
{
    auto *detail = new QWidget(this);
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_tabBar = new TabBarView(m_state->tabManager(), detail);
    column->addWidget(m_tabBar);
    m_tabBarDivider = line(Qt::Horizontal, detail);
    column->addWidget(m_tabBarDivider);
    m_detailStack = new QStackedWidget(detail);
    // The holder is page 0 of the detail stack; syncTabContents adds the tab pages after it, and
    // updateShownPage falls back to the holder.
    m_detailHolder = new QWidget(m_detailStack);
    auto *holderLayout = new QVBoxLayout(m_detailHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_detailStack->addWidget(m_detailHolder);
    column->addWidget(m_detailStack, 1);
    return detail;
}

QWidget *ContentView::emptyDetailView(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("emptyDetail"));
    auto *column = new QVBoxLayout(box);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new SymbolLabel(QStringLiteral("desktopcomputer.and.arrow.down"), 56, Look::shade(Look::Shade::tertiary), box),
                      0, Qt::AlignHCenter);
    column->addWidget(Look::label(QStringLiteral("No Active Connection"), Look::TextStyle::title2, Look::shade(Look::Shade::secondary), box),
                      0, Qt::AlignHCenter);
    auto *hint = Look::label(QStringLiteral("Select a saved connection or browse Kubernetes VMs from the sidebar."),
                             Look::TextStyle::callout, Look::shade(Look::Shade::tertiary), box);
    hint->setWordWrap(true);
    hint->setAlignment(Qt::AlignHCenter);
    // A fixed width lets the wrapped text take the height of all its lines.
    hint->setFixedSize(300, hint->heightForWidth(300));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return box;
}

// The detail of the selection: machine, else pod, else workload, else connection, else placeholder.
void ContentView::updateDetail()
{
    BrowserSelection *selection = m_state->selection();
    QWidget *next = nullptr;
    if (selection->selectedVM()) {
        // A shown machine pane takes the new machine itself (its change hook runs).
        if (auto *shown = qobject_cast<KubeVMDetailView *>(m_detailPane)) {
            // Returning here keeps the pane; only a selection of another kind replaces it.
            shown->setVm(*selection->selectedVM());
            updateShownPage();
            return;
        }
        next = makeVMDetail(*selection->selectedVM());
    } else if (const auto &pod = selection->selectedPod()) {
        auto *pane = new KubePodDetailView(*pod, m_detailHolder);
        // A copy, so the shell opens on the pod this pane was built for even after the selection
        // moves on.
        const KubePod shown = *pod;
        connect(pane, &KubePodDetailView::execRequested, m_controller, [this, shown] { m_controller->openShell(shown); });
        next = pane;
    } else if (const auto &workload = selection->selectedWorkload()) {
        auto *pane = new KubeWorkloadDetailView(*workload, m_kubeService, m_detailHolder);
        const KubeWorkload shown = *workload;
        connect(pane, &KubeWorkloadDetailView::execPodRequested, m_controller, &ContentViewController::openShell);
        connect(pane, &KubeWorkloadDetailView::deleted, m_controller, [this, shown] { m_controller->workloadDeleted(shown); });
        next = pane;
    } else if (const auto &connection = m_state->selectedConnection()) {
        next = makeConnectionDetail(*connection);
    }
    // Nothing selected gives the placeholder.
    if (!next)
        next = emptyDetailView(m_detailHolder);
    if (m_detailPane) {
        m_detailHolder->layout()->removeWidget(m_detailPane);
        // deleteLater rather than delete, so a pane whose own signal led here is not destroyed
        // while its code is still running; hiding removes it from view at once.
        m_detailPane->hide();
        m_detailPane->deleteLater();
    }
    m_detailPane = next;
    m_detailHolder->layout()->addWidget(next);
    updateShownPage();
}

void ContentView::syncTabContents()
{
    TabManager *tabs = m_state->tabManager();
    QSet<QUuid> listed;
    for (const auto &tab : tabs->tabs()) {
        listed.insert(tab->id());
        if (!m_tabContents.contains(tab->id())) {
            // One page per tab, keyed by the tab's id, added once and kept across later calls.
            auto *content = new SessionTabContentView(tab.get(), m_detailStack);
            m_detailStack->addWidget(content);
            m_tabContents.insert(tab->id(), content);
        }
    }
    // Pages whose tab is gone leave the stack; erase returns the next iterator, so the loop goes
    // on from there.
    for (auto it = m_tabContents.begin(); it != m_tabContents.end();) {
        if (listed.contains(it.key())) {
            ++it;
            continue;
        }
        m_detailStack->removeWidget(it.value());
        it.value()->deleteLater();
        it = m_tabContents.erase(it);
    }
    m_tabBar->setVisible(!tabs->tabs().isEmpty());
    m_tabBarDivider->setVisible(!tabs->tabs().isEmpty());
    // The tab list change may also have changed the selected tab, so the watch and the shown page
    // are updated here too.
    watchSelectedTab();
    updateShownPage();
}

void ContentView::updateShownPage()
{
    const auto id = m_state->tabManager()->selectedTabID();
    // No selected tab, or a tab without a page yet, shows the holder with the selection's detail.
    QWidget *content = id ? m_tabContents.value(*id) : nullptr;
    m_detailStack->setCurrentWidget(content ? content : m_detailHolder);
    // Focus moves into the session page, so keyboard input goes to the session.
    if (content)
        content->setFocus();
    // The tools pane and the title depend on the selected tab, so both are renewed with every page
    // change.
    updateToolsPane();
    Q_EMIT windowTitleChanged();
}

// Follows the selected tab's state for the title and the tools pane.
void ContentView::watchSelectedTab()
{
    SessionTab *tab = m_state->tabManager()->selectedTab();
    // The same tab needs no new connection; tabs are compared by pointer.
    if (tab == m_watchedTab)
        return;
    // The previous tab's watch ends first, so a background tab's state changes no longer touch the
    // title or the tools pane.
    QObject::disconnect(m_selectedTabWatch);
    m_watchedTab = tab;
    if (tab)
        m_selectedTabWatch = connect(tab, &SessionTab::connectionStateChanged, this, [this] {
            updateToolsPane();
            Q_EMIT windowTitleChanged();
        });
}

void ContentView::updateToolsPane()
{
    // A pane exists only while the state shows the tools pane and a tab is selected.
    SessionTab *tab = m_state->isToolsPaneShown() ? m_state->tabManager()->selectedTab() : nullptr;
    // A pane built for another tab is replaced, not retargeted.
    if (m_toolsPane && (!tab || m_toolsPane->tab() != tab)) {
        m_toolsPane->hide();
        m_toolsPane->deleteLater();
        m_toolsPane = nullptr;
    }
    if (tab && !m_toolsPane) {
        m_toolsPane = new SessionToolsView(tab, m_toolsBox);
        // The box's layout is the QVBoxLayout from buildSidebar, so the pane goes in below the
        // divider line.
        auto *padded = static_cast<QVBoxLayout *>(m_toolsBox->layout());
        m_toolsPane->setContentsMargins(12, 8, 12, 8);
        padded->addWidget(m_toolsPane);
    }
    m_toolsBox->setVisible(tab != nullptr);
}

void ContentView::updateAlert()
{
    const auto &text = m_state->connectionError();
    // A new error only changes the text when the box is already up; open() shows it window-modal
    // without blocking.
    if (text) {
        m_alert->setText(*text);
        if (!m_alert->isVisible())
            m_alert->open();
    } else if (m_alert->isVisible()) {
        m_alert->hide();
    }
}

QWidget *ContentView::makeVMDetail(const KubeVirtVM &vm)
{
    auto *pane = new KubeVMDetailView(vm, m_state->vmServiceScanner(), m_state->kubeVirtService(), m_detailHolder);
    // Each request names the machine the pane shows when it is made.
    connect(pane, &KubeVMDetailView::connectVNCRequested, m_controller, [this, pane] { m_controller->openVNC(pane->vm()); });
    // These slots read pane->vm() when they run, unlike the pod and workload panes, which capture
    // a copy, because updateDetail hands a new machine to this same pane through setVm.
    connect(pane, &KubeVMDetailView::connectConsoleRequested, m_controller,
            [this, pane] { m_controller->openConsole(pane->vm()); });
    connect(pane, &KubeVMDetailView::connectServiceRequested, m_controller,
            [this, pane](VMGuestService service) { m_controller->requestServiceConnection(service, pane->vm()); });
    connect(pane, &KubeVMDetailView::scanRequested, m_controller, [this, pane] { m_controller->scanGuestServices(pane->vm()); });
    connect(pane, &KubeVMDetailView::lifecycleRequested, m_controller,
            [this, pane](VMOperation operation) { m_controller->performVMLifecycleAction(operation, pane->vm()); });
    return pane;
}

QWidget *ContentView::makeConnectionDetail(const SavedConnection &connection)
{
    auto *pane = new ConnectionDetailView(connection, m_detailHolder);
    // Capturing a copy is enough here: a new selected connection always builds a new pane.
    connect(pane, &ConnectionDetailView::editRequested, m_controller, [this, connection] { m_controller->editConnection(connection); });
    connect(pane, &ConnectionDetailView::connectRequested, m_controller, [this, connection] { m_controller->connect(connection); });
    return pane;
}

// The connection form is up exactly while the state is editing; it never closes itself.
void ContentView::updateFormSheet()
{
    if (!m_state->isEditing()) {
        if (m_formSheet) {
            m_formSheet->hide();
            m_formSheet->deleteLater();
            m_formSheet = nullptr;
        }
        return;
    }
    // A form already up stays as it is; it keeps the connection it opened with.
    if (m_formSheet)
        return;
    // The form leaves only when the state stops editing and isEditingChanged calls back here.
    auto *form = new ConnectionFormView(m_state->editingConnection(), this);
    connect(form, &ConnectionFormView::saved, m_controller, &ContentViewController::saveConnection);
    connect(form, &ConnectionFormView::cancelled, m_controller, &ContentViewController::cancelForm);
    m_formSheet = form;
    form->open();
}

// The credentials sheet is up exactly while a guest service waits for its login.
void ContentView::updateCredentialsSheet()
{
    // Unlike the form, the sheet is always rebuilt, so a change of pending machine gets a fresh
    // sheet with that machine's name.
    if (m_credentialsSheet) {
        m_credentialsSheet->hide();
        m_credentialsSheet->deleteLater();
        m_credentialsSheet = nullptr;
    }
    const auto &vm = m_state->pendingServiceVM();
    // Without a credential store no sheet appears, even while a machine waits for its login.
    if (!vm || !m_credentials)
        return;
    auto *sheet = new KubeCredentialsSheet(vm->name, m_credentials, this);
    connect(sheet, &KubeCredentialsSheet::connectRequested, m_controller, &ContentViewController::credentialsConnect);
    connect(sheet, &KubeCredentialsSheet::cancelled, m_controller, &ContentViewController::credentialsCancel);
    m_credentialsSheet = sheet;
    sheet->open();
}
