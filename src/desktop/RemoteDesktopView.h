#pragma once

#include "platform/RemoteDesktopInputHandler.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>

class RDPFramebufferView;

// The remote desktop of a connected session: one canvas that shows the session's latest image and
// sends input to the session. Not owning the session; once it is gone the canvas shows nothing and
// sends nothing. GUI thread.
class RemoteDesktopView : public QWidget
{
    Q_OBJECT

public:
    RDPFramebufferView *canvas() const { return m_canvas; }

protected:
    // `session` gives its newest image as framebufferImage() and tells of a new one through
    // `imageChanged`.
    template <typename Session>
    RemoteDesktopView(Session *session, void (Session::*imageChanged)(), QWidget *parent)
        : RemoteDesktopView(parent)
    {
        m_session = session;
        m_input = session;
        m_latestImage = [session] { return session->framebufferImage(); };
        if (session)
            connect(session, imageChanged, this, &RemoteDesktopView::showLatestImage);
        showLatestImage();
    }

private:
    explicit RemoteDesktopView(QWidget *parent);

    // Gives the canvas the latest image and redraws it.
    void showLatestImage();

    QPointer<QObject> m_session;
    RemoteDesktopInputHandler *m_input = nullptr;  // the session, while m_session holds it
    std::function<QImage()> m_latestImage;
    RDPFramebufferView *m_canvas;
};
