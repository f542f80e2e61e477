#pragma once

#include "model/ConnectionProtocol.h"
#include "model/ModelHash.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

// A remote-desktop or SSH target outside the cluster, kept by ConnectionStore. A plain value:
// edit a copy and hand it back to the store. Build one with designated initialisers; `id` and
// `createdAt` default to a new random UUID and now, `lastConnectedAt` to absent.
struct SavedConnection {
    QUuid id = QUuid::createUuid();
    QString name{};
    ConnectionProtocol connectionProtocol = ConnectionProtocol::rdp;
    QString hostname{};
    quint16 port = 0;
    QString username{};
    QString password{};  // kept and stored in clear
    quint32 desktopWidth = 0;
    quint32 desktopHeight = 0;
    quint32 colorDepth = 0;  // bits per pixel
    QDateTime createdAt = QDateTime::currentDateTimeUtc();
    std::optional<QDateTime> lastConnectedAt{};  // nothing in the stores sets it

    bool operator==(const SavedConnection &) const = default;
};

inline size_t qHash(const SavedConnection &value, size_t seed = 0)
{
    return ModelHash::combine(seed, value.id, value.name, value.connectionProtocol, value.hostname,
                              value.port, value.username, value.password, value.desktopWidth,
                              value.desktopHeight, value.colorDepth, value.createdAt,
                              value.lastConnectedAt);
}
