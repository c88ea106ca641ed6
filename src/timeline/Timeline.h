#pragma once

#include "timeline/OrvAudioLTCReaderDelegate.h"
#include "timeline/OrvClock.h"
#include "timeline/OrvLTCReaderInterface.h"
#include "timeline/OrvMTCReaderInterface.h"
#include "timeline/OrvSMPTETime.h"
#include "timeline/OrvTimecode.h"
#include "timeline/TimelineDelegate.h"
#include "timeline/TimelineEvent.h"
#include "timeline/TimelineTarget.h"
#include "timeline/TimelineTime.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Fires timed callbacks at times of a clock. The application owns one timeline that
// runs freely from start-up; each group cue that follows timecode owns a timecode
// timeline whose clock follows MIDI timecode or an LTC reader, keeps counting for a
// freewheel time after the timecode ends, and tells its delegate only of real starts
// and stops.
//
// Threads: the list of scheduled callbacks, every schedule, adjust and remove call,
// the delegate calls and the freewheel belong to the main thread. A worker thread per
// timeline polls the clock every millisecond and hands due callbacks to the main
// thread, once per due time; there they fire in one batch between
// timelineWillTriggerEvents and timelineDidTriggerEvents. The only event value the two
// share is the time of the first event, under its own lock. Clock messages arrive on
// the clock's notification thread and become main-thread work.
//
// Owned through std::shared_ptr (create()); times and hand-overs refer to it weakly,
// so work still queued for a released timeline does nothing.
class Timeline : public OrvAudioLTCReaderDelegate, public std::enable_shared_from_this<Timeline> {
public:
    using LTCReaderFactory = std::function<std::shared_ptr<OrvLTCReaderInterface>()>;
    using MTCReaderFactory = std::function<std::shared_ptr<OrvMTCReaderInterface>()>;

    // A timeline on the given clock, or on a host-time clock of its own when none is
    // given. None when the clock does not take the timeline's listener.
    static std::shared_ptr<Timeline> create(std::shared_ptr<OrvClock> clock = nullptr);
    ~Timeline() override;

    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Held weakly.
    std::weak_ptr<TimelineDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<TimelineDelegate> delegate) { m_delegate = std::move(delegate); }

    const std::shared_ptr<OrvClock>& clock() const { return m_clock; }

    // At most one worker runs, whatever the order and threads of these calls: a start
    // after (or during) a stop waits for the old worker to end and starts a new one;
    // stopWorker returns once the worker has ended.
    void startWorker();
    void stopWorker();
    bool isWorkerRunning() const;
    // The worker's name (the kernel keeps only its last 15 characters).
    static QString workerThreadName();

    // The application's timeline only; they return once the clock reports the change.
    void start();
    void stop();
    void arm();
    void disarm();

    bool isRunning() const { return m_running.load(); }
    bool isFreewheeling() const;
    // 0..1 of the freewheel time elapsed; 0 when not freewheeling.
    double freewheelProgress() const;

    // Refused while running.
    void setStartTimeInSeconds(double seconds);
    double startTimeInSeconds() const;
    double currentTimeInSeconds() const;
    std::uint64_t currentHostTime() const;
    TimelineTime currentTimelineTime() const;
    TimelineTime currentTimelineTimeWithUserData(const QVariantMap& userData) const;
    // The same without the not-running warning; an invalid time without a timeline.
    static TimelineTime currentTimeOfTimeline(const std::shared_ptr<Timeline>& timeline, const QVariantMap& userData);
    // Timecode timelines only; advances during a freewheel.
    std::optional<OrvTimecode> currentTimecode() const;
    QString currentLTCStatus() const;
    QString currentLTCErrorMessage() const;

    // Clock seconds at a wall-clock date, through the anchor the worker renews.
    // Without an anchor (the clock was never started) a fault is logged and the answer
    // is not a number, which scheduling refuses.
    double clockTimeForDate(const QDateTime& date) const;
    QDateTime anchorDate() const;
    double anchorTime() const;
    std::uint64_t hostTimeAtClockTime(double seconds) const;
    std::uint64_t hostTimeOffsetBy(double seconds, std::uint64_t fromHostTime) const;

    // Callbacks: the target is kept alive until its callback fired or was removed. A
    // time that is not a number is refused with an error (it has no place in the
    // order), as is a missing target.
    void scheduleCallbackForTarget(const std::shared_ptr<TimelineTarget>& target, TimelineAction action,
                                   const QVariantMap& userData, double seconds);
    void scheduleCallbackForTarget(const std::shared_ptr<TimelineTarget>& target, TimelineAction action,
                                   const QVariantMap& userData, const OrvSMPTETime& smpteTime);
    void adjustScheduledCallbackForTarget(const TimelineTarget* target, TimelineAction action, double seconds);
    void removeAllScheduledCallbacksForTarget(const TimelineTarget* target);
    void removeAllScheduledCallbacksForTarget(const TimelineTarget* target, const QVariantMap& userData);
    void removeScheduledCallbacksPriorTo(double seconds);
    void removeAllScheduledCallbacks();
    int numberOfScheduledCallbacks() const { return static_cast<int>(m_scheduledEvents.size()); }
    // Seconds until the first event, or -1 when there is none or it is being handed over.
    double timeUntilNextScheduledCallback() const;

    // The worker's hand-over: fires every event due at `now` in one batch.
    void processScheduledEvents(double now);

    void syncToInternal();
    void syncToMIDITimeCodeSource(std::uint32_t endpoint);
    void syncToLongitudinalTimeCodeSource(std::uint32_t deviceID, std::uint32_t audioChannel);
    bool isTimecodeTimeline() const { return m_isTimecodeTimeline.load(); }
    std::uint32_t currentSyncMode() const { return m_currentSyncMode.load(); }

    // A platform SMPTE type 0-11; above 11 only clears the video-speed flag.
    void setSmpteFormat(std::uint32_t type);
    // The clock's format, 0-3.
    std::uint32_t smpteFormat() const { return m_smpteFormat; }
    bool smpteVideoSpeed() const { return m_smpteVideoSpeed; }
    void setFreewheelTime(double seconds);
    double freewheelTime() const { return m_freewheelInSeconds; }
    double totalSlipTime() const { return m_totalSlipTime; }

    // How LTC readers are made; none when unset (LTC sync then reports that it cannot
    // start its listener). Process-wide.
    static void setLTCReaderFactory(LTCReaderFactory factory);
    const std::shared_ptr<OrvLTCReaderInterface>& ltcReader() const { return m_ltcReader; }
    // How MIDI timecode readers are made. With one, MTC sync drives the clock from the
    // reader's calls as LTC sync does; without one the clock is left to follow the
    // source itself. Process-wide.
    static void setMTCReaderFactory(MTCReaderFactory factory);
    const std::shared_ptr<OrvMTCReaderInterface>& mtcReader() const { return m_mtcReader; }

    // The LTC reader's calls in LTC mode (and the MTC reader's in MTC mode).
    void ltcReaderDidSetStartTime(const OrvTimecode& timecode, std::uint64_t hostTime) override;
    void ltcReaderDidStart() override;
    void ltcReaderDidStop() override;
    void ltcReaderDidChangeRate(double rate) override;
    void ltcReaderDidArm() override;
    void ltcReaderDidDisarm() override;

private:
    class ClockListener : public OrvClockListener {
    public:
        explicit ClockListener(Timeline& timeline) : m_timeline(timeline) {}
        void clockStateChanged(OrvClock& clock, OrvClockMessage message) override;

    private:
        Timeline& m_timeline;
    };

    explicit Timeline(std::shared_ptr<OrvClock> clock);

    void worker();
    void clockStateChanged(OrvClockMessage message);
    void setSyncMode(std::uint32_t mode);
    bool waitForRunning(bool running);

    double clockCurrentSeconds() const;
    std::uint64_t convertSecondsToHostTime(double seconds) const;
    double convertHostTimeToSeconds(std::uint64_t hostTime) const;
    double hostSecondsSince(std::uint64_t hostTime) const;
    TimelineTime clockTimelineTime(const QVariantMap& userData) const;
    bool followsTimecode() const;
    void warnIfNotRunning(const QString& warning) const;

    void resetFirstEventTime();
    void insertEvent(std::shared_ptr<TimelineEvent> event);
    void removeEventsWhere(const std::function<bool(const TimelineEvent&)>& matches);

    void clockStartedAt(const TimelineTime& time);
    void clockStoppedAt(const TimelineTime& time);
    void freewheelEnded(const TimelineTime& endTime, const TimelineTime& stopTime, double period);
    void tellDelegateWeStoppedAt(const TimelineTime& time);

    std::weak_ptr<TimelineDelegate> m_delegate;
    std::atomic<bool> m_running{false};
    std::mutex m_runningMutex;
    std::condition_variable m_runningCondition;

    // Serialises startWorker and stopWorker, from any thread.
    mutable std::mutex m_workerControlMutex;
    std::thread m_workerThread;
    std::atomic<bool> m_keepWorkerAlive{false};
    // The waiter: the worker holds it except while it waits on the condition.
    std::mutex m_waiterMutex;
    std::condition_variable m_waiterCondition;

    std::shared_ptr<OrvClock> m_clock;
    ClockListener m_clockListener{*this};

    mutable std::mutex m_anchorMutex;
    QDateTime m_anchorDate;
    double m_anchorTime = 0.0;

    std::uint64_t m_eventCount = 0;
    std::vector<std::shared_ptr<TimelineEvent>> m_scheduledEvents;
    // None stands for "no first event, or handed over already".
    mutable std::mutex m_timeOfFirstEventMutex;
    std::optional<double> m_timeOfFirstEvent;

    std::atomic<bool> m_isTimecodeTimeline{false};
    std::atomic<std::uint32_t> m_currentSyncMode{OrvClockSyncModeInternal};
    std::shared_ptr<OrvLTCReaderInterface> m_ltcReader;
    std::shared_ptr<OrvMTCReaderInterface> m_mtcReader;
    std::uint32_t m_smpteFormat = 0;
    bool m_smpteVideoSpeed = false;
    double m_freewheelInSeconds = 1.0;
    double m_totalSlipTime = 0.0;

    // The freewheel state: written on the main thread, read by the current-time calls
    // from any thread.
    mutable std::mutex m_freewheelMutex;
    std::optional<TimelineTime> m_timeWhenClockStopped;
    std::optional<TimelineTime> m_timeWhenFreewheelStarted;
};
