/*
 * Moves the levels of a target from start values to end values over a duration, with one table
 * cell for each row and column in use. A start makes the first pass on the calling thread and then
 * gives a snapshot to a clock thread, which ticks until the duration is reached, the target
 * refuses the remaining cells or the run is stopped. Passes can also be asked for from outside,
 * for a given time. The load time is the position while the fade stands still, and an offset to
 * the time since the start while it runs. Separate locks guard the cells with their gangs, the
 * pass in progress and the clock thread.
 */
#include "fade/Fade.h"

#include "core/OrvMainThread.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"

#include <QCollator>
#include <QUuid>

#include <pthread.h>

#include <algorithm>
#include <cmath>

namespace {

// These overloads let one loop walk three kinds of table: a map of shared cells, a map of cell
// values and a plain vector of cells.
FadeValueEntry& cellOf(FadeValueEntry& cell)
{
    return cell;
}

const FadeValueEntry& cellOf(const FadeValueEntry& cell)
{
    return cell;
}

// A shared cell can be changed even through a constant table, because only the pointer is
// constant.
FadeValueEntry& cellOf(const std::shared_ptr<FadeValueEntry>& cell)
{
    return *cell;
}

template <typename Key, typename Value>
auto& cellOf(std::pair<const Key, Value>& item)
{
    return cellOf(item.second);
}

template <typename Key, typename Value>
auto& cellOf(const std::pair<const Key, Value>& item)
{
    return cellOf(item.second);
}

std::optional<QString> ownerOf(const QString& ownerID)
{
    // A null ID means no owner, while an empty one still counts as an owner.
    return ownerID.isNull() ? std::nullopt : std::optional<QString>(ownerID);
}

}  // namespace

Fade::Fade(std::uint64_t rows, std::uint64_t columns) : m_rows(rows), m_columns(columns)
{
    // The anchor outlives the fade in closures posted to the main thread. It points back here
    // until the destructor clears it.
    m_anchor->fade = this;
}

Fade::~Fade()
{
    {
        // The anchor is cleared first, so an end already posted to the main thread finds no fade.
        // If such a closure is just reading the fade, this lock waits for it.
        std::lock_guard guard(m_anchor->lock);
        m_anchor->fade = nullptr;
    }
    m_isRunning = false;
    retireClockThread();
    // An update in progress (a renderer's pull) finishes first.
    std::lock_guard guard(m_updateForTimeLock);
}

// --- Copy and equality ---------------------------------------------------------------------

std::unique_ptr<Fade> Fade::copy() const
{
    // The copy is a fade at rest with its own anchor and no clock thread, even when this one is
    // running. The load time comes along, so it would start from the same position.
    auto result = std::make_unique<Fade>(m_rows, m_columns);
    result->m_fadeType = m_fadeType;
    result->m_target = m_target;
    result->m_ownerID = m_ownerID;
    result->m_fadeID = m_fadeID;
    result->m_duration = m_duration;
    result->m_loop = m_loop;
    result->m_livePreview = m_livePreview;
    result->m_stopTargetWhenDone = m_stopTargetWhenDone;
    result->m_fadeMode = m_fadeMode;
    if (m_repeater) {
        result->m_repeater = std::make_shared<FadeRepeatFunction>();
    }
    if (m_shapes) {
        result->m_shapes = std::static_pointer_cast<FadeShapesFunction>(m_shapes->copyFunction());
    }
    if (m_path) {
        result->m_path = std::make_shared<FadePath>(*m_path);
    }
    result->m_honorGangs = m_honorGangs;
    result->m_utilities = m_utilities;
    result->m_clock = m_clock;
    result->m_userData = m_userData;
    result->m_loadTime = m_loadTime.load();
    result->m_waitTimeInNanos = m_waitTimeInNanos;
    result->m_pullOnly = m_pullOnly;
    result->m_timeSource = m_timeSource;
    std::lock_guard guard(m_theEntriesLock);
    for (const auto& [index, cell] : m_theEntries) {
        // Cells are duplicated, not shared, so an edit or a pass in one fade leaves the other's
        // cells alone.
        result->m_theEntries[index] = std::make_shared<FadeValueEntry>(*cell);
    }
    for (const auto& [gang, members] : m_gangs) {
        std::vector<std::shared_ptr<FadeValueEntry>>& copied = result->m_gangs[gang];
        for (const std::shared_ptr<FadeValueEntry>& member : members) {
            // Gang lists must point to the copied cells, or moving a gang in the copy would move
            // cells of this fade. Each member is therefore replaced by the first copied cell that
            // equals it.
            for (const auto& item : result->m_theEntries) {
                if (*item.second == *member) {
                    copied.push_back(item.second);
                    break;
                }
            }
        }
    }
    return result;
}

bool Fade::operator==(const Fade& other) const
{
    if (this == &other) {
        return true;
    }
    // Two separate fades without a complete identity are never equal, even if their settings
    // match; a fade is still equal to itself, by the check above.
    if (m_ownerID.isNull() || other.m_ownerID.isNull() || m_fadeID.isNull() || other.m_fadeID.isNull()) {
        return false;
    }
    if (m_fadeType != other.m_fadeType || m_ownerID != other.m_ownerID || m_fadeID != other.m_fadeID
        || m_duration != other.m_duration || m_loop != other.m_loop || m_livePreview != other.m_livePreview
        || m_stopTargetWhenDone != other.m_stopTargetWhenDone || m_fadeMode != other.m_fadeMode
        || m_rows != other.m_rows || m_columns != other.m_columns || m_honorGangs != other.m_honorGangs
        || m_waitTimeInNanos != other.m_waitTimeInNanos) {
        return false;
    }
    // Compares cells by value, since the stored pointers differ between any two fades. The names
    // are sorted on both sides, which makes the lists comparable.
    if (entries() != other.entries() || gangNames() != other.gangNames()) {
        return false;
    }
    // A fade that never made its path has the empty one.
    const FadePath empty;
    const FadePath& mine = m_path ? *m_path : empty;
    const FadePath& theirs = other.m_path ? *other.m_path : empty;
    return mine.isEquivalentToPath(theirs);
}

// --- Configuration -------------------------------------------------------------------------

void Fade::setFadeType(std::int32_t type)
{
    // A type outside the range leaves the previous one in force.
    if (type >= FadeFunction::Repeat && type <= FadeFunction::Path) {
        m_fadeType = type;
    }
    if (m_fadeType == FadeFunction::Shapes) {
        shapes()->setUtilities(m_utilities);
    }
}

void Fade::setUtilities(const std::shared_ptr<const FadeLevelUtilities>& utilities)
{
    m_utilities = utilities;
    if (m_shapes) {
        m_shapes->setUtilities(utilities);
    }
}

void Fade::setFPS(double fps)
{
    // NaN would pass through the clamp unchanged, and turning it into an integer is undefined.
    if (std::isnan(fps)) {
        return;
    }
    // The rate is held between 1 and 120 frames a second: 30 gives a wait of 33333333 nanoseconds,
    // 500 counts as 120 and gives 8333333, and 0 counts as 1 and gives a full second.
    m_waitTimeInNanos = static_cast<std::uint64_t>(1e9 / std::clamp(fps, 1.0, 120.0));
}

void Fade::setTimeSource(const std::shared_ptr<FadeTimeSource>& source)
{
    // Null falls back to the host clock, so the timing code can use the source without checking
    // it.
    m_timeSource = source ? source : FadeTimeSource::hostClock();
}

std::shared_ptr<FadeShapesFunction> Fade::shapes()
{
    if (!m_shapes) {
        m_shapes = std::make_shared<FadeShapesFunction>();
        m_shapes->setUtilities(m_utilities);
    }
    return m_shapes;
}

void Fade::setShapes(const std::shared_ptr<FadeShapesFunction>& shapes)
{
    m_shapes = shapes;
}

std::shared_ptr<FadePath> Fade::path()
{
    if (!m_path) {
        m_path = std::make_shared<FadePath>();
    }
    return m_path;
}

void Fade::setPath(const std::shared_ptr<FadePath>& path)
{
    m_path = path;
}

std::shared_ptr<FadeRepeatFunction> Fade::repeater()
{
    if (!m_repeater) {
        m_repeater = std::make_shared<FadeRepeatFunction>();
    }
    return m_repeater;
}

void Fade::setRepeater(const std::shared_ptr<FadeRepeatFunction>& repeater)
{
    m_repeater = repeater;
}

// Picks the curve for the current type and makes it on first use. Null for an unknown type, which
// callers take as nothing to do.
std::shared_ptr<FadeFunction> Fade::fadeFunction()
{
    switch (m_fadeType) {
    case FadeFunction::Repeat:
        return repeater();
    case FadeFunction::Shapes:
        return shapes();
    case FadeFunction::Path:
        return path();
    default:
        return nullptr;
    }
}

// --- Cells ---------------------------------------------------------------------------------

FadeValueEntry Fade::fadeValueEntryAtRow(std::uint64_t row, std::uint64_t column) const
{
    std::lock_guard guard(m_theEntriesLock);
    const auto found = m_theEntries.find(indexForRow(row, column));
    if (found != m_theEntries.end()) {
        return *found->second;
    }
    // The table is sparse: cells in their default state are not kept, so a missing one is answered
    // with a fresh cell for that place.
    return FadeValueEntry(row, column);
}

void Fade::setFadeValueEntry(const FadeValueEntry& cell)
{
    // Moving a gang needs the conversion to fader positions, so the edit is refused before
    // anything has changed.
    if (m_honorGangs && !m_utilities) {
        TLog::error(QStringLiteral("ERROR: Fade missing utilities, entry not set: %1").arg(cell.description()));
        return;
    }
    // The edit puts a new object into the table instead of writing to the old one. A pass that
    // already took its copy of the table goes on with the old cell.
    const auto stored = std::make_shared<FadeValueEntry>(cell);
    const std::uint64_t index = indexForRow(cell.row(), cell.column());
    float previousEnd = 0.0F;
    std::vector<std::shared_ptr<FadeValueEntry>> others;
    {
        std::lock_guard guard(m_theEntriesLock);
        const auto found = m_theEntries.find(index);
        if (found != m_theEntries.end()) {
            const std::shared_ptr<FadeValueEntry> old = found->second;
            // The end value before the edit is kept for the gang step below; a place without a
            // cell counts as 0.
            previousEnd = static_cast<float>(old->endValue());
            if (old->gang().has_value()) {
                const auto gang = m_gangs.find(*old->gang());
                if (gang != m_gangs.end()) {
                    // The old cell leaves its gang first, because the new one may belong to
                    // another gang or to none. A gang left empty is erased, so that its name is no
                    // longer listed.
                    std::erase_if(gang->second,
                                  [&old](const std::shared_ptr<FadeValueEntry>& member) { return *member == *old; });
                    if (gang->second.empty()) {
                        m_gangs.erase(gang);
                    }
                }
            }
        }
        m_theEntries[index] = stored;
        if (stored->hasGang()) {
            std::vector<std::shared_ptr<FadeValueEntry>>& members = m_gangs[*stored->gang()];
            const bool present = std::any_of(members.begin(), members.end(),
                                             [&stored](const auto& member) { return *member == *stored; });
            if (!present) {
                members.push_back(stored);
            }
            // The other members are gathered under the lock and moved after it is released. They
            // are shared pointers, so they stay valid even if the table changes in between.
            for (const std::shared_ptr<FadeValueEntry>& member : members) {
                if (!(*member == *stored)) {
                    others.push_back(member);
                }
            }
        }
    }
    if (m_honorGangs && !others.empty()) {
        // Ganged cells keep their distance in fader positions.
        const bool absolute = m_fadeMode != Relative && m_fadeMode != StickyRelative;
        const FadeLevelUtilities& u = *m_utilities;
        // The step is measured in fader positions, not in levels. If the edited cell goes from
        // position 0.5 to 0.7, the step is 0.2, and a member at 0.3 goes to 0.5 before it is
        // turned back into a level.
        const auto delta = static_cast<float>(u.linearToSlider(stored->endValue(), absolute)
                                              - u.linearToSlider(static_cast<double>(previousEnd), absolute));
        for (const std::shared_ptr<FadeValueEntry>& member : others) {
            const auto moved = static_cast<float>(u.linearToSlider(member->endValue(), absolute) + static_cast<double>(delta));
            member->setEndValue(u.sliderToLinear(static_cast<double>(moved), absolute));
            // Members also take over whether the edited cell is live, so a gang is switched on or
            // off together.
            member->setLive(stored->live());
        }
    }
    checkToPruneEntryAtIndex(index);
    // Runs with the entries lock released, since the preview takes that lock itself.
    doPreview();
}

void Fade::checkToPruneEntryAtIndex(std::uint64_t index)
{
    std::lock_guard guard(m_theEntriesLock);
    const auto found = m_theEntries.find(index);
    if (found != m_theEntries.end() && found->second->isDefault()) {
        m_theEntries.erase(found);
    }
}

Fade::Cells Fade::entries() const
{
    Cells result;
    std::lock_guard guard(m_theEntriesLock);
    for (const auto& [index, cell] : m_theEntries) {
        result.emplace(index, *cell);
    }
    return result;
}

void Fade::setEntries(const Cells& cells)
{
    // The new table is built before the lock is taken, so other threads wait just for the
    // exchange.
    CellTable table;
    for (const auto& [index, cell] : cells) {
        table.emplace(index, std::make_shared<FadeValueEntry>(cell));
    }
    std::lock_guard guard(m_theEntriesLock);
    m_theEntries = std::move(table);
}

Fade::Cells Fade::inverseEntries() const
{
    Cells result = entries();
    for (auto& [index, cell] : result) {
        if (cell.live()) {
            const double start = cell.startValue();
            cell.setStartValue(cell.endValue());
            cell.setEndValue(start);
        }
    }
    return result;
}

void Fade::resetEntries()
{
    std::lock_guard guard(m_theEntriesLock);
    m_theEntries.clear();
}

std::vector<FadeValueEntry> Fade::entriesForGang(const QString& gang) const
{
    std::vector<FadeValueEntry> result;
    std::lock_guard guard(m_theEntriesLock);
    const auto found = m_gangs.find(gang);
    if (found != m_gangs.end()) {
        for (const std::shared_ptr<FadeValueEntry>& member : found->second) {
            result.push_back(*member);
        }
    }
    return result;
}

QStringList Fade::gangNames() const
{
    QStringList names;
    {
        std::lock_guard guard(m_theEntriesLock);
        for (const auto& item : m_gangs) {
            names.append(item.first);
        }
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Sorted after the lock is released, on the local list, ignoring case.
    std::sort(names.begin(), names.end(),
              [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    return names;
}

bool Fade::containsLiveEntry() const
{
    return countOfLiveEntries() > 0;
}

std::int64_t Fade::countOfLiveEntries() const
{
    std::lock_guard guard(m_theEntriesLock);
    return std::count_if(m_theEntries.begin(), m_theEntries.end(), [](const auto& item) { return item.second->live(); });
}

template <typename Table>
bool Fade::containsLiveAndActiveEntry(const Table& cells)
{
    return std::any_of(cells.begin(), cells.end(), [](const auto& item) {
        const FadeValueEntry& cell = cellOf(item);
        return cell.live() && cell.active();
    });
}

// Passes clear the active mark of a cell the target refuses, and nothing in a pass sets it again
// for a skipped cell. Each new run therefore has to mark the cells here first.
void Fade::markAllCells(bool active)
{
    std::lock_guard guard(m_theEntriesLock);
    for (auto& item : m_theEntries) {
        item.second->setActive(active);
    }
}

// Copies the table but shares its cells. A pass can walk it without holding the entries lock, and
// the active marks it writes still reach the fade's own cells.
Fade::CellTable Fade::shallowCells() const
{
    std::lock_guard guard(m_theEntriesLock);
    return m_theEntries;
}

// --- One pass --------------------------------------------------------------------------------

QString Fade::keyForFadeMode(std::int32_t mode)
{
    switch (mode) {
    case Relative:
        return AudioLevelEntry::relativeLevelKey();
    case Absolute:
        return AudioLevelEntry::absoluteLevelKey();
    case AbsoluteWithReset:
        return AudioLevelEntry::absoluteLevelWithResetKey();
    case StickyRelative:
        return AudioLevelEntry::stickyRelativeLevelKey();
    default:
        return {};
    }
}

double Fade::resolutionForDuration(double duration)
{
    // One millisecond as a fraction of the duration: 2 seconds give 0.0005. A duration of 0 uses
    // 0.001 to avoid dividing by it.
    return duration > 0.0 ? 0.001 / duration : 0.001;
}

template <typename Table>
void Fade::updateTarget(FadeTarget* target, const QString& ownerID, const QString& fadeID, Table& cells,
                        std::int32_t fadeMode, FadeFunction& function, double duration, double elapsed,
                        const QVariant& userData)
{
    FadeLevelEntry entry;
    entry.setOwner(ownerOf(ownerID));
    entry.setUserData(userData);
    entry.setUserID(fadeID);
    if (target != nullptr) {
        // The levels of one pass are sent between this call and endFadeFrame, which tells the
        // target that they belong together.
        target->startFadeFrame();
    }
    entry.setKey(keyForFadeMode(fadeMode));
    // Elapsed 1.5 of 6 seconds gives 0.25. A fade without a duration is complete at once, at 1.
    const double fraction = duration > 0.0 ? elapsed / duration : 1.0;
    for (auto& item : cells) {
        FadeValueEntry& cell = cellOf(item);
        if (!cell.live() || !cell.active()) {
            continue;
        }
        entry.setRow(cell.row());
        entry.setColumn(cell.column());
        function.updateLevelEntry(entry, cell, fraction);
        // The target's answer decides whether the cell stays in later passes. Without a target the
        // cells become inactive, which lets the caller see that nothing is left to do.
        cell.setActive(target != nullptr && target->setLevelEntry(entry));
    }
    if (target != nullptr) {
        target->endFadeFrame();
    }
}

// The template bodies are in this source file, so the three kinds of table are instantiated here
// for code elsewhere to link against: shared cells for passes on the fade, cell values for the
// reset and vectors for the clock thread.
template bool Fade::containsLiveAndActiveEntry(const Fade::CellTable&);
template bool Fade::containsLiveAndActiveEntry(const Fade::Cells&);
template bool Fade::containsLiveAndActiveEntry(const std::vector<FadeValueEntry>&);
template void Fade::updateTarget(FadeTarget*, const QString&, const QString&, Fade::CellTable&, std::int32_t,
                                 FadeFunction&, double, double, const QVariant&);
template void Fade::updateTarget(FadeTarget*, const QString&, const QString&, Fade::Cells&, std::int32_t,
                                 FadeFunction&, double, double, const QVariant&);
template void Fade::updateTarget(FadeTarget*, const QString&, const QString&, std::vector<FadeValueEntry>&,
                                 std::int32_t, FadeFunction&, double, double, const QVariant&);

// --- Timing ----------------------------------------------------------------------------------

double Fade::constrainElapsedTime(double seconds) const
{
    // NaN and negative times count as 0, so the result can be compared safely with the -1 that
    // marks "no pass yet".
    const double t = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
    if (t < m_duration) {
        return t;
    }
    // Past the end, a fade that does not loop rests exactly on its duration, and the equality
    // tests elsewhere rely on that to detect the end.
    if (m_duration == 0.0 || !m_loop) {
        return m_duration;
    }
    // With a loop of 4 seconds, 9.5 becomes 1.5 and 4 becomes 0. A looping fade with a duration
    // above 0 thus never shows the full duration and does not reach an end by itself.
    const double wrapped = std::fmod(t, m_duration);
    return wrapped == m_duration ? 0.0 : wrapped;
}

double Fade::elapsedTimeForHostTime(std::uint64_t hostTime) const
{
    // At rest the load time alone is the position, whatever host time is passed in.
    if (!m_isRunning.load()) {
        return constrainElapsedTime(m_loadTime.load());
    }
    // Zero means that the caller has no time of its own: an outside clock is asked first, then the
    // time source. Any other value is used directly and passes over the outside clock.
    if (hostTime == 0) {
        if (const std::shared_ptr<FadeClockProtocol> outside = m_clock.lock()) {
            return constrainElapsedTime(outside->elapsedTime());
        }
        hostTime = m_timeSource->now();
    }
    // Started at 100 seconds with a load time of 2, the fade stands at 5 when the host time is
    // 103.
    return constrainElapsedTime(static_cast<double>(hostTime) * 1e-9 - m_startTime.load() + m_loadTime.load());
}

double Fade::lastUpdateTime() const
{
    std::lock_guard guard(m_updateForTimeLock);
    return m_lastUpdateTime;
}

void Fade::goToTime(double seconds)
{
    // The upper bound is kept from falling below 0, as a clamp with crossed bounds is undefined.
    // This sets the position without sending any values.
    m_loadTime = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, std::max(m_duration, 0.0));
}

// --- Updates ---------------------------------------------------------------------------------

void Fade::updateValues()
{
    updateValuesForElapsedTime(elapsedTime());
}

void Fade::forceUpdateValues()
{
    markAllCells(true);
    updateValues();
}

void Fade::updateValuesForHostTime(std::uint64_t hostTime)
{
    updateValuesForElapsedTime(elapsedTimeForHostTime(hostTime));
}

// Makes one pass at the given time on the calling thread, and closes the run if the pass turns out
// to be the last. With the second argument set, the pass uses the mode that resets relative values
// and is made even for a time already done.
void Fade::updateValuesForElapsedTime(double seconds, bool resettingRelativeValues)
{
    const std::shared_ptr<FadeFunction> function = fadeFunction();
    if (!function) {
        return;
    }
    const double t = constrainElapsedTime(seconds);
    // Held through the whole pass, because the fade function shared by the callers is given its
    // mode and resolution here and must keep them until the values are worked out.
    std::unique_lock guard(m_updateForTimeLock);
    if (!resettingRelativeValues && t == m_lastUpdateTime) {
        return;
    }
    // Read before the pass, so that the end of a run can be told apart from a pass on a fade at
    // rest.
    const bool runningAtEntry = m_isRunning.load();
    const std::int32_t mode = resettingRelativeValues ? AbsoluteWithReset : m_fadeMode;
    function->setFadeMode(mode);
    function->setResolution(resolutionForDuration(m_duration));
    CellTable cells = shallowCells();
    const std::shared_ptr<FadeTarget> target = m_target.lock();
    updateTarget(target.get(), m_ownerID, m_fadeID, cells, mode, *function, m_duration, t, m_userData);
    m_lastUpdateTime = t;
    // Before the end, one cell still in use is enough to go on. If the target has refused the
    // rest, the run is over early and no end is reported.
    if (t != m_duration && containsLiveAndActiveEntry(cells)) {
        return;
    }
    m_loadTime = 0.0;
    // The exchange lets a single thread see the change from running to ended, so a pull and the
    // clock thread cannot both report the same end.
    const bool endedHere = m_isRunning.exchange(false);
    // Released before the end is reported: on the main thread that stops the target at once, which
    // may lead back into this fade and need the lock again.
    guard.unlock();
    // A run that another thread ended (the clock thread, a stop) has had its end there.
    if (t == m_duration && (endedHere || !runningAtEntry)) {
        postReachedEnd();
    }
}

// --- Running ---------------------------------------------------------------------------------

void Fade::start()
{
    startAtHostTime(m_timeSource->now());
}

void Fade::retireClockThread()
{
    std::thread old;
    {
        std::lock_guard guard(m_threadLock);
        // The new generation makes a running loop leave at its next check, even if a new run sets
        // the running flag again before that.
        ++m_generation;
        if (!m_thread.joinable()) {
            return;
        }
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Restarted or stopped from inside its own pass: the thread leaves its loop at
            // its next check, as the generation moved on.
            m_thread.detach();
            return;
        }
        // Moved out so that the join below happens without the thread lock.
        old = std::move(m_thread);
    }
    {
        // Taking and releasing the mutex closes a gap. The loop holds it except while it sleeps,
        // so by now it is either asleep and will hear the wake-up, or will find the new generation
        // at its next check.
        std::lock_guard wake(m_waiter->mutex);
    }
    m_waiter->condition.notify_all();
    old.join();
}

// Does nothing without a target or a fade function, or when a run is in progress. The run
// continues from the load time, so a fade that was stopped goes on where it stood.
void Fade::startAtHostTime(std::uint64_t hostTime)
{
    const std::shared_ptr<FadeTarget> target = m_target.lock();
    if (!target || m_isRunning.load()) {
        return;
    }
    const std::shared_ptr<FadeFunction> function = fadeFunction();
    if (!function) {
        return;
    }
    // The clock thread of the previous run has left its loop (or is about to): let it end,
    // so the new run is never driven by two threads.
    retireClockThread();
    markAllCells(true);
    // Set before the running flag, since other threads work out the position from it as soon as
    // they see the flag.
    m_startTime = static_cast<double>(hostTime) * 1e-9;
    m_isRunning = true;
    const double x = elapsedTime();
    {
        std::lock_guard guard(m_updateForTimeLock);
        // No real position is negative, so the first pass cannot be taken for a repeat of the
        // previous run's last one.
        m_lastUpdateTime = -1.0;
    }
    // The first values of an absolute fade clear the other cues' relative contributions.
    updateValuesForElapsedTime(x, m_fadeMode == Absolute);
    // The first pass may already have finished the run, as with a duration of 0 or a target that
    // refused the cells. No thread is needed then.
    if (!(x < m_duration) || !m_isRunning.load()) {
        return;
    }
    // The clock thread gets its own cells, function and settings, so edits during the run do not
    // disturb its passes. The cells are copied after the first pass and carry the target's
    // answers, and the shared pointer keeps the target alive.
    Snapshot snapshot;
    snapshot.target = target;
    snapshot.ownerID = m_ownerID;
    snapshot.fadeID = m_fadeID;
    for (auto& [index, cell] : entries()) {
        snapshot.cells.push_back(cell);
    }
    snapshot.fadeMode = m_fadeMode;
    snapshot.function = function->copyFunction();
    snapshot.duration = m_duration;
    snapshot.waitTime = m_waitTimeInNanos;
    snapshot.userData = m_userData;

    std::lock_guard guard(m_threadLock);
    const std::uint64_t generation = m_generation.load();
    // Announced before the thread exists and balanced by clockThreadEnded on each way out,
    // including a failed launch.
    m_timeSource->clockThreadStarting();
    try {
        m_thread = std::thread([this, snapshot = std::move(snapshot), generation]() mutable {
            runClock(snapshot, generation);
        });
    } catch (const std::system_error& error) {
        m_timeSource->clockThreadEnded();
        m_isRunning = false;
        TLog::exception(error, QStringLiteral("Error: the fade's clock thread could not be started."));
    }
}

void Fade::runClock(const Snapshot& snapshot, std::uint64_t generation)
{
    // The kernel keeps 15 bytes of a thread name: the end, which says what it is.
    const QByteArray name = (OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".Fade.run")).toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());

    const std::uint64_t wait = std::clamp(snapshot.waitTime, minimumWaitTimeInNanos, maximumWaitTimeInNanos);
    FadeFunction& function = *snapshot.function;
    function.setFadeMode(snapshot.fadeMode);
    function.setResolution(resolutionForDuration(snapshot.duration));
    // The loop needs a copy it can write to, because each pass updates the active marks.
    std::vector<FadeValueEntry> cells = snapshot.cells;

    std::unique_lock waiterLock(m_waiter->mutex, std::try_to_lock);
    if (!waiterLock.owns_lock()) {
        m_timeSource->clockThreadEnded();
        return;
    }
    const auto stillCurrent = [this, generation] { return m_isRunning.load() && m_generation.load() == generation; };
    while (stillCurrent()) {
        // One reading of the time serves the values and the next deadline: a time read
        // again for the deadline could have moved past values computed for an older time.
        const std::uint64_t tickTime = m_timeSource->now();
        // A tick time of 0 cannot be passed on, as 0 asks for a fresh reading. An outside clock
        // also has to be asked through elapsedTime, since a host time would bypass it.
        const double elapsed = m_clock.expired() && tickTime != 0 ? elapsedTimeForHostTime(tickTime) : elapsedTime();
        // In pull-only mode the values come from calls from outside and this loop mostly watches
        // for the end. The last values are still sent from here, so the target gets them even if
        // no pull falls exactly on the end.
        if (!m_pullOnly || elapsed == snapshot.duration) {
            updateTarget(snapshot.target.get(), snapshot.ownerID, snapshot.fadeID, cells, snapshot.fadeMode, function,
                         snapshot.duration, elapsed, snapshot.userData);
        }
        // With an outside clock the run goes on until it is stopped: the clock may move back.
        const bool outsideClock = !m_clock.expired();
        if (!outsideClock && (elapsed == snapshot.duration || !containsLiveAndActiveEntry(cells))) {
            m_loadTime = 0.0;
            // The end is reported if this thread is the one that ended the run and the duration
            // was reached, not when the target merely refused the remaining cells.
            if (m_isRunning.exchange(false) && elapsed == snapshot.duration) {
                postReachedEnd();
            }
            break;
        }
        // The deadline counts from the tick's own time, so the time spent on the pass does not
        // lengthen the interval. The condition lets a stop or restart cut the sleep short.
        m_timeSource->sleepUntil(m_waiter, waiterLock, tickTime + wait,
                                 [&stillCurrent] { return !stillCurrent(); });
    }
    waiterLock.unlock();
    m_timeSource->clockThreadEnded();
}

void Fade::stop()
{
    stopAtHostTime(m_timeSource->now());
}

// Freezes the fade at the given time. Started at 100 seconds with a load time of 2 and stopped at
// 103, it keeps 5 as its load time, and a later start goes on from there.
void Fade::stopAtHostTime(std::uint64_t hostTime)
{
    const bool wasRunning = m_isRunning.load();
    if (wasRunning) {
        // An outside clock (a cue's playback position) says where the fade stands; the
        // host time since the start means nothing to it.
        if (const std::shared_ptr<FadeClockProtocol> outside = m_clock.lock()) {
            m_loadTime = outside->elapsedTime();
        } else {
            m_loadTime = static_cast<double>(hostTime) * 1e-9 - m_startTime.load() + m_loadTime.load();
        }
    }
    m_isRunning = false;
    // The clock thread is gone before the closing pass, so its older values cannot arrive after
    // the final ones. When called from that thread itself, it is detached instead.
    retireClockThread();
    if (wasRunning) {
        // With the running flag off, this pass uses the load time just stored and brings the
        // target to the exact stopping point.
        updateValues();
    }
}

void Fade::reachedEnd()
{
    if (!m_stopTargetWhenDone) {
        return;
    }
    if (const std::shared_ptr<FadeTarget> target = m_target.lock()) {
        target->stop();
    }
}

void Fade::postReachedEnd()
{
    if (OrvMainThread::isMainThread()) {
        reachedEnd();
        return;
    }
    // The closure holds the anchor weakly and never the fade itself, which may be destroyed before
    // the main thread gets to it.
    const std::weak_ptr<Anchor> weakAnchor = m_anchor;
    OrvMainThread::post([weakAnchor] {
        const std::shared_ptr<Anchor> anchor = weakAnchor.lock();
        if (!anchor) {
            return;
        }
        std::shared_ptr<FadeTarget> target;
        {
            // The destructor needs this lock to clear the pointer, so the fade cannot go away
            // while its flag and target are read.
            std::lock_guard guard(anchor->lock);
            if (anchor->fade == nullptr || !anchor->fade->m_stopTargetWhenDone) {
                return;
            }
            target = anchor->fade->target();
        }
        // Nothing of the fade is touched once the target is told: stopping may end the fade.
        if (target) {
            target->stop();
        }
    });
}

// --- Ownership and start values ----------------------------------------------------------------

void Fade::updateOwner()
{
    const std::shared_ptr<FadeTarget> target = m_target.lock();
    // Claiming is refused during a run, when passes are using the cells, and without an owner
    // there is nothing to claim for.
    if (m_isRunning.load() || !target || m_ownerID.isNull()) {
        return;
    }
    std::vector<std::shared_ptr<FadeValueEntry>> cells;
    {
        std::lock_guard guard(m_theEntriesLock);
        for (const auto& item : m_theEntries) {
            cells.push_back(item.second);
        }
    }
    // Cells are claimed in their user order; equal orders keep the order of the table.
    std::stable_sort(cells.begin(), cells.end(),
                     [](const auto& a, const auto& b) { return a->userOrder() < b->userOrder(); });
    FadeLevelEntry entry;
    entry.setOwner(m_ownerID);
    entry.setKey(AudioLevelEntry::absoluteLevelOwnerKey());
    entry.setUserData(m_userData);
    entry.setUserID(m_fadeID);
    for (const std::shared_ptr<FadeValueEntry>& cell : cells) {
        if (!cell->live()) {
            continue;
        }
        entry.setRow(cell->row());
        entry.setColumn(cell->column());
        // A cell the target does not grant stops being live and is left out of later passes.
        cell->setLive(target->setLevelEntry(entry));
    }
}

void Fade::setStartValuesWithKey(const QString& key)
{
    const std::shared_ptr<FadeTarget> target = m_target.lock();
    if (!target) {
        return;
    }
    FadeLevelEntry entry;
    entry.setOwner(ownerOf(m_ownerID));
    entry.setKey(key);
    entry.setUserID(m_fadeID);
    std::lock_guard guard(m_theEntriesLock);
    for (auto& item : m_theEntries) {
        FadeValueEntry& cell = *item.second;
        if (!cell.live()) {
            // Cells that are not live keep their start value, and the target is not asked about
            // them.
            continue;
        }
        entry.setRow(cell.row());
        entry.setColumn(cell.column());
        target->getLevelEntry(entry);
        cell.setStartValue(static_cast<double>(entry.level()));
    }
}

void Fade::setStartValuesFromTarget()
{
    setStartValuesWithKey(AudioLevelEntry::compoundLevelKey());
}

void Fade::setStartValuesFromTargetDefaults()
{
    setStartValuesWithKey(AudioLevelEntry::defaultLevelKey());
}

void Fade::setStartValuesTo(float value)
{
    std::lock_guard guard(m_theEntriesLock);
    for (auto& item : m_theEntries) {
        item.second->setStartValue(static_cast<double>(value));
    }
}

void Fade::setStartValuesToMinimum(float minimum)
{
    std::lock_guard guard(m_theEntriesLock);
    for (auto& item : m_theEntries) {
        // Only lower values are raised: with a minimum of -60, a start of -90 becomes -60 and one
        // of -20 stays.
        if (item.second->startValue() < static_cast<double>(minimum)) {
            item.second->setStartValue(static_cast<double>(minimum));
        }
    }
}

void Fade::resetToStartValues()
{
    // The run has to end first, or the clock thread would overwrite the restored values.
    stop();
    if (const std::shared_ptr<FadeFunction> function = fadeFunction()) {
        function->setFadeMode(m_fadeMode);
        function->setResolution(resolutionForDuration(m_duration));
        Cells cells = inverseEntries();
        const std::shared_ptr<FadeTarget> target = m_target.lock();
        // Passing the duration as the elapsed time asks for the end of the exchanged cells, which
        // is where the fade began. The direct call skips the check for a repeated time and reports
        // no end.
        updateTarget(target.get(), m_ownerID, m_fadeID, cells, m_fadeMode, *function, m_duration, m_duration,
                     m_userData);
    }
    // The cells stay quiet after the reset until a start, a forced update or a preview marks them
    // again.
    markAllCells(false);
}

// --- Preview -----------------------------------------------------------------------------------

void Fade::updateTargetWithFinalValues()
{
    if (m_fadeMode == Absolute) {
        const std::shared_ptr<FadeTarget> target = m_target.lock();
        // An absolute fade claims its cells and then reads their current levels as start values.
        // The claim comes first because it decides which cells are live, and the others are not
        // read.
        if (target && target->canDoAbsoluteFade()) {
            updateOwner();
            setStartValuesFromTarget();
        }
    } else if (m_ownerID.isNull()) {
        // The other modes need an identity for their contribution, so a fade without an owner
        // makes up a unique one and keeps it.
        m_ownerID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    }
    markAllCells(true);
    {
        std::lock_guard guard(m_updateForTimeLock);
        // Clears the memory of the last pass, so that a second preview with changed cells is sent
        // although its time is the same.
        m_lastUpdateTime = -1.0;
    }
    updateValuesForElapsedTime(m_duration);
}

void Fade::doPreview()
{
    if (!m_livePreview || m_isRunning.load()) {
        return;
    }
    const bool stopWhenDone = m_stopTargetWhenDone;
    // A pass that reaches the duration on a fade at rest also reports the end. With the flag left
    // on, previewing an edit would stop the target.
    m_stopTargetWhenDone = false;
    updateTargetWithFinalValues();
    m_stopTargetWhenDone = stopWhenDone;
    // Later passes leave the previewed cells alone until they are marked again.
    markAllCells(false);
}

void Fade::previewPoints(const std::vector<QPointF>& points)
{
    if (m_fadeType != FadeFunction::Path) {
        return;
    }
    const std::shared_ptr<FadePath> fadePath = path();
    // The points are swapped on the path object itself, so the original ones are kept here and put
    // back after the preview.
    const std::vector<QPointF> kept = fadePath->points();
    const bool livePreview = m_livePreview;
    fadePath->setPoints(points);
    // Turned on for this one call, so that the points are shown even when live preview is off. A
    // running fade still sends nothing from here.
    m_livePreview = true;
    doPreview();
    m_livePreview = livePreview;
    fadePath->setPoints(kept);
}
