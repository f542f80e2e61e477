#include "platform/MacKeyCode.h"

#include <qnamespace.h>

#include <algorithm>
#include <array>

namespace MacKeyCode {
namespace {

// X11 key code -> macOS code. Where a PC key has no key of its own on a Mac keyboard, the Mac key
// that sits in its place stands in: Insert is Help, Print Screen F13, Pause F15, Num Lock the
// keypad's Clear, the 102nd key the ISO section key, the keypad's comma its decimal point.
constexpr std::array<NativeEntry, 108> table = {{
    {9, 0x35},   // Escape
    {10, 0x12},  {11, 0x13}, {12, 0x14}, {13, 0x15}, {14, 0x17}, // 1 2 3 4 5
    {15, 0x16},  {16, 0x1A}, {17, 0x1C}, {18, 0x19}, {19, 0x1D}, // 6 7 8 9 0
    {20, 0x1B},  // minus
    {21, 0x18},  // equal
    {22, 0x33},  // Backspace (Mac "Delete")
    {23, 0x30},  // Tab
    {24, 0x0C},  {25, 0x0D}, {26, 0x0E}, {27, 0x0F}, {28, 0x11}, // q w e r t
    {29, 0x10},  {30, 0x20}, {31, 0x22}, {32, 0x1F}, {33, 0x23}, // y u i o p
    {34, 0x21},  // [
    {35, 0x1E},  // ]
    {36, 0x24},  // Return
    {37, 0x3B},  // left Control
    {38, 0x00},  {39, 0x01}, {40, 0x02}, {41, 0x03}, {42, 0x05}, // a s d f g
    {43, 0x04},  {44, 0x26}, {45, 0x28}, {46, 0x25},             // h j k l
    {47, 0x29},  // ;
    {48, 0x27},  // '
    {49, 0x32},  // `
    {50, 0x38},  // left Shift
    {51, 0x2A},  // backslash
    {52, 0x06},  {53, 0x07}, {54, 0x08}, {55, 0x09}, {56, 0x0B}, // z x c v b
    {57, 0x2D},  {58, 0x2E},                                     // n m
    {59, 0x2B},  // ,
    {60, 0x2F},  // .
    {61, 0x2C},  // /
    {62, 0x3C},  // right Shift
    {63, 0x43},  // keypad *
    {64, 0x3A},  // left Alt (Option)
    {65, 0x31},  // Space
    {66, 0x39},  // Caps Lock
    {67, 0x7A},  {68, 0x78}, {69, 0x63}, {70, 0x76}, {71, 0x60}, // F1 - F5
    {72, 0x61},  {73, 0x62}, {74, 0x64}, {75, 0x65}, {76, 0x6D}, // F6 - F10
    {77, 0x47},  // Num Lock (keypad Clear)
    {79, 0x59},  {80, 0x5B}, {81, 0x5C}, // keypad 7 8 9
    {82, 0x4E},  // keypad -
    {83, 0x56},  {84, 0x57}, {85, 0x58}, // keypad 4 5 6
    {86, 0x45},  // keypad +
    {87, 0x53},  {88, 0x54}, {89, 0x55}, // keypad 1 2 3
    {90, 0x52},  // keypad 0
    {91, 0x41},  // keypad decimal
    {94, 0x0A},  // 102nd key (ISO section)
    {95, 0x67},  // F11
    {96, 0x6F},  // F12
    {104, 0x4C}, // keypad Enter
    {106, 0x4B}, // keypad /
    {107, 0x69}, // Print Screen (F13)
    {108, 0x3D}, // right Alt / AltGr (right Option)
    {110, 0x73}, // Home
    {111, 0x7E}, // Up
    {112, 0x74}, // Page Up
    {113, 0x7B}, // Left
    {114, 0x7C}, // Right
    {115, 0x77}, // End
    {116, 0x7D}, // Down
    {117, 0x79}, // Page Down
    {118, 0x72}, // Insert (Help)
    {119, 0x75}, // Delete (forward delete)
    {127, 0x71}, // Pause (F15)
    {133, 0x37}, // left Super (Command)
    {134, 0x36}, // right Super (right Command)
    {192, 0x6B}, // F14
    {194, 0x6A}, // F16
    {195, 0x40}, // F17
    {196, 0x4F}, // F18
    {197, 0x50}, // F19
    {198, 0x5A}, // F20
}};

static_assert(std::is_sorted(table.begin(), table.end(),
                             [](NativeEntry a, NativeEntry b) { return a.x11KeyCode < b.x11KeyCode; }));

struct QtKeyEntry {
    int qtKey;
    uint8_t macKeyCode;
};

// US layout: the unshifted and shifted character of a key give the same code.
constexpr QtKeyEntry qtKeys[] = {
    {Qt::Key_A, 0x00}, {Qt::Key_S, 0x01}, {Qt::Key_D, 0x02}, {Qt::Key_F, 0x03}, {Qt::Key_H, 0x04},
    {Qt::Key_G, 0x05}, {Qt::Key_Z, 0x06}, {Qt::Key_X, 0x07}, {Qt::Key_C, 0x08}, {Qt::Key_V, 0x09},
    {Qt::Key_B, 0x0B}, {Qt::Key_Q, 0x0C}, {Qt::Key_W, 0x0D}, {Qt::Key_E, 0x0E}, {Qt::Key_R, 0x0F},
    {Qt::Key_Y, 0x10}, {Qt::Key_T, 0x11}, {Qt::Key_O, 0x1F}, {Qt::Key_U, 0x20}, {Qt::Key_I, 0x22},
    {Qt::Key_P, 0x23}, {Qt::Key_L, 0x25}, {Qt::Key_J, 0x26}, {Qt::Key_K, 0x28}, {Qt::Key_N, 0x2D},
    {Qt::Key_M, 0x2E},
    {Qt::Key_1, 0x12}, {Qt::Key_Exclam, 0x12}, {Qt::Key_2, 0x13}, {Qt::Key_At, 0x13},
    {Qt::Key_3, 0x14}, {Qt::Key_NumberSign, 0x14}, {Qt::Key_4, 0x15}, {Qt::Key_Dollar, 0x15},
    {Qt::Key_5, 0x17}, {Qt::Key_Percent, 0x17}, {Qt::Key_6, 0x16}, {Qt::Key_AsciiCircum, 0x16},
    {Qt::Key_7, 0x1A}, {Qt::Key_Ampersand, 0x1A}, {Qt::Key_8, 0x1C}, {Qt::Key_Asterisk, 0x1C},
    {Qt::Key_9, 0x19}, {Qt::Key_ParenLeft, 0x19}, {Qt::Key_0, 0x1D}, {Qt::Key_ParenRight, 0x1D},
    {Qt::Key_Minus, 0x1B}, {Qt::Key_Underscore, 0x1B}, {Qt::Key_Equal, 0x18}, {Qt::Key_Plus, 0x18},
    {Qt::Key_BracketLeft, 0x21}, {Qt::Key_BraceLeft, 0x21}, {Qt::Key_BracketRight, 0x1E},
    {Qt::Key_BraceRight, 0x1E}, {Qt::Key_Backslash, 0x2A}, {Qt::Key_Bar, 0x2A},
    {Qt::Key_Semicolon, 0x29}, {Qt::Key_Colon, 0x29}, {Qt::Key_Apostrophe, 0x27},
    {Qt::Key_QuoteDbl, 0x27}, {Qt::Key_Comma, 0x2B}, {Qt::Key_Less, 0x2B}, {Qt::Key_Period, 0x2F},
    {Qt::Key_Greater, 0x2F}, {Qt::Key_Slash, 0x2C}, {Qt::Key_Question, 0x2C},
    {Qt::Key_QuoteLeft, 0x32}, {Qt::Key_AsciiTilde, 0x32},
    {Qt::Key_Return, 0x24}, {Qt::Key_Enter, 0x24}, {Qt::Key_Tab, 0x30}, {Qt::Key_Backtab, 0x30},
    {Qt::Key_Space, 0x31}, {Qt::Key_Backspace, 0x33}, {Qt::Key_Escape, 0x35},
    {Qt::Key_Shift, Shift}, {Qt::Key_Control, Control}, {Qt::Key_Alt, Option},
    {Qt::Key_AltGr, 0x3D}, {Qt::Key_Meta, Command}, {Qt::Key_Super_L, Command},
    {Qt::Key_Super_R, 0x36}, {Qt::Key_CapsLock, CapsLock}, {Qt::Key_NumLock, 0x47},
    {Qt::Key_F1, 0x7A}, {Qt::Key_F2, 0x78}, {Qt::Key_F3, 0x63}, {Qt::Key_F4, 0x76},
    {Qt::Key_F5, 0x60}, {Qt::Key_F6, 0x61}, {Qt::Key_F7, 0x62}, {Qt::Key_F8, 0x64},
    {Qt::Key_F9, 0x65}, {Qt::Key_F10, 0x6D}, {Qt::Key_F11, 0x67}, {Qt::Key_F12, 0x6F},
    {Qt::Key_F14, 0x6B}, {Qt::Key_F16, 0x6A}, {Qt::Key_F17, 0x40}, {Qt::Key_F18, 0x4F},
    {Qt::Key_F19, 0x50}, {Qt::Key_F20, 0x5A},
    {Qt::Key_Print, 0x69}, {Qt::Key_Pause, 0x71}, {Qt::Key_Insert, 0x72}, {Qt::Key_Delete, 0x75},
    {Qt::Key_Home, 0x73}, {Qt::Key_End, 0x77}, {Qt::Key_PageUp, 0x74}, {Qt::Key_PageDown, 0x79},
    {Qt::Key_Left, 0x7B}, {Qt::Key_Right, 0x7C}, {Qt::Key_Down, 0x7D}, {Qt::Key_Up, 0x7E},
};

// Keys that the keypad sends with Qt::KeypadModifier.
constexpr QtKeyEntry keypadKeys[] = {
    {Qt::Key_0, 0x52}, {Qt::Key_1, 0x53}, {Qt::Key_2, 0x54}, {Qt::Key_3, 0x55},
    {Qt::Key_4, 0x56}, {Qt::Key_5, 0x57}, {Qt::Key_6, 0x58}, {Qt::Key_7, 0x59},
    {Qt::Key_8, 0x5B}, {Qt::Key_9, 0x5C}, {Qt::Key_Period, 0x41}, {Qt::Key_Comma, 0x41},
    {Qt::Key_Asterisk, 0x43}, {Qt::Key_Plus, 0x45}, {Qt::Key_Minus, 0x4E},
    {Qt::Key_Slash, 0x4B}, {Qt::Key_Enter, 0x4C},
};

template <std::size_t N>
std::optional<uint16_t> lookUp(const QtKeyEntry (&entries)[N], int qtKey)
{
    for (const QtKeyEntry &entry : entries) {
        if (entry.qtKey == qtKey)
            return entry.macKeyCode;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint16_t> fromNativeKeyCode(uint32_t x11KeyCode)
{
    const auto found = std::lower_bound(table.begin(), table.end(), x11KeyCode,
                                        [](NativeEntry e, uint32_t code) { return e.x11KeyCode < code; });
    if (found == table.end() || found->x11KeyCode != x11KeyCode)
        return std::nullopt;
    return found->macKeyCode;
}

std::optional<uint16_t> fromQtKey(int qtKey, bool keypad)
{
    if (keypad) {
        if (const auto code = lookUp(keypadKeys, qtKey))
            return code;
    }
    return lookUp(qtKeys, qtKey);
}

std::span<const NativeEntry> nativeTable()
{
    return table;
}

} // namespace MacKeyCode
