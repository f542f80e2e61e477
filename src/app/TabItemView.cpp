/*
 * Draws one session tab as a connection-state dot, a "name (protocol)" title and a close button.
 * The item repaints and recolours itself whenever the tab's connection state, the item's selection
 * or the hover state changes. Selection and closing are not handled here: both go through the
 * closures the strip passes in. A rounded highlight is painted only while the item is selected or
 * hovered.
 */
#include "app/TabItemView.h"

#include "app/SessionTab.h"
#include "browser/look/Look.h"
#include "browser/look/StatusDot.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace {

// Connecting and disconnecting share orange. The return after the switch covers a value outside
// the listed cases.
NamedColor colorOf(const SessionConnectionState &state)
{
    switch (state.kind) {
    case SessionConnectionState::Case::disconnected:
        return NamedColor::gray;
    case SessionConnectionState::Case::connecting:
    case SessionConnectionState::Case::disconnecting:
        return NamedColor::orange;
    case SessionConnectionState::Case::connected:
        return NamedColor::green;
    case SessionConnectionState::Case::error:
        return NamedColor::red;
    }
    return NamedColor::gray;
}

} // namespace

TabItemView::TabItemView(SessionTab *tab, std::function<void()> onSelect, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), m_tab(tab), m_onSelect(std::move(onSelect)), m_onClose(std::move(onClose))
{
    // Hover events are enabled so that entering and leaving the item update the close button and
    // the highlight.
    setAttribute(Qt::WA_Hover);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(6);
    m_dot = new StatusDot(dotColor(), 8, this);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_title = new QLabel(title(), this);
    // Plain text, so a tab name containing markup is shown literally.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Look::font(Look::TextStyle::callout));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    m_closeButton = new QToolButton(this);
    m_closeButton->setAutoRaise(true);
    m_closeButton->setFocusPolicy(Qt::NoFocus);
    m_closeButton->setToolTip(tr("Close Tab"));
    m_closeButton->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
    Look::setSymbol(m_closeButton, QStringLiteral("xmark"), Look::shade(Look::Shade::secondary), 9);
    // The button takes its own click, so pressing it closes the tab without also selecting it.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    // Hidden but still taking its room, so that hovering does not make the strip jump.
    QSizePolicy policy = m_closeButton->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_closeButton->setSizePolicy(policy);
    row->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    updateTitleLook();
    // Without a tab, the dot stays gray and the title stays empty.
    if (m_tab)
        connect(m_tab, &SessionTab::connectionStateChanged, this, &TabItemView::updateLook);
    updateLook();
}

void TabItemView::setSelected(bool selected)
{
    // An unchanged selection skips restyling and repainting.
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    updateTitleLook();
    updateLook();
}

void TabItemView::updateTitleLook()
{
    QFont font = Look::font(Look::TextStyle::callout);
    font.setWeight(m_isSelected ? QFont::Medium : QFont::Normal);
    m_title->setFont(font);
    Look::setTextColor(m_title, Look::shade(m_isSelected ? Look::Shade::primary : Look::Shade::secondary));
}

QString TabItemView::title() const
{
    // For example, a tab named "Lab" on RDP shows "Lab (RDP)", assuming that label; the result is
    // empty once the tab is gone.
    return m_tab ? m_tab->name() + QStringLiteral(" (") + m_tab->protocolLabel() + QStringLiteral(")") : QString();
}

NamedColor TabItemView::dotColor() const
{
    return m_tab ? colorOf(m_tab->connectionState()) : NamedColor::gray;
}

bool TabItemView::isCloseButtonShown() const
{
    return m_isSelected || m_isHovered;
}

void TabItemView::updateLook()
{
    m_dot->setColor(dotColor());
    m_closeButton->setVisible(isCloseButtonShown());
    update();
}

void TabItemView::paintEvent(QPaintEvent *)
{
    QColor fill = Qt::transparent;
    if (m_isSelected) {
        fill = Look::accent();
        fill.setAlphaF(0.15f);
    } else if (m_isHovered) {
        fill = Look::shade(Look::Shade::primary);
        fill.setAlphaF(0.05f);
    }
    // An item that is neither selected nor hovered paints nothing, so the strip's background shows
    // through.
    if (fill.alpha() == 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the antialiased rounded edge inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(path, fill);
}

void TabItemView::mouseReleaseEvent(QMouseEvent *event)
{
    // Selection happens on release, and only if the release falls inside the item, so pressing and
    // then dragging off the item cancels the selection.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onSelect)
        m_onSelect();
    QWidget::mouseReleaseEvent(event);
}

void TabItemView::enterEvent(QEnterEvent *event)
{
    m_isHovered = true;
    updateLook();
    QWidget::enterEvent(event);
}

void TabItemView::leaveEvent(QEvent *event)
{
    m_isHovered = false;
    updateLook();
    QWidget::leaveEvent(event);
}
