/*
 * Builds a fixed-size card holding an icon, a title, a busy bar, the wrapped reason and a
 * Reconnect button, and switches it between the lost and reconnecting states. Every setter stores
 * its value and calls refresh, the single place that sets texts and visibility and resizes the
 * card. The reason is cut to three lines of 280 px before it is shown.
 */
#include "desktop/PortForwardLostOverlay.h"

#include "desktop/DesktopStyle.h"

#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

namespace {

constexpr int reasonWidth = 280;
constexpr int reasonLines = 3;
constexpr int iconSize = 28;

// `text` wrapped at `width` and cut to `maxLines`, the last kept line ending in an ellipsis.
QString cutToLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // When the last allowed line is reached, its start is recorded and an empty placeholder
        // takes its place. Example with maxLines 3: lines one and two are copied trimmed, and the
        // third only records where it starts.
        if (lines.size() == maxLines - 1) {
            lastStart = line.textStart();
            lines << QString();
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // Only when the limit was reached: everything from that start, with whitespace and line breaks
    // collapsed, is elided into one line. Text that wraps to fewer lines comes back without an
    // ellipsis.
    if (lines.size() == maxLines) {
        const QString rest = text.mid(lastStart).simplified();
        lines.last() = QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

PortForwardLostOverlay::PortForwardLostOverlay(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);
    // SetFixedSize makes the card exactly as large as its layout's hint, so it changes size as
    // rows are hidden or shown.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto *icon = new QLabel(this);
    icon->setPixmap(DesktopStyle::boltIcon(iconSize, QColor(255, 204, 0)));
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    m_title = new QLabel(this);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(DesktopStyle::scaledFont(this, 1.0, true));
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    layout->addWidget(m_title, 0, Qt::AlignHCenter);

    m_busy = DesktopStyle::busyBar(120, Qt::white, this);
    layout->addWidget(m_busy, 0, Qt::AlignHCenter);

    m_reasonLabel = new QLabel(this);
    m_reasonLabel->setTextFormat(Qt::PlainText);  // the server's reason
    m_reasonLabel->setFont(DesktopStyle::scaledFont(this, 0.85, false));
    m_reasonLabel->setAlignment(Qt::AlignHCenter);
    m_reasonLabel->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 204);"));
    layout->addWidget(m_reasonLabel, 0, Qt::AlignHCenter);

    m_button = new QPushButton(
        QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)),
        tr("Reconnect"), this);
    m_button->setFont(DesktopStyle::scaledFont(this, 0.85, false));
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgba(255, 255, 255, 38); border: 1px solid "
        "rgba(255, 255, 255, 128); border-radius: 5px; padding: 3px 10px; }"
        "QPushButton:hover { background: rgba(255, 255, 255, 64); }"
        "QPushButton:pressed { background: rgba(255, 255, 255, 90); }"));
    connect(m_button, &QPushButton::clicked, this, [this] {
        // The action is checked at click time, since setOnReconnect can later empty it.
        if (m_onReconnect)
            m_onReconnect();
    });
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    // Applies the initial state: lost, empty reason, no action, and therefore no button.
    refresh();
}

void PortForwardLostOverlay::setReason(const QString &reason)
{
    if (m_reason == reason)
        return;
    m_reason = reason;
    refresh();
}

void PortForwardLostOverlay::setReconnecting(bool reconnecting)
{
    if (m_reconnecting == reconnecting)
        return;
    m_reconnecting = reconnecting;
    refresh();
}

void PortForwardLostOverlay::setOnReconnect(std::function<void()> action)
{
    // A std::function cannot be compared, so every call refreshes.
    m_onReconnect = std::move(action);
    refresh();
}

QString PortForwardLostOverlay::displayedReason() const
{
    return m_reasonLabel->text();
}

void PortForwardLostOverlay::refresh()
{
    m_title->setText(m_reconnecting ? tr("Reconnecting...") : tr("Port-Forward Lost"));
    m_busy->setVisible(m_reconnecting);
    // The cut text is set even while the label is hidden, so displayedReason matches the current
    // reason in both states.
    m_reasonLabel->setText(cutToLines(m_reason, m_reasonLabel->font(), reasonWidth, reasonLines));
    m_reasonLabel->setVisible(!m_reconnecting);
    m_button->setVisible(!m_reconnecting && m_onReconnect);
    adjustSize();
}

void PortForwardLostOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Black at alpha 204 (80%), with 12 px rounded corners.
    painter.setBrush(QColor(0, 0, 0, 204));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}
