#pragma once

#include "model/NamedColor.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

// The shared look of the cluster views: named symbols, text styles relative to the application
// font, graded text colours and the status colours. GUI thread only.
namespace Look {

// Text styles, each a size relative to the application font (body); headline is bold.
enum class TextStyle { title, title2, headline, subheadline, body, callout, caption, caption2 };
QFont font(TextStyle style);
// The application font at a fixed pixel size (symbols drawn as text and big header symbols).
QFont systemFont(int pixelSize);

// Foreground grades: the window text colour at falling alpha.
enum class Shade { primary, secondary, tertiary, quaternary };
QColor shade(Shade grade);
// The accent colour: the palette's highlight.
QColor accent();
QColor color(NamedColor named);

// Makes the icon theme usable everywhere (also on the offscreen platform): adds each XDG data
// folder's "icons" to the search path and picks "Adwaita" when no theme is set. Idempotent.
void setUpIconTheme();
// The icon for a symbol name ("arrow.clockwise", "trash"...): an Adwaita icon or one of our own;
// a null icon for an unknown name.
QIcon icon(const QString &symbol);
// The symbol drawn at `size` pixels in one colour (symbols are monochrome); cached.
QPixmap symbolPixmap(const QString &symbol, int size, const QColor &tint, qreal devicePixelRatio = 1.0);
// Puts a tinted symbol on a button and records its name in the "symbol" property.
void setSymbol(QAbstractButton *button, const QString &symbol, const QColor &tint, int size);
// A label in a text style and colour.
QLabel *label(const QString &text, TextStyle style, const QColor &color, QWidget *parent);
// A tooltip that shows `text` as it is: tooltips take text that looks like markup as rich text.
QString plainToolTip(const QString &text);
// Sets the colour a widget draws its text in.
void setTextColor(QWidget *widget, const QColor &color);
// The property name under which widgets keep the symbol name they show.
inline constexpr const char *symbolProperty = "symbol";

} // namespace Look
