/*
 * Draws twelve spokes around the widget centre and animates them with a step counter advanced on a
 * timer. The timer runs only between show and hide events. Each tick moves the darkest spoke one
 * place and repaints.
 */
#include "browser/look/BusyIndicator.h"

#include "browser/look/Look.h"

#include <QPainter>

namespace {
constexpr int spokes = 12;
}

BusyIndicator::BusyIndicator(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // At 80 ms per step over 12 spokes, the ring makes one full turn every 960 ms.
    m_timer.setInterval(80);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % spokes;
        update();
    });
}

QSize BusyIndicator::sizeHint() const
{
    return {m_diameter, m_diameter};
}

void BusyIndicator::showEvent(QShowEvent *)
{
    m_timer.start();
}

void BusyIndicator::hideEvent(QHideEvent *)
{
    m_timer.stop();
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = m_diameter / 2.0;
    QPen pen(Look::shade(Look::Shade::primary));
    // Stroke width scales with the diameter: 1.6 at 16 and 3.2 at 32, never below 1.5.
    pen.setWidthF(qMax(1.5, m_diameter / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the ones behind it fade out.
        const int age = (m_step - i + spokes) % spokes;
        QColor color = pen.color();
        // Alpha falls from 1.0 at age 0 to 1 - 0.75 × 11 / 12 = 0.3125 at age 11, so even the
        // oldest spoke stays visible.
        color.setAlphaF(float(1.0 - 0.75 * age / spokes));
        pen.setColor(color);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        painter.drawLine(QPointF(0, -radius * 0.5), QPointF(0, -radius * 0.9));
        painter.restore();
    }
}
