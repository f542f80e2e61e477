#pragma once

#include "app/SessionTab.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>
#include <optional>

// A main window's open session tabs in the order they were added, with the selection (a listed
// tab's id or none). The manager shares the tabs with whoever still holds one. GUI thread.
class TabManager : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~TabManager() override;

    const QList<std::shared_ptr<SessionTab>> &tabs() const { return m_tabs; }
    std::optional<QUuid> selectedTabID() const { return m_selectedTabID; }
    // Announces only a change.
    void setSelectedTabID(const std::optional<QUuid> &id);
    // The listed tab whose id is the selection; null when none is.
    SessionTab *selectedTab() const;
    std::shared_ptr<SessionTab> tabWithID(const QUuid &id) const;

    // Appends the tab and selects it.
    void addTab(std::shared_ptr<SessionTab> tab);
    // Stops the tab's forward, disconnects its session, then removes it when listed; a removed
    // selected tab passes the selection to the tab that takes its place (or the new last one).
    void closeTab(const std::shared_ptr<SessionTab> &tab);
    // closeTab() on every tab, last first (a window closing or the application quitting).
    void closeAllTabs();

Q_SIGNALS:
    void tabsChanged();
    void selectedTabIDChanged();

private:
    QList<std::shared_ptr<SessionTab>> m_tabs;
    std::optional<QUuid> m_selectedTabID;
};
