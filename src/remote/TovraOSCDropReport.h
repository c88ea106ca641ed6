#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

// The log of messages a listener drops because too many are waiting to be handled. Under
// overload a line per drop would be tens of thousands of lines a second, which only adds
// to the overload; instead the first drop of an overload is logged at once, then at most
// one line a second with the count dropped since the last line, and a last count once
// the waiting messages have been handled, so that every drop is told.
class TovraOSCDropReport {
public:
    // The clock answers host nanoseconds.
    explicit TovraOSCDropReport(std::function<std::uint64_t()> clock);

    // The one report of all listeners, on the host clock.
    static TovraOSCDropReport& shared();

    // A message was dropped by the listener of this class name (text that lives for the
    // whole run). Any thread.
    void dropped(const char* listenerName);
    // Nothing is waiting any more. Cheap when nothing was dropped; any thread.
    void drained();

private:
    void logCount();

    std::function<std::uint64_t()> m_clock;
    std::atomic<bool> m_overloaded{false};
    std::mutex m_lock;
    const char* m_listenerName = "";
    std::uint64_t m_lastLine = 0;
    long long m_untold = 0;
};
