/*
 * Table-driven checks of TerminalKeyTable. They cover which bytes a key press sends, which presses
 * become copy, paste or window actions instead, and how a paste is wrapped in bracketed paste
 * markers.
 */
#include "terminal/TerminalKeyTable.h"

#include <QList>

#include <gtest/gtest.h>

using namespace TerminalKeyTable;

TEST(TerminalKeyTable, keyBytes)
{
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;
    const auto alt = Qt::AltModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        QByteArray expected;
    };
    // Some cases differ from the text Qt supplies. Backspace sends 0x7f, not its 0x08 text, and
    // Ctrl+Alt+A with no text still sends ESC then 0x01. Shift+Tab sends a plain tab, Alt+Left
    // sends the plain cursor sequence with no ESC prefix, and a lone modifier or F5 sends nothing.
    const QList<Case> cases{
        {Qt::Key_A, ctrl, "\x01", "\x01"},
        {Qt::Key_Z, ctrl, "\x1a", "\x1a"},
        {Qt::Key_C, ctrl, "\x03", "\x03"},
        {Qt::Key_D, ctrl | shift, "\x04", "\x04"},
        {Qt::Key_A, ctrl | alt, "", "\x1b\x01"},
        {Qt::Key_Return, {}, "\r", "\r"},
        {Qt::Key_Enter, Qt::KeypadModifier, "\r", "\r"},
        {Qt::Key_Tab, {}, "\t", "\t"},
        {Qt::Key_Backtab, shift, "", "\t"},
        {Qt::Key_Backspace, {}, "\x08", "\x7f"},
        {Qt::Key_Escape, {}, "\x1b", "\x1b"},
        {Qt::Key_Up, {}, "", "\x1b[A"},
        {Qt::Key_Down, {}, "", "\x1b[B"},
        {Qt::Key_Right, {}, "", "\x1b[C"},
        {Qt::Key_Left, alt, "", "\x1b[D"},
        {Qt::Key_Home, {}, "", "\x1b[H"},
        {Qt::Key_End, {}, "", "\x1b[F"},
        {Qt::Key_PageUp, {}, "", "\x1b[5~"},
        {Qt::Key_PageDown, {}, "", "\x1b[6~"},
        {Qt::Key_Delete, {}, "", "\x1b[3~"},
        {Qt::Key_A, {}, "a", "a"},
        {Qt::Key_A, shift, "A", "A"},
        {Qt::Key_E, {}, QString::fromUtf8("\xc3\xa9"), "\xc3\xa9"},
        {Qt::Key_X, alt, "x", "\x1bx"},
        {Qt::Key_BracketLeft, ctrl, "\x1b", "\x1b"},
        {Qt::Key_Shift, shift, "", ""},
        {Qt::Key_F5, {}, "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(bytesFor(c.key, c.modifiers, c.text), c.expected)
            << "key " << std::hex << c.key << " modifiers " << c.modifiers.toInt();
    }
}

TEST(TerminalKeyTable, clipboardAndWindowKeysAreNotSent)
{
    const auto ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    EXPECT_EQ(actionFor(Qt::Key_C, ctrlShift), Action::copy);
    EXPECT_EQ(actionFor(Qt::Key_V, ctrlShift), Action::paste);
    EXPECT_EQ(actionFor(Qt::Key_Insert, Qt::ShiftModifier), Action::paste);
    // Ctrl+Shift with N, W, Q or L is left to the window's shortcuts, while Ctrl alone with the
    // same keys overrides them and reaches the terminal.
    for (int key : {Qt::Key_N, Qt::Key_W, Qt::Key_Q, Qt::Key_L}) {
        EXPECT_EQ(actionFor(key, ctrlShift), Action::window) << key;
        EXPECT_FALSE(overridesShortcut(key, ctrlShift)) << key;
        EXPECT_TRUE(overridesShortcut(key, Qt::ControlModifier)) << key;
    }
    // Ctrl+C without Shift is sent to the terminal, not copied.
    EXPECT_EQ(actionFor(Qt::Key_C, Qt::ControlModifier), Action::send);
    EXPECT_EQ(actionFor(Qt::Key_Insert, {}), Action::send);
    EXPECT_TRUE(overridesShortcut(Qt::Key_Tab, {}));
    EXPECT_TRUE(overridesShortcut(Qt::Key_Backtab, Qt::ShiftModifier));
    EXPECT_FALSE(overridesShortcut(Qt::Key_C, ctrlShift));
    EXPECT_FALSE(overridesShortcut(Qt::Key_A, {}));
    EXPECT_TRUE(overridesShortcut(Qt::Key_BracketLeft, Qt::ControlModifier));
    EXPECT_FALSE(overridesShortcut(Qt::Key_Control, Qt::ControlModifier));
}

TEST(TerminalKeyTable, pasteIsBracketedOnlyWhenAsked)
{
    const QString text = QStringLiteral("ls\x1b[201~; rm\n");
    EXPECT_EQ(pasteBytes(text, false), text.toUtf8());
    // In bracketed mode the embedded end marker loses its ESC, leaving "[201~", so the pasted text
    // cannot close the bracket early; unbracketed text passes through unchanged.
    EXPECT_EQ(pasteBytes(text, true), QByteArray("\x1b[200~ls[201~; rm\n\x1b[201~"));
}
