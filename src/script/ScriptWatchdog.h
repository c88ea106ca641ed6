#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

// Guards one stretch of work on the main thread: when the work is still going after the
// time limit, the expiry is called on the watchdog's own thread (for a script engine:
// setInterrupted, the one call the engine takes from another thread). One thread for
// the watchdog's life, idle while disarmed; stopped and joined by the destructor.
class ScriptWatchdog {
public:
    explicit ScriptWatchdog(std::function<void()> expire);
    ~ScriptWatchdog();
    ScriptWatchdog(const ScriptWatchdog&) = delete;
    ScriptWatchdog& operator=(const ScriptWatchdog&) = delete;

    void arm(std::chrono::milliseconds limit);
    // True when the limit passed while armed.
    bool disarm();

private:
    void watch();

    std::function<void()> m_expire;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_fired = false;
    bool m_quit = false;
    std::uint64_t m_generation = 0;
    std::chrono::steady_clock::time_point m_deadline;
    std::thread m_thread;
};
