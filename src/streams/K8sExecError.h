#pragma once

#include <QString>

#include <exception>
#include <string>

// Failures of the exec and console stream clients. description() is the text the user sees.
class K8sExecError : public std::exception
{
public:
    enum class Case {
        invalidURL,        // the exec URL could not be built
        connectionFailed,  // the WebSocket handshake failed, timed out or was cancelled
        sendFailed,        // a message could not be handed to the WebSocket
    };

    static K8sExecError invalidURL();
    // `reason` is the server's or the network's own text.
    static K8sExecError connectionFailed(const QString &reason);
    static K8sExecError sendFailed(const QString &reason);

    Case errorCase() const { return m_case; }
    const QString &reason() const { return m_reason; }

    QString description() const;

    const char *what() const noexcept override { return m_what.c_str(); }

    // Errors are compared by case and reason.
    bool operator==(const K8sExecError &other) const
    {
        return m_case == other.m_case && m_reason == other.m_reason;
    }

private:
    K8sExecError(Case errorCase, QString reason);

    Case m_case;
    QString m_reason;
    std::string m_what;
};
