/*
 * Counts the live backends and frees a released backend either at once or once its disconnect has
 * ended, bounded by releaseGraceMs.
 */
#include "app/SessionBackend.h"

#include <QTimer>


namespace {
int s_liveCount = 0; // GUI thread only
} // namespace

SessionBackend::SessionBackend(QObject *parent) : QObject(parent)
{
    ++s_liveCount;
}

SessionBackend::~SessionBackend()
{
    --s_liveCount;
}

int SessionBackend::liveCount()
{
    return s_liveCount;
}

void SessionBackend::releaseSession()
{
    if (connectionState().kind != SessionConnectionState::Case::disconnecting) {
        deleteLater();
        return;
    }
    // The connection has this backend as its context, so it is removed when the backend is
    // deleted.
    QObject::connect(this, &SessionBackend::stateChanged, this, [this] {
        if (connectionState().kind != SessionConnectionState::Case::disconnecting)
            deleteLater();
    });
    // Frees the backend after 10 000 ms even if it never leaves disconnecting.
    QTimer::singleShot(releaseGraceMs, this, &QObject::deleteLater);
}
