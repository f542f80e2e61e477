/*
 * Adapts an RDPSessionManager to the generic session interface that tabs and the tools pane use.
 * The manager is created as the backend's child, and its four signals are relayed as the backend's
 * own. Most methods forward straight to the manager. The two exceptions are the state, which is
 * mapped into the shared five-case type, and the shared-file entries, which are converted both
 * ways between the manager's SharedFile and SharedFileEntry.
 */
#include "app/RDPSessionBackend.h"

#include "rdp/RDPSessionManager.h"
#include "rdp/views/RDPSessionView.h"

#include <algorithm>

RDPSessionBackend::RDPSessionBackend(const SavedConnection &connection, const QString &trustTarget)
    : m_manager(new RDPSessionManager(connection, trustTarget, this))
{
    // Signal-to-signal connections relay each manager signal unchanged, so listeners on the
    // backend never need the concrete manager type.
    QObject::connect(m_manager, &RDPSessionManager::stateChanged, this, &SessionBackend::stateChanged);
    QObject::connect(m_manager, &RDPSessionManager::sharedFileCopyFinished, this, &SessionBackend::sharedFileCopyFinished);
    QObject::connect(m_manager, &RDPSessionManager::lastRemoteClipboardChanged, this, &SessionBackend::lastRemoteClipboardChanged);
    QObject::connect(m_manager, &RDPSessionManager::sharedFilesChanged, this, &SessionBackend::sharedFilesChanged);
}

QObject *RDPSessionBackend::manager() const
{
    return m_manager;
}

SessionConnectionState RDPSessionBackend::connectionState() const
{
    const RDPSessionState state = m_manager->state();
    // Converts by the enum's numeric value, so this relies on RDPSessionState's cases keeping the
    // same order as SessionConnectionState::Case; the message is passed through as is.
    return {static_cast<SessionConnectionState::Case>(state.value), state.message};
}

std::optional<QString> RDPSessionBackend::lastRemoteClipboard() const
{
    return m_manager->lastRemoteClipboard();
}

void RDPSessionBackend::disconnect()
{
    // Closing the tab ends a copy into the shared folder as well.
    m_manager->cancelSharedFileCopy();
    // The copy is cancelled before the disconnect, so a copy into the shared folder never outlives
    // the session it serves.
    m_manager->disconnect();
}

QWidget *RDPSessionBackend::createView(const QString &, PortForwardManager *portForwardManager, QWidget *parent)
{
    return new RDPSessionView(m_manager, portForwardManager, parent);
}

QList<SharedFileEntry> RDPSessionBackend::sharedFiles() const
{
    QList<SharedFileEntry> entries;
    // Only id, name and size go into the pane's entry; the manager's own record keeps the rest.
    for (const SharedFile &file : m_manager->sharedFiles())
        entries.append({file.id, file.name, file.size});
    return entries;
}

bool RDPSessionBackend::startSharedFileCopy(const QList<QUrl> &sources)
{
    return m_manager->startSharedFileCopy(sources);
}

bool RDPSessionBackend::isCopyingSharedFiles() const
{
    return m_manager->isCopyingSharedFiles();
}

void RDPSessionBackend::removeSharedFile(const SharedFileEntry &file)
{
    // The manager's own entry, with its location: the manager removes only what it listed.
    const QList<SharedFile> files = m_manager->sharedFiles();
    // Looks the entry up again by id in the manager's current list; an id that is no longer listed
    // removes nothing.
    const auto found = std::find_if(files.cbegin(), files.cend(), [&](const SharedFile &shared) { return shared.id == file.id; });
    if (found != files.cend())
        m_manager->removeSharedFile(*found);
}

QString RDPSessionBackend::sharedFilesDirectory() const
{
    // A static manager function, so the folder does not depend on this session's state.
    return RDPSessionManager::sharedFilesDirectory();
}

void RDPSessionBackend::connect()
{
    m_manager->connect();
}

SavedConnection RDPSessionBackend::connection() const
{
    return m_manager->connection();
}
