/*
 * Maps a key press, given as a Qt key code and modifiers, to what the terminal does with it and to
 * the bytes sent for it. actionFor sets apart a few Ctrl+Shift combinations and Shift+Insert and
 * sends everything else. bytesFor builds the bytes for a sent key. overridesShortcut asks
 * actionFor first and claims only keys that are sent. pasteBytes wraps clipboard text.
 */
#include "terminal/TerminalKeyTable.h"

namespace TerminalKeyTable {

namespace {

// The fixed keys; they win over the event's text.
QByteArray fixedBytes(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QByteArray("\r");
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return QByteArray("\t");
    case Qt::Key_Backspace:
        return QByteArray("\x7f");
    case Qt::Key_Escape:
        return QByteArray("\x1b");
    case Qt::Key_Up:
        return QByteArray("\x1b[A");
    case Qt::Key_Down:
        return QByteArray("\x1b[B");
    case Qt::Key_Right:
        return QByteArray("\x1b[C");
    case Qt::Key_Left:
        return QByteArray("\x1b[D");
    case Qt::Key_Home:
        return QByteArray("\x1b[H");
    case Qt::Key_End:
        return QByteArray("\x1b[F");
    case Qt::Key_PageUp:
        return QByteArray("\x1b[5~");
    case Qt::Key_PageDown:
        return QByteArray("\x1b[6~");
    case Qt::Key_Delete:
        return QByteArray("\x1b[3~");
    default:
        return {};
    }
}

// True only when Control and Shift are held and neither Alt nor Meta is; flags outside these four,
// such as KeypadModifier, do not count.
bool ctrlShift(Qt::KeyboardModifiers modifiers)
{
    const auto held = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier
                                   | Qt::MetaModifier);
    return held == (Qt::ControlModifier | Qt::ShiftModifier);
}

} // namespace

Action actionFor(int key, Qt::KeyboardModifiers modifiers)
{
    if (ctrlShift(modifiers)) {
        switch (key) {
        case Qt::Key_C:
            return Action::copy;
        case Qt::Key_V:
            return Action::paste;
        case Qt::Key_N:
        case Qt::Key_W:
        case Qt::Key_Q:
        case Qt::Key_L:
            return Action::window;
        default:
            break;
        }
    }
    // Meta is not in this mask, so Meta held with Shift+Insert still pastes, while Ctrl or Alt
    // does not.
    const auto held = modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    if (key == Qt::Key_Insert && held == Qt::ShiftModifier)
        return Action::paste;
    return Action::send;
}

QByteArray bytesFor(int key, Qt::KeyboardModifiers modifiers, const QString &text)
{
    const bool alt = modifiers.testFlag(Qt::AltModifier);
    // This check comes before fixedBytes, and Shift does not matter here: Ctrl+C gives 0x43 - 0x41
    // + 1 = 3, the byte 0x03, and Alt+Ctrl+C gives ESC then 0x03.
    if (modifiers.testFlag(Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        QByteArray bytes(1, char(key - Qt::Key_A + 1));
        return alt ? QByteArray("\x1b") + bytes : bytes;
    }
    // Fixed keys ignore Alt and the event's text.
    const QByteArray fixed = fixedBytes(key);
    if (!fixed.isEmpty())
        return fixed;
    if (text.isEmpty())
        return {};
    const QByteArray bytes = text.toUtf8();
    return alt ? QByteArray("\x1b") + bytes : bytes;
}

bool overridesShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    // Copy, paste and window keys are not claimed, so a window shortcut bound to them can act.
    if (actionFor(key, modifiers) != Action::send)
        return false;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab)
        return true;
    const bool modifierAlone = key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt
                               || key == Qt::Key_Meta || key == Qt::Key_AltGr;
    // Pressing Ctrl itself already carries ControlModifier, so the modifier keys alone are left
    // out; bytesFor gives them nothing to send anyway.
    return modifiers.testFlag(Qt::ControlModifier) && !modifierAlone;
}

QByteArray pasteBytes(const QString &text, bool bracketed)
{
    if (!bracketed)
        return text.toUtf8();
    QString inner = text;
    // With every ESC gone, the text cannot hold ESC[201~ and close the bracket before its end.
    inner.remove(QChar(0x1B));
    return QByteArray("\x1b[200~") + inner.toUtf8() + QByteArray("\x1b[201~");
}

} // namespace TerminalKeyTable
