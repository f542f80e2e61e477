/*
 * Tests AppLogger by the file it writes and by the copies it passes to Qt's message handler. The
 * tests cover escaping, the start banner and per-day file, appending on a second start, an
 * unwritable folder, concurrent logging, old-log cleanup and the shared instance's folder.
 * CaptureSystemLog installs captureHandler for its lifetime and empties the global captured list,
 * so each test reads only its own records. The mutex is needed because records can arrive from
 * many threads at once. Tests read the log file only after the logger has gone out of scope.
 */
#include "model/AppLogger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// An unopenable file gives an empty string, which then fails the content match.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The leading newline leaves an empty line before each banner; group 1 captures the banner's date.
const QString bannerPattern =
    QStringLiteral("\n=== Tamberlyn started at (\\d{4}-\\d{2}-\\d{2}) \\d{2}:\\d{2}:\\d{2}\\.\\d{3} ===\n");
const QString timePattern = QStringLiteral("\\[\\d{2}:\\d{2}:\\d{2}\\.\\d{3}\\] ");

// Collects what reaches the system log (Qt's message handler) while it is installed.
struct CapturedRecord {
    QtMsgType type;
    QString category;
    QString message;
};
QMutex capturedMutex;
std::vector<CapturedRecord> captured;

void captureHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QMutexLocker lock(&capturedMutex);
    captured.push_back({type, QString::fromUtf8(context.category), message});
}

class CaptureSystemLog
{
public:
    // Clearing before installing means the records are only those of this capture's lifetime.
    CaptureSystemLog()
    {
        captured.clear();
        m_previous = qInstallMessageHandler(captureHandler);
    }
    // Restores the previous handler so later tests print normally.
    ~CaptureSystemLog() { qInstallMessageHandler(m_previous); }

private:
    QtMessageHandler m_previous;
};

} // namespace

TEST(AppLogger, ControlCharactersInAMessageCannotForgeALine)
{
    struct Case {
        QString message;
        QString written;
    };
    const Case cases[] = {
        {QStringLiteral("RDP shared file copied: a.txt\n[12:00:00.000] [INFO] [RDP] forged"),
         QStringLiteral("RDP shared file copied: a.txt\\n[12:00:00.000] [INFO] [RDP] forged")},
        {QStringLiteral("cr\rlf\r\ntab\t"), QStringLiteral("cr\\rlf\\r\\ntab\\t")},
        {QStringLiteral("\x1b[31mred\x7f"), QStringLiteral("\\u001b[31mred\\u007f")},
        {QStringLiteral("nel\u0085ls\u2028ps\u2029"), QStringLiteral("nel\\u0085ls\\u2028ps\\u2029")},
        {QStringLiteral("plain \u00e9 text"), QStringLiteral("plain \u00e9 text")},
    };
    QTemporaryDir root;
    QString path;
    {
        CaptureSystemLog capture;
        AppLogger logger(root.path() + "/Logs");
        path = logger.logFileURL();
        for (const Case &c : cases)
            logger.log(c.message, "RDP", LogLevel::info);
        // The category is escaped the same way as the message.
        logger.log("name", "cat\negory", LogLevel::info);
        ASSERT_EQ(captured.size(), std::size(cases) + 1);
        for (size_t i = 0; i < std::size(cases); ++i)
            EXPECT_EQ(captured[i].message, cases[i].written);
    }
    // One line per message after the banner, each as written.
    QStringList lines = readAll(path).split('\n');
    // Pieces of the split: the empty line before the banner, the banner, five case lines, the
    // category line and the empty piece after the final newline, 3 + 5 + 1 = 9 in all.
    ASSERT_EQ(lines.size(), 3 + qsizetype(std::size(cases)) + 1) << readAll(path).toStdString();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[2 + qsizetype(i)].endsWith(QStringLiteral("[INFO] [RDP] ") + cases[i].written))
            << lines[2 + qsizetype(i)].toStdString();
    EXPECT_TRUE(lines[2 + qsizetype(std::size(cases))].endsWith(QStringLiteral("[INFO] [cat\\negory] name")));
}

TEST(AppLogger, WritesBannerAndLinesToTheDaysFileAndTheSystemLog)
{
    QTemporaryDir root;
    const QString directory = root.path() + "/state/Tamberlyn/Logs";
    QString path;
    {
        CaptureSystemLog capture;
        AppLogger logger(directory);
        path = logger.logFileURL();
        EXPECT_EQ(logger.logDirectory(), directory);
        logger.log("Console connected", "Console", LogLevel::info);
        logger.log("two\nlines", "RDP", LogLevel::warning);
        logger.log("details", "K8s", LogLevel::debug);
        logger.log("broken", "K8s", LogLevel::error);

        // Warning maps to QtCriticalMsg like error; info and debug keep their own types.
        ASSERT_EQ(captured.size(), 4u);
        const std::pair<QtMsgType, const char *> expected[] = {
            {QtInfoMsg, "com.orvell.tamberlyn.Console"},
            {QtCriticalMsg, "com.orvell.tamberlyn.RDP"},
            {QtDebugMsg, "com.orvell.tamberlyn.K8s"},
            {QtCriticalMsg, "com.orvell.tamberlyn.K8s"},
        };
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(captured[i].type, expected[i].first);
            EXPECT_EQ(captured[i].category, expected[i].second);
        }
        EXPECT_EQ(captured[1].message, "two\\nlines");  // the message alone, escaped
    }  // destroying the logger writes what it queued

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(directory).constData(), &info), 0);
    // Only the final log folder's permission bits are checked, and they must be owner-only.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const QRegularExpression name("/tamberlyn-(\\d{4}-\\d{2}-\\d{2})\\.log$");
    const QRegularExpressionMatch nameMatch = name.match(path);
    ASSERT_TRUE(nameMatch.hasMatch()) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).path(), directory);

    const QString content = readAll(path);
    const QRegularExpression whole(
        "^" + bannerPattern + timePattern + "\\[INFO\\] \\[Console\\] Console connected\n" + timePattern
        + "\\[WARN\\] \\[RDP\\] two\\\\nlines\n" + timePattern + "\\[DEBUG\\] \\[K8s\\] details\n"
        + timePattern + "\\[ERROR\\] \\[K8s\\] broken\n$");
    const QRegularExpressionMatch match = whole.match(content);
    ASSERT_TRUE(match.hasMatch()) << content.toStdString();
    // The file's day and the banner's date come from the same moment.
    EXPECT_EQ(match.captured(1), nameMatch.captured(1));  // banner date = file's day
}

TEST(AppLogger, SecondStartOnTheSameDayAppends)
{
    QTemporaryDir root;
    QString path;
    {
        AppLogger first(root.path());
        first.log("one", "App", LogLevel::info);
    }
    {
        AppLogger second(root.path());
        path = second.logFileURL();
        second.log("two", "App", LogLevel::info);
    }
    // Two starts on one day leave two banners in one file.
    const QRegularExpression whole("^" + bannerPattern + timePattern + "\\[INFO\\] \\[App\\] one\n"
                                   + bannerPattern + timePattern + "\\[INFO\\] \\[App\\] two\n$");
    const QString content = readAll(path);
    EXPECT_TRUE(whole.match(content).hasMatch()) << content.toStdString();
}

TEST(AppLogger, UnwritableFolderNeverStopsTheCaller)
{
    QTemporaryDir root;
    QFile blocker(root.path() + "/file");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    CaptureSystemLog capture;
    // The parent path is a regular file, so the folder cannot be created. The message must still
    // reach the system log, with no file and no exception.
    AppLogger logger(blocker.fileName() + "/Logs");
    logger.log("still logged", "App", LogLevel::error);
    EXPECT_FALSE(QFile::exists(logger.logFileURL()));
    ASSERT_EQ(captured.size(), 1u);
    EXPECT_EQ(captured[0].message, "still logged");
}

TEST(AppLogger, ManyThreadsLoggingAtOnceKeepEveryLineWhole)
{
    QTemporaryDir root;
    constexpr int threadCount = 8;
    // 3,200 lines of over 300 characters each make interleaved writes likely if writing were not
    // serialised.
    constexpr int linesPerThread = 400;
    const QString payload(300, QLatin1Char('x'));
    QString path;
    {
        CaptureSystemLog quiet;  // keeps the system-log copies off the test output
        AppLogger logger(root.path());
        path = logger.logFileURL();
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&logger, &payload, t] {
                for (int i = 0; i < linesPerThread; ++i)
                    logger.log(QStringLiteral("t%1 n%2 %3").arg(t).arg(i).arg(payload), "Load",
                               LogLevel::info);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
    }
    QStringList lines = readAll(path).split('\n');
    ASSERT_GE(lines.size(), 3);
    // The empty piece before the banner and the banner itself.
    lines = lines.mid(2);  // the empty line and the banner
    // The final newline leaves one empty piece at the end.
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.size(), threadCount * linesPerThread);

    const QRegularExpression line("^" + timePattern + "\\[INFO\\] \\[Load\\] t(\\d+) n(\\d+) x{300}$");
    std::vector<int> next(threadCount, 0);
    for (const QString &text : lines) {
        const QRegularExpressionMatch match = line.match(text);
        ASSERT_TRUE(match.hasMatch()) << text.toStdString();
        const int t = match.captured(1).toInt();
        // Sequence numbers rising by one per thread show that no line was split, lost or reordered
        // within its thread.
        EXPECT_EQ(match.captured(2).toInt(), next[t]++);  // each thread's lines in order
    }
}

TEST(AppLogger, CleanupRemovesOnlyOldVisibleLogFiles)
{
    struct Case {
        const char *item;
        int ageDays;
        bool removed;
    };
    // Only names ending in lower-case ".log" that are older than seven days go. Hidden files stay,
    // and subfolders are not searched.
    const Case cases[] = {
        {"tamberlyn-old.log", 8, true},
        {"other.tool.log", 8, true},
        {"recent.log", 6, false},
        {"CAPS.LOG", 8, false},
        {"notes.txt", 8, false},
        {"log", 8, false},
        {".hidden.log", 8, false},
        {"sub/inner.log", 8, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        QTemporaryDir root;
        const QString path = root.path() + "/" + c.item;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // The item was created just now; move the clock forward instead of the file back, so the
        // test works whether the file system reports birth times or only modification times.
        const QDateTime created = QFileInfo(path).birthTime().isValid() ? QFileInfo(path).birthTime()
                                                                        : QFileInfo(path).lastModified();
        // "Now" is creation plus ageDays plus one second, so 8 days exceeds the 7-day limit and 6
        // does not.
        AppLogger::cleanupOldLogs(root.path(), 7, created.addDays(c.ageDays).addSecs(1));
        EXPECT_EQ(QFile::exists(path), !c.removed);
    }
    AppLogger::cleanupOldLogs(QDir::tempPath() + "/no-such-folder-for-tamberlyn", 7);  // no crash
}

TEST(AppLogger, CleanupPrefersBirthTimeOverModificationTime)
{
    QTemporaryDir root;
    const QString path = root.path() + "/touched.log";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Modified (supposedly) 30 days ago, created now.
    const timespec old[2] = {{::time(nullptr) - 30 * 86400, 0}, {::time(nullptr) - 30 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0), 0);
    const bool hasBirthTime = QFileInfo(path).birthTime().isValid();

    AppLogger::cleanupOldLogs(root.path(), 7);
    // With a birth time the file counts as new and stays; with modification time only it is 30
    // days old and goes.
    EXPECT_EQ(QFile::exists(path), hasBirthTime) << (hasBirthTime ? "birth time" : "mtime only");
}

TEST(AppLogger, SharedInstanceUsesTheXdgStateFolder)
{
    QTemporaryDir root;
    // The shared logger's folder is "<XDG_STATE_HOME>/Tamberlyn/Logs", and its file exists right
    // after construction.
    qputenv("XDG_STATE_HOME", root.path().toUtf8());
    AppLogger &logger = AppLogger::shared();
    EXPECT_EQ(&logger, &AppLogger::shared());
    EXPECT_EQ(logger.logDirectory(), root.path() + "/Tamberlyn/Logs");
    EXPECT_TRUE(QFile::exists(logger.logFileURL()));
}
