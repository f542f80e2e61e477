#pragma once

#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

#include "support/RunSync.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

// Records the app's log lines (categories "com.orvell.tamberlyn.<Category>") while it lives.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    // Lines of one category, each written "LEVEL message" (DEBUG, INFO, CRITICAL).
    QStringList lines(const QString &category) const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines.value(category);
    }
    // Every recorded line of every category.
    QString all() const
    {
        QMutexLocker lock(&m_mutex);
        QStringList result;
        for (auto it = m_lines.cbegin(); it != m_lines.cend(); ++it)
            result += it.value();
        return result.join(QLatin1Char('\n'));
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        const QString prefix = QStringLiteral("com.orvell.tamberlyn.");
        if (!s_current || !category.startsWith(prefix))
            return;
        const char *level = type == QtDebugMsg ? "DEBUG" : type == QtInfoMsg ? "INFO" : "CRITICAL";
        QMutexLocker lock(&s_current->m_mutex);
        s_current->m_lines[category.mid(prefix.size())].append(QLatin1String(level) + QLatin1Char(' ') + message);
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, QStringList> m_lines;
};

inline QString fixturePath(const QString &name)
{
    return QStringLiteral(TAMBERLYN_FIXTURES_DIR "/") + name;
}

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
