/*
 * Describes one path with lstat, so a link is described rather than followed: its name as id, a
 * size only for files and links, its modification time in milliseconds.
 */
#include "rdp/SharedFile.h"

#include <QFile>

#include <sys/stat.h>

std::optional<SharedFile> SharedFile::fromURL(const QUrl &url)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(url.toLocalFile()).constData(), &info) != 0)
        return std::nullopt;
    SharedFile file;
    file.name = url.fileName();
    file.id = file.name;
    file.size = S_ISREG(info.st_mode) || S_ISLNK(info.st_mode) ? qint64(info.st_size) : 0;
    // Seconds and nanoseconds are merged to milliseconds, e.g. 10 s and 2,500,000 ns give 10002
    // ms.
    file.date = QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000
                                               + info.st_mtim.tv_nsec / 1'000'000);
    file.url = url;
    return file;
}
