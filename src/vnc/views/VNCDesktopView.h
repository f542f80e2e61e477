#pragma once

#include "vnc/VNCSessionManager.h"

#include <QPointer>
#include <QWidget>

class RDPFramebufferView;

// The remote desktop of a connected VNC session: the shared canvas, showing the session's latest
// image and sending input to the session. Not owning the session. GUI thread.
class VNCDesktopView : public QWidget {
    Q_OBJECT

public:
    explicit VNCDesktopView(VNCSessionManager *sessionManager, QWidget *parent = nullptr);

    VNCSessionManager *sessionManager() const { return m_sessionManager; }
    RDPFramebufferView *canvas() const { return m_canvas; }

private:
    // Gives the canvas the latest image and redraws it.
    void showLatestImage();

    QPointer<VNCSessionManager> m_sessionManager;
    RDPFramebufferView *m_canvas;
};
