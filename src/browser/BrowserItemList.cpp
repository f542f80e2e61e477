/*
 * Sets up a QTreeView as a flat, read-only list with no selection. It turns mouse clicks,
 * double-clicks, Space, Return or Enter and context-menu requests into its three row signals, and
 * swallows Left and Right.
 */
#include "browser/BrowserItemList.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

BrowserItemList::BrowserItemList(QWidget *parent) : QTreeView(parent)
{
    setHeaderHidden(true);
    // The view keeps no selection, only a current row, which the Space, Return and keyboard-menu
    // handlers act on.
    setSelectionMode(QAbstractItemView::NoSelection);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setExpandsOnDoubleClick(false);
    setIndentation(0);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport paints no background of its own, so the parent's background shows through.
    viewport()->setAutoFillBackground(false);
    connect(this, &QAbstractItemView::clicked, this, &BrowserItemList::rowClicked);
    connect(this, &QAbstractItemView::doubleClicked, this, &BrowserItemList::rowActivated);
}

void BrowserItemList::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (currentIndex().isValid())
            Q_EMIT rowActivated(currentIndex());
        // The key is accepted even without a current row, so it never passes on to QTreeView or
        // the parent.
        event->accept();
        return;
    case Qt::Key_Space:
        if (currentIndex().isValid())
            Q_EMIT rowClicked(currentIndex());
        event->accept();
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
        // Sections never collapse.
        event->accept();
        return;
    default:
        QTreeView::keyPressEvent(event);
    }
}

void BrowserItemList::contextMenuEvent(QContextMenuEvent *event)
{
    QModelIndex index;
    QPoint position;
    // A keyboard-triggered menu has no pointer position, so it opens at the current row's
    // bottom-left corner; a mouse-triggered one opens at the pointer.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        index = currentIndex();
        position = viewport()->mapToGlobal(visualRect(index).bottomLeft());
    } else {
        index = indexAt(event->pos());
        position = event->globalPos();
    }
    // A right click below the last row hits no index and emits nothing; the event is accepted
    // either way.
    if (index.isValid())
        Q_EMIT menuRequested(index, position);
    event->accept();
}
