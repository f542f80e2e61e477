#pragma once

#include <QColor>
#include <QFont>
#include <QPixmap>

class QProgressBar;
class QWidget;

// Looks shared by the remote-session pages and the port-forward overlay, drawn by the program
// itself so that they do not depend on an icon theme.
namespace DesktopStyle {

// Text of lesser importance on the black session background.
QColor secondaryTextColor();

// A warning triangle with an exclamation mark, `size` px square.
QPixmap warningIcon(int size, const QColor &color);
// A circle crossed by a horizontal lightning bolt (a broken connection), `size` px square.
QPixmap boltIcon(int size, const QColor &color);

// An indeterminate busy bar in `color`, `width` px wide.
QProgressBar *busyBar(int width, const QColor &color, QWidget *parent = nullptr);

// The widget's font scaled by `factor`, bold or not.
QFont scaledFont(const QWidget *widget, double factor, bool bold);

} // namespace DesktopStyle
