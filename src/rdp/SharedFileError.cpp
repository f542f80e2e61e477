/*
 * Builds the two failures of adding to the shared folder, each with the quoted name and the reason
 * in its description; what() returns that text converted once to std::string.
 */
#include "rdp/SharedFileError.h"

SharedFileError::SharedFileError(Case errorCase, QString description)
    : m_case(errorCase)
    , m_description(std::move(description))
    , m_what(m_description.toStdString())
{
}

SharedFileError SharedFileError::removeFailed(const QString &name, const QString &reason)
{
    return {Case::removeFailed,
            QStringLiteral("“%1” could not replace the entry of that name: %2").arg(name, reason)};
}

SharedFileError SharedFileError::copyFailed(const QString &name, const QString &reason)
{
    return {Case::copyFailed, QStringLiteral("“%1” could not be copied: %2").arg(name, reason)};
}
