// The shared folder of RDPSessionManager: adding, replacing, listing and removing entries.

#include "rdp/RDPSessionManager.h"
#include "rdp/SharedFileError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

namespace {

// Every test works on the same shared folder from RDPSessionManager::sharedFilesDirectory(), so
// SetUp empties it first; sources are written into a fresh temporary directory.
class SharedFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_source.isValid());
        // Each test starts with an empty folder.
        QDir folder(RDPSessionManager::sharedFilesDirectory());
        for (const QFileInfo &entry : folder.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            // A link to a folder is removed as a file, so the folder it points to is never
            // emptied.
            if (entry.isDir() && !entry.isSymLink())
                QDir(entry.filePath()).removeRecursively();
            else
                QFile::remove(entry.filePath());
        }
    }

    // Creates any missing parent folders for the relative path and returns the absolute source
    // path for addSharedFile.
    QString write(const QString &relative, const QByteArray &contents)
    {
        const QString path = m_source.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(contents);
        return path;
    }
    static QString shared(const QString &name)
    {
        return RDPSessionManager::sharedFilesDirectory() + QLatin1Char('/') + name;
    }
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }
    static QStringList names(const RDPSessionManager &manager)
    {
        QStringList result;
        for (const SharedFile &file : manager.sharedFiles())
            result << file.name;
        return result;
    }
    // Sets both access and modification time; an ASSERT failure here returns only from this
    // helper.
    static void setTime(const QString &path, time_t seconds)
    {
        const struct utimbuf times {seconds, seconds};
        ASSERT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
    }

    QTemporaryDir m_source;
    // A manager with only a name and no connection is enough for the shared-folder calls.
    RDPSessionManager m_manager{SavedConnection{.name = QStringLiteral("Shared")}};
};

} // namespace

TEST_F(SharedFolder, IsPrivateAndListsNewestFirstWithoutHiddenEntries)
{
    // The 0x0FFF mask drops Qt's owner bits and keeps the user, group and other bits, so the
    // folder must grant read, write and execute to the user and nothing to anyone else.
    EXPECT_EQ(QFileInfo(RDPSessionManager::sharedFilesDirectory()).permissions() & 0x0FFF,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    m_manager.addSharedFile(QUrl::fromLocalFile(write("old.txt", "1")));
    m_manager.addSharedFile(QUrl::fromLocalFile(write("new.txt", "22")));
    m_manager.addSharedFile(QUrl::fromLocalFile(write(".hidden", "3")));
    // Times are set on the copies after they were added, then refreshSharedFiles rereads them;
    // "new.txt" at 2,000,000 seconds sorts before "old.txt", and ".hidden" is left out.
    setTime(shared("old.txt"), 1'000'000);
    setTime(shared("new.txt"), 2'000'000);
    m_manager.refreshSharedFiles();
    EXPECT_EQ(names(m_manager), (QStringList{"new.txt", "old.txt"}));
    const SharedFile first = m_manager.sharedFiles().value(0);
    EXPECT_EQ(first.id, first.name);
    // The size is 2 because "new.txt" holds "22".
    EXPECT_EQ(first.size, 2);
    EXPECT_EQ(first.url, QUrl::fromLocalFile(shared("new.txt")));
    EXPECT_EQ(first.date.toSecsSinceEpoch(), 2'000'000);
}

TEST_F(SharedFolder, AddingReplacesAnEntryOfTheSameName)
{
    // Two sources in different folders share the name report.txt; the second copy replaces the
    // first, and its source is left in place.
    m_manager.addSharedFile(QUrl::fromLocalFile(write("a/report.txt", "first")));
    m_manager.addSharedFile(QUrl::fromLocalFile(write("b/report.txt", "second")));
    EXPECT_EQ(contents(shared("report.txt")), "second");
    EXPECT_EQ(names(m_manager), QStringList{"report.txt"});
    EXPECT_EQ(contents(m_source.filePath("b/report.txt")), "second") << "the source stays";

    // A folder replaces a file of its name, and the other way round.
    write("c/report.txt/inner.txt", "in a folder");
    m_manager.addSharedFile(QUrl::fromLocalFile(m_source.filePath("c/report.txt")));
    EXPECT_EQ(contents(shared("report.txt/inner.txt")), "in a folder");
    m_manager.addSharedFile(QUrl::fromLocalFile(m_source.filePath("b/report.txt")));
    EXPECT_EQ(contents(shared("report.txt")), "second");
}

TEST_F(SharedFolder, DroppingAnEntryOfTheFolderItselfKeepsIt)
{
    // Adding a path that already lies in the shared folder keeps the file and its contents.
    m_manager.addSharedFile(QUrl::fromLocalFile(write("same.txt", "kept")));
    m_manager.addSharedFile(QUrl::fromLocalFile(shared("same.txt")));
    EXPECT_EQ(contents(shared("same.txt")), "kept");
    EXPECT_EQ(names(m_manager), QStringList{"same.txt"});
}

TEST_F(SharedFolder, AFailedCopyKeepsTheOldEntryAndLeavesNoTrace)
{
    m_manager.addSharedFile(QUrl::fromLocalFile(write("data.bin", "old")));
    // A folder holding a socket cannot be copied completely (a socket cannot be opened as a
    // file, not even by root).
    write("d/data.bin/first.txt", "x");
    QLocalServer socket;
    // UserAccessOption gives the socket file user-only permissions.
    socket.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(socket.listen(m_source.filePath("d/data.bin/socket")));
    try {
        m_manager.addSharedFile(QUrl::fromLocalFile(m_source.filePath("d/data.bin")));
        FAIL() << "the copy should fail";
    } catch (const SharedFileError &error) {
        EXPECT_EQ(error.errorCase(), SharedFileError::Case::copyFailed);
        EXPECT_TRUE(error.description().contains(QStringLiteral("data.bin"))) << error.what();
    }
    EXPECT_EQ(contents(shared("data.bin")), "old");
    // After the failed copy the folder holds only the old data.bin, with no partial copy or
    // temporary entry left beside it.
    EXPECT_EQ(QDir(RDPSessionManager::sharedFilesDirectory())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"data.bin"});
}

TEST_F(SharedFolder, AMissingSourceFails)
{
    // A source path that does not exist must throw SharedFileError.
    EXPECT_THROW(m_manager.addSharedFile(QUrl::fromLocalFile(m_source.filePath("nothing-here"))), SharedFileError);
}

TEST_F(SharedFolder, LinksInsideADroppedFolderAreNotFollowed)
{
    QTemporaryDir outside;
    const QString secret = outside.filePath("secret.txt");
    QFile file(secret);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("private");
    file.close();
    write("folder/plain.txt", "plain");
    ASSERT_TRUE(QFile::link(secret, m_source.filePath("folder/link.txt")));
    ASSERT_TRUE(QFile::link(outside.path(), m_source.filePath("folder/linkdir")));
    // The links to a file and to a folder outside are neither copied nor recreated as links; only
    // the plain file arrives.
    m_manager.addSharedFile(QUrl::fromLocalFile(m_source.filePath("folder")));
    EXPECT_EQ(contents(shared("folder/plain.txt")), "plain");
    EXPECT_FALSE(QFileInfo(shared("folder/link.txt")).exists() || QFileInfo(shared("folder/link.txt")).isSymLink());
    EXPECT_FALSE(QFileInfo(shared("folder/linkdir")).exists() || QFileInfo(shared("folder/linkdir")).isSymLink());
}

TEST_F(SharedFolder, RemovingALinkKeepsWhatItPointsTo)
{
    QTemporaryDir outside;
    const QString target = outside.filePath("keep/file.txt");
    QDir().mkpath(outside.filePath("keep"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    // A link that got into the folder some other way (the remote side can write there).
    ASSERT_TRUE(QFile::link(outside.filePath("keep"), shared("link")));
    m_manager.addSharedFile(QUrl::fromLocalFile(write("plain.txt", "p")));
    ASSERT_TRUE(names(m_manager).contains("link"));
    for (const SharedFile &entry : m_manager.sharedFiles())
        m_manager.removeSharedFile(entry);
    EXPECT_TRUE(m_manager.sharedFiles().isEmpty());
    EXPECT_EQ(contents(target), "keep me");
    EXPECT_FALSE(QFileInfo(shared("link")).isSymLink());

    // Removing an entry that is already gone only refreshes; one outside the folder is refused.
    m_manager.removeSharedFile(SharedFile{.id = "gone", .name = "gone", .size = 0, .date = {}, .url = QUrl::fromLocalFile(shared("gone"))});
    m_manager.removeSharedFile(SharedFile{.id = "file.txt", .name = "file.txt", .size = 0, .date = {}, .url = QUrl::fromLocalFile(target)});
    EXPECT_EQ(contents(target), "keep me");
}
