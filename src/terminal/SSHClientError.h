#pragma once

#include <QString>

#include <exception>
#include <string>

// Failure of an SSH connect. description() is the text the user sees after the caller's lead-in;
// diagnostic() is the same failure written for a log.
class SSHClientError : public std::exception
{
public:
    enum class Case {
        connectionFailed,  // TCP connect, key exchange, login or shell request: the library's text
        hostKeyRejected,   // the server's key differs from the stored one
        cancelled,         // disconnect() ended the attempt
        noUserName,        // the connection names no user: nothing was sent to the server
    };

    static SSHClientError connectionFailed(const QString &text) { return {Case::connectionFailed, text}; }
    static SSHClientError hostKeyRejected(const QString &text) { return {Case::hostKeyRejected, text}; }
    static SSHClientError cancelled() { return {Case::cancelled, QStringLiteral("Connection cancelled")}; }
    static SSHClientError noUserName()
    {
        return {Case::noUserName,
                QStringLiteral("The connection has no user name. Edit the connection to add one.")};
    }

    Case errorCase() const { return m_case; }
    const QString &description() const { return m_text; }
    QString diagnostic() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const SSHClientError &other) const
    {
        return m_case == other.m_case && m_text == other.m_text;
    }

private:
    SSHClientError(Case errorCase, QString text);

    Case m_case;
    QString m_text;
    std::string m_what;
};
