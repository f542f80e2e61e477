/*
 * Builds the detail pane for one workload and runs its scale, retrigger and delete actions. The
 * constructor lays out a header, a status and node grid, the action buttons the kind allows, a
 * pods block and an error row. It then fills the pods from the service and sets the button state.
 * An action calls begin, which sets that action's busy flag and clears the error, then starts
 * runSequence, a coroutine that holds QPointers to the pane and the service and calls finish on
 * the pane at the end if the pane still exists. updateActions alone maps the three flags and the
 * error onto the widgets; the pod rows are rebuilt whenever the service emits podsChanged.
 */
#include "browser/KubeWorkloadDetailView.h"

#include "browser/BrowserRules.h"
#include "browser/PaneScrollArea.h"
#include "browser/look/BusyIndicator.h"
#include "browser/look/Look.h"
#include "browser/look/StatusDot.h"
#include "browser/look/SymbolLabel.h"
#include "kube/KubeClientError.h"
#include "kube/KubeServiceError.h"
#include "kube/KubernetesService.h"

#include <QCoroTimer>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>

using namespace std::chrono_literals;

// One action button: the symbol (or, while its sequence runs, a small busy indicator) over the title.
struct KubeWorkloadDetailView::ActionButton {
    QPushButton *button = nullptr;
    SymbolLabel *symbol = nullptr;
    BusyIndicator *busy = nullptr;
    // The busy flag this button follows: Scale Up and Scale Down share scale, so both show a
    // spinner while either runs.
    Action flag = Action::scale;
};

namespace {

QLabel *secondaryLabel(const QString &text, QWidget *parent, Look::TextStyle style = Look::TextStyle::body)
{
    return Look::label(text, style, Look::shade(Look::Shade::secondary), parent);
}

// Fixed at 300 px so every divider has the same width whatever the centred content beside it.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setMaximumWidth(300);
    line->setMinimumWidth(300);
    return line;
}

// A pod of the workload: status dot, name and containers, then "Shell" or the phase.
QWidget *podRow(const KubePod &pod, KubeWorkloadDetailView *pane)
{
    // Parented to the pane at first; adding it to m_podRows reparents it to the pod list widget.
    auto *row = new QFrame(pane);
    row->setObjectName(QStringLiteral("podRow"));
    row->setProperty("podId", pod.id);
    QColor fill = Look::shade(Look::Shade::quaternary);
    // Halves the shade's alpha, e.g. 0.4 becomes 0.2, which alpha() gives to the style sheet as
    // the integer 51 on the 0–255 scale.
    fill.setAlphaF(fill.alphaF() * 0.5f);
    row->setStyleSheet(QStringLiteral("QFrame#podRow { background: rgba(%1, %2, %3, %4); border-radius: 6px; }")
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue())
                           .arg(fill.alpha()));
    // Matches the pod list's fixed width of 340.
    row->setMaximumWidth(340);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(12, 6, 12, 6);
    line->setSpacing(12);
    const bool running = pod.phase == PodPhase::running;
    line->addWidget(new StatusDot(running ? NamedColor::green : NamedColor::orange, 8, row));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = new QLabel(pod.name, row);
    name->setTextFormat(Qt::PlainText);
    name->setFont(Look::font(Look::TextStyle::callout));
    texts->addWidget(name);
    // Containers on one line, e.g. app and sidecar give "app, sidecar"; an empty list gives an
    // empty caption.
    auto *containers = Look::label(pod.containers.join(QStringLiteral(", ")), Look::TextStyle::caption2,
                                   Look::shade(Look::Shade::tertiary), row);
    texts->addWidget(containers);
    line->addLayout(texts, 1);
    if (running) {
        auto *shell = new QPushButton(QStringLiteral("Shell"), row);
        shell->setObjectName(QStringLiteral("shellButton"));
        shell->setFont(Look::font(Look::TextStyle::caption));
        // The lambda captures a copy of the pod, so the signal carries this row's pod; with the
        // pane as context, the connection ends when the pane is destroyed.
        QObject::connect(shell, &QPushButton::clicked, pane, [pane, pod] { Q_EMIT pane->execPodRequested(pod); });
        line->addWidget(shell);
    } else {
        auto *phase = secondaryLabel(rawValue(pod.phase), row, Look::TextStyle::caption2);
        phase->setObjectName(QStringLiteral("phaseText"));
        line->addWidget(phase);
    }
    return row;
}

// Service and client errors supply their own description text; any other exception falls back to
// what(), read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *service = dynamic_cast<const KubeServiceError *>(&error))
        return service->description();
    if (const auto *client = dynamic_cast<const KubeClientError *>(&error))
        return client->description();
    return QString::fromUtf8(error.what());
}

} // namespace

KubeWorkloadDetailView::KubeWorkloadDetailView(const KubeWorkload &workload, KubernetesService *service, QWidget *parent)
    : QWidget(parent), m_workload(workload), m_service(service)
{
    Look::setUpIconTheme();
    setObjectName(QStringLiteral("workloadDetail"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    outer->addWidget(new PaneScrollArea(content, this));
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 20, 0, 20);
    stack->setSpacing(20);
    stack->setAlignment(Qt::AlignHCenter | Qt::AlignTop);

    const QString kindText = rawValue(workload.kind);
    stack->addWidget(new SymbolLabel(BrowserRules::kindSymbol(workload.kind), 64, Look::shade(Look::Shade::secondary), content),
                     0, Qt::AlignHCenter);
    auto *name = new QLabel(workload.name, content);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("workloadName"));
    name->setFont(Look::font(Look::TextStyle::title));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(name, 0, Qt::AlignHCenter);
    stack->addWidget(secondaryLabel(kindText, content, Look::TextStyle::subheadline), 0, Qt::AlignHCenter);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->addWidget(secondaryLabel(QStringLiteral("Status:"), content), 0, 0, Qt::AlignLeft);
    auto *status = new QHBoxLayout;
    status->setSpacing(4);
    status->addWidget(new StatusDot(workload.statusColor(), 8, content));
    auto *statusText = new QLabel(workload.statusText(), content);
    statusText->setTextFormat(Qt::PlainText);
    statusText->setObjectName(QStringLiteral("statusText"));
    status->addWidget(statusText);
    status->addStretch(1);
    grid->addLayout(status, 0, 1);
    // Caption and label are kept as members because rebuildPods sets the text and shows or hides
    // both with the node summary.
    m_nodeCaption = secondaryLabel(QStringLiteral("Node:"), content);
    grid->addWidget(m_nodeCaption, 1, 0, Qt::AlignLeft);
    m_nodeLabel = new QLabel(content);
    m_nodeLabel->setTextFormat(Qt::PlainText);
    m_nodeLabel->setObjectName(QStringLiteral("nodeText"));
    grid->addWidget(m_nodeLabel, 1, 1);
    // Wrapping the grid in a widget lets the stack centre it as one item at its natural width.
    auto *gridHolder = new QWidget(content);
    gridHolder->setLayout(grid);
    stack->addWidget(gridHolder, 0, Qt::AlignHCenter);

    stack->addWidget(divider(content), 0, Qt::AlignHCenter);

    auto *actions = new QVBoxLayout;
    actions->setSpacing(12);
    auto *actionsTitle = secondaryLabel(QStringLiteral("Actions"), content, Look::TextStyle::headline);
    actions->addWidget(actionsTitle, 0, Qt::AlignHCenter);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(12);
    actions->addLayout(buttonRow);
    stack->addLayout(actions);
    // Only deployments and stateful sets can scale, only jobs get Retrigger, and every kind gets
    // Delete.
    const bool scalable = workload.kind == WorkloadKind::deployment || workload.kind == WorkloadKind::statefulSet;
    if (scalable)
        addActionButton(QStringLiteral("Scale Up"), QStringLiteral("arrow.up.circle"), Action::scale, false);
    // Scale Down is offered only when the copy held at construction has at least one replica; with
    // 0, only Scale Up appears.
    if (scalable && workload.replicas >= 1)
        addActionButton(QStringLiteral("Scale Down"), QStringLiteral("arrow.down.circle"), Action::scale, false);
    if (workload.kind == WorkloadKind::job)
        addActionButton(QStringLiteral("Retrigger"), QStringLiteral("arrow.clockwise"), Action::retrigger, false);
    // Delete is always added, so the lookup at the end of this block always finds a button.
    addActionButton(QStringLiteral("Delete"), QStringLiteral("trash"), Action::remove, true);
    buttonRow->addStretch(1);
    // Buttons go in only after all are created, between two stretches, so the row is centred.
    for (ActionButton *action : std::as_const(m_buttons))
        buttonRow->addWidget(action->button);
    buttonRow->addStretch(1);
    // Lookups by title find the buttons just created; a button the kind did not get is simply not
    // connected.
    if (QPushButton *up = actionButton(QStringLiteral("Scale Up")))
        connect(up, &QPushButton::clicked, this, [this] { scale(m_workload.replicas + 1); });
    if (QPushButton *down = actionButton(QStringLiteral("Scale Down")))
        connect(down, &QPushButton::clicked, this, [this] { scale(m_workload.replicas - 1); });
    if (QPushButton *rerun = actionButton(QStringLiteral("Retrigger")))
        connect(rerun, &QPushButton::clicked, this, &KubeWorkloadDetailView::retrigger);
    connect(actionButton(QStringLiteral("Delete")), &QPushButton::clicked, this, &KubeWorkloadDetailView::confirmDelete);

    // rebuildPods hides this whole block, its divider included, when the workload has no pods.
    m_podsBlock = new QWidget(content);
    m_podsBlock->setObjectName(QStringLiteral("podsBlock"));
    auto *podsColumn = new QVBoxLayout(m_podsBlock);
    podsColumn->setContentsMargins(0, 0, 0, 0);
    podsColumn->setSpacing(20);
    podsColumn->addWidget(divider(m_podsBlock), 0, Qt::AlignHCenter);
    auto *podsInner = new QVBoxLayout;
    podsInner->setSpacing(12);
    podsInner->addWidget(secondaryLabel(QStringLiteral("Pods"), m_podsBlock, Look::TextStyle::headline), 0, Qt::AlignHCenter);
    auto *podList = new QWidget(m_podsBlock);
    podList->setFixedWidth(340);
    m_podRows = new QVBoxLayout(podList);
    m_podRows->setContentsMargins(0, 0, 0, 0);
    m_podRows->setSpacing(8);
    podsInner->addWidget(podList, 0, Qt::AlignHCenter);
    podsColumn->addLayout(podsInner);
    stack->addWidget(m_podsBlock, 0, Qt::AlignHCenter);

    m_errorRow = new QWidget(content);
    m_errorRow->setObjectName(QStringLiteral("actionErrorRow"));
    auto *errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    const QFont caption = Look::font(Look::TextStyle::caption);
    const QColor red = Look::color(NamedColor::red);
    // The icon is sized to the caption's line height so it sits level with the first line of a
    // wrapped message.
    errorLine->addWidget(new SymbolLabel(QStringLiteral("exclamationmark.triangle"), QFontMetrics(caption).height(), red,
                                         m_errorRow), 0, Qt::AlignTop);
    m_errorLabel = Look::label(QString(), Look::TextStyle::caption, red, m_errorRow);
    m_errorLabel->setObjectName(QStringLiteral("actionError"));
    m_errorLabel->setTextFormat(Qt::PlainText);  // server texts are never markup
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setMaximumWidth(400);
    errorLine->addWidget(m_errorLabel);
    stack->addWidget(m_errorRow, 0, Qt::AlignHCenter);

    // Without a service there is no podsChanged connection and workloadPods is empty, so the pods
    // block and the node row stay hidden.
    if (m_service)
        connect(m_service, &KubernetesService::podsChanged, this, &KubeWorkloadDetailView::rebuildPods);
    // Initial fill; updateActions also hides the error row, since no error is set yet.
    rebuildPods();
    updateActions();
}

KubeWorkloadDetailView::~KubeWorkloadDetailView()
{
    // The ActionButton records are plain heap structs, not QObjects, so they are deleted here;
    // their widgets are children of the pane and go with it.
    qDeleteAll(m_buttons);
}

void KubeWorkloadDetailView::addActionButton(const QString &title, const QString &symbol, Action flag, bool destructive)
{
    auto *action = new ActionButton;
    action->flag = flag;
    // The content comes from a child layout, not the button's own text, so the title is kept in
    // the accessible name (used by actionButton) and a "title" property.
    action->button = new QPushButton(this);
    action->button->setAccessibleName(title);
    action->button->setProperty("title", title);
    action->button->setFixedSize(80, 50);
    auto *column = new QVBoxLayout(action->button);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(4);
    const QColor tint = destructive ? Look::color(NamedColor::red) : Look::shade(Look::Shade::primary);
    // Symbol and spinner share one 20×20 box; moving the 16 px spinner to (2, 2) centres it there.
    auto *iconBox = new QWidget(action->button);
    iconBox->setFixedSize(20, 20);
    action->symbol = new SymbolLabel(symbol, 20, tint, iconBox);
    action->busy = new BusyIndicator(16, iconBox);
    action->busy->move(2, 2);
    action->busy->hide();
    column->addWidget(iconBox, 0, Qt::AlignHCenter);
    auto *label = Look::label(title, Look::TextStyle::caption2,
                              destructive ? tint : Look::shade(Look::Shade::primary), action->button);
    column->addWidget(label, 0, Qt::AlignHCenter);
    // Clicks on the child widgets pass through to the QPushButton beneath, so the whole face is
    // clickable.
    for (QWidget *child : {static_cast<QWidget *>(iconBox), static_cast<QWidget *>(label)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    action->symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_buttons.append(action);
}

QList<QPushButton *> KubeWorkloadDetailView::actionButtons() const
{
    QList<QPushButton *> result;
    for (const ActionButton *action : m_buttons)
        result.append(action->button);
    return result;
}

// Returns null for a title this workload's kind did not get.
QPushButton *KubeWorkloadDetailView::actionButton(const QString &title) const
{
    for (const ActionButton *action : m_buttons) {
        if (action->button->accessibleName() == title)
            return action->button;
    }
    return nullptr;
}

QList<KubePod> KubeWorkloadDetailView::workloadPods() const
{
    QList<KubePod> result;
    if (!m_service)
        return result;
    for (const KubePod &pod : m_service->pods()) {
        // Prefix match on names, e.g. workload "web" takes pod "web-7c9f-abcde".
        if (pod.name.startsWith(m_workload.name))
            result.append(pod);
    }
    return result;
}

std::optional<QString> KubeWorkloadDetailView::nodeSummary() const
{
    QStringList nodes;
    for (const KubePod &pod : workloadPods()) {
        // Pods without a node are skipped, and the contains check drops duplicates.
        if (pod.nodeName && !nodes.contains(*pod.nodeName))
            nodes.append(*pod.nodeName);
    }
    if (nodes.isEmpty())
        return std::nullopt;
    // Sorting makes the result independent of pod order, e.g. nodes b, a, b give "a, b".
    std::sort(nodes.begin(), nodes.end());
    return nodes.join(QStringLiteral(", "));
}

void KubeWorkloadDetailView::rebuildPods()
{
    // takeAt(0) until null empties the layout; deleting each widget removes the row together with
    // its Shell button.
    while (QLayoutItem *item = m_podRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QList<KubePod> pods = workloadPods();
    for (const KubePod &pod : pods)
        m_podRows->addWidget(podRow(pod, this));
    m_podsBlock->setVisible(!pods.isEmpty());
    const std::optional<QString> nodes = nodeSummary();
    // No summary gives empty text and hides both the caption and the label.
    m_nodeLabel->setText(nodes.value_or(QString()));
    m_nodeCaption->setVisible(nodes.has_value());
    m_nodeLabel->setVisible(nodes.has_value());
}

void KubeWorkloadDetailView::updateActions()
{
    // Any action in progress disables every button, so this pane starts one sequence at a time.
    const bool busy = m_isScaling || m_isRetriggering || m_isDeleting;
    for (ActionButton *action : std::as_const(m_buttons)) {
        // Only the buttons of the running action swap their symbol for the spinner; while scaling,
        // Delete keeps its symbol but is disabled.
        const bool running = (action->flag == Action::scale && m_isScaling) ||
                             (action->flag == Action::retrigger && m_isRetriggering) ||
                             (action->flag == Action::remove && m_isDeleting);
        action->button->setEnabled(!busy);
        action->symbol->setVisible(!running);
        action->busy->setVisible(running);
    }
    // The error stays shown until the next begin clears it.
    m_errorLabel->setText(m_actionError.value_or(QString()));
    m_errorRow->setVisible(m_actionError.has_value());
    // Emitted on every call, whether or not anything actually changed.
    Q_EMIT stateChanged();
}

void KubeWorkloadDetailView::setFlag(Action action, bool busy)
{
    switch (action) {
    case Action::scale:
        m_isScaling = busy;
        break;
    case Action::retrigger:
        m_isRetriggering = busy;
        break;
    case Action::remove:
        m_isDeleting = busy;
        break;
    }
}

void KubeWorkloadDetailView::begin(Action action)
{
    setFlag(action, true);
    // A new action drops the previous action's error before it starts.
    m_actionError.reset();
    updateActions();
}

void KubeWorkloadDetailView::finish(Action action, const std::optional<QString> &failure)
{
    // Failure only ever overwrites; a success leaves the error as begin reset it.
    if (failure)
        m_actionError = failure;
    setFlag(action, false);
    updateActions();
}

void KubeWorkloadDetailView::scale(qint64 replicas)
{
    begin(Action::scale);
    // The task is started without being awaited; it continues after this returns and reports back
    // only through finish.
    runSequence(this, m_service, m_workload, Action::scale, replicas);
}

void KubeWorkloadDetailView::retrigger()
{
    begin(Action::retrigger);
    runSequence(this, m_service, m_workload, Action::retrigger, 0);
}

void KubeWorkloadDetailView::deleteWorkload()
{
    begin(Action::remove);
    runSequence(this, m_service, m_workload, Action::remove, 0);
}

void KubeWorkloadDetailView::confirmDelete()
{
    // One confirmation at a time; the QPointer turns null once the box is deleted, which allows a
    // new one.
    if (m_confirmation)
        return;
    const QString kindText = rawValue(m_workload.kind);
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("deleteConfirmation"));
    // Deletion after closing is what resets m_confirmation.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QStringLiteral("Delete"));
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Delete ") + kindText + QStringLiteral(" '") + m_workload.name + QStringLiteral("'?"));
    box->setInformativeText(QStringLiteral("This will permanently delete the ") + kindText +
                            QStringLiteral(" and its associated pods."));
    QPushButton *remove = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    // Cancel is both default and escape, so Return or Esc never deletes.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // finished fires however the box closes; only the Delete button starts the deletion.
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove)
            deleteWorkload();
    });
    m_confirmation = box;
    // open() returns at once; the window-modal box reports its result through finished.
    box->open();
}

void KubeWorkloadDetailView::setPauseScale(double factor)
{
    // Static, so it affects every pane, including running sequences whose pause has not yet begun.
    s_pauseScale = factor;
}

QCoro::Task<> KubeWorkloadDetailView::pause(std::chrono::milliseconds nominal)
{
    // E.g. 2000 ms with factor 0.5 sleeps 1000 ms; factor 0 gives a zero-length sleep.
    co_await QCoro::sleepFor(std::chrono::milliseconds(qRound64(double(nominal.count()) * s_pauseScale)));
}

// Static, with every argument taken by value (QPointers and a workload copy), so the coroutine
// frame owns what it uses and never touches a destroyed pane through this.
QCoro::Task<> KubeWorkloadDetailView::runSequence(QPointer<KubeWorkloadDetailView> pane,
                                                  QPointer<KubernetesService> service, KubeWorkload workload,
                                                  Action action, qint64 replicas)
{
    std::optional<QString> failure;
    bool done = false;
    try {
        // A missing service becomes a failure text like any other error.
        if (!service)
            throw KubeServiceError::noKubeConfig();
        switch (action) {
        case Action::scale:
            co_await service->scale(workload, replicas);
            break;
        case Action::retrigger:
            co_await service->retriggerJob(workload);
            break;
        case Action::remove:
            co_await service->deleteWorkload(workload);
            break;
        }
        // Waits 1 s after a delete and 2 s after scale or retrigger before refreshing.
        co_await pause(action == Action::remove ? 1000ms : 2000ms);
        // Checked again because the service may have been destroyed during the awaits.
        if (service)
            co_await service->refresh();
        done = true;
    } catch (const std::exception &error) {
        // Only exceptions derived from std::exception are caught here.
        failure = describe(error);
    }
    // With the pane gone there is nothing to report, and the sequence ends.
    if (!pane)
        co_return;
    // deleted() is emitted only after the operation, the pause and the refresh all succeeded.
    if (done && action == Action::remove)
        Q_EMIT pane->deleted();
    // Checked again because a slot on deleted() may have destroyed the pane.
    if (pane)
        pane->finish(action, failure);
}
