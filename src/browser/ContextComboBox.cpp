/*
 * Draws an optional note, stored under noteRole, after an entry's text: in the dropdown list
 * through NoteDelegate and in the closed box through paintEvent. Both paths share drawNote, which
 * measures the text in its own font, starts the note 6 px past its end and paints the note in the
 * caption font.
 */
#include "browser/ContextComboBox.h"

#include "browser/look/Look.h"

#include <QPainter>
#include <QStyledItemDelegate>
#include <QStylePainter>

namespace {

// Draws the note after the text in the given rectangle.
void drawNote(QPainter *painter, const QRect &rect, const QFont &textFont, const QString &text, const QString &note,
              const QColor &color = Look::shade(Look::Shade::secondary))
{
    // Entries without a note get nothing drawn after them.
    if (note.isEmpty())
        return;
    const int x = rect.left() + QFontMetrics(textFont).horizontalAdvance(text) + 6;
    painter->save();
    painter->setFont(Look::font(Look::TextStyle::caption));
    painter->setPen(color);
    painter->drawText(QRect(x, rect.top(), qMax(0, rect.right() - x), rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      note);
    painter->restore();
}

class NoteDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        // The base delegate paints the whole entry first, so the note is drawn over it to the
        // right of the text.
        QStyledItemDelegate::paint(painter, option, index);
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget *widget = option.widget;
        const QStyle *style = widget ? widget->style() : nullptr;
        // Without a widget there is no style to ask, and the note falls back to the whole item
        // rectangle.
        const QRect textRect = style ? style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget) : option.rect;
        // On the highlighted entry the note fades the highlighted text colour instead.
        QColor color = Look::shade(Look::Shade::secondary);
        if (opt.state & QStyle::State_Selected) {
            color = opt.palette.color(QPalette::HighlightedText);
            color.setAlphaF(0.75f);
        }
        drawNote(painter, textRect.adjusted(3, 0, 0, 0), opt.font, opt.text,
                 index.data(ContextComboBox::noteRole).toString(), color);
    }
};

} // namespace

ContextComboBox::ContextComboBox(QWidget *parent) : QComboBox(parent)
{
    setItemDelegate(new NoteDelegate(this));
}

void ContextComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and the label are drawn the standard way; only the note is added afterwards, in
    // the edit-field rectangle.
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    // currentIndex() is -1 on an empty box; then the note is empty and drawNote returns at once.
    const QString note = currentIndex() >= 0 ? itemData(currentIndex(), noteRole).toString() : QString();
    const QRect textRect = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    drawNote(&painter, textRect.adjusted(1, 0, 0, 0), font(), option.currentText, note);
}
