/*
 * Runs one thread that sleeps until arm sets a deadline, then waits until that deadline passes or
 * the generation counter moves. Arm and disarm both bump the counter, so a wait begun for an
 * earlier arming does not fire for a later one. The expiry runs with m_lock held, so it must not
 * call arm or disarm itself.
 */
#include "script/ScriptWatchdog.h"

// m_thread is declared last in the class, so the lock, flags and callback exist before watch uses
// them.
ScriptWatchdog::ScriptWatchdog(std::function<void()> expire) : m_expire(std::move(expire)), m_thread([this] { watch(); })
{
}

ScriptWatchdog::~ScriptWatchdog()
{
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ScriptWatchdog::arm(std::chrono::milliseconds limit)
{
    {
        std::lock_guard lock(m_lock);
        m_armed = true;
        m_fired = false;
        ++m_generation;
        m_deadline = std::chrono::steady_clock::now() + limit;
    }
    m_changed.notify_all();
}

bool ScriptWatchdog::disarm()
{
    std::lock_guard lock(m_lock);
    m_armed = false;
    ++m_generation;
    m_changed.notify_all();
    return m_fired;
}

void ScriptWatchdog::watch()
{
    std::unique_lock lock(m_lock);
    while (!m_quit) {
        if (!m_armed) {
            m_changed.wait(lock);
            continue;
        }
        const std::uint64_t generation = m_generation;
        const auto deadline = m_deadline;
        m_changed.wait_until(lock, deadline, [&] { return m_quit || m_generation != generation; });
        if (m_quit || m_generation != generation || !m_armed) {
            continue;
        }
        m_fired = true;
        m_armed = false;
        // Called under the lock so that a disarm cannot return in between and let the
        // main thread clear the interruption before it was set.
        m_expire();
    }
}
