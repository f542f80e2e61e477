#include "app/SessionTabContentView.h"

#include "app/SessionTab.h"

#include <QVBoxLayout>

SessionTabContentView::SessionTabContentView(SessionTab *tab, QWidget *parent) : QWidget(parent), m_tab(tab)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_tab) {
        connect(m_tab, &SessionTab::portForwardManagerChanged, this, &SessionTabContentView::rebuild);
        connect(m_tab, &SessionTab::connectionStateChanged, this, &SessionTabContentView::focusWhenConnected);
    }
    rebuild();
}

void SessionTabContentView::focusWhenConnected()
{
    if (!m_tab || m_tab->connectionState().kind != SessionConnectionState::Case::connected)
        return;
    // From the event loop: the session view switches to its connected page on the same change,
    // possibly after this. Only the shown tab takes the keyboard; a tab connecting behind it
    // must not take the keys from what the user sees.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_view && isVisible() && m_tab
                && m_tab->connectionState().kind == SessionConnectionState::Case::connected)
                m_view->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

void SessionTabContentView::rebuild()
{
    const bool hadFocus = m_view && (m_view->hasFocus() || m_view->isAncestorOf(window()->focusWidget()));
    setFocusProxy(nullptr);
    if (m_view) {
        layout()->removeWidget(m_view);
        m_view->hide();
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (!m_tab || !m_tab->kind().session)
        return;
    m_view = m_tab->kind().session->createView(m_tab->name(), m_tab->portForwardManager(), this);
    if (!m_view)
        return;
    layout()->addWidget(m_view);
    // Focus given to the tab's content is the session view's.
    setFocusProxy(m_view);
    if (hadFocus)
        m_view->setFocus(Qt::OtherFocusReason);
}
