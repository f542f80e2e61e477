// The input half of VNCSessionManager: canvas keys as X11 keysyms and pointer flags as RFB button
// masks, each sent at once while connected.

#include "vnc/VNCSessionManager.h"

#include "platform/MacKeyCode.h"
#include "rfb/RFBProtocolHandler.h"

#include <QHash>

#include <exception>

namespace {

struct KeyEntry {
    uint16_t keyCode;
    quint32 keysym;
    quint32 shifted; // the keysym with Shift held on a US layout; 0: the same key
};

// Physical keys (macOS key codes) and their X11 keysyms, US layout; no keypad keys, no F13 and up.
constexpr KeyEntry keyTable[] = {
    { 0, 0x61, 0x41 }, { 1, 0x73, 0x53 }, { 2, 0x64, 0x44 }, { 3, 0x66, 0x46 },
    { 4, 0x68, 0x48 }, { 5, 0x67, 0x47 }, { 6, 0x7A, 0x5A }, { 7, 0x78, 0x58 },
    { 8, 0x63, 0x43 }, { 9, 0x76, 0x56 }, { 11, 0x62, 0x42 }, { 12, 0x71, 0x51 },
    { 13, 0x77, 0x57 }, { 14, 0x65, 0x45 }, { 15, 0x72, 0x52 }, { 16, 0x79, 0x59 },
    { 17, 0x74, 0x54 }, { 18, 0x31, 0x21 }, { 19, 0x32, 0x40 }, { 20, 0x33, 0x23 },
    { 21, 0x34, 0x24 }, { 22, 0x36, 0x5E }, { 23, 0x35, 0x25 }, { 24, 0x3D, 0x2B },
    { 25, 0x39, 0x28 }, { 26, 0x37, 0x26 }, { 27, 0x2D, 0x5F }, { 28, 0x38, 0x2A },
    { 29, 0x30, 0x29 }, { 30, 0x5D, 0x7D }, { 31, 0x6F, 0x4F }, { 32, 0x75, 0x55 },
    { 33, 0x5B, 0x7B }, { 34, 0x69, 0x49 }, { 35, 0x70, 0x50 }, { 37, 0x6C, 0x4C },
    { 38, 0x6A, 0x4A }, { 39, 0x27, 0x22 }, { 40, 0x6B, 0x4B }, { 41, 0x3B, 0x3A },
    { 42, 0x5C, 0x7C }, { 43, 0x2C, 0x3C }, { 44, 0x2F, 0x3F }, { 45, 0x6E, 0x4E },
    { 46, 0x6D, 0x4D }, { 47, 0x2E, 0x3E }, { 50, 0x60, 0x7E },
    { 49, 0x20, 0 }, // Space
    { 36, 0xFF0D, 0 }, // Return
    { 52, 0xFF0D, 0 }, // Enter
    { 48, 0xFF09, 0 }, // Tab
    { 51, 0xFF08, 0 }, // BackSpace
    { 53, 0xFF1B, 0 }, // Escape
    { 117, 0xFFFF, 0 }, // Delete
    { 115, 0xFF50, 0 }, // Home
    { 119, 0xFF57, 0 }, // End
    { 116, 0xFF55, 0 }, // Page_Up
    { 121, 0xFF56, 0 }, // Page_Down
    { 123, 0xFF51, 0 }, // Left
    { 124, 0xFF53, 0 }, // Right
    { 125, 0xFF54, 0 }, // Down
    { 126, 0xFF52, 0 }, // Up
    { 56, 0xFFE1, 0 }, // Shift_L
    { 60, 0xFFE2, 0 }, // Shift_R
    { 59, 0xFFE3, 0 }, // Control_L
    { 62, 0xFFE4, 0 }, // Control_R
    { 58, 0xFFE9, 0 }, // Alt_L
    { 61, 0xFFEA, 0 }, // Alt_R
    { 55, 0xFFE7, 0 }, // Meta_L
    { 54, 0xFFE8, 0 }, // Meta_R
    { 57, 0xFFE5, 0 }, // Caps_Lock
    { 122, 0xFFBE, 0 }, { 120, 0xFFBF, 0 }, { 99, 0xFFC0, 0 }, { 118, 0xFFC1, 0 }, // F1-F4
    { 96, 0xFFC2, 0 }, { 97, 0xFFC3, 0 }, { 98, 0xFFC4, 0 }, { 100, 0xFFC5, 0 }, // F5-F8
    { 101, 0xFFC6, 0 }, { 109, 0xFFC7, 0 }, { 103, 0xFFC8, 0 }, { 111, 0xFFC9, 0 }, // F9-F12
};
static_assert(std::size(keyTable) == 83);

const QHash<uint16_t, KeyEntry> &keysymTable()
{
    static const QHash<uint16_t, KeyEntry> table = [] {
        QHash<uint16_t, KeyEntry> byCode;
        for (const KeyEntry &entry : keyTable)
            byCode.insert(entry.keyCode, entry);
        return byCode;
    }();
    return table;
}

constexpr uint16_t rightShift = 60;
constexpr quint8 leftButton = 1;
constexpr quint8 rightButton = 4;
constexpr quint8 wheelUp = 8;
constexpr quint8 wheelDown = 16;

} // namespace

std::optional<quint32> VNCSessionManager::keysym(uint16_t macKeyCode, bool shifted)
{
    const auto found = keysymTable().constFind(macKeyCode);
    if (found == keysymTable().cend())
        return std::nullopt;
    return shifted && found->shifted ? found->shifted : found->keysym;
}

quint8 VNCSessionManager::buttonMask(quint8 mask, uint16_t flags)
{
    const bool down = flags & PointerFlags::Down;
    if (flags & PointerFlags::Button1)
        mask = down ? (mask | leftButton) : (mask & ~leftButton);
    if (flags & PointerFlags::Button2)
        mask = down ? (mask | rightButton) : (mask & ~rightButton);
    mask &= ~(wheelUp | wheelDown);
    if (flags & PointerFlags::Wheel)
        mask |= (flags & PointerFlags::WheelNegative) ? wheelDown : wheelUp;
    return mask;
}

void VNCSessionManager::updateButtonMask(uint16_t flags)
{
    m_currentButtonMask = buttonMask(m_currentButtonMask, flags);
}

void VNCSessionManager::sendKeyEvent(uint16_t macKeyCode, bool isDown)
{
    sendLocalKeyEvent(macKeyCode, 0, isDown);
}

void VNCSessionManager::sendLocalKeyEvent(uint16_t macKeyCode, uint32_t localKeysym, bool isDown)
{
    // Shift is followed even while not connected, so a key after connecting is shifted right.
    const unsigned shiftBit = macKeyCode == MacKeyCode::Shift ? 1u : macKeyCode == rightShift ? 2u : 0u;
    if (shiftBit)
        m_shiftKeys = isDown ? (m_shiftKeys | shiftBit) : (m_shiftKeys & ~shiftBit);
    if (!canSend())
        return;
    quint32 key = 0;
    if (!isDown) {
        // The server holds the keysym of the press: a release of another (Shift down, 1 down,
        // Shift up, 1 up: "!" then "1") would leave it pressed there.
        key = m_keysDown.take(macKeyCode);
    } else if (const auto held = m_keysDown.constFind(macKeyCode); held != m_keysDown.cend()) {
        key = *held; // a repeat of a held key
    } else {
        key = localKeysym != 0 ? localKeysym : keysym(macKeyCode, m_shiftKeys != 0).value_or(0);
        if (key != 0)
            m_keysDown.insert(macKeyCode, key);
    }
    if (key == 0)
        return;
    try {
        send(RFBProtocolHandler::keyEventMessage(isDown, key));
    } catch (const std::exception &) {
        // A lost key on a failing connection; the session reports the failure itself.
    }
}

void VNCSessionManager::sendMouseEvent(uint16_t flags, uint16_t x, uint16_t y)
{
    if (!canSend())
        return;
    updateButtonMask(flags);
    try {
        send(RFBProtocolHandler::pointerEventMessage(m_currentButtonMask, x, y));
        // A wheel step is a press and a release of its button: send the release at once, so
        // each step is one click on the server.
        if (m_currentButtonMask & (wheelUp | wheelDown)) {
            m_currentButtonMask &= ~(wheelUp | wheelDown);
            send(RFBProtocolHandler::pointerEventMessage(m_currentButtonMask, x, y));
        }
    } catch (const std::exception &) {
        // As for keys.
    }
}
