#pragma once

#include <cstdint>

// Pointer flags carried by RemoteDesktopInputHandler::sendMouseEvent (the RDP wire values). The
// canvas sets them; the RDP session passes them on unchanged and the VNC session translates them.
namespace PointerFlags {
inline constexpr uint16_t Move = 0x0800;
inline constexpr uint16_t Down = 0x8000;
inline constexpr uint16_t Button1 = 0x1000; // left
inline constexpr uint16_t Button2 = 0x2000; // right
inline constexpr uint16_t Wheel = 0x0200;
inline constexpr uint16_t WheelNegative = 0x0100;
// The wheel rotation: a 9-bit two's-complement value whose sign bit is WheelNegative.
inline constexpr uint16_t WheelRotationMask = 0x01FF;
} // namespace PointerFlags

// What the remote-desktop canvas reports input to, whatever protocol is behind it. Called on the
// GUI thread, one call per event; an implementation that is not connected drops input silently.
class RemoteDesktopInputHandler {
public:
    virtual ~RemoteDesktopInputHandler() = default;

    // Remote desktop size in pixels; 0 or less before the first frame.
    virtual int desktopWidth() const = 0;
    virtual int desktopHeight() const = 0;

    // One key transition, as a macOS virtual key code (see MacKeyCode).
    virtual void sendKeyEvent(uint16_t macKeyCode, bool isDown) = 0;
    // The same, with the X11 keysym that the local keyboard layout made of the key, or 0 where the
    // platform gives none. Protocols that carry scan codes ignore the keysym: by default this is
    // sendKeyEvent().
    virtual void sendLocalKeyEvent(uint16_t macKeyCode, uint32_t localKeysym, bool isDown)
    {
        (void)localKeysym;
        sendKeyEvent(macKeyCode, isDown);
    }

    // One pointer event in desktop coordinates, flags as in PointerFlags.
    virtual void sendMouseEvent(uint16_t flags, uint16_t x, uint16_t y) = 0;
};
