#pragma once

#include <QtGlobal>

// The header of one rectangle of a FramebufferUpdate. Its pixels are not kept here: the reader
// writes them into the framebuffer as they arrive.
struct RFBRect {
    static constexpr qint32 raw = 0;
    static constexpr qint32 copyRect = 1;

    quint16 x = 0;
    quint16 y = 0;
    quint16 width = 0;
    quint16 height = 0;
    qint32 encoding = raw; // raw or copyRect; no other value is ever stored
    // CopyRect only: where the rectangle was copied from in the framebuffer.
    quint16 sourceX = 0;
    quint16 sourceY = 0;

    bool operator==(const RFBRect &) const = default;
};
