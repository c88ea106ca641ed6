#pragma once

#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The received-byte counter of a listening UDP socket: the total, and the count of the
// last window of one second. A thread of its own ticks every 0.2 s from creation until
// stop(); at the first tick at least 1.0 s after the window began, the window's count
// becomes bytesPerSecond (not divided by the window's length) and a new window begins.
class OrvOSCStats {
public:
    // Host-clock nanoseconds; injectable so that tests decide when a second has passed.
    using Clock = std::function<std::uint64_t()>;

    static constexpr std::uint64_t tickInterval = 200'000'000ULL;
    static constexpr std::uint64_t windowLength = 1'000'000'000ULL;

    OrvOSCStats();
    explicit OrvOSCStats(Clock clock);
    // Stops and joins the tick thread.
    ~OrvOSCStats();
    OrvOSCStats(const OrvOSCStats&) = delete;
    OrvOSCStats& operator=(const OrvOSCStats&) = delete;

    // The tick thread's name.
    static QString timerQueueLabel();

    void addBytes(double count);
    // The loop ends at its next tick; the counters keep their values.
    void stop();
    bool stopCounting() const;

    double totalBytes() const;
    double currentBytes() const;
    double bytesPerSecond() const;
    std::uint64_t currentTime() const;

    // One tick, as the loop makes it.
    void tick();

private:
    void run();

    Clock m_clock;
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    double m_totalBytes = 0;
    double m_currentBytes = 0;
    double m_bytesPerSecond = 0;
    std::uint64_t m_currentTime = 0;
    bool m_stopCounting = false;
    std::thread m_thread;
};

using OrvOSCStatsPtr = std::shared_ptr<OrvOSCStats>;
