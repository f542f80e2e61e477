/*
 * Every setter goes through one compare-store-announce helper, so each changed signal fires only
 * when the stored value really differs. windowTitle and isToolsPaneShown are read-only views of
 * the tab manager's selected tab.
 */
#include "app/ContentViewState.h"

namespace {

// Compares with the value type's ==, so an empty optional differs from a filled one and two filled
// ones compare by content. changed is a pointer to one of the state's signals.
template <typename Value, typename Signal>
void assign(ContentViewState *state, Value &field, const Value &value, Signal changed)
{
    if (field == value)
        return;
    // Stores before emitting, so slots connected to the signal read the new value through the
    // getter.
    field = value;
    Q_EMIT(state->*changed)();
}

} // namespace

ContentViewState::ContentViewState(QObject *parent) : QObject(parent) {}

void ContentViewState::setSidebarMode(SidebarMode mode)
{
    assign(this, m_sidebarMode, mode, &ContentViewState::sidebarModeChanged);
}

void ContentViewState::setSelectedConnection(const std::optional<SavedConnection> &connection)
{
    assign(this, m_selectedConnection, connection, &ContentViewState::selectedConnectionChanged);
}

void ContentViewState::setEditing(bool editing)
{
    assign(this, m_isEditing, editing, &ContentViewState::isEditingChanged);
}

void ContentViewState::setEditingConnection(const std::optional<SavedConnection> &connection)
{
    assign(this, m_editingConnection, connection, &ContentViewState::editingConnectionChanged);
}

void ContentViewState::setConnectionError(const std::optional<QString> &text)
{
    assign(this, m_connectionError, text, &ContentViewState::connectionErrorChanged);
}

void ContentViewState::setPendingServiceVM(const std::optional<KubeVirtVM> &vm)
{
    assign(this, m_pendingServiceVM, vm, &ContentViewState::pendingServiceVMChanged);
}

void ContentViewState::setPendingService(const std::optional<VMGuestService> &service)
{
    assign(this, m_pendingService, service, &ContentViewState::pendingServiceChanged);
}

void ContentViewState::setConnectingName(const std::optional<QString> &name)
{
    assign(this, m_connectingName, name, &ContentViewState::connectingNameChanged);
}

QString ContentViewState::windowTitle() const
{
    const SessionTab *tab = m_tabManager.selectedTab();
    if (!tab)
        return QStringLiteral("Tamberlyn");
    // For example, a tab named db with label SSH gives "db (SSH) — Connecting..." while connecting
    // and plain "db (SSH)" once connected.
    QString title = tab->name() + QStringLiteral(" (") + tab->protocolLabel() + QStringLiteral(")");
    switch (tab->connectionState().kind) {
    case SessionConnectionState::Case::disconnected:
        return title + QStringLiteral(" \u2014 Disconnected");
    case SessionConnectionState::Case::connecting:
        return title + QStringLiteral(" \u2014 Connecting...");
    case SessionConnectionState::Case::connected:
        return title;
    case SessionConnectionState::Case::disconnecting:
        return title + QStringLiteral(" \u2014 Disconnecting...");
    case SessionConnectionState::Case::error:
        return title + QStringLiteral(" \u2014 Error");
    }
    // Reached only for a kind outside the listed cases, which then gets no suffix.
    return title;
}

bool ContentViewState::isToolsPaneShown() const
{
    const SessionTab *tab = m_tabManager.selectedTab();
    // Only SSH tabs are excluded, so any other connected kind shows the pane.
    return tab && tab->connectionState().kind == SessionConnectionState::Case::connected
           && tab->kind().kind != SessionKind::Case::ssh;
}
