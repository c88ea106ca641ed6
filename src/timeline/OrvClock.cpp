/*
 * Carries clock messages from the thread that raises them to the registered listeners, and
 * converts host time units and status codes. Messages wait in a queue under one mutex; a thread
 * started by the constructor takes them out singly and calls the listeners under a second mutex.
 * The two mutexes are never held together, so a callback may post further messages without
 * deadlock.
 */
#include "timeline/OrvClock.h"

#include "core/OrvHostClock.h"
#include "log/TLog.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>

OrvClock::OrvClock()
{
    m_notificationThread = std::thread([this] { notificationLoop(); });
}

OrvClock::~OrvClock()
{
    {
        // Set under the queue mutex so the loop cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(m_queueMutex);
        m_quit = true;
    }
    m_queueCondition.notify_all();
    // The loop returns once the queue is empty, so messages still waiting are delivered before
    // this join ends.
    m_notificationThread.join();
}

OrvClockStatus OrvClock::addListener(OrvClockListener* listener)
{
    if (listener == nullptr) {
        return OrvClockInvalidParameter;
    }
    // This mutex is held during delivery and is not recursive, so a callback must not add
    // listeners.
    std::lock_guard lock(m_listenersMutex);
    // Adding a listener twice keeps one entry and still answers success.
    if (std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end()) {
        m_listeners.push_back(listener);
    }
    return OrvClockNoError;
}

OrvClockStatus OrvClock::removeListener(OrvClockListener* listener)
{
    std::lock_guard lock(m_listenersMutex);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found == m_listeners.end()) {
        return OrvClockInvalidParameter;
    }
    m_listeners.erase(found);
    return OrvClockNoError;
}

void OrvClock::postMessage(OrvClockMessage message)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(message);
    }
    m_queueCondition.notify_one();
}

void OrvClock::notificationLoop()
{
    pthread_setname_np(pthread_self(), "Clock.notify");
    std::unique_lock queueLock(m_queueMutex);
    for (;;) {
        m_queueCondition.wait(queueLock, [this] { return m_quit || !m_queue.empty(); });
        if (m_queue.empty()) {
            return;  // quitting with nothing left to tell
        }
        const OrvClockMessage message = m_queue.front();
        m_queue.pop_front();
        queueLock.unlock();
        {
            // Held across the calls so that removeListener waits for them.
            std::lock_guard listenersLock(m_listenersMutex);
            for (OrvClockListener* listener : m_listeners) {
                listener->clockStateChanged(*this, message);
            }
        }
        queueLock.lock();
    }
}

double OrvClock::hostSecondsForNanoseconds(std::int64_t nanoseconds)
{
    return static_cast<double>(nanoseconds) / static_cast<double>(OrvHostClock::nanosecondsPerSecond);
}

std::uint64_t OrvClock::hostNanosecondsForSeconds(double seconds)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(seconds > 0.0)) {
        return 0;
    }
    const double nanoseconds = seconds * static_cast<double>(OrvHostClock::nanosecondsPerSecond);
    // 2^64 as a double; anything at or beyond it does not fit.
    if (nanoseconds >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(nanoseconds);
}

QString OrvClock::statusText(OrvClockStatus status)
{
    const auto code = static_cast<std::uint32_t>(status);
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<char>((code >> shift) & 0xFFu);
        // One unprintable byte turns the whole status into a decimal number, so 0 reads "0" while
        // a code such as "parm" reads as its letters.
        if (byte < 0x20 || byte > 0x7E) {
            return QString::number(status);
        }
        text += QLatin1Char(byte);
    }
    return text;
}

void OrvClock::logStatus(OrvClockStatus status, const char* function, int line)
{
    if (status == OrvClockNoError) {
        return;
    }
    TLog::error(QStringLiteral("Error: %1 ('%2') from %3 at line %4")
                    .arg(status)
                    .arg(statusText(status), QString::fromLatin1(function))
                    .arg(line));
}
