#pragma once

// SCHED_FIFO for the calling thread while it lives, where the machine allows it (as JACK
// gives its process thread when run with real-time priority): a test that reads audio at a
// device's pace then sees what a render thread sees, not what a busy machine does to an
// ordinary thread.

#include <pthread.h>
#include <sched.h>

namespace tovratest {

class RealTimePriority {
public:
    RealTimePriority()
    {
        m_had = pthread_getschedparam(pthread_self(), &m_policy, &m_param) == 0;
        const sched_param realTime{10};
        m_raised = m_had && pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) == 0;
    }
    ~RealTimePriority()
    {
        if (m_raised) {
            pthread_setschedparam(pthread_self(), m_policy, &m_param);
        }
    }
    RealTimePriority(const RealTimePriority&) = delete;
    RealTimePriority& operator=(const RealTimePriority&) = delete;

private:
    int m_policy = SCHED_OTHER;
    sched_param m_param{};
    bool m_had = false;
    bool m_raised = false;
};

}  // namespace tovratest
