// The shared-folder half of RDPSessionManager: listing, adding and removing entries of the folder
// that every session redirects as the drive "Tamberlyn".

#include "rdp/RDPSessionManager.h"

#include "model/AppLogger.h"
#include "platform/Paths.h"
#include "rdp/SharedFileError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr qint64 copyBlockSize = 1024 * 1024;

void log(const QString &message, LogLevel level)
{
    AppLogger::shared().log(message, QStringLiteral("RDP"), level);
}

// Removes an entry; a link goes as a link (never what it points to), a folder with its contents.
bool removeEntry(const QString &path, QString &reason)
{
    const QFileInfo info(path);
    bool removed;
    if (info.isSymLink() || !info.isDir())
        removed = QFile::remove(path);
    else
        removed = QDir(path).removeRecursively();
    if (!removed)
        reason = QStringLiteral("cannot remove %1").arg(path);
    return removed;
}

// Copies a regular file in blocks, so that a cancel is seen within one block.
bool copyFile(const QString &source, const QString &target, const std::atomic<bool> *cancelled, QString &reason)
{
    QFile from(source);
    QFile to(target);
    if (!from.open(QIODevice::ReadOnly)) {
        reason = from.errorString();
        return false;
    }
    if (!to.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        reason = to.errorString();
        return false;
    }
    QByteArray block(copyBlockSize, Qt::Uninitialized);
    for (;;) {
        if (cancelled && *cancelled) {
            reason = QStringLiteral("cancelled");
            return false;
        }
        const qint64 read = from.read(block.data(), block.size());
        if (read < 0) {
            reason = from.errorString();
            return false;
        }
        if (read == 0)
            break;
        if (to.write(block.constData(), read) != read) {
            reason = to.errorString();
            return false;
        }
    }
    to.setPermissions(from.permissions());
    return true;
}

// Copies a file, or a folder with its contents; links inside a folder are left out (not followed).
// Sockets, pipes and devices are refused: opening a pipe would wait for a writer forever.
bool copyEntry(const QString &source, const QString &target, const std::atomic<bool> *cancelled, QString &reason)
{
    if (cancelled && *cancelled) {
        reason = QStringLiteral("cancelled");
        return false;
    }
    const QFileInfo info(source);
    if (!info.isDir() && !info.isFile()) {
        reason = QStringLiteral("%1 is not a regular file").arg(info.fileName());
        return false;
    }
    if (!info.isDir())
        return copyFile(source, target, cancelled, reason);
    if (!QDir().mkdir(target)) {
        reason = QStringLiteral("cannot create %1").arg(target);
        return false;
    }
    const QDir from(source);
    const QFileInfoList children =
        from.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &child : children) {
        if (child.isSymLink())
            continue;
        if (!copyEntry(child.filePath(), target + QLatin1Char('/') + child.fileName(), cancelled, reason))
            return false;
    }
    return true;
}

} // namespace

QString RDPSessionManager::sharedFilesDirectory()
{
    static const QString directory = [] {
        const QString path = Paths::dataDirectory() + QStringLiteral("/SharedFiles");
        Paths::makePrivateDirectory(path);
        return path;
    }();
    return directory;
}

void RDPSessionManager::refreshSharedFiles()
{
    QList<SharedFile> files;
    const QDir folder(sharedFilesDirectory());
    if (folder.exists()) {
        // Hidden entries (names with a leading dot, our temporary copies among them) are left out.
        const QStringList names = folder.entryList(QDir::AllEntries | QDir::System
                                                   | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            if (auto file = SharedFile::fromURL(QUrl::fromLocalFile(folder.filePath(name))))
                files.append(*file);
        }
    }
    std::stable_sort(files.begin(), files.end(),
                     [](const SharedFile &a, const SharedFile &b) { return a.date > b.date; });
    m_sharedFiles = files;
    Q_EMIT sharedFilesChanged();
}

void RDPSessionManager::addSharedFile(const QUrl &source)
{
    copyIntoSharedFolder(source, nullptr);
    refreshSharedFiles();
}

bool RDPSessionManager::startSharedFileCopy(const QList<QUrl> &sources)
{
    if (m_sharedFileCopy)
        return false;
    m_sharedFileCopy = new SharedFileCopy(sources, this);
    QObject::connect(m_sharedFileCopy, &SharedFileCopy::copied, this, &RDPSessionManager::refreshSharedFiles);
    QObject::connect(m_sharedFileCopy, &SharedFileCopy::finished, this, [this](const QStringList &failures) {
        m_sharedFileCopy->deleteLater();
        m_sharedFileCopy = nullptr;
        refreshSharedFiles();
        Q_EMIT sharedFileCopyFinished(failures);
    });
    return true;
}

void RDPSessionManager::cancelSharedFileCopy()
{
    if (m_sharedFileCopy)
        m_sharedFileCopy->cancel();
}

void RDPSessionManager::copyIntoSharedFolder(const QUrl &source, const std::atomic<bool> *cancelled)
{
    const QString sourcePath = QFileInfo(source.toLocalFile()).absoluteFilePath();
    const QString name = QFileInfo(sourcePath).fileName();
    const QString folder = sharedFilesDirectory();
    const QString destination = folder + QLatin1Char('/') + name;
    if (name.isEmpty() || !QFileInfo::exists(sourcePath))
        throw SharedFileError::copyFailed(name.isEmpty() ? sourcePath : name,
                                          QStringLiteral("no such file or folder"));

    // Dropping an entry of the folder itself: nothing to copy.
    if (QFileInfo(sourcePath).canonicalFilePath() == QFileInfo(destination).canonicalFilePath())
        return;

    // A folder that holds the shared folder would be copied into itself, level after level.
    const QString canonicalSource = QFileInfo(sourcePath).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString sourcePrefix = canonicalSource.endsWith(QLatin1Char('/')) ? canonicalSource : canonicalSource + QLatin1Char('/');
    if (!canonicalSource.isEmpty() && !canonicalFolder.isEmpty()
        && (canonicalFolder == canonicalSource || canonicalFolder.startsWith(sourcePrefix)))
        throw SharedFileError::copyFailed(name, QStringLiteral("it contains the shared folder"));

    // Copy under a hidden temporary name first, so that a failed copy keeps the old entry.
    const QString temporary =
        folder + QStringLiteral("/.copy-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString reason;
    if (!copyEntry(sourcePath, temporary, cancelled, reason)) {
        QString ignored;
        removeEntry(temporary, ignored);
        throw SharedFileError::copyFailed(name, reason);
    }
    // rename() replaces a file in one step; a folder, or a file by a folder, is removed first.
    const QFileInfo existing(destination);
    const bool present = existing.exists() || existing.isSymLink();
    const bool fileOverFile = (!existing.isDir() || existing.isSymLink()) && !QFileInfo(temporary).isDir();
    if (present && !fileOverFile && !removeEntry(destination, reason)) {
        QString ignored;
        removeEntry(temporary, ignored);
        throw SharedFileError::removeFailed(name, reason);
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(destination).constData()) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        QString ignored;
        removeEntry(temporary, ignored);
        throw SharedFileError::copyFailed(name, reason);
    }
    log(QStringLiteral("RDP shared file copied: ") + name, LogLevel::info);
}

void RDPSessionManager::removeSharedFile(const SharedFile &file)
{
    // Only entries of the shared folder itself are ever removed.
    const QFileInfo entry(file.url.toLocalFile());
    QString reason = QStringLiteral("not an entry of the shared folder");
    if (entry.absolutePath() == sharedFilesDirectory() && !file.name.isEmpty()
        && removeEntry(entry.absoluteFilePath(), reason))
        log(QStringLiteral("RDP shared file removed: ") + file.name, LogLevel::info);
    else
        log(QStringLiteral("RDP shared file not removed: %1 (%2)").arg(file.name, reason), LogLevel::error);
    refreshSharedFiles();
}
