#pragma once

#include <atomic>
#include <cstdint>

// Marks the threads that render audio. Code that may run on either side (ring buffers,
// devices) asks before it logs or allocates: on a render thread it counts instead.
// A test build also reads the mark to catch allocations made while rendering.
class OrvRenderThread {
public:
    static bool isCurrent();

    // Marks the calling thread for as long as the scope lives (nested scopes stack).
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

    // Failures met on a render thread where nothing may be logged, by kind; the main
    // thread reads and clears them and reports them.
    static void countSilentFailure();
    static std::uint64_t takeSilentFailures();
};
