#pragma once

#include <chrono>
#include <functional>

namespace tovratest {

// Runs the Qt event loop until the condition holds or the time-out passes, and answers
// whether the condition held. Asynchronous behaviour is tested with this, never with
// sleeps: the loop wakes for every event and stops as soon as the condition is true.
bool runEventLoopUntil(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the events that are already queued (and those they queue in turn) once.
void drainEventLoop();

}  // namespace tovratest
