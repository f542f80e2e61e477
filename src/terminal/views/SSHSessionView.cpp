/*
 * Shows one of four pages for a session's state in a stacked widget: connecting (busy bar and
 * text), disconnected (symbol and text), error (warning symbol, bold headline and a selectable
 * message), or the terminal page. The manager's stateChanged signal drives showState, which picks
 * the page. The TerminalView is built at the first connected state and kept from then on. Later
 * disconnected and error states show it under a coloured banner instead of a placeholder page.
 * Without a manager the view starts on the disconnected page.
 */
#include "terminal/views/SSHSessionView.h"

#include "terminal/SSHSessionManager.h"
#include "terminal/views/TerminalView.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

// The space between the icon and each text of a placeholder page.
constexpr int spacing = 12;
// The pixel size of the glyph drawn by symbol().
constexpr int iconPixels = 40;
// The widest the error message grows before it wraps.
constexpr int messageWidth = 400;

// Plain text, so a connection name or message holding markup shows as written.
QLabel *secondaryText(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setForegroundRole(QPalette::PlaceholderText);
    // A long connection name is cut at the page's edges instead of widening the window.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

// An invalid colour gives the placeholder colour; a valid one is set as the label's WindowText.
QLabel *symbol(const QString &glyph, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(glyph, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(iconPixels);
    label->setFont(font);
    if (color.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        label->setPalette(palette);
    } else {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    return label;
}

} // namespace

SSHSessionView::SSHSessionView(SSHSessionManager *sessionManager, const QString &connectionName,
                               QWidget *parent)
    : QStackedWidget(parent), m_manager(sessionManager)
{
    auto *progress = new QProgressBar(this);
    // A range of 0 to 0 makes QProgressBar a busy indicator with no progress value.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedWidth(160);
    m_connectingText = secondaryText(QStringLiteral("Connecting to ") + connectionName
                                         + QStringLiteral("..."),
                                     this);
    m_connectingPage = placeholder(progress, {m_connectingText});

    // QColor() is invalid, so this symbol takes the placeholder colour.
    m_disconnectedPage = placeholder(symbol(QStringLiteral(">_"), QColor(), this),
                                     {secondaryText(QStringLiteral("Disconnected"), this)});

    auto *headline = new QLabel(QStringLiteral("Connection Error"), this);
    headline->setAlignment(Qt::AlignCenter);
    QFont bold = headline->font();
    bold.setBold(true);
    headline->setFont(bold);
    // Empty until an error state fills it in, and selectable so the message can be copied.
    m_errorMessage = secondaryText(QString(), this);
    m_errorMessage->setWordWrap(true);
    m_errorMessage->setMaximumWidth(messageWidth);
    m_errorMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_errorPage = placeholder(symbol(QStringLiteral("\u26A0"), QColor(Qt::red), this),
                              {headline, m_errorMessage});

    // The banner is added first, so the terminal view added on the first connection sits below it.
    m_terminalPage = new QWidget(this);
    auto *terminalLayout = new QVBoxLayout(m_terminalPage);
    terminalLayout->setContentsMargins(0, 0, 0, 0);
    terminalLayout->setSpacing(0);
    m_banner = new QLabel(m_terminalPage);
    m_banner->setTextFormat(Qt::PlainText);
    m_banner->setWordWrap(true);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setContentsMargins(8, 6, 8, 6);
    m_banner->setAutoFillBackground(true);
    // Shown only after the session has ended with a terminal present.
    m_banner->hide();
    terminalLayout->addWidget(m_banner);

    // The connecting page is added first and so is current until showState picks the page just
    // below.
    for (QWidget *page : {m_connectingPage, m_terminalPage, m_disconnectedPage, m_errorPage})
        addWidget(page);

    if (sessionManager) {
        connect(sessionManager, &SSHSessionManager::stateChanged, this, &SSHSessionView::showState);
        // Called once here so the page matches the manager's state now, without waiting for a
        // signal.
        showState(sessionManager->state());
    } else {
        showState(SSHSessionState::disconnected());
    }
}

// The stretches above and below keep the icon and texts together in the vertical centre.
QWidget *SSHSessionView::placeholder(QWidget *icon, const QList<QWidget *> &texts)
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    layout->setSpacing(spacing);
    layout->addStretch(1);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    for (QWidget *text : texts) {
        // Centred, as wide as the page allows up to the text's own maximum, so that long
        // texts wrap at that width.
        auto *row = new QHBoxLayout;
        row->addStretch(0);
        row->addWidget(text, 1);
        row->addStretch(0);
        layout->addLayout(row);
    }
    layout->addStretch(1);
    return page;
}

SSHSessionView::Page SSHSessionView::page() const
{
    QWidget *current = currentWidget();
    // Any widget other than these three counts as the disconnected page.
    if (current == m_connectingPage)
        return Page::connecting;
    if (current == m_terminalPage)
        return Page::terminal;
    if (current == m_errorPage)
        return Page::error;
    return Page::disconnected;
}

void SSHSessionView::showState(const SSHSessionState &state)
{
    using Case = SSHSessionState::Case;
    // Built before the switch so that the connected case below always has a terminal. Later states
    // reuse it, and the focus proxy passes focus given to this view on to it.
    if (state.value == Case::connected && !m_terminal) {
        m_terminal = new TerminalView(m_manager, m_terminalPage);
        m_terminalPage->layout()->addWidget(m_terminal);
        setFocusProxy(m_terminal);
    }
    switch (state.value) {
    case Case::connecting:
        setCurrentWidget(m_connectingPage);
        return;
    case Case::connected:
        // A reconnect hides the banner left by an earlier end.
        m_banner->hide();
        setCurrentWidget(m_terminalPage);
        // Only a shown session takes the keys; one connecting in a tab behind the selected one
        // gets them when its tab is selected.
        if (isVisible())
            m_terminal->setFocus();
        return;
    case Case::disconnected:
    case Case::error: {
        const bool ended = state.value == Case::disconnected;
        // Once a terminal exists, the end states keep its text in view; flushOutput shows at once
        // any output still held back by the view's frame timer.
        if (m_terminal) {
            QPalette palette = m_banner->palette();
            // Grey for a normal end and dark red for an error, each with white text.
            palette.setColor(QPalette::Window, ended ? QColor(70, 70, 76) : QColor(120, 32, 32));
            palette.setColor(QPalette::WindowText, Qt::white);
            m_banner->setPalette(palette);
            m_banner->setText(ended ? QStringLiteral("Disconnected") : state.message);
            m_banner->show();
            m_terminal->flushOutput();
            setCurrentWidget(m_terminalPage);
        } else if (ended) {
            setCurrentWidget(m_disconnectedPage);
        } else {
            m_errorMessage->setText(state.message);
            setCurrentWidget(m_errorPage);
        }
        return;
    }
    }
}
