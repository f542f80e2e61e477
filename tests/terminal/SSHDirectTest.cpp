/*
 * Drives SSHSessionManager's direct connections against a local sshd from SshdLauncher, and
 * against silent TCP servers that accept but never answer. The sshd tests check the shell round
 * trip, terminal sizes, known-hosts storage, and that a changed key or a key of another type is
 * refused before any password is sent. The silent-server tests check that a disconnect or release
 * during the key exchange ends the attempt and its thread. They also check that a refused thread
 * or a missing user name ends in an error without connecting.
 */
#include "model/WorkerThreads.h"
#include "terminal/SSHKnownHosts.h"
#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalTestSupport.h"
#include "support/SshdLauncher.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

namespace {

// A constructor failure becomes a non-fatal failure and nullptr, since FAIL() cannot be used in a
// function that returns a value; the caller's ASSERT_TRUE then ends the test.
std::unique_ptr<SshdLauncher> startSshd()
{
    try {
        return std::make_unique<SshdLauncher>();
    } catch (const std::exception &error) {
        ADD_FAILURE() << error.what();
        return nullptr;
    }
}

// A fresh known_hosts for each test, in the test's own data folder.
QString freshKnownHosts()
{
    // The file is removed, not emptied, so the first connect creates it and the 0600 check later
    // sees the mode that code gave it.
    const QString path = SSHKnownHosts::defaultPath();
    QFile::remove(path);
    return path;
}

// "SHA256:..." of a public key file, as ssh-keygen prints it.
QString fingerprintOf(const QString &publicKeyLine)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("key.pub")));
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(publicKeyLine.toUtf8() + '\n');
    file.close();
    QProcess keygen;
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-f"), file.fileName()});
    keygen.waitForFinished(10'000);
    // ssh-keygen -l prints bits, fingerprint, comment and type separated by spaces, and field 1 is
    // the fingerprint. A failed run leaves standard output empty and so yields an empty string.
    return QString::fromLatin1(keygen.readAllStandardOutput()).section(QLatin1Char(' '), 1, 1);
}

// A public key line of a newly made key of `type` ("ed25519", "ecdsa").
QString otherPublicKey(const QString &type)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("other"));
    QProcess keygen;
    // -N with an empty string gives the key no passphrase, so ssh-keygen never prompts; -q
    // silences its other output.
    keygen.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"), QStringLiteral("-t"), type,
                                                QStringLiteral("-N"), QString(), QStringLiteral("-f"), path});
    keygen.waitForFinished(10'000);
    QFile file(path + QStringLiteral(".pub"));
    // The key is read before dir is destroyed at return. An empty string signals that ssh-keygen
    // did not produce it.
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).trimmed() : QString();
}

} // namespace

TEST(SSHDirect, shellRoundTripSizeAndExit)
{
    const auto sshd = startSshd();
    ASSERT_TRUE(sshd);
    const QString knownHosts = freshKnownHosts();
    SSHSessionManager manager;
    manager.connectDirect(QStringLiteral("127.0.0.1"), sshd->port(), sshd->username(), sshd->password());
    EXPECT_EQ(manager.state(), SSHSessionState::connecting());
    ASSERT_TRUE(waitConnected(manager));

    // The shell does the arithmetic, so only its result "round-42-trip" can match, not the echoed
    // command line.
    manager.send("echo round-$((6*7))-trip\n");
    EXPECT_TRUE(waitForOutput(manager, "round-42-trip"));
    manager.send("stty size\n");
    // stty size prints rows then columns, so before any resize the session reports 24 rows and 80
    // columns.
    EXPECT_TRUE(waitForOutput(manager, "24 80"));
    // Each size reaches the shell before the input that follows it.
    for (const quint16 columns : {100, 101, 102}) {
        manager.resize(columns, 40);
        manager.send("stty size\n");
        // Each round uses a new column count, so output from an earlier round cannot satisfy this
        // check: resize(100, 40) must yield "40 100".
        EXPECT_TRUE(waitForOutput(manager, "40 " + QByteArray::number(columns)));
    }
    manager.send("echo to-stderr-$((1+1)) >&2\n");
    EXPECT_TRUE(waitForOutput(manager, "to-stderr-2"));

    // The first key was stored under "[host]:port" in a private file.
    QFile file(knownHosts);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().startsWith(QStringLiteral("[127.0.0.1]:%1 ssh-ed25519 ").arg(sshd->port()).toUtf8()));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(knownHosts).constData(), &info), 0);
    // Only the permission bits are compared: owner read and write, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    manager.send("exit\n");
    EXPECT_TRUE(waitUntil([&] { return manager.state() == SSHSessionState::disconnected(); },
                          "the session to end after exit"));
    EXPECT_TRUE(manager.outputData().contains("round-42-trip"));
    manager.send("echo dropped\n");  // nothing to send to any more; must not crash
}

TEST(SSHDirect, knownKeyConnectsAgainAndWrongPasswordFails)
{
    const auto sshd = startSshd();
    ASSERT_TRUE(sshd);
    // Both managers share one known_hosts file. The first stores the key, so the second gets past
    // the host key check and fails at the password.
    freshKnownHosts();
    {
        SSHSessionManager first;
        first.connectDirect(QStringLiteral("127.0.0.1"), sshd->port(), sshd->username(), sshd->password());
        ASSERT_TRUE(waitConnected(first));
        first.disconnect();
        EXPECT_EQ(first.state(), SSHSessionState::disconnected());
        EXPECT_EQ(first.sshClient(), nullptr);
    }
    SSHSessionManager second;
    second.connectDirect(QStringLiteral("127.0.0.1"), sshd->port(), sshd->username(), QStringLiteral("wrong"));
    ASSERT_TRUE(waitUntil([&] { return second.state().value == SSHSessionState::Case::error; },
                          "the wrong password to fail"));
    const QString message = second.state().message;
    EXPECT_TRUE(message.startsWith(QStringLiteral("SSH failed: "))) << message.toStdString();
    // The message must carry more than the prefix: a reason of at least six characters.
    EXPECT_GT(message.size(), QStringLiteral("SSH failed: ").size() + 5) << message.toStdString();
    EXPECT_EQ(second.sshClient(), nullptr);
    // The server's log proves the password was actually tried, which can only happen after the
    // stored key was accepted.
    EXPECT_TRUE(sshd->log().contains(QStringLiteral("Failed password for ") + sshd->username()))
        << sshd->log().toStdString();
}

TEST(SSHDirect, changedOrOtherTypeHostKeyIsRefusedBeforeThePassword)
{
    const auto sshd = startSshd();
    ASSERT_TRUE(sshd);
    // The server has an ed25519 key: a stored ed25519 key is a changed key, a stored ECDSA key
    // one of another type. Neither may pass as known.
    for (const QString &type : {QStringLiteral("ed25519"), QStringLiteral("ecdsa")}) {
        SCOPED_TRACE(type.toStdString());
        const QString knownHosts = freshKnownHosts();
        ASSERT_TRUE(SSHKnownHosts::preparePath(knownHosts));
        const QString stored = otherPublicKey(type);
        ASSERT_FALSE(stored.isEmpty());
        QFile file(knownHosts);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[127.0.0.1]:%1 %2\n").arg(sshd->port()).arg(stored.section(QLatin1Char(' '), 0, 1)).toUtf8());
        file.close();

        SSHSessionManager manager;
        manager.connectDirect(QStringLiteral("127.0.0.1"), sshd->port(), sshd->username(), sshd->password());
        // Waiting for either end state lets a wrongly accepted key fail the next assertion instead
        // of timing out.
        ASSERT_TRUE(waitUntil([&] { return manager.state().value == SSHSessionState::Case::error
                                           || manager.state().value == SSHSessionState::Case::connected; },
                              "the connect to end"));
        const QString message = manager.state().message;
        ASSERT_EQ(manager.state().value, SSHSessionState::Case::error) << "the stored key was accepted";
        EXPECT_TRUE(message.startsWith(QStringLiteral("SSH failed: The host key of "))) << message.toStdString();
        // The error must name both the stored key's fingerprint and the one the server offered,
        // plus the file that holds the stored key.
        for (const QString &key : {stored, sshd->hostPublicKey()}) {
            const QString fingerprint = fingerprintOf(key);
            ASSERT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:"))) << "ssh-keygen -l failed for " << key.toStdString();
            EXPECT_TRUE(message.contains(fingerprint)) << message.toStdString();
        }
        EXPECT_TRUE(message.contains(knownHosts)) << message.toStdString();
    }
    // sshd never saw a login attempt.
    const QString log = sshd->log();
    // Across both rounds, neither a password attempt nor the password itself may reach sshd's log.
    EXPECT_FALSE(log.contains(QStringLiteral("password for"))) << log.toStdString();
    EXPECT_FALSE(log.contains(sshd->password())) << log.toStdString();
}

// The alias under which a VM's key is kept depends on each of API server, namespace and VM name,
// and on where one ends and the next begins.
TEST(SSHDirect, vmHostAliasNamesTheWholeTriple)
{
    const QUrl server(QStringLiteral("https://127.0.0.1:6443"));
    const QString alias = SSHKnownHosts::vmHostAlias(server, QStringLiteral("vms"), QStringLiteral("vm1"));
    // The alias is 40 lowercase hex digits followed by ".vm.tamberlyn", and the same triple gives
    // the same alias.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{40}\\.vm\\.tamberlyn$")).match(alias).hasMatch())
        << alias.toStdString();
    EXPECT_EQ(SSHKnownHosts::vmHostAlias(server, QStringLiteral("vms"), QStringLiteral("vm1")), alias);
    // Each entry changes one part. The last moves a letter across the namespace/name boundary:
    // "vms"+"vm1" versus "vmsv"+"m1" are both "vmsvm1" when joined plainly, yet the aliases must
    // still differ.
    const QString others[] = {
        SSHKnownHosts::vmHostAlias(QUrl(QStringLiteral("https://127.0.0.1:6444")), QStringLiteral("vms"), QStringLiteral("vm1")),
        SSHKnownHosts::vmHostAlias(server, QStringLiteral("prod"), QStringLiteral("vm1")),
        SSHKnownHosts::vmHostAlias(server, QStringLiteral("vms"), QStringLiteral("vm2")),
        SSHKnownHosts::vmHostAlias(server, QStringLiteral("vmsv"), QStringLiteral("m1")),
    };
    for (const QString &other : others)
        EXPECT_NE(other, alias);
}

TEST(SSHDirect, disconnectDuringConnectNeverEndsConnected)
{
    // A server that accepts and then says nothing keeps the connect in its key exchange.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *accepted = nullptr;
    // accepted becomes non-null only when newConnection is delivered during the waits below.
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { accepted = silent.nextPendingConnection(); });

    SSHSessionManager manager;
    StateRecorder recorder(manager);
    manager.connectDirect(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("user"),
                          QStringLiteral("secret"));
    ASSERT_TRUE(waitUntil([&] { return accepted != nullptr; }, "the client's TCP connect"));
    manager.disconnect();
    EXPECT_EQ(manager.state(), SSHSessionState::disconnected());
    // The attempt ends at once: the socket closes well before libssh's 30 s timeout.
    EXPECT_TRUE(waitUntil([&] { return accepted->state() != QAbstractSocket::ConnectedState; },
                          "the abandoned connect to close its socket", 10'000));
    // The abandoned attempt must not report a late success or failure after the disconnect.
    EXPECT_FALSE(recorder.contains(SSHSessionState::Case::connected));
    EXPECT_FALSE(recorder.contains(SSHSessionState::Case::error));
    EXPECT_EQ(manager.state(), SSHSessionState::disconnected());
}

TEST(SSHDirect, releasingAConnectingSessionEndsItsThread)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *accepted = nullptr;
    QObject::connect(&silent, &QTcpServer::newConnection, [&] { accepted = silent.nextPendingConnection(); });

    auto manager = std::make_unique<SSHSessionManager>();
    manager->connectDirect(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("user"),
                           QStringLiteral("secret"));
    ASSERT_TRUE(waitUntil([&] { return accepted != nullptr; }, "the client's TCP connect"));
    // At least one SSH-Session worker is alive while the key exchange hangs. Destroying the
    // manager must bring the count to zero within 5 s.
    ASSERT_GE(WorkerThreads::liveCount("SSH-Session"), 1);
    manager.reset();
    EXPECT_TRUE(waitUntil([] { return WorkerThreads::liveCount("SSH-Session") == 0; },
                          "the session's thread to end", 5'000));
}

TEST(SSHDirect, aSessionWhoseThreadCannotStartEndsInErrorAndConnectsNothing)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SSHSessionManager manager;
    // Thread starts are refused only around this one call and allowed again at once, so later
    // tests are unaffected.
    WorkerThreads::refuseStartsForTesting(true);
    manager.connectDirect(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("user"),
                          QStringLiteral("secret"));
    WorkerThreads::refuseStartsForTesting(false);
    ASSERT_TRUE(waitUntil([&] { return manager.state().value == SSHSessionState::Case::error; },
                          "the session to report its thread"));
    EXPECT_EQ(manager.state().message,
              QStringLiteral("SSH failed: Could not start the connection: the system refused a new thread"));
    // A pending connection fails the check at once; otherwise 200 ms more are given for a late
    // one.
    EXPECT_FALSE(silent.hasPendingConnections() || silent.waitForNewConnection(200)) << "nothing may connect";
    EXPECT_EQ(WorkerThreads::liveCount("SSH-Session"), 0);
}

// A saved connection may have only a host and a port: its connect ends at once in an error that
// says what to do, and nothing reaches the server.
TEST(SSHDirect, aConnectionWithoutUserNameEndsInErrorAndConnectsNothing)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SSHSessionManager manager;
    manager.connectDirect(QStringLiteral("127.0.0.1"), silent.serverPort(), QString(), QStringLiteral("secret"));
    // The error is set within connectDirect itself, with no wait, and no SSH client is created.
    EXPECT_EQ(manager.state(), SSHSessionState::error(QStringLiteral(
                                   "SSH failed: The connection has no user name. Edit the connection to add one.")));
    EXPECT_EQ(manager.sshClient(), nullptr);
    EXPECT_FALSE(silent.hasPendingConnections() || silent.waitForNewConnection(200)) << "nothing may connect";
}
