/*
 * Replaces the host clock with a number moved by setHostTime and advance, and the timer with a
 * list of works that carry absolute due times. Moving the time or adding work ends in
 * releaseDueWork, which posts what has come due. m_manualMutex guards this state separately from
 * the base class mutex. The base may hold its own mutex while calling readHostTime, so no base
 * method that locks may be called with m_manualMutex held.
 */
#include "timeline/OrvManualClock.h"

#include "core/OrvMainThread.h"

#include <cmath>
#include <limits>

OrvManualClock::OrvManualClock(std::uint64_t hostTime) : m_hostTime(hostTime) {}

OrvManualClock::~OrvManualClock() = default;

std::uint64_t OrvManualClock::readHostTime() const
{
    std::lock_guard lock(m_manualMutex);
    return m_hostTime;
}

OrvClockStatus OrvManualClock::statusForCall(Call call) const
{
    std::lock_guard lock(m_manualMutex);
    const auto found = m_statuses.find(call);
    return found == m_statuses.end() ? OrvClockNoError : found->second;
}

// Time may also be set back; waiting works keep their due times, and works already posted stay
// posted.
void OrvManualClock::setHostTime(std::uint64_t hostTime)
{
    {
        std::lock_guard lock(m_manualMutex);
        m_hostTime = hostTime;
    }
    releaseDueWork();
}

void OrvManualClock::advance(double seconds)
{
    if (!(seconds > 0.0)) {
        return;
    }
    const std::uint64_t step = hostNanosecondsForSeconds(seconds);
    {
        std::lock_guard lock(m_manualMutex);
        // Tested by subtraction because the sum itself could wrap; a step past the end stops at
        // the largest host time.
        m_hostTime = step > std::numeric_limits<std::uint64_t>::max() - m_hostTime
            ? std::numeric_limits<std::uint64_t>::max()
            : m_hostTime + step;
    }
    releaseDueWork();
}

void OrvManualClock::setStatusForCall(Call call, OrvClockStatus status)
{
    std::lock_guard lock(m_manualMutex);
    m_statuses[call] = status;
}

void OrvManualClock::setPropertyWritable(OrvClockProperty property, bool writable)
{
    std::lock_guard lock(m_manualMutex);
    m_writable[property] = writable;
}

OrvClockStatus OrvManualClock::propertyInfo(OrvClockProperty property, bool* writable) const
{
    // Called before the lock is taken. The base checks the pointer and the forced status, so the
    // stored setting replaces the answer only on success.
    const OrvClockStatus status = OrvHostTimeClock::propertyInfo(property, writable);
    if (status == OrvClockNoError) {
        std::lock_guard lock(m_manualMutex);
        const auto found = m_writable.find(property);
        if (found != m_writable.end()) {
            *writable = found->second;
        }
    }
    return status;
}

void OrvManualClock::performOnMainThreadAfter(double seconds, std::function<void()> work)
{
    {
        std::lock_guard lock(m_manualMutex);
        // Rounded up: the work must not run before the full delay has passed.
        std::uint64_t delay = hostNanosecondsForSeconds(seconds);
        // The first test keeps the increment from wrapping to 0, which would make the longest
        // delay due at once.
        if (delay < std::numeric_limits<std::uint64_t>::max() && static_cast<double>(delay) < seconds * 1e9) {
            ++delay;
        }
        const std::uint64_t due = delay > std::numeric_limits<std::uint64_t>::max() - m_hostTime
            ? std::numeric_limits<std::uint64_t>::max()
            : m_hostTime + delay;
        m_delayed.push_back(Delayed{due, std::move(work)});
    }
    // Work with no delay is already due and would otherwise wait for the next move of the clock.
    releaseDueWork();
}

int OrvManualClock::pendingDelayedWorkCount() const
{
    std::lock_guard lock(m_manualMutex);
    return static_cast<int>(m_delayed.size());
}

void OrvManualClock::releaseDueWork()
{
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(m_manualMutex);
        // Works leave in the order they were added, not by due time: if one move passes both, a 3
        // s work added before a 1 s work is posted first.
        for (auto it = m_delayed.begin(); it != m_delayed.end();) {
            if (it->dueHostTime <= m_hostTime) {
                due.push_back(std::move(it->work));
                it = m_delayed.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Always through the event loop, as a timer would run it, also when due at once.
    for (auto& work : due) {
        OrvMainThread::post(std::move(work));
    }
}
