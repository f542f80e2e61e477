/*
 * Builds a read-only pane for one saved connection. It shows a large protocol symbol, the name and
 * a protocol badge, then a two-column grid of the rows from detailRows, then Edit and Connect
 * buttons. Everything sits in one column inside a PaneScrollArea, centred vertically by stretches
 * above and below. The buttons and the Return/Enter shortcuts only emit signals, and the pane
 * keeps its own copy of the connection for whoever handles them.
 */
#include "browser/ConnectionDetailView.h"

#include "browser/ConnectionFormRules.h"
#include "browser/PaneScrollArea.h"
#include "browser/ViewLabels.h"
#include "browser/look/SymbolLabel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace ConnectionFormRules;

namespace {

// The protocol's raw value on a capsule of the quaternary fill.
QLabel *badge(const QString &text)
{
    QLabel *label = ViewLabels::text(text, Look::TextStyle::caption);
    // The style sheet selector QLabel#badge matches on this object name, so the rule styles only
    // this label.
    label->setObjectName(QStringLiteral("badge"));
    label->setContentsMargins(8, 2, 8, 2);
    const QFontMetrics metrics(label->font());
    const QColor fill = Look::shade(Look::Shade::quaternary);
    // The radius is half the capsule's height: the text height plus the 2-pixel top and bottom
    // margins. A 16-pixel line gives a 20-pixel label and radius 10, so both ends are fully round.
    label->setStyleSheet(QStringLiteral("QLabel#badge { background: rgba(%1, %2, %3, %4); border-radius: %5px; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alpha())
                             .arg((metrics.height() + 4) / 2));
    return label;
}

} // namespace

ConnectionDetailView::ConnectionDetailView(const SavedConnection &connection, QWidget *parent)
    : QWidget(parent), m_connection(connection)
{
    const QString symbol = protocolSymbol(connection.connectionProtocol);
    QLabel *icon = new SymbolLabel(symbol, 64, Look::shade(Look::Shade::secondary));
    icon->setObjectName(QStringLiteral("symbol"));

    QLabel *name = ViewLabels::text(connection.name, Look::TextStyle::title);
    name->setObjectName(QStringLiteral("name"));
    name->setAlignment(Qt::AlignCenter);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    const auto rows = detailRows(connection);
    // Row i puts the label in column 0 and the value in column 1, so the grid keeps the order
    // detailRows returns.
    for (int row = 0; row < rows.size(); ++row) {
        grid->addWidget(ViewLabels::text(rows[row].first, Look::TextStyle::body, Look::Shade::secondary), row, 0,
                        Qt::AlignLeading);
        grid->addWidget(ViewLabels::text(rows[row].second, Look::TextStyle::body), row, 1, Qt::AlignLeading);
    }

    auto *edit = new QPushButton(QStringLiteral("Edit"));
    auto *connectButton = new QPushButton(QStringLiteral("Connect"));
    connectButton->setObjectName(QStringLiteral("connect"));
    connect(edit, &QPushButton::clicked, this, &ConnectionDetailView::editRequested);
    connect(connectButton, &QPushButton::clicked, this, &ConnectionDetailView::connectRequested);
    // The pane's default action: Return (or Enter) anywhere in it connects.
    for (const QKeySequence &key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto *shortcut = new QShortcut(key, this);
        // Scoped to this pane and its children, so Return acts only while focus is inside the
        // pane, not elsewhere in the window.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Clicking the button, rather than emitting directly, sends the key through the same
        // clicked path that reaches connectRequested.
        connect(shortcut, &QShortcut::activated, connectButton, &QPushButton::click);
    }
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(edit);
    buttons->addWidget(connectButton);

    // The content scrolls inside the pane when the window is smaller than it.
    auto *frame = new QVBoxLayout(this);
    // No margins on the outer layout, so the scroll area fills the whole pane.
    frame->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget;
    frame->addWidget(new PaneScrollArea(content, this));
    auto *column = new QVBoxLayout(content);
    column->setSpacing(20);
    column->addStretch(1);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addWidget(name, 0, Qt::AlignHCenter);
    column->addWidget(badge(rawValue(connection.connectionProtocol)), 0, Qt::AlignHCenter);
    column->addLayout(grid);
    column->setAlignment(grid, Qt::AlignHCenter);
    column->addLayout(buttons);
    column->setAlignment(buttons, Qt::AlignHCenter);
    column->addStretch(1);
}
