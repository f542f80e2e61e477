/*
 * Keeps the detail, plus a std::string copy of it for what().
 */
#include "kube/GuestAgentDecodeError.h"

GuestAgentDecodeError::GuestAgentDecodeError(QString detail)
    : m_detail(std::move(detail)), m_what(m_detail.toStdString())
{
}
