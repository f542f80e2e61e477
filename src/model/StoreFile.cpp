/*
 * Gives one store its file in the private data folder, and reads, sets aside and rewrites that
 * file. The constructor fixes the path. read() returns the bytes or an error text. loadFailed()
 * renames an unreadable file aside, or sets m_keepUnreadable when the rename fails. write() checks
 * m_keepUnreadable first, so a store whose file could not be moved aside refuses every later save.
 * Every failure ends in printLine(), and save failures also go to the handler kept in a
 * function-local static, which setSaveFailureHandler() replaces.
 */
#include "model/StoreFile.h"

#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A free name "<path>.unreadable-<yyyyMMdd-HHmmss>", numbered when taken.
QString asideName(const QString &path)
{
    // The timestamp has one-second resolution, so two failures in the same second share a base;
    // the loop then tries "-2", "-3" and so on.
    const QString base = path + QStringLiteral(".unreadable-")
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = base;
    // A dangling symbolic link counts as taken: exists() follows the link and reports false, but
    // isSymLink() still sees it, so the rename cannot land on it.
    for (int n = 2; QFileInfo::exists(name) || QFileInfo(name).isSymLink(); ++n)
        name = base + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

void StoreFile::printLine(const QString &line)
{
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

StoreFile::StoreFile(const QString &fileName, const QString &what)
    : m_what(what)
{
    const QString folder = Paths::dataDirectory();
    // A failure shows later: loading finds no file and every save reports its failure.
    Paths::makePrivateDirectory(folder);
    m_path = folder + QLatin1Char('/') + fileName;
}

std::optional<QByteArray> StoreFile::read(QString &error) const
{
    const QFileInfo info(m_path);
    // A dangling link is not treated as "no file": it goes on to the open, which fails and gives
    // an error, so loadFailed() runs instead of a silent empty load.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(m_path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2")
                    .arg(m_path, info.isDir() ? QStringLiteral("it is a folder") : file.errorString());
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // readAll() has no separate failure result, so the device's error state decides whether the
    // bytes are complete.
    if (file.error() != QFileDevice::NoError) {
        error = QStringLiteral("cannot read %1: %2").arg(m_path, file.errorString());
        return std::nullopt;
    }
    return bytes;
}

void StoreFile::loadFailed(const QString &description)
{
    const QString aside = asideName(m_path);
    QString where;
    // A rename keeps the unreadable bytes as they are. If it fails, the flag makes write() refuse,
    // so no later save can replace content that may still be recovered.
    if (QDir().rename(m_path, aside)) {
        where = QStringLiteral("; the file was moved to %1").arg(aside);
    } else {
        m_keepUnreadable = true;
        where = QStringLiteral("; the file could not be moved aside and will not be overwritten");
    }
    printLine(QStringLiteral("Failed to load %1: %2%3").arg(m_what, description, where));
}

namespace {

std::function<void(const QString &)> &saveFailureHandler()
{
    static std::function<void(const QString &)> handler;
    return handler;
}

} // namespace

void StoreFile::setSaveFailureHandler(std::function<void(const QString &)> handler)
{
    saveFailureHandler() = std::move(handler);
}

void StoreFile::saveFailed(const QString &description) const
{
    const QString line = QStringLiteral("Failed to save %1: %2").arg(m_what, description);
    printLine(line);
    // Calling an empty std::function throws, so the handler is tested first; with none set, the
    // line goes only to standard output.
    if (saveFailureHandler())
        saveFailureHandler()(line);
}

void StoreFile::write(const QByteArray &bytes)
{
    if (m_keepUnreadable) {
        saveFailed(QStringLiteral("%1 could not be read at start-up and is kept unchanged").arg(m_path));
        return;
    }
    // mkostemp creates the temporary file with mode 0600; it then replaces the target in one
    // rename, so the file holds the old or the new list, never a mixture.
    QByteArray temporary = QFile::encodeName(m_path) + ".XXXXXX";
    // The six X's are replaced in place, which is why `temporary` is a mutable byte array. The
    // file sits beside the target, so the rename stays within one filesystem. O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        saveFailed(QStringLiteral("cannot create a file in %1: %2")
                       .arg(QFileInfo(m_path).path(), systemError(errno)));
        return;
    }
    // An fchmod failure skips the writing and goes straight to the close and the cleanup below.
    int error = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 ? 0 : errno;
    // write() may accept fewer bytes than asked, so this loops over the rest. EINTR retries
    // without advancing, and a zero return just loops again.
    for (qsizetype done = 0; error == 0 && done < bytes.size();) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written > 0)
            done += written;
    }
    // The fsync comes before the rename, so the name points at the new contents only once they are
    // on disk.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed even after an earlier error, but a close error is kept only when
    // nothing failed before it.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && ::rename(temporary.constData(), QFile::encodeName(m_path).constData()) != 0)
        error = errno;
    // Every failure leaves the target untouched, because the rename never happened or did not
    // succeed; only the temporary is removed.
    if (error != 0) {
        ::unlink(temporary.constData());
        saveFailed(QStringLiteral("cannot write %1: %2").arg(m_path, systemError(error)));
    }
}
