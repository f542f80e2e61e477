#pragma once

#include <QMetaType>
#include <QString>

// Condition of a VNC session. `error` carries the message shown to the user. Values are equal
// when case and payload are equal.
struct VNCSessionState {
    enum class Case { disconnected, connecting, connected, disconnecting, error };

    Case value = Case::disconnected;
    QString message; // only for `error`

    static VNCSessionState disconnected() { return {}; }
    static VNCSessionState connecting() { return { Case::connecting, {} }; }
    static VNCSessionState connected() { return { Case::connected, {} }; }
    static VNCSessionState disconnecting() { return { Case::disconnecting, {} }; }
    static VNCSessionState error(const QString &text) { return { Case::error, text }; }

    bool isError() const { return value == Case::error; }

    bool operator==(const VNCSessionState &) const = default;
};

Q_DECLARE_METATYPE(VNCSessionState)
