#pragma once

#include <QString>

#include <exception>
#include <string>

// A guest-agent reply that does not decode into its record: not a JSON object, or a member of the
// wrong type. description() is the text that goes into the read's warning line.
class GuestAgentDecodeError : public std::exception
{
public:
    explicit GuestAgentDecodeError(QString detail);

    QString description() const { return m_detail; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_detail;
    std::string m_what;
};
