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
};

}  // namespace tovratest
