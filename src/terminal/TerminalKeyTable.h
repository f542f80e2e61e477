#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

// What a key press in the terminal does, and the bytes a VT-style keyboard sends for it. Plain
// code: the terminal view feeds it the key event's parts.
namespace TerminalKeyTable {

enum class Action {
    send,    // send bytesFor() to the remote side
    copy,    // Ctrl+Shift+C: copy the selection
    paste,   // Ctrl+Shift+V, Shift+Insert: paste the clipboard
    window,  // Ctrl+Shift+N, W, Q, L: left to the window's shortcuts
};

Action actionFor(int key, Qt::KeyboardModifiers modifiers);

// Ctrl+letter gives its control byte (Ctrl+A 0x01 ... Ctrl+Z 0x1A); Return, Tab, Backtab,
// Backspace, Escape and the cursor and editing keys give their fixed bytes whatever the
// modifiers; any other key its composed text as UTF-8. Alt puts ESC before the text or the
// control byte. Empty: the key sends nothing (a modifier alone, a key without text).
QByteArray bytesFor(int key, Qt::KeyboardModifiers modifiers, const QString &text);

// Whether the terminal takes the key before window shortcuts do (ShortcutOverride): Ctrl keys
// other than the window's and the clipboard's (Ctrl+Shift+N, W, Q, L, C, V), Tab and Backtab.
bool overridesShortcut(int key, Qt::KeyboardModifiers modifiers);

// Text to send for a paste: inside ESC[200~ ... ESC[201~ with every ESC removed when the remote
// side asked for bracketed paste, else the text as it is; UTF-8.
QByteArray pasteBytes(const QString &text, bool bracketed);

} // namespace TerminalKeyTable
