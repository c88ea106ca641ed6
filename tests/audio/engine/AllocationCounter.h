#pragma once

#include <cstddef>

namespace tovratest {

// Counts the allocations made on this thread while one of these lives: the render
// thread must make none.
class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    std::size_t count() const;

    // Allocations and frees made on any thread marked as a render thread, since the
    // program started.
    static std::size_t renderThreadCount();
};

}  // namespace tovratest
