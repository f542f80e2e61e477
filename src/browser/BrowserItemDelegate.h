#pragma once

#include <QStyledItemDelegate>

// Paints the browser's rows from the model's roles: section titles, empty texts and the item rows
// (status dot, name, caption line, trailing symbol, selection mark, opacity for idle items).
class BrowserItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
