/*
 * Shows a main window's session tabs as a horizontally scrolling row of TabItemView widgets with
 * thin dividers between them. The TabManager's tabsChanged signal rebuilds the whole row, and
 * selectedTabIDChanged only re-marks the items. After every rebuild, selection change, resize or
 * show, the row is laid out at once and scrolled so the selected item is fully visible. Each item
 * calls back into the manager through closures that hold the manager by QPointer and the tab by
 * weak_ptr, so a stale item does nothing.
 */
#include "app/TabBarView.h"

#include "app/TabItemView.h"
#include "app/TabManager.h"
#include "browser/look/Look.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QShowEvent>
#include <QWheelEvent>

namespace {

// Marks the divider frames so that dividers() can pick them out from the tab items in the same
// layout.
constexpr const char *dividerProperty = "tabDivider";

QWidget *makeDivider(QWidget *parent)
{
    auto *divider = new QFrame(parent);
    divider->setProperty(dividerProperty, true);
    divider->setFixedSize(1, 16);
    QColor line = Look::shade(Look::Shade::primary);
    line.setAlphaF(0.3f);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(line.name(QColor::HexArgb)));
    return divider;
}

} // namespace

// The row widget is the scroll area's only child; setWidgetResizable lets it stretch to the
// viewport when the tabs fit.
TabBarView::TabBarView(TabManager *tabManager, QWidget *parent) : QScrollArea(parent), m_tabManager(tabManager)
{
    setFixedHeight(stripHeight);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    m_row = new QWidget(this);
    m_row->setBackgroundRole(QPalette::Window);
    m_layout = new QHBoxLayout(m_row);
    m_layout->setContentsMargins(4, 0, 4, 0);
    m_layout->setSpacing(1);
    setWidget(m_row);
    // A null manager leaves an empty strip.
    if (m_tabManager) {
        connect(m_tabManager, &TabManager::tabsChanged, this, &TabBarView::rebuild);
        connect(m_tabManager, &TabManager::selectedTabIDChanged, this, &TabBarView::updateSelection);
    }
    rebuild();
}

QList<QWidget *> TabBarView::dividers() const
{
    QList<QWidget *> result;
    for (int index = 0; index < m_layout->count(); ++index) {
        QWidget *widget = m_layout->itemAt(index)->widget();
        if (widget && widget->property(dividerProperty).toBool())
            result.append(widget);
    }
    return result;
}

void TabBarView::rebuild()
{
    // Old widgets are hidden and deleted later, not at once. A close button's click can reach here
    // through closeTab and tabsChanged while that item's own slot is still running, so deleting it
    // now would destroy a widget that is still in use.
    while (QLayoutItem *item = m_layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_items.clear();
    if (!m_tabManager)
        return;
    bool first = true;
    for (const auto &tab : m_tabManager->tabs()) {
        // Shown now rather than when the layout gets to it, so that the strip can place the
        // selected tab at once.
        if (!first) {
            QWidget *divider = makeDivider(m_row);
            m_layout->addWidget(divider, 0, Qt::AlignVCenter);
            divider->show();
        }
        first = false;
        const QUuid id = tab->id();
        // The close closure holds the tab only weakly, so the strip never keeps a closed tab
        // alive. The manager is held by QPointer so both closures do nothing once it is gone.
        const std::weak_ptr<SessionTab> weakTab = tab;
        QPointer<TabManager> manager = m_tabManager;
        auto *item = new TabItemView(
            tab.get(), [manager, id] {
                if (manager)
                    manager->setSelectedTabID(id);
            },
            [manager, weakTab] {
                if (manager)
                    if (const auto closing = weakTab.lock())
                        manager->closeTab(closing);
            },
            m_row);
        m_layout->addWidget(item, 0, Qt::AlignVCenter);
        item->show();
        m_items.append(item);
    }
    // The trailing stretch keeps the items packed at the left when they are narrower than the
    // strip.
    m_layout->addStretch(1);
    updateSelection();
}

void TabBarView::updateSelection()
{
    // An item whose tab has been destroyed never counts as selected.
    const auto selected = m_tabManager ? m_tabManager->selectedTabID() : std::nullopt;
    for (TabItemView *item : std::as_const(m_items))
        item->setSelected(item->tab() && selected == item->tab()->id());
    revealSelected();
}

TabItemView *TabBarView::selectedItem() const
{
    for (TabItemView *item : m_items)
        if (item->isSelected())
            return item;
    return nullptr;
}

void TabBarView::revealSelected()
{
    TabItemView *item = selectedItem();
    if (!item)
        return;
    // A tab just added has no place yet: the row is laid out now, at the width the strip gives
    // it, so that the scroll range and the tab's place are those the user is about to see.
    m_layout->activate();
    // The row is as wide as the viewport, or wider when the items need more. For example, a
    // 600-pixel viewport with items needing 900 gives a 900-pixel row and a scroll range of 300.
    m_row->resize(qMax(viewport()->width(), m_row->minimumSizeHint().width()), viewport()->height());
    m_layout->setGeometry(m_row->rect());
    // Zero margins scroll just far enough for the item's edge to meet the viewport's edge.
    ensureWidgetVisible(item, 0, 0);
}

void TabBarView::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    revealSelected();
}

void TabBarView::showEvent(QShowEvent *event)
{
    QScrollArea::showEvent(event);
    revealSelected();
}

void TabBarView::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // The dominant wheel axis drives the horizontal scroll. For example, angleDelta (0, 120) from
    // a plain wheel notch gives step 120, which moves the hidden scroll bar 120 pixels toward the
    // start.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - step);
    event->accept();
}
