/*
 * Builds a read-only detail pane for one pod in the constructor and forwards its single action.
 * The constructor lays out a vertically centred column inside a scroll area. The column holds a
 * symbol, the name, a grid (status, optional node, one monospace line per container) and the
 * "Shell" button. The button's clicked signal is re-emitted as execRequested. keyPressEvent routes
 * Return and Enter to the same button, so both paths pass the button's enabled check. The pod copy
 * only serves the pod() accessor; nothing in this file changes the widgets after construction.
 */
#include "browser/KubePodDetailView.h"

#include "browser/PaneScrollArea.h"
#include "browser/look/Look.h"
#include "browser/look/StatusDot.h"
#include "browser/look/SymbolLabel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Caption text in the secondary shade, used for the grid's left-hand column.
QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    return Look::label(text, Look::TextStyle::body, Look::shade(Look::Shade::secondary), parent);
}

} // namespace

KubePodDetailView::KubePodDetailView(const KubePod &pod, QWidget *parent) : QWidget(parent), m_pod(pod)
{
    Look::setUpIconTheme();
    setObjectName(QStringLiteral("podDetail"));
    // StrongFocus lets the pane take focus by click or Tab, which it needs to receive Return in
    // keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    // Any phase other than running counts as not running: orange dot and a disabled Shell button.
    const bool running = pod.phase == PodPhase::running;

    // The content scrolls inside the pane: a pod with many containers is taller than a window.
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    frame->addWidget(new PaneScrollArea(content, this));
    auto *outer = new QVBoxLayout(content);
    // The stretches above and below the stack centre it vertically when the content is shorter
    // than the pane.
    outer->addStretch(1);
    auto *stack = new QVBoxLayout;
    stack->setSpacing(20);
    outer->addLayout(stack);
    outer->addStretch(1);

    stack->addWidget(new SymbolLabel(QStringLiteral("shippingbox"), 64, Look::shade(Look::Shade::secondary), content), 0,
                     Qt::AlignHCenter);
    auto *name = new QLabel(pod.name, content);
    // PlainText keeps a pod name from being read as rich text.
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("podName"));
    name->setFont(Look::font(Look::TextStyle::title));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(name, 0, Qt::AlignHCenter);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    // row advances only after a row is filled, so without a node the Containers row moves up to
    // row 1 and leaves no gap.
    int row = 0;
    // AlignTop keeps the caption level with the first line when the right cell is taller, as the
    // containers column is.
    grid->addWidget(secondaryLabel(QStringLiteral("Status:"), content), row, 0, Qt::AlignLeft | Qt::AlignTop);
    auto *status = new QHBoxLayout;
    status->setSpacing(4);
    auto *dot = new StatusDot(running ? NamedColor::green : NamedColor::orange, 8, content);
    dot->setObjectName(QStringLiteral("statusDot"));
    status->addWidget(dot);
    auto *phase = new QLabel(rawValue(pod.phase), content);
    phase->setTextFormat(Qt::PlainText);
    phase->setObjectName(QStringLiteral("statusText"));
    status->addWidget(phase);
    status->addStretch(1);
    grid->addLayout(status, row++, 1);
    if (pod.nodeName) {
        grid->addWidget(secondaryLabel(QStringLiteral("Node:"), content), row, 0, Qt::AlignLeft | Qt::AlignTop);
        auto *node = new QLabel(*pod.nodeName, content);
        node->setTextFormat(Qt::PlainText);
        node->setObjectName(QStringLiteral("nodeText"));
        grid->addWidget(node, row++, 1);
    }
    grid->addWidget(secondaryLabel(QStringLiteral("Containers:"), content), row, 0, Qt::AlignLeft | Qt::AlignTop);
    auto *containers = new QVBoxLayout;
    containers->setSpacing(2);
    QFont mono = Look::font(Look::TextStyle::callout);
    mono.setFamily(QStringLiteral("monospace"));
    mono.setStyleHint(QFont::Monospace);
    // An empty container list leaves the Containers row with only its caption.
    for (const QString &container : pod.containers) {
        auto *label = new QLabel(container, content);
        label->setTextFormat(Qt::PlainText);
        label->setObjectName(QStringLiteral("containerName"));
        label->setFont(mono);
        containers->addWidget(label);
    }
    grid->addLayout(containers, row++, 1, Qt::AlignTop);
    // Stretches on both sides centre the grid at its natural width instead of spreading it across
    // the pane.
    auto *gridHolder = new QHBoxLayout;
    gridHolder->addStretch(1);
    gridHolder->addLayout(grid);
    gridHolder->addStretch(1);
    stack->addLayout(gridHolder);

    m_shellButton = new QPushButton(QStringLiteral("Shell"), content);
    m_shellButton->setObjectName(QStringLiteral("shellButton"));
    m_shellButton->setDefault(true);
    // A non-running pod gets a disabled button, so neither a click nor Return can emit
    // execRequested.
    m_shellButton->setEnabled(running);
    connect(m_shellButton, &QPushButton::clicked, this, &KubePodDetailView::execRequested);
    stack->addWidget(m_shellButton, 0, Qt::AlignHCenter);
}

void KubePodDetailView::keyPressEvent(QKeyEvent *event)
{
    // Enter is the keypad key and Return the main one; both count.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The pane's default action.
        if (m_shellButton->isEnabled())
            m_shellButton->click();
        // Accepted even when the button is disabled, so the key never reaches the parent widgets.
        event->accept();
        return;
    }
    // All other keys get the default QWidget handling.
    QWidget::keyPressEvent(event);
}
