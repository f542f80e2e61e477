/*
 * Swaps one content widget in a zero-margin layout for each session state, and floats the
 * port-forward card above it. Each show...() member builds a page and passes it to setPage.
 * setPage retires the old page, keeps keyboard focus inside the view, and forwards focus to the
 * desktop only while connected. updateOverlay runs on every PortForwardManager signal and shows
 * the error card (with an optional Reconnect action), shows the reconnecting card, or hides the
 * card. Reconnect is a coroutine that awaits the manager's new local port and hands it to the
 * subclass if the view still exists.
 */
#include "desktop/RemoteSessionView.h"

#include "desktop/DesktopStyle.h"
#include "desktop/PortForwardLostOverlay.h"
#include "model/AppLogger.h"
#include "streams/PortForwardError.h"
#include "streams/PortForwardManager.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

constexpr int overlayTop = 32;

QLabel *secondaryLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);  // error texts come from the remote side
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // A name too long to wrap (no break in it) is cut at the page's edges instead of making the
    // page, and with it the window, as wide as the name.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, DesktopStyle::secondaryTextColor());
    label->setPalette(palette);
    return label;
}

// A page whose items sit centred, 12 px apart.
QVBoxLayout *centredColumn(QWidget *page)
{
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    // This stretch and the one each caller adds after its items keep the items centred vertically.
    column->addStretch(1);
    return column;
}

} // namespace

RemoteSessionView::RemoteSessionView(PortForwardManager *portForwardManager, QWidget *parent)
    : QWidget(parent), m_portForwardManager(portForwardManager)
{
    // Every state's page sits on black, with white text for labels that set no colour of their
    // own.
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    black.setColor(QPalette::WindowText, Qt::white);
    setPalette(black);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);

    m_overlay = new PortForwardLostOverlay(this);
    m_overlay->hide();
    if (portForwardManager) {
        // Hides the card when the manager goes; the QPointer member turns null at the same moment,
        // so later updateOverlay calls read the idle state.
        connect(portForwardManager, &QObject::destroyed, m_overlay, &QWidget::hide);
        connect(portForwardManager, &PortForwardManager::stateChanged, this,
                &RemoteSessionView::updateOverlay);
        connect(portForwardManager, &PortForwardManager::lastAPIServerURLChanged, this,
                &RemoteSessionView::updateOverlay);
        connect(portForwardManager, &PortForwardManager::lastPodNameChanged, this,
                &RemoteSessionView::updateOverlay);
        connect(portForwardManager, &PortForwardManager::lastParametersChanged, this,
                &RemoteSessionView::updateOverlay);
    }
    // Starts on the disconnected page, and shows the card at once if the manager is already in
    // error or reconnecting.
    showDisconnected();
    updateOverlay();
}

RemoteSessionView::~RemoteSessionView() = default;

void RemoteSessionView::showDisconnected()
{
    setPage(Page::disconnected, textPage(tr("Disconnected"), false, 0));
}

void RemoteSessionView::showConnecting(const QString &text)
{
    setPage(Page::connecting, textPage(text, true, 200));
}

void RemoteSessionView::showConnected()
{
    // A repeated call while a desktop is showing keeps that desktop view instead of making a new
    // one.
    if (m_page == Page::connected && m_desktopView)
        return;
    QWidget *desktop = createDesktopView();
    setPage(Page::connected, desktop);
    // Set only after setPage, because setPage clears m_desktopView for every page.
    m_desktopView = desktop;
}

void RemoteSessionView::showDisconnecting()
{
    setPage(Page::disconnecting, textPage(tr("Disconnecting..."), true, 120));
}

void RemoteSessionView::showError(const QString &message)
{
    auto *page = new QWidget(this);
    QVBoxLayout *column = centredColumn(page);
    auto *icon = new QLabel(page);
    icon->setPixmap(DesktopStyle::warningIcon(48, QColor(255, 59, 48)));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = new QLabel(tr("Connection Error"), page);
    title->setFont(DesktopStyle::scaledFont(this, 1.6, false));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    column->addWidget(secondaryLabel(message, page));
    column->addStretch(1);
    setPage(Page::error, page);
}

// With `busy`, a busy bar built with `busyWidth` sits above the text; without it, only the text is
// shown.
QWidget *RemoteSessionView::textPage(const QString &text, bool busy, int busyWidth)
{
    auto *page = new QWidget(this);
    QVBoxLayout *column = centredColumn(page);
    if (busy)
        column->addWidget(DesktopStyle::busyBar(busyWidth, DesktopStyle::secondaryTextColor(), page), 0,
                          Qt::AlignHCenter);
    column->addWidget(secondaryLabel(text, page));
    column->addStretch(1);
    return page;
}

void RemoteSessionView::setPage(Page page, QWidget *content)
{
    // The keyboard stays with the session view across its pages, and the desktop takes it when it
    // shows: a session that reconnects or connects under the user's eyes gets the keys.
    QWidget *focused = window()->focusWidget();
    // Focus counts as the view's when the view itself or any widget inside it holds it.
    const bool hadFocus = focused && (focused == this || isAncestorOf(focused));
    // The proxy is cleared first, so that setFocus lands on the view itself rather than on the
    // outgoing desktop, which is about to be deleted.
    setFocusProxy(nullptr);
    if (hadFocus)
        setFocus(Qt::OtherFocusReason);
    m_page = page;
    if (m_content) {
        // Gone from sight at once, deleted from the event loop: the state may change inside one of
        // the old page's own event handlers (input that fails on a lost connection).
        m_layout->removeWidget(m_content);
        m_content->hide();
        m_content->deleteLater();
    }
    // Cleared for every page; showConnected sets it again after this returns.
    m_desktopView = nullptr;
    m_content = content;
    m_layout->addWidget(content);
    content->show();
    // The new page was created after the card and would stack above it, so the card is raised
    // again.
    m_overlay->raise();
    if (page == Page::connected) {
        // Only the desktop gets focus forwarding; text pages leave the focus on the view.
        setFocusProxy(content);
        if (hadFocus)
            content->setFocus(Qt::OtherFocusReason);
    }
}

void RemoteSessionView::updateOverlay()
{
    PortForwardManager *manager = m_portForwardManager;
    // A missing or destroyed manager counts as idle, so the card is hidden.
    const auto state = manager ? manager->state() : PortForwardState::idle();
    if (state.value == PortForwardState::Case::error) {
        m_overlay->setReconnecting(false);
        m_overlay->setReason(state.message);
        // The manager is not null here, because a null manager gives the idle state.
        if (manager->canReconnect())
            m_overlay->setOnReconnect([this] { reconnectPortForward(); });
        else
            m_overlay->setOnReconnect({});
    } else if (state.value == PortForwardState::Case::reconnecting) {
        m_overlay->setReconnecting(true);
        // No reason text while reconnecting, and no Reconnect action is offered while a reconnect
        // runs.
        m_overlay->setReason(QString());
        m_overlay->setOnReconnect({});
    } else {
        m_overlay->hide();
        return;
    }
    // Placed before showing, so adjustSize measures the card with its new reason text.
    placeOverlay();
    m_overlay->show();
    m_overlay->raise();
}

void RemoteSessionView::placeOverlay()
{
    // Sized to its contents, then centred horizontally 32 px below the top: a 200 px card in an
    // 800 px view lands at x 300.
    m_overlay->adjustSize();
    m_overlay->move((width() - m_overlay->width()) / 2, overlayTop);
}

void RemoteSessionView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the card centred whenever the width changes, whether it is shown or not.
    placeOverlay();
}

QCoro::Task<> RemoteSessionView::reconnectPortForward()
{
    // Both are guarded pointers because the view or the manager may be deleted while the coroutine
    // is suspended at co_await.
    const QPointer<RemoteSessionView> self(this);
    const QPointer<PortForwardManager> manager = m_portForwardManager;
    if (!manager)
        co_return;
    // Copied before the await, so the log lines after it never touch the view, which may be gone
    // by then.
    const QString protocol = protocolName();
    const auto log = [&protocol](const QString &message, LogLevel level) {
        AppLogger::shared().log(message, protocol, level);
    };
    try {
        const quint16 port = co_await manager->reconnect();
        log(QStringLiteral("%1 port-forward reconnected on port %2, reconnecting %1 session")
                .arg(protocol)
                .arg(port),
            LogLevel::info);
        // The tab may have closed while the forward came back: then there is no session to move.
        if (self)
            self->reconnectSessionOnNewPort(port);
    } catch (const PortForwardError &error) {
        // Failures are only logged; nothing is rethrown out of the coroutine.
        log(protocol + QStringLiteral(" port-forward reconnect failed: ") + error.description(),
            LogLevel::error);
    } catch (const std::exception &error) {
        log(protocol + QStringLiteral(" port-forward reconnect failed: ") + QString::fromUtf8(error.what()),
            LogLevel::error);
    }
}
