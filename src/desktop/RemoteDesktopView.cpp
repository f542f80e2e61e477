/*
 * Fills the view with one canvas and, on each new image, hands it the session's frame and input
 * handler, or neither once the session is gone.
 */
#include "desktop/RemoteDesktopView.h"

#include "desktop/RDPFramebufferView.h"

#include <QVBoxLayout>

RemoteDesktopView::RemoteDesktopView(QWidget *parent)
    : QWidget(parent), m_canvas(new RDPFramebufferView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_canvas);
    // Focus given to this view passes to the canvas, so the canvas gets the keys.
    setFocusProxy(m_canvas);
}

void RemoteDesktopView::showLatestImage()
{
    const bool live = !m_session.isNull();
    m_canvas->setCurrentImage(live ? m_latestImage() : QImage());
    m_canvas->update();
    m_canvas->setSessionManager(live ? m_input : nullptr);
}
