/*
 * Builds the two KubeVirtServiceError cases and their text. The constructor caches description()
 * in m_what for what(). invalidURL leaves the operation empty, so both of its texts consist of the
 * detail alone.
 */
#include "kube/KubeVirtServiceError.h"

KubeVirtServiceError::KubeVirtServiceError(Case errorCase, QString operation, QString detail)
    : m_case(errorCase), m_operation(std::move(operation)), m_detail(std::move(detail))
{
    m_what = description().toStdString();
}

KubeVirtServiceError KubeVirtServiceError::invalidURL(const QString &detail)
{
    return {Case::invalidURL, {}, detail};
}

KubeVirtServiceError KubeVirtServiceError::operationFailed(const QString &operation,
                                                           const QString &detail)
{
    return {Case::operationFailed, operation, detail};
}

QString KubeVirtServiceError::description() const
{
    if (m_case == Case::operationFailed)
        return m_operation + QStringLiteral(" failed: ") + m_detail;
    return m_detail;
}

QString KubeVirtServiceError::debugDescription() const
{
    if (m_case == Case::operationFailed)
        return QStringLiteral("operationFailed(operation: \"%1\", detail: \"%2\")").arg(m_operation, m_detail);
    return QStringLiteral("invalidURL(detail: \"%1\")").arg(m_detail);
}
