/*
 * Keeps trust-on-first-use records of RDP certificate fingerprints in a line-based text file.
 * check reads the whole file under a process-wide mutex and looks for the line whose key equals
 * the encoded target. On a match it answers trusted or changed. With no match it appends a new
 * line and rewrites the whole file through QSaveFile, so a partial write never replaces the old
 * file. changedMessage builds the user-facing text from both fingerprints and the file path.
 */
#include "rdp/RDPCertificateStore.h"

#include "platform/Paths.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <mutex>

namespace {

// One lock for all stores: connection threads of several sessions may check at once.
std::mutex storeMutex;

QByteArray encodeTarget(const QString &target)
{
    // Characters outside the unreserved set and this list are percent-encoded, so a space becomes
    // %20 and a line break %0A, and each key stays one space-free token.
    return QUrl::toPercentEncoding(target, "/:@!$&'()*+,;=[]~");
}

} // namespace

RDPCertificateStore::RDPCertificateStore()
    : m_path(Paths::dataDirectory() + QStringLiteral("/rdp-certificates"))
{
}

RDPCertificateStore::RDPCertificateStore(QString path)
    : m_path(std::move(path))
{
}

RDPCertificateStore::Check RDPCertificateStore::check(const QString &target,
                                                      const QString &fingerprint) const
{
    const std::lock_guard lock(storeMutex);
    const QByteArray key = encodeTarget(target);
    QByteArray contents;
    QFile file(m_path);
    if (file.open(QIODevice::ReadOnly))
        contents = file.readAll();
    for (const QByteArray &line : contents.split('\n')) {
        // The last space splits the key from the fingerprint. A line with no space, or one that
        // starts with it (position 0), is skipped, as is a line for another target.
        const qsizetype space = line.lastIndexOf(' ');
        if (space <= 0 || line.left(space) != key)
            continue;
        // Only the first matching line decides; trimming drops a trailing carriage return or
        // spaces before the comparison.
        const QString stored = QString::fromLatin1(line.mid(space + 1)).trimmed();
        if (stored.compare(fingerprint, Qt::CaseInsensitive) == 0)
            return {Result::trusted, {}};
        return {Result::changed, stored};
    }

    const QFileInfo folder(m_path);
    Paths::makePrivateDirectory(folder.absolutePath());
    // A file whose last line has no newline gets one first, so the new entry starts on a line of
    // its own.
    if (!contents.isEmpty() && !contents.endsWith('\n'))
        contents.append('\n');
    contents.append(key + ' ' + fingerprint.toLatin1() + '\n');
    QSaveFile out(m_path);
    if (out.open(QIODevice::WriteOnly)) {
        // Owner read and write only, applied to the file before commit replaces the old one.
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        out.write(contents);
        out.commit();
    }
    return {Result::stored, {}};
}

QString RDPCertificateStore::changedMessage(const QString &target, const QString &storedFingerprint,
                                            const QString &offeredFingerprint) const
{
    return QStringLiteral("The certificate of %1 has changed. Stored SHA-256 fingerprint: %2. "
                          "Offered now: %3. If the change is expected, remove the line of %1 "
                          "from %4.")
        .arg(target, storedFingerprint, offeredFingerprint, m_path);
}
