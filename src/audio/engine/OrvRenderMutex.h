#pragma once

// A mutex that a render thread may wait for, with a deadline. It inherits priority: a render
// thread of real-time priority that waits for it lifts the holder (a tending or filler thread
// of ordinary priority) to its own until the holder lets go, so a busy machine cannot leave
// the holder parked in the middle of a few lines while the audio waits for it.

#include <pthread.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

class OrvRenderMutex {
public:
    OrvRenderMutex()
    {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&m_mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~OrvRenderMutex() { pthread_mutex_destroy(&m_mutex); }
    OrvRenderMutex(const OrvRenderMutex&) = delete;
    OrvRenderMutex& operator=(const OrvRenderMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_mutex); }

    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait)
    {
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
        // On the monotonic clock, so a step of the wall clock cannot stretch the wait;
        // kernels without it for such mutexes take the wall clock.
        timespec deadline = deadlineOn(CLOCK_MONOTONIC, nanoseconds);
        const int result = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline);
        if (result != EINVAL) {
            return result == 0;
        }
        deadline = deadlineOn(CLOCK_REALTIME, nanoseconds);
        return pthread_mutex_timedlock(&m_mutex, &deadline) == 0;
    }

private:
    static timespec deadlineOn(clockid_t clock, long long nanoseconds)
    {
        timespec now{};
        clock_gettime(clock, &now);
        const long long total = now.tv_nsec + nanoseconds;
        now.tv_sec += static_cast<time_t>(total / 1'000'000'000);
        now.tv_nsec = static_cast<long>(total % 1'000'000'000);
        return now;
    }

    pthread_mutex_t m_mutex;
};

// Every holder on another thread keeps the lock only for a few lines (no file access, no
// joins), but may be preempted while it holds it: the render thread waits a bounded
// moment, far below a block's length, rather than render a block of silence at once.
inline bool tryLockForRender(std::unique_lock<OrvRenderMutex>& lock)
{
    return lock.try_lock_for(std::chrono::microseconds(500));
}
