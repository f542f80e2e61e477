#include "app/SessionBackend.h"

#include <QTimer>

#include <stdexcept>

void SessionBackend::addSharedFile(const QUrl &)
{
    throw std::runtime_error("This session has no shared folder.");
}

void SessionBackend::releaseSession()
{
    if (connectionState().kind != SessionConnectionState::Case::disconnecting) {
        deleteLater();
        return;
    }
    QObject::connect(this, &SessionBackend::stateChanged, this, [this] {
        if (connectionState().kind != SessionConnectionState::Case::disconnecting)
            deleteLater();
    });
    QTimer::singleShot(releaseGraceMs, this, &QObject::deleteLater);
}
