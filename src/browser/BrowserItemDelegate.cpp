/*
 * Paints each row in one of three looks, chosen by the model's RowKindRole. A section title is
 * drawn bold at the bottom of its row, and an empty text is drawn vertically centred. An item row
 * gets, in this order, a tinted fill when marked, a focus outline, then at the row's opacity its
 * status dot, an optional trailing symbol, and the name above a caption line. sizeHint ignores its
 * arguments, so every row has the same height, sized for the item layout.
 */
#include "browser/BrowserItemDelegate.h"

#include "browser/BrowserItemModel.h"
#include "browser/look/Look.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int horizontalPadding = 8;
constexpr int verticalPadding = 2;
constexpr int rowInset = 3;  // space between stacked rows' marks
constexpr int dotSize = 8;
constexpr int spacing = 8;
constexpr int lineSpacing = 2;

// Symbols are scaled to the caption line's height.
int symbolSize()
{
    return QFontMetrics(Look::font(Look::TextStyle::caption)).height();
}

} // namespace

QSize BrowserItemDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Example: a headline height of 17 and a caption height of 13 give 17 + 2 + 13 + 4 + 6 = 42
    // px; the width of 200 is only a hint.
    const int height = QFontMetrics(Look::font(Look::TextStyle::headline)).height() + lineSpacing +
                       QFontMetrics(Look::font(Look::TextStyle::caption)).height() + 2 * verticalPadding +
                       2 * rowInset;
    return {200, height};
}

void BrowserItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    using Kind = BrowserItemModel::RowKind;
    const auto kind = index.data(BrowserItemModel::RowKindRole).value<Kind>();
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (kind == Kind::section) {
        QFont font = Look::font(Look::TextStyle::caption);
        font.setWeight(QFont::Bold);
        painter->setFont(font);
        painter->setPen(Look::shade(Look::Shade::secondary));
        // Bottom alignment plus the rowInset trim puts the title just above its section's first
        // row.
        const QRect textRect = rect.adjusted(horizontalPadding, 0, -horizontalPadding, -rowInset);
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignBottom, index.data().toString());
        // Each early return restores the state saved above, so the font and pen do not carry over
        // into the next row.
        painter->restore();
        return;
    }
    if (kind == Kind::emptyText) {
        painter->setFont(Look::font(Look::TextStyle::body));
        painter->setPen(Look::shade(Look::Shade::secondary));
        painter->drawText(rect.adjusted(horizontalPadding, 0, -horizontalPadding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          index.data().toString());
        painter->restore();
        return;
    }

    // The row's whole rectangle, inset a little so neighbouring marks stay apart.
    const QRect rowRect = rect.adjusted(rowInset, rowInset / 2, -rowInset, -(rowInset - rowInset / 2));
    if (index.data(BrowserItemModel::MarkRole).toBool()) {
        QColor mark = Look::accent();
        mark.setAlphaF(0.2f);
        QPainterPath path;
        path.addRoundedRect(rowRect, 5, 5);
        painter->fillPath(path, mark);
    }
    // The half-pixel inset keeps the 1 px antialiased outline inside the filled rounded rectangle.
    if ((option.state & QStyle::State_HasFocus)) {
        QColor focus = Look::accent();
        focus.setAlphaF(0.6f);
        painter->setPen(QPen(focus, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(rowRect).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }

    // Opacity is set after the mark and the outline, so only the dot, the symbol and the text are
    // dimmed.
    painter->setOpacity(index.data(BrowserItemModel::OpacityRole).toDouble());
    int x = rowRect.left() + horizontalPadding;
    const int centreY = rowRect.center().y();
    painter->setPen(Qt::NoPen);
    painter->setBrush(Look::color(index.data(BrowserItemModel::DotColorRole).value<NamedColor>()));
    painter->drawEllipse(QRectF(x, centreY - dotSize / 2.0, dotSize, dotSize));
    x += dotSize + spacing;

    int right = rowRect.right() - horizontalPadding;
    const QString symbol = index.data(BrowserItemModel::SymbolRole).toString();
    if (!symbol.isEmpty()) {
        const int size = symbolSize();
        // Only kinds vm, workload and pod get here: workload symbols are drawn in the tertiary
        // shade, and VM and pod symbols in green.
        const QColor tint = kind == Kind::workload ? Look::shade(Look::Shade::tertiary) : Look::color(NamedColor::green);
        const QPixmap pixmap = Look::symbolPixmap(symbol, size, tint, painter->device()->devicePixelRatioF());
        // QRect::right() is one pixel inside the edge, so the +1 makes the pixmap's last column
        // land on `right`; the text area then shrinks by the symbol plus spacing.
        painter->drawPixmap(right - size + 1, centreY - size / 2, pixmap);
        right -= size + spacing;
    }

    const QFont nameFont = Look::font(Look::TextStyle::headline);
    const QFont captionFont = Look::font(Look::TextStyle::caption);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics captionMetrics(captionFont);
    // Clamping keeps the width non-negative on very narrow rows, where elision then leaves no
    // visible text.
    const int width = qMax(0, right - x);
    const int textHeight = nameMetrics.height() + lineSpacing + captionMetrics.height();
    // The name and caption are centred as one block on the row's centre line.
    const int top = centreY - textHeight / 2;

    painter->setFont(nameFont);
    painter->setPen(Look::shade(Look::Shade::primary));
    painter->drawText(QRect(x, top, width, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    painter->setFont(captionFont);
    painter->setPen(Look::shade(Look::Shade::secondary));
    painter->drawText(QRect(x, top + nameMetrics.height() + lineSpacing, width, captionMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(BrowserItemModel::SecondLineRole).toString(), Qt::ElideRight, width));
    painter->restore();
}
