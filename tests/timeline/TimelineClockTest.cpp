/*
 * Exercises the clocks, and Timeline on top of them, with time moved by hand through
 * OrvManualClock::advance. The clock reports its changes on a thread of its own, and the timeline
 * passes them on to its delegate through the event loop, so tests wait with runEventLoopUntil
 * before they look at delegate calls. The fixture shares one clock between test and timeline,
 * which lets a test play the part of the timecode source. Freewheel tests depend on the exact
 * order of stopping, advancing and waiting, and LTC tests replace the audio reader with a fake.
 */
#include "core/OrvEnvironment.h"
#include "core/OrvHostClock.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "timeline/OrvHostTimeClock.h"
#include "timeline/TimelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

using timelinetest::RecordingDelegate;
using tovratest::drainEventLoop;
using tovratest::runEventLoopUntil;

namespace {

// Host times are whole nanoseconds. Fractions of a second are written with integers, as in 3500 *
// ns / 1000 for 3.5 s, so that they can be compared exactly.
constexpr std::uint64_t ns = 1'000'000'000ULL;

// Restores the process log level when a test is done with it.
class LogLevelScope {
public:
    // The old level is read in the initializer, before the body sets the new one. Scopes that
    // follow or enclose one another therefore hand back the level they found.
    explicit LogLevelScope(int level) : m_saved(OrvEnvironment::logLevel()) { OrvEnvironment::setLogLevel(level); }
    ~LogLevelScope() { OrvEnvironment::setLogLevel(m_saved); }

private:
    int m_saved;
};

// Collects what a clock reports. The callback runs on the clock's notification thread while the
// test polls count() from its own, so both take the mutex. A listener on the stack has to be
// removed from its clock before it goes out of scope.
class RecordingListener : public OrvClockListener {
public:
    void clockStateChanged(OrvClock&, OrvClockMessage message) override
    {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        threads.push_back(std::this_thread::get_id());
    }
    std::size_t count()
    {
        std::lock_guard lock(mutex);
        return messages.size();
    }

    std::mutex mutex;
    std::vector<OrvClockMessage> messages;
    // Filled together with messages, so the same index gives a message and the thread it arrived
    // on.
    std::vector<std::thread::id> threads;
};

// Takes the place of the audio reader. The setters store what the timeline hands over so a test
// can check it, and the status queries return fields the test sets directly. The two success flags
// choose whether starting and stopping work.
class FakeLTCReader : public OrvLTCReaderInterface {
public:
    bool startReading() override
    {
        reading = startSucceeds;
        return startSucceeds;
    }
    bool stopReading() override
    {
        // A stop that fails leaves the reader reading, as its return value says.
        if (stopSucceeds) {
            reading = false;
        }
        return stopSucceeds;
    }
    void setAudioDevice(std::uint32_t id) override { deviceID = id; }
    void setAudioChannel(std::uint32_t c) override { channel = c; }
    void setSmpteFormat(std::uint32_t f) override { format = f; }
    void setExpectingVideoSpeed(bool v) override { videoSpeed = v; }
    void setFreewheelTime(double s) override { freewheel = s; }
    void setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> d) override { delegate = std::move(d); }
    void arm() override { armed = true; }
    void disarm() override { armed = false; }
    float peakLevel() const override { return peak; }
    bool nonTimecodeDetected() const override { return nonTimecode; }
    bool interferenceDetected() const override { return interference; }
    bool wrongFramerateDetected() const override { return wrongFramerate; }
    float interferenceRatio() const override { return ratio; }

    bool startSucceeds = true;
    bool stopSucceeds = true;
    bool reading = false;
    std::uint32_t deviceID = 0;
    std::uint32_t channel = 0;
    // Outside the formats 0 to 3 that the timeline hands over, so a matching format proves that
    // the setter was called. The freewheel time starts at -1.0 for the same reason, as the
    // expected value is 0.0.
    std::uint32_t format = 99;
    bool videoSpeed = false;
    double freewheel = -1.0;
    // Held weakly, so the fake does not keep the timeline alive after a test releases it.
    std::weak_ptr<OrvAudioLTCReaderDelegate> delegate;
    bool armed = false;
    float peak = 0.0f;
    bool nonTimecode = false;
    bool interference = false;
    bool wrongFramerate = false;
    float ratio = 0.0f;
};

// Gives each test a stopped manual clock, a timeline that runs on it and a delegate that records
// its calls. The test keeps its own pointer to the clock, both to drive it and to look at it after
// the timeline is gone.
class TimelineClock : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock = std::make_shared<OrvManualClock>();
        timeline = Timeline::create(clock);
        ASSERT_NE(timeline, nullptr);
        delegate = std::make_shared<RecordingDelegate>();
        timeline->setDelegate(delegate);
    }

    void TearDown() override
    {
        // The factory is static and would otherwise reach into the next test.
        Timeline::setLTCReaderFactory({});
        // The timeline goes first and the loop is drained afterwards, so work it had queued is
        // used up here and does not run during a later test.
        timeline.reset();
        drainEventLoop();
    }

    // A timecode timeline that follows MIDI timecode and has started at 100 s and run
    // for one second.
    void runTimecode(double freewheel)
    {
        // The source is chosen before anything starts, because the clock and not the timeline is
        // started below: a timecode timeline refuses start().
        timeline->syncToMIDITimeCodeSource(1);
        timeline->setFreewheelTime(freewheel);
        timeline->arm();
        clock->setCurrentTime(100.0);
        ASSERT_EQ(clock->start(), OrvClockNoError);
        // The start has to be reported before time moves on, otherwise the delegate might be told
        // a later time than 100 s. A failed ASSERT leaves only this helper, and the calling test
        // goes on.
        ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls.count(QStringLiteral("started")) == 1; }));
        // Callers count from here: the clock reads 101 s.
        clock->advance(1.0);
    }

    // Timecode resumes at the given position (the clock is driven as the sync would).
    void resumeAt(double seconds)
    {
        clock->setCurrentTime(seconds);
        ASSERT_EQ(clock->start(), OrvClockNoError);
    }

    // Waits until the clock's notification thread has delivered every message raised so
    // far (it delivers in order; disarming raises one more).
    bool flushClockMessages()
    {
        RecordingListener barrier;
        clock->addListener(&barrier);
        clock->disarm();
        const bool ok = runEventLoopUntil([&] { return barrier.count() > 0; });
        // Removed whether or not the wait succeeded, because barrier lives on this stack frame.
        clock->removeListener(&barrier);
        return ok;
    }

    std::shared_ptr<OrvManualClock> clock;
    std::shared_ptr<Timeline> timeline;
    std::shared_ptr<RecordingDelegate> delegate;
};

// ---------------------------------------------------------------------------------
// The clocks

TEST(OrvManualClockTest, RunsAtItsPlayRateAndTranslatesAlongOneLine)
{
    // Starts with the host at 5 s. Two host seconds at rate 1 take the clock from 10 to 12, and
    // one more at rate 2 takes it to 14 with the host at 8 s.
    OrvManualClock clock(5 * ns);
    double seconds = -1.0;
    ASSERT_EQ(clock.setCurrentTime(10.0), OrvClockNoError);
    ASSERT_EQ(clock.start(), OrvClockNoError);
    clock.advance(2.0);
    clock.currentTime(&seconds);
    EXPECT_DOUBLE_EQ(seconds, 12.0);

    ASSERT_EQ(clock.setPlayRate(2.0), OrvClockNoError);
    clock.advance(1.0);
    clock.currentTime(&seconds);
    EXPECT_DOUBLE_EQ(seconds, 14.0);
    std::uint64_t host = 0;
    clock.translateSecondsToHostTime(16.0, &host);
    EXPECT_EQ(host, 9 * ns);  // one host second later at rate 2
    // The translation also works backwards from the present: host time 7 s is one host second ago,
    // and 14 - 2 gives 12.
    clock.translateHostTimeToSeconds(7 * ns, &seconds);
    EXPECT_DOUBLE_EQ(seconds, 12.0);

    ASSERT_EQ(clock.stop(), OrvClockNoError);
    clock.advance(5.0);
    clock.currentTime(&seconds);
    EXPECT_DOUBLE_EQ(seconds, 14.0);
    // The start time is the one that was set, 10 s; neither running nor stopping moves it.
    clock.startTime(&seconds);
    EXPECT_DOUBLE_EQ(seconds, 10.0);

    // Rates the translation cannot divide by, and times that are no times.
    for (double bad : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(clock.setPlayRate(bad), OrvClockInvalidParameter);
    }
    EXPECT_EQ(clock.setCurrentTime(std::nan("")), OrvClockInvalidParameter);
    EXPECT_EQ(clock.translateSecondsToHostTime(std::nan(""), &host), OrvClockInvalidParameter);
    double rate = 0.0;
    clock.playRate(&rate);
    // None of the refused rates may leave a trace, so the last good one still applies.
    EXPECT_EQ(rate, 2.0);
    // Far ends saturate instead of wrapping.
    clock.translateSecondsToHostTime(1e300, &host);
    EXPECT_EQ(host, std::numeric_limits<std::uint64_t>::max());
    clock.translateSecondsToHostTime(-1e300, &host);
    EXPECT_EQ(host, 0u);
}

// This clock follows real time, so only orderings can be checked: time does not run backwards, and
// a moment already read translates to a host time no later than now.
TEST(OrvHostTimeClockTest, RunsOnTheHostClock)
{
    OrvHostTimeClock clock;
    ASSERT_EQ(clock.start(), OrvClockNoError);
    double first = 0.0;
    double second = 0.0;
    clock.currentTime(&first);
    clock.currentTime(&second);
    EXPECT_GE(first, 0.0);
    EXPECT_GE(second, first);
    std::uint64_t host = 0;
    clock.translateSecondsToHostTime(first, &host);
    EXPECT_LE(host, OrvHostClock::now());
    EXPECT_EQ(clock.stop(), OrvClockNoError);
}

// Each change of state gives one message, delivered in the order of the calls and on a thread
// other than the caller's. The second start() changes nothing, which is why seven calls give six
// messages.
TEST(OrvClockTest, ListenersHearEveryMessageInOrderOnTheClocksThread)
{
    OrvManualClock clock;
    RecordingListener listener;
    ASSERT_EQ(clock.addListener(&listener), OrvClockNoError);
    clock.start();
    clock.start();  // already started: nothing to tell
    clock.setPlayRate(1.5);
    clock.stop();
    clock.setCurrentTime(3.0);
    clock.arm();
    clock.disarm();
    ASSERT_TRUE(runEventLoopUntil([&] { return listener.count() == 6; }));
    // The vectors are read without the mutex here. That works because the sixth message has
    // arrived and nothing has been done to the clock since that could raise another.
    EXPECT_EQ(listener.messages,
              (std::vector<OrvClockMessage>{OrvClockMessage::Started, OrvClockMessage::PropertyChanged,
                                            OrvClockMessage::Stopped, OrvClockMessage::StartTimeSet,
                                            OrvClockMessage::Armed, OrvClockMessage::Disarmed}));
    EXPECT_NE(listener.threads.front(), std::this_thread::get_id());

    ASSERT_EQ(clock.removeListener(&listener), OrvClockNoError);
    clock.start();
    // Removing a listener that is no longer registered is reported as an invalid parameter, and
    // the start() before it adds nothing to the count.
    EXPECT_EQ(clock.removeListener(&listener), OrvClockInvalidParameter);
    EXPECT_EQ(listener.count(), 6u);
}

// ---------------------------------------------------------------------------------
// Starting, stopping, times

TEST_F(TimelineClock, StartAndStopWaitForTheClockAndKeepTheAnchor)
{
    // Set while the clock is stopped, so that the start has a time other than zero to report.
    clock->setCurrentTime(40.0);
    timeline->start();
    EXPECT_TRUE(timeline->isRunning());
    // The anchor pairs a calendar date with a clock time taken at the start. A date 2.5 s after
    // the anchor therefore maps to 40.0 + 2.5 = 42.5 on the clock.
    const QDateTime anchor = timeline->anchorDate();
    ASSERT_TRUE(anchor.isValid());
    EXPECT_EQ(timeline->anchorTime(), 40.0);
    EXPECT_DOUBLE_EQ(timeline->clockTimeForDate(anchor.addMSecs(2500)), 42.5);
    ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls == QStringList{QStringLiteral("started")}; }));
    EXPECT_DOUBLE_EQ(delegate->times[0].seconds(), 40.0);

    timeline->stop();
    EXPECT_FALSE(timeline->isRunning());
    EXPECT_FALSE(timeline->anchorDate().isValid());
    // An application timeline reports its stop at once, whatever its freewheel time.
    ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls.size() == 2; }));
    EXPECT_EQ(delegate->calls[1], QStringLiteral("stopped"));

    tovratest::LogCapture log;
    // Without an anchor there is no answer, so the result is NaN with a fault in the log, and
    // callers have to test for it.
    EXPECT_TRUE(std::isnan(timeline->clockTimeForDate(anchor)));
    EXPECT_EQ(log.messages(TLogLevel::Fault),
              QStringList{
                  QStringLiteral("clockTimeForDate called when clock was not running/did not have an anchor date")});
}

// With a timecode source it is the source that decides when time runs. Both calls log the same
// refusal and leave the clock untouched.
TEST_F(TimelineClock, TimecodeTimelinesRefuseStartAndStop)
{
    timeline->syncToMIDITimeCodeSource(3);
    tovratest::LogCapture log;
    timeline->start();
    timeline->stop();
    const QString refusal =
        QStringLiteral("Error: you can not directly start or stop a timecode timeline. Arm / disarm instead.");
    EXPECT_EQ(log.messages(), (QStringList{refusal, refusal}));
    EXPECT_FALSE(clock->isStarted());
}

// The manual clock can be told to fail a chosen kind of call, and it keeps failing until the
// status is set back. Timeline has to log the failure, return zero where it owes a value, and keep
// its state.
TEST_F(TimelineClock, FailingClockCallsAreLoggedAndChangeNothing)
{
    // Four characters packed into one status number. The log has to unpack them again, so that
    // 'fail' is readable in the message.
    const OrvClockStatus failure = static_cast<OrvClockStatus>(orvFourCharCode("fail"));
    clock->setStatusForCall(OrvHostTimeClock::Call::Start, failure);
    {
        tovratest::LogCapture log;
        timeline->start();
        EXPECT_FALSE(timeline->isRunning());
        EXPECT_FALSE(timeline->anchorDate().isValid());
        ASSERT_EQ(log.messages(TLogLevel::Error).size(), 1);
        EXPECT_TRUE(log.messages(TLogLevel::Error)[0].contains(QStringLiteral("'fail'")));
        EXPECT_TRUE(log.messages(TLogLevel::Error)[0].contains(QStringLiteral("start")));
    }
    clock->setStatusForCall(OrvHostTimeClock::Call::Start, OrvClockNoError);
    timeline->start();
    clock->advance(3.0);

    clock->setStatusForCall(OrvHostTimeClock::Call::CurrentTime, failure);
    clock->setStatusForCall(OrvHostTimeClock::Call::Translate, failure);
    tovratest::LogCapture log;
    EXPECT_EQ(timeline->currentTimeInSeconds(), 0.0);
    EXPECT_EQ(timeline->hostTimeAtClockTime(1.0), 0u);
    // One error for each of the two queries, with 0 as the value that stands in for the time.
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 2);

    timeline->setStartTimeInSeconds(7.0);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Can't set clock's start time while timeline is running.")));
    clock->setStatusForCall(OrvHostTimeClock::Call::CurrentTime, OrvClockNoError);
    // The clock has advanced by 3 s since the start, so a reading of 3.0 also shows that the
    // refused start time of 7.0 was not applied.
    EXPECT_DOUBLE_EQ(timeline->currentTimeInSeconds(), 3.0);
}

// Asking for the present time of a stopped clock is allowed but logs a warning that names the
// method. Once the clock runs, the same calls must stay silent.
TEST_F(TimelineClock, CurrentTimesWarnWhenTheClockIsNotRunning)
{
    timeline->syncToMIDITimeCodeSource(1);  // so that it has a timecode
    struct Case {
        const char* name;
        std::function<void()> call;
        QString warning;
    };
    const Case cases[] = {
        {"seconds", [&] { timeline->currentTimeInSeconds(); },
         QStringLiteral("Warning: currentTimeInSeconds called when clock did not appear to be running.")},
        {"host time", [&] { timeline->currentHostTime(); },
         QStringLiteral("Warning: currentHostTime called when clock did not appear to be running.")},
        {"timeline time", [&] { timeline->currentTimelineTime(); },
         QStringLiteral("Warning: currentTimelineTime called when clock did not appear to be running.")},
        {"timecode", [&] { timeline->currentTimecode(); },
         QStringLiteral("Warning: currentTimecode called when clock did not appear to be running.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tovratest::LogCapture log;
        c.call();
        EXPECT_EQ(log.messages(TLogLevel::Error), QStringList{c.warning});
    }
    // Starts the clock itself, since a timecode timeline refuses start(). The timeline learns of
    // it through a clock message, so the test waits for isRunning() before it expects silence.
    clock->start();
    ASSERT_TRUE(runEventLoopUntil([&] { return timeline->isRunning(); }));
    tovratest::LogCapture log;
    for (const Case& c : cases) {
        c.call();
    }
    EXPECT_TRUE(log.empty());
}

// A timeline that runs on its own clock has no timecode to give, and says so with an empty
// optional even while it is running.
TEST_F(TimelineClock, ApplicationTimelinesHaveNoTimecode)
{
    timeline->start();
    EXPECT_FALSE(timeline->currentTimecode().has_value());
}

TEST_F(TimelineClock, HostTimesOfClockTimesMirrorAroundZero)
{
    // The manual clock's host time is 1 s; started at clock time 0.
    timeline->start();
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        double seconds;
        std::uint64_t host;
    };
    // Clock time 0 lies at host time 1 s, so 2.5 gives 3.5 s and -0.5 gives half a second. From
    // -1.0 downwards the host time would be negative and stays at 0, and values too large end at
    // the maximum instead of wrapping.
    const Case cases[] = {
        {0.0, 1 * ns}, {2.5, 3500 * ns / 1000}, {-0.5, ns / 2}, {-1.0, 0}, {-5.0, 0}, {1e300, max}, {-1e300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(timeline->hostTimeAtClockTime(c.seconds), c.host);
    }
    EXPECT_EQ(timeline->hostTimeOffsetBy(1.5, 2 * ns), 3500 * ns / 1000);
    // 2 s less 3 s would fall below zero in an unsigned number, so the result is held at 0.
    EXPECT_EQ(timeline->hostTimeOffsetBy(-3.0, 2 * ns), 0u);
}

// ---------------------------------------------------------------------------------
// Sync modes and formats

TEST_F(TimelineClock, SMPTETypesMapToClockFormatsAndVideoSpeed)
{
    struct Case {
        std::uint32_t type;
        std::uint32_t clockFormat;
        bool videoSpeed;
    };
    const Case cases[] = {
        {0, 0, false}, {1, 1, false}, {2, 2, false}, {3, 3, false}, {4, 3, true},  {5, 2, true},
        {6, 3, false}, {7, 3, true},  {8, 2, false}, {9, 2, true},  {10, 1, false}, {11, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        timeline->setSmpteFormat(c.type);
        EXPECT_EQ(timeline->smpteFormat(), c.clockFormat);
        EXPECT_EQ(clock->SMPTEFormat(), c.clockFormat);
        EXPECT_EQ(timeline->smpteVideoSpeed(), c.videoSpeed);
    }

    timeline->setSmpteFormat(7);
    // 12 lies past the table and gives format 3 without video speed. Type 7 was set just before
    // because it has the same format with the flag on, so the flag shows that the fallback was
    // written.
    timeline->setSmpteFormat(12);
    EXPECT_EQ(timeline->smpteFormat(), 3u);
    EXPECT_FALSE(timeline->smpteVideoSpeed());

    clock->setPropertyWritable(OrvClockProperty::SMPTEFormat, false);
    tovratest::LogCapture log;
    timeline->setSmpteFormat(1);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: kCAClockProperty_SMPTEFormat not writeable.")});
    // When the clock does not accept the format, the timeline keeps its old one too, and the two
    // do not drift apart.
    EXPECT_EQ(timeline->smpteFormat(), 3u);
    EXPECT_EQ(clock->SMPTEFormat(), 3u);
}

TEST_F(TimelineClock, SyncModesSetTheClock)
{
    EXPECT_FALSE(timeline->isTimecodeTimeline());
    EXPECT_EQ(timeline->currentSyncMode(), OrvClockSyncModeInternal);

    timeline->syncToMIDITimeCodeSource(42);
    timeline->setFreewheelTime(3.0);
    EXPECT_TRUE(timeline->isTimecodeTimeline());
    EXPECT_EQ(timeline->currentSyncMode(), OrvClockSyncModeMIDITimeCode);
    EXPECT_EQ(clock->syncMode(), OrvClockSyncModeMIDITimeCode);
    EXPECT_EQ(clock->syncSource(), 42u);
    EXPECT_EQ(clock->MTCFreewheelTime(), 0.25);  // the timeline does the freewheeling
    EXPECT_EQ(timeline->freewheelTime(), 3.0);

    // In this mode arming goes to the clock; with LTC it goes to the reader instead.
    timeline->arm();
    EXPECT_TRUE(clock->isArmed());
    timeline->disarm();
    EXPECT_FALSE(clock->isArmed());

    timeline->syncToInternal();
    EXPECT_FALSE(timeline->isTimecodeTimeline());
    EXPECT_EQ(clock->syncMode(), OrvClockSyncModeInternal);

    clock->setPropertyWritable(OrvClockProperty::SyncMode, false);
    tovratest::LogCapture log;
    timeline->syncToMIDITimeCodeSource(1);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: kCAClockProperty_SyncMode not writeable.")});
    // A refused mode leaves the clock on its internal time, with one line in the log to tell.
    EXPECT_EQ(clock->syncMode(), OrvClockSyncModeInternal);
}

// Clock messages appear in the log at level 3 and not at level 2. The same six calls are made at
// both levels.
TEST_F(TimelineClock, ClockMessagesAreLoggedAtDetailLevel)
{
    const QStringList expected{
        QStringLiteral("timeline kCAClockMessage_Started"), QStringLiteral("timeline kCAClockMessage_PropertyChanged"),
        QStringLiteral("timeline kCAClockMessage_Stopped"), QStringLiteral("timeline kCAClockMessage_StartTimeSet"),
        QStringLiteral("timeline kCAClockMessage_Armed"),   QStringLiteral("timeline kCAClockMessage_Disarmed"),
    };
    ASSERT_TRUE(flushClockMessages());  // nothing left over from making the timeline
    // Each call raises one message, in the order of the expected list. The sequence leaves the
    // clock stopped and disarmed, so it can be run a second time.
    auto drive = [&] {
        clock->start();
        clock->setPlayRate(2.0);
        clock->stop();
        clock->setCurrentTime(1.0);
        clock->arm();
        clock->disarm();
    };
    {
        LogLevelScope level(3);
        tovratest::LogCapture log;
        drive();
        // The messages of the drive, in order, last: a busy machine can still deliver one of the
        // flush's own just after the capture began.
        auto tail = [&] {
            // Until six messages have arrived the start index would be negative, so it is held at
            // 0 and the shorter list simply does not match yet.
            const QStringList messages = log.messages(TLogLevel::Log);
            return messages.mid(std::max<qsizetype>(messages.size() - expected.size(), 0));
        };
        EXPECT_TRUE(runEventLoopUntil([&] { return tail() == expected; })) << log.messages().join(u'\n').toStdString();
        EXPECT_LE(log.messages().size(), expected.size() + 1);
    }
    LogLevelScope level(2);
    tovratest::LogCapture log;
    drive();
    // Without this wait the log could be empty merely because the messages had not been delivered
    // yet.
    ASSERT_TRUE(flushClockMessages());
    EXPECT_TRUE(log.empty());
}

// The fixture's pointer is the only one the test holds, so resetting it destroys the timeline.
// That has to stop the clock, which lives on in the fixture.
TEST_F(TimelineClock, ReleasingLogsWhenAskedAndStopsTheClock)
{
    timeline->start();
    OrvEnvironment::setObject(QStringLiteral("yup"), QStringLiteral("LogDealloc"));
    tovratest::LogCapture log;
    timeline.reset();
    // The setting belongs to the whole process, so it is cleared again before the checks.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("LogDealloc"));
    EXPECT_TRUE(log.contains(QStringLiteral("dealloc Timeline")));
    EXPECT_FALSE(clock->isStarted());
}

// ---------------------------------------------------------------------------------
// Freewheel

TEST_F(TimelineClock, TimecodeResumingInPlaceWithinTheFreewheelIsSilent)
{
    runTimecode(1.0);
    ASSERT_EQ(clock->stop(), OrvClockNoError);  // at 101 s
    ASSERT_TRUE(runEventLoopUntil([&] { return timeline->isFreewheeling(); }));

    clock->advance(0.5);
    // Half a second of a one second freewheel has gone by.
    EXPECT_DOUBLE_EQ(timeline->freewheelProgress(), 0.5);
    // The timecode keeps counting although the clock stands still, without warnings.
    tovratest::LogCapture log;
    // The clock stays at 101 s; the extra half second comes from the host time that has passed
    // since the stop.
    EXPECT_NEAR(timeline->currentTimecode()->secondsFromZero(), 101.5, 1e-6);
    EXPECT_TRUE(log.empty());

    resumeAt(101.5);
    ASSERT_TRUE(runEventLoopUntil([&] { return !timeline->isFreewheeling(); }));
    clock->advance(1.0);  // past the end of the freewheel
    // The timer of the stop has come due and left the clock's queue. Draining the loop lets it
    // run, and it must find that there is no freewheel left to end.
    ASSERT_EQ(clock->pendingDelayedWorkCount(), 0);
    drainEventLoop();
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("started")});
    EXPECT_NEAR(timeline->totalSlipTime(), 0.0, 1e-9);
}

// When no timecode returns in time, the stop is reported at the end of the freewheel and not when
// the clock stopped. What comes after that is a new start, wherever it lies.
TEST_F(TimelineClock, TimecodeResumingLaterElsewhereStopsAtTheEndOfTheFreewheel)
{
    runTimecode(1.0);
    const std::uint64_t stopHost = clock->hostTimeNow();
    ASSERT_EQ(clock->stop(), OrvClockNoError);
    ASSERT_TRUE(runEventLoopUntil([&] { return timeline->isFreewheeling(); }));
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("started")});

    clock->advance(1.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls.size() == 2; }));
    EXPECT_EQ(delegate->calls[1], QStringLiteral("stopped"));
    // The reported time includes the freewheel: 101 s plus 1 s, at a host time one second after
    // the real stop.
    EXPECT_DOUBLE_EQ(delegate->times[1].seconds(), 102.0);
    EXPECT_EQ(delegate->times[1].hostTime(), stopHost + ns);
    EXPECT_FALSE(timeline->isFreewheeling());

    clock->advance(1.0);
    resumeAt(500.0);
    ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls.size() == 3; }));
    EXPECT_EQ(delegate->calls[2], QStringLiteral("started"));
    EXPECT_DOUBLE_EQ(delegate->times[2].seconds(), 500.0);
}

// With a freewheel time of zero there is nothing to wait for. The stop is reported at the clock's
// own 101 s and no timer is left pending.
TEST_F(TimelineClock, WithoutFreewheelATimecodeStopIsReportedAtOnce)
{
    runTimecode(0.0);
    ASSERT_EQ(clock->stop(), OrvClockNoError);
    ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls.size() == 2; }));
    EXPECT_EQ(delegate->calls[1], QStringLiteral("stopped"));
    EXPECT_DOUBLE_EQ(delegate->times[1].seconds(), 101.0);
    EXPECT_EQ(clock->pendingDelayedWorkCount(), 0);
    EXPECT_FALSE(timeline->isFreewheeling());
}

// Two stops less than one freewheel apart leave two timers pending at once. Counted from the first
// stop, they come due after 1.0 s and 1.8 s, and only the second may end the freewheel that began
// at 0.8 s.
TEST_F(TimelineClock, AnEarlierStopsTimerDoesNotEndALaterFreewheel)
{
    runTimecode(1.0);
    clock->stop();  // 101 s
    ASSERT_TRUE(runEventLoopUntil([&] { return timeline->isFreewheeling(); }));
    clock->advance(0.5);
    resumeAt(101.5);  // silent restart
    ASSERT_TRUE(runEventLoopUntil([&] { return !timeline->isFreewheeling(); }));
    clock->advance(0.3);
    clock->stop();  // 101.8 s
    ASSERT_TRUE(runEventLoopUntil([&] { return timeline->isFreewheeling(); }));

    clock->advance(0.2);  // the first stop's timer comes due
    // One timer is still waiting, so the first one has been handed to the event loop. Draining it
    // must change nothing.
    ASSERT_EQ(clock->pendingDelayedWorkCount(), 1);
    drainEventLoop();
    EXPECT_TRUE(timeline->isFreewheeling());
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("started")});

    clock->advance(0.8);
    ASSERT_TRUE(runEventLoopUntil([&] { return delegate->calls.size() == 2; }));
    // The second stop was at 101.8 s, and one second of freewheel makes 102.8.
    EXPECT_DOUBLE_EQ(delegate->times[1].seconds(), 102.8);
}

// ---------------------------------------------------------------------------------
// LTC

TEST_F(TimelineClock, LTCSyncSetsUpTheReaderAndDrivesTheClockFromIt)
{
    auto reader = std::make_shared<FakeLTCReader>();
    Timeline::setLTCReaderFactory([reader] { return reader; });
    // Set before the sync, so the new reader has to be given a format chosen earlier: type 4
    // becomes format 3 with video speed.
    timeline->setSmpteFormat(4);
    timeline->syncToLongitudinalTimeCodeSource(5, 2);
    timeline->setFreewheelTime(2.0);

    EXPECT_TRUE(timeline->isTimecodeTimeline());
    EXPECT_EQ(timeline->currentSyncMode(), OrvClockSyncModeLTC);
    EXPECT_EQ(clock->syncMode(), OrvClockSyncModeInternal);
    EXPECT_TRUE(reader->reading);
    EXPECT_EQ(reader->deviceID, 5u);
    EXPECT_EQ(reader->channel, 2u);
    EXPECT_EQ(reader->format, 3u);
    EXPECT_TRUE(reader->videoSpeed);
    // The timeline freewheels for 2 s itself, so the reader must not add any time of its own.
    EXPECT_EQ(reader->freewheel, 0.0);
    EXPECT_EQ(reader->delegate.lock(), timeline);
    // A change made while the reader is in place has to reach it at once.
    timeline->setSmpteFormat(1);
    EXPECT_EQ(reader->format, 1u);
    EXPECT_FALSE(reader->videoSpeed);

    timeline->arm();
    EXPECT_TRUE(reader->armed);
    EXPECT_FALSE(clock->isArmed());

    // The callbacks are logged at this level, and the checks further down look for their lines.
    LogLevelScope level(3);
    tovratest::LogCapture log;
    OrvTimecode timecode(OrvFramerate::framerateWith25fps(), false, 0, 0, 10, 0, 0);
    // The reader names the timecode together with the host time at which it was valid, here a
    // quarter of a second ago. The start time has to make up for that: 10 + 0.25 = 10.25.
    timeline->ltcReaderDidSetStartTime(timecode, clock->hostTimeNow() - ns / 4);
    EXPECT_DOUBLE_EQ(timeline->startTimeInSeconds(), 10.25);
    EXPECT_TRUE(log.contains(QStringLiteral("timeline ltcReaderDidSetStartTime: %1 with 0.250000 seconds offset")
                                 .arg(timecode.description())));

    timeline->ltcReaderDidStart();
    ASSERT_TRUE(runEventLoopUntil([&] { return timeline->isRunning(); }));
    timeline->ltcReaderDidChangeRate(0.5);
    double rate = 0.0;
    clock->playRate(&rate);
    EXPECT_EQ(rate, 0.5);
    timeline->ltcReaderDidChangeRate(0.0);  // refused by the clock, logged
    clock->playRate(&rate);
    EXPECT_EQ(rate, 0.5);
    timeline->ltcReaderDidStop();
    ASSERT_TRUE(runEventLoopUntil([&] { return !timeline->isRunning(); }));
    timeline->ltcReaderDidArm();
    timeline->ltcReaderDidDisarm();
    for (const char* text : {"timeline ltcReaderDidStart", "timeline ltcReaderDidChangeRate: 0.500000",
                             "timeline ltcReaderDidStop", "timeline ltcReaderDidArm", "timeline kCAClockMessage_Armed",
                             "timeline ltcReaderDidDisarm", "timeline kCAClockMessage_Disarmed"}) {
        EXPECT_TRUE(log.contains(QString::fromLatin1(text))) << text;
    }

    // Leaving LTC also lets go of the reader.
    timeline->syncToInternal();
    EXPECT_EQ(timeline->ltcReader(), nullptr);
}

// Goes through the failures in turn: no reader can be made, a reader does not start, and an old
// reader does not stop.
TEST_F(TimelineClock, LTCReaderFailuresAreLogged)
{
    const QString cannotStart = QStringLiteral("Error: syncToLongitudinalTimeCodeSource: Couldn't start LTC listener.");
    const QString cannotStop = QStringLiteral("Error: syncToLongitudinalTimeCodeSource: Couldn't stop LTC listener.");
    {
        tovratest::LogCapture log;
        timeline->syncToLongitudinalTimeCodeSource(1, 0);  // no way to make a reader
        EXPECT_EQ(log.messages(), QStringList{cannotStart});
        // The mode changes even though no reader could be started, so the mode alone does not tell
        // whether timecode is being read.
        EXPECT_EQ(timeline->currentSyncMode(), OrvClockSyncModeLTC);
    }
    auto reader = std::make_shared<FakeLTCReader>();
    reader->startSucceeds = false;
    Timeline::setLTCReaderFactory([reader] { return reader; });
    {
        tovratest::LogCapture log;
        timeline->syncToLongitudinalTimeCodeSource(1, 0);
        EXPECT_EQ(log.messages(), QStringList{cannotStart});
    }
    // A new sync first stops the reader that is in place. If that fails, nothing further is set
    // up: only the stop error is logged, and the channel stays 0 instead of becoming 3.
    reader->stopSucceeds = false;
    tovratest::LogCapture log;
    timeline->syncToLongitudinalTimeCodeSource(1, 3);
    EXPECT_EQ(log.messages(), QStringList{cannotStop});
    EXPECT_EQ(reader->channel, 0u);
}

// Several conditions can hold at once, and the texts report the most serious one. Invalid timecode
// comes before interference, then a wrong framerate, then the level, and no signal comes last.
TEST_F(TimelineClock, LTCStatusTexts)
{
    EXPECT_EQ(timeline->currentLTCStatus(), QStringLiteral(""));
    EXPECT_EQ(timeline->currentLTCErrorMessage(), QStringLiteral(""));

    auto reader = std::make_shared<FakeLTCReader>();
    Timeline::setLTCReaderFactory([reader] { return reader; });
    timeline->syncToLongitudinalTimeCodeSource(1, 0);
    struct Case {
        const char* name;
        std::function<void(FakeLTCReader&)> set;
        QString status;
        QString error;
    };
    // The cases set lower ranking flags as well, which is what tests the order. A peak of 0.5 is
    // 20 * log10(0.5), about -6.0 dB, and an interference ratio of 1.5 means the level varies by
    // 50%.
    const Case cases[] = {
        {"no signal", [](FakeLTCReader&) {}, QStringLiteral("No signal."), QStringLiteral("")},
        {"level", [](FakeLTCReader& r) { r.peak = 0.5f; }, QStringLiteral("-6.0 dB peak level"), QStringLiteral("")},
        {"not timecode",
         [](FakeLTCReader& r) {
             r.peak = 0.5f;
             r.nonTimecode = true;
             r.interference = true;
         },
         QStringLiteral("Signal received is not valid timecode."), QStringLiteral("Not valid timecode")},
        {"interference",
         [](FakeLTCReader& r) {
             r.interference = true;
             r.ratio = 1.5f;
             r.wrongFramerate = true;
         },
         QStringLiteral("Possible interference or crosstalk (50% level variation)."),
         QStringLiteral("Interference or crosstalk")},
        {"wrong rate",
         [](FakeLTCReader& r) {
             r.peak = 0.25f;
             r.wrongFramerate = true;
         },
         QStringLiteral("Timecode does not match expected framerate."), QStringLiteral("Wrong framerate")},
    };
    // Every round assigns a fresh fake into the same object. That clears the flags of the case
    // before, while the timeline keeps pointing at the reader it was given.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *reader = FakeLTCReader();
        c.set(*reader);
        EXPECT_EQ(timeline->currentLTCStatus(), c.status);
        EXPECT_EQ(timeline->currentLTCErrorMessage(), c.error);
    }
}

}  // namespace
