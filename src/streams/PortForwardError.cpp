/*
 * Builds PortForwardError values through three factories; the constructor renders description()
 * once into m_what, so what() returns a pointer valid as long as the error.
 */
#include "streams/PortForwardError.h"

PortForwardError::PortForwardError(Case errorCase, QString message)
    : m_case(errorCase), m_message(std::move(message))
{
    m_what = description().toStdString();
}

PortForwardError PortForwardError::failed(const QString &message)
{
    return {Case::failed, message};
}

PortForwardError PortForwardError::timeout()
{
    return {Case::timeout, {}};
}

PortForwardError PortForwardError::noAvailablePort()
{
    return {Case::noAvailablePort, {}};
}

QString PortForwardError::description() const
{
    switch (m_case) {
    case Case::failed:
        return m_message;
    case Case::timeout:
        return QStringLiteral("Port forward timed out waiting for readiness");
    case Case::noAvailablePort:
        return QStringLiteral("Could not find an available local port");
    }
    // Reached only with a Case value outside the enumerators; falls back to the message.
    return m_message;
}
