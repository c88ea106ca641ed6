#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

// The lock and condition a fade's clock thread sleeps on between steps.
struct FadeWaiter {
    std::mutex mutex;
    std::condition_variable condition;
};

// Where fades read the host time and how their clock threads sleep. The program uses
// the host clock; tests use a manual time source, so timed fades are checked without
// sleeping and without depending on the machine's speed.
class FadeTimeSource {
public:
    virtual ~FadeTimeSource() = default;

    // Host time in nanoseconds.
    virtual std::uint64_t now() const = 0;
    // Sleeps the calling clock thread, which holds the waiter's lock, until the host time
    // reaches the deadline or woken() is true (checked whenever the condition is
    // signalled).
    virtual void sleepUntil(const std::shared_ptr<FadeWaiter>& waiter, std::unique_lock<std::mutex>& lock,
                            std::uint64_t deadline, const std::function<bool()>& woken) = 0;
    // Bracket the life of a clock thread: called by the thread that starts one, and by
    // the clock thread as it ends.
    virtual void clockThreadStarting() {}
    virtual void clockThreadEnded() {}

    // The process's host clock (OrvHostClock).
    static std::shared_ptr<FadeTimeSource> hostClock();
};

// Host time that moves only when told. Moving it wakes the clock threads whose sleep
// has run out and returns once every clock thread is asleep again or has ended, so the
// caller then sees what the fades wrote at that time.
class FadeManualTimeSource : public FadeTimeSource {
public:
    explicit FadeManualTimeSource(std::uint64_t hostTime = 1'000'000'000ULL) : m_hostTime(hostTime) {}

    std::uint64_t now() const override;
    void sleepUntil(const std::shared_ptr<FadeWaiter>& waiter, std::unique_lock<std::mutex>& lock,
                    std::uint64_t deadline, const std::function<bool()>& woken) override;
    void clockThreadStarting() override;
    void clockThreadEnded() override;

    // Both answer false when the clock threads did not settle within the time-out (a
    // thread stuck in its target).
    bool setHostTime(std::uint64_t hostTime);
    bool advance(double seconds);
    // Waits until every clock thread sleeps or has ended.
    bool settle();

    // Clock threads running or starting, asleep or not.
    int clockThreadCount() const;
    // Waits until every clock thread has ended: a thread woken by its own condition
    // rather than by the time still counts as asleep until it runs, so settle() may
    // return before a thread told to end has ended. False after the time-out.
    bool waitUntilClockThreadsEnd();

private:
    struct Sleeper {
        std::weak_ptr<FadeWaiter> waiter;
        std::uint64_t deadline = 0;
        bool due = false;
    };

    mutable std::mutex m_lock;
    std::condition_variable m_settled;
    std::uint64_t m_hostTime;
    std::list<Sleeper> m_sleepers;
    // Clock threads that are neither asleep nor ended (a due sleeper counts as awake).
    int m_busy = 0;
    int m_threads = 0;
};
