/*
 * Paints small icons with QPainter into transparent square pixmaps, builds a style-sheeted
 * indeterminate progress bar and scales widget fonts. The icon functions share beginIcon, which
 * sizes the pixmap and begins the painter. Each caller then draws and ends the painter before
 * returning the pixmap.
 */
#include "desktop/DesktopStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>

namespace DesktopStyle {
namespace {

void beginIcon(int size, QPainter &painter, QPixmap &pixmap)
{
    pixmap = QPixmap(size, size);
    pixmap.fill(Qt::transparent);
    painter.begin(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
}

} // namespace

QColor secondaryTextColor()
{
    // White at alpha 153, about 60% opacity.
    return QColor(255, 255, 255, 153);
}

QPixmap warningIcon(int size, const QColor &color)
{
    QPixmap pixmap;
    QPainter painter;
    beginIcon(size, painter, pixmap);
    const double s = size;
    // The stroke scales with the icon: 2 px at size 24.
    const double line = s / 12;
    QPainterPath triangle;
    triangle.moveTo(s / 2, line);
    triangle.lineTo(s - line, s - 1.5 * line);
    triangle.lineTo(line, s - 1.5 * line);
    triangle.closeSubpath();
    painter.setPen(QPen(color, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(triangle);
    painter.drawLine(QPointF(s / 2, s * 0.38), QPointF(s / 2, s * 0.64));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(s / 2, s * 0.76), line * 0.7, line * 0.7);
    painter.end();
    return pixmap;
}

QPixmap boltIcon(int size, const QColor &color)
{
    QPixmap pixmap;
    QPainter painter;
    beginIcon(size, painter, pixmap);
    const double s = size;
    const double line = s / 14;
    painter.setPen(QPen(color, line));
    painter.drawEllipse(QRectF(line, line, s - 2 * line, s - 2 * line));
    QPainterPath bolt;
    bolt.moveTo(s * 0.20, s * 0.60);
    bolt.lineTo(s * 0.52, s * 0.26);
    bolt.lineTo(s * 0.48, s * 0.46);
    bolt.lineTo(s * 0.80, s * 0.40);
    bolt.lineTo(s * 0.48, s * 0.74);
    bolt.lineTo(s * 0.52, s * 0.54);
    bolt.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(bolt);
    painter.end();
    return pixmap;
}

QProgressBar *busyBar(int width, const QColor &color, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // A range of 0 to 0 makes QProgressBar show its busy animation instead of a value.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    // The track is the same colour at a quarter of its alpha: opaque white gives alpha 63.
    const QColor track(color.red(), color.green(), color.blue(), color.alpha() / 4);
    // A 3 px radius on a 6 px height rounds both ends fully.
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                      "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                           .arg(track.name(QColor::HexArgb), color.name(QColor::HexArgb)));
    return bar;
}

QFont scaledFont(const QWidget *widget, double factor, bool bold)
{
    QFont font = widget->font();
    // Fonts set in points scale by point size; fonts set in pixels scale by pixel size, never
    // below 1 px.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qMax(1, int(font.pixelSize() * factor)));
    font.setBold(bold);
    return font;
}

} // namespace DesktopStyle
