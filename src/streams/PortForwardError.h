#pragma once

#include <QString>

#include <exception>
#include <string>

// Failure of starting or restarting a local port-forward. description() is the text the user
// sees after the caller's own lead-in.
class PortForwardError : public std::exception
{
public:
    enum class Case { failed, timeout, noAvailablePort };

    // `message` is the whole description, nothing added.
    static PortForwardError failed(const QString &message);
    static PortForwardError timeout();
    static PortForwardError noAvailablePort();

    Case errorCase() const { return m_case; }
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const PortForwardError &other) const
    {
        return m_case == other.m_case && m_message == other.m_message;
    }

private:
    PortForwardError(Case errorCase, QString message);

    Case m_case;
    QString m_message;
    std::string m_what;
};
