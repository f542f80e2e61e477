#pragma once

#include <QPoint>
#include <QTreeView>

// The browser's list: a tree without header, selection or collapsing, whose rows are clicked
// with the mouse or with Space on the current row, and activated with Return on the current row or
// a double-click; arrows move the current row and the Menu key (or a right click) asks for the
// row's menu.
class BrowserItemList : public QTreeView
{
    Q_OBJECT

public:
    explicit BrowserItemList(QWidget *parent = nullptr);

Q_SIGNALS:
    // A row was clicked, or Space pressed on it.
    void rowClicked(const QModelIndex &index);
    // Return on the row or a double-click: the row's default action is wanted.
    void rowActivated(const QModelIndex &index);
    // The row's context menu is wanted at a global position.
    void menuRequested(const QModelIndex &index, const QPoint &globalPosition);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
