#pragma once

#include "model/SavedConnection.h"

#include <QStyledItemDelegate>

// Paints a row of the saved-connection list: the protocol's symbol, the name over "host:port".
// The model gives the SavedConnection under connectionRole. Selection and clicks are the list's.
class ConnectionRowView : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int connectionRole = Qt::UserRole + 1;

    explicit ConnectionRowView(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
