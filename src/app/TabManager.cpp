/*
 * Keeps the ordered list of shared session tabs and the selected tab's id, and announces changes
 * through two signals. Adding a tab emits tabsChanged before it selects the new tab, so views
 * rebuilt by the first signal already hold the item the second one marks. Closing a tab first
 * stops its port forward and disconnects its session, then removes it and, if it was selected,
 * picks a neighbour.
 */
#include "app/TabManager.h"

#include "streams/PortForwardManager.h"

#include <algorithm>

TabManager::~TabManager() = default;

void TabManager::setSelectedTabID(const std::optional<QUuid> &id)
{
    if (id == m_selectedTabID)
        return;
    m_selectedTabID = id;
    Q_EMIT selectedTabIDChanged();
}

SessionTab *TabManager::selectedTab() const
{
    if (!m_selectedTabID)
        return nullptr;
    // Null when the selected id is no longer listed.
    const auto tab = tabWithID(*m_selectedTabID);
    return tab.get();
}

std::shared_ptr<SessionTab> TabManager::tabWithID(const QUuid &id) const
{
    const auto found = std::find_if(m_tabs.cbegin(), m_tabs.cend(), [&](const auto &tab) { return tab->id() == id; });
    return found == m_tabs.cend() ? nullptr : *found;
}

void TabManager::addTab(std::shared_ptr<SessionTab> tab)
{
    if (!tab)
        return;
    const QUuid id = tab->id();
    m_tabs.append(std::move(tab));
    Q_EMIT tabsChanged();
    setSelectedTabID(id);
}

void TabManager::closeTab(const std::shared_ptr<SessionTab> &tab)
{
    if (!tab)
        return;
    // Hold the tab while it is torn down: a signal below may drop the caller's reference.
    const std::shared_ptr<SessionTab> keep = tab;
    if (PortForwardManager *forward = keep->portForwardManager())
        forward->stop();
    if (keep->kind().session)
        keep->kind().session->disconnect();

    const QUuid id = keep->id();
    const auto found = std::find_if(m_tabs.cbegin(), m_tabs.cend(), [&](const auto &listed) { return listed->id() == id; });
    // A tab that is not listed is still stopped and disconnected, but no signal fires.
    if (found == m_tabs.cend())
        return;
    const qsizetype index = found - m_tabs.cbegin();
    m_tabs.removeAt(index);
    Q_EMIT tabsChanged();
    if (m_selectedTabID == id) {
        if (m_tabs.isEmpty())
            setSelectedTabID(std::nullopt);
        else
            setSelectedTabID(m_tabs.at(std::min(index, m_tabs.size() - 1))->id());
    }
}

void TabManager::closeAllTabs()
{
    // Closing from the end means no later tab shifts index and the selection is passed only to
    // earlier tabs.
    while (!m_tabs.isEmpty())
        closeTab(m_tabs.constLast());
}
