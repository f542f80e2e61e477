#pragma once

#include <QMetaType>
#include <QString>

// Condition of a local port-forward. Only the forwarder uses `starting`; only the manager uses
// `reconnecting` and `error`. Values are equal when case and payload are equal.
struct PortForwardState {
    enum class Case { idle, starting, active, reconnecting, error };

    Case value = Case::idle;
    quint16 port = 0;  // only for `active`: the local port on 127.0.0.1
    QString message;   // only for `error`: the reason shown to the user

    static PortForwardState idle() { return {}; }
    static PortForwardState starting() { return {Case::starting, 0, {}}; }
    static PortForwardState active(quint16 localPort) { return {Case::active, localPort, {}}; }
    static PortForwardState reconnecting() { return {Case::reconnecting, 0, {}}; }
    static PortForwardState error(const QString &reason) { return {Case::error, 0, reason}; }

    bool isActive() const { return value == Case::active; }
    bool isError() const { return value == Case::error; }

    bool operator==(const PortForwardState &) const = default;
};

Q_DECLARE_METATYPE(PortForwardState)
