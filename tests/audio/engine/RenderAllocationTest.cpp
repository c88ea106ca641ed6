// Every allocation of this test program goes through the operators below, which flag
// the ones made on a render thread. The render path must make none.
#include "OfflineDeviceFixture.h"

#include "audio/engine/OrvRenderThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<std::uint64_t> renderThreadAllocations{0};

void* allocate(std::size_t size)
{
    if (OrvRenderThread::isCurrent()) {
        renderThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* memory) noexcept
{
    if (memory != nullptr && OrvRenderThread::isCurrent()) {
        renderThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    std::free(memory);
}
void operator delete[](void* memory) noexcept { operator delete(memory); }
void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }
void operator delete[](void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

using tovratest::OfflineDeviceTest;
using tovratest::TestToneSource;

TEST(RenderAllocationCounter, CountsAllocationsOnRenderThreadsOnly)
{
    const std::uint64_t before = renderThreadAllocations.load();
    delete new int(1);
    EXPECT_EQ(renderThreadAllocations.load(), before);
    {
        const OrvRenderThread::Scope renderThread;
        auto* leaked = new int(2);
        delete leaked;
    }
    EXPECT_EQ(renderThreadAllocations.load(), before + 2);
}

TEST_F(OfflineDeviceTest, RenderingAllocatesNothingFromAttachToDetach)
{
    const std::uint64_t before = renderThreadAllocations.load();
    openPlain(device);
    device->setEffectBusses({std::make_shared<OrvEffectBus>(2)});
    TestToneSource one;
    TestToneSource two;
    TestToneSource late;
    late.setReady(false);
    for (TestToneSource* source : {&one, &two, &late}) {
        source->setDevice(device);
        source->setIsLoaded(true);
    }
    backend->render();
    device->startSyncedActions();
    one.play();
    two.playFromHostTime(backend->hostTimeForFrame(backend->frameTime() + 700));
    late.play();
    device->endSyncedActions();
    for (int i = 0; i < 100; ++i) {  // past the readiness deadline
        backend->render();
    }
    late.setReady(true);
    backend->render();
    device->startSyncedActions();
    one.stop();
    two.hardStop();
    device->endSyncedActions();
    backend->render();
    backend->render(4096);  // refused: too many frames
    late.setIsLoaded(false);
    backend->render();
    for (TestToneSource* source : {&one, &two, &late}) {
        source->setDevice(nullptr);
    }
    backend->render();
    EXPECT_TRUE(one.startedAtFrame() >= 0 && two.startedAtFrame() >= 0 && late.startedAtFrame() >= 0);
    EXPECT_EQ(renderThreadAllocations.load(), before);
}

}  // namespace
