#pragma once

#include "platform/RemoteDesktopInputHandler.h"

#include <QObject>

#include <cstdint>
#include <ostream>
#include <vector>

// An input handler that records every call, with a desktop size the test sets. A QObject, like
// the real session managers, so the canvas can notice its destruction.
class RecordingInputHandler : public QObject, public RemoteDesktopInputHandler
{
public:
    struct Call {
        enum Kind { key, mouse } kind;
        uint16_t codeOrFlags;
        bool isDown = false; // keys
        uint16_t x = 0, y = 0; // pointer
        bool operator==(const Call &) const = default;
    };

    static Call key(uint16_t code, bool isDown) { return {Call::key, code, isDown, 0, 0}; }
    static Call mouse(uint16_t flags, uint16_t x, uint16_t y) { return {Call::mouse, flags, false, x, y}; }

    int width = 1920;
    int height = 1080;
    std::vector<Call> calls;

    int desktopWidth() const override { return width; }
    int desktopHeight() const override { return height; }
    void sendKeyEvent(uint16_t macKeyCode, bool isDown) override { calls.push_back(key(macKeyCode, isDown)); }
    void sendMouseEvent(uint16_t flags, uint16_t x, uint16_t y) override { calls.push_back(mouse(flags, x, y)); }
};

inline std::ostream &operator<<(std::ostream &out, const RecordingInputHandler::Call &call)
{
    if (call.kind == RecordingInputHandler::Call::key)
        return out << "key(" << call.codeOrFlags << (call.isDown ? ", down)" : ", up)");
    return out << "mouse(0x" << std::hex << call.codeOrFlags << std::dec << ", " << call.x << ", " << call.y << ")";
}
