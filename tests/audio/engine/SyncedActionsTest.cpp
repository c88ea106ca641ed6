/*
 * Drives output devices over an offline backend to check that actions and source starts asked for
 * inside a start/end bracket take effect together. Work is queued while a bracket is open, and
 * closing the outermost bracket only releases it: it runs inside a later backend->render(). The
 * tests call render() themselves, so a check can sit between two exact cycles, and time passes
 * only by rendering frames. frameTime() read before a render is the first frame of that cycle.
 */
#include "OfflineDeviceFixture.h"

#include "support/LogCapture.h"

#include <QSettings>

#include <gtest/gtest.h>

using tovratest::LogCapture;
using tovratest::OfflineDeviceTest;
using tovratest::TestToneSource;

namespace {

// Serves as an action and its readiness check through plain function pointers, with the object
// passed as void*. The device is handed a bare address, so a counter has to live until its action
// has run, been cancelled or been dropped.
struct Counter {
    int runs = 0;
    bool allowed = true;
    static void run(void* object) { ++static_cast<Counter*>(object)->runs; }
    static bool allow(void* object) { return static_cast<Counter*>(object)->allowed; }
};

// The first frame (device time) at which an output channel is not silent, rendering
// cycles until then; −1 when it stays silent.
std::int64_t firstSoundingFrame(OrvOfflineAudioBackend& backend, std::uint32_t deviceID, std::uint32_t channel,
                                int maxCycles)
{
    for (int cycle = 0; cycle < maxCycles; ++cycle) {
        // The clock moves on with render(), so the cycle's first frame is read before it: with a
        // base of 512 and the first non-zero sample at f = 3 the result is 515.
        const std::uint64_t base = backend.frameTime();
        backend.render();
        for (std::uint32_t f = 0; f < backend.bufferSize(); ++f) {
            if (backend.sample(deviceID, channel, f) != 0) {
                return std::int64_t(base + f);
            }
        }
    }
    return -1;
}

class SyncedActionsTest : public OfflineDeviceTest {
protected:
    void TearDown() override
    {
        // Stored settings outlive the test object, so the key is removed here even when a test
        // stops half way; a value left behind would switch syncing off for later tests.
        QSettings().remove(QStringLiteral("OrvAudioDisableSync"));
        OfflineDeviceTest::TearDown();
    }
};

TEST_F(SyncedActionsTest, OutsideABracketActionsRunAtOnce)
{
    openPlain(device);
    Counter counter;
    EXPECT_EQ(device->performAction(&Counter::run, &counter), 0u);
    EXPECT_EQ(counter.runs, 1);
}

TEST_F(SyncedActionsTest, NestedBracketsRunTogetherAtTheNextCycle)
{
    openPlain(device);
    Counter first;
    Counter second;
    device->startSyncedActions();
    const std::uint64_t a = device->performAction(&Counter::run, &first, &Counter::allow);
    // This inner bracket joins the outer one, so closing it releases nothing; only the second
    // endSyncedActions() does.
    device->startSyncedActions();
    const std::uint64_t b = device->performAction(&Counter::run, &second, &Counter::allow);
    device->endSyncedActions();
    EXPECT_NE(a, 0u);
    EXPECT_GT(b, a);
    backend->render();
    EXPECT_EQ(first.runs + second.runs, 0) << "the outer bracket is still open";
    device->endSyncedActions();
    EXPECT_EQ(first.runs, 0) << "actions run on the render thread, not in the bracket";
    backend->render();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);
    device->cancelAction(a);  // already ran: no effect
    device->cancelAction(0);
    backend->render();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(device->pendingActionCount(), 0);
}

TEST_F(SyncedActionsTest, EmptyBracketsLeaveNothingWaitingAndCancelledActionsNeverRun)
{
    openPlain(device);
    device->startSyncedActions();
    device->endSyncedActions();
    EXPECT_EQ(device->pendingActionCount(), 0);

    Counter counter;
    device->startSyncedActions();
    const std::uint64_t id = device->performAction(&Counter::run, &counter);
    device->cancelAction(id);
    device->endSyncedActions();
    backend->render();
    EXPECT_EQ(counter.runs, 0);
}

TEST_F(SyncedActionsTest, TwoSourcesStartedInOneBracketBeginOnTheSameSampleOnTwoDevices)
{
    const std::uint32_t secondID = backend->addDevice(QStringLiteral("Offline B"), 4);
    auto second = OrvAudioDevice::create(secondID);
    openPlain(device);
    openPlain(second);
    TestToneSource one;
    TestToneSource two;
    one.setDevice(device);
    two.setDevice(second);
    one.setIsLoaded(true);
    two.setIsLoaded(true);
    // Moves the device clock off frame 0, so the start frames compared below cannot match merely
    // by being zero.
    for (int i = 0; i < 3; ++i) {
        backend->render();
    }

    // Both brackets are open before either source is asked to play, and no cycle is rendered until
    // both are closed; a render in between could start one device a cycle ahead of the other.
    device->startSyncedActions();
    second->startSyncedActions();
    one.play();
    two.play();
    second->endSyncedActions();
    device->endSyncedActions();

    const std::uint64_t cycle = backend->frameTime();
    backend->render();
    // The first material sample sits on the first frame of the same cycle on both.
    EXPECT_EQ(backend->sample(deviceID, 0, 0), one.value(0));
    EXPECT_EQ(backend->sample(secondID, 0, 0), two.value(0));
    EXPECT_EQ(backend->sample(deviceID, 1, 0), one.value(0) + 1);
    // A later frame shows the ramp advancing from the same start: value(255) is 256 / 4096 =
    // 0.0625, while value(0) is 1 / 4096 and so differs from silence.
    EXPECT_EQ(backend->sample(secondID, 0, 255), two.value(255));
    EXPECT_EQ(one.startedAtFrame(), std::int64_t(cycle));
    EXPECT_EQ(two.startedAtFrame(), std::int64_t(cycle));
    one.setDevice(nullptr);
    two.setDevice(nullptr);
}

TEST_F(SyncedActionsTest, ANotReadySourceHoldsItsBracketOnlyUntilTheDeadline)
{
    openPlain(device);
    TestToneSource ready;
    TestToneSource late;
    ready.setDevice(device);
    late.setDevice(device);
    late.setReady(false);
    ready.setIsLoaded(true);
    late.setIsLoaded(true);
    // The late source plays on output 3 only.
    late.setVolume(0, 1, 1);
    late.setVolume(0, 2, 2);
    late.setVolume(1, 1, 3);
    late.flashAllVolumes();

    device->startSyncedActions();
    const std::uint64_t requested = backend->frameTime();
    ready.play();
    late.play();
    device->endSyncedActions();

    // Both wait while the late one is not ready, up to half a second.
    const std::int64_t readyStart = firstSoundingFrame(*backend, deviceID, 0, 200);
    // Half a second at 48 kHz is 24,000 frames. With requested at 0 and cycles of 256 frames, the
    // first cycle past the deadline begins at 94 × 256 = 24,064, inside the one-cycle window
    // checked below.
    const std::int64_t deadline = std::int64_t(requested) + 24000;
    EXPECT_GE(readyStart, deadline);
    EXPECT_LT(readyStart, deadline + 256) << "the ready source starts in the first cycle past the deadline";
    EXPECT_EQ(ready.startedAtFrame(), readyStart);
    EXPECT_FALSE(late.isPlaying());
    EXPECT_EQ(backend->sample(deviceID, 2, 255), 0.0f);

    {
        // The capture opens only now, so the message has to come from reportRenderFailures()
        // itself and not from the cycles rendered before it.
        const LogCapture log;
        device->reportRenderFailures();
        EXPECT_TRUE(log.contains(QStringLiteral(
            "Error: 1 of the starts synced on Offline A were not ready to play within 0.5 s; the ready ones started "
            "without them, the rest start once they are ready.")));
    }

    // It starts once it is ready, late, and is counted.
    late.setReady(true);
    const std::int64_t lateStart = firstSoundingFrame(*backend, deviceID, 2, 4);
    EXPECT_GT(lateStart, readyStart);
    EXPECT_EQ(late.startedAtFrame(), lateStart);
    EXPECT_EQ(device->renderCounters().lateStarts.load(), 1u);
    ready.setDevice(nullptr);
    late.setDevice(nullptr);
}

TEST_F(SyncedActionsTest, StopsAndLaterStartsNeverWaitForANotReadySource)
{
    openPlain(device);
    TestToneSource playing;
    TestToneSource stuck;
    TestToneSource next;
    for (TestToneSource* source : {&playing, &stuck, &next}) {
        source->setDevice(device);
        source->setIsLoaded(true);
    }
    playing.play();  // outside a bracket: at once
    backend->render();
    ASSERT_TRUE(playing.isPlaying());

    stuck.setReady(false);
    device->startSyncedActions();
    stuck.play();
    device->endSyncedActions();
    backend->render();

    // A stop in a later bracket runs in the next cycle although the start above waits.
    device->startSyncedActions();
    playing.stop();
    device->endSyncedActions();
    backend->render();
    EXPECT_FALSE(playing.isPlaying());

    // So does a later start whose sources are all ready.
    device->startSyncedActions();
    next.play();
    device->endSyncedActions();
    backend->render();
    EXPECT_TRUE(next.isPlaying());
    EXPECT_FALSE(stuck.isPlaying());

    // A hard stop cancels the waiting start.
    stuck.hardStop();
    // 100 cycles of 256 frames are 25,600, past the 24,000 of the deadline, so a start that
    // survived the hard stop would show once the source turns ready.
    for (int i = 0; i < 100; ++i) {
        backend->render();
    }
    stuck.setReady(true);
    backend->render();
    EXPECT_FALSE(stuck.isPlaying());
    for (TestToneSource* source : {&playing, &stuck, &next}) {
        source->setDevice(nullptr);
    }
}

TEST_F(SyncedActionsTest, ReadyStartsOfOneBracketWaitForEachOther)
{
    openPlain(device);
    Counter first;
    Counter second;
    second.allowed = false;
    device->startSyncedActions();
    device->performAction(&Counter::run, &first, &Counter::allow);
    device->performAction(&Counter::run, &second, &Counter::allow);
    device->endSyncedActions();
    // Ten cycles are 2,560 frames, far short of the 24,000 after which the ready action would go
    // ahead alone.
    for (int i = 0; i < 10; ++i) {
        backend->render();
    }
    EXPECT_EQ(first.runs, 0) << "all or none while the deadline has not passed";
    second.allowed = true;
    backend->render();
    EXPECT_EQ(first.runs, 1);
    EXPECT_EQ(second.runs, 1);
}

TEST_F(SyncedActionsTest, DisabledSyncRunsAtOnceAndLogsOnce)
{
    openPlain(device);
    // Set after the device is opened: the setting takes effect with the next bracket, not at
    // opening.
    QSettings().setValue(QStringLiteral("OrvAudioDisableSync"), true);
    Counter counter;
    {
        const LogCapture log;
        device->startSyncedActions();
        EXPECT_EQ(device->performAction(&Counter::run, &counter, &Counter::allow), 0u);
        device->endSyncedActions();
        device->startSyncedActions();
        device->endSyncedActions();
        // The whole list is compared, so a second bracket repeating the line would fail. Only a
        // change of the setting is logged, which is why the two brackets further down again yield
        // one message.
        EXPECT_EQ(log.messages(), QStringList{QStringLiteral("OrvAudio sync disabled for device Offline A")});
    }
    EXPECT_EQ(counter.runs, 1);
    QSettings().setValue(QStringLiteral("OrvAudioDisableSync"), false);
    const LogCapture log;
    device->startSyncedActions();
    device->endSyncedActions();
    device->startSyncedActions();
    device->endSyncedActions();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("OrvAudio sync enabled for device Offline A")});
}

TEST_F(SyncedActionsTest, AClosedDeviceForgetsItsWaitingActions)
{
    openPlain(device);
    Counter counter;
    counter.allowed = false;
    device->startSyncedActions();
    device->performAction(&Counter::run, &counter, &Counter::allow);
    device->endSyncedActions();
    backend->render();
    // The refusing check keeps the action queued after a cycle, which gives close() something to
    // drop.
    EXPECT_EQ(device->pendingActionCount(), 1);
    device->close();
    EXPECT_EQ(device->pendingActionCount(), 0);
}

}  // namespace
