#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Thrown when a list of saved records cannot be read from, or written as, JSON. No partial
// result exists: one bad record fails the whole list.
class RecordJSONError : public std::exception
{
public:
    explicit RecordJSONError(QString description)
        : m_description(std::move(description)), m_utf8(m_description.toUtf8())
    {
    }

    // What went wrong, for the store's failure line.
    QString description() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
};
