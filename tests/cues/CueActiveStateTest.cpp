/*
 * Checks how level cells combine the contributions of several owners, and how a table of such
 * cells routes writes, guards ownership and informs its delegate. The first tests drive single
 * cells directly. The later ones go through a small grid table whose delegate records what it is
 * told, so that return value, cell state and notification can be compared after a write. The last
 * test runs a writer thread against a reading thread. The table holds its delegate weakly, so a
 * test must keep a strong reference for as long as it expects callbacks.
 */
#include "cues/CueActiveState.h"
#include "cues/CueStateEntry.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QMap>

#include <atomic>
#include <thread>
#include <vector>

namespace {

const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");
const QString C = QStringLiteral("C");

// The argument order differs from the AudioLevelEntry constructor, so that row and column can be
// left out. The key has two meanings: for setLevelEntry and getLevelEntry it names the operation
// and row and column pick the cell, while the keyed setters read it as the cell's key, such as
// "1,1".
AudioLevelEntry entryFor(float level, std::optional<QString> owner, const QString& key, std::uint64_t row = 0,
                         std::uint64_t column = 0)
{
    return AudioLevelEntry(level, row, column, std::move(owner), key);
}

// A table of rows × columns cells keyed "row,column", each at default 1 and multiplicative
// unless said otherwise, as a crosspoint matrix would make them.
class GridState : public CueActiveState {
public:
    GridState(std::uint64_t rows, std::uint64_t columns, bool additive = false, float defaultValue = 1.0F)
    {
        for (std::uint64_t row = 0; row < rows; ++row) {
            for (std::uint64_t column = 0; column < columns; ++column) {
                CueStateEntry cell;
                cell.setRow(row);
                cell.setColumn(column);
                cell.setRelativeIsAdditive(additive);
                cell.setDefaultValue(defaultValue);
                // Must follow setDefaultValue: reset brings the absolute value to the default, so
                // a fresh cell reads as its default before anyone has written to it.
                cell.reset();
                m_cells.insert(keyForRow(row, column), cell);
            }
        }
    }
    QString keyForRow(std::uint64_t row, std::uint64_t column) const override
    {
        return QStringLiteral("%1,%2").arg(row).arg(column);
    }
    // Returns a pointer into the map, so callers change the stored cell itself; a key outside the
    // grid gives null.
    CueStateEntry* entryForKey(const QString& key) const override
    {
        const auto found = m_cells.find(key);
        return found == m_cells.end() ? nullptr : &*found;
    }
    QStringList keys() const override { return m_cells.keys(); }
    std::shared_ptr<CueActiveState> copy() const override
    {
        // Starts with no cells because the whole map is assigned below.
        auto table = std::make_shared<GridState>(0, 0);
        copyBaseInto(*table);
        // Holds this table's lock while the map is taken over, so that a level write on another
        // thread can't change a cell halfway through. The new table needs no lock, as no other
        // thread knows it yet.
        const std::lock_guard<const CueActiveState> guard(*this);
        table->m_cells = m_cells;
        return table;
    }
    // Dereferences without a check, so the key must lie inside the grid.
    CueStateEntry& cell(const QString& key) const { return *entryForKey(key); }

private:
    // Mutable because the const lookup hands out writable cells. It also makes that lookup use the
    // non-const find, which detaches a map still shared with a copy, so a write to one table
    // doesn't show up in the other.
    mutable QMap<QString, CueStateEntry> m_cells;
};

// Records what the table tells it, and whether the table's lock was free at that moment
// (asked from another thread, since the lock is recursive for the writer's own thread).
class RecordingDelegate : public CueActiveStateDelegate {
public:
    void updateValueForKey(const QString& key, CueActiveState& state) override
    {
        updates.append(key);
        lockWasFree.push_back(lockIsFree(state));
        // Reads back through the table during the callback, which shows that the new value is
        // already stored when the delegate is told.
        valuesSeen.push_back(state.valueForKey(key));
    }
    void stop() override { ++stops; }

    static bool lockIsFree(CueActiveState& state)
    {
        bool free = false;
        // try_lock on the calling thread would succeed even if that thread held the lock, so a
        // second thread has to ask. It also unlocks there, since a lock must be released by the
        // thread that took it.
        std::thread probe([&] {
            free = state.try_lock();
            if (free) {
                state.unlock();
            }
        });
        // The join makes the plain bool fine to read: the probe has finished writing it by then.
        probe.join();
        return free;
    }

    QStringList updates;
    std::vector<bool> lockWasFree;
    std::vector<float> valuesSeen;
    int stops = 0;
};

// Implements only the one-argument form.
class KeyOnlyDelegate : public CueActiveStateDelegate {
public:
    void updateValueForKey(const QString& key) override { updates.append(key); }
    QStringList updates;
};

// Counts updates and reads the table back, from whichever thread writes.
class CountingDelegate : public CueActiveStateDelegate {
public:
    void updateValueForKey(const QString& key, CueActiveState& state) override
    {
        (void)state.valueForKey(key);
        ++updates;
    }
    // Atomic because the writing thread increments it while the test's main thread reads it.
    std::atomic<int> updates{0};
};

// Takes every level-entry write over.
class TakeOverDelegate : public RecordingDelegate {
public:
    std::optional<bool> setLevelEntry(const AudioLevelEntry& entry, CueActiveState& state) override
    {
        takenOver.push_back(entry.key());
        lockWasFreeOnTakeOver = lockIsFree(state);
        // An optional holding a value ends the write: the table returns this answer, be it true or
        // false, and leaves its cells alone.
        return answer;
    }
    std::vector<QString> takenOver;
    bool lockWasFreeOnTakeOver = false;
    bool answer = true;
};

struct TableFixture {
    std::shared_ptr<GridState> table = std::make_shared<GridState>(2, 2);
    // This is the strong reference that keeps the delegate alive; a test that resets it sees the
    // table carry on without one.
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    const QString key = QStringLiteral("1,1");
    TableFixture() { table->setDelegate(delegate); }
    CueStateEntry& cell() const { return table->cell(key); }
    // The operation goes in as the entry's key, and the cell is fixed at row 1, column 1, which
    // must stay in step with the "1,1" above.
    bool write(const QString& operation, float level, std::optional<QString> owner) const
    {
        return table->setLevelEntry(entryFor(level, std::move(owner), operation, 1, 1));
    }
};

}  // namespace

TEST(CueStateEntry, CombinesContributionsPerArithmetic)
{
    struct Case {
        const char* name;
        bool additive;
        float absolute;
        QMap<QString, float> relative;
        QMap<QString, float> sticky;
        float value;
        float compound;
    };
    // In the first case 1.0 × 0.5 × 0.5 gives the value 0.25, while the compound stops at 1.0 ×
    // 0.5 = 0.5. The third adds instead: 0.5 + 0.25 − 1.0 = −0.25 with a compound of 0.75, so a
    // sum may go below zero and isn't clamped.
    const Case cases[] = {
        {"multiplied, sticky left out of the compound", false, 1.0F, {{A, 0.5F}}, {{B, 0.5F}}, 0.25F, 0.5F},
        {"added in single precision", true, 0.2F, {{A, 0.3F}, {B, -0.1F}}, {}, 0.4F, 0.4F},
        {"added, sticky too", true, 0.5F, {{A, 0.25F}}, {{C, -1.0F}}, -0.25F, 0.75F},
        {"no contributions, multiplied", false, 0.7F, {}, {}, 0.7F, 0.7F},
        {"no contributions, added", true, 0.7F, {}, {}, 0.7F, 0.7F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CueStateEntry cell;
        cell.setRelativeIsAdditive(c.additive);
        // A fresh cell has no owner, so an entry without one matches it and is accepted.
        ASSERT_TRUE(cell.setAbsoluteValueEntry(entryFor(c.absolute, std::nullopt, {})));
        for (auto it = c.relative.begin(); it != c.relative.end(); ++it) {
            ASSERT_TRUE(cell.setRelativeValueEntry(entryFor(it.value(), it.key(), {})));
        }
        for (auto it = c.sticky.begin(); it != c.sticky.end(); ++it) {
            ASSERT_TRUE(cell.setStickyRelativeValueEntry(entryFor(it.value(), it.key(), {})));
        }
        EXPECT_FLOAT_EQ(cell.value(), c.value);
        EXPECT_FLOAT_EQ(cell.compoundValue(), c.compound);
    }
}

TEST(CueStateEntry, RelativeValuesPerOwnerAndTheirBars)
{
    CueStateEntry cell;
    EXPECT_TRUE(cell.setRelativeValueEntry(entryFor(0.5F, A, {})));
    EXPECT_TRUE(cell.setRelativeValueEntry(entryFor(0.8F, A, {})));
    // A has both an ordinary and a sticky value from here on, and B only a sticky one, so the
    // lookups below show which kind wins and when the sticky one is used.
    EXPECT_TRUE(cell.setStickyRelativeValueEntry(entryFor(0.3F, A, {})));
    EXPECT_TRUE(cell.setStickyRelativeValueEntry(entryFor(0.6F, B, {})));
    EXPECT_EQ(cell.relativeValues().size(), 1) << "a later value of one owner replaces its earlier one";
    EXPECT_FLOAT_EQ(cell.relativeValueForOwner(A), 0.8F) << "the ordinary value over the sticky one";
    EXPECT_FLOAT_EQ(cell.relativeValueForOwner(B), 0.6F);
    // An owner without any contribution reads as 0, which is also the answer for a multiplicative
    // cell, where 0 isn't the neutral factor.
    EXPECT_FLOAT_EQ(cell.relativeValueForOwner(C), 0.0F);

    // Moves the ordinary contributions to the disallowed list with their last values, here A at
    // 0.8. An owner on that list can't contribute again until the cell is fully reset.
    cell.resetRelativeValues();
    EXPECT_TRUE(cell.relativeValues().isEmpty());
    EXPECT_EQ(cell.disallowedRelativeValues(), (CueStateEntry::OwnerValues{{A, 0.8F}}));
    EXPECT_FALSE(cell.setRelativeValueEntry(entryFor(0.9F, A, {})));
    EXPECT_TRUE(cell.setStickyRelativeValueEntry(entryFor(0.9F, A, {}))) << "sticky values are never barred";
    // A's 0.9 replaced its earlier 0.3 and B's entry survived the relative reset, which leaves
    // two.
    EXPECT_EQ(cell.stickyRelativeValues().size(), 2);

    cell.reset();
    EXPECT_TRUE(cell.disallowedRelativeValues().isEmpty());
    EXPECT_TRUE(cell.stickyRelativeValues().isEmpty());
    EXPECT_TRUE(cell.setRelativeValueEntry(entryFor(0.9F, A, {})));
}

TEST(CueStateEntry, ContributionsWithoutOwnerAreRefusedAndLogged)
{
    // Has to exist before the refused writes, or their messages would not be captured.
    tovratest::LogCapture log;
    CueStateEntry cell;
    EXPECT_FALSE(cell.setRelativeValueEntry(entryFor(0.5F, std::nullopt, {})));
    EXPECT_FALSE(cell.setStickyRelativeValueEntry(entryFor(0.5F, std::nullopt, {})));
    EXPECT_TRUE(cell.relativeValues().isEmpty());
    EXPECT_TRUE(cell.stickyRelativeValues().isEmpty());
    EXPECT_EQ(log.messages(TLogLevel::Error),
              (QStringList{QStringLiteral("setRelativeValueEntry: entry.owner was nil"),
                           QStringLiteral("setStickyRelativeValueEntry: entry.owner was nil")}));
}

TEST(CueStateEntry, CopiesAreDeepAndResetReturnsToTheDefault)
{
    CueStateEntry cell;
    cell.setDefaultValue(0.5F);
    cell.setRow(3);
    cell.setColumn(4);
    ASSERT_TRUE(cell.setAbsoluteValueEntry(entryFor(0.9F, A, {})));
    ASSERT_TRUE(cell.setRelativeValueEntry(entryFor(0.5F, B, {})));
    // The current value is 0.9 × 0.5 = 0.45, printed with six decimals.
    EXPECT_EQ(cell.description(), QStringLiteral("<CueStateEntry at (3, 4) current value 0.450000>"));

    CueStateEntry copy = cell;
    copy.setAbsoluteValueOwner(C);
    ASSERT_TRUE(copy.setRelativeValueEntry(entryFor(0.1F, C, {})));
    // Bars B and C in the copy only. The checks below would fail if the two cells shared their
    // owner maps.
    copy.resetRelativeValues();
    EXPECT_EQ(cell.absoluteValueOwner(), A);
    EXPECT_EQ(cell.relativeValues(), (CueStateEntry::OwnerValues{{B, 0.5F}}));
    EXPECT_TRUE(cell.disallowedRelativeValues().isEmpty());

    cell.reset();
    // Returns to the default of 0.5, not to 1, and drops the owner and the contributions along
    // with it.
    EXPECT_FLOAT_EQ(cell.absoluteValue(), 0.5F);
    EXPECT_FALSE(cell.absoluteValueOwner().has_value());
    EXPECT_TRUE(cell.relativeValues().isEmpty());
    EXPECT_EQ(cell.row(), 3u) << "the table's placement stays";
}

TEST(CueActiveState, TheFirstAbsoluteWriterOwnsTheCell)
{
    TableFixture f;
    EXPECT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.7F, A));
    EXPECT_EQ(f.cell().absoluteValueOwner(), A);
    EXPECT_EQ(f.delegate->updates, (QStringList{f.key}));

    // B is turned away because A's first write claimed the cell; a refusal must leave both value
    // and owner as they were.
    EXPECT_FALSE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.1F, B));
    EXPECT_FALSE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.1F, std::nullopt)) << "no owner never matches";
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.7F);
    EXPECT_EQ(f.delegate->updates.size(), 1) << "a refused write tells nobody";

    EXPECT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.4F, A));
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.4F);
    EXPECT_EQ(f.delegate->updates.size(), 2);

    // Ownership moves only when asked, and moving it is no value change.
    EXPECT_TRUE(f.write(AudioLevelEntry::absoluteLevelOwnerKey(), 0.0F, B));
    EXPECT_EQ(f.cell().absoluteValueOwner(), B);
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.4F);
    EXPECT_EQ(f.delegate->updates.size(), 2);
    // A lost its right to write when ownership went to B, even though the value it wrote is still
    // in place.
    EXPECT_FALSE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.2F, A));
    // An owner entry without an owner releases the cell.
    EXPECT_TRUE(f.write(AudioLevelEntry::absoluteLevelOwnerKey(), 0.0F, std::nullopt));
    EXPECT_FALSE(f.cell().absoluteValueOwner().has_value());
}

TEST(CueActiveState, AnAbsoluteWriteWithResetBarsTheRelativeOwners)
{
    TableFixture f;
    ASSERT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 1.0F, A));
    EXPECT_TRUE(f.write(AudioLevelEntry::relativeLevelKey(), 0.5F, C));
    EXPECT_TRUE(f.write(AudioLevelEntry::stickyRelativeLevelKey(), 0.5F, C));
    // 1.0 × 0.5 ordinary × 0.5 sticky = 0.25, both from C.
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.25F);

    // Another cue may not bar the owner's listeners: its refused write changes nothing.
    EXPECT_FALSE(f.write(AudioLevelEntry::absoluteLevelWithResetKey(), 0.8F, B));
    EXPECT_FLOAT_EQ(f.cell().relativeValueForOwner(C), 0.5F);
    EXPECT_TRUE(f.cell().disallowedRelativeValues().isEmpty());

    // The owner's write stores 0.8 and bars C's ordinary value in one step. With the sticky 0.5
    // left, the cell reads 0.8 × 0.5 = 0.4.
    EXPECT_TRUE(f.write(AudioLevelEntry::absoluteLevelWithResetKey(), 0.8F, A));
    EXPECT_FALSE(f.cell().relativeValues().contains(C));
    EXPECT_FALSE(f.write(AudioLevelEntry::relativeLevelKey(), 0.9F, C)) << "C is barred";
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.4F) << "C's sticky value still counts";

    // A full reset lifts the bar and also clears the sticky value and the owner, so C's 0.9 is
    // applied to the default of 1.
    f.table->reset();
    EXPECT_TRUE(f.write(AudioLevelEntry::relativeLevelKey(), 0.9F, C));
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.9F);
}

TEST(CueActiveState, LevelEntriesWithoutACellOrAnOperationDoNothing)
{
    TableFixture f;
    // The default level is an operation for reading only; as a write it is refused like an unknown
    // or empty name.
    const QStringList operations = {QStringLiteral("fadeLevel"), QString(), AudioLevelEntry::defaultLevelKey()};
    for (const QString& operation : operations) {
        SCOPED_TRACE(operation.toStdString());
        EXPECT_FALSE(f.write(operation, 0.3F, A));
    }
    // The operation is valid here, but row 5 lies outside the 2 × 2 grid, so there is no cell to
    // write.
    EXPECT_FALSE(f.table->setLevelEntry(entryFor(0.3F, A, AudioLevelEntry::absoluteLevelKey(), 5, 0)));
    EXPECT_FALSE(f.cell().absoluteValueOwner().has_value());
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 1.0F);
    EXPECT_TRUE(f.delegate->updates.isEmpty());

    // A table without cells at all.
    CueActiveState bare;
    EXPECT_FALSE(bare.setLevelEntry(entryFor(0.3F, A, AudioLevelEntry::absoluteLevelKey())));
    // Without a cell the value reads as 0, not as a cell's default of 1.
    EXPECT_FLOAT_EQ(bare.valueForKey(f.key), 0.0F);
    EXPECT_FALSE(bare.fadeValueEntryForKey(f.key).has_value());
    EXPECT_FALSE(bare.setAbsoluteValue(entryFor(0.3F, A, f.key)));
    EXPECT_TRUE(bare.canDoAbsoluteFade());
}

TEST(CueActiveState, ReadingByLevelEntry)
{
    TableFixture f;
    f.cell().setDefaultValue(0.6F);
    ASSERT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.8F, A));
    ASSERT_TRUE(f.write(AudioLevelEntry::relativeLevelKey(), 0.5F, B));
    ASSERT_TRUE(f.write(AudioLevelEntry::stickyRelativeLevelKey(), 0.5F, C));

    // Compound is 0.8 × 0.5 = 0.4, since C's sticky 0.5 is left out. The unknown operation keeps
    // the level of −1 it came with, a value no cell here holds, yet the owner is still filled in.
    const std::pair<QString, float> reads[] = {
        {AudioLevelEntry::absoluteLevelKey(), 0.8F},
        {AudioLevelEntry::defaultLevelKey(), 0.6F},
        {AudioLevelEntry::compoundLevelKey(), 0.4F},
        {QStringLiteral("relativeLevel"), -1.0F},
    };
    for (const auto& [operation, level] : reads) {
        SCOPED_TRACE(operation.toStdString());
        AudioLevelEntry entry = entryFor(-1.0F, std::nullopt, operation, 1, 1);
        f.table->getLevelEntry(entry);
        EXPECT_FLOAT_EQ(entry.level(), level);
        EXPECT_EQ(entry.owner(), A);
    }
    // With no cell at (9, 9), neither level nor owner of the entry is touched.
    AudioLevelEntry outside = entryFor(-1.0F, B, AudioLevelEntry::absoluteLevelKey(), 9, 9);
    f.table->getLevelEntry(outside);
    EXPECT_FLOAT_EQ(outside.level(), -1.0F);
    EXPECT_EQ(outside.owner(), B);

    // An unowned cell writes "no owner" into the entry.
    AudioLevelEntry unowned = entryFor(-1.0F, B, AudioLevelEntry::defaultLevelKey(), 0, 1);
    f.table->getLevelEntry(unowned);
    EXPECT_FLOAT_EQ(unowned.level(), 1.0F);
    EXPECT_FALSE(unowned.owner().has_value());

    const std::optional<FadeValueEntry> fade = f.table->fadeValueEntryForKey(f.key);
    ASSERT_TRUE(fade.has_value());
    EXPECT_EQ(fade->row(), 1u);
    EXPECT_EQ(fade->column(), 1u);
    EXPECT_FALSE(f.table->fadeValueEntryForKey(QStringLiteral("7,7")).has_value());
    EXPECT_FLOAT_EQ(f.table->valueForKey(QStringLiteral("7,7")), 0.0F);
}

TEST(CueActiveState, KeyedAndConvenienceSetters)
{
    TableFixture f;
    const QString other = QStringLiteral("0,1");
    // Without owner: an unowned cell takes the value and stays unowned.
    f.table->setAbsoluteValue(0.3F, other);
    EXPECT_FLOAT_EQ(f.table->valueForKey(other), 0.3F);
    EXPECT_FALSE(f.table->cell(other).absoluteValueOwner().has_value());
    // An owned cell refuses it.
    f.table->setAbsoluteOwner(entryFor(0.0F, A, f.key));
    f.table->setAbsoluteValue(0.3F, f.key);
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 1.0F);
    EXPECT_TRUE(f.table->setAbsoluteValue(entryFor(0.5F, A, f.key)));
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.5F);

    f.table->setRelativeValue(0.5F, f.key, B);
    f.table->setStickyRelativeValue(0.5F, f.key, C);
    // 0.5 absolute × 0.5 from B × 0.5 sticky from C = 0.125. Replacing C's factor with 1.0 below
    // brings it to 0.25.
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.125F);
    EXPECT_FALSE(f.table->setRelativeValue(entryFor(0.5F, B, QStringLiteral("9,9"))));
    EXPECT_TRUE(f.table->setStickyRelativeValue(entryFor(1.0F, C, f.key)));
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.25F);
    EXPECT_TRUE(f.delegate->updates.isEmpty()) << "only level-entry writes tell the delegate";

    // Resets: one key, then every cell.
    f.table->resetValueForKey(f.key);
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 1.0F);
    EXPECT_FLOAT_EQ(f.table->valueForKey(other), 0.3F);
    f.table->reset();
    EXPECT_FLOAT_EQ(f.table->valueForKey(other), 1.0F);
    // Resetting a key without a cell must simply do nothing.
    f.table->resetValueForKey(QStringLiteral("9,9"));
}

TEST(CueActiveState, TheDelegateIsToldOutsideTheLock)
{
    TableFixture f;
    ASSERT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.5F, A));
    ASSERT_TRUE(f.write(AudioLevelEntry::relativeLevelKey(), 0.5F, B));
    EXPECT_EQ(f.delegate->updates, (QStringList{f.key, f.key}));
    EXPECT_EQ(f.delegate->lockWasFree, (std::vector<bool>{true, true}));
    // First 0.5 alone, then 0.5 × 0.5 = 0.25 once B's contribution is in.
    EXPECT_EQ(f.delegate->valuesSeen, (std::vector<float>{0.5F, 0.25F})) << "the delegate reads the new value";

    // A delegate with only the one-argument form is told through it.
    auto keyOnly = std::make_shared<KeyOnlyDelegate>();
    f.table->setDelegate(keyOnly);
    ASSERT_TRUE(f.write(AudioLevelEntry::stickyRelativeLevelKey(), 0.5F, C));
    EXPECT_EQ(keyOnly->updates, (QStringList{f.key}));

    // A delegate that takes the write over answers for the table, which touches nothing.
    auto takeOver = std::make_shared<TakeOverDelegate>();
    f.table->setDelegate(takeOver);
    takeOver->answer = false;
    // A owns the cell, so the table itself would have accepted this write; the false can only come
    // from the delegate.
    EXPECT_FALSE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.9F, A));
    takeOver->answer = true;
    // The reverse case: the table refuses an unknown operation, so the true is the delegate's as
    // well.
    EXPECT_TRUE(f.write(QStringLiteral("anything"), 0.9F, A));
    EXPECT_EQ(takeOver->takenOver, (std::vector<QString>{AudioLevelEntry::absoluteLevelKey(), QStringLiteral("anything")}));
    EXPECT_TRUE(takeOver->lockWasFreeOnTakeOver);
    EXPECT_TRUE(takeOver->updates.isEmpty());
    EXPECT_FLOAT_EQ(f.cell().absoluteValue(), 0.5F);

    // The delegate is weak: once it is gone writes go on without it.
    f.table->setDelegate(f.delegate);
    f.table->stop();
    EXPECT_EQ(f.delegate->stops, 1);
    // Drops the last strong reference. The write and the stop that follow must cope with an
    // expired delegate.
    f.delegate.reset();
    EXPECT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.9F, A));
    f.table->stop();
}

TEST(CueActiveState, ACopyHasItsOwnCellsAndTheSameDelegate)
{
    TableFixture f;
    ASSERT_TRUE(f.write(AudioLevelEntry::absoluteLevelKey(), 0.5F, A));
    const std::shared_ptr<CueActiveState> copy = f.table->copy();
    // Copying through the base pointer must still yield a grid, otherwise the copy would have no
    // cells to look up.
    ASSERT_TRUE(std::dynamic_pointer_cast<GridState>(copy));
    EXPECT_EQ(copy->delegate(), f.delegate);
    EXPECT_FLOAT_EQ(copy->valueForKey(f.key), 0.5F);
    copy->reset();
    EXPECT_FLOAT_EQ(copy->valueForKey(f.key), 1.0F);
    EXPECT_FLOAT_EQ(f.table->valueForKey(f.key), 0.5F);

    CueActiveState bare;
    bare.setDelegate(f.delegate);
    // The base class's own copy has to carry the delegate over too.
    EXPECT_EQ(bare.copy()->delegate(), f.delegate);
}

// A fade thread writes while the main thread reads, resets and copies: every read sees
// a whole cell. Run under the sanitizers; no timing is asserted.
TEST(CueActiveState, WritersAndReadersOnSeveralThreads)
{
    const auto table = std::make_shared<GridState>(4, 4);
    const auto delegate = std::make_shared<CountingDelegate>();
    // Set before the writer starts, so the thread sees one delegate throughout.
    table->setDelegate(delegate);
    std::atomic<bool> done{false};
    std::thread fade([&] {
        for (int step = 0; step < 2000; ++step) {
            const auto row = static_cast<std::uint64_t>(step % 4);
            // Seven owners against four rows share no common factor, so each row meets all seven
            // owners in turn.
            const QString owner = QStringLiteral("cue%1").arg(step % 7);
            table->setLevelEntry(entryFor(0.5F, owner, AudioLevelEntry::relativeLevelKey(), row, 1));
            table->setLevelEntry(entryFor(0.25F, owner, AudioLevelEntry::stickyRelativeLevelKey(), row, 2));
            // Matches because nobody ever claims these cells. It also bars the owner that has just
            // contributed, so after seven visits to a row its ordinary writes in column 1 are all
            // refused.
            table->setLevelEntry(entryFor(0.75F, std::nullopt, AudioLevelEntry::absoluteLevelWithResetKey(), row, 1));
            table->setRelativeValue(0.5F, QStringLiteral("%1,3").arg(row), owner);
        }
        done = true;
    });
    int reads = 0;
    // Goes on until the writer is finished, but for at least 100 rounds, so reads and copies
    // happen even if the writer ends early.
    while (!done || reads < 100) {
        for (const QString& key : table->keys()) {
            const float value = table->valueForKey(key);
            // Factors of 0.25, 0.5 and 0.75 on a default of 1 keep each product between 0 and 1.
            EXPECT_GE(value, 0.0F);
            EXPECT_LE(value, 1.0F);
        }
        AudioLevelEntry entry = entryFor(0.0F, std::nullopt, AudioLevelEntry::compoundLevelKey(), 2, 1);
        table->getLevelEntry(entry);
        if (reads % 10 == 0) {
            table->copy();
            // Resets a cell in column 3 only, so the final check on "0,1" doesn't depend on how
            // the threads interleave.
            table->resetValueForKey(QStringLiteral("3,3"));
        }
        ++reads;
    }
    fade.join();
    // The last step on row 0 ends with an absolute write with reset, and column 1 gets no sticky
    // values, so exactly 0.75 remains.
    EXPECT_FLOAT_EQ(table->valueForKey(QStringLiteral("0,1")), 0.75F);
    EXPECT_GT(delegate->updates.load(), 0);
}
