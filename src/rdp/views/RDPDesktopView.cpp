/*
 * Fills the widget with a framebuffer canvas and keeps it showing the session manager's latest
 * image, repainting whenever the manager signals a new frame. Focus is passed on to the canvas, so
 * keyboard input goes to the canvas.
 */
#include "rdp/views/RDPDesktopView.h"

#include "desktop/RDPFramebufferView.h"
#include "rdp/RDPSessionManager.h"

#include <QVBoxLayout>

RDPDesktopView::RDPDesktopView(RDPSessionManager *sessionManager, QWidget *parent)
    : QWidget(parent), m_sessionManager(sessionManager), m_canvas(new RDPFramebufferView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_canvas);
    setFocusProxy(m_canvas);
    m_canvas->setSessionManager(sessionManager);
    if (sessionManager)
        connect(sessionManager, &RDPSessionManager::framebufferImageChanged, this,
                &RDPDesktopView::showLatestFrame);
    // Called once here so the canvas shows the current frame, or an empty image without a manager,
    // before any signal arrives.
    showLatestFrame();
}

void RDPDesktopView::showLatestFrame()
{
    RDPSessionManager *manager = m_sessionManager;
    m_canvas->setCurrentImage(manager ? manager->framebufferImage() : QImage());
    m_canvas->update();
    m_canvas->setSessionManager(manager);
}
