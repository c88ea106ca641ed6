#pragma once

#include "fade/FadeTimeSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// One panic or duck of a cue: its thread, what wakes it before its next step, and the
// hand-back of a panic's final hard stop, which runs on the main thread.
struct CuePlaybackRun {
    std::thread thread;
    std::shared_ptr<FadeWaiter> waiter = std::make_shared<FadeWaiter>();
    // Set by the main thread: a newer duck, or the cue going away.
    std::atomic<bool> cancelled{false};
    std::mutex doneLock;
    std::condition_variable doneCondition;
    bool done = false;

    void wake();
    void cancel();
    void markDone();
    // Until the main thread has run the hand-back, or the run was cancelled.
    void waitUntilDone();
    void join();
};

namespace CuePlayback {

// How often a panic or duck moves its level.
constexpr std::uint64_t stepNanos = 10'000'000;

std::uint64_t nanosOfSeconds(double seconds);

// Steps on the run's thread from the host time `start` until `duration` has passed or
// `stopped` holds; `step` gets the elapsed nanoseconds and ends the run early by returning
// false. Sleeps between steps on the run's waiter, so a wake ends the sleep at once.
void stepUntil(FadeTimeSource& clock, CuePlaybackRun& run, std::uint64_t start, std::uint64_t duration,
               const std::function<bool()>& stopped, const std::function<bool(std::uint64_t elapsed)>& step);

}  // namespace CuePlayback
