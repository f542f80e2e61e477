/*
 * Defines the exception for kube-layer failures and two helpers that turn any std::exception into
 * user text or log text. The helpers try KubeServiceError first, then KubeClientError, and
 * otherwise fall back to what().
 */
#include "kube/KubeClientError.h"

#include "kube/KubeServiceError.h"

// m_what reads the member m_description, not the moved-from parameter; this works only because
// m_what is declared after m_description.
KubeClientError::KubeClientError(Kind kind, QString description, int httpStatus)
    : m_kind(kind), m_description(std::move(description)), m_httpStatus(httpStatus),
      m_what(m_description.toStdString())
{
}

QString KubeClientError::debugDescription() const
{
    // The array is indexed by the Kind's underlying value, so its order must follow the enum's
    // declaration order, and a new Kind needs its name added at the same position.
    static const char *const names[] = {"fileUnreadable", "invalidKubeConfig", "processStartFailed",
                                        "decodingFailed", "requestFailed", "clientShutDown"};
    return QString::fromLatin1(names[static_cast<int>(m_kind)]) + QStringLiteral("(\"") + m_description
           + QStringLiteral("\")");
}

QString kubeErrorDescription(const std::exception &error)
{
    if (const auto *service = dynamic_cast<const KubeServiceError *>(&error))
        return service->description();
    if (const auto *client = dynamic_cast<const KubeClientError *>(&error))
        return client->description();
    const QString text = QString::fromUtf8(error.what());
    // An exception whose what() is empty still gives readable text.
    return text.isEmpty() ? QStringLiteral("Unknown error") : text;
}

QString kubeErrorDebugDescription(const std::exception &error)
{
    if (const auto *service = dynamic_cast<const KubeServiceError *>(&error))
        return service->debugDescription();
    if (const auto *client = dynamic_cast<const KubeClientError *>(&error))
        return client->debugDescription();
    // Other exceptions have no separate log form, so the log shows the user text.
    return kubeErrorDescription(error);
}
