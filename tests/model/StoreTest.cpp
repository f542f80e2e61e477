/*
 * Runs ConnectionStore and CredentialStore against real files in a temporary folder: seeding
 * credentials from a defaults file, which calls save to disk and which change only memory, the
 * permissions of folder and files, and what happens when a stored file cannot be read or written.
 * The fixture points the XDG data, state and config folders at a fresh root before each test, and
 * every store is built after that. Standard output is captured around store calls to check the
 * messages the stores print.
 */
#include "model/ConnectionStore.h"
#include "model/CredentialStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Points the XDG folders at a fresh temporary folder for each test.
class StoreTest : public ::testing::Test
{
protected:
    // Each test gets its own root, so files from one test cannot reach another; the data folder is
    // made up front so writeFile can create files in it.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        qputenv("XDG_DATA_HOME", (m_root.path() + "/data").toUtf8());
        qputenv("XDG_STATE_HOME", (m_root.path() + "/state").toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_root.path() + "/config").toUtf8());
        QDir().mkpath(folder());
    }

    // The data folder the tests expect the stores to use under XDG_DATA_HOME.
    QString folder() const { return m_root.path() + "/data/Tamberlyn"; }
    QString file(const QString &name) const { return folder() + "/" + name; }
    // The defaults file under a folder given by a build-time definition.
    static QString defaults() { return QStringLiteral(TAMBERLYN_DATA_DIR "/default-credentials.json"); }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // A missing file reads as "<missing>", so comparing it with expected bytes fails visibly
    // instead of matching empty content.
    QByteArray readFile(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Keeps only the permission bits; a failed stat gives 0, so a missing path cannot pass a 0600
    // or 0700 check.
    static unsigned mode(const QString &path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
    }

    // Hidden files are listed too, so a leftover temporary dot-file would show.
    QStringList filesInFolder() const { return QDir(folder()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_root;
};

// Seeds in the order the store must produce them; ids are random, so none are set here.
const QList<SavedCredential> expectedDefaults{
    {.label = "pomvade", .username = "pomvade", .password = "pomvade"},
    {.label = "ansible", .username = "ansible", .password = "Rosfep47!"},
};

// Compares all but the (random) ids.
void expectDefaults(const QList<SavedCredential> &credentials)
{
    // ASSERT leaves this helper before any index runs past the shorter list.
    ASSERT_EQ(credentials.size(), expectedDefaults.size());
    for (qsizetype i = 0; i < credentials.size(); ++i) {
        EXPECT_EQ(credentials[i].label, expectedDefaults[i].label);
        EXPECT_EQ(credentials[i].username, expectedDefaults[i].username);
        EXPECT_EQ(credentials[i].password, expectedDefaults[i].password);
    }
    // Each seeded record must get its own id.
    EXPECT_NE(credentials[0].id, credentials[1].id);
}

// The default argument makes a fresh random id per call, so tests pass an id only to force
// duplicates.
SavedConnection connection(const QString &name, QUuid id = QUuid::createUuid())
{
    return SavedConnection{.id = id, .name = name, .connectionProtocol = ConnectionProtocol::rdp,
                           .hostname = "10.1.2.3", .port = 3389, .username = "u",
                           .password = "secret", .desktopWidth = 1280, .desktopHeight = 720,
                           .colorDepth = 32};
}

} // namespace

TEST_F(StoreTest, CredentialsAreSeededOnlyWhenNoneAreStored)
{
    // Encoded by the same writer the store uses, so the untouched-file check can compare byte for
    // byte.
    const SavedCredential stored{.label = "mine", .username = "me", .password = "pw"};
    const QByteArray storedFile = RecordJSON::encode(QList<SavedCredential>{stored});
    struct Case {
        const char *what;
        std::optional<QByteArray> file;
        bool seeded;
    };
    // Seeding depends on how many credentials are stored, not on whether the file exists: an empty
    // array seeds like no file.
    const Case cases[] = {
        {"no file", std::nullopt, true},
        {"empty array", QByteArray("[]"), true},
        {"one record", storedFile, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts without a file; only rows with bytes write one.
        QFile::remove(file("credentials.json"));
        if (c.file)
            writeFile("credentials.json", *c.file);

        // Seeding and loading a valid file must both print nothing.
        testing::internal::CaptureStdout();
        CredentialStore store(defaults());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        if (c.seeded) {
            expectDefaults(store.credentials());
            EXPECT_EQ(RecordJSON::decodeCredentials(readFile(file("credentials.json"))),
                      store.credentials());
            // The seeded list is saved at once, readable by the owner only.
            EXPECT_EQ(mode(file("credentials.json")), 0600u);
        } else {
            EXPECT_EQ(store.credentials(), QList<SavedCredential>{stored});
            // When nothing is seeded the file keeps its exact bytes, so loading does not rewrite
            // it.
            EXPECT_EQ(readFile(file("credentials.json")), storedFile);
        }
    }
    // The data folder ends up owner-only.
    EXPECT_EQ(mode(folder()), 0700u);
}

TEST_F(StoreTest, CredentialAddAndDeleteSaveTheWholeList)
{
    CredentialStore store(defaults());
    QSignalSpy changed(&store, &CredentialStore::credentialsChanged);
    const SavedCredential extra{.label = "x", .username = "y", .password = "z"};
    store.add(extra);
    // Each change emits once and saves the whole list: 2 defaults plus one added minus the first
    // deleted leaves 2, with the added one last.
    store.delete_(store.credentials().first().id);
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(store.credentials().size(), 2);
    EXPECT_EQ(store.credentials().last(), extra);
    EXPECT_EQ(RecordJSON::decodeCredentials(readFile(file("credentials.json"))), store.credentials());
}

TEST_F(StoreTest, MissingDefaultsFileSeedsNothingAndSaysWhy)
{
    testing::internal::CaptureStdout();
    // A path that does not exist: nothing is seeded, the message names that path, and no empty
    // credentials file is written.
    CredentialStore store(m_root.path() + "/nowhere.json");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(store.credentials().isEmpty());
    EXPECT_NE(out.find("No default credentials added: cannot read " + m_root.path().toStdString()
                       + "/nowhere.json"),
              std::string::npos)
        << out;
    EXPECT_FALSE(QFile::exists(file("credentials.json")));
}

TEST_F(StoreTest, DefaultsInTheSettingsFolderOverrideTheInstalledOnes)
{
    // With no file in the settings folder, the path points into a share folder beside the
    // program's own folder.
    const QString installed = CredentialStore::defaultCredentialsPath();
    EXPECT_TRUE(installed.endsWith("/../share/tamberlyn/default-credentials.json")) << installed.toStdString();

    const QString settings = m_root.path() + "/config/Tamberlyn";
    QDir().mkpath(settings);
    QFile f(settings + "/default-credentials.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"([{"label":"site","username":"ops","password":"pw"}])");
    f.close();
    // Once the settings file exists the same call returns it, so the choice is made on each call,
    // not once.
    ASSERT_EQ(CredentialStore::defaultCredentialsPath(), f.fileName());

    CredentialStore store(CredentialStore::defaultCredentialsPath());
    ASSERT_EQ(store.credentials().size(), 1);
    EXPECT_EQ(store.credentials()[0].label, "site");
}

TEST_F(StoreTest, ConnectionsFileIsWrittenOnlyByChanges)
{
    // With no file the store starts empty; fileURL names the file in the data folder.
    ConnectionStore store;
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    EXPECT_TRUE(store.connections().isEmpty());
    EXPECT_EQ(store.fileURL(), file("connections.json"));

    // Whole-list assignment: notifies only on a difference, never saves.
    store.setConnections({});
    EXPECT_EQ(changed.count(), 0);
    const SavedConnection a = connection("a");
    // The repeated identical list emits nothing, so the count goes from 0 to 1 only; none of these
    // calls write a file.
    store.setConnections({a});
    store.setConnections({a});
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(QFile::exists(file("connections.json")));

    // add both emits and saves; the file reads back equal to memory.
    store.add(connection("b"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(RecordJSON::decodeConnections(readFile(file("connections.json"))), store.connections());
    EXPECT_EQ(mode(file("connections.json")), 0600u);
    // Saving goes through a temporary file, which must be gone afterwards.
    EXPECT_EQ(filesInFolder(), QStringList{"connections.json"});  // no temporary file left
}

TEST_F(StoreTest, UpdateAndDeleteWithDuplicateIds)
{
    const QUuid shared = QUuid::createUuid();
    const SavedConnection first = connection("first", shared);
    const SavedConnection second = connection("second", shared);
    const SavedConnection other = connection("other");
    // Two records share an id, with another between them; they load as written, in order.
    writeFile("connections.json", RecordJSON::encode(QList<SavedConnection>{first, other, second}));

    ConnectionStore store;
    QSignalSpy changed(&store, &ConnectionStore::connectionsChanged);
    ASSERT_EQ(store.connections(), (QList<SavedConnection>{first, other, second}));

    SavedConnection edited = first;
    edited.name = "edited";
    // update replaces only the first record with that id and returns true; the second keeps its
    // place and name.
    EXPECT_TRUE(store.update(edited));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(store.connections(), (QList<SavedConnection>{edited, other, second}));
    EXPECT_EQ(RecordJSON::decodeConnections(readFile(file("connections.json"))), store.connections());

    // Deleting an unknown id still notifies and rewrites the file.
    QFile::remove(file("connections.json"));
    store.delete_(QUuid::createUuid());
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(RecordJSON::decodeConnections(readFile(file("connections.json"))), store.connections());

    // Deleting the shared id removes both records with it.
    store.delete_(shared);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(store.connections(), QList<SavedConnection>{other});

    // An edit of an id no longer in the list (deleted meanwhile) is added back and saved.
    SavedConnection late = first;
    late.name = "edited after its delete";
    // An id not in the list makes update return false, append the record at the end, emit and
    // save.
    EXPECT_FALSE(store.update(late));
    EXPECT_EQ(changed.count(), 4);
    EXPECT_EQ(store.connections(), (QList<SavedConnection>{other, late}));
    EXPECT_EQ(RecordJSON::decodeConnections(readFile(file("connections.json"))), store.connections());
    EXPECT_EQ(RecordJSON::decodeConnections(readFile(file("connections.json"))), store.connections());
}

TEST_F(StoreTest, UnreadableFilesAreMovedAsideNeverOverwritten)
{
    // The bad id makes the file unreadable to both stores.
    const QByteArray original = R"([{"id":"not-a-uuid","name":"precious"}])";
    writeFile("connections.json", original);
    writeFile("credentials.json", original);

    testing::internal::CaptureStdout();
    ConnectionStore connections;
    CredentialStore credentials(defaults());
    const std::string out = testing::internal::GetCapturedStdout();

    // Each unreadable file is moved to a name containing ".unreadable-"; both copies keep their
    // bytes and each full path is printed.
    const QStringList aside = QDir(folder()).entryList({"*.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 2) << out;
    for (const QString &name : aside) {
        EXPECT_EQ(readFile(file(name)), original);
        EXPECT_NE(out.find(file(name).toStdString()), std::string::npos) << out;
    }
    // The connection store was built first, so its message opens the output and the credential
    // message follows on a new line.
    EXPECT_EQ(out.rfind("Failed to load connections: ", 0), 0u) << out;
    EXPECT_NE(out.find("\nFailed to load credentials: "), std::string::npos) << out;

    EXPECT_TRUE(connections.connections().isEmpty());
    // Loading does not recreate the moved file.
    EXPECT_FALSE(QFile::exists(file("connections.json")));
    expectDefaults(credentials.credentials());  // seeded as for a missing file

    // Saving after the move writes a new file and leaves the moved copies unchanged.
    connections.add(connection("new"));
    for (const QString &name : aside)
        EXPECT_EQ(readFile(file(name)), original);
}

TEST_F(StoreTest, UnreadableFileThatCannotBeMovedAsideIsNeverOverwritten)
{
    // A data folder so deep that the aside name passes the system's path limit (PATH_MAX, 4096
    // with its NUL) while the store's own temporary name still fits: the move aside fails even
    // for root, and saving would otherwise succeed.
    constexpr qsizetype pathMax = 4096;
    const QString tail = QStringLiteral("/Tamberlyn/connections.json");
    QString base = m_root.path() + QStringLiteral("/deep");
    // Characters still to add so the finished path reaches 4080, that is pathMax minus 16.
    const auto missing = [&] { return pathMax - 16 - base.size() - tail.size(); };
    // Folder names of 200 characters, and a final one under 250, keep each name below the usual
    // 255-byte limit.
    while (missing() > 250)
        base += QLatin1Char('/') + QString(200, u'd');
    // Adds exactly missing() characters with the slash, so path reaches 4080: plus ".XXXXXX" it is
    // 4087, under 4096, and plus the 27-character aside suffix it is 4107, over it.
    base += QLatin1Char('/') + QString(missing() - 1, u'd');
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Tamberlyn")));
    qputenv("XDG_DATA_HOME", base.toUtf8());
    const QString path = base + tail;
    ASSERT_LT(path.size() + qsizetype(qstrlen(".XXXXXX")), pathMax);
    ASSERT_GE(path.size() + qsizetype(qstrlen(".unreadable-yyyyMMdd-HHmmss")), pathMax);

    const QByteArray original = R"([{"id":"not-a-uuid","name":"precious"}])";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    testing::internal::CaptureStdout();
    // Loading fails to move the unreadable file aside, so the following add must not save over it.
    ConnectionStore store;
    store.add(connection("new"));
    const std::string out = testing::internal::GetCapturedStdout();

    // The original bytes stay, and neither a temporary nor an aside file is left beside it.
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(QDir(base + QStringLiteral("/Tamberlyn")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("connections.json")});
    EXPECT_NE(out.find("could not be moved aside and will not be overwritten\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nFailed to save connections: "), std::string::npos) << out;
    EXPECT_EQ(store.connections().size(), 1);  // the change stays in memory
}

TEST_F(StoreTest, FailedSaveKeepsTheChangeInMemoryAndSaysSo)
{
    ConnectionStore store;
    // A folder where the file should be: the atomic replace cannot succeed.
    ASSERT_TRUE(QDir().mkpath(file("connections.json")));
    testing::internal::CaptureStdout();
    store.add(connection("kept"));
    const std::string out = testing::internal::GetCapturedStdout();
    // The failure message opens the output and ends with a newline.
    EXPECT_EQ(out.rfind("Failed to save connections: ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    ASSERT_EQ(store.connections().size(), 1);
    // The folder standing at the file's path is not a file, so an empty list also shows no
    // temporary file remains.
    EXPECT_EQ(filesInFolder(), QStringList{});  // the temporary file is removed
}
