/*
 * Paints a filled circle in the Look::color of the stored status colour, at the size fixed by the
 * constructor.
 */
#include "browser/look/StatusDot.h"

#include "browser/look/Look.h"

#include <QPainter>

StatusDot::StatusDot(NamedColor color, int diameter, QWidget *parent)
    : QWidget(parent), m_color(color), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
}

void StatusDot::setColor(NamedColor color)
{
    // Setting the same colour again does not trigger a repaint.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

QSize StatusDot::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Look::color(m_color));
    // Drawn without a pen, so the fill covers the whole square.
    painter.drawEllipse(QRectF(0, 0, m_diameter, m_diameter));
}
