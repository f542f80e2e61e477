/*
 * Tests the terminal widget against a console session to a local peer. Keys and pastes are checked
 * as bytes at the peer, and output is checked as filtered text across chunk boundaries. Scrollback
 * must stay bounded, and an oversized line is split into bounded pieces that still copy as one.
 * TerminalFixture connects the session first and builds the window only once it is connected, and
 * each test asserts ready before use. showAfter and receivedAfter pace the tests by byte counts at
 * the session and the peer rather than by fixed sleeps.
 */
#include "terminal/SSHSessionManager.h"
#include "terminal/TerminalTestSupport.h"
#include "terminal/views/ConsolePeer.h"
#include "terminal/views/TerminalView.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// A shown window with a terminal on a console session to a ConsolePeer, and a line edit that
// Tab would move the focus to.
struct TerminalFixture {
    // Any failed step returns early and leaves ready false, so a test that asserts ready stops
    // before touching a null terminal or peer client.
    TerminalFixture()
    {
        if (!peer.listen()) {
            ADD_FAILURE() << "the console peer cannot listen";
            return;
        }
        manager.connectConsole(peer.url(), QStringLiteral("token"), std::nullopt);
        if (!waitConnected(manager))
            return;
        auto *layout = new QVBoxLayout(&window);
        terminal = new TerminalView(&manager, &window);
        layout->addWidget(terminal);
        layout->addWidget(new QLineEdit(&window));
        window.resize(640, 400);
        window.show();
        terminal->setFocus();
        ready = QTest::qWaitForWindowExposed(&window) && waitUntil([&] { return peer.client; }, "the peer");
    }

    // What the peer received, once it holds `count` bytes.
    QByteArray receivedAfter(qsizetype count)
    {
        // On a timeout the failure is recorded and the bytes so far are still returned, so the
        // caller's comparison shows what was missing.
        waitUntil([&] { return peer.received.size() >= count; }, "input at the peer", 5'000);
        return peer.received;
    }

    // The shown text after the peer sent `bytes`.
    QString showAfter(const QByteArray &bytes)
    {
        // The target length is taken before sending, so the wait ends exactly when these bytes
        // have reached the session; flushOutput then puts them into the text before it is read.
        const qint64 end = manager.outputLength() + bytes.size();
        peer.sendOutput(bytes);
        waitUntil([&] { return manager.outputLength() >= end; }, "output at the session", 5'000);
        terminal->flushOutput();
        return terminal->textView()->toPlainText();
    }

    ConsolePeer peer;
    SSHSessionManager manager;
    QWidget window;
    TerminalView *terminal = nullptr;
    bool ready = false;
};

} // namespace

TEST(TerminalView, cellsForContentArea)
{
    using Cells = std::optional<std::pair<quint16, quint16>>;
    // These cases show that columns are at least 20 and at most 65535, rows are at least 5, and a
    // zero cell size gives no size. For example, 816 by 416 pixels with 8 by 16 cells gives
    // exactly 100 by 25.
    EXPECT_EQ(TerminalView::cellsFor(100, 200, 7, 16), Cells({20, 11}));  // 12 columns raised to 20
    EXPECT_EQ(TerminalView::cellsFor(816, 416, 8, 16), Cells({100, 25}));
    EXPECT_EQ(TerminalView::cellsFor(10, 10, 7, 16), Cells({20, 5}));    // narrower than the inset
    EXPECT_EQ(TerminalView::cellsFor(2'000'000, 100, 1, 16), Cells({65535, 5}));
    EXPECT_EQ(TerminalView::cellsFor(800, 600, 0, 16), std::nullopt);
    EXPECT_EQ(TerminalView::cellsFor(800, 600, 7, 0), std::nullopt);
}

TEST(TerminalView, keysGoToTheSessionAndTabKeepsFocus)
{
    TerminalFixture f;
    ASSERT_TRUE(f.ready);
    QWidget *text = f.terminal->textView();
    ASSERT_TRUE(text->hasFocus());
    QTest::keyClicks(text, QStringLiteral("ls"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_Tab);
    QTest::keyClick(text, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);  // copy: nothing sent
    QTest::keyClick(text, Qt::Key_X, Qt::AltModifier);
    QTest::keyClick(text, Qt::Key_Left);
    // Return, Ctrl+C, Tab and Shift+Backtab each become one byte, Alt+X becomes an ESC prefix and
    // Left becomes a cursor sequence, while Ctrl+Shift+C sends nothing, for 11 bytes in all.
    const QByteArray expected("ls\r\x03\t\t\x1bx\x1b[D");
    EXPECT_EQ(f.receivedAfter(expected.size()), expected);
    EXPECT_TRUE(text->hasFocus());
    EXPECT_TRUE(f.terminal->textView()->toPlainText().isEmpty());  // no local echo

    // Text committed by an input method goes out as UTF-8, adding two bytes.
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("\xc3\xa9"));
    QApplication::sendEvent(text, &commit);
    EXPECT_EQ(f.receivedAfter(expected.size() + 2), expected + "\xc3\xa9");
}

TEST(TerminalView, pasteIsBracketedOnceTheRemoteAsks)
{
    TerminalFixture f;
    ASSERT_TRUE(f.ready);
    QWidget *text = f.terminal->textView();
    QGuiApplication::clipboard()->setText(QStringLiteral("a\x1b" "b"));
    QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.receivedAfter(3), QByteArray("a\x1b" "b"));

    // The remote setting private mode 2004 turns on bracketing for later pastes.
    f.showAfter("\x1b[?2004h$ ");
    QTest::keyClick(text, Qt::Key_Insert, Qt::ShiftModifier);
    // 14 new bytes arrive: the two 6-byte markers around "ab", with the clipboard's ESC dropped
    // inside the brackets.
    EXPECT_EQ(f.receivedAfter(3 + 14), QByteArray("a\x1b" "b" "\x1b[200~ab\x1b[201~"));
}

TEST(TerminalView, showsFilteredOutputAcrossChunks)
{
    TerminalFixture f;
    ASSERT_TRUE(f.ready);
    f.showAfter("\x1b]0;title\x07one\r");
    f.showAfter("\n\x1b[1;3");
    f.showAfter("2mtwo\xe2\x82");
    // The title, the colour sequence cut after "1;3", the CR LF split between chunks and the euro
    // sign split in its UTF-8 all come out right.
    EXPECT_EQ(f.showAfter("\xac\x1b[0m\r\n"), QString::fromUtf8("one\ntwo\xe2\x82\xac\n"));
    // The view has processed every byte the session holds.
    EXPECT_EQ(f.terminal->lastProcessedLength(), f.manager.outputLength());
}

TEST(TerminalView, keepsTheScrollbackAndShowsTheEnd)
{
    TerminalFixture f;
    ASSERT_TRUE(f.ready);
    QByteArray lines;
    for (int i = 0; i < 4'000; ++i)
        lines += "line " + QByteArray::number(i) + "\r\n";
    for (int round = 0; round < 3; ++round)
        f.showAfter(lines);
    QTextDocument *document = f.terminal->textView()->document();
    EXPECT_GE(document->blockCount(), TerminalView::scrollbackLines);
    // 12,000 lines were sent in three rounds, and trimming keeps at least the scrollback and at
    // most a bounded excess over it.
    EXPECT_LE(document->blockCount(), TerminalView::scrollbackLines + 5'001);
    // The last block is the empty one after the final CR LF.
    EXPECT_EQ(document->lastBlock().previous().text(), QStringLiteral("line 3999"));

    // A burst longer than the scrollback keeps its own last lines.
    QByteArray burst;
    for (int i = 0; i < 12'000; ++i)
        burst += "burst " + QByteArray::number(i) + "\n";
    f.showAfter(burst);
    // The burst alone exceeds the scrollback, so what remains is its last lines, burst 2000 to
    // burst 11999, plus the empty block after the last break; that makes scrollbackLines equal to
    // those 10,000 lines.
    EXPECT_EQ(document->blockCount(), TerminalView::scrollbackLines + 1);
    EXPECT_EQ(document->firstBlock().text(), QStringLiteral("burst 2000"));
    QScrollBar *bar = f.terminal->textView()->verticalScrollBar();
    // After the output the view is scrolled to the end.
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST(TerminalView, oneLongLineIsShownInBoundedPiecesAndCopiedWhole)
{
    TerminalFixture f;
    ASSERT_TRUE(f.ready);
    // 8 MiB without a line break (a minified file, base64 -w0), as the stream delivers it.
    QByteArray line;
    for (int i = 0; line.size() < 8 * 1024 * 1024; ++i)
        line += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ+/" + QByteArray::number(i % 1000);
    line.truncate(8 * 1024 * 1024);
    // The added 10 is the length of the CR LF, "next", CR LF and "$ " sent after the line.
    const qint64 end = f.manager.outputLength() + line.size() + 10;
    for (qsizetype at = 0; at < line.size(); at += 64 * 1024)
        f.peer.sendOutput(line.mid(at, 64 * 1024));
    f.peer.sendOutput("\r\nnext\r\n$ ");
    ASSERT_TRUE(waitUntil([&] { return f.terminal->lastProcessedLength() >= end; }, "the line shown", 60'000));

    QPlainTextEdit *text = f.terminal->textView();
    QTextDocument *document = text->document();
    // However the 8 MiB line was kept, the document stays within this bound, and the loop below
    // checks that no block exceeds maxLineLength.
    EXPECT_LE(document->characterCount(), TerminalView::scrollbackCharacters + 1'000'000 + 1'000);
    int longest = 0;
    for (QTextBlock block = document->firstBlock(); block.isValid(); block = block.next())
        longest = std::max(longest, block.length() - 1);
    EXPECT_LE(longest, TerminalView::maxLineLength);
    EXPECT_EQ(document->lastBlock().text(), QStringLiteral("$ "));
    EXPECT_EQ(document->lastBlock().previous().text(), QStringLiteral("next"));

    // A selection across the last three pieces of the line copies the original text, with line
    // breaks only where it had them.
    const QTextBlock last = document->lastBlock().previous().previous();
    const QTextBlock from = last.previous().previous();
    // This counts the characters from offset 10 of the third-last piece to its end, plus the whole
    // last two pieces; the copy must be exactly that many final characters of the line, followed
    // by the two lines after it.
    const int tail = from.length() - 1 - 10 + last.previous().length() - 1 + last.length() - 1;
    QTextCursor cursor(document);
    cursor.setPosition(from.position() + 10);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    text->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(line.right(tail) + "\nnext\n$ "));
}
