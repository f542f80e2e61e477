#pragma once

#include "model/SavedCredential.h"
#include "model/StoreFile.h"

#include <QList>
#include <QObject>
#include <QUuid>

// The saved credentials offered before a guest-service connection, backed by
// "credentials.json" in the data folder. Created once at start-up, after ConnectionStore, and
// kept for the life of the process; GUI thread only.
class CredentialStore : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<SavedCredential> credentials READ credentials WRITE setCredentials NOTIFY
                   credentialsChanged)

public:
    // Loads the file; when it holds no credential, adds the defaults read from
    // `defaultCredentialsPath` (see RecordJSON::decodeDefaultCredentials) and saves.
    explicit CredentialStore(const QString &defaultCredentialsPath, QObject *parent = nullptr);

    // Where the app finds its default credentials: "default-credentials.json" in the settings
    // folder when present, else the copy installed beside the program (../share/tamberlyn/).
    static QString defaultCredentialsPath();

    QList<SavedCredential> credentials() const { return m_credentials; }
    // Replaces the list; notifies only when it differs, and writes no file.
    void setCredentials(const QList<SavedCredential> &credentials);

    QString fileURL() const { return m_file.path(); }

    // Appends the record and saves.
    void add(const SavedCredential &credential);
    // Removes every record with that id and saves, even when none was removed.
    // ("delete" is a C++ keyword.)
    void delete_(const QUuid &id);
    // Writes the whole list to the file; a failure is printed on standard output.
    void save();

Q_SIGNALS:
    void credentialsChanged();

private:
    void seedDefaults(const QString &defaultCredentialsPath);

    StoreFile m_file;
    QList<SavedCredential> m_credentials;
};
