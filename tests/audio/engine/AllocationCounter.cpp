/*
 * Replaces the global allocation operators so that tests can count heap use. The operators funnel
 * into allocate() and release(), which feed two tallies: a per-thread one that runs while an
 * AllocationCounter lives, and a program-wide one for render threads.
 */
#include "AllocationCounter.h"

#include "audio/engine/OrvRenderThread.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local std::size_t allocations = 0;
std::atomic<std::size_t> renderThreadAllocations{0};

void* allocate(std::size_t size)
{
    if (counting) {
        ++allocations;
    }
    if (OrvRenderThread::isCurrent()) {
        renderThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    // malloc(0) may return null, which would look like a failure here, so an empty request asks
    // for one byte.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms too, or their memory would come from another allocator than the
// one the deletes below give it back to.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
namespace {
void release(void* memory)
{
    // Deleting null frees nothing and is not counted. Real frees go into the same total as
    // allocations.
    if (memory != nullptr && OrvRenderThread::isCurrent()) {
        renderThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(memory);
}
}  // namespace

void operator delete(void* memory) noexcept { release(memory); }
void operator delete[](void* memory) noexcept { release(memory); }
void operator delete(void* memory, std::size_t) noexcept { release(memory); }
void operator delete[](void* memory, std::size_t) noexcept { release(memory); }

namespace tovratest {

// The tally restarts from zero, so two counters overlapping on one thread would disturb each
// other.
AllocationCounter::AllocationCounter()
{
    allocations = 0;
    counting = true;
}

// Counting stops, but the tally keeps its value until the next counter starts.
AllocationCounter::~AllocationCounter() { counting = false; }

std::size_t AllocationCounter::count() const { return allocations; }

std::size_t AllocationCounter::renderThreadCount() { return renderThreadAllocations.load(); }

}  // namespace tovratest
