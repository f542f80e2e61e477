#pragma once

#include "rdp/RDPSessionManager.h"

#include <QPointer>
#include <QWidget>

class RDPFramebufferView;

// The remote desktop of a connected RDP session: one canvas that shows the session's latest frame
// and sends input to the session. Not owning the session. GUI thread.
class RDPDesktopView : public QWidget
{
    Q_OBJECT

public:
    explicit RDPDesktopView(RDPSessionManager *sessionManager, QWidget *parent = nullptr);

    RDPSessionManager *sessionManager() const { return m_sessionManager; }
    RDPFramebufferView *canvas() const { return m_canvas; }

private:
    // Gives the canvas the latest frame and redraws it.
    void showLatestFrame();

    QPointer<RDPSessionManager> m_sessionManager;
    RDPFramebufferView *m_canvas;
};
