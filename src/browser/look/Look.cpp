/*
 * Derives fonts and text colours from the application font and palette, maps symbol names to theme
 * icons or bundled resources, and turns symbols into tinted, cached pixmaps. icon resolves a name
 * through the symbol table and prepares the icon theme the first time a theme icon is needed.
 * symbolPixmap draws that icon and recolours it. setSymbol and label build on these to set up
 * widgets.
 */
#include "browser/look/Look.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QStandardPaths>

namespace Look {

namespace {

// Sizes of the text styles against a body size of 13.
qreal relativeSize(TextStyle style)
{
    // Example: with a 10 pt application font, title is 10 × 22 / 13 ≈ 16.9 pt and caption2 is 10 ×
    // 9.5 / 13 ≈ 7.3 pt. Headline has the body size and differs only in weight.
    switch (style) {
    case TextStyle::title:
        return 22.0 / 13.0;
    case TextStyle::title2:
        return 17.0 / 13.0;
    case TextStyle::headline:
    case TextStyle::body:
        return 1.0;
    case TextStyle::subheadline:
        return 11.0 / 13.0;
    case TextStyle::callout:
        return 12.0 / 13.0;
    case TextStyle::caption:
        return 10.0 / 13.0;
    case TextStyle::caption2:
        return 9.5 / 13.0;
    }
    // Reached only for a value outside the listed enumerators.
    return 1.0;
}

// Symbol names and the theme icon (plain name) or own resource (":/look/...") drawn for them.
const QHash<QString, QString> &symbolTable()
{
    // Values starting with ':' are Qt resource paths and are loaded directly; the others are theme
    // icon names. Several names share one image. A name missing here yields an empty source and so
    // a null icon.
    static const QHash<QString, QString> table{
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral(":/look/xmark.circle.fill.svg")},
        {QStringLiteral("xmark.circle"), QStringLiteral(":/look/xmark.circle.fill.svg")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral(":/look/funnel.svg")},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), QStringLiteral(":/look/funnel.fill.svg")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("play.circle.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("stop.fill"), QStringLiteral("media-playback-stop-symbolic")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("arrow.up.circle"), QStringLiteral("go-up-symbolic")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("go-down-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic-symbolic")},
        {QStringLiteral("display"), QStringLiteral("video-display-symbolic")},
        {QStringLiteral("desktopcomputer.and.arrow.down"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("lock.shield"), QStringLiteral("security-high-symbolic")},
        {QStringLiteral("plus.circle"), QStringLiteral("list-add-symbolic")},
        {QStringLiteral("doc.on.clipboard"), QStringLiteral("edit-paste-symbolic")},
        {QStringLiteral("arrow.down.doc"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("square.3.layers.3d"), QStringLiteral(":/look/square.3.layers.3d.svg")},
        {QStringLiteral("square.stack.3d.up"), QStringLiteral(":/look/square.stack.3d.up.svg")},
        {QStringLiteral("circle.grid.3x3"), QStringLiteral(":/look/circle.grid.3x3.svg")},
        {QStringLiteral("gearshape.arrow.triangle.2.circlepath"), QStringLiteral(":/look/gearshape.arrow.svg")},
        {QStringLiteral("bolt"), QStringLiteral(":/look/bolt.svg")},
        {QStringLiteral("bolt.trianglebadge.exclamationmark.fill"), QStringLiteral(":/look/bolt.svg")},
        {QStringLiteral("desktopcomputer"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("server.rack"), QStringLiteral("network-server-symbolic")},
        {QStringLiteral("person.circle.fill"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("arrow.right.circle"), QStringLiteral("go-next-symbolic")},
    };
    return table;
}

} // namespace

QFont font(TextStyle style)
{
    QFont result = QApplication::font();
    // A font set in pixels reports a non-positive point size; in that case 10 pt is used as the
    // body size.
    const qreal base = result.pointSizeF() > 0 ? result.pointSizeF() : 10.0;
    result.setPointSizeF(base * relativeSize(style));
    if (style == TextStyle::headline || style == TextStyle::title || style == TextStyle::title2)
        result.setWeight(style == TextStyle::headline ? QFont::DemiBold : QFont::Bold);
    return result;
}

QFont systemFont(int pixelSize)
{
    QFont result = QApplication::font();
    // The pixel size overrides any point size the application font had.
    result.setPixelSize(pixelSize);
    return result;
}

QColor shade(Shade grade)
{
    // The grades replace the alpha of WindowText rather than scale it, so secondary is the window
    // text colour at 60% opacity.
    QColor result = QApplication::palette().color(QPalette::WindowText);
    switch (grade) {
    case Shade::primary:
        break;
    case Shade::secondary:
        result.setAlphaF(0.6f);
        break;
    case Shade::tertiary:
        result.setAlphaF(0.38f);
        break;
    case Shade::quaternary:
        result.setAlphaF(0.16f);
        break;
    }
    return result;
}

QColor accent()
{
    return QApplication::palette().color(QPalette::Highlight);
}

QColor color(NamedColor named)
{
    switch (named) {
    case NamedColor::green:
        // Fixed RGB values that do not follow the palette.
        return QColor(0x2e, 0xc2, 0x7e);
    case NamedColor::orange:
        return QColor(0xff, 0x78, 0x00);
    case NamedColor::gray:
        return QColor(0x9a, 0x99, 0x96);
    case NamedColor::red:
        return QColor(0xe0, 0x1b, 0x24);
    case NamedColor::blue:
        return QColor(0x35, 0x84, 0xe4);
    }
    return QColor(Qt::gray);
}

void setUpIconTheme()
{
    // Once per process: changing the search paths makes Qt drop the icons it has loaded.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Existing paths keep their order; each data folder's icons directory is appended once, and
    // only if it exists.
    QStringList paths = QIcon::themeSearchPaths();
    const QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString &folder : dataFolders) {
        const QString iconFolder = QDir(folder).filePath(QStringLiteral("icons"));
        if (!paths.contains(iconFolder) && QFileInfo(iconFolder).isDir())
            paths.append(iconFolder);
    }
    QIcon::setThemeSearchPaths(paths);
    // Without a desktop environment the X11 platform reports "hicolor", which has none of the
    // symbolic icons; a desktop theme that lacks one falls back to Adwaita too.
    const QString adwaita = QStringLiteral("Adwaita");
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(adwaita);
    // The fallback is set on every first call, even when a desktop theme was kept.
    QIcon::setFallbackThemeName(adwaita);
}

QIcon icon(const QString &symbol)
{
    const QString source = symbolTable().value(symbol);
    if (source.isEmpty())
        return {};
    // Resource icons do not touch the theme, so setUpIconTheme runs only when a theme icon is
    // first requested.
    if (source.startsWith(QLatin1Char(':')))
        return QIcon(source);
    setUpIconTheme();
    return QIcon::fromTheme(source);
}

QPixmap symbolPixmap(const QString &symbol, int size, const QColor &tint, qreal devicePixelRatio)
{
    // Qt's pixmap cache: it lives and dies with the application object.
    const QString key = QStringLiteral("look|%1|%2|%3|%4").arg(symbol).arg(size).arg(tint.rgba()).arg(devicePixelRatio);
    QPixmap result;
    // The key covers every input, so each combination of tint, size and ratio gets its own entry.
    if (QPixmapCache::find(key, &result))
        return result;

    // Drawn in device pixels: size 16 at ratio 1.5 gives a 24 × 24 pixmap, which lays out as 16
    // logical pixels after setDevicePixelRatio.
    const int pixels = qRound(size * devicePixelRatio);
    result = QPixmap(pixels, pixels);
    result.fill(Qt::transparent);
    const QIcon source = icon(symbol);
    // An unknown symbol leaves the pixmap transparent, and that blank result is cached as well.
    if (!source.isNull()) {
        QPainter painter(&result);
        source.paint(&painter, QRect(0, 0, pixels, pixels));
        // Symbols are monochrome: keep their shape, paint it in the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(result.rect(), tint);
    }
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void setSymbol(QAbstractButton *button, const QString &symbol, const QColor &tint, int size)
{
    // The pixmap uses the button's device pixel ratio at the time of this call.
    button->setIcon(QIcon(symbolPixmap(symbol, size, tint, button->devicePixelRatioF())));
    button->setIconSize(QSize(size, size));
    button->setProperty(symbolProperty, symbol);
}

QLabel *label(const QString &text, TextStyle style, const QColor &color, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    // Labels show names and texts that servers and guests chose: never as markup.
    result->setTextFormat(Qt::PlainText);
    result->setFont(font(style));
    setTextColor(result, color);
    return result;
}

QString plainToolTip(const QString &text)
{
    // Escaping keeps markup-like text literal, and white-space:pre keeps its spaces and line
    // breaks.
    return QStringLiteral("<p style=\"white-space:pre\">%1</p>").arg(text.toHtmlEscaped());
}

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    // Setting all three roles lets the colour apply to labels (WindowText), buttons (ButtonText)
    // and editable or item text (Text).
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace Look
