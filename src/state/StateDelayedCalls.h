#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class QTimer;

// Work run once on the main thread after a delay: the state controller's deferred
// commits. Tests put a clock of their own in its place.
class StateDelayedCalls {
public:
    using CallID = std::uint64_t;

    virtual ~StateDelayedCalls() = default;
    // Called on the main thread. The work runs there after the delay unless cancelled.
    virtual CallID callAfter(std::chrono::milliseconds delay, std::function<void()> work) = 0;
    // Nothing happens for a call that already ran or was cancelled.
    virtual void cancel(CallID call) = 0;
};

// Delayed calls on the main thread's event loop.
class StateMainLoopDelayedCalls : public StateDelayedCalls {
public:
    StateMainLoopDelayedCalls();
    ~StateMainLoopDelayedCalls() override;

    CallID callAfter(std::chrono::milliseconds delay, std::function<void()> work) override;
    void cancel(CallID call) override;

private:
    CallID m_nextCall = 0;
    std::map<CallID, std::unique_ptr<QTimer>> m_timers;
};
