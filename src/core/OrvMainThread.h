#pragma once

#include <functional>

// The one way work reaches the main thread, which runs the Qt event loop and owns
// every model change. Worker threads (timelines, clocks, network queues) hand their
// results over through it; the real-time audio threads never call it, since it
// allocates.
class OrvMainThread {
public:
    // True on the thread that runs the application's event loop.
    static bool isMainThread();

    // Queues the work to run on the main thread's event loop, after the events already
    // queued there, also when called from the main thread itself. Needs an application
    // object; without one the work is dropped and an error is logged.
    static void post(std::function<void()> work);

    // Runs the work on the main thread and returns when it is done: at once when
    // called on the main thread, otherwise blocking the caller until the event loop has
    // run it. Never call it from the main thread's own callers of a worker that waits
    // for the main thread, or the two deadlock.
    static void postAndWait(std::function<void()> work);
};
