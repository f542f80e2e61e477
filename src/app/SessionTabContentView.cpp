#include "app/SessionTabContentView.h"

#include "app/SessionTab.h"

#include <QVBoxLayout>

SessionTabContentView::SessionTabContentView(SessionTab *tab, QWidget *parent) : QWidget(parent), m_tab(tab)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (m_tab)
        connect(m_tab, &SessionTab::portForwardManagerChanged, this, &SessionTabContentView::rebuild);
    rebuild();
}

void SessionTabContentView::rebuild()
{
    if (m_view) {
        layout()->removeWidget(m_view);
        m_view->deleteLater();
        m_view = nullptr;
    }
    if (!m_tab || !m_tab->kind().session)
        return;
    m_view = m_tab->kind().session->createView(m_tab->name(), m_tab->portForwardManager(), this);
    if (m_view)
        layout()->addWidget(m_view);
}
