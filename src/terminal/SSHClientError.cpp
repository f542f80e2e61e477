/*
 * Keeps an SSH connect failure's case and user text, and writes the log form of each case.
 */
#include "terminal/SSHClientError.h"

// m_what is built once from the text, so what() points into the object for as long as it lives.
SSHClientError::SSHClientError(Case errorCase, QString text)
    : m_case(errorCase), m_text(std::move(text)), m_what(m_text.toStdString())
{
}

QString SSHClientError::diagnostic() const
{
    switch (m_case) {
    case Case::connectionFailed:
        return QStringLiteral("connectionFailed(") + m_text + QLatin1Char(')');
    case Case::hostKeyRejected:
        return QStringLiteral("hostKeyRejected(") + m_text + QLatin1Char(')');
    case Case::cancelled:
        return QStringLiteral("cancelled");
    case Case::noUserName:
        return QStringLiteral("noUserName");
    }
    return m_text;
}
