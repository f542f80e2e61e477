#pragma once

#include <QString>

// Connection state of an exec or console stream client. `connected` means the WebSocket
// handshake has succeeded; `error` carries the text shown or logged.
struct K8sExecState {
    enum class Case { disconnected, connecting, connected, error };

    Case value = Case::disconnected;
    QString message;  // only for `error`

    static K8sExecState disconnected() { return {Case::disconnected, {}}; }
    static K8sExecState connecting() { return {Case::connecting, {}}; }
    static K8sExecState connected() { return {Case::connected, {}}; }
    static K8sExecState error(const QString &text) { return {Case::error, text}; }

    bool isActive() const { return value == Case::connecting || value == Case::connected; }

    bool operator==(const K8sExecState &) const = default;
};
