/*
 * Builds and updates the virtual-machine panel. The constructor lays out a scrolling main column
 * next to a fixed-width guest-information column, then connects the scanner's and the service's
 * change signals to the matching redraw methods. Buttons only emit the view's own signals. The
 * constructor and setVm end in redraw, which refreshes every part. Each narrower redraw runs alone
 * when only its source changed. Both the scanner and the service are held as QPointer, and every
 * redraw checks them, so either may be null.
 */
#include "browser/VMServiceScanView.h"

#include "browser/GuestInfoView.h"
#include "browser/GuestServiceRow.h"
#include "browser/PaneScrollArea.h"
#include "browser/VMPanelRules.h"
#include "browser/ViewLabels.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/ElidedLabel.h"
#include "browser/look/StatusDot.h"
#include "browser/look/SymbolLabel.h"
#include "kube/KubeVirtService.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The guest-information column has a fixed width, and the main column takes the rest.
constexpr int guestColumnWidth = 220;
// Horizontal dividers are capped at this width, and block also sets it as their minimum, so a
// block's divider is exactly 300 wide.
constexpr int dividerWidth = 300;

// A layout without margins on `owner`.
template <typename Layout>
Layout *flatLayout(QWidget *owner, int spacing)
{
    // Constructing the layout with its owner installs it on that widget.
    auto *layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QFrame *divider(QFrame::Shape shape)
{
    auto *line = new QFrame;
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Sunken);
    // Only horizontal lines are capped; the vertical column divider keeps its natural width.
    if (shape == QFrame::HLine)
        line->setMaximumWidth(dividerWidth);
    return line;
}

// A block of the main column: a divider, then the heading and the content, centred, 12 apart.
QWidget *block(const QString &heading, QWidget *content)
{
    auto *widget = new QWidget;
    auto *layout = flatLayout<QVBoxLayout>(widget, 20);
    QFrame *line = divider(QFrame::HLine);
    line->setMinimumWidth(dividerWidth);
    layout->addWidget(line, 0, Qt::AlignHCenter);
    // The heading and content sit 12 apart, while the outer layout puts 20 between the divider and
    // them.
    auto *inner = new QVBoxLayout;
    inner->setSpacing(12);
    inner->addWidget(ViewLabels::text(heading, Look::TextStyle::headline, Look::Shade::secondary), 0, Qt::AlignHCenter);
    inner->addWidget(content, 0, Qt::AlignHCenter);
    layout->addLayout(inner);
    return widget;
}

QScrollArea *scrollArea(QWidget *content)
{
    auto *area = new QScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    // Resizable content with the horizontal bar off makes the content follow the viewport width
    // and scroll only vertically.
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(content);
    return area;
}

} // namespace

VMServiceScanView::VMServiceScanView(const KubeVirtVM &vm, VMServiceScanner *scanner,
                                     KubeVirtService *kubeVirtService, QWidget *parent)
    : QWidget(parent), m_vm(vm), m_scanner(scanner), m_kubeVirtService(kubeVirtService)
{
    // Zero spacing lets the divider sit directly against both columns.
    auto *layout = flatLayout<QHBoxLayout>(this, 0);
    // A stretch of 1 gives the main column all the width the fixed 220-pixel guest column leaves.
    layout->addWidget(new PaneScrollArea(buildMainColumn()), 1);
    m_columnDivider = divider(QFrame::VLine);
    layout->addWidget(m_columnDivider);
    m_guestInfo = new GuestInfoView;
    m_guestScroll = scrollArea(m_guestInfo);
    m_guestScroll->setObjectName(QStringLiteral("guestInfoColumn"));
    m_guestScroll->setFixedWidth(guestColumnWidth);
    // The quaternary fill at 0.3 under the column.
    QColor fill = Look::shade(Look::Shade::quaternary);
    // This scales the existing alpha, so an opaque shade ends at 0.3.
    fill.setAlphaF(fill.alphaF() * 0.3f);
    QPalette palette = m_guestScroll->viewport()->palette();
    palette.setColor(QPalette::Window, fill);
    m_guestScroll->viewport()->setPalette(palette);
    // The viewport paints the tint and the content paints none, so the tint also covers the
    // viewport below short content.
    m_guestScroll->viewport()->setAutoFillBackground(true);
    m_guestInfo->setAutoFillBackground(false);
    layout->addWidget(m_guestScroll);

    // Without a scanner nothing is connected, and the redraws treat it as having no results and no
    // error.
    if (m_scanner) {
        connect(m_scanner, &VMServiceScanner::resultsChanged, this, &VMServiceScanView::redrawGuestServices);
        connect(m_scanner, &VMServiceScanner::isScanningChanged, this, &VMServiceScanView::redrawGuestServices);
        // An error change affects both the error lines and whether Rescan shows after a failed
        // scan, so both parts are redrawn.
        connect(m_scanner, &VMServiceScanner::errorChanged, this, [this] {
            redrawErrors();
            redrawGuestServices();
        });
    }
    if (m_kubeVirtService) {
        KubeVirtService *service = m_kubeVirtService;
        connect(service, &KubeVirtService::operationInProgressChanged, this, &VMServiceScanView::redrawLifecycle);
        connect(service, &KubeVirtService::lastErrorChanged, this, &VMServiceScanView::redrawErrors);
        // All four guest-information signals lead to the same redraw, which reads every record
        // again.
        for (auto signal : {&KubeVirtService::guestOSInfoChanged, &KubeVirtService::guestFileSystemsChanged,
                            &KubeVirtService::guestUsersChanged, &KubeVirtService::guestInfoErrorChanged})
            connect(service, signal, this, &VMServiceScanView::redrawGuestInfo);
    }
    // This first draw runs after every widget and connection exists, so the panel starts filled.
    redraw();
}

QWidget *VMServiceScanView::buildMainColumn()
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->setSpacing(20);
    // Top alignment keeps the sections together at the top of a tall pane instead of spreading
    // them out.
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    layout->addWidget(new SymbolLabel(QStringLiteral("server.rack"), 64, Look::shade(Look::Shade::secondary)), 0,
                      Qt::AlignHCenter);
    // A long name is elided in the middle; the tooltip holds all of it.
    m_name = new ElidedLabel(Qt::ElideMiddle);
    m_name->setFont(Look::font(Look::TextStyle::title));
    m_name->setObjectName(QStringLiteral("name"));
    layout->addWidget(m_name, 0, Qt::AlignHCenter);

    auto *grid = new QWidget;
    // Grid rows are 0 status, 1 node and 2 OS, each with its label in column 0. redrawHeader finds
    // the node and OS widgets by these positions.
    m_grid = new QGridLayout(grid);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(8);
    const auto gridLabel = [](const char *text) {
        return ViewLabels::text(QLatin1String(text), Look::TextStyle::body, Look::Shade::secondary);
    };
    auto *status = new QWidget;
    auto *statusLayout = flatLayout<QHBoxLayout>(status, 4);
    m_statusDot = new StatusDot(NamedColor::gray);
    m_phase = ViewLabels::text(QString(), Look::TextStyle::body);
    m_phase->setObjectName(QStringLiteral("phase"));
    statusLayout->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    statusLayout->addWidget(m_phase, 0, Qt::AlignVCenter);
    m_node = ViewLabels::text(QString(), Look::TextStyle::body);
    m_node->setObjectName(QStringLiteral("node"));
    m_os = ViewLabels::text(QString(), Look::TextStyle::body);
    m_os->setObjectName(QStringLiteral("os"));
    m_grid->addWidget(gridLabel("Status:"), 0, 0, Qt::AlignLeading);
    m_grid->addWidget(status, 0, 1, Qt::AlignLeading);
    m_grid->addWidget(gridLabel("Node:"), 1, 0, Qt::AlignLeading);
    m_grid->addWidget(m_node, 1, 1, Qt::AlignLeading);
    m_grid->addWidget(gridLabel("OS:"), 2, 0, Qt::AlignLeading);
    m_grid->addWidget(m_os, 2, 1, Qt::AlignLeading);
    layout->addWidget(grid, 0, Qt::AlignHCenter);

    m_actions = block(QStringLiteral("VM Actions"), buildActions());
    m_actions->setObjectName(QStringLiteral("vmActions"));
    layout->addWidget(m_actions, 0, Qt::AlignHCenter);
    m_hypervisor = block(QStringLiteral("Hypervisor Services"), buildHypervisor());
    m_hypervisor->setObjectName(QStringLiteral("hypervisorServices"));
    layout->addWidget(m_hypervisor, 0, Qt::AlignHCenter);
    m_guestServices = block(QStringLiteral("Guest Services"), buildGuestServices());
    m_guestServices->setObjectName(QStringLiteral("guestServices"));
    layout->addWidget(m_guestServices, 0, Qt::AlignHCenter);

    // errorLine stores the whole line's container through the pointer and returns its text label;
    // redrawErrors needs both.
    m_scanError = errorLine(&m_scanErrorLine);
    m_scanError->setObjectName(QStringLiteral("scanError"));
    m_lastError = errorLine(&m_lastErrorLine);
    m_lastError->setObjectName(QStringLiteral("lastError"));
    layout->addWidget(m_scanErrorLine, 0, Qt::AlignHCenter);
    layout->addWidget(m_lastErrorLine, 0, Qt::AlignHCenter);
    return column;
}

QWidget *VMServiceScanView::buildActions()
{
    auto *row = new QWidget;
    auto *layout = flatLayout<QHBoxLayout>(row, 12);
    // There is one button per operation, in allCases order, and each is recorded in
    // m_lifecycleButtons for redrawLifecycle.
    for (VMOperation operation : allCases<VMOperation>()) {
        auto *button = new QPushButton;
        button->setObjectName(QStringLiteral("lifecycleButton"));
        button->setAccessibleName(rawValue(operation));
        button->setAutoDefault(false);
        auto *label = new QVBoxLayout(button);
        label->setContentsMargins(4, 4, 4, 4);
        label->setSpacing(4);
        // A fixed 20×20 page size keeps the button's layout still when redrawLifecycle swaps the
        // symbol for the busy indicator.
        auto *symbol = new QStackedWidget;
        symbol->setFixedSize(20, 20);
        symbol->addWidget(new SymbolLabel(VMPanelRules::lifecycleSymbol(operation), 18, Look::shade(Look::Shade::primary)));
        auto *busyPage = new QWidget;
        auto *busyLayout = new QHBoxLayout(busyPage);
        busyLayout->setContentsMargins(0, 0, 0, 0);
        busyLayout->addWidget(new BusyIndicator(16), 0, Qt::AlignCenter);
        symbol->addWidget(busyPage);
        label->addWidget(symbol, 0, Qt::AlignHCenter);
        QLabel *caption = ViewLabels::text(rawValue(operation), Look::TextStyle::caption2);
        caption->setAlignment(Qt::AlignCenter);
        label->addWidget(caption);
        // The label is 64 × 50; the button's margins go around it.
        button->setFixedSize(64 + 8, 50 + 8);
        // The operation is captured by value, so each button emits its own operation.
        connect(button, &QPushButton::clicked, this, [this, operation] { Q_EMIT lifecycleRequested(operation); });
        layout->addWidget(button);
        m_lifecycleButtons.append({operation, button, symbol});
    }
    return row;
}

QWidget *VMServiceScanView::buildHypervisor()
{
    auto *buttons = new QWidget;
    auto *layout = flatLayout<QVBoxLayout>(buttons, 8);
    // signal is a member-function pointer to one of this view's signals, so a click is forwarded
    // as that signal with no arguments.
    const auto add = [&](const char *text, const char *symbol, auto signal) {
        auto *button = new QPushButton(QLatin1String(text));
        button->setAutoDefault(false);
        button->setIcon(Look::icon(QLatin1String(symbol)));
        button->setProperty(Look::symbolProperty, QLatin1String(symbol));
        button->setMaximumWidth(200);
        connect(button, &QPushButton::clicked, this, signal);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    };
    add("VNC", "display", &VMServiceScanView::connectVNCRequested);
    add("Serial Console", "terminal", &VMServiceScanView::connectConsoleRequested);
    return buttons;
}

QWidget *VMServiceScanView::buildGuestServices()
{
    auto *section = new QWidget;
    auto *layout = flatLayout<QVBoxLayout>(section, 12);
    m_serviceRows = new QWidget;
    m_serviceRows->setFixedWidth(280);
    auto *rows = flatLayout<QVBoxLayout>(m_serviceRows, 8);
    // There is one row per guest service. redrawGuestServices looks up each row's result by
    // row->service(), not by position.
    for (VMGuestService service : allCases<VMGuestService>()) {
        auto *row = new GuestServiceRow(service);
        connect(row, &GuestServiceRow::connectRequested, this, &VMServiceScanView::connectServiceRequested);
        rows->addWidget(row);
        m_rows.append(row);
    }
    layout->addWidget(m_serviceRows, 0, Qt::AlignHCenter);

    m_cancelScan = new QPushButton(QStringLiteral("Cancel Scan"));
    m_rescan = new QPushButton(QStringLiteral("Rescan"));
    m_rescan->setFont(Look::font(Look::TextStyle::caption));
    for (QPushButton *button : {m_cancelScan, m_rescan}) {
        button->setFlat(true);
        button->setAutoDefault(false);
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, Look::shade(Look::Shade::secondary));
        button->setPalette(palette);
        layout->addWidget(button, 0, Qt::AlignHCenter);
    }
    connect(m_cancelScan, &QPushButton::clicked, this, [this] {
        // The flag is set before the signal and redraw, so once the scanner stops scanning, Rescan
        // shows even though a cancelled scan leaves no results.
        m_scanCancelled = true;
        Q_EMIT cancelRequested();
        redrawGuestServices();
    });
    connect(m_rescan, &QPushButton::clicked, this, &VMServiceScanView::rescanRequested);
    return section;
}

QLabel *VMServiceScanView::errorLine(QWidget **line)
{
    *line = new QWidget;
    auto *layout = flatLayout<QHBoxLayout>(*line, 4);
    const QColor red = Look::color(NamedColor::red);
    layout->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle"), 12, red), 0, Qt::AlignTop);
    QLabel *text = ViewLabels::coloured(QString(), Look::TextStyle::caption, red);
    text->setTextFormat(Qt::PlainText);  // server texts are never markup
    text->setWordWrap(true);
    // Wrapped text in a centred line gets too little width without a floor (cut after a word).
    text->setMinimumWidth(280);
    text->setMaximumWidth(400);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(text);
    return text;
}

void VMServiceScanView::setVm(const KubeVirtVM &vm)
{
    // An equal copy changes nothing, so nothing is redrawn.
    if (vm == m_vm)
        return;
    // Only a different machine clears the cancelled flag; a newer copy of the same machine keeps
    // Rescan available.
    if (vm.id != m_vm.id)
        m_scanCancelled = false;
    m_vm = vm;
    redraw();
}

void VMServiceScanView::redraw()
{
    redrawHeader();
    redrawLifecycle();
    redrawGuestServices();
    redrawErrors();
    // The guest information is rebuilt here, while redrawGuestInfo only calls setContent.
    m_guestInfo->rebuild(guestInfoContent());
}

void VMServiceScanView::redrawHeader()
{
    const bool running = m_vm.isRunning();
    m_name->setFullText(m_vm.name);
    m_statusDot->setColor(VMPanelRules::phaseColor(m_vm.phase));
    m_phase->setText(rawValue(m_vm.phase));
    m_node->setText(m_vm.nodeName.value_or(QString()));
    m_os->setText(m_vm.osHint ? VMPanelRules::titleCased(*m_vm.osHint) : QString());
    for (int column = 0; column < 2; ++column) {
        // Both the label and the value of the Node and OS rows are hidden when that value is
        // absent, not left as an empty row.
        m_grid->itemAtPosition(1, column)->widget()->setVisible(m_vm.nodeName.has_value());
        m_grid->itemAtPosition(2, column)->widget()->setVisible(m_vm.osHint.has_value());
    }
    // Actions need a VM resource; the hypervisor and guest services, the divider and the guest
    // column need a running machine.
    m_actions->setVisible(m_vm.hasVMResource);
    m_hypervisor->setVisible(running);
    m_guestServices->setVisible(running);
    m_columnDivider->setVisible(running);
    m_guestScroll->setVisible(running);
}

void VMServiceScanView::redrawLifecycle()
{
    const std::optional<VMOperation> inProgress =
        m_kubeVirtService ? m_kubeVirtService->operationInProgress() : std::nullopt;
    for (const LifecycleButton &entry : m_lifecycleButtons) {
        entry.button->setEnabled(VMPanelRules::lifecycleEnabled(entry.operation, m_vm, inProgress));
        // The optional compares equal only when an operation is in progress and it is this one.
        // That button alone shows the busy page, while all buttons are disabled.
        entry.symbol->setCurrentIndex(inProgress == entry.operation ? 1 : 0);
    }
}

void VMServiceScanView::redrawGuestServices()
{
    const QMap<VMGuestService, ProbeResult> results = m_scanner ? m_scanner->results() : QMap<VMGuestService, ProbeResult>{};
    const bool scanning = m_scanner && m_scanner->isScanning();
    // The rows show while a scan runs or once any result exists.
    m_serviceRows->setVisible(scanning || !results.isEmpty());
    for (GuestServiceRow *row : m_rows)
        row->setResult(VMPanelRules::probeResult(results, row->service()));
    m_cancelScan->setVisible(scanning);
    // Also after a cancelled or failed scan, which leaves no results: a new scan is one click away.
    const bool failed = m_scanner && m_scanner->error().has_value();
    // For example, Rescan is hidden while scanning, shown after a scan finishes with results, and
    // shown after a cancel or a scanner error even with no results.
    m_rescan->setVisible(!scanning && (!results.isEmpty() || m_scanCancelled || failed));
}

void VMServiceScanView::redrawErrors()
{
    const std::optional<QString> scanError = m_scanner ? m_scanner->error() : std::nullopt;
    const std::optional<QString> lastError = m_kubeVirtService ? m_kubeVirtService->lastError() : std::nullopt;
    // An absent error empties the text and hides the whole line, icon included.
    m_scanError->setText(scanError.value_or(QString()));
    m_scanErrorLine->setVisible(scanError.has_value());
    m_lastError->setText(lastError.value_or(QString()));
    m_lastErrorLine->setVisible(lastError.has_value());
}

VMPanelRules::GuestInfoContent VMServiceScanView::guestInfoContent() const
{
    // Without a service, only the network section can appear, since it comes from the machine
    // itself.
    if (!m_kubeVirtService)
        return VMPanelRules::guestInfoContent(m_vm, {}, {}, {}, {});
    return VMPanelRules::guestInfoContent(m_vm, m_kubeVirtService->guestOSInfo(), m_kubeVirtService->guestFileSystems(),
                                          m_kubeVirtService->guestUsers(), m_kubeVirtService->guestInfoError());
}

void VMServiceScanView::redrawGuestInfo()
{
    // Each guest-information signal reads all four records fresh, so the order in which they
    // arrive does not matter.
    m_guestInfo->setContent(guestInfoContent());
}
