#pragma once

#include <cstdint>

// The host clock: monotonic nanoseconds since an arbitrary start (boot). Every
// "host time" in the system is a reading of this clock, so readings taken on different
// threads compare directly. Lock-free and allocation-free: safe on real-time threads.
class OrvHostClock {
public:
    static std::uint64_t now();

    static constexpr std::uint64_t nanosecondsPerSecond = 1'000'000'000ULL;
};
