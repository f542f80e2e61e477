#pragma once

#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Levels of a log line, in increasing severity; written "DEBUG", "INFO", "WARN", "ERROR".
enum class LogLevel { debug, info, warning, error };

QString rawValue(LogLevel level);

// The program's one logger: every line goes to the system log (category
// "com.orvell.tamberlyn.<category>") and is appended to the day's file "tamberlyn-yyyy-MM-dd.log".
// log() may be called from any thread; file appends run in order on one writer thread.
class AppLogger
{
public:
    // The process-wide logger in Paths::logDirectory(); created on first use, never destroyed.
    static AppLogger &shared();
    // The process-wide logger when it has been created, else null.
    static AppLogger *existing();

    // A logger writing into `directory` (created 0700): opens the day's file, writes the start
    // banner and removes old logs. The shared instance uses this too; tests make their own.
    explicit AppLogger(const QString &directory);
    // Stops the writer after it has written the lines already queued.
    ~AppLogger();
    AppLogger(const AppLogger &) = delete;
    AppLogger &operator=(const AppLogger &) = delete;

    // Writes the message to the system log at once and queues the file line. Never fails.
    // Control characters in the message are written escaped (see escaped()): names and texts
    // that a server chose cannot start a line of their own.
    void log(const QString &message, const QString &category, LogLevel level);
    // Waits (up to `limit`) until every line queued so far is written; any thread but the writer.
    void flush(std::chrono::milliseconds limit = std::chrono::seconds(1));
    // Lets the writer write what is queued, then end; joins it when it has ended by `deadline`
    // and returns whether it has. From then on log() writes on the caller's thread. For the end
    // of the process (WorkerThreads::finish).
    bool endWriter(std::chrono::steady_clock::time_point deadline);

    // `text` with each control character (C0, DEL, C1, U+2028, U+2029) written as an escape:
    // "\n", "\r", "\t", else "\u001b" and the like.
    static QString escaped(const QString &text);

    QString logDirectory() const { return m_logDirectory; }
    // Path of the day's log file (fixed at creation).
    QString logFileURL() const { return m_logFileURL; }

    // Removes plain files directly in `directory` whose extension is exactly "log", that are not
    // hidden and whose creation time (birth time, else modification time) lies before `now`
    // moved back by `olderThanDays` calendar days.
    static void cleanupOldLogs(const QString &directory, int olderThanDays);
    static void cleanupOldLogs(const QString &directory, int olderThanDays, const QDateTime &now);

private:
    void writerLoop();
    void writeBytes(const QByteArray &bytes);

    QString m_logDirectory;
    QString m_logFileURL;
    int m_fd = -1;  // the open log file, -1 when it could not be opened

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<QByteArray> m_pending;
    bool m_writing = false;             // the writer holds a batch taken from m_pending
    std::condition_variable m_written;  // a batch has been written
    bool m_stopping = false;
    bool m_writerEnded = false;         // the writer has returned: log() writes itself
    std::thread m_writer;
};
