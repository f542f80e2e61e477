/*
 * Builds the VNC client's protocol errors through factories, each of which sets only its own
 * payload, and turns each case into the text a user sees. The constructor computes that text once
 * and stores it as a std::string, so the pointer that what() returns stays valid as long as the
 * error does.
 */
#include "rfb/RFBError.h"

RFBError::RFBError(Case errorCase, QString text, qint32 encoding)
    : m_case(errorCase)
    , m_text(std::move(text))
    , m_encoding(encoding)
{
    m_what = description().toStdString();
}

RFBError RFBError::protocolError(const QString &text)
{
    return { Case::protocolError, text, 0 };
}

RFBError RFBError::securityFailed(const QString &text)
{
    return { Case::securityFailed, text, 0 };
}

RFBError RFBError::unsupportedEncoding(qint32 encoding)
{
    return { Case::unsupportedEncoding, {}, encoding };
}

RFBError RFBError::unexpectedDisconnect()
{
    return { Case::unexpectedDisconnect, {}, 0 };
}

QString RFBError::description() const
{
    switch (m_case) {
    case Case::protocolError:
        return QStringLiteral("RFB protocol error: ") + m_text;
    case Case::securityFailed:
        return QStringLiteral("VNC security failed: ") + m_text;
    case Case::unsupportedEncoding:
        return QStringLiteral("Unsupported encoding: ") + QString::number(m_encoding);
    case Case::unexpectedDisconnect:
        return QStringLiteral("Server disconnected unexpectedly");
    }
    // Reached only with a Case value outside the enum, which gives an empty text.
    return {};
}
