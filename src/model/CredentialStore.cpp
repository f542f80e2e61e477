/*
 * Holds the saved credentials in memory, backed by a StoreFile, and fills an empty store from a
 * defaults file. The constructor loads first and calls seedDefaults only when the loaded list is
 * empty. seedDefaults appends every decoded default and saves once. After that, add and delete_
 * change the list, emit credentialsChanged and then save, while setCredentials only replaces the
 * list and notifies.
 */
#include "model/CredentialStore.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

const QString defaultsFileName = QStringLiteral("default-credentials.json");

} // namespace

CredentialStore::CredentialStore(const QString &defaultCredentialsPath, QObject *parent)
    : QObject(parent)
    , m_file(QStringLiteral("credentials.json"), QStringLiteral("credentials"))
{
    m_credentials = m_file.load(&RecordJSON::decodeCredentials);
    if (m_credentials.isEmpty())
        seedDefaults(defaultCredentialsPath);
}

QString CredentialStore::defaultCredentialsPath()
{
    // A copy in the settings folder takes precedence, so the installed defaults are read only when
    // no such file exists there.
    const QString override = Paths::settingsDirectory() + QLatin1Char('/') + defaultsFileName;
    if (QFileInfo::exists(override))
        return override;
    // Built from the executable's folder and left unnormalised: a program in /opt/app/bin gives
    // /opt/app/bin/../share/tamberlyn/default-credentials.json.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tamberlyn/")
           + defaultsFileName;
}

void CredentialStore::seedDefaults(const QString &defaultCredentialsPath)
{
    QList<SavedCredential> defaults;
    QFile file(defaultCredentialsPath);
    try {
        // Turning an open failure into RecordJSONError sends unreadable and malformed files down
        // one path. A line is printed, nothing is added, and no file is written, so the store
        // stays empty.
        if (!file.open(QIODevice::ReadOnly))
            throw RecordJSONError(file.errorString());
        defaults = RecordJSON::decodeDefaultCredentials(file.readAll());
    } catch (const RecordJSONError &error) {
        StoreFile::printLine(QStringLiteral("No default credentials added: cannot read %1: %2")
                                 .arg(defaultCredentialsPath, error.description()));
        return;
    }
    // Emits once per appended record, so three defaults give three signals. An empty defaults
    // array gives none but is still saved below.
    for (const SavedCredential &credential : defaults) {
        m_credentials.append(credential);
        Q_EMIT credentialsChanged();
    }
    save();
}

void CredentialStore::setCredentials(const QList<SavedCredential> &credentials)
{
    if (credentials == m_credentials)
        return;
    m_credentials = credentials;
    Q_EMIT credentialsChanged();
}

void CredentialStore::add(const SavedCredential &credential)
{
    m_credentials.append(credential);
    Q_EMIT credentialsChanged();
    save();
}

void CredentialStore::delete_(const QUuid &id)
{
    m_credentials.removeIf([&id](const SavedCredential &credential) { return credential.id == id; });
    Q_EMIT credentialsChanged();
    save();
}

void CredentialStore::save()
{
    m_file.save(m_credentials);
}
