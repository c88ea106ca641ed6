/*
 * Compares cells, tests for a cell with nothing to keep, and formats a cell as text, all without
 * changing it.
 */
#include "fade/FadeValueEntry.h"

bool FadeValueEntry::operator==(const FadeValueEntry& other) const
{
    return m_endValue == other.m_endValue && m_live == other.m_live && m_row == other.m_row
        && m_column == other.m_column && m_valueMapping == other.m_valueMapping && m_gang == other.m_gang;
}

bool FadeValueEntry::isDefault() const
{
    // An empty gang fails this test although hasGang() is false for it, while a start value, place
    // or mapping alone does not.
    return !m_gang.has_value() && m_endValue == 0.0 && !m_live;
}

QString FadeValueEntry::description() const
{
    return QStringLiteral("<FadeValueEntry [%1]: row %2, column %3, gang %4, startValue %5, endValue %6, userOrder %7, "
                          "valueMapping %8>")
        .arg(m_live ? 1 : 0)
        .arg(m_row)
        .arg(m_column)
        .arg(m_gang.has_value() ? *m_gang : QStringLiteral("(null)"))
        .arg(m_startValue, 0, 'f', 3)
        .arg(m_endValue, 0, 'f', 3)
        .arg(m_userOrder)
        .arg(m_valueMapping);
}
