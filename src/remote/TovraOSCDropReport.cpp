/*
 * Turns a burst of dropped messages into a few log lines. dropped() opens an overload and counts,
 * and drained() writes the remaining count and closes it. The mutex guards the counters, while the
 * atomic flag lets drained() return without locking.
 */
#include "remote/TovraOSCDropReport.h"

#include "core/OrvHostClock.h"
#include "log/TLog.h"

TovraOSCDropReport::TovraOSCDropReport(std::function<std::uint64_t()> clock) : m_clock(std::move(clock)) {}

TovraOSCDropReport& TovraOSCDropReport::shared()
{
    static TovraOSCDropReport report([] { return OrvHostClock::now(); });
    return report;
}

void TovraOSCDropReport::dropped(const char* listenerName)
{
    const std::uint64_t now = m_clock();
    std::lock_guard guard(m_lock);
    m_listenerName = listenerName;
    if (!m_overloaded.load(std::memory_order_relaxed)) {
        m_overloaded.store(true, std::memory_order_release);
        m_lastLine = now;
        m_untold = 0;
        TLog::error(QStringLiteral("Error: %1 dropped an OSC message: too many are waiting to be handled.").arg(QLatin1String(listenerName)));
        return;
    }
    ++m_untold;
    // With drops at 0, 0.4 and 1.1 seconds, the first is logged singly and the third logs a count
    // of 2.
    if (now - m_lastLine >= OrvHostClock::nanosecondsPerSecond) {
        m_lastLine = now;
        logCount();
    }
}

void TovraOSCDropReport::drained()
{
    if (!m_overloaded.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard guard(m_lock);
    if (m_untold > 0) {
        logCount();
    }
    m_overloaded.store(false, std::memory_order_release);
}

// Called with m_lock held, since it reads and clears the count.
void TovraOSCDropReport::logCount()
{
    TLog::error(QStringLiteral("Error: %1 dropped %2 more OSC messages: too many are waiting to be handled.").arg(QLatin1String(m_listenerName)).arg(m_untold));
    m_untold = 0;
}
