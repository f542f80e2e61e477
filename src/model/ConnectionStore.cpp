/*
 * Holds the saved connections in memory and writes them through a StoreFile. The constructor loads
 * the list once. add, update and delete_ change the list, emit connectionsChanged and then save,
 * while setConnections only replaces the list and notifies.
 */
#include "model/ConnectionStore.h"

ConnectionStore::ConnectionStore(QObject *parent)
    : QObject(parent)
    , m_file(QStringLiteral("connections.json"), QStringLiteral("connections"))
{
    m_connections = m_file.load(&RecordJSON::decodeConnections);
}

void ConnectionStore::setConnections(const QList<SavedConnection> &connections)
{
    // Uses SavedConnection's defaulted field-by-field equality, so handing back an identical list
    // emits nothing.
    if (connections == m_connections)
        return;
    m_connections = connections;
    Q_EMIT connectionsChanged();
}

void ConnectionStore::add(const SavedConnection &connection)
{
    m_connections.append(connection);
    Q_EMIT connectionsChanged();
    save();
}

bool ConnectionStore::update(const SavedConnection &connection)
{
    for (SavedConnection &existing : m_connections) {
        if (existing.id == connection.id) {
            existing = connection;
            Q_EMIT connectionsChanged();
            save();
            return true;
        }
    }
    // Deleted meanwhile (in another window, say): the user's edit is kept, not dropped.
    add(connection);
    return false;
}

void ConnectionStore::delete_(const QUuid &id)
{
    m_connections.removeIf([&id](const SavedConnection &connection) { return connection.id == id; });
    Q_EMIT connectionsChanged();
    save();
}

void ConnectionStore::save()
{
    m_file.save(m_connections);
}
