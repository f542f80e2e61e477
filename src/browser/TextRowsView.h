#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

// A long list of one-line text rows painted by one widget (a leading text and, optionally, a
// trailing text in its own colour), where hundreds of labels would make every redraw slow. The
// rows cannot be selected; the widget is as high as its rows.
class TextRowsView : public QWidget
{
    Q_OBJECT

public:
    struct Row {
        QString leading;
        QString trailing;
        QColor trailingColour;
        bool operator==(const Row &) const = default;
    };

    TextRowsView(const QFont &font, int spacing, QWidget *parent = nullptr);

    const QList<Row> &rows() const { return m_rows; }
    void setRows(const QList<Row> &rows);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int lineHeight() const;

    QList<Row> m_rows;
    int m_spacing;
};
