#include "audio/patch/AudioLevelEntry.h"

QString AudioLevelEntry::description() const
{
    return QStringLiteral("<AudioLevelEntry (%1, %2) level %3 owner %4 key %5>")
        .arg(m_row)
        .arg(m_column)
        .arg(static_cast<double>(m_level))
        .arg(m_owner ? *m_owner : QStringLiteral("(none)"), m_key.isNull() ? QStringLiteral("(none)") : m_key);
}
