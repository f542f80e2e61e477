#pragma once

#include <QString>

#include <exception>
#include <string>

// Failure of adding a file to the RDP shared folder. description() is the text to show or log.
class SharedFileError : public std::exception
{
public:
    enum class Case { removeFailed, copyFailed };

    // `name` is the dropped entry's name, `reason` what the file system said.
    static SharedFileError removeFailed(const QString &name, const QString &reason);
    static SharedFileError copyFailed(const QString &name, const QString &reason);

    Case errorCase() const { return m_case; }
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    SharedFileError(Case errorCase, QString description);

    Case m_case;
    QString m_description;
    std::string m_what;
};
