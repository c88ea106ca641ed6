// The render path must allocate and free nothing: the test program's allocation
// operators flag every call made on a thread marked as a render thread.
#include "AllocationCounter.h"
#include "OfflineDeviceFixture.h"

#include "audio/engine/OrvAudioSend.h"
#include "audio/engine/OrvRenderThread.h"

#include <gtest/gtest.h>

namespace {

using tovratest::OfflineDeviceTest;
using tovratest::TestToneSource;

// Checks the counter itself, since the tests below only prove something if it does count on a
// marked thread.
TEST(RenderAllocationCounter, CountsAllocationsOnRenderThreadsOnly)
{
    // The counter runs on across tests, so each test compares with the value at its own start
    // rather than with zero.
    const std::uint64_t before = tovratest::AllocationCounter::renderThreadCount();
    delete new int(1);
    EXPECT_EQ(tovratest::AllocationCounter::renderThreadCount(), before);
    {
        // The mark lasts until the end of this block, so the new and the delete after it both
        // count, giving before + 2. The delete has to stay inside the block to be counted.
        const OrvRenderThread::Scope renderThread;
        auto* leaked = new int(2);
        delete leaked;
    }
    EXPECT_EQ(tovratest::AllocationCounter::renderThreadCount(), before + 2);
}

TEST_F(OfflineDeviceTest, RenderingAllocatesNothingFromAttachToDetach)
{
    // Read before the device is opened, so that opening, attaching and detaching are covered as
    // well as the blocks themselves.
    const std::uint64_t before = tovratest::AllocationCounter::renderThreadCount();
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
    // 700 frames are two blocks of 256 and 188 more, so the start lies a fractional number of
    // blocks ahead.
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
    // Makes sure that all three sources really started. A source that never played would also
    // leave the count unchanged and make the next check worthless.
    EXPECT_TRUE(one.startedAtFrame() >= 0 && two.startedAtFrame() >= 0 && late.startedAtFrame() >= 0);
    EXPECT_EQ(tovratest::AllocationCounter::renderThreadCount(), before);
}

// A source with audio objects that follows another source as its clock, and one that
// plays through a send with an effect bus.
TEST_F(OfflineDeviceTest, SendsObjectsAndTheClockChaseAllocateNothing)
{
    const std::uint64_t before = tovratest::AllocationCounter::renderThreadCount();
    openPlain(device);
    auto send = std::make_shared<OrvAudioSend>();
    send->setDevice(device);
    send->setEffectBusses({std::make_shared<OrvEffectBus>(2)});
    TestToneSource leader;
    TestToneSource follower;
    TestToneSource sent;
    for (TestToneSource* source : {&leader, &follower, &sent}) {
        source->setDevice(device);
    }
    sent.setSend(send);
    follower.setNumObjects(4);
    follower.setClock(&leader);
    for (TestToneSource* source : {&leader, &follower, &sent}) {
        source->setIsLoaded(true);
    }
    // The leader starts first and renders a block before the follower plays, so the follower finds
    // a clock already running.
    device->startSyncedActions();
    leader.play();
    sent.play();
    device->endSyncedActions();
    backend->render();
    follower.play();
    for (int i = 0; i < 20; ++i) {
        backend->render();
    }
    // The five blocks that follow cover only 5 × 256 = 1280 frames, far fewer than 9000, so
    // playing on at normal pace could not close the gap.
    leader.seek(leader.position() + 9000);  // the follower falls behind and skips
    for (int i = 0; i < 5; ++i) {
        backend->render();
    }
    follower.stop();
    sent.hardStop();
    backend->render();
    follower.setClock(nullptr);
    for (TestToneSource* source : {&leader, &follower, &sent}) {
        source->setDevice(nullptr);
    }
    send->setDevice(nullptr);
    backend->render();
    EXPECT_GE(follower.startedAtFrame(), 0);
    EXPECT_EQ(tovratest::AllocationCounter::renderThreadCount(), before);
}

}  // namespace
