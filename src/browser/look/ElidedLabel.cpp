/*
 * Keeps the whole text in QLabel's text and elides it only when painting, so text() and the
 * tooltip stay complete while the drawn string fits the current width.
 */
#include "browser/look/ElidedLabel.h"

#include "browser/look/Look.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget *parent) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setFullText(const QString &text)
{
    setText(text);
    setToolTip(Look::plainToolTip(text));
}

QString ElidedLabel::shownText() const
{
    // Computed again on every call from the font and contentsRect, so it follows resizes without
    // any stored state.
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // U+2026 is the ellipsis character; its advance plus the margins is the narrowest width
    // allowed.
    const QString mark(QChar(0x2026));
    return {fontMetrics().horizontalAdvance(mark) + margins.left() + margins.right(), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}
