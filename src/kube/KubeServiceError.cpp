/*
 * Builds the KubeServiceError values that the Kubernetes service throws, and renders them as text.
 * Each factory passes a case tag, a subject and an optional reason to the private constructor. The
 * constructor caches description() as a std::string so what() can return a pointer that stays
 * valid. description() gives the user-facing sentence for each case, and debugDescription() gives
 * the case name with its quoted payload for the log. contextNotCurrent is the only case with a
 * third value, so its factory fills that value after construction and must rebuild the cached
 * text.
 */
#include "kube/KubeServiceError.h"

KubeServiceError::KubeServiceError(Case errorCase, QString subject, QString reason)
    : m_case(errorCase), m_subject(std::move(subject)), m_reason(std::move(reason))
{
    // Cached here because what() is noexcept and returns a pointer into this string. Any later
    // change to the payload must recompute it, as contextNotCurrent does.
    m_what = description().toStdString();
}

KubeServiceError KubeServiceError::clientCreationFailed(const QString &contextName, const QString &detail)
{
    // The detail is stored as the reason. An empty detail makes description() stop after the
    // quoted context name, with no colon.
    return {Case::clientCreationFailed, contextName, detail};
}

KubeServiceError KubeServiceError::virtLauncherNotFound(const QString &vmName)
{
    return {Case::virtLauncherNotFound, vmName};
}

KubeServiceError KubeServiceError::execAuthFailed(const QString &detail)
{
    // The detail is stored as the subject, not the reason, so description() appends it directly
    // and debugDescription() prints it as the only argument.
    return {Case::execAuthFailed, detail};
}

KubeServiceError KubeServiceError::vncURLInvalid(const QString &vmName)
{
    return {Case::vncURLInvalid, vmName};
}

KubeServiceError KubeServiceError::scaleNotSupported(const QString &kind)
{
    return {Case::scaleNotSupported, kind};
}

KubeServiceError KubeServiceError::scaleFailed(const QString &name, const QString &reason)
{
    return {Case::scaleFailed, name, reason};
}

KubeServiceError KubeServiceError::jobRetriggerFailed(const QString &name, const QString &reason)
{
    return {Case::jobRetriggerFailed, name, reason};
}

KubeServiceError KubeServiceError::deleteFailed(const QString &name, const QString &reason)
{
    return {Case::deleteFailed, name, reason};
}

KubeServiceError KubeServiceError::noKubeConfig()
{
    // There is no payload: subject and reason stay empty, and debugDescription() prints the bare
    // case name.
    return {Case::noKubeConfig};
}

KubeServiceError KubeServiceError::noContextSelected()
{
    return {Case::noContextSelected};
}

KubeServiceError KubeServiceError::contextNotCurrent(const QString &name, const QString &itemContext,
                                                     const QString &currentContext)
{
    KubeServiceError error(Case::contextNotCurrent, name, itemContext);
    // Filled after construction because the constructor takes only two strings. The text it cached
    // was therefore built with an empty current context.
    error.m_currentContext = currentContext;
    // Recomputed so what() matches the final text: the "current context is '%3'" sentence instead
    // of the "no context is selected now" one cached by the constructor.
    error.m_what = error.description().toStdString();
    return error;
}

QString KubeServiceError::description() const
{
    switch (m_case) {
    case Case::clientCreationFailed:
        // Example: context "prod" with no detail gives "Failed to create client for context
        // 'prod'". With the detail "no user" it gives "...context 'prod': no user".
        return QStringLiteral("Failed to create client for context '%1'").arg(m_subject)
            + (m_reason.isEmpty() ? QString() : QStringLiteral(": ") + m_reason);
    case Case::virtLauncherNotFound:
        return QStringLiteral("No virt-launcher pod found for VM '%1'").arg(m_subject);
    case Case::execAuthFailed:
        return QStringLiteral("Exec auth failed: ") + m_subject;
    case Case::vncURLInvalid:
        return QStringLiteral("Could not build VNC URL for VM '%1'").arg(m_subject);
    case Case::scaleNotSupported:
        return QStringLiteral("Scaling not supported for ") + m_subject;
    case Case::scaleFailed:
        return QStringLiteral("Failed to scale '") + m_subject + QStringLiteral("': ") + m_reason;
    case Case::jobRetriggerFailed:
        return QStringLiteral("Failed to retrigger job '") + m_subject + QStringLiteral("': ") + m_reason;
    case Case::deleteFailed:
        return QStringLiteral("Failed to delete '") + m_subject + QStringLiteral("': ") + m_reason;
    case Case::noKubeConfig:
        return QStringLiteral("No kubeconfig loaded");
    case Case::noContextSelected:
        return QStringLiteral("No Kubernetes context selected");
    case Case::contextNotCurrent:
        if (m_currentContext.isEmpty())
            return QStringLiteral("'%1' belongs to context '%2', but no context is selected now").arg(m_subject, m_reason);
        return QStringLiteral("'%1' belongs to context '%2', but the current context is '%3'")
            .arg(m_subject, m_reason, m_currentContext);
    }
    // Reached only for an m_case value outside the enum, since every case above returns.
    return {};
}

QString KubeServiceError::debugDescription() const
{
    // Indexed by the enum's underlying value, so this order must match the declaration order of
    // Case. A new case needs its name at the same position.
    static const char *const names[] = {
        "clientCreationFailed", "virtLauncherNotFound", "execAuthFailed", "vncURLInvalid",
        "scaleNotSupported",    "scaleFailed",          "jobRetriggerFailed", "deleteFailed",
        "noKubeConfig",         "noContextSelected",    "contextNotCurrent",
    };
    QString text = QString::fromLatin1(names[static_cast<int>(m_case)]);
    if (m_case == Case::noKubeConfig || m_case == Case::noContextSelected)
        return text;
    text += QStringLiteral("(\"") + m_subject + QLatin1Char('"');
    // These are the cases whose reason is part of the payload; clientCreationFailed shows its
    // reason only when a detail was given. Example: scaleFailed with "web" and "HTTP 409" prints
    // scaleFailed("web", "HTTP 409").
    if (m_case == Case::scaleFailed || m_case == Case::jobRetriggerFailed || m_case == Case::deleteFailed
        || m_case == Case::contextNotCurrent || (m_case == Case::clientCreationFailed && !m_reason.isEmpty()))
        text += QStringLiteral(", \"") + m_reason + QLatin1Char('"');
    // The current context is printed even when empty, as "", so the argument count of
    // contextNotCurrent is always three.
    if (m_case == Case::contextNotCurrent)
        text += QStringLiteral(", \"") + m_currentContext + QLatin1Char('"');
    return text + QLatin1Char(')');
}
