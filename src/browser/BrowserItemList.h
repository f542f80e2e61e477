#pragma once

#include <QPoint>
#include <QTreeView>

// The browser's list: a tree without header, selection or collapsing, whose rows are clicked
// with the mouse or with Return or Space on the current row; arrows move the current row and the
// Menu key (or a right click) asks for the row's menu.
class BrowserItemList : public QTreeView
{
    Q_OBJECT

public:
    explicit BrowserItemList(QWidget *parent = nullptr);

Q_SIGNALS:
    // A row was clicked or activated from the keyboard.
    void rowClicked(const QModelIndex &index);
    // The row's context menu is wanted at a global position.
    void menuRequested(const QModelIndex &index, const QPoint &globalPosition);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
};
