/*
 * Runs the posted tasks on a thread that the constructor starts. The public methods change the
 * state under one lock and wake work, which sleeps until it may take a task or has to quit.
 */
#include "osc/OrvUSBPeerDiscoveryQueue.h"

#include <pthread.h>

#include <utility>

OrvUSBPeerDiscoveryQueue::OrvUSBPeerDiscoveryQueue(QString label) : m_label(std::move(label))
{
    m_thread = std::thread([this] { work(); });
}

OrvUSBPeerDiscoveryQueue::~OrvUSBPeerDiscoveryQueue()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quitting = true;
        m_tasks.clear();
    }
    m_wake.notify_all();
    // Waits for a task that is already running.
    m_thread.join();
}

void OrvUSBPeerDiscoveryQueue::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

void OrvUSBPeerDiscoveryQueue::suspend()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_suspended = true;
}

void OrvUSBPeerDiscoveryQueue::resume()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_suspended = false;
    }
    m_wake.notify_one();
}

void OrvUSBPeerDiscoveryQueue::work()
{
    // Thread names are cut to 15 bytes: keep the label's end, which says what it is.
    const QByteArray name = m_label.toUtf8().right(15);
    pthread_setname_np(pthread_self(), name.constData());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            // Quitting is tested apart from suspension, so a suspended queue can still be
            // destroyed.
            m_wake.wait(guard, [this] { return m_quitting || (!m_suspended && !m_tasks.empty()); });
            if (m_quitting) {
                return;
            }
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the lock, so a task may itself call post or suspend.
        task();
    }
}
