#pragma once

#include "audio/patch/AudioLevelEntry.h"
#include "fade/FadeValueEntry.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>

class CueActiveState;
class CueStateEntry;

// The cue, patch or map that a live-state table feeds. Every operation is optional.
// Called on the writer's thread, never under the table's lock, so a delegate may read
// the table again.
class CueActiveStateDelegate {
public:
    virtual ~CueActiveStateDelegate() = default;

    // A delegate that answers takes over the whole write: its answer is the table's and
    // the table touches no cell. None (the default) leaves the write to the table.
    virtual std::optional<bool> setLevelEntry(const AudioLevelEntry& entry, CueActiveState& state)
    {
        (void)entry;
        (void)state;
        return std::nullopt;
    }
    // A level entry changed the key's value: recompute it and push it to the output.
    // The default passes the key alone to the one-argument form.
    virtual void updateValueForKey(const QString& key, CueActiveState& state)
    {
        (void)state;
        updateValueForKey(key);
    }
    virtual void updateValueForKey(const QString& key) { (void)key; }
    // The table stops: stop what it feeds.
    virtual void stop() {}
};

// The base of every live-state table: maps keys to cells (CueStateEntry), applies level
// entries to them, answers reads and tells its delegate when a value changed. The base
// has no cells; a subclass creates them, sets their defaults, rows, columns and
// arithmetic, and maps keys to cells through keyForRow, entryForKey and keys.
//
// Read and written from several threads (fade steps, panics, the main thread, render
// threads). The table is its own recursive lock (BasicLockable: a subclass that reaches
// cells directly takes it with std::lock_guard on the table). Every operation that
// touches cells holds it for its whole run; delegates are told after it is released.
class CueActiveState {
public:
    CueActiveState() = default;
    virtual ~CueActiveState() = default;
    CueActiveState(const CueActiveState&) = delete;
    CueActiveState& operator=(const CueActiveState&) = delete;

    // A new table of the same class with the same delegate and a worker entry of its
    // own. Subclasses override it: make the table, copyBaseInto, then copy their cells.
    virtual std::shared_ptr<CueActiveState> copy() const;

    // Held weakly: the delegate owns (or outlives) its table.
    std::shared_ptr<CueActiveStateDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<CueActiveStateDelegate>& delegate);

    // --- The table's lock ----------------------------------------------------------------
    void lock() const { m_lock.lock(); }
    void unlock() const { m_lock.unlock(); }
    bool try_lock() const { return m_lock.try_lock(); }

    // --- Where subclasses plug in (called under the lock) ---------------------------------
    // Null for none.
    virtual QString keyForRow(std::uint64_t row, std::uint64_t column) const;
    // The cell of the key, or null; valid as long as the table.
    virtual CueStateEntry* entryForKey(const QString& key) const;
    virtual QStringList keys() const { return {}; }

    // --- Reads -----------------------------------------------------------------------------
    // The current value of the key's cell; 0 without a cell.
    float valueForKey(const QString& key) const;
    // A fade placed at the key's cell; none without a cell.
    std::optional<FadeValueEntry> fadeValueEntryForKey(const QString& key) const;
    // Finds the cell from the entry's row and column and writes into the entry the level
    // its key names ("absoluteLevel", "defaultLevel", "compoundLevel"; others leave the
    // level as it was) and the cell's absolute owner. Nothing without a cell.
    virtual void getLevelEntry(AudioLevelEntry& entry) const;
    virtual bool canDoAbsoluteFade() const { return true; }

    // --- Keyed writes: the entry's key is the cell's key -----------------------------------
    // The cell takes the entry's owner (none allowed) as its absolute owner.
    void setAbsoluteOwner(const AudioLevelEntry& entry);
    // False when there is no cell or the cell refuses.
    bool setAbsoluteValue(const AudioLevelEntry& entry);
    bool setRelativeValue(const AudioLevelEntry& entry);
    bool setStickyRelativeValue(const AudioLevelEntry& entry);
    // The same through the worker entry, without owner (an owned cell refuses) or with
    // the given owner; the answer is dropped.
    void setAbsoluteValue(float value, const QString& key);
    void setRelativeValue(float value, const QString& key, const QString& owner);
    void setStickyRelativeValue(float value, const QString& key, const QString& owner);

    // --- Level-entry writes: row and column find the cell, the key names the operation ----
    // The delegate's answer when it takes the write over; else the cell's answer, and the
    // delegate is told of the changed value (after the lock is released) when it took it.
    virtual bool setLevelEntry(const AudioLevelEntry& entry);
    // Applies one entry; the caller holds the lock. The flags are only ever set, never
    // cleared. Answers the key of the entry's cell (null when there is none).
    virtual QString handleLevelEntry(const AudioLevelEntry& entry, bool& didSetState, bool& updateValue);

    // --- Resets ----------------------------------------------------------------------------
    // Every cell named by keys.
    virtual void reset();
    virtual void resetValueForKey(const QString& key);

    // Tells the delegate to stop; takes no lock.
    void stop();

protected:
    // The base part of a copy: the delegate. The copy has its own lock and worker entry.
    void copyBaseInto(CueActiveState& copy) const;

private:
    bool applyKeyed(const AudioLevelEntry& entry, bool (CueStateEntry::*apply)(const AudioLevelEntry&));
    void applyWorker(float value, const QString& key, const std::optional<QString>& owner,
                     bool (CueActiveState::*apply)(const AudioLevelEntry&));

    mutable std::recursive_mutex m_lock;
    std::weak_ptr<CueActiveStateDelegate> m_delegate;
    // Reused by the worker-entry setters under the lock.
    AudioLevelEntry m_workerEntry;
};
