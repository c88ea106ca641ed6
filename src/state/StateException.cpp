/*
 * Builds the UTF-8 "name: reason" text at construction, so what() only returns stored bytes.
 */
#include "state/StateException.h"

#include <utility>

StateException::StateException(QString name, QString reason, OrvError error)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_error(std::move(error))
{
    m_what = QStringLiteral("%1: %2").arg(m_name, m_reason).toUtf8();
}
