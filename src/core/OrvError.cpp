/*
 * Writes an error and its causes as one text, outermost first, following the underlying pointers
 * until none is left.
 */
#include "core/OrvError.h"

QString OrvError::description() const
{
    QString text = QStringLiteral("%1 %2: %3").arg(m_domain).arg(m_code).arg(m_message);
    for (const OrvError* cause = m_underlying.get(); cause != nullptr; cause = cause->m_underlying.get()) {
        text += QStringLiteral(" (caused by %1 %2: %3)").arg(cause->m_domain).arg(cause->m_code).arg(cause->m_message);
    }
    return text;
}
