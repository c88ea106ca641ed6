/*
 * Keeps the live x, y and spread of an audio object in three cells, reachable by row and column or
 * by key. Live edits are built as level entries and sent through setLevelEntry like other level
 * changes. An entry in the position column is split by handleLevelEntry into one entry for each
 * coordinate before the base class handles it. The accessors lock the object itself, which serves
 * as its own mutex.
 */
#include "audio/spatial/AudioObjectActiveState.h"

#include "audio/spatial/OrvAudioObject.h"

namespace {
const QString positionXKey = QStringLiteral("positionX");
const QString positionYKey = QStringLiteral("positionY");
const QString spreadKey = QStringLiteral("spread");
}  // namespace

namespace {
void setLiveCell(AudioObjectActiveState& state, const QString& owner, AudioLevelEntry entry)
{
    // The same entry is sent twice under different keys: first to make the owner the holder of the
    // cell, then to set the value so that later stored changes reset it. The entry is taken by
    // value because its key is rewritten between the two calls.
    entry.setOwner(owner);
    entry.setKey(AudioLevelEntry::absoluteLevelOwnerKey());
    state.setLevelEntry(entry);
    entry.setKey(AudioLevelEntry::absoluteLevelWithResetKey());
    state.setLevelEntry(entry);
}
}  // namespace

void AudioObjectActiveState::setLivePosition(QPointF position, const QString& owner)
{
    // The level of 0 and row 0 are placeholders: in the position column the values come from the
    // point, and handleLevelEntry fills in the rows.
    AudioLevelEntry entry(0.0F, 0, positionColumn, std::nullopt, QString());
    entry.setPoint(position);
    setLiveCell(*this, owner, entry);
}

void AudioObjectActiveState::setLiveSpread(double spread, const QString& owner)
{
    setLiveCell(*this, owner, AudioLevelEntry(float(spread), spreadRow, 0, std::nullopt, QString()));
}

AudioObjectActiveState::AudioObjectActiveState()
{
    // These rows must agree with keyForRow and with the split in handleLevelEntry, which address
    // the same cells by number.
    m_positionX.setRow(1);
    m_positionY.setRow(2);
    m_spread.setRow(spreadRow);
    for (CueStateEntry* cell : {&m_positionX, &m_positionY, &m_spread}) {
        cell->setRelativeIsAdditive(true);
    }
}

std::shared_ptr<CueActiveState> AudioObjectActiveState::copy() const
{
    const std::lock_guard guard(*this);
    // The new table needs no lock of its own, since no other thread can reach it before it is
    // returned.
    auto table = std::make_shared<AudioObjectActiveState>();
    copyBaseInto(*table);
    table->m_positionX = m_positionX;
    table->m_positionY = m_positionY;
    table->m_spread = m_spread;
    table->m_type = m_type;
    table->m_index = m_index;
    table->m_uniqueID = m_uniqueID;
    return table;
}

std::uint32_t AudioObjectActiveState::type() const
{
    const std::lock_guard guard(*this);
    return m_type;
}

void AudioObjectActiveState::setType(std::uint32_t type)
{
    const std::lock_guard guard(*this);
    m_type = type;
}

std::uint32_t AudioObjectActiveState::index() const
{
    const std::lock_guard guard(*this);
    return m_index;
}

void AudioObjectActiveState::setIndex(std::uint32_t index)
{
    const std::lock_guard guard(*this);
    m_index = index;
}

QString AudioObjectActiveState::uniqueID() const
{
    const std::lock_guard guard(*this);
    return m_uniqueID;
}

void AudioObjectActiveState::setUniqueID(const QString& uniqueID)
{
    const std::lock_guard guard(*this);
    m_uniqueID = uniqueID;
}

QPointF AudioObjectActiveState::position() const
{
    const std::lock_guard guard(*this);
    return {m_positionX.value(), m_positionY.value()};
}

double AudioObjectActiveState::spread() const
{
    const std::lock_guard guard(*this);
    return m_spread.value();
}

void AudioObjectActiveState::populateDefaultsWithAudioObject(const OrvAudioObject& object, const QString& owner)
{
    const std::lock_guard guard(*this);
    m_uniqueID = object.uniqueID();
    // Defaults go in before the loop below, because reset returns a cell to its default; the other
    // order would bring back the previous object's values.
    m_positionX.setDefaultValue(float(object.position().x()));
    m_positionY.setDefaultValue(float(object.position().y()));
    m_spread.setDefaultValue(float(object.spread()));
    for (CueStateEntry* cell : {&m_positionX, &m_positionY, &m_spread}) {
        cell->reset();
        cell->setAbsoluteValueOwner(owner);
    }
}

QString AudioObjectActiveState::keyForRow(std::uint64_t row, std::uint64_t column) const
{
    // The row is ignored here: a point covers both coordinates, and the x key stands for the pair,
    // as in the return value of handleLevelEntry.
    if (column == positionColumn) {
        return positionXKey;
    }
    if (column != 0) {
        return {};
    }
    switch (row) {
    case 1:
        return positionXKey;
    case 2:
        return positionYKey;
    case spreadRow:
        return spreadKey;
    default:
        return {};
    }
}

CueStateEntry* AudioObjectActiveState::entryForKey(const QString& key) const
{
    if (key == positionXKey) {
        // The pointer leads into this object and must not outlive it. The cells are mutable so
        // that this const lookup can hand them out for writing.
        return &m_positionX;
    }
    if (key == positionYKey) {
        return &m_positionY;
    }
    if (key == spreadKey) {
        return &m_spread;
    }
    return nullptr;
}

QStringList AudioObjectActiveState::keys() const { return {positionXKey, positionYKey, spreadKey}; }

QString AudioObjectActiveState::handleLevelEntry(const AudioLevelEntry& entry, bool& didSetState, bool& updateValue)
{
    if (entry.column() != positionColumn) {
        return CueActiveState::handleLevelEntry(entry, didSetState, updateValue);
    }
    // A point moves both coordinates, each as an entry of its own row.
    AudioLevelEntry x = entry;
    // Copying the entry keeps its owner and key, and only the address and level change. A point
    // (3, 4) becomes level 3 at row 1 and level 4 at row 2, both in column 0; y is copied from x
    // and so already has that column.
    x.setColumn(0);
    x.setRow(1);
    x.setLevel(float(entry.point().x()));
    AudioLevelEntry y = x;
    y.setRow(2);
    y.setLevel(float(entry.point().y()));
    CueActiveState::handleLevelEntry(x, didSetState, updateValue);
    CueActiveState::handleLevelEntry(y, didSetState, updateValue);
    return positionXKey;
}
