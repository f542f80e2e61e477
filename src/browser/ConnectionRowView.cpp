/*
 * Paints each saved-connection row. The style first draws the row's background and selection; then
 * the protocol symbol and two elided lines, the name and the subtitle from ConnectionFormRules,
 * are drawn by hand. sizeHint measures the same fonts and spacings, so the size it reports matches
 * what paint draws.
 */
#include "browser/ConnectionRowView.h"

#include "browser/ConnectionFormRules.h"
#include "browser/look/Look.h"

#include <QApplication>
#include <QPainter>

namespace {

// Pixel sizes shared by paint and sizeHint. Changing one changes both the drawing and the row's
// reported size.
constexpr int symbolWidth = 16;
constexpr int spacing = 8;
constexpr int verticalPadding = 2;
constexpr int lineSpacing = 2;

} // namespace

ConnectionRowView::ConnectionRowView(QObject *parent) : QStyledItemDelegate(parent)
{
}

void ConnectionRowView::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The style is given a copy with its text and icon cleared, so it draws only the background
    // and selection state and not the model's display text under the custom lines.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    const auto connection = index.data(connectionRole).value<SavedConnection>();
    const bool selected = option.state & QStyle::State_Selected;
    const QColor primary = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    QColor secondary = primary;
    // The secondary colour keeps the primary's RGB, so it follows the selection's text colour, but
    // takes the alpha of the look's secondary shade.
    secondary.setAlphaF(Look::shade(Look::Shade::secondary).alphaF());

    const QFont nameFont = Look::font(Look::TextStyle::headline);
    const QFont hostFont = Look::font(Look::TextStyle::caption);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics hostMetrics(hostFont);
    const QRect area = option.rect.adjusted(4, verticalPadding, -4, -verticalPadding);

    painter->save();
    // The symbol shrinks in a short row but is never wider than 16 px, and it is centred
    // vertically in the padded area.
    const int iconSize = qMin(symbolWidth, area.height());
    const QPixmap icon = Look::symbolPixmap(ConnectionFormRules::protocolSymbol(connection.connectionProtocol),
                                            iconSize, secondary, painter->device()->devicePixelRatioF());
    painter->drawPixmap(QRect(area.left(), area.center().y() - iconSize / 2, iconSize, iconSize), icon);

    // Text starts after the full symbol width even when the icon was drawn smaller, so text in
    // every row starts at the same x.
    const int textLeft = area.left() + symbolWidth + spacing;
    const int textWidth = qMax(0, area.right() - textLeft);
    const int textHeight = nameMetrics.height() + lineSpacing + hostMetrics.height();
    int y = area.top() + (area.height() - textHeight) / 2;
    painter->setPen(primary);
    painter->setFont(nameFont);
    painter->drawText(QRect(textLeft, y, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(connection.name, Qt::ElideRight, textWidth));
    y += nameMetrics.height() + lineSpacing;
    painter->setPen(secondary);
    painter->setFont(hostFont);
    painter->drawText(QRect(textLeft, y, textWidth, hostMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      hostMetrics.elidedText(ConnectionFormRules::rowSubtitle(connection), Qt::ElideRight, textWidth));
    painter->restore();
}

QSize ConnectionRowView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto connection = index.data(connectionRole).value<SavedConnection>();
    const QFontMetrics nameMetrics(Look::font(Look::TextStyle::headline));
    const QFontMetrics hostMetrics(Look::font(Look::TextStyle::caption));
    const int textWidth = qMax(nameMetrics.horizontalAdvance(connection.name),
                               hostMetrics.horizontalAdvance(ConnectionFormRules::rowSubtitle(connection)));
    const int height = nameMetrics.height() + lineSpacing + hostMetrics.height() + 2 * verticalPadding;
    Q_UNUSED(option);
    // The width adds 8 for the 4 px inset on each side used in paint, plus the symbol, the gap and
    // the wider of the two texts. The height is never less than the symbol plus its padding.
    return {8 + symbolWidth + spacing + textWidth, qMax(height, symbolWidth + 2 * verticalPadding)};
}
