// The native key table against WinPR's own tables: a key must reach an RDP server as the same
// scan code whether it goes through its macOS code (WinPR's Apple table, which the RDP session
// uses) or straight from its X11 code (WinPR's evdev table).

#include "platform/MacKeyCode.h"

#include <winpr/input.h>

#include <qnamespace.h>

#include <gtest/gtest.h>

namespace {

DWORD scanCodeOfAppleCode(uint16_t macKeyCode)
{
    const DWORD virtualKey = GetVirtualKeyCodeFromKeycode(macKeyCode + 8, KEYCODE_TYPE_APPLE);
    return GetVirtualScanCodeFromVirtualKeyCode(virtualKey, 4);
}

DWORD scanCodeOfX11Code(uint32_t x11KeyCode)
{
    const DWORD virtualKey = GetVirtualKeyCodeFromKeycode(x11KeyCode, KEYCODE_TYPE_EVDEV);
    return GetVirtualScanCodeFromVirtualKeyCode(virtualKey, 4);
}

} // namespace

TEST(MacKeyCodeTest, EveryNativeEntryGivesTheSameScanCodeAsWinPRsEvdevTable)
{
    for (const MacKeyCode::NativeEntry &entry : MacKeyCode::nativeTable()) {
        SCOPED_TRACE(testing::Message() << "X11 key code " << int(entry.x11KeyCode) << ", mac code 0x"
                                        << std::hex << int(entry.macKeyCode));
        const DWORD viaApple = scanCodeOfAppleCode(entry.macKeyCode);
        EXPECT_NE(viaApple, 0u) << "WinPR's Apple table does not know this code";
        EXPECT_EQ(viaApple, scanCodeOfX11Code(entry.x11KeyCode));
        EXPECT_EQ(MacKeyCode::fromNativeKeyCode(entry.x11KeyCode), entry.macKeyCode);
    }
}

TEST(MacKeyCodeTest, EveryKeyWinPRsAppleTableKnowsHasANativeEntry)
{
    // Whatever Mac key reaches the server as some scan code, the PC key with that scan code is in
    // the table (so no sendable key is missing from it).
    for (uint16_t mac = 0; mac < 128; ++mac) {
        const DWORD scanCode = scanCodeOfAppleCode(mac);
        if (scanCode == 0)
            continue;
        bool found = false;
        for (const MacKeyCode::NativeEntry &entry : MacKeyCode::nativeTable())
            found = found || scanCodeOfAppleCode(entry.macKeyCode) == scanCode;
        EXPECT_TRUE(found) << "no native entry reaches scan code 0x" << std::hex << scanCode << " (mac 0x" << mac
                           << ")";
    }
}

TEST(MacKeyCodeTest, UnknownNativeCodesAndQtKeyFallback)
{
    EXPECT_EQ(MacKeyCode::fromNativeKeyCode(0), std::nullopt);
    EXPECT_EQ(MacKeyCode::fromNativeKeyCode(8), std::nullopt);
    EXPECT_EQ(MacKeyCode::fromNativeKeyCode(105), std::nullopt); // right Control: the canvas collapses it
    EXPECT_EQ(MacKeyCode::fromNativeKeyCode(300), std::nullopt);

    struct Case {
        int key;
        bool keypad;
        std::optional<uint16_t> mac;
    };
    const Case cases[] = {
        {Qt::Key_A, false, 0x00},         {Qt::Key_Exclam, false, 0x12}, {Qt::Key_1, false, 0x12},
        {Qt::Key_1, true, 0x53},          {Qt::Key_Enter, true, 0x4C},   {Qt::Key_Return, false, 0x24},
        {Qt::Key_Tab, false, 0x30},       {Qt::Key_Backtab, false, 0x30}, {Qt::Key_F12, false, 0x6F},
        {Qt::Key_Left, false, 0x7B},      {Qt::Key_Delete, false, 0x75}, {Qt::Key_A, true, 0x00},
        {Qt::Key_Eacute, false, std::nullopt}, {Qt::Key_unknown, false, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MacKeyCode::fromQtKey(c.key, c.keypad), c.mac) << "Qt key 0x" << std::hex << c.key;
}
