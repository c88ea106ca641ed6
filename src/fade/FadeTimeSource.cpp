#include "fade/FadeTimeSource.h"

#include "core/OrvHostClock.h"

#include <chrono>
#include <cmath>
#include <vector>

namespace {

class FadeHostClockSource : public FadeTimeSource {
public:
    std::uint64_t now() const override { return OrvHostClock::now(); }

    void sleepUntil(const std::shared_ptr<FadeWaiter>& waiter, std::unique_lock<std::mutex>& lock,
                    std::uint64_t deadline, const std::function<bool()>& woken) override
    {
        while (!woken()) {
            const std::uint64_t current = OrvHostClock::now();
            if (current >= deadline) {
                return;
            }
            waiter->condition.wait_for(lock, std::chrono::nanoseconds(deadline - current));
        }
    }
};

constexpr auto settleTimeout = std::chrono::seconds(10);

}  // namespace

std::shared_ptr<FadeTimeSource> FadeTimeSource::hostClock()
{
    static const std::shared_ptr<FadeTimeSource> clock = std::make_shared<FadeHostClockSource>();
    return clock;
}

std::uint64_t FadeManualTimeSource::now() const
{
    std::lock_guard guard(m_lock);
    return m_hostTime;
}

void FadeManualTimeSource::sleepUntil(const std::shared_ptr<FadeWaiter>& waiter, std::unique_lock<std::mutex>& lock,
                                      std::uint64_t deadline, const std::function<bool()>& woken)
{
    std::list<Sleeper>::iterator me;
    {
        std::lock_guard guard(m_lock);
        // The time may have moved past the deadline between the caller reading it and
        // now: such a thread is not asleep, and counting it as asleep would let a move
        // of the time settle before the thread has done the work that move made due.
        if (deadline <= m_hostTime) {
            return;
        }
        me = m_sleepers.insert(m_sleepers.end(), Sleeper{waiter, deadline, false});
        --m_busy;
    }
    m_settled.notify_all();
    // The time is read after registering, so a move of the time either finds this
    // sleeper in the list or is seen here.
    while (!woken() && now() < deadline) {
        waiter->condition.wait(lock);
    }
    {
        std::lock_guard guard(m_lock);
        // A sleeper made due by a move of the time was counted awake by that move.
        if (!me->due) {
            ++m_busy;
        }
        m_sleepers.erase(me);
    }
}

void FadeManualTimeSource::clockThreadStarting()
{
    std::lock_guard guard(m_lock);
    ++m_busy;
    ++m_threads;
}

void FadeManualTimeSource::clockThreadEnded()
{
    {
        std::lock_guard guard(m_lock);
        --m_busy;
        --m_threads;
    }
    m_settled.notify_all();
}

bool FadeManualTimeSource::setHostTime(std::uint64_t hostTime)
{
    std::vector<std::shared_ptr<FadeWaiter>> due;
    {
        std::lock_guard guard(m_lock);
        m_hostTime = hostTime;
        for (Sleeper& sleeper : m_sleepers) {
            if (!sleeper.due && sleeper.deadline <= hostTime) {
                sleeper.due = true;
                ++m_busy;
                if (std::shared_ptr<FadeWaiter> waiter = sleeper.waiter.lock()) {
                    due.push_back(std::move(waiter));
                }
            }
        }
    }
    for (const std::shared_ptr<FadeWaiter>& waiter : due) {
        // Taking the waiter's lock makes sure the sleeper is waiting (or past its check)
        // before it is signalled, so the signal is never lost.
        { std::lock_guard guard(waiter->mutex); }
        waiter->condition.notify_all();
    }
    return settle();
}

bool FadeManualTimeSource::advance(double seconds)
{
    if (!(seconds >= 0.0)) {
        return settle();
    }
    const auto nanos = static_cast<std::uint64_t>(std::llround(seconds * 1e9));
    return setHostTime(now() + nanos);
}

bool FadeManualTimeSource::settle()
{
    std::unique_lock guard(m_lock);
    return m_settled.wait_for(guard, settleTimeout, [this] { return m_busy <= 0; });
}

bool FadeManualTimeSource::waitUntilClockThreadsEnd()
{
    std::unique_lock guard(m_lock);
    return m_settled.wait_for(guard, settleTimeout, [this] { return m_threads <= 0; });
}

int FadeManualTimeSource::clockThreadCount() const
{
    std::lock_guard guard(m_lock);
    return m_threads;
}
