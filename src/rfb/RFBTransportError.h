#pragma once

#include <QString>

#include <exception>
#include <string>

// Failures of the byte carriers under the VNC client that are not protocol errors: the network's
// own reasons, and the cancellation of a waiting read or connect. description() is the text a
// failed session shows; a session treats `cancelled` as its own disconnect, not as a failure.
class RFBTransportError : public std::exception {
public:
    enum class Case {
        cancelled, // the waiting operation was cancelled or its transport closed
        connectionFailed, // the connection or WebSocket handshake could not be opened
        connectionLost, // the open connection failed (other than the peer closing it)
        sendFailed, // the connection did not take the bytes
    };

    static RFBTransportError cancelled();
    // `reason` is the network's or the server's own text.
    static RFBTransportError connectionFailed(const QString &reason);
    static RFBTransportError connectionLost(const QString &reason);
    static RFBTransportError sendFailed(const QString &reason);

    Case errorCase() const { return m_case; }
    const QString &reason() const { return m_reason; }

    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const RFBTransportError &other) const
    {
        return m_case == other.m_case && m_reason == other.m_reason;
    }

private:
    RFBTransportError(Case errorCase, QString reason);

    Case m_case;
    QString m_reason;
    std::string m_what;
};
