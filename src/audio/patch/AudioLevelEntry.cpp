/*
 * Compares level entries and prints them for logs. Both work on the carried values alone and
 * change nothing.
 */
#include "audio/patch/AudioLevelEntry.h"

namespace {

QString orNull(const std::optional<QString>& text)
{
    return text ? *text : QStringLiteral("(null)");
}

}  // namespace

bool AudioLevelEntry::operator==(const AudioLevelEntry& other) const
{
    // Exact comparison of the point: entries compare as the values they carry.
    return m_row == other.m_row && m_column == other.m_column && m_level == other.m_level &&
           m_point.x() == other.m_point.x() && m_point.y() == other.m_point.y() && m_owner == other.m_owner &&
           m_gang == other.m_gang && m_key.isNull() == other.m_key.isNull() && m_key == other.m_key;
}

QString AudioLevelEntry::description() const
{
    return QStringLiteral("<AudioLevelEntry: level=%1, point={%2, %3}, row=%4, column=%5, owner=%6, gang=%7, key=%8>")
        .arg(static_cast<double>(m_level), 0, 'f', 6)
        .arg(m_point.x())
        .arg(m_point.y())
        .arg(m_row)
        .arg(m_column)
        .arg(orNull(m_owner), orNull(m_gang), m_key.isNull() ? QStringLiteral("(null)") : m_key);
}
