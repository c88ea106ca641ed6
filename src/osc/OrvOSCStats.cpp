/*
 * Counts received bytes and publishes the count of each finished window, using one thread per
 * object that run() drives by calling tick() and sleeping in between. One mutex guards the
 * counters, the window's start and the stop flag, so bytes may be added from other threads while
 * the loop runs.
 */
#include "osc/OrvOSCStats.h"

#include "core/OrvHostClock.h"
#include "core/OrvSettingsRecord.h"

#include <pthread.h>

#include <chrono>

OrvOSCStats::OrvOSCStats() : OrvOSCStats([] { return OrvHostClock::now(); }) {}

OrvOSCStats::OrvOSCStats(Clock clock) : m_clock(std::move(clock))
{
    // The window's start is set before the thread exists, because the first tick compares the
    // clock with it.
    m_currentTime = m_clock();
    m_thread = std::thread([this] { run(); });
}

OrvOSCStats::~OrvOSCStats()
{
    stop();
    m_thread.join();
}

QString OrvOSCStats::timerQueueLabel() { return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".OrvOSCStats"); }

void OrvOSCStats::addBytes(double count)
{
    std::lock_guard guard(m_lock);
    m_totalBytes += count;
    m_currentBytes += count;
}

void OrvOSCStats::stop()
{
    {
        std::lock_guard guard(m_lock);
        m_stopCounting = true;
    }
    m_wake.notify_all();
}

bool OrvOSCStats::stopCounting() const
{
    std::lock_guard guard(m_lock);
    return m_stopCounting;
}

double OrvOSCStats::totalBytes() const
{
    std::lock_guard guard(m_lock);
    return m_totalBytes;
}

double OrvOSCStats::currentBytes() const
{
    std::lock_guard guard(m_lock);
    return m_currentBytes;
}

double OrvOSCStats::bytesPerSecond() const
{
    std::lock_guard guard(m_lock);
    return m_bytesPerSecond;
}

std::uint64_t OrvOSCStats::currentTime() const
{
    std::lock_guard guard(m_lock);
    return m_currentTime;
}

void OrvOSCStats::tick()
{
    std::lock_guard guard(m_lock);
    // The order check below comes before the subtraction because the values are unsigned: 5 - 10
    // would wrap to a huge number and close the window.
    const std::uint64_t now = m_clock();
    // A clock that stepped back leaves the window as it is.
    if (now >= m_currentTime && now - m_currentTime >= windowLength) {
        m_currentTime = now;
        m_bytesPerSecond = m_currentBytes;
        m_currentBytes = 0;
    }
}

void OrvOSCStats::run()
{
    // Linux limits a thread name to 15 bytes plus the terminator, so the label's distinctive end
    // is kept.
    const QByteArray name = timerQueueLabel().toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());
    std::unique_lock guard(m_lock);
    while (!m_stopCounting) {
        // tick() locks the same non-recursive mutex, so holding it here would deadlock.
        guard.unlock();
        tick();
        guard.lock();
        m_wake.wait_for(guard, std::chrono::nanoseconds(tickInterval), [this] { return m_stopCounting; });
    }
}
