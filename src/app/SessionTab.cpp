/*
 * A tab relays its session's state and clipboard signals, and it answers state queries even when
 * it has no session.
 */
#include "app/SessionTab.h"

#include "streams/PortForwardManager.h"

SessionTab::SessionTab(const QString &name, SessionKind kind, const QString &protocolLabel, QObject *parent)
    : QObject(parent), m_id(QUuid::createUuid()), m_name(name), m_kind(std::move(kind)), m_protocolLabel(protocolLabel)
{
    // A tab without a session forwards no signals, and it reports itself as disconnected.
    if (SessionBackend *session = m_kind.session.get()) {
        connect(session, &SessionBackend::stateChanged, this, &SessionTab::connectionStateChanged);
        connect(session, &SessionBackend::lastRemoteClipboardChanged, this, &SessionTab::lastRemoteClipboardChanged);
    }
}

SessionTab::~SessionTab() = default;

void SessionTab::setPortForwardManager(std::shared_ptr<PortForwardManager> manager)
{
    // Setting the same manager again changes nothing and emits no signal, so views are not
    // rebuilt.
    if (manager == m_portForwardManager)
        return;
    m_portForwardManager = std::move(manager);
    Q_EMIT portForwardManagerChanged();
}

SessionConnectionState SessionTab::connectionState() const
{
    if (!m_kind.session)
        return SessionConnectionState::disconnected();
    return m_kind.session->connectionState();
}

std::optional<QString> SessionTab::lastRemoteClipboard() const
{
    // SSH tabs return no clipboard text without asking the backend.
    if (m_kind.kind == SessionKind::Case::ssh || !m_kind.session)
        return std::nullopt;
    return m_kind.session->lastRemoteClipboard();
}
