#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tovratest {

// Polls until the condition holds or the (generous) deadline passes; what worker threads
// do is waited for this way, never assumed to take a set time.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace tovratest
