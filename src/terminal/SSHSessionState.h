#pragma once

#include <QMetaType>
#include <QString>

// State of a terminal session and of its SSH client. `error` carries the text shown to the user.
// Values are equal when case and message are equal.
struct SSHSessionState {
    enum class Case { disconnected, connecting, connected, error };

    Case value = Case::disconnected;
    QString message;  // only for `error`

    static SSHSessionState disconnected() { return {}; }
    static SSHSessionState connecting() { return {Case::connecting, {}}; }
    static SSHSessionState connected() { return {Case::connected, {}}; }
    static SSHSessionState error(const QString &text) { return {Case::error, text}; }

    bool isActive() const { return value == Case::connecting || value == Case::connected; }

    // The case's name as log lines write it ("connecting").
    QString caseName() const
    {
        switch (value) {
        case Case::disconnected:
            return QStringLiteral("disconnected");
        case Case::connecting:
            return QStringLiteral("connecting");
        case Case::connected:
            return QStringLiteral("connected");
        case Case::error:
            return QStringLiteral("error");
        }
        return {};
    }

    bool operator==(const SSHSessionState &) const = default;
};

Q_DECLARE_METATYPE(SSHSessionState)
