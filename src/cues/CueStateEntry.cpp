/*
 * Keeps a cell's absolute value apart from the relative contributions of its owners and combines
 * them anew on each read. As no combined result is stored, an owner's write replaces just its own
 * part. Absolute writes are gated by ownership and ordinary relative ones by the bars that
 * resetRelativeValues sets; reset lifts both.
 */
#include "cues/CueStateEntry.h"

#include "audio/patch/AudioLevelEntry.h"
#include "log/TLog.h"

bool CueStateEntry::setAbsoluteValueEntry(const AudioLevelEntry& entry)
{
    if (!acceptsAbsoluteValueFrom(entry.owner())) {
        return false;
    }
    m_absoluteValue = entry.level();
    // An entry without owner leaves the cell unowned, so the next writer can still claim it.
    if (!m_absoluteValueOwner) {
        m_absoluteValueOwner = entry.owner();
    }
    return true;
}

bool CueStateEntry::acceptsAbsoluteValueFrom(const std::optional<QString>& owner) const
{
    return !m_absoluteValueOwner || owner == m_absoluteValueOwner;
}

bool CueStateEntry::setRelativeValueEntry(const AudioLevelEntry& entry)
{
    // A contribution nobody owns could never be withdrawn; refused rather than thrown,
    // since fade threads write here during a show.
    if (!entry.owner()) {
        TLog::error(QStringLiteral("setRelativeValueEntry: entry.owner was nil"));
        return false;
    }
    if (m_disallowedRelativeValues.contains(*entry.owner())) {
        return false;
    }
    // Replaces the owner's earlier value, so repeated writes do not pile up: 3 and then 5 leaves
    // 5.
    m_relativeValues.insert(*entry.owner(), entry.level());
    return true;
}

bool CueStateEntry::setStickyRelativeValueEntry(const AudioLevelEntry& entry)
{
    if (!entry.owner()) {
        TLog::error(QStringLiteral("setStickyRelativeValueEntry: entry.owner was nil"));
        return false;
    }
    m_stickyRelativeValues.insert(*entry.owner(), entry.level());
    return true;
}

// An ordinary value hides a sticky one of the same owner here, whereas value() counts both.
float CueStateEntry::relativeValueForOwner(const QString& owner) const
{
    const auto ordinary = m_relativeValues.constFind(owner);
    if (ordinary != m_relativeValues.constEnd()) {
        return *ordinary;
    }
    return m_stickyRelativeValues.value(owner, 0.0F);
}

float CueStateEntry::combined(float start, const OwnerValues& values) const
{
    float running = start;
    // The map runs in order of owner ID, so float rounding does not depend on who wrote first.
    // Starting at -10, contributions 3 and -2 give -9 when added; starting at 0.8, a single 0.5
    // gives 0.4 when multiplied.
    for (const float relative : values) {
        running = m_relativeIsAdditive ? running + relative : running * relative;
    }
    return running;
}

float CueStateEntry::value() const
{
    return combined(combined(m_absoluteValue, m_relativeValues), m_stickyRelativeValues);
}

float CueStateEntry::compoundValue() const
{
    return combined(m_absoluteValue, m_relativeValues);
}

void CueStateEntry::reset()
{
    // Position, default and the choice of adding or multiplying are kept.
    m_absoluteValue = m_defaultValue;
    m_absoluteValueOwner.reset();
    m_relativeValues.clear();
    m_stickyRelativeValues.clear();
    m_disallowedRelativeValues.clear();
}

void CueStateEntry::resetRelativeValues()
{
    for (auto it = m_relativeValues.constBegin(); it != m_relativeValues.constEnd(); ++it) {
        // Bars from earlier calls stay in place beside the new ones.
        m_disallowedRelativeValues.insert(it.key(), it.value());
    }
    m_relativeValues.clear();
}

QString CueStateEntry::description() const
{
    // The casts match the format: a 64-bit integer is not unsigned long long on every platform.
    return QString::asprintf("<CueStateEntry at (%llu, %llu) current value %f>", static_cast<unsigned long long>(m_row),
                             static_cast<unsigned long long>(m_column), static_cast<double>(value()));
}
