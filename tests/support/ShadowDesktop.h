#pragma once

#include "support/RdpShadowServer.h"
#include "support/XvfbDisplay.h"

#include <QString>

// The RDP peer of a test suite: a private Xvfb display filled with #3366cc and the FreeRDP shadow
// server sharing it. `startError` says why it could not start (empty when it did).
struct ShadowDesktop {
    XvfbDisplay display;
    RdpShadowServer server;
    QString startError;

    ShadowDesktop()
    {
        QString error;
        if (!display.start(error) || !display.setRootColour(QStringLiteral("#3366cc"))
            || !server.start(display.name(), error))
            startError = error.isEmpty() ? QStringLiteral("xsetroot failed") : error;
    }
};
