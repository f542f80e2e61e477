/*
 * Maps each ConnectionProtocol case to the text shown and stored in JSON, and lists the cases in
 * the order fromRawValue searches them.
 */
#include "model/ConnectionProtocol.h"

QString rawValue(ConnectionProtocol value)
{
    switch (value) {
    case ConnectionProtocol::rdp: return QStringLiteral("RDP");
    case ConnectionProtocol::vnc: return QStringLiteral("VNC");
    // ssh leaves the switch, so it and any out-of-range value share the "SSH" return below.
    case ConnectionProtocol::ssh: break;
    }
    return QStringLiteral("SSH");
}

template <>
QList<ConnectionProtocol> allCases<ConnectionProtocol>()
{
    return {ConnectionProtocol::rdp, ConnectionProtocol::vnc, ConnectionProtocol::ssh};
}
