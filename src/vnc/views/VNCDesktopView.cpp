/*
 * Shows a VNC session's framebuffer in a canvas that fills the widget with no margins, and redraws
 * it each time the session reports a new image.
 */
#include "vnc/views/VNCDesktopView.h"

#include "desktop/RDPFramebufferView.h"

#include <QVBoxLayout>

VNCDesktopView::VNCDesktopView(VNCSessionManager *sessionManager, QWidget *parent)
    : QWidget(parent)
    , m_sessionManager(sessionManager)
    , m_canvas(new RDPFramebufferView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_canvas);
    // Focus given to this widget passes to the canvas, so typed keys reach the canvas and not the
    // empty container.
    setFocusProxy(m_canvas);
    m_canvas->setSessionManager(sessionManager);
    if (sessionManager)
        QObject::connect(sessionManager, &VNCSessionManager::framebufferImageChanged, this,
            &VNCDesktopView::showLatestImage);
    // Draws the image the session holds now, without waiting for the next change signal.
    showLatestImage();
}

void VNCDesktopView::showLatestImage()
{
    VNCSessionManager *manager = m_sessionManager;
    // With no session, the canvas gets a null QImage.
    m_canvas->setCurrentImage(manager ? manager->framebufferImage() : QImage());
    m_canvas->update();
    m_canvas->setSessionManager(manager);
}
