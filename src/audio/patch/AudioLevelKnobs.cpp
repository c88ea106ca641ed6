/*
 * Computes the linear level of one matrix cell from its programmed values and the live
 * contributions laid over them. Trim, initial level and gang are programmed and go into the
 * archive; the absolute level, its owner and the per-owner factors are live state that reset()
 * returns to the programmed start. Entries change the live part if their owner is allowed to, and
 * volume() multiplies everything together on each call.
 */
#include "audio/patch/AudioLevelKnobs.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"

#include <cmath>

namespace {

const QString rowKey = QStringLiteral("row");
const QString columnKey = QStringLiteral("column");
const QString gangKey = QStringLiteral("gang");
const QString trimLevelKey = QStringLiteral("trimLevel");
const QString initialLevelKey = QStringLiteral("initialLevel");

// No factors give 1, so a cell without contributions keeps its level unchanged.
float product(const AudioLevelKnobs::Factors& factors)
{
    float result = 1.0F;
    for (const float factor : factors) {
        result *= factor;
    }
    return result;
}

}  // namespace

// Programming a new initial level also drops every live contribution, since reset() restarts the
// absolute level from it.
void AudioLevelKnobs::setInitialLevel(float level)
{
    m_initialLevel = level;
    reset();
}

void AudioLevelKnobs::setDefaultLevels()
{
    m_trimLevel = 1.0F;
    m_initialLevel = 0.0F;
    reset();
}

// Only the current owner of the absolute level may move it. After reset() there is no owner, so
// every entry is refused until one is set.
bool AudioLevelKnobs::setAbsoluteLevelEntry(const AudioLevelEntry& entry)
{
    if (!entry.owner() || !m_absoluteLevelOwner || *entry.owner() != *m_absoluteLevelOwner) {
        return false;
    }
    m_absoluteLevel = entry.level();
    return true;
}

bool AudioLevelKnobs::setRelativeLevelEntry(const AudioLevelEntry& entry)
{
    if (!entry.owner()) {
        TLog::error(QStringLiteral("setRelativeLevelEntry: entry or owner was nil: %1").arg(entry.description()));
        return false;
    }
    // An owner barred by resetRelativeLevels() stays refused, so a late entry cannot bring back a
    // factor that was just removed.
    if (m_disallowedRelativeLevels.contains(*entry.owner())) {
        return false;
    }
    // Each owner has one factor, and a new entry replaces its last one instead of multiplying with
    // it.
    m_relativeLevels.insert(*entry.owner(), entry.level());
    return true;
}

// Sticky factors are not checked against the barred owners, and resetRelativeLevels() leaves them
// in place; reset() clears them.
bool AudioLevelKnobs::setStickyRelativeLevelEntry(const AudioLevelEntry& entry)
{
    if (!entry.owner()) {
        TLog::error(QStringLiteral("setStickyRelativeLevelEntry: entry or owner was nil: %1").arg(entry.description()));
        return false;
    }
    m_stickyRelativeLevels.insert(*entry.owner(), entry.level());
    return true;
}

void AudioLevelKnobs::reset()
{
    m_absoluteLevel = m_initialLevel;
    m_absoluteLevelOwner.reset();
    m_relativeLevels.clear();
    m_stickyRelativeLevels.clear();
    m_disallowedRelativeLevels.clear();
}

// Removes the relative factors and bars their owners, keeping each one's last level with the bar.
// Owners that had no factor may still add one, and reset() lifts the bar.
void AudioLevelKnobs::resetRelativeLevels()
{
    for (auto it = m_relativeLevels.cbegin(); it != m_relativeLevels.cend(); ++it) {
        m_disallowedRelativeLevels.insert(it.key(), it.value());
    }
    m_relativeLevels.clear();
}

// Live state counts too: a cell with default programming but one relative factor left is not
// default. Row and column do not count.
bool AudioLevelKnobs::isDefault() const
{
    return !m_gang && m_trimLevel == 1.0F && m_initialLevel == 0.0F && m_absoluteLevel == 0.0F &&
           !m_absoluteLevelOwner && m_relativeLevels.isEmpty() && m_stickyRelativeLevels.isEmpty() &&
           m_disallowedRelativeLevels.isEmpty();
}

float AudioLevelKnobs::volume() const
{
    return m_trimLevel * m_absoluteLevel * product(m_relativeLevels) * product(m_stickyRelativeLevels);
}

// Leaves out trim and sticky factors: the same cell gives 0.8 * 0.5 = 0.4.
float AudioLevelKnobs::compoundVolume() const
{
    return m_absoluteLevel * product(m_relativeLevels);
}

std::shared_ptr<AudioLevelKnobs> AudioLevelKnobs::copy() const
{
    return std::make_shared<AudioLevelKnobs>(*this);
}

// Compares position and programming only, so two cells at different points of a fade can be equal.
bool AudioLevelKnobs::isEqual(const AudioLevelKnobs& other) const
{
    return m_row == other.m_row && m_column == other.m_column && m_gang == other.m_gang &&
           m_trimLevel == other.m_trimLevel && m_initialLevel == other.m_initialLevel;
}

QString AudioLevelKnobs::description() const
{
    return QStringLiteral("<AudioLevelKnobs: row=%1, column=%2, gang=%3, trimLevel=%4, initialLevel=%5, absoluteLevel=%6>")
        .arg(m_row)
        .arg(m_column)
        .arg(m_gang ? *m_gang : QStringLiteral("(null)"))
        .arg(static_cast<double>(m_trimLevel), 0, 'f', 6)
        .arg(static_cast<double>(m_initialLevel), 0, 'f', 6)
        .arg(static_cast<double>(m_absoluteLevel), 0, 'f', 6);
}

QString AudioLevelKnobs::archiveClassName()
{
    return QStringLiteral("AudioLevelKnobs");
}

void AudioLevelKnobs::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // The archive holds signed numbers: a position of UINT64_MAX is written as -1, which
    // initWithCoder() turns back into UINT64_MAX.
    coder.encodeInt64(static_cast<std::int64_t>(m_row), rowKey);
    coder.encodeInt64(static_cast<std::int64_t>(m_column), columnKey);
    if (m_gang) {
        coder.encodeObject(*m_gang, gangKey);
    }
    coder.encodeDouble(static_cast<double>(m_trimLevel), trimLevelKey);
    coder.encodeDouble(static_cast<double>(m_initialLevel), initialLevelKey);
}

std::shared_ptr<AudioLevelKnobs> AudioLevelKnobs::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const std::int64_t row = coder.decodeInt64(rowKey);
    const std::int64_t column = coder.decodeInt64(columnKey);
    const QVariant gang = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, gangKey);
    // Presence is asked separately because 0 is a valid trim (silence), while a missing trim has
    // to read as 1.
    const bool hasTrim = coder.containsValueForKey(trimLevelKey);
    const double trim = coder.decodeDouble(trimLevelKey);
    const double initial = coder.decodeDouble(initialLevelKey);
    // One check after all reads covers every one of them, before any decoded value is used.
    if (coder.hasError()) {
        return nullptr;
    }
    auto knobs = std::make_shared<AudioLevelKnobs>();
    // A negative position becomes one no matrix has, so its matrix leaves the cell out.
    knobs->m_row = row < 0 ? UINT64_MAX : static_cast<std::uint64_t>(row);
    knobs->m_column = column < 0 ? UINT64_MAX : static_cast<std::uint64_t>(column);
    // Without a stored string the gang stays unset, which isEqual() and isDefault() tell apart
    // from an empty name.
    if (gang.metaType().id() == QMetaType::QString) {
        knobs->m_gang = gang.toString();
    }
    // A level that is no finite number would reach the mixers as noise or silence of the
    // whole bus: it reads as the default instead.
    knobs->m_trimLevel = hasTrim && std::isfinite(trim) ? static_cast<float>(trim) : 1.0F;
    // Goes through the setter so that the absolute level starts at the decoded level too.
    knobs->setInitialLevel(std::isfinite(initial) ? static_cast<float>(initial) : 0.0F);
    return knobs;
}
