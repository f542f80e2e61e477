/*
 * Builds a popup with three caption-styled check boxes, with a divider after the first, and keeps
 * them and BrowserSettings in step both ways. Toggling a box calls the matching settings setter,
 * and each settings change signal re-reads all three values through syncFromSettings. popUpUnder
 * sizes, places and shows the popup, and every hide, whatever causes it, emits closed.
 */
#include "browser/BrowserFilterPopover.h"

#include "browser/BrowserSettings.h"
#include "browser/look/Look.h"

#include <QCheckBox>
#include <QScreen>
#include <QVBoxLayout>

BrowserFilterPopover::BrowserFilterPopover(BrowserSettings *settings, QWidget *parent)
    : QFrame(parent, Qt::Popup), m_settings(settings)
{
    setObjectName(QStringLiteral("filterPopover"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);
    const QFont caption = Look::font(Look::TextStyle::caption);
    const auto box = [&](const QString &text) {
        auto *check = new QCheckBox(text, this);
        check->setFont(caption);
        return check;
    };
    m_runningOnly = box(QStringLiteral("Running only"));
    m_showVMs = box(QStringLiteral("Show VMs"));
    m_showWorkloads = box(QStringLiteral("Show Workloads"));
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(m_runningOnly);
    layout->addWidget(divider);
    layout->addWidget(m_showVMs);
    layout->addWidget(m_showWorkloads);
    // The first sync runs before the toggled connections exist, so setting the starting check
    // states writes nothing back into the settings.
    syncFromSettings();

    connect(m_runningOnly, &QCheckBox::toggled, m_settings, &BrowserSettings::setRunningOnly);
    connect(m_showVMs, &QCheckBox::toggled, m_settings, &BrowserSettings::setShowVMs);
    connect(m_showWorkloads, &QCheckBox::toggled, m_settings, &BrowserSettings::setShowContainers);
    // setChecked with the state a box already has emits no toggled, so the round trip from box to
    // settings and back ends after one pass.
    connect(m_settings, &BrowserSettings::runningOnlyChanged, this, &BrowserFilterPopover::syncFromSettings);
    connect(m_settings, &BrowserSettings::showVMsChanged, this, &BrowserFilterPopover::syncFromSettings);
    connect(m_settings, &BrowserSettings::showContainersChanged, this, &BrowserFilterPopover::syncFromSettings);
}

void BrowserFilterPopover::syncFromSettings()
{
    m_runningOnly->setChecked(m_settings->runningOnly());
    m_showVMs->setChecked(m_settings->showVMs());
    m_showWorkloads->setChecked(m_settings->showContainers());
}

void BrowserFilterPopover::popUpUnder(QWidget *anchor)
{
    // Sizing first makes width() the laid-out popup width, which the centring and clamping below
    // depend on.
    adjustSize();
    QPoint position = anchor->mapToGlobal(QPoint(anchor->width() / 2 - width() / 2, anchor->height()));
    // Stay inside the anchor's window (a narrow sidebar) and its screen where there is room.
    const QWidget *window = anchor->window();
    const QRect windowArea(window->mapToGlobal(QPoint(0, 0)), window->size());
    // Example: with the window's right() at 499 and a popup 180 wide, x is capped at 319, so the
    // popup's right edge ends at the window's.
    position.setX(qMin(position.x(), windowArea.right() - width()));
    if (const QScreen *screen = anchor->screen())
        position.setX(qBound(screen->availableGeometry().left(), position.x(), screen->availableGeometry().right() - width()));
    move(position);
    show();
}

void BrowserFilterPopover::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    // A Qt::Popup is also hidden when the user clicks outside it, so this reports that dismissal
    // as well as an explicit hide.
    Q_EMIT closed();
}
