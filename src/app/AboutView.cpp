/*
 * Builds the About window's content as one fixed-width column: header, divider, feature list,
 * divider, footer. Each private builder parents its box to the view, so Qt owns every widget. The
 * version and build strings come from the caller or from compile-time macros. Both paths turn an
 * empty value into "-", so the version line never shows a blank, and versionText() joins the two
 * into the line the header shows.
 */
#include "app/AboutView.h"

#include "browser/look/Look.h"
#include "browser/look/SymbolLabel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Turns a C string from the build into display text: whitespace is trimmed, and an empty result
// becomes "-", so a macro defined as "" or " " shows "-" rather than "Version  ()".
QString orDash(const char *value)
{
    const QString text = QString::fromUtf8(value).trimmed();
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// A plain horizontal rule whose stylesheet color sets the colour the line is drawn in; HexArgb
// keeps the shade's alpha in the colour.
QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QColor color = Look::shade(Look::Shade::quaternary);
    line->setStyleSheet(QStringLiteral("color: %1;").arg(color.name(QColor::HexArgb)));
    return line;
}

} // namespace

QString AboutView::buildAppVersion()
{
#ifdef TAMBERLYN_VERSION
    // With the macro present, orDash still catches an empty or blank value.
    return orDash(TAMBERLYN_VERSION);
#else
    return QStringLiteral("-");
#endif
}

QString AboutView::buildBuildNumber()
{
#ifdef TAMBERLYN_BUILD
    return orDash(TAMBERLYN_BUILD);
#else
    return QStringLiteral("-");
#endif
}

AboutView::AboutView(QWidget *parent) : AboutView(buildAppVersion(), buildBuildNumber(), parent) {}

// Only an empty string becomes "-" here; unlike orDash, a caller's whitespace-only value is kept
// as given.
AboutView::AboutView(const QString &appVersion, const QString &buildNumber, QWidget *parent)
    : QWidget(parent),
      m_appVersion(appVersion.isEmpty() ? QStringLiteral("-") : appVersion),
      m_buildNumber(buildNumber.isEmpty() ? QStringLiteral("-") : buildNumber)
{
    // The width is fixed and the height follows the column, so a wide label clips instead of
    // growing the window.
    setFixedWidth(380);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(divider(this));
    column->addWidget(featureList());
    column->addWidget(divider(this));
    column->addWidget(footer());
}

QString AboutView::versionText() const
{
    return QStringLiteral("Version ") + m_appVersion + QStringLiteral(" (") + m_buildNumber + QStringLiteral(")");
}

QWidget *AboutView::header()
{
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 28, 0, 20);
    column->setSpacing(10);

    auto *icon = new QLabel(box);
    icon->setObjectName(QStringLiteral("appIcon"));
    // The application's window icon is preferred; the themed computer symbol is used only when
    // none was set, so the 80 by 80 square is never blank.
    QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        appIcon = Look::icon(QStringLiteral("desktopcomputer"));
    icon->setPixmap(appIcon.pixmap(80, 80));
    icon->setFixedSize(80, 80);
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon, 0, Qt::AlignHCenter);

    column->addWidget(Look::label(QStringLiteral("Tamberlyn"), Look::TextStyle::title2, Look::shade(Look::Shade::primary), box),
                      0, Qt::AlignHCenter);
    auto *version = Look::label(versionText(), Look::TextStyle::caption, Look::shade(Look::Shade::secondary), box);
    version->setObjectName(QStringLiteral("versionLabel"));
    // A long version string is cut at the edges; the window stays 380 wide.
    version->setAlignment(Qt::AlignHCenter);
    // With an Ignored horizontal policy the label's text width no longer raises the column's
    // minimum width.
    version->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Added without an alignment, so it spans the column and centres its own text; the other
    // header widgets are centred as whole widgets.
    column->addWidget(version);
    auto *description = Look::label(QStringLiteral("Connect to KubeVirt VMs and Kubernetes pods\nvia RDP, VNC, and SSH"),
                                    Look::TextStyle::caption, Look::shade(Look::Shade::tertiary), box);
    description->setAlignment(Qt::AlignHCenter);
    column->addWidget(description, 0, Qt::AlignHCenter);
    return box;
}

QWidget *AboutView::featureList()
{
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(32, 20, 32, 20);
    column->setSpacing(10);
    column->addWidget(featureRow(QStringLiteral("desktopcomputer"), QStringLiteral("RDP, VNC, and SSH sessions")));
    column->addWidget(featureRow(QStringLiteral("server.rack"), QStringLiteral("KubeVirt VM management")));
    column->addWidget(featureRow(QStringLiteral("terminal"), QStringLiteral("Pod shell access via K8s exec")));
    column->addWidget(featureRow(QStringLiteral("lock.shield"), QStringLiteral("No external binaries required")));
    return box;
}

QWidget *AboutView::featureRow(const QString &icon, const QString &text)
{
    auto *rowBox = new QWidget(this);
    auto *row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The symbol's height is the caption font's line height, so icon and text line up; the fixed
    // 16-pixel width starts all four texts at the same x.
    const QFontMetrics metrics(Look::font(Look::TextStyle::caption));
    auto *symbol = new SymbolLabel(icon, metrics.height(), Look::color(NamedColor::blue), rowBox);
    symbol->setFixedWidth(16);
    symbol->setAlignment(Qt::AlignCenter);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    // Stretch 1 gives the text all spare width, so the symbols stay packed at the left.
    row->addWidget(Look::label(text, Look::TextStyle::caption, Look::shade(Look::Shade::secondary), rowBox), 1,
                   Qt::AlignVCenter);
    return rowBox;
}

QWidget *AboutView::footer()
{
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(6);
    column->addWidget(Look::label(QStringLiteral("Copyright © 2026 The Tamberlyn developers. All rights reserved."),
                                  Look::TextStyle::caption2, Look::shade(Look::Shade::tertiary), box),
                      0, Qt::AlignHCenter);
    return box;
}
