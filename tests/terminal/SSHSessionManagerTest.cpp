/*
 * Unit checks of SSHSessionManager. Its output buffer keeps a bounded tail with absolute byte
 * counts, and a connect under way ignores further connects and early input.
 */
#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalTestSupport.h"

#include <QTcpServer>

#include <gtest/gtest.h>

TEST(SSHSessionManager, outputKeepsTheLastBytesWithAbsoluteCounts)
{
    SSHSessionManager manager;
    int notifications = 0;
    QObject::connect(&manager, &SSHSessionManager::outputDataChanged, [&] { ++notifications; });
    const QByteArray chunk(64 * 1024, 'x');
    const int chunks = 6 * 16;  // 6 MiB
    for (int i = 0; i < chunks; ++i)
        manager.appendOutput(chunk);
    manager.appendOutput("tail");
    manager.appendOutput(QByteArray());
    // 96 chunks of 65,536 bytes plus "tail" give an outputLength of 6,291,460. The empty append
    // adds no notification, hence 97.
    EXPECT_EQ(notifications, chunks + 1);
    EXPECT_EQ(manager.outputLength(), qint64(chunks) * chunk.size() + 4);
    EXPECT_GE(manager.outputData().size(), SSHSessionManager::outputCapacity);
    // Trimming leaves at least outputCapacity and at most a quarter more. outputStart is the
    // absolute offset of the first byte kept.
    EXPECT_LE(manager.outputData().size(), SSHSessionManager::outputCapacity * 5 / 4);
    EXPECT_EQ(manager.outputStart() + manager.outputData().size(), manager.outputLength());
    EXPECT_TRUE(manager.outputData().endsWith("xtail"));
}

TEST(SSHSessionManager, secondConnectAndEarlyInputChangeNothing)
{
    QTcpServer silent;  // accepts and never answers: the connect stays under way
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    SSHSessionManager manager;
    manager.send("dropped");  // disconnected: nothing to send to
    manager.connectDirect(QStringLiteral("127.0.0.1"), silent.serverPort(), QStringLiteral("u"), QStringLiteral("p"));
    SSHShellClient *client = manager.sshClient();
    ASSERT_NE(client, nullptr);
    // Each later connect, whether direct, exec or console, is ignored while the first is
    // connecting: the SSH client stays the same and no other client appears.
    manager.connectDirect(QStringLiteral("127.0.0.1"), 1, QStringLiteral("u"), QStringLiteral("p"));
    manager.connectExec(QUrl(QStringLiteral("https://127.0.0.1:1")), QStringLiteral("ns"), QStringLiteral("pod"),
                        std::nullopt, QStringLiteral("t"), std::nullopt);
    manager.connectConsole(QUrl(QStringLiteral("wss://127.0.0.1:1/c")), QStringLiteral("t"), std::nullopt);
    EXPECT_EQ(manager.state(), SSHSessionState::connecting());
    EXPECT_EQ(manager.sshClient(), client);
    EXPECT_EQ(manager.execClient(), nullptr);
    EXPECT_EQ(manager.consoleClient(), nullptr);
    manager.send("also dropped");
    manager.disconnect();
    EXPECT_EQ(manager.sshClient(), nullptr);
    manager.disconnect();  // from disconnected: nothing
    EXPECT_EQ(manager.state(), SSHSessionState::disconnected());
}
