/*
 * Builds transport errors through one private constructor behind four named factories, and gives
 * each case the text a failed session shows. The constructor renders description() once into
 * m_what, so what() returns a C string that lives as long as the error.
 */
#include "rfb/RFBTransportError.h"

RFBTransportError::RFBTransportError(Case errorCase, QString reason)
    : m_case(errorCase)
    , m_reason(std::move(reason))
{
    m_what = description().toStdString();
}

RFBTransportError RFBTransportError::cancelled()
{
    // A cancellation has no reason, so any two cancellations compare equal.
    return { Case::cancelled, {} };
}

RFBTransportError RFBTransportError::connectionFailed(const QString &reason)
{
    return { Case::connectionFailed, reason };
}

RFBTransportError RFBTransportError::connectionLost(const QString &reason)
{
    return { Case::connectionLost, reason };
}

RFBTransportError RFBTransportError::sendFailed(const QString &reason)
{
    return { Case::sendFailed, reason };
}

QString RFBTransportError::description() const
{
    switch (m_case) {
    case Case::cancelled:
        return QStringLiteral("Cancelled");
    case Case::connectionFailed:
        // A failed connect shows the network's text alone, with no prefix.
        return m_reason;
    case Case::connectionLost:
        return QStringLiteral("Connection lost: ") + m_reason;
    case Case::sendFailed:
        return QStringLiteral("Send failed: ") + m_reason;
    }
    return {};
}
