/*
 * Paints a list of one-line rows in a single widget. setRows stores the list, then asks for a new
 * layout and a repaint. sizeHint works out the height from the row count, the font height and the
 * spacing. paintEvent draws only the rows that the exposed rectangle touches: the trailing text
 * goes on the right first, and the leading text is elided into the width left over.
 */
#include "browser/TextRowsView.h"

#include <QPaintEvent>
#include <QPainter>

TextRowsView::TextRowsView(const QFont &font, int spacing, QWidget *parent) : QWidget(parent), m_spacing(spacing)
{
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TextRowsView::setRows(const QList<Row> &rows)
{
    m_rows = rows;
    updateGeometry();
    update();
}

int TextRowsView::lineHeight() const
{
    return fontMetrics().height();
}

QSize TextRowsView::sizeHint() const
{
    const qsizetype count = m_rows.size();
    // Spacing falls only between rows. For example, 3 rows 16 high with spacing 4 give 3·16 + 2·4
    // = 56, and no rows give 0.
    const int height = count == 0 ? 0 : int(count * lineHeight() + (count - 1) * m_spacing);
    return {0, height};
}

void TextRowsView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QFontMetrics metrics = fontMetrics();
    const int step = lineHeight() + m_spacing;
    const QColor text = palette().color(QPalette::WindowText);
    // Only the rows inside the exposed area are drawn.
    const qsizetype first = qMax(0, event->rect().top() / step);
    // With step 20, an exposed band from y 45 to 90 draws rows 2 to 4. The last index is clamped
    // to the last row, so an empty list gives last −1 and the loop does not run.
    const qsizetype last = qMin(m_rows.size() - 1, qsizetype(event->rect().bottom() / step));
    for (qsizetype i = first; i <= last; ++i) {
        const Row &row = m_rows.at(i);
        const QRect line(0, int(i * step), width(), lineHeight());
        int trailingWidth = 0;
        if (!row.trailing.isEmpty()) {
            trailingWidth = metrics.horizontalAdvance(row.trailing);
            painter.setPen(row.trailingColour);
            painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, row.trailing);
            // The 6 extra pixels keep a gap between the elided leading text and the trailing text.
            trailingWidth += 6;
        }
        painter.setPen(text);
        const int available = qMax(0, width() - trailingWidth);
        painter.drawText(QRect(line.left(), line.top(), available, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(row.leading, Qt::ElideRight, available));
    }
}
