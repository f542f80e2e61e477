/*
 * Drives a session view through its pages with a real session manager. The pages run disconnected,
 * then connecting, then the terminal once connected, and the terminal is kept under a banner after
 * the console closes. The first test connects to a local console peer so that exact output can be
 * sent. The second fails a direct SSH connect to a port where nothing listens and checks the
 * wrapped error page. Screenshots are saved along the way only when the environment names a
 * folder.
 */
#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalTestSupport.h"
#include "terminal/views/ConsolePeer.h"
#include "terminal/views/SSHSessionView.h"
#include "terminal/views/TerminalView.h"
#include "support/RefusedPort.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Saves what the view shows when TAMBERLYN_SCREENSHOTS names a folder.
void screenshot(QWidget &view, const char *name)
{
    const QByteArray folder = qgetenv("TAMBERLYN_SCREENSHOTS");
    // With the variable unset or empty nothing is written, so ordinary runs leave no files.
    if (!folder.isEmpty())
        view.grab().save(QString::fromUtf8(folder) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

} // namespace

TEST(SSHSessionView, pagesFollowTheSessionAndTheTerminalStaysAfterItEnds)
{
    ConsolePeer peer;
    ASSERT_TRUE(peer.listen());
    SSHSessionManager manager;
    SSHSessionView view(&manager, QStringLiteral("vm1"));
    view.resize(720, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.page(), SSHSessionView::Page::disconnected);
    screenshot(view, "session-disconnected");

    // The page switches to connecting within this call, before any event loop runs.
    manager.connectConsole(peer.url(), QStringLiteral("token"), std::nullopt);
    EXPECT_EQ(view.page(), SSHSessionView::Page::connecting);
    EXPECT_EQ(view.connectingText()->text(), QStringLiteral("Connecting to vm1..."));
    screenshot(view, "session-connecting");

    ASSERT_TRUE(waitConnected(manager));
    // peer.client is set only by the server's connection handler, and sendOutput dereferences it.
    ASSERT_TRUE(waitUntil([&] { return peer.client; }, "the peer"));
    EXPECT_EQ(view.page(), SSHSessionView::Page::terminal);
    ASSERT_NE(view.terminalView(), nullptr);
    EXPECT_FALSE(view.banner()->isVisible());
    peer.sendOutput("\x1b[1;32muser@vm1\x1b[0m:~$ ls -l\r\ntotal 8\r\n"
                    "drwxr-xr-x 2 user user 4096 Dec 13 19:00 notes\r\n"
                    "-rw-r--r-- 1 user user  220 Dec 13 19:00 .profile\r\n\x1b[1;32muser@vm1\x1b[0m:~$ ");
    ASSERT_TRUE(waitUntil([&] { return manager.outputData().contains(".profile"); }, "output"));
    view.terminalView()->flushOutput();
    // The raw output holds colour sequences and CR LF, while the shown text has neither, so the
    // prompt reads plainly with single line breaks.
    EXPECT_TRUE(view.terminalView()->textView()->toPlainText().startsWith(QStringLiteral("user@vm1:~$ ls -l\ntotal 8\n")));
    screenshot(view, "session-terminal");

    // The console closes: the output stays, read-only, under the reason.
    peer.client->close();
    // A closed console ends in error, not disconnected, yet the view keeps the terminal page and
    // its text.
    ASSERT_TRUE(waitUntil([&] { return manager.state().value == SSHSessionState::Case::error; }, "the loss"));
    EXPECT_EQ(view.page(), SSHSessionView::Page::terminal);
    EXPECT_TRUE(view.banner()->isVisible());
    EXPECT_EQ(view.banner()->text(), manager.state().message);
    EXPECT_TRUE(view.terminalView()->textView()->toPlainText().contains(QStringLiteral(".profile")));
    screenshot(view, "session-ended-error");
}

TEST(SSHSessionView, errorBeforeConnectingShowsTheWrappedMessage)
{
    // A port with nothing listening: the connect fails at once.
    const RefusedPort refused;
    ASSERT_NE(refused.port(), 0);
    const quint16 closedPort = refused.port();
    SSHSessionManager manager;
    SSHSessionView view(&manager, QString());
    view.resize(720, 420);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    manager.connectDirect(QStringLiteral("127.0.0.1"), closedPort, QStringLiteral("user"), QStringLiteral("pw"));
    // An empty name still gives the connecting text, with nothing between "to" and the dots.
    EXPECT_EQ(view.connectingText()->text(), QStringLiteral("Connecting to ..."));
    ASSERT_TRUE(waitUntil([&] { return manager.state().value == SSHSessionState::Case::error; }, "the failure"));
    EXPECT_EQ(view.page(), SSHSessionView::Page::error);
    // No terminal is created when the session never connected.
    EXPECT_EQ(view.terminalView(), nullptr);
    QLabel *message = view.errorMessage();
    EXPECT_EQ(message->text(), manager.state().message);
    EXPECT_TRUE(message->text().startsWith(QStringLiteral("SSH failed: Connection to 127.0.0.1:")))
        << message->text().toStdString();
    // Wrapped at 400 pixels, centred in the page.
    EXPECT_EQ(message->width(), 400);
    // Taller than two lines less a little slack, which shows the message wrapped at its fixed
    // width.
    EXPECT_GT(message->height(), 2 * message->fontMetrics().height() - 2);
    const QPoint centre = message->mapTo(&view, message->rect().center());
    EXPECT_NEAR(centre.x(), view.width() / 2, 2);
    screenshot(view, "session-error");
}
