/*
 * Sets or removes one environment variable on construction and restores its earlier state on
 * destruction: the old value if it was set, otherwise unset. Only the name pointer is kept, so
 * that string must outlive the guard.
 */
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

// Sets (or, with nullopt, removes) an environment variable for the life of the guard.
class EnvironmentGuard
{
public:
    EnvironmentGuard(const char *name, const std::optional<QString> &value)
        : m_name(name), m_wasSet(qEnvironmentVariableIsSet(name)), m_previous(qgetenv(name))
    {
        if (value)
            qputenv(name, value->toUtf8());
        else
            qunsetenv(name);
    }
    ~EnvironmentGuard()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    const char *m_name;
    bool m_wasSet;
    QByteArray m_previous;
};
