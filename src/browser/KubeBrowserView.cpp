/*
 * Builds the cluster browser: a header with Refresh, the context and namespace pickers, a search
 * row, the item list and an error row, with a busy indicator floating over the list. State lives
 * in KubernetesService, BrowserSettings and BrowserSelection. connectSources wires their change
 * signals to rebuild and update methods, which read the sources again each time. Picker choices,
 * row clicks and menu actions write back to the service or the selection, and rebuildItems refills
 * the item model from the filtered lists. The constructor runs every rebuild and update once, so
 * the view matches its sources before any signal arrives.
 */
#include "browser/KubeBrowserView.h"

#include "browser/BrowserFilterPopover.h"
#include "browser/BrowserItemDelegate.h"
#include "browser/BrowserItemList.h"
#include "browser/BrowserItemModel.h"
#include "browser/BrowserRules.h"
#include "browser/BrowserSelection.h"
#include "browser/BrowserSettings.h"
#include "browser/ContextComboBox.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/Look.h"
#include "browser/look/SymbolLabel.h"
#include "kube/KubernetesService.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Base inset in pixels; most left insets add 4 to it.
constexpr int margin = 8;

// Runs one reload (or the retry of a failed load) to its end; nothing keeps or cancels it.
QCoro::Task<> runRefresh(QPointer<KubernetesService> service)
{
    if (service)
        co_await service->reload();
}

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    QLabel *label = Look::label(text, Look::TextStyle::caption, Look::shade(Look::Shade::secondary), parent);
    QFont font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// A titled section holding one picker (the title doubles as the picker's accessible name).
QWidget *pickerSection(const QString &title, QComboBox *picker, QWidget *parent)
{
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(margin + 4, margin, margin, 0);
    column->setSpacing(4);
    column->addWidget(sectionTitle(title, section));
    // Reparenting makes the picker a child of the section, so it shows and hides with it.
    picker->setParent(section);
    picker->setAccessibleName(title);
    column->addWidget(picker);
    return section;
}

QToolButton *borderlessButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // With tab focus only, a click on the button does not take focus away, for example from the
    // search field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    return button;
}

} // namespace

KubeBrowserView::KubeBrowserView(KubernetesService *service, BrowserSettings *settings, BrowserSelection *selection,
                                 QWidget *parent)
    : QWidget(parent), m_service(service), m_settings(settings), m_selection(selection)
{
    Look::setUpIconTheme();
    setObjectName(QStringLiteral("kubeBrowser"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(buildContextSection());
    m_namespaceSection = buildNamespaceSection();
    layout->addWidget(m_namespaceSection);
    m_searchRow = buildSearchRow();
    layout->addWidget(m_searchRow);

    m_model = new BrowserItemModel(this);
    m_list = new BrowserItemList(this);
    m_list->setObjectName(QStringLiteral("browserItems"));
    m_list->setItemDelegate(new BrowserItemDelegate(m_list));
    m_list->setModel(m_model);
    layout->addWidget(m_list, 1);
    m_errorRow = buildErrorRow();
    layout->addWidget(m_errorRow);

    // The indicator is a child of the view but is not in any layout. placeBusyIndicator centres it
    // over the list on show, on resize and on each busy update.
    m_busyIndicator = new BusyIndicator(32, this);
    m_busyIndicator->setObjectName(QStringLiteral("loadingIndicator"));
    m_popover = new BrowserFilterPopover(m_settings, this);
    // When a click outside closes the popover, that press is not replayed. A press on the filter
    // button therefore does not reopen the popover straight away.
    m_popover->setAttribute(Qt::WA_NoMouseReplay);

    // A click selects an item and activation may also request a shell; both look the row up in the
    // model.
    connect(m_list, &BrowserItemList::rowClicked, this, &KubeBrowserView::onRowClicked);
    connect(m_list, &BrowserItemList::rowActivated, this, &KubeBrowserView::onRowActivated);
    connect(m_list, &BrowserItemList::menuRequested, this, [this](const QModelIndex &index, const QPoint &position) {
        // Not exec(): the browser may be replaced while the menu is open.
        if (QMenu *menu = contextMenu(index)) {
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(position);
        }
    });
    // Wiring comes before the first fill so that no change after construction is missed.
    connectSources();

    // First fill: pickers, section visibility, filter symbol, error, busy state, then the items.
    rebuildContextPicker();
    rebuildNamespacePicker();
    updateSections();
    updateFilterButton();
    updateError();
    updateBusy();
    rebuildItems();
}

KubeBrowserView::~KubeBrowserView() = default;

QWidget *KubeBrowserView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(margin + 4, margin, margin, 4);
    auto *title = new QLabel(QStringLiteral("Tamberlyn"), header);
    title->setFont(Look::font(Look::TextStyle::title2));
    row->addWidget(title);
    row->addStretch(1);
    m_refreshButton = new QToolButton(header);
    m_refreshButton->setObjectName(QStringLiteral("refreshButton"));
    m_refreshButton->setText(QStringLiteral("Refresh"));
    m_refreshButton->setToolTip(QStringLiteral("Refresh"));
    m_refreshButton->setAutoRaise(true);
    Look::setSymbol(m_refreshButton, QStringLiteral("arrow.clockwise"), Look::shade(Look::Shade::primary), 16);
    connect(m_refreshButton, &QToolButton::clicked, this, &KubeBrowserView::refresh);
    row->addWidget(m_refreshButton);
    return header;
}

QWidget *KubeBrowserView::buildContextSection()
{
    m_contextPicker = new ContextComboBox(this);
    QWidget *section = pickerSection(QStringLiteral("Context"), m_contextPicker, this);
    m_contextPicker->setObjectName(QStringLiteral("contextPicker"));
    // Entry 0 is the "Select..." placeholder and clears the choice. Entry n maps to
    // m_contextEntries[n - 1], and an index past that list is ignored.
    connect(m_contextPicker, &QComboBox::activated, this, [this](int index) {
        if (!m_service || index < 0)
            return;
        if (index == 0)
            m_service->setSelectedContext(std::nullopt);
        else if (index - 1 < m_contextEntries.size())
            m_service->setSelectedContext(m_contextEntries.at(index - 1));
    });
    return section;
}

QWidget *KubeBrowserView::buildNamespaceSection()
{
    m_namespacePicker = new QComboBox(this);
    QWidget *section = pickerSection(QStringLiteral("Namespace"), m_namespacePicker, this);
    auto *column = static_cast<QVBoxLayout *>(section->layout());
    m_namespacePicker->setObjectName(QStringLiteral("namespacePicker"));
    // Same mapping as the context picker, over m_namespaceEntries, which holds only the namespaces
    // that pass the filter.
    connect(m_namespacePicker, &QComboBox::activated, this, [this](int index) {
        if (!m_service || index < 0)
            return;
        if (index == 0)
            m_service->setSelectedNamespace(std::nullopt);
        else if (index - 1 < m_namespaceEntries.size())
            m_service->setSelectedNamespace(m_namespaceEntries.at(index - 1));
    });

    m_namespaceFilterToggle = new QToolButton(section);
    m_namespaceFilterToggle->setObjectName(QStringLiteral("namespaceFilterToggle"));
    m_namespaceFilterToggle->setText(QStringLiteral("Namespace Filter"));
    m_namespaceFilterToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_namespaceFilterToggle->setArrowType(Qt::RightArrow);
    m_namespaceFilterToggle->setCheckable(true);
    m_namespaceFilterToggle->setAutoRaise(true);
    m_namespaceFilterToggle->setFont(Look::font(Look::TextStyle::caption));
    Look::setTextColor(m_namespaceFilterToggle, Look::shade(Look::Shade::secondary));
    column->addWidget(m_namespaceFilterToggle);

    m_namespaceFilterField = new QLineEdit(section);
    m_namespaceFilterField->setObjectName(QStringLiteral("namespaceFilterField"));
    m_namespaceFilterField->setPlaceholderText(QStringLiteral("Filter terms (comma-separated)"));
    m_namespaceFilterField->setFont(Look::font(Look::TextStyle::caption));
    // The field starts from the saved setting and stays hidden until the toggle opens it.
    m_namespaceFilterField->setText(m_settings->namespaceFilter());
    m_namespaceFilterField->setVisible(false);
    column->addWidget(m_namespaceFilterField);
    connect(m_namespaceFilterToggle, &QToolButton::toggled, this, [this](bool open) {
        m_namespaceFilterToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_namespaceFilterField->setVisible(open);
    });
    // Only user edits reach the settings; setText from namespaceFilterChanged does not emit
    // textEdited, so nothing loops.
    connect(m_namespaceFilterField, &QLineEdit::textEdited, m_settings, &BrowserSettings::setNamespaceFilter);
    return section;
}

QWidget *KubeBrowserView::buildSearchRow()
{
    auto *row = new QWidget(this);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(margin + 4, margin + 2, margin, 2 + 4);
    line->setSpacing(6);
    const QFont caption = Look::font(Look::TextStyle::caption);
    const int captionSymbol = QFontMetrics(caption).height();
    auto *glass = new SymbolLabel(QStringLiteral("magnifyingglass"), captionSymbol, Look::shade(Look::Shade::secondary), row);
    line->addWidget(glass);

    m_searchField = new QLineEdit(row);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search..."));
    m_searchField->setFrame(false);
    m_searchField->setFont(caption);
    m_searchField->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    line->addWidget(m_searchField, 1);
    // textChanged fires both for typing and for setText, so every change goes through
    // setResourceSearch, whose equality checks end the round trip.
    connect(m_searchField, &QLineEdit::textChanged, this, &KubeBrowserView::setResourceSearch);

    m_clearSearchButton = borderlessButton(row);
    m_clearSearchButton->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearSearchButton->setToolTip(QStringLiteral("Clear"));
    Look::setSymbol(m_clearSearchButton, QStringLiteral("xmark.circle.fill"), Look::shade(Look::Shade::secondary),
                    captionSymbol);
    m_clearSearchButton->setVisible(false);
    // Clearing goes through setResourceSearch, which empties the field and hides this button.
    connect(m_clearSearchButton, &QToolButton::clicked, this, [this] { setResourceSearch(QString()); });
    line->addWidget(m_clearSearchButton);

    m_filterButton = borderlessButton(row);
    m_filterButton->setObjectName(QStringLiteral("filterButton"));
    m_filterButton->setToolTip(QStringLiteral("Filters"));
    // The button flips the kept flag; the popover's closed signal resets it when the popover
    // closes by other means.
    connect(m_filterButton, &QToolButton::clicked, this, [this] { setShowFilterPopover(!m_showFilterPopover); });
    line->addWidget(m_filterButton);
    return row;
}

QWidget *KubeBrowserView::buildErrorRow()
{
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("errorRow"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(margin + 4, 6, margin, margin);
    line->setSpacing(6);
    const QFont caption = Look::font(Look::TextStyle::caption);
    const QColor red = Look::color(NamedColor::red);
    auto *symbol = new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QFontMetrics(caption).height(), red, row);
    line->addWidget(symbol, 0, Qt::AlignTop);
    m_errorLabel = Look::label(QString(), Look::TextStyle::caption, red, row);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setTextFormat(Qt::PlainText);  // server texts are never markup
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    line->addWidget(m_errorLabel, 1);
    return row;
}

void KubeBrowserView::connectSources()
{
    // Without a service, only settings and selection are wired, and the pickers and list stay
    // empty.
    if (m_service) {
        KubernetesService *service = m_service;
        connect(service, &KubernetesService::contextsChanged, this, &KubeBrowserView::rebuildContextPicker);
        // A context change also changes which sections show.
        connect(service, &KubernetesService::selectedContextChanged, this, [this] {
            rebuildContextPicker();
            updateSections();
        });
        connect(service, &KubernetesService::namespacesChanged, this, &KubeBrowserView::rebuildNamespacePicker);
        // The picker, section visibility and list all depend on the selected namespace.
        connect(service, &KubernetesService::selectedNamespaceChanged, this, [this] {
            rebuildNamespacePicker();
            updateSections();
            rebuildItems();
        });
        connect(service, &KubernetesService::virtualMachinesChanged, this, &KubeBrowserView::rebuildItems);
        connect(service, &KubernetesService::podsChanged, this, &KubeBrowserView::rebuildItems);
        connect(service, &KubernetesService::workloadsChanged, this, &KubeBrowserView::rebuildItems);
        // The list's empty texts depend on loading, so the items are rebuilt along with the
        // indicator.
        connect(service, &KubernetesService::isLoadingChanged, this, [this] {
            updateBusy();
            rebuildItems();
        });
        // An error can enable Refresh, so the sections are updated with the error row.
        connect(service, &KubernetesService::errorChanged, this, [this] {
            updateError();
            updateSections();
        });
    }
    // The field is written only when it differs, so the user's own edit is not reset under the
    // cursor.
    connect(m_settings, &BrowserSettings::namespaceFilterChanged, this, [this] {
        if (m_namespaceFilterField->text() != m_settings->namespaceFilter())
            m_namespaceFilterField->setText(m_settings->namespaceFilter());
        rebuildNamespacePicker();
    });
    const auto filtersChanged = [this] {
        updateFilterButton();
        rebuildItems();
    };
    connect(m_settings, &BrowserSettings::runningOnlyChanged, this, filtersChanged);
    connect(m_settings, &BrowserSettings::showVMsChanged, this, filtersChanged);
    connect(m_settings, &BrowserSettings::showContainersChanged, this, filtersChanged);
    connect(m_selection, &BrowserSelection::selectedVMChanged, this, &KubeBrowserView::updateMarks);
    connect(m_selection, &BrowserSelection::selectedPodChanged, this, &KubeBrowserView::updateMarks);
    connect(m_selection, &BrowserSelection::selectedWorkloadChanged, this, &KubeBrowserView::updateMarks);
    // Keeps the flag in step when the popover closes itself, so the next button press opens it
    // again.
    connect(m_popover, &BrowserFilterPopover::closed, this, [this] { m_showFilterPopover = false; });
}

QComboBox *KubeBrowserView::contextPicker() const
{
    return m_contextPicker;
}

QStringList KubeBrowserView::namespaceFilterTerms() const
{
    return BrowserRules::namespaceFilterTerms(m_settings->namespaceFilter());
}

QStringList KubeBrowserView::filteredNamespaces() const
{
    // The service's namespaces, narrowed by the comma-separated terms of the saved filter.
    return BrowserRules::filteredNamespaces(m_service ? m_service->namespaces() : QStringList(), namespaceFilterTerms());
}

QList<KubeVirtVM> KubeBrowserView::filteredVMs() const
{
    if (!m_service)
        return {};
    return BrowserRules::filteredVMs(m_service->virtualMachines(), m_settings->runningOnly(), m_resourceSearch);
}

QList<KubePod> KubeBrowserView::filteredPods() const
{
    if (!m_service)
        return {};
    return BrowserRules::filteredPods(m_service->pods(), m_settings->runningOnly(), m_resourceSearch);
}

QList<KubeWorkload> KubeBrowserView::filteredWorkloads() const
{
    if (!m_service)
        return {};
    return BrowserRules::filteredWorkloads(m_service->workloads(), m_settings->runningOnly(), m_resourceSearch);
}

QList<KubePod> KubeBrowserView::standalonePods() const
{
    if (!m_service)
        return {};
    return BrowserRules::standalonePods(filteredPods(), m_service->workloads());
}

void KubeBrowserView::setResourceSearch(const QString &search)
{
    if (m_searchField->text() != search)
        m_searchField->setText(search);  // comes back here through textChanged
    // Reached a second time through textChanged with the same text, or with no change at all;
    // nothing to rebuild.
    if (m_resourceSearch == search)
        return;
    m_resourceSearch = search;
    m_clearSearchButton->setVisible(!search.isEmpty());
    rebuildItems();
}

void KubeBrowserView::setShowFilterPopover(bool show)
{
    // Opening or closing only when the flag changes keeps a repeated call from popping the popover
    // up twice.
    if (m_showFilterPopover == show)
        return;
    m_showFilterPopover = show;
    if (show)
        m_popover->popUpUnder(m_filterButton);
    else
        m_popover->hide();
}

void KubeBrowserView::selectVM(const KubeVirtVM &vm)
{
    // Each select method sets one kind of item and clears the others, so the model marks one item,
    // then emits itemSelected.
    m_selection->setSelectedVM(vm);
    m_selection->setSelectedPod(std::nullopt);
    m_selection->setSelectedWorkload(std::nullopt);
    Q_EMIT itemSelected();
}

void KubeBrowserView::selectWorkload(const KubeWorkload &workload)
{
    m_selection->setSelectedWorkload(workload);
    m_selection->setSelectedVM(std::nullopt);
    m_selection->setSelectedPod(std::nullopt);
    Q_EMIT itemSelected();
}

void KubeBrowserView::selectPod(const KubePod &pod)
{
    m_selection->setSelectedPod(pod);
    m_selection->setSelectedVM(std::nullopt);
    m_selection->setSelectedWorkload(std::nullopt);
    Q_EMIT itemSelected();
}

void KubeBrowserView::scanServices(const KubeVirtVM &vm)
{
    // Selects the VM and clears the pod before emitting itemSelected.
    m_selection->setSelectedVM(vm);
    m_selection->setSelectedPod(std::nullopt);
    Q_EMIT itemSelected();
}

void KubeBrowserView::refresh()
{
    // The returned task is not kept; the reload runs to its end on its own.
    runRefresh(m_service);
}

void KubeBrowserView::loadIfNeeded()
{
    // Loads the kube config only while no contexts are known, so showing the view again does not
    // reload it.
    if (m_service && m_service->contexts().isEmpty())
        m_service->loadKubeConfig();
}

QMenu *KubeBrowserView::vmContextMenu(const KubeVirtVM &vm)
{
    auto *menu = new QMenu(this);
    // Scan Services and Hypervisor VNC are offered only for a running VM; Refresh is always
    // offered.
    if (vm.isRunning()) {
        menu->addAction(QStringLiteral("Scan Services"), this, [this, vm] { scanServices(vm); });
        menu->addSeparator();
        menu->addAction(QStringLiteral("Hypervisor VNC"), this, [this, vm] { Q_EMIT connectVNCRequested(vm); });
    }
    menu->addAction(QStringLiteral("Refresh"), this, &KubeBrowserView::refresh);
    return menu;
}

QMenu *KubeBrowserView::workloadContextMenu(const KubeWorkload &)
{
    auto *menu = new QMenu(this);
    menu->addAction(QStringLiteral("Refresh"), this, &KubeBrowserView::refresh);
    return menu;
}

QMenu *KubeBrowserView::podContextMenu(const KubePod &pod)
{
    auto *menu = new QMenu(this);
    // Shell is offered only for a running pod.
    if (pod.phase == PodPhase::running)
        menu->addAction(QStringLiteral("Shell"), this, [this, pod] { Q_EMIT execPodRequested(pod); });
    menu->addAction(QStringLiteral("Refresh"), this, &KubeBrowserView::refresh);
    return menu;
}

// Tries VM, then workload, then pod. A row that is none of these returns null, and the caller
// shows no menu.
QMenu *KubeBrowserView::contextMenu(const QModelIndex &index)
{
    if (const auto vm = m_model->vmAt(index))
        return vmContextMenu(*vm);
    if (const auto workload = m_model->workloadAt(index))
        return workloadContextMenu(*workload);
    if (const auto pod = m_model->podAt(index))
        return podContextMenu(*pod);
    return nullptr;
}

void KubeBrowserView::onRowClicked(const QModelIndex &index)
{
    if (const auto vm = m_model->vmAt(index))
        selectVM(*vm);
    else if (const auto workload = m_model->workloadAt(index))
        selectWorkload(*workload);
    else if (const auto pod = m_model->podAt(index))
        selectPod(*pod);
}

void KubeBrowserView::onRowActivated(const QModelIndex &index)
{
    // A pod's detail has "Shell" as its default action: Return on the row runs it, as Return
    // in the detail would. Other rows are selected as by a click.
    const auto pod = m_model->podAt(index);
    // The pod is selected first, so the detail shows it before the shell is requested.
    onRowClicked(index);
    if (pod && pod->phase == PodPhase::running)
        Q_EMIT execPodRequested(*pod);
}

void KubeBrowserView::rebuildContextPicker()
{
    // Signals are blocked, so clearing and refilling the picker emits no index changes.
    const QSignalBlocker blocker(m_contextPicker);
    m_contextEntries = m_service ? m_service->contexts() : QList<KubeContext>();
    m_contextPicker->clear();
    // Index 0 is always the placeholder, and entries are shifted by one, matching the activated
    // handler.
    m_contextPicker->addItem(QStringLiteral("Select..."));
    for (const KubeContext &context : std::as_const(m_contextEntries)) {
        m_contextPicker->addItem(context.name);
        if (context.isCurrent)
            m_contextPicker->setItemData(m_contextPicker->count() - 1, QStringLiteral("(current)"),
                                         ContextComboBox::noteRole);
    }
    const std::optional<KubeContext> selected = m_service ? m_service->selectedContext() : std::nullopt;
    int current = 0;
    if (selected) {
        const qsizetype found = m_contextEntries.indexOf(*selected);
        // For example, a selection at position 2 of the entries gets index 3. A selection missing
        // from the list gives -1, so the picker shows no entry.
        current = found < 0 ? -1 : int(found) + 1;
    }
    m_contextPicker->setCurrentIndex(current);
}

void KubeBrowserView::rebuildNamespacePicker()
{
    const QSignalBlocker blocker(m_namespacePicker);
    // Entries come from the filtered list, so the activated handler's index maps back into this
    // same list.
    m_namespaceEntries = filteredNamespaces();
    m_namespacePicker->clear();
    m_namespacePicker->addItem(QStringLiteral("Select..."));
    m_namespacePicker->addItems(m_namespaceEntries);
    const std::optional<QString> selected = m_service ? m_service->selectedNamespace() : std::nullopt;
    int current = 0;
    if (selected) {
        // A namespace that the filter hides stays selected; the picker then shows no entry.
        const qsizetype found = m_namespaceEntries.indexOf(*selected);
        current = found < 0 ? -1 : int(found) + 1;
    }
    m_namespacePicker->setCurrentIndex(current);
}

void KubeBrowserView::rebuildItems()
{
    BrowserItemModel::Content content;
    // No items are listed until a namespace is selected, whatever the show settings say.
    const bool hasNamespace = m_service && m_service->selectedNamespace().has_value();
    const bool loading = m_service && m_service->isLoading();
    const bool runningOnly = m_settings->runningOnly();
    content.showVMs = hasNamespace && m_settings->showVMs();
    content.showWorkloads = hasNamespace && m_settings->showContainers();
    if (content.showVMs) {
        content.vms = filteredVMs();
        // The empty text is chosen from emptiness, loading, running-only and the search text by
        // BrowserRules.
        content.vmEmptyText = BrowserRules::vmEmptyText(content.vms.isEmpty(), loading, runningOnly, m_resourceSearch);
    }
    if (content.showWorkloads) {
        content.workloads = filteredWorkloads();
        content.pods = standalonePods();
        // The workload section counts as empty only when it has neither workloads nor standalone
        // pods.
        content.workloadEmptyText = BrowserRules::workloadEmptyText(content.workloads.isEmpty() && content.pods.isEmpty(),
                                                                    loading, runningOnly, m_resourceSearch);
    }
    m_model->setContent(std::move(content));
    // After each refill every top-level row is expanded, because setting new content on the model
    // leaves rows collapsed.
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_list->setExpanded(m_model->index(row, 0), true);
    // Marks are reapplied after the refill, since the model got new content.
    updateMarks();
}

void KubeBrowserView::updateMarks()
{
    // Maps an optional item to its id, or to nullopt when nothing of that kind is selected.
    const auto id = [](const auto &item) -> std::optional<QString> {
        if (item)
            return item->id;
        return std::nullopt;
    };
    m_model->setMarks(id(m_selection->selectedVM()), id(m_selection->selectedWorkload()),
                      id(m_selection->selectedPod()));
}

void KubeBrowserView::updateSections()
{
    const bool hasContext = m_service && m_service->selectedContext().has_value();
    const bool hasNamespace = m_service && m_service->selectedNamespace().has_value();
    // The namespace picker shows once a context is chosen, and the search row once a namespace is.
    m_namespaceSection->setVisible(hasContext);
    m_searchRow->setVisible(hasNamespace);
    // After a failed load, Refresh retries it, whichever step it was.
    const bool failed = m_service && m_service->failedStep().has_value();
    // Refresh needs a namespace to reload, except after a failure, when it retries the failed
    // step.
    m_refreshButton->setEnabled(hasNamespace || failed);
}

void KubeBrowserView::updateFilterButton()
{
    const bool active = BrowserRules::isFilterActive(m_settings->runningOnly(), m_settings->showVMs(),
                                                     m_settings->showContainers());
    // An active filter shows the filled symbol in the accent colour; otherwise the outline shows
    // in the secondary shade.
    if (active)
        Look::setSymbol(m_filterButton, QStringLiteral("line.3.horizontal.decrease.circle.fill"), Look::accent(), 14);
    else
        Look::setSymbol(m_filterButton, QStringLiteral("line.3.horizontal.decrease.circle"),
                        Look::shade(Look::Shade::secondary), 14);
}

void KubeBrowserView::updateBusy()
{
    m_busyIndicator->setVisible(m_service && m_service->isLoading());
    placeBusyIndicator();
}

void KubeBrowserView::updateError()
{
    const std::optional<QString> error = m_service ? m_service->error() : std::nullopt;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorRow->setVisible(error.has_value());
}

void KubeBrowserView::placeBusyIndicator()
{
    // Centres the indicator on the list's geometry in view coordinates; for example, a 32 px
    // indicator over a list centred at (150, 300) moves to (134, 284).
    const QRect area = m_list->geometry();
    m_busyIndicator->move(area.center() - QPoint(m_busyIndicator->width() / 2, m_busyIndicator->height() / 2));
    // The indicator is raised, so it is drawn above the list and not hidden behind it.
    m_busyIndicator->raise();
}

void KubeBrowserView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system; only shows made by the program reset
    // the search and the popover and load the config.
    if (!event->spontaneous()) {
        // Each appearance starts with an empty search and the popover closed.
        setResourceSearch(QString());
        setShowFilterPopover(false);
        loadIfNeeded();
    }
    // The indicator is placed again on every show, since the list's geometry may have changed
    // while the view was hidden.
    placeBusyIndicator();
}

void KubeBrowserView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The indicator follows the list's centre when the view is resized.
    placeBusyIndicator();
}
