#pragma once

#include "desktop/RemoteDesktopView.h"
#include "rdp/RDPSessionManager.h"

// The remote desktop of a connected RDP session: the shared canvas, showing the session's latest
// frame and sending input to the session. Not owning the session. GUI thread.
class RDPDesktopView : public RemoteDesktopView
{
    Q_OBJECT

public:
    explicit RDPDesktopView(RDPSessionManager *sessionManager, QWidget *parent = nullptr)
        : RemoteDesktopView(sessionManager, &RDPSessionManager::framebufferImageChanged, parent)
    {
    }
};
