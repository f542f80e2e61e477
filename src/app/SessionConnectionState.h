#pragma once

#include <QString>

// One tab's session state, the same five cases for every kind of session; `message` is set only
// for `error` (the text shown to the user).
struct SessionConnectionState {
    enum class Case { disconnected, connecting, connected, disconnecting, error };

    Case kind = Case::disconnected;
    QString message;

    static SessionConnectionState disconnected() { return {Case::disconnected, {}}; }
    static SessionConnectionState connecting() { return {Case::connecting, {}}; }
    static SessionConnectionState connected() { return {Case::connected, {}}; }
    static SessionConnectionState disconnecting() { return {Case::disconnecting, {}}; }
    static SessionConnectionState error(const QString &text) { return {Case::error, text}; }

    bool operator==(const SessionConnectionState &) const = default;
};
