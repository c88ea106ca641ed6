/*
 * Reads the monotonic clock as one nanosecond count: 2 s and 5 ns give 2000000005.
 */
#include "core/OrvHostClock.h"

#include <ctime>

std::uint64_t OrvHostClock::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * nanosecondsPerSecond + static_cast<std::uint64_t>(ts.tv_nsec);
}
