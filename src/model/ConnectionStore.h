#pragma once

#include "model/SavedConnection.h"
#include "model/StoreFile.h"

#include <QList>
#include <QObject>
#include <QUuid>

// The user's saved connections, backed by "connections.json" in the data folder. Created once at
// start-up and kept for the life of the process; GUI thread only.
class ConnectionStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<SavedConnection> connections READ connections WRITE setConnections NOTIFY
                   connectionsChanged)

public:
    // Loads the file; a missing file gives an empty list and no file is written until a change.
    explicit ConnectionStore(QObject *parent = nullptr);

    QList<SavedConnection> connections() const { return m_connections; }
    // Replaces the list; notifies only when it differs, and writes no file.
    void setConnections(const QList<SavedConnection> &connections);

    QString fileURL() const { return m_file.path(); }

    // Appends the record and saves.
    void add(const SavedConnection &connection);
    // Replaces the first record with the same id and saves. When no record has the id (it was
    // deleted meanwhile) the record is appended and saved instead, and the result is false.
    bool update(const SavedConnection &connection);
    // Removes every record with that id and saves, even when none was removed.
    // ("delete" is a C++ keyword.)
    void delete_(const QUuid &id);
    // Writes the whole list to the file; a failure is printed on standard output.
    void save();

Q_SIGNALS:
    void connectionsChanged();

private:
    StoreFile m_file;
    QList<SavedConnection> m_connections;
};
