/*
 * Times a level-moving thread and lets another thread wake it, cancel it or wait for its end.
 */
#include "audio/cue/CuePlaybackRun.h"

#include <cmath>

// stepUntil holds the waiter's mutex from its stop check until it sleeps, so taking that mutex
// once before notifying keeps the wake from falling in between and being lost.
void CuePlaybackRun::wake()
{
    { std::lock_guard lock(waiter->mutex); }
    waiter->condition.notify_all();
}

void CuePlaybackRun::cancel()
{
    cancelled.store(true);
    wake();
    // The same care for waitUntilDone, which tests `cancelled` under doneLock.
    std::lock_guard lock(doneLock);
    doneCondition.notify_all();
}

void CuePlaybackRun::markDone()
{
    std::lock_guard lock(doneLock);
    done = true;
    doneCondition.notify_all();
}

void CuePlaybackRun::waitUntilDone()
{
    std::unique_lock lock(doneLock);
    doneCondition.wait(lock, [this] { return done || cancelled.load(); });
}

void CuePlaybackRun::join()
{
    if (thread.joinable()) {
        thread.join();
    }
}

namespace CuePlayback {

std::uint64_t nanosOfSeconds(double seconds)
{
    return seconds > 0 ? static_cast<std::uint64_t>(std::llround(seconds * 1e9)) : 0;
}

void stepUntil(FadeTimeSource& clock, CuePlaybackRun& run, std::uint64_t start, std::uint64_t duration,
               const std::function<bool()>& stopped, const std::function<bool(std::uint64_t elapsed)>& step)
{
    std::unique_lock waiting(run.waiter->mutex);
    while (!stopped()) {
        const std::uint64_t now = clock.now();
        // A start still in the future counts as no time elapsed instead of wrapping around.
        const std::uint64_t elapsed = now > start ? now - start : 0;
        if (elapsed >= duration || !step(elapsed)) {
            break;
        }
        clock.sleepUntil(run.waiter, waiting, now + stepNanos, stopped);
    }
}

}  // namespace CuePlayback
