/*
 * Keeps a table of value cells under text keys: the rate cell in a member of its own, the
 * parameter cells in a map that entryForKey() fills on demand. A written level goes through
 * setLevelEntry(), which has the cell made, lets the base class store the value and then passes
 * the stored result to the running effect on the main thread. The live effect list decides which
 * columns can get a cell, so setLiveEffects() has to come before new parameter cells are asked
 * for. setLevelEntry() calls entryForKey() with the lock already held, so the lock must allow the
 * same thread to take it again.
 */
#include "audio/cue/AudioEffectsActiveState.h"

#include "audio/effects/OrvEffect.h"
#include "core/OrvMainThread.h"
#include "log/TLog.h"

#include <QRegularExpression>

namespace {

const QString rateKey = QStringLiteral("rate");

void resetRateCell(CueStateEntry& rate)
{
    rate.setRow(1);
    rate.setColumn(0);
    // The default has to be in place before reset(), which brings the cell back to it.
    rate.setDefaultValue(1.0F);
    rate.reset();
}

// Effects belong to the main thread; a value from a fade's thread reaches the effect
// there, in the order the fade wrote it.
void pushToEffect(const std::shared_ptr<OrvEffect>& effect, float value, std::uint32_t parameterID)
{
    if (OrvMainThread::isMainThread()) {
        effect->setValueWithoutNotifying(value, parameterID);
        return;
    }
    // The queued call holds only a weak pointer, so it does not keep a removed effect alive; if
    // the effect is gone when the call runs, the value is dropped.
    OrvMainThread::post([weak = std::weak_ptr<OrvEffect>(effect), value, parameterID] {
        if (const auto target = weak.lock()) {
            target->setValueWithoutNotifying(value, parameterID);
        }
    });
}

}  // namespace

AudioEffectsActiveState::AudioEffectsActiveState() { resetRateCell(m_rate); }

std::shared_ptr<CueActiveState> AudioEffectsActiveState::copy() const
{
    const std::lock_guard guard(*this);
    auto table = std::make_shared<AudioEffectsActiveState>();
    // The base class part is copied separately; the effects themselves are shared with the copy,
    // while the cells are duplicated.
    copyBaseInto(*table);
    table->m_rate = m_rate;
    table->m_entries = m_entries;
    table->m_audio = m_audio;
    table->m_liveEffects = m_liveEffects;
    table->m_syncAudioEffectParameters = m_syncAudioEffectParameters;
    return table;
}

QString AudioEffectsActiveState::keyForRow(std::uint64_t row, std::uint64_t column) const
{
    if (row == 1 && column == 0) {
        return rateKey;
    }
    return QStringLiteral("{%1, %2}").arg(row).arg(column);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> AudioEffectsActiveState::cellOfKey(const QString& key)
{
    // Digits alone do not make a valid pair: "{99999999999999999999, 1}" matches the pattern but
    // does not fit 64 bits, so the conversion flags below refuse it.
    static const QRegularExpression pair(QStringLiteral("^\\{(\\d+), (\\d+)\\}$"));
    const QRegularExpressionMatch match = pair.match(key);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    bool rowOk = false;
    bool columnOk = false;
    const std::uint64_t row = match.captured(1).toULongLong(&rowOk);
    const std::uint64_t column = match.captured(2).toULongLong(&columnOk);
    if (!rowOk || !columnOk) {
        return std::nullopt;
    }
    return std::pair{row, column};
}

// Returns a pointer into the table that outlives the lock taken here. Later inserts leave it valid
// because std::map does not move its nodes, but reset() and setEntries() destroy the parameter
// cells.
CueStateEntry* AudioEffectsActiveState::entryForKey(const QString& key) const
{
    const std::lock_guard guard(*this);
    if (key == rateKey) {
        return &m_rate;
    }
    if (const auto found = m_entries.find(key); found != m_entries.end()) {
        return &found->second;
    }
    const auto cell = cellOfKey(key);
    if (!cell) {
        return nullptr;
    }
    const auto [row, column] = *cell;
    // Has to be tested before the subtraction below, where an unsigned zero would wrap around.
    if (column == 0) {
        TLog::error(QStringLiteral("Error: AudioEffectsActiveState: entryForKey: Trying to access effect index zero."));
        return nullptr;
    }
    // With two live effects, columns 1 and 2 pass and 3 is refused. The row must fit 32 bits
    // because it is cast to a parameter ID.
    if (column - 1 >= std::uint64_t(m_liveEffects.size()) || row > 0xFFFFFFFFu) {
        return nullptr;
    }
    const std::shared_ptr<OrvEffect>& effect = m_liveEffects.at(qsizetype(column - 1));
    CueStateEntry entry;
    entry.setRow(row);
    entry.setColumn(column);
    entry.setDefaultValue(effect ? effect->valueForParameter(std::uint32_t(row)) : 0.0F);
    entry.reset();
    return &m_entries.insert_or_assign(key, entry).first->second;
}

QStringList AudioEffectsActiveState::keys() const
{
    // Lists the rate and the parameter cells made so far, in text order, so "{10, 1}" comes before
    // "{2, 1}".
    const std::lock_guard guard(*this);
    QStringList keys{rateKey};
    for (const auto& [key, cell] : m_entries) {
        keys.append(key);
    }
    return keys;
}

bool AudioEffectsActiveState::setLevelEntry(const AudioLevelEntry& entry)
{
    const std::lock_guard guard(*this);
    // The cell is made first (by reading it), with the entry's own level and owner kept.
    AudioLevelEntry probe = entry;
    getLevelEntry(probe);
    const bool accepted = CueActiveState::setLevelEntry(entry);
    if (!accepted) {
        return false;
    }
    const QString& operation = entry.key();
    const bool absolute = operation == AudioLevelEntry::absoluteLevelKey() || operation == AudioLevelEntry::absoluteLevelWithResetKey();
    const std::uint64_t column = entry.column();
    // True means that the cell took the value, not that an effect received it. Relative changes
    // and the rate in column 0 stop here.
    if (!absolute || column < 1 || column > std::uint64_t(m_liveEffects.size()) || !m_syncAudioEffectParameters) {
        return true;
    }
    const std::shared_ptr<OrvEffect>& effect = m_liveEffects.at(qsizetype(column - 1));
    if (!effect || !effect->enabled()) {
        return true;
    }
    // The value is read back from the cell, so the effect gets what the table really holds.
    const CueStateEntry* cell = entryForKey(keyForRow(entry.row(), column));
    if (cell != nullptr) {
        pushToEffect(effect, cell->value(), std::uint32_t(entry.row()));
    }
    return true;
}

void AudioEffectsActiveState::reset()
{
    const std::lock_guard guard(*this);
    resetRateCell(m_rate);
    m_entries.clear();
}

OrvAudioSource* AudioEffectsActiveState::audio() const
{
    const std::lock_guard guard(*this);
    return m_audio;
}

void AudioEffectsActiveState::setAudio(OrvAudioSource* audio)
{
    const std::lock_guard guard(*this);
    m_audio = audio;
}

QList<std::shared_ptr<OrvEffect>> AudioEffectsActiveState::liveEffects() const
{
    const std::lock_guard guard(*this);
    return m_liveEffects;
}

void AudioEffectsActiveState::setLiveEffects(const QList<std::shared_ptr<OrvEffect>>& effects)
{
    const std::lock_guard guard(*this);
    // Cells already made keep their values and defaults when the chain changes; only reset() or
    // setEntries() removes them.
    m_liveEffects = effects;
}

bool AudioEffectsActiveState::syncAudioEffectParameters() const
{
    const std::lock_guard guard(*this);
    return m_syncAudioEffectParameters;
}

void AudioEffectsActiveState::setSyncAudioEffectParameters(bool sync)
{
    const std::lock_guard guard(*this);
    m_syncAudioEffectParameters = sync;
}

CueStateEntry AudioEffectsActiveState::rate() const
{
    const std::lock_guard guard(*this);
    return m_rate;
}

void AudioEffectsActiveState::setRate(const CueStateEntry& rate)
{
    const std::lock_guard guard(*this);
    m_rate = rate;
}

QMap<QString, CueStateEntry> AudioEffectsActiveState::entries() const
{
    const std::lock_guard guard(*this);
    QMap<QString, CueStateEntry> copy;
    for (const auto& [key, cell] : m_entries) {
        copy.insert(key, cell);
    }
    return copy;
}

void AudioEffectsActiveState::setEntries(const QMap<QString, CueStateEntry>& entries)
{
    const std::lock_guard guard(*this);
    // Replaces the parameter cells as a whole; the rate member is left alone and has its own
    // setter.
    m_entries.clear();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        m_entries.insert_or_assign(it.key(), it.value());
    }
}
