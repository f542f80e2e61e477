#pragma once

#include "rfb/RFBPixelFormat.h"

#include <QString>

// The server's ServerInit message: the desktop size, the server's own pixel format (not the one
// the client then asks for) and the desktop name.
struct RFBServerInit {
    quint16 width = 0;
    quint16 height = 0;
    RFBPixelFormat pixelFormat;
    QString name;

    bool operator==(const RFBServerInit &) const = default;
};
