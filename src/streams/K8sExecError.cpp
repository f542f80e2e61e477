/*
 * Builds the exec stream errors through three factory functions. The constructor fills the
 * std::string that what() returns from description(), so both give the same text:
 * sendFailed("broken pipe") yields "Send failed: broken pipe".
 */
#include "streams/K8sExecError.h"

K8sExecError::K8sExecError(Case errorCase, QString reason)
    : m_case(errorCase), m_reason(std::move(reason))
{
    m_what = description().toStdString();
}

K8sExecError K8sExecError::invalidURL()
{
    return {Case::invalidURL, {}};
}

K8sExecError K8sExecError::connectionFailed(const QString &reason)
{
    return {Case::connectionFailed, reason};
}

K8sExecError K8sExecError::sendFailed(const QString &reason)
{
    return {Case::sendFailed, reason};
}

QString K8sExecError::description() const
{
    switch (m_case) {
    case Case::invalidURL:
        return QStringLiteral("Failed to build Kubernetes exec URL");
    case Case::connectionFailed:
        return m_reason;
    case Case::sendFailed:
        return QStringLiteral("Send failed: ") + m_reason;
    }
    return {};
}
