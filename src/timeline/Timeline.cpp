#include "timeline/Timeline.h"

#include "core/OrvEnvironment.h"
#include "core/OrvInt128.h"
#include "core/OrvMainThread.h"
#include "log/TLog.h"
#include "timeline/OrvHostTimeClock.h"
#include "TovraBuildInfo.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <unordered_set>

namespace {

// How long start and stop wait for the clock to report the change: a clock that never
// reports must not hold the main thread for the rest of the show.
constexpr std::chrono::seconds runningChangeTimeout{2};

// The SMPTE format the clock is given and the video-speed flag, by platform SMPTE type.
struct SmpteFormatEntry {
    std::uint32_t clockFormat;
    bool videoSpeed;
};
constexpr SmpteFormatEntry smpteFormats[] = {
    {0, false},  // 0: 24
    {1, false},  // 1: 25
    {2, false},  // 2: 30 drop
    {3, false},  // 3: 30
    {3, true},   // 4: 29.97
    {2, true},   // 5: 29.97 drop
    {3, false},  // 6: 60
    {3, true},   // 7: 59.94
    {2, false},  // 8: 60 drop
    {2, true},   // 9: 59.94 drop
    {1, false},  // 10: 50
    {0, true},   // 11: 23.976
};

// A freewheel timer may come back a hair short of its period by the rounding of host
// ticks; a stale timer of an earlier stop is short by far more.
constexpr double freewheelTolerance = 1e-6;

std::mutex& ltcReaderFactoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

Timeline::LTCReaderFactory& ltcReaderFactory()
{
    static Timeline::LTCReaderFactory factory;
    return factory;
}

Timeline::MTCReaderFactory& mtcReaderFactory()
{
    static Timeline::MTCReaderFactory factory;
    return factory;
}

bool logsDetail()
{
    return OrvEnvironment::logLevel() >= 3;
}

void logDetail(const QString& message)
{
    if (logsDetail()) {
        TLog::log(message);
    }
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Signed nanoseconds from `from` to `to`; wraps only for gaps beyond 292 years.
std::int64_t hostDifference(std::uint64_t to, std::uint64_t from)
{
    return static_cast<std::int64_t>(to - from);
}

double linearToDb(double level)
{
    return 20.0 * std::log10(level);
}

}  // namespace

// ---------------------------------------------------------------------------------
// Making and releasing

Timeline::Timeline(std::shared_ptr<OrvClock> clock) : m_clock(std::move(clock)) {}

std::shared_ptr<Timeline> Timeline::create(std::shared_ptr<OrvClock> clock)
{
    if (clock == nullptr) {
        clock = std::make_shared<OrvHostTimeClock>();
    }
    std::shared_ptr<Timeline> timeline(new Timeline(std::move(clock)));
    if (const OrvClockStatus status = timeline->m_clock->addListener(&timeline->m_clockListener);
        status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "addListener");
        // Nothing to undo: the listener was not added.
        timeline->m_clock.reset();
        return nullptr;
    }
    timeline->syncToInternal();
    return timeline;
}

Timeline::~Timeline()
{
    if (OrvEnvironment::objectForKey(QStringLiteral("LogDealloc")).isValid()) {
        TLog::log(QStringLiteral("dealloc Timeline"));
    }
    if (m_clock == nullptr) {
        return;  // create() failed before the timeline had a listener
    }
    if (m_isTimecodeTimeline) {
        disarm();
    } else {
        stop();
    }
    stopWorker();
    {
        std::lock_guard lock(m_anchorMutex);
        m_anchorDate = QDateTime();
        m_anchorTime = 0.0;
    }
    ORV_CLOCK_CHECK(m_clock->removeListener(&m_clockListener), "removeListener");
    if (m_ltcReader != nullptr) {
        m_ltcReader->setDelegate({});
        m_ltcReader.reset();
    }
    if (m_mtcReader != nullptr) {
        m_mtcReader->setDelegate({});
        m_mtcReader->stopReading();
        m_mtcReader.reset();
    }
}

// ---------------------------------------------------------------------------------
// The worker

QString Timeline::workerThreadName()
{
    return QStringLiteral(TOVRA_BUNDLE_IDENTIFIER ".Timeline.worker");
}

void Timeline::startWorker()
{
    std::lock_guard control(m_workerControlMutex);
    if (m_workerThread.joinable()) {
        if (m_keepWorkerAlive) {
            return;
        }
        // A worker that was told to stop but not yet joined: let it end first, so two
        // never run and a new one is never turned away by the old one.
        m_waiterCondition.notify_all();
        m_workerThread.join();
    }
    m_keepWorkerAlive = true;
    m_workerThread = std::thread([this] { worker(); });
    // Named here rather than by the worker, so the name is in place once this returns.
    // The kernel keeps 15 characters of a thread name: the end of the full name.
    const QByteArray name = workerThreadName().toUtf8().right(15);
    pthread_setname_np(m_workerThread.native_handle(), name.constData());
}

void Timeline::stopWorker()
{
    std::lock_guard control(m_workerControlMutex);
    m_keepWorkerAlive = false;
    {
        // Once the waiter is ours the worker is waiting (or not yet looping) and sees
        // the cleared flag when it wakes.
        std::lock_guard waiter(m_waiterMutex);
    }
    m_waiterCondition.notify_all();
    if (m_workerThread.joinable()) {
        m_workerThread.join();
    }
}

bool Timeline::isWorkerRunning() const
{
    std::lock_guard control(m_workerControlMutex);
    return m_workerThread.joinable() && m_keepWorkerAlive;
}

void Timeline::worker()
{
    // Thread priority: Linux gives ordinary threads no priority scale to map 0.7 onto
    // without privileges; the worker only polls and hands over, so it runs as any other.

    std::unique_lock waiter(m_waiterMutex);
    const std::weak_ptr<Timeline> weakSelf = weak_from_this();
    double lastAnchor = 0.0;
    while (m_keepWorkerAlive) {
        const double now = clockCurrentSeconds();
        if (now - lastAnchor > 15.0) {
            std::lock_guard anchor(m_anchorMutex);
            m_anchorDate = QDateTime::currentDateTime();
            m_anchorTime = now;
            lastAnchor = now;
        }
        bool handOver = false;
        {
            std::lock_guard first(m_timeOfFirstEventMutex);
            if (std::isfinite(now) && m_timeOfFirstEvent.has_value() && now >= *m_timeOfFirstEvent) {
                m_timeOfFirstEvent.reset();
                handOver = true;
            }
        }
        if (handOver) {
            OrvMainThread::post([weakSelf, now] {
                if (const std::shared_ptr<Timeline> self = weakSelf.lock()) {
                    self->processScheduledEvents(now);
                }
            });
        }
        m_waiterCondition.wait_for(waiter, std::chrono::milliseconds(1));
    }
}

// ---------------------------------------------------------------------------------
// Clock messages

void Timeline::ClockListener::clockStateChanged(OrvClock&, OrvClockMessage message)
{
    m_timeline.clockStateChanged(message);
}

void Timeline::clockStateChanged(OrvClockMessage message)
{
    switch (message) {
    case OrvClockMessage::Started:
    case OrvClockMessage::Stopped: {
        const bool started = message == OrvClockMessage::Started;
        logDetail(started ? QStringLiteral("timeline kCAClockMessage_Started")
                          : QStringLiteral("timeline kCAClockMessage_Stopped"));
        const TimelineTime time = clockTimelineTime({});
        {
            std::lock_guard lock(m_runningMutex);
            m_running = started;
        }
        m_runningCondition.notify_all();
        OrvMainThread::post([weakSelf = weak_from_this(), time, started] {
            if (const std::shared_ptr<Timeline> self = weakSelf.lock()) {
                if (started) {
                    self->clockStartedAt(time);
                } else {
                    self->clockStoppedAt(time);
                }
            }
        });
        return;
    }
    case OrvClockMessage::StartTimeSet:
        logDetail(QStringLiteral("timeline kCAClockMessage_StartTimeSet"));
        return;
    case OrvClockMessage::Armed:
        logDetail(QStringLiteral("timeline kCAClockMessage_Armed"));
        return;
    case OrvClockMessage::Disarmed:
        logDetail(QStringLiteral("timeline kCAClockMessage_Disarmed"));
        return;
    case OrvClockMessage::PropertyChanged:
        logDetail(QStringLiteral("timeline kCAClockMessage_PropertyChanged"));
        return;
    case OrvClockMessage::WrongSMPTEFormat:
        logDetail(QStringLiteral("timeline kCAClockMessage_WrongSMPTEFormat"));
        return;
    }
}

// ---------------------------------------------------------------------------------
// Starting and stopping

bool Timeline::waitForRunning(bool running)
{
    const auto deadline = std::chrono::steady_clock::now() + runningChangeTimeout;
    std::unique_lock lock(m_runningMutex);
    while (m_running != running) {
        if (std::chrono::steady_clock::now() >= deadline) {
            TLog::error(running ? QStringLiteral("Error: the timeline's clock did not report that it started.")
                                : QStringLiteral("Error: the timeline's clock did not report that it stopped."));
            return false;
        }
        m_runningCondition.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
}

void Timeline::start()
{
    if (m_isTimecodeTimeline) {
        TLog::error(QStringLiteral("Error: you can not directly start or stop a timecode timeline. Arm / disarm instead."));
        return;
    }
    if (const OrvClockStatus status = m_clock->start(); status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "start");
        return;
    }
    const double now = clockCurrentSeconds();
    {
        std::lock_guard lock(m_anchorMutex);
        m_anchorDate = QDateTime::currentDateTime();
        m_anchorTime = now;
    }
    waitForRunning(true);
}

void Timeline::stop()
{
    if (m_isTimecodeTimeline) {
        TLog::error(QStringLiteral("Error: you can not directly start or stop a timecode timeline. Arm / disarm instead."));
        return;
    }
    if (const OrvClockStatus status = m_clock->stop(); status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "stop");
        return;
    }
    waitForRunning(false);
    std::lock_guard lock(m_anchorMutex);
    m_anchorDate = QDateTime();
    m_anchorTime = 0.0;
}

void Timeline::arm()
{
    if (m_ltcReader != nullptr) {
        m_ltcReader->arm();
        return;
    }
    if (m_mtcReader != nullptr) {
        m_mtcReader->arm();
        return;
    }
    ORV_CLOCK_CHECK(m_clock->arm(), "arm");
}

void Timeline::disarm()
{
    if (m_ltcReader != nullptr) {
        m_ltcReader->disarm();
        return;
    }
    if (m_mtcReader != nullptr) {
        m_mtcReader->disarm();
        return;
    }
    ORV_CLOCK_CHECK(m_clock->disarm(), "disarm");
}

// ---------------------------------------------------------------------------------
// Clock times

double Timeline::clockCurrentSeconds() const
{
    double seconds = 0.0;
    if (const OrvClockStatus status = m_clock->currentTime(&seconds); status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "currentTime");
        return 0.0;
    }
    return seconds;
}

std::uint64_t Timeline::convertSecondsToHostTime(double seconds) const
{
    std::uint64_t hostTime = 0;
    if (const OrvClockStatus status = m_clock->translateSecondsToHostTime(seconds, &hostTime);
        status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "translateSecondsToHostTime");
        return 0;
    }
    return hostTime;
}

double Timeline::convertHostTimeToSeconds(std::uint64_t hostTime) const
{
    double seconds = 0.0;
    if (const OrvClockStatus status = m_clock->translateHostTimeToSeconds(hostTime, &seconds);
        status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "translateHostTimeToSeconds");
        return 0.0;
    }
    return seconds;
}

double Timeline::hostSecondsSince(std::uint64_t hostTime) const
{
    return OrvClock::hostSecondsForNanoseconds(hostDifference(m_clock->hostTimeNow(), hostTime));
}

TimelineTime Timeline::clockTimelineTime(const QVariantMap& userData) const
{
    const double seconds = clockCurrentSeconds();
    // Never locked here: on the clock's thread a strong reference could become the
    // last one and release the timeline from inside its own listener.
    std::weak_ptr<Timeline> self = const_cast<Timeline*>(this)->weak_from_this();
    return TimelineTime(std::move(self), seconds, hostTimeAtClockTime(seconds), userData);
}

void Timeline::warnIfNotRunning(const QString& warning) const
{
    if (!isRunning() && !isFreewheeling()) {
        TLog::error(warning);
    }
}

double Timeline::currentTimeInSeconds() const
{
    warnIfNotRunning(QStringLiteral("Warning: currentTimeInSeconds called when clock did not appear to be running."));
    return clockCurrentSeconds();
}

std::uint64_t Timeline::currentHostTime() const
{
    warnIfNotRunning(QStringLiteral("Warning: currentHostTime called when clock did not appear to be running."));
    return hostTimeAtClockTime(clockCurrentSeconds());
}

TimelineTime Timeline::currentTimelineTime() const
{
    return currentTimelineTimeWithUserData({});
}

TimelineTime Timeline::currentTimelineTimeWithUserData(const QVariantMap& userData) const
{
    warnIfNotRunning(QStringLiteral("Warning: currentTimelineTime called when clock did not appear to be running."));
    return clockTimelineTime(userData);
}

TimelineTime Timeline::currentTimeOfTimeline(const std::shared_ptr<Timeline>& timeline, const QVariantMap& userData)
{
    if (timeline == nullptr) {
        return TimelineTime({}, 0.0, 0, userData);
    }
    return timeline->clockTimelineTime(userData);
}

void Timeline::setStartTimeInSeconds(double seconds)
{
    if (isRunning()) {
        TLog::error(QStringLiteral("Error: Can't set clock's start time while timeline is running."));
        return;
    }
    ORV_CLOCK_CHECK(m_clock->setCurrentTime(seconds), "setCurrentTime");
}

double Timeline::startTimeInSeconds() const
{
    double seconds = 0.0;
    if (const OrvClockStatus status = m_clock->startTime(&seconds); status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "startTime");
        return 0.0;
    }
    return seconds;
}

std::optional<OrvTimecode> Timeline::currentTimecode() const
{
    if (!m_isTimecodeTimeline) {
        return std::nullopt;
    }
    warnIfNotRunning(QStringLiteral("Warning: currentTimecode called when clock did not appear to be running."));
    OrvTimecode timecode(OrvTimecode::framerateForCASMPTEType(m_smpteFormat), false, 0, 0, 0, 0, 0);
    double seconds = clockCurrentSeconds();
    std::optional<TimelineTime> freewheelStart;
    {
        std::lock_guard lock(m_freewheelMutex);
        freewheelStart = m_timeWhenFreewheelStarted;
    }
    if (freewheelStart.has_value()) {
        seconds += hostSecondsSince(freewheelStart->hostTime());
    }
    timecode.setSecondsFromZero(seconds);
    return timecode;
}

double Timeline::clockTimeForDate(const QDateTime& date) const
{
    std::lock_guard lock(m_anchorMutex);
    if (!m_anchorDate.isValid()) {
        TLog::fault(QStringLiteral("clockTimeForDate called when clock was not running/did not have an anchor date"));
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (!date.isValid()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(m_anchorDate.msecsTo(date)) / 1000.0 + m_anchorTime;
}

QDateTime Timeline::anchorDate() const
{
    std::lock_guard lock(m_anchorMutex);
    return m_anchorDate;
}

double Timeline::anchorTime() const
{
    std::lock_guard lock(m_anchorMutex);
    return m_anchorTime;
}

std::uint64_t Timeline::hostTimeAtClockTime(double seconds) const
{
    if (!(seconds < 0.0)) {
        return convertSecondsToHostTime(seconds);
    }
    // Mirrored around clock time 0, in a range wide enough for 2 x a 64-bit value; times
    // before the host clock's zero stop there.
    const auto zero = static_cast<OrvInt128>(convertSecondsToHostTime(0.0));
    const auto mirror = static_cast<OrvInt128>(convertSecondsToHostTime(-seconds));
    const OrvInt128 hostTime = 2 * zero - mirror;
    if (hostTime < 0) {
        return 0;
    }
    if (hostTime > static_cast<OrvInt128>(std::numeric_limits<std::uint64_t>::max())) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(hostTime);
}

std::uint64_t Timeline::hostTimeOffsetBy(double seconds, std::uint64_t fromHostTime) const
{
    return hostTimeAtClockTime(convertHostTimeToSeconds(fromHostTime) + seconds);
}

// ---------------------------------------------------------------------------------
// Scheduled callbacks

void Timeline::resetFirstEventTime()
{
    bool earlier = false;
    {
        std::lock_guard lock(m_timeOfFirstEventMutex);
        const std::optional<double> first =
            m_scheduledEvents.empty() ? std::nullopt : std::optional<double>(m_scheduledEvents.front()->seconds());
        earlier = first.has_value() && (!m_timeOfFirstEvent.has_value() || *first < *m_timeOfFirstEvent);
        m_timeOfFirstEvent = first;
    }
    if (earlier) {
        m_waiterCondition.notify_all();
    }
}

void Timeline::insertEvent(std::shared_ptr<TimelineEvent> event)
{
    // The comparison ranks every pair of events, so the place found is the one a sort of
    // the whole list would give.
    const auto place = std::upper_bound(
        m_scheduledEvents.begin(), m_scheduledEvents.end(), event,
        [](const std::shared_ptr<TimelineEvent>& a, const std::shared_ptr<TimelineEvent>& b) {
            return TimelineEvent::sortsBefore(*a, *b);
        });
    m_scheduledEvents.insert(place, std::move(event));
}

void Timeline::scheduleCallbackForTarget(const std::shared_ptr<TimelineTarget>& target, TimelineAction action,
                                         const QVariantMap& userData, double seconds)
{
    if (target == nullptr) {
        TLog::error(QStringLiteral("Error: timeline callback scheduled without a target."));
        return;
    }
    if (std::isnan(seconds)) {
        TLog::error(QStringLiteral("Error: timeline callback scheduled at a time that is not a number."));
        return;
    }
    ++m_eventCount;
    insertEvent(std::make_shared<TimelineEvent>(weak_from_this(), seconds, target, action, userData, m_eventCount));
    resetFirstEventTime();
}

void Timeline::scheduleCallbackForTarget(const std::shared_ptr<TimelineTarget>& target, TimelineAction action,
                                         const QVariantMap& userData, const OrvSMPTETime& smpteTime)
{
    scheduleCallbackForTarget(target, action, userData,
                              OrvTimecode::timecodeWithSMPTETime(smpteTime).secondsFromZero());
}

void Timeline::adjustScheduledCallbackForTarget(const TimelineTarget* target, TimelineAction action, double seconds)
{
    if (std::isnan(seconds)) {
        TLog::error(QStringLiteral("Error: timeline callback moved to a time that is not a number."));
        return;
    }
    for (const std::shared_ptr<TimelineEvent>& event : m_scheduledEvents) {
        if (event->target().get() == target && event->action() == action) {
            event->setSeconds(seconds);
        }
    }
    std::sort(m_scheduledEvents.begin(), m_scheduledEvents.end(),
              [](const std::shared_ptr<TimelineEvent>& a, const std::shared_ptr<TimelineEvent>& b) {
                  return TimelineEvent::sortsBefore(*a, *b);
              });
    resetFirstEventTime();
}

void Timeline::removeEventsWhere(const std::function<bool(const TimelineEvent&)>& matches)
{
    // The removed events are released only after the list is consistent again: a
    // target whose last reference goes may schedule or remove in its destructor.
    std::vector<std::shared_ptr<TimelineEvent>> removed;
    std::vector<std::shared_ptr<TimelineEvent>> kept;
    kept.reserve(m_scheduledEvents.size());
    for (std::shared_ptr<TimelineEvent>& event : m_scheduledEvents) {
        (matches(*event) ? removed : kept).push_back(std::move(event));
    }
    m_scheduledEvents = std::move(kept);
    resetFirstEventTime();
}

void Timeline::removeAllScheduledCallbacksForTarget(const TimelineTarget* target)
{
    removeEventsWhere([target](const TimelineEvent& event) { return event.target().get() == target; });
}

void Timeline::removeAllScheduledCallbacksForTarget(const TimelineTarget* target, const QVariantMap& userData)
{
    removeEventsWhere([target, &userData](const TimelineEvent& event) {
        return event.target().get() == target && event.userData() == userData;
    });
}

void Timeline::removeScheduledCallbacksPriorTo(double seconds)
{
    removeEventsWhere([seconds](const TimelineEvent& event) { return event.seconds() < seconds; });
}

void Timeline::removeAllScheduledCallbacks()
{
    removeEventsWhere([](const TimelineEvent&) { return true; });
}

double Timeline::timeUntilNextScheduledCallback() const
{
    std::optional<double> first;
    {
        std::lock_guard lock(m_timeOfFirstEventMutex);
        first = m_timeOfFirstEvent;
    }
    if (!first.has_value()) {
        return -1.0;
    }
    return *first - clockCurrentSeconds();
}

void Timeline::processScheduledEvents(double now)
{
    // Kept alive for the whole batch, whatever its callbacks release.
    const std::shared_ptr<Timeline> self = shared_from_this();

    std::vector<std::shared_ptr<TimelineEvent>> batch;
    for (const std::shared_ptr<TimelineEvent>& event : m_scheduledEvents) {
        if (event->seconds() <= now) {
            event->setHostTime(hostTimeAtClockTime(event->seconds()));
            batch.push_back(event);
        }
    }

    const std::shared_ptr<TimelineDelegate> delegate = m_delegate.lock();
    if (delegate != nullptr) {
        delegate->timelineWillTriggerEvents(*this);
    }
    for (const std::shared_ptr<TimelineEvent>& event : batch) {
        event->fire();
    }
    if (delegate != nullptr) {
        delegate->timelineDidTriggerEvents(*this);
    }

    const std::unordered_set<const TimelineEvent*> fired = [&batch] {
        std::unordered_set<const TimelineEvent*> pointers;
        for (const std::shared_ptr<TimelineEvent>& event : batch) {
            pointers.insert(event.get());
        }
        return pointers;
    }();
    removeEventsWhere([&fired](const TimelineEvent& event) { return fired.contains(&event); });
}

// ---------------------------------------------------------------------------------
// Sync modes and formats

void Timeline::syncToInternal()
{
    m_isTimecodeTimeline = false;
    setSyncMode(OrvClockSyncModeInternal);
}

void Timeline::syncToMIDITimeCodeSource(std::uint32_t endpoint)
{
    m_isTimecodeTimeline = true;
    MTCReaderFactory factory;
    {
        std::lock_guard lock(ltcReaderFactoryMutex());
        factory = mtcReaderFactory();
    }
    if (m_mtcReader == nullptr && factory) {
        m_mtcReader = factory();
    }
    setSyncMode(OrvClockSyncModeMIDITimeCode);
    ORV_CLOCK_CHECK(m_clock->setSyncSource(endpoint), "setSyncSource");
    if (m_mtcReader == nullptr) {
        return;
    }
    m_mtcReader->stopReading();
    m_mtcReader->setSource(endpoint);
    m_mtcReader->setSmpteFormat(m_smpteFormat);
    m_mtcReader->setDelegate(weak_from_this());
    if (!m_mtcReader->startReading()) {
        TLog::error(QStringLiteral("Error: syncToMIDITimeCodeSource: Couldn't start MTC listener."));
    }
}

void Timeline::setMTCReaderFactory(MTCReaderFactory factory)
{
    std::lock_guard lock(ltcReaderFactoryMutex());
    mtcReaderFactory() = std::move(factory);
}

void Timeline::syncToLongitudinalTimeCodeSource(std::uint32_t deviceID, std::uint32_t audioChannel)
{
    m_isTimecodeTimeline = true;
    setSyncMode(OrvClockSyncModeLTC);
    if (m_ltcReader != nullptr) {
        if (!m_ltcReader->stopReading()) {
            TLog::error(QStringLiteral("Error: syncToLongitudinalTimeCodeSource: Couldn't stop LTC listener."));
            return;
        }
    } else {
        LTCReaderFactory factory;
        {
            std::lock_guard lock(ltcReaderFactoryMutex());
            factory = ltcReaderFactory();
        }
        if (factory) {
            m_ltcReader = factory();
        }
    }
    if (m_ltcReader == nullptr) {
        TLog::error(QStringLiteral("Error: syncToLongitudinalTimeCodeSource: Couldn't start LTC listener."));
        return;
    }
    m_ltcReader->setAudioDevice(deviceID);
    m_ltcReader->setAudioChannel(audioChannel);
    m_ltcReader->setSmpteFormat(m_smpteFormat);
    m_ltcReader->setExpectingVideoSpeed(m_smpteVideoSpeed);
    m_ltcReader->setDelegate(weak_from_this());
    if (!m_ltcReader->startReading()) {
        TLog::error(QStringLiteral("Error: syncToLongitudinalTimeCodeSource: Couldn't start LTC listener."));
    }
}

void Timeline::setLTCReaderFactory(LTCReaderFactory factory)
{
    std::lock_guard lock(ltcReaderFactoryMutex());
    ltcReaderFactory() = std::move(factory);
}

void Timeline::setSyncMode(std::uint32_t mode)
{
    m_currentSyncMode = mode;
    // In LTC mode (and in MTC mode with a reader) the timeline drives the clock itself
    // from the reader's calls.
    const bool driven = mode == OrvClockSyncModeLTC || (mode == OrvClockSyncModeMIDITimeCode && m_mtcReader != nullptr);
    const std::uint32_t clockMode = driven ? OrvClockSyncModeInternal : mode;
    if (mode != OrvClockSyncModeLTC && m_ltcReader != nullptr) {
        m_ltcReader->setDelegate({});
        m_ltcReader.reset();
    }
    if (mode != OrvClockSyncModeMIDITimeCode && m_mtcReader != nullptr) {
        m_mtcReader->setDelegate({});
        m_mtcReader->stopReading();
        m_mtcReader.reset();
    }
    bool writable = false;
    if (const OrvClockStatus status = m_clock->propertyInfo(OrvClockProperty::SyncMode, &writable);
        status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "propertyInfo");
        return;
    }
    if (!writable) {
        TLog::error(QStringLiteral("Error: kCAClockProperty_SyncMode not writeable."));
        return;
    }
    ORV_CLOCK_CHECK(m_clock->setSyncMode(clockMode), "setSyncMode");
    setFreewheelTime(m_freewheelInSeconds);
}

void Timeline::setSmpteFormat(std::uint32_t type)
{
    m_smpteVideoSpeed = false;
    if (type >= std::size(smpteFormats)) {
        return;
    }
    const SmpteFormatEntry entry = smpteFormats[type];
    bool writable = false;
    if (const OrvClockStatus status = m_clock->propertyInfo(OrvClockProperty::SMPTEFormat, &writable);
        status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "propertyInfo");
        return;
    }
    if (!writable) {
        TLog::error(QStringLiteral("Error: kCAClockProperty_SMPTEFormat not writeable."));
        return;
    }
    if (const OrvClockStatus status = m_clock->setSMPTEFormat(entry.clockFormat); status != OrvClockNoError) {
        ORV_CLOCK_CHECK(status, "setSMPTEFormat");
        return;
    }
    m_smpteFormat = entry.clockFormat;
    m_smpteVideoSpeed = entry.videoSpeed;
    if (m_mtcReader != nullptr) {
        m_mtcReader->setSmpteFormat(m_smpteFormat);
    }
    if (m_ltcReader != nullptr) {
        m_ltcReader->setSmpteFormat(m_smpteFormat);
        m_ltcReader->setExpectingVideoSpeed(m_smpteVideoSpeed);
    }
}

void Timeline::setFreewheelTime(double seconds)
{
    m_freewheelInSeconds = seconds;
    if (m_ltcReader != nullptr) {
        m_ltcReader->setFreewheelTime(0.0);  // the timeline does the freewheeling
    }
    if (m_currentSyncMode == OrvClockSyncModeMIDITimeCode) {
        ORV_CLOCK_CHECK(m_clock->setMTCFreewheelTime(0.25), "setMTCFreewheelTime");
        if (m_mtcReader != nullptr) {
            m_mtcReader->setFreewheelTime(0.25);
        }
    }
}

// ---------------------------------------------------------------------------------
// Freewheel and slip

bool Timeline::followsTimecode() const
{
    const std::uint32_t mode = m_currentSyncMode;
    return mode == OrvClockSyncModeMIDITimeCode || mode == OrvClockSyncModeLTC;
}

bool Timeline::isFreewheeling() const
{
    std::lock_guard lock(m_freewheelMutex);
    return m_timeWhenFreewheelStarted.has_value();
}

double Timeline::freewheelProgress() const
{
    std::optional<TimelineTime> freewheelStart;
    {
        std::lock_guard lock(m_freewheelMutex);
        freewheelStart = m_timeWhenFreewheelStarted;
    }
    const double period = m_freewheelInSeconds - m_totalSlipTime;
    if (!freewheelStart.has_value() || !(period > 0.0)) {
        return 0.0;
    }
    return std::clamp(hostSecondsSince(freewheelStart->hostTime()) / period, 0.0, 1.0);
}

void Timeline::clockStoppedAt(const TimelineTime& time)
{
    const double period = m_freewheelInSeconds - m_totalSlipTime;
    if (!(period > 0.0) || !followsTimecode()) {
        tellDelegateWeStoppedAt(time);
        return;
    }
    {
        std::lock_guard lock(m_freewheelMutex);
        m_timeWhenClockStopped = time;
        m_timeWhenFreewheelStarted = time;
    }
    const TimelineTime endTime(time.weakTimeline(), time.seconds() + period,
                               saturatingAdd(time.hostTime(), OrvClock::hostNanosecondsForSeconds(period)),
                               time.userData());
    m_clock->performOnMainThreadAfter(period, [weakSelf = weak_from_this(), endTime, time, period] {
        if (const std::shared_ptr<Timeline> self = weakSelf.lock()) {
            self->freewheelEnded(endTime, time, period);
        }
    });
}

void Timeline::freewheelEnded(const TimelineTime& endTime, const TimelineTime& stopTime, double period)
{
    bool tell = false;
    {
        std::lock_guard lock(m_freewheelMutex);
        tell = m_timeWhenClockStopped.has_value() && !isRunning()
            && hostSecondsSince(m_timeWhenClockStopped->hostTime()) + freewheelTolerance >= period;
        // Only this stop's own freewheel ends here: the timer of an earlier stop must
        // not cut short the freewheel of a later one.
        if (m_timeWhenFreewheelStarted.has_value() && m_timeWhenFreewheelStarted->hostTime() == stopTime.hostTime()
            && m_timeWhenFreewheelStarted->seconds() == stopTime.seconds()) {
            m_timeWhenFreewheelStarted.reset();
        }
    }
    if (tell) {
        tellDelegateWeStoppedAt(endTime);
    }
}

void Timeline::tellDelegateWeStoppedAt(const TimelineTime& time)
{
    {
        std::lock_guard lock(m_freewheelMutex);
        m_timeWhenClockStopped.reset();
    }
    if (const std::shared_ptr<TimelineDelegate> delegate = m_delegate.lock()) {
        delegate->timelineClockStoppedAt(*this, time);
    }
}

void Timeline::clockStartedAt(const TimelineTime& time)
{
    std::optional<TimelineTime> stopTime;
    {
        std::lock_guard lock(m_freewheelMutex);
        stopTime = m_timeWhenClockStopped;
    }
    if (stopTime.has_value() && followsTimecode()) {
        const double hostElapsed =
            OrvClock::hostSecondsForNanoseconds(hostDifference(time.hostTime(), stopTime->hostTime()));
        const double slip = (time.seconds() - stopTime->seconds()) - hostElapsed + m_totalSlipTime;
        m_totalSlipTime = slip;
        {
            std::lock_guard lock(m_freewheelMutex);
            m_timeWhenClockStopped.reset();
            m_timeWhenFreewheelStarted.reset();
        }
        if (std::fabs(slip) < 0.1) {
            return;  // the run goes on as if the timecode had never stopped
        }
    }
    {
        std::lock_guard lock(m_freewheelMutex);
        m_timeWhenClockStopped.reset();
    }
    if (const std::shared_ptr<TimelineDelegate> delegate = m_delegate.lock()) {
        m_totalSlipTime = 0.0;
        delegate->timelineClockStartedAt(*this, time);
    }
}

// ---------------------------------------------------------------------------------
// LTC

void Timeline::ltcReaderDidSetStartTime(const OrvTimecode& timecode, std::uint64_t hostTime)
{
    const double offset = hostSecondsSince(hostTime);
    setStartTimeInSeconds(timecode.secondsFromZero() + offset);
    logDetail(QStringLiteral("timeline ltcReaderDidSetStartTime: %1 with %2 seconds offset")
                  .arg(timecode.description())
                  .arg(offset, 0, 'f', 6));
}

void Timeline::ltcReaderDidStart()
{
    logDetail(QStringLiteral("timeline ltcReaderDidStart"));
    ORV_CLOCK_CHECK(m_clock->start(), "start");
}

void Timeline::ltcReaderDidStop()
{
    logDetail(QStringLiteral("timeline ltcReaderDidStop"));
    ORV_CLOCK_CHECK(m_clock->stop(), "stop");
}

void Timeline::ltcReaderDidChangeRate(double rate)
{
    logDetail(QStringLiteral("timeline ltcReaderDidChangeRate: %1").arg(rate, 0, 'f', 6));
    ORV_CLOCK_CHECK(m_clock->setPlayRate(rate), "setPlayRate");
}

void Timeline::ltcReaderDidArm()
{
    logDetail(QStringLiteral("timeline ltcReaderDidArm"));
    clockStateChanged(OrvClockMessage::Armed);
}

void Timeline::ltcReaderDidDisarm()
{
    logDetail(QStringLiteral("timeline ltcReaderDidDisarm"));
    clockStateChanged(OrvClockMessage::Disarmed);
}

QString Timeline::currentLTCStatus() const
{
    if (m_ltcReader == nullptr) {
        return QString(QLatin1String(""));
    }
    if (m_ltcReader->noSuchChannelDetected()) {
        return QStringLiteral("The audio input has no such channel.");
    }
    if (m_ltcReader->nonTimecodeDetected()) {
        return QStringLiteral("Signal received is not valid timecode.");
    }
    if (m_ltcReader->interferenceDetected()) {
        return QStringLiteral("Possible interference or crosstalk (%1% level variation).")
            .arg((static_cast<double>(m_ltcReader->interferenceRatio()) - 1.0) * 100.0, 0, 'f', 0);
    }
    const float peak = m_ltcReader->peakLevel();
    if (peak == 0.0f) {
        return QStringLiteral("No signal.");
    }
    if (m_ltcReader->wrongFramerateDetected()) {
        return QStringLiteral("Timecode does not match expected framerate.");
    }
    return QStringLiteral("%1 dB peak level").arg(linearToDb(static_cast<double>(peak)), 0, 'f', 1);
}

QString Timeline::currentLTCErrorMessage() const
{
    if (m_ltcReader == nullptr) {
        return QString(QLatin1String(""));
    }
    if (m_ltcReader->noSuchChannelDetected()) {
        return QStringLiteral("No such channel");
    }
    if (m_ltcReader->nonTimecodeDetected()) {
        return QStringLiteral("Not valid timecode");
    }
    if (m_ltcReader->interferenceDetected()) {
        return QStringLiteral("Interference or crosstalk");
    }
    if (m_ltcReader->wrongFramerateDetected()) {
        return QStringLiteral("Wrong framerate");
    }
    return QString(QLatin1String(""));
}
