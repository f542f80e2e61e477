/*
 * Captures the application's log messages for the life of one object. It installs a process-wide
 * message handler that files each message under its category name, minus the common prefix, as
 * "LEVEL message" text. A static pointer lets the free-standing handler find the capture, so only
 * the most recently constructed one receives lines. Destruction restores the handler that was
 * installed before. A mutex guards the lines because messages can arrive from any thread.
 */
#pragma once

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>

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
        // Every message type other than debug and info, including warnings, is labelled CRITICAL.
        const char *level = type == QtDebugMsg ? "DEBUG" : type == QtInfoMsg ? "INFO" : "CRITICAL";
        QMutexLocker lock(&s_current->m_mutex);
        s_current->m_lines[category.mid(prefix.size())].append(QLatin1String(level) + QLatin1Char(' ') + message);
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QHash<QString, QStringList> m_lines;
};
