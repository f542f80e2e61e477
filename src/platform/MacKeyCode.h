#pragma once

#include <cstdint>
#include <optional>
#include <span>

// macOS virtual key codes, the key codes that RemoteDesktopInputHandler carries, and the tables
// that turn a local key into one. Plain code, any thread.
namespace MacKeyCode {

// Modifier keys; the canvas reports right-hand modifiers with these left-hand codes, except
// right Option (AltGr), which layouts use to type characters and so keeps its own code.
inline constexpr uint16_t Command = 55;
inline constexpr uint16_t Shift = 56;
inline constexpr uint16_t CapsLock = 57;
inline constexpr uint16_t Option = 58;
inline constexpr uint16_t Control = 59;
inline constexpr uint16_t RightOption = 61;

// One entry of the native table: an X11 (XKB) key code, that is the evdev code + 8.
struct NativeEntry {
    uint8_t x11KeyCode;
    uint8_t macKeyCode;
};

// The physical key with this X11 key code (QKeyEvent::nativeScanCode() on X11 and Wayland),
// whatever the keyboard layout; none for a key without a macOS code.
std::optional<uint16_t> fromNativeKeyCode(uint32_t x11KeyCode);

// For events without a native code (synthetic ones): the key that produces `qtKey` on a US
// layout. `keypad` is the event's Qt::KeypadModifier.
std::optional<uint16_t> fromQtKey(int qtKey, bool keypad);

// Every entry of the native table, in X11 key code order.
std::span<const NativeEntry> nativeTable();

} // namespace MacKeyCode
