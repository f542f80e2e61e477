#include "browser/ViewLabels.h"

#include <QLabel>

namespace ViewLabels {

QLabel *text(const QString &text, Look::TextStyle style, Look::Shade shade)
{
    return coloured(text, style, Look::shade(shade));
}

QLabel *coloured(const QString &text, Look::TextStyle style, const QColor &colour)
{
    auto *label = new QLabel(text);
    // Labels show names and texts that servers and guests chose: never as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Look::font(style));
    setColour(label, colour);
    return label;
}

void setColour(QLabel *label, const QColor &colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace ViewLabels
