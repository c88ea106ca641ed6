/*
 * Runs work once after a delay, with one single-shot timer per pending call kept in a table by ID;
 * firing or cancelling removes the entry.
 */
#include "state/StateDelayedCalls.h"

#include <QTimer>

#include <utility>

StateMainLoopDelayedCalls::StateMainLoopDelayedCalls() = default;

StateMainLoopDelayedCalls::~StateMainLoopDelayedCalls() = default;

StateDelayedCalls::CallID StateMainLoopDelayedCalls::callAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    // The first ID is 1, so 0 can stand for no call.
    const CallID call = ++m_nextCall;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QTimer* raw = timer.get();
    QObject::connect(raw, &QTimer::timeout, raw, [this, call, work = std::move(work)] {
        const auto it = m_timers.find(call);
        if (it == m_timers.end()) {
            return;
        }
        // The timer is still emitting: it may only go once control is back in the loop.
        it->second.release()->deleteLater();
        // Removed before the work runs, so work that cancels its own ID finds nothing.
        m_timers.erase(it);
        work();
    });
    m_timers.emplace(call, std::move(timer));
    raw->start(delay);
    return call;
}

void StateMainLoopDelayedCalls::cancel(CallID call)
{
    m_timers.erase(call);
}
