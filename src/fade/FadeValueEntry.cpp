#include "fade/FadeValueEntry.h"

QString FadeValueEntry::description() const
{
    return QStringLiteral("<FadeValueEntry (%1, %2)>").arg(m_row).arg(m_column);
}
