#include "app/RDPSessionBackend.h"

#include "rdp/RDPSessionManager.h"
#include "rdp/SharedFileError.h"
#include "rdp/views/RDPSessionView.h"

#include <stdexcept>

RDPSessionBackend::RDPSessionBackend(const SavedConnection &connection, const QString &trustTarget)
    : m_manager(new RDPSessionManager(connection, trustTarget, this))
{
    QObject::connect(m_manager, &RDPSessionManager::stateChanged, this, &SessionBackend::stateChanged);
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
    return {static_cast<SessionConnectionState::Case>(state.value), state.message};
}

std::optional<QString> RDPSessionBackend::lastRemoteClipboard() const
{
    return m_manager->lastRemoteClipboard();
}

void RDPSessionBackend::disconnect()
{
    m_manager->disconnect();
}

QWidget *RDPSessionBackend::createView(const QString &, PortForwardManager *portForwardManager, QWidget *parent)
{
    return new RDPSessionView(m_manager, portForwardManager, parent);
}

QList<SharedFileEntry> RDPSessionBackend::sharedFiles() const
{
    QList<SharedFileEntry> entries;
    for (const SharedFile &file : m_manager->sharedFiles())
        entries.append({file.id, file.name, file.size});
    return entries;
}

void RDPSessionBackend::addSharedFile(const QUrl &source)
{
    try {
        m_manager->addSharedFile(source);
    } catch (const SharedFileError &error) {
        throw std::runtime_error(error.description().toStdString());
    }
}

void RDPSessionBackend::removeSharedFile(const SharedFileEntry &file)
{
    SharedFile shared;
    shared.id = file.id;
    shared.name = file.name;
    shared.size = file.size;
    m_manager->removeSharedFile(shared);
}

QString RDPSessionBackend::sharedFilesDirectory() const
{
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
