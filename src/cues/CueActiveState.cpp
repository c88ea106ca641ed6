/*
 * Routes level reads and writes to the cell that a key, or a row and column, picks out, holding
 * the lock from the lookup to the end of the cell access. Keyed writes funnel through applyKeyed;
 * the float setters first fill the shared worker entry and then take the same path. setLevelEntry
 * goes another way: it asks the delegate first, falls back to handleLevelEntry under the lock, and
 * reports a changed value once its guard is gone. The base lookups find nothing, so without a
 * subclass reads give 0 or none.
 */
#include "cues/CueActiveState.h"

#include "cues/CueStateEntry.h"

using Guard = std::lock_guard<std::recursive_mutex>;

std::shared_ptr<CueActiveState> CueActiveState::copy() const
{
    auto table = std::make_shared<CueActiveState>();
    copyBaseInto(*table);
    return table;
}

void CueActiveState::copyBaseInto(CueActiveState& copy) const
{
    // delegate() gives up this table's lock before setDelegate takes the copy's, so the two locks
    // are not held together here and can't deadlock through their order. An expired delegate
    // leaves the copy with none.
    copy.setDelegate(delegate());
}

std::shared_ptr<CueActiveStateDelegate> CueActiveState::delegate() const
{
    const Guard guard(m_lock);
    return m_delegate.lock();
}

void CueActiveState::setDelegate(const std::weak_ptr<CueActiveStateDelegate>& delegate)
{
    const Guard guard(m_lock);
    m_delegate = delegate;
}

QString CueActiveState::keyForRow(std::uint64_t row, std::uint64_t column) const
{
    (void)row;
    (void)column;
    return {};
}

CueStateEntry* CueActiveState::entryForKey(const QString& key) const
{
    (void)key;
    return nullptr;
}

float CueActiveState::valueForKey(const QString& key) const
{
    const Guard guard(m_lock);
    const CueStateEntry* cell = entryForKey(key);
    return cell != nullptr ? cell->value() : 0.0F;
}

std::optional<FadeValueEntry> CueActiveState::fadeValueEntryForKey(const QString& key) const
{
    const Guard guard(m_lock);
    const CueStateEntry* cell = entryForKey(key);
    if (cell == nullptr) {
        return std::nullopt;
    }
    return FadeValueEntry(cell->row(), cell->column());
}

void CueActiveState::getLevelEntry(AudioLevelEntry& entry) const
{
    const Guard guard(m_lock);
    const CueStateEntry* cell = entryForKey(keyForRow(entry.row(), entry.column()));
    if (cell == nullptr) {
        return;
    }
    const QString& operation = entry.key();
    if (operation == AudioLevelEntry::absoluteLevelKey()) {
        entry.setLevel(cell->absoluteValue());
    } else if (operation == AudioLevelEntry::defaultLevelKey()) {
        entry.setLevel(cell->defaultValue());
    } else if (operation == AudioLevelEntry::compoundLevelKey()) {
        entry.setLevel(cell->compoundValue());
    }
    entry.setOwner(cell->absoluteValueOwner());
}

void CueActiveState::setAbsoluteOwner(const AudioLevelEntry& entry)
{
    const Guard guard(m_lock);
    if (CueStateEntry* cell = entryForKey(entry.key())) {
        cell->setAbsoluteValueOwner(entry.owner());
    }
}

bool CueActiveState::applyKeyed(const AudioLevelEntry& entry, bool (CueStateEntry::*apply)(const AudioLevelEntry&))
{
    // Taken a second time on the same thread when the call comes through applyWorker, which works
    // because the mutex is recursive.
    const Guard guard(m_lock);
    CueStateEntry* cell = entryForKey(entry.key());
    return cell != nullptr && (cell->*apply)(entry);
}

bool CueActiveState::setAbsoluteValue(const AudioLevelEntry& entry)
{
    return applyKeyed(entry, &CueStateEntry::setAbsoluteValueEntry);
}

bool CueActiveState::setRelativeValue(const AudioLevelEntry& entry)
{
    return applyKeyed(entry, &CueStateEntry::setRelativeValueEntry);
}

bool CueActiveState::setStickyRelativeValue(const AudioLevelEntry& entry)
{
    return applyKeyed(entry, &CueStateEntry::setStickyRelativeValueEntry);
}

void CueActiveState::applyWorker(float value, const QString& key, const std::optional<QString>& owner,
                                 bool (CueActiveState::*apply)(const AudioLevelEntry&))
{
    // m_workerEntry is shared by the callers, so the lock must span filling and applying it;
    // otherwise a second thread could swap the key or owner between the setters and the write.
    const Guard guard(m_lock);
    m_workerEntry.setLevel(value);
    m_workerEntry.setKey(key);
    m_workerEntry.setOwner(owner);
    (void)(this->*apply)(m_workerEntry);
}

void CueActiveState::setAbsoluteValue(float value, const QString& key)
{
    // The explicit nullopt wipes the owner a previous relative write left in the worker entry. The
    // parameter type of applyWorker selects the overload that takes an entry.
    applyWorker(value, key, std::nullopt, &CueActiveState::setAbsoluteValue);
}

void CueActiveState::setRelativeValue(float value, const QString& key, const QString& owner)
{
    applyWorker(value, key, owner, &CueActiveState::setRelativeValue);
}

void CueActiveState::setStickyRelativeValue(float value, const QString& key, const QString& owner)
{
    applyWorker(value, key, owner, &CueActiveState::setStickyRelativeValue);
}

bool CueActiveState::setLevelEntry(const AudioLevelEntry& entry)
{
    // One strong pointer serves the question and the later notice, so the delegate can't be
    // destroyed in between.
    const std::shared_ptr<CueActiveStateDelegate> target = delegate();
    if (target) {
        if (const std::optional<bool> answer = target->setLevelEntry(entry, *this)) {
            return *answer;
        }
    }
    bool didSetState = false;
    bool updateValue = false;
    QString key;
    {
        const Guard guard(m_lock);
        key = handleLevelEntry(entry, didSetState, updateValue);
    }
    // Both flags are needed: an owner change sets didSetState alone, and a refused write sets
    // updateValue alone; neither asks for a recompute.
    if (didSetState && updateValue && target) {
        target->updateValueForKey(key, *this);
    }
    return didSetState;
}

QString CueActiveState::handleLevelEntry(const AudioLevelEntry& entry, bool& didSetState, bool& updateValue)
{
    const QString key = keyForRow(entry.row(), entry.column());
    CueStateEntry* cell = entryForKey(key);
    if (cell == nullptr) {
        return key;
    }
    const QString& operation = entry.key();
    bool (CueStateEntry::*apply)(const AudioLevelEntry&) = nullptr;
    if (operation == AudioLevelEntry::absoluteLevelKey()) {
        apply = &CueStateEntry::setAbsoluteValueEntry;
    } else if (operation == AudioLevelEntry::absoluteLevelWithResetKey()) {
        // A refused write changes nothing: only a writer the cell accepts may bar the
        // other cues' contributions.
        if (cell->acceptsAbsoluteValueFrom(entry.owner())) {
            cell->resetRelativeValues();
        }
        apply = &CueStateEntry::setAbsoluteValueEntry;
    } else if (operation == AudioLevelEntry::relativeLevelKey()) {
        apply = &CueStateEntry::setRelativeValueEntry;
    } else if (operation == AudioLevelEntry::stickyRelativeLevelKey()) {
        apply = &CueStateEntry::setStickyRelativeValueEntry;
    } else if (operation == AudioLevelEntry::absoluteLevelOwnerKey()) {
        cell->setAbsoluteValueOwner(entry.owner());
        didSetState = true;
        return key;
    } else {
        // An unknown operation leaves both flags as they came, so setLevelEntry answers false and
        // notifies no one.
        return key;
    }
    didSetState = (cell->*apply)(entry);
    updateValue = true;
    return key;
}

void CueActiveState::reset()
{
    const Guard guard(m_lock);
    // One hold of the lock covers the whole loop, so a reader that takes the lock sees the table
    // before or after the reset, not halfway. Nothing here tells the delegate.
    for (const QString& key : keys()) {
        if (CueStateEntry* cell = entryForKey(key)) {
            cell->reset();
        }
    }
}

void CueActiveState::resetValueForKey(const QString& key)
{
    const Guard guard(m_lock);
    if (CueStateEntry* cell = entryForKey(key)) {
        cell->reset();
    }
}

void CueActiveState::stop()
{
    // The local pointer keeps the delegate alive until its stop returns, even if the last other
    // owner lets go meanwhile.
    if (const std::shared_ptr<CueActiveStateDelegate> target = delegate()) {
        target->stop();
    }
}
