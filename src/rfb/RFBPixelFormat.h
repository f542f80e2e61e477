#pragma once

#include <QtGlobal>

// The 13 meaningful bytes of an RFB pixel format, in wire order.
struct RFBPixelFormat {
    quint8 bitsPerPixel = 0;
    quint8 depth = 0;
    bool bigEndian = false; // any non-zero wire byte reads as true
    bool trueColor = false;
    quint16 redMax = 0;
    quint16 greenMax = 0;
    quint16 blueMax = 0;
    quint8 redShift = 0;
    quint8 greenShift = 0;
    quint8 blueShift = 0;

    bool operator==(const RFBPixelFormat &) const = default;
};
