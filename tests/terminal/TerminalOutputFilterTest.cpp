/*
 * Tests the terminal output filter, which turns a byte stream into display text. It drops escape
 * sequences, decodes UTF-8 with replacement characters for bad bytes, turns CR LF into one line
 * break and lets lone CR, BS and BEL through. Each case is fed as a list of chunks through one
 * filter, so the state kept between calls is tested for sequences, characters and CR LF pairs cut
 * at a chunk boundary. A second test checks the bracketed-paste flag the filter keeps from private
 * mode 2004.
 */
#include "terminal/TerminalOutputFilter.h"

#include <QList>

#include <gtest/gtest.h>

namespace {

// Feeds the chunks in order through one filter; the text of all of them.
QString filtered(const QList<QByteArray> &chunks)
{
    // One filter serves every chunk, so a sequence or character split between chunks is finished
    // by the next call; a fresh filter per chunk would lose it.
    TerminalOutputFilter filter;
    QString out;
    for (const QByteArray &chunk : chunks)
        filter.filter(chunk, out);
    return out;
}

} // namespace

TEST(TerminalOutputFilter, removesSequencesAndKeepsText)
{
    struct Case {
        const char *name;
        QList<QByteArray> chunks;
        QString expected;
    };
    const QList<Case> cases{
        {"colour change between letters", {"\x61\x1b[31m\x62"}, "ab"},
        {"title ended by BEL", {"x\x1b]0;t\x07y"}, "xy"},
        {"title ended by ESC \\", {"x\x1b]0;t\x1b\\y"}, "xy"},
        {"character set: ESC ( B", {"x\x1b(By"}, "xy"},
        {"line drawing set: ESC ( 0 keeps the next character", {"x\x1b(0qy"}, "xqy"},
        {"ESC inside a CSI starts a new sequence", {"a\x1b[12\x1b[31mb"}, "ab"},
        {"ESC after an intermediate starts a new sequence", {"a\x1b(\x1b[0mb"}, "ab"},
        {"CSI ends at the tilde", {"\x1b[2~abc"}, "abc"},
        {"DCS, APC, PM, SOS strings", {"a\x1bPq#0\x1b\\b\x1b_x\x07" "c\x1b^y\x07" "d\x1bXz\x1b\\e"}, "abcde"},
        {"private mode and cursor keys", {"\x1b[?25l\x1b[Hhi\x1b[K"}, "hi"},
        {"two-byte escape", {"a\x1b" "7b\x1b" "8c"}, "abc"},
        {"CSI split after ESC [", {"\x1b[3", "1mz"}, "z"},
        {"CSI split after ESC", {"q\x1b", "[0mr"}, "qr"},
        {"OSC split in its text", {"\x1b]0;ti", "tle\x07ok"}, "ok"},
        {"UTF-8 split in two", {"\xc3", "\xa9"}, QString::fromUtf8("\xc3\xa9")},
        {"UTF-8 split in three", {"\xe2\x82", "\xac!"}, QString::fromUtf8("\xe2\x82\xac!")},
        {"invalid UTF-8", {"a\xff" "b"}, QString::fromUtf8("a\xef\xbf\xbd" "b")},
        {"cut-off invalid sequence keeps the next character", {"\xee", ";x"}, QString::fromUtf8("\xef\xbf\xbd;x")},
        {"CR LF is one break", {"a\r\nb\nc"}, "a\nb\nc"},
        {"CR LF split", {"a\r", "\nb"}, "a\nb"},
        {"lone CR, BS and BEL stay", {"a\rb\x08\x07"}, "a\rb\x08\x07"},
        {"CR kept across a sequence", {"x\r\x1b[K\n"}, "x\n"},
        {"control inside CSI still acts", {"\x1b[1\n2m"}, "\n"},
        {"CAN cancels a sequence", {"\x1b[12\x18z"}, "z"},
    };
    // The case name goes into the failure message, so a mismatch names its case.
    for (const Case &c : cases)
        EXPECT_EQ(filtered(c.chunks), c.expected) << c.name;
}

TEST(TerminalOutputFilter, tracksBracketedPaste)
{
    TerminalOutputFilter filter;
    EXPECT_FALSE(filter.bracketedPaste());
    // The set sequence is cut inside its number, so the flag turns on only once the final h
    // arrives in the next call.
    filter.filter(QByteArray("\x1b[?20"));
    filter.filter(QByteArray("04h$ "));
    EXPECT_TRUE(filter.bracketedPaste());
    // 2004 is found as the second parameter of a list, and the final l resets it.
    filter.filter(QByteArray("\x1b[?1;2004l"));
    EXPECT_FALSE(filter.bracketedPaste());
    filter.filter(QByteArray("\x1b[2004h"));  // not a private mode
    EXPECT_FALSE(filter.bracketedPaste());
}
