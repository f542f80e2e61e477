#pragma once

#include "model/EnumCases.h"

#include <QHashFunctions>
#include <QString>

// The protocol of a saved connection. Its raw value is also the text shown to the user and the
// value stored in JSON.
enum class ConnectionProtocol { rdp, vnc, ssh };

QString rawValue(ConnectionProtocol value);
template <>
QList<ConnectionProtocol> allCases<ConnectionProtocol>();

inline size_t qHash(ConnectionProtocol value, size_t seed = 0) noexcept
{
    return qHash(static_cast<int>(value), seed);
}
