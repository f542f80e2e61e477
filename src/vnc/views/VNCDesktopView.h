#pragma once

#include "desktop/RemoteDesktopView.h"
#include "vnc/VNCSessionManager.h"

// The remote desktop of a connected VNC session: the shared canvas, showing the session's latest
// image and sending input to the session. Not owning the session. GUI thread.
class VNCDesktopView : public RemoteDesktopView
{
    Q_OBJECT

public:
    explicit VNCDesktopView(VNCSessionManager *sessionManager, QWidget *parent = nullptr)
        : RemoteDesktopView(sessionManager, &VNCSessionManager::framebufferImageChanged, parent)
    {
    }
};
