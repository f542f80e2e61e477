/*
 * Checks an SSH server's host key against a known_hosts file through libssh. A key seen for the
 * first time is trusted and stored, and a key that differs from the stored entry is refused.
 * Entries are named by entryName(), with vmHostAlias() giving a virtual machine a stable name.
 * preparePath() makes sure the folder and file exist with private modes before libssh writes to
 * them. Key types and fingerprints are read only for log lines and error texts.
 */
#include "terminal/SSHKnownHosts.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <libssh/libssh.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SSHKnownHosts {

namespace {

// Gives the SHA-256 fingerprint in libssh's text form, or "(unknown)" when there is no key or
// hashing fails; both libssh buffers are freed before returning.
QString fingerprint(ssh_key key)
{
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (!key || ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK)
        return QStringLiteral("(unknown)");
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString result = text ? QString::fromLatin1(text) : QStringLiteral("(unknown)");
    ssh_string_free_char(text);
    return result;
}

QString keyType(ssh_key key)
{
    const char *name = key ? ssh_key_type_to_char(ssh_key_type(key)) : nullptr;
    return name ? QString::fromLatin1(name) : QStringLiteral("unknown");
}

// The first stored entry for `name`: its key type and fingerprint.
std::optional<std::pair<QString, QString>> storedKey(const QString &name, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray host = name.toUtf8();
    // libssh parses each line against `host`, so only entries for that name match. Blank, comment
    // and unparsable lines are skipped, and an unreadable file or no match gives nullopt.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        ssh_knownhosts_entry *entry = nullptr;
        const int rc = ssh_known_hosts_parse_line(host.constData(), line.constData(), &entry);
        if (rc == SSH_OK && entry) {
            std::pair<QString, QString> result{keyType(entry->publickey), fingerprint(entry->publickey)};
            ssh_knownhosts_entry_free(entry);
            return result;
        }
        if (entry)
            ssh_knownhosts_entry_free(entry);
    }
    return std::nullopt;
}

} // namespace

QString defaultPath()
{
    return Paths::dataDirectory() + QStringLiteral("/known_hosts");
}

QString vmHostAlias(const QUrl &apiServerURL, const QString &namespace_, const QString &vmName)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Length-prefixed parts, so that no two different triples hash alike.
    for (const QString &part : {apiServerURL.toString(QUrl::FullyEncoded), namespace_, vmName}) {
        const QByteArray bytes = part.toUtf8();
        // Each part adds "<byte count>:" before its bytes, so ("ab","c") feeds "2:ab1:c" and
        // ("a","bc") feeds "1:a2:bc", which differ.
        hash.addData(QByteArray::number(bytes.size()) + ':');
        hash.addData(bytes);
    }
    // The 32-byte digest is 64 hex digits, and only the first 40 are kept.
    return QString::fromLatin1(hash.result().toHex().left(40)) + QStringLiteral(".vm.tamberlyn");
}

QString entryName(const QString &host, quint16 port)
{
    if (port == 22)
        return host;
    return QStringLiteral("[%1]:%2").arg(host).arg(port);
}

bool preparePath(const QString &path)
{
    if (!Paths::makePrivateDirectory(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // O_APPEND without truncation leaves an existing file's entries as they are. The 0600 mode
    // only applies when the file is created, so fchmod sets it on an existing file too.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

std::optional<QString> verify(ssh_session_struct *session, const QString &host, quint16 port,
                              const QString &path,
                              const std::function<void(const QString &)> &logInfo)
{
    const QString name = entryName(host, port);
    ssh_key serverKey = nullptr;
    if (ssh_get_server_publickey(session, &serverKey) != SSH_OK)
        return QStringLiteral("The server sent no host key");
    // The offered key is read first so that both the log line and the change message can show its
    // type and fingerprint; it is freed before the switch.
    const QString offered = fingerprint(serverKey);
    const QString offeredType = keyType(serverKey);
    ssh_key_free(serverKey);

    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return std::nullopt;
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        // Whether the entry or the whole file is missing, the key is stored: the file is first
        // made with private modes, then libssh appends the session's entry.
        if (!preparePath(path) || ssh_session_update_known_hosts(session) != SSH_OK) {
            return QStringLiteral("Could not store the host key of %1 in %2: %3")
                .arg(name, path, QString::fromUtf8(ssh_get_error(session)));
        }
        logInfo(QStringLiteral("new host key for ") + name + QStringLiteral(" stored: ") + offeredType
                + QLatin1Char(' ') + offered);
        return std::nullopt;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER: {
        // A changed key, or a stored key of another type, is refused. The message shows the first
        // stored entry, or "(unreadable)" when it cannot be read back.
        const auto stored = storedKey(name, path);
        const QString storedText = stored ? stored->first + QLatin1Char(' ') + stored->second
                                          : QStringLiteral("(unreadable)");
        return QStringLiteral("The host key of %1 has changed. Stored key: %2; offered key: %3 %4. "
                              "If the change is expected, remove the line for %1 from %5.")
            .arg(name, storedText, offeredType, offered, path);
    }
    case SSH_KNOWN_HOSTS_ERROR:
        // A check error, like any result outside the cases above, ends in the generic failure text
        // carrying libssh's error.
        break;
    }
    return QStringLiteral("Could not check the host key of %1 against %2: %3")
        .arg(name, path, QString::fromUtf8(ssh_get_error(session)));
}

} // namespace SSHKnownHosts
