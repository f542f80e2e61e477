#pragma once

#include "model/ConnectionProtocol.h"
#include "model/SavedConnection.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>
#include <utility>

// The rules of the saved-connection form, detail and row, free of widgets so that tests and the
// views share them.
namespace ConnectionFormRules {

// Unsigned decimal text: an optional "+", then one or more ASCII digits and nothing else, with a
// value within the type's range; "-" is taken only before digits that are all zero (giving 0).
// No spaces, no other digits, no exponent.
std::optional<quint64> parseUnsigned(QStringView text, quint64 maximum);
inline std::optional<quint16> parsePort(QStringView text)
{
    const auto value = parseUnsigned(text, 0xFFFF);
    return value ? std::optional<quint16>(quint16(*value)) : std::nullopt;
}
inline std::optional<quint32> parseSize(QStringView text)
{
    const auto value = parseUnsigned(text, 0xFFFFFFFFu);
    return value ? std::optional<quint32>(quint32(*value)) : std::nullopt;
}

// 3389, 5900, 22.
quint16 defaultPort(ConnectionProtocol protocol);
// Height of the form in points: 420 RDP, 260 VNC, 340 SSH. The width is always formWidth.
int formHeight(ConnectionProtocol protocol);
inline constexpr int formWidth = 400;
inline bool credentialsShown(ConnectionProtocol protocol) { return protocol != ConnectionProtocol::vnc; }
inline bool displayShown(ConnectionProtocol protocol) { return protocol == ConnectionProtocol::rdp; }

// Symbol name of a protocol: "desktopcomputer", "display", "terminal".
QString protocolSymbol(ConnectionProtocol protocol);

// The texts of the form, as typed.
struct FormFields {
    QString name;
    ConnectionProtocol protocol = ConnectionProtocol::rdp;
    QString hostname;
    QString port;
    QString username;
    QString password;
    QString desktopWidth;
    QString desktopHeight;

    bool operator==(const FormFields &) const = default;
};

// The fields a new form starts with (RDP, "3389", "1920" x "1080"), or those of a stored connection.
FormFields initialFields(const std::optional<SavedConnection> &existing);
// Both name and host name are non-empty as typed (spaces count).
bool confirmEnabled(const FormFields &fields);
// The record to hand up: a copy of `existing` (keeping id, colour depth and dates) or a new one
// (new id, created now, colour depth 32, never connected), with every typed field overwritten and
// unparsable numbers replaced by the protocol's port, 1920 and 1080.
SavedConnection savedConnection(const FormFields &fields, const std::optional<SavedConnection> &existing);

// The label/value rows of the detail view: Host, Port, Username (when not empty), Resolution (RDP).
QList<std::pair<QString, QString>> detailRows(const SavedConnection &connection);
// "host:port" under the name in a row of the list.
QString rowSubtitle(const SavedConnection &connection);

} // namespace ConnectionFormRules
