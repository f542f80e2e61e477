#pragma once

#include <QMetaType>
#include <QString>

// Condition of an RDP session. `error` carries the message shown to the user. Values are equal
// when case and payload are equal.
struct RDPSessionState {
    enum class Case { disconnected, connecting, connected, disconnecting, error };

    Case value = Case::disconnected;
    QString message;  // only for `error`

    static RDPSessionState disconnected() { return {}; }
    static RDPSessionState connecting() { return {Case::connecting, {}}; }
    static RDPSessionState connected() { return {Case::connected, {}}; }
    static RDPSessionState disconnecting() { return {Case::disconnecting, {}}; }
    static RDPSessionState error(const QString &text) { return {Case::error, text}; }

    bool isError() const { return value == Case::error; }

    bool operator==(const RDPSessionState &) const = default;
};

Q_DECLARE_METATYPE(RDPSessionState)
