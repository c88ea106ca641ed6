#pragma once

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// A serial queue on a thread of its own that can be held back: tasks run one after the
// other in the order posted, none while the queue is suspended. Destroying it drops
// the tasks not yet run, also while suspended, and joins its thread.
class OrvUSBPeerDiscoveryQueue {
public:
    explicit OrvUSBPeerDiscoveryQueue(QString label);
    ~OrvUSBPeerDiscoveryQueue();
    OrvUSBPeerDiscoveryQueue(const OrvUSBPeerDiscoveryQueue&) = delete;
    OrvUSBPeerDiscoveryQueue& operator=(const OrvUSBPeerDiscoveryQueue&) = delete;

    const QString& label() const { return m_label; }
    void post(std::function<void()> task);
    void suspend();
    void resume();

private:
    void work();

    QString m_label;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_suspended = false;
    bool m_quitting = false;
    std::thread m_thread;
};
