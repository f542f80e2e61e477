#include "model/AppLogger.h"

#include "platform/Paths.h"
#include "platform/UnifiedLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const QString timeFormat = QStringLiteral("HH:mm:ss.zzz");
const QString dayFormat = QStringLiteral("yyyy-MM-dd");

UnifiedLog::Type unifiedLogType(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return UnifiedLog::Type::Debug;
    case LogLevel::info: return UnifiedLog::Type::Info;
    case LogLevel::warning:
    case LogLevel::error: break;
    }
    return UnifiedLog::Type::Error;
}

// The file system's creation time of the file, else its last modification.
QDateTime creationTime(const QFileInfo &info)
{
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

} // namespace

QString rawValue(LogLevel level)
{
    switch (level) {
    case LogLevel::debug: return QStringLiteral("DEBUG");
    case LogLevel::info: return QStringLiteral("INFO");
    case LogLevel::warning: return QStringLiteral("WARN");
    case LogLevel::error: break;
    }
    return QStringLiteral("ERROR");
}

namespace {

std::atomic<AppLogger *> s_shared{nullptr};

} // namespace

AppLogger &AppLogger::shared()
{
    // Deliberately never destroyed: threads the program does not own may log until the very end.
    // Its writer ends with the program's other threads (WorkerThreads::finish); lines logged
    // after that are written by whoever logs them.
    static AppLogger *const instance = [] {
        auto *logger = new AppLogger(Paths::logDirectory());
        s_shared = logger;
        return logger;
    }();
    return *instance;
}

AppLogger *AppLogger::existing()
{
    return s_shared;
}

AppLogger::AppLogger(const QString &directory)
    : m_logDirectory(directory)
{
    // A folder that cannot be made shows up as a file that cannot be opened.
    Paths::makePrivateDirectory(m_logDirectory);

    const QDateTime now = QDateTime::currentDateTime();
    m_logFileURL = m_logDirectory + QStringLiteral("/tamberlyn-") + now.toString(dayFormat)
                   + QStringLiteral(".log");

    // Appends only: a second start on the same day adds to the existing file.
    m_fd = ::open(QFile::encodeName(m_logFileURL).constData(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
        writeBytes(QStringLiteral("\n=== Tamberlyn started at %1 %2 ===\n")
                       .arg(now.toString(dayFormat), now.toString(timeFormat))
                       .toUtf8());
    }

    cleanupOldLogs(m_logDirectory, 7);

    m_writer = std::thread([this] { writerLoop(); });
    pthread_setname_np(m_writer.native_handle(), "tamberlyn-log");
}

AppLogger::~AppLogger()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_writer.joinable())
        m_writer.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

bool AppLogger::endWriter(std::chrono::steady_clock::time_point deadline)
{
    {
        std::unique_lock lock(m_mutex);
        m_stopping = true;
        m_wake.notify_one();
        if (!m_written.wait_until(lock, deadline, [this] { return m_writerEnded; }))
            return false;
    }
    // It has returned from its loop: the join is at once.
    if (m_writer.joinable())
        m_writer.join();
    return true;
}

QString AppLogger::escaped(const QString &text)
{
    const auto isControl = [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() <= 0x9F) || c.unicode() == 0x2028
               || c.unicode() == 0x2029;
    };
    if (std::none_of(text.cbegin(), text.cend(), isControl))
        return text;
    QString result;
    result.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (!isControl(c))
            result += c;
        else if (c == u'\n')
            result += QLatin1String("\\n");
        else if (c == u'\r')
            result += QLatin1String("\\r");
        else if (c == u'\t')
            result += QLatin1String("\\t");
        else
            result += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return result;
}

void AppLogger::log(const QString &text, const QString &category, LogLevel level)
{
    const QString message = escaped(text);
    const QString time = QDateTime::currentDateTime().toString(timeFormat);
    QByteArray line = QStringLiteral("[%1] [%2] [%3] ")
                          .arg(time, rawValue(level), escaped(category))
                          .toUtf8();
    line += message.toUtf8();
    line += '\n';

    UnifiedLog::write(category, unifiedLogType(level), message);

    if (m_fd < 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_writerEnded) {
            writeBytes(line);  // under the lock: lines stay whole and in order
            return;
        }
        m_pending.push_back(std::move(line));
    }
    m_wake.notify_one();
}

void AppLogger::flush(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_written.wait_for(lock, limit, [this] { return m_pending.empty() && !m_writing; });
}

void AppLogger::writerLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
        if (m_pending.empty()) {
            // Stopping, and everything queued is written.
            m_writerEnded = true;
            m_written.notify_all();
            return;
        }
        std::deque<QByteArray> batch;
        batch.swap(m_pending);
        m_writing = true;
        lock.unlock();
        // Each line is one write of its own, in queue order.
        for (const QByteArray &line : batch)
            writeBytes(line);
        lock.lock();
        m_writing = false;
        m_written.notify_all();
    }
}

void AppLogger::writeBytes(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;  // disk full, file gone: the line is dropped, callers are not told
        }
        data += written;
        left -= written;
    }
}

void AppLogger::cleanupOldLogs(const QString &directory, int olderThanDays)
{
    cleanupOldLogs(directory, olderThanDays, QDateTime::currentDateTime());
}

void AppLogger::cleanupOldLogs(const QString &directory, int olderThanDays, const QDateTime &now)
{
    // Calendar days: the same wall-clock time that many days earlier.
    QDateTime cutoff = now.addDays(-olderThanDays);
    if (!cutoff.isValid())
        cutoff = now;

    const QDir folder(directory);
    if (!folder.exists())
        return;
    // Only plain files directly in the folder; hidden items (no QDir::Hidden) are left alone.
    const QFileInfoList items = folder.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo &item : items) {
        if (item.fileName().startsWith(QLatin1Char('.')) || item.suffix() != QLatin1String("log"))
            continue;
        const QDateTime created = creationTime(item);
        if (created.isValid() && created < cutoff)
            QFile::remove(item.filePath());  // a failed removal is ignored
    }
}
