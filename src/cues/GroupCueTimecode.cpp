/*
 * Lets a cue list follow incoming MIDI or longitudinal timecode and fire its cues at their
 * timecode times. Most setters end in armTimecodeTimeline, which stops the group's timeline, looks
 * up the chosen source and arms the timeline again if that source is found. The timeline reports
 * back through a delegate: when its clock starts, cues already passed are loaded part-way in and
 * triggered together, and later ones are scheduled as callbacks. Those callbacks return through
 * performTimelineAction, which looks the cue up again before triggering it. When the clock stops,
 * the schedule is dropped and the cues are left, paused or stopped according to the stop
 * behaviour.
 */
#include "cues/GroupCue.h"
#include "cues/GroupCueLifeCycle.h"
#include "cues/GroupCueTimecodeSources.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cmath>

namespace {

// Start behaviours: which passed cues are chased when the clock starts.
enum StartBehavior { StillRunning = 0, SinceMinute = 1, SinceHour = 2, LookBack = 3, All = 4 };
// Stop behaviours.
enum StopBehavior { LeaveRunning = 0, Pause = 1, Stop = 2 };

// Handed to the life cycle with every trigger made here, for chased and scheduled cues alike.
constexpr unsigned triggerSourceTimecode = 7;

bool logsDetail() { return OrvEnvironment::logLevel() >= 3; }

// The group's side of its timeline's delegate: held by the group, it refers to it weakly.
class TimecodeTimelineDelegate : public TimelineDelegate {
public:
    explicit TimecodeTimelineDelegate(std::weak_ptr<GroupCue> group) : m_group(std::move(group)) {}
    void timelineClockStartedAt(Timeline&, const TimelineTime& time) override
    {
        // The lock keeps the group alive for the length of the call. Once the group is gone, late
        // clock callbacks are dropped.
        if (const auto group = m_group.lock()) {
            group->timecodeClockStartedAt(time);
        }
    }
    void timelineClockStoppedAt(Timeline&, const TimelineTime& time) override
    {
        if (const auto group = m_group.lock()) {
            group->timecodeClockStoppedAt(time);
        }
    }

private:
    std::weak_ptr<GroupCue> m_group;
};

QString groupDescription(const GroupCue& group) { return group.displayName(); }

}  // namespace

// --- Settings ----------------------------------------------------------------------------

void GroupCue::setSyncToTimecode(bool sync)
{
    if (sync != m_syncToTimecode) {
        m_syncToTimecode = sync;
        stateKeyDidChange(QStringLiteral("syncToTimecode"));
    }
    // Runs even when the value is unchanged, so setting the same value again repeats the source
    // lookup and the arming. The state key is announced only on a real change. The source setters
    // below work the same way.
    armTimecodeTimeline();
}

void GroupCue::setSyncMode(int mode)
{
    // Only the two modes armTimecodeTimeline can look up are accepted: 0 takes a MIDI source, 1 an
    // audio device. Anything else leaves the setting and the arming untouched.
    if (mode != 0 && mode != 1) {
        return;
    }
    if (mode != m_syncMode) {
        m_syncMode = mode;
        stateKeyDidChange(QStringLiteral("syncMode"));
    }
    armTimecodeTimeline();
}

void GroupCue::setMtcSyncSourceName(const QString& name)
{
    // A null QString compares equal to an empty one, so the isNull test is needed to notice a
    // change between "not set" and "set to empty".
    if (name != m_mtcSyncSourceName || name.isNull() != m_mtcSyncSourceName.isNull()) {
        m_mtcSyncSourceName = name;
        stateKeyDidChange(QStringLiteral("mtcSyncSourceName"));
    }
    armTimecodeTimeline();
}

void GroupCue::setLtcSyncSourceUID(const QString& uniqueID)
{
    if (uniqueID != m_ltcSyncSourceUID || uniqueID.isNull() != m_ltcSyncSourceUID.isNull()) {
        m_ltcSyncSourceUID = uniqueID;
        stateKeyDidChange(QStringLiteral("ltcSyncSourceUID"));
    }
    armTimecodeTimeline();
}

void GroupCue::setLtcSyncChannel(int channel)
{
    // Channels count from 1 here and from 0 on the timeline. Arming subtracts 1 and casts to
    // unsigned, so a 0 let in here would wrap to a huge channel number.
    if (channel < 1) {
        return;
    }
    if (channel != m_ltcSyncChannel) {
        m_ltcSyncChannel = channel;
        stateKeyDidChange(QStringLiteral("ltcSyncChannel"));
    }
    armTimecodeTimeline();
}

void GroupCue::setTimecodeLookbackTime(double seconds)
{
    // NaN and negative values become 0. Nothing is re-armed, since the lookback is read only when
    // the clock starts; a change takes effect at the next start.
    const double value = std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
    if (value != m_timecodeLookbackTime) {
        m_timecodeLookbackTime = value;
        stateKeyDidChange(QStringLiteral("timecodeLookbackTime"));
    }
}

void GroupCue::setTimecodeFreewheelTime(double seconds)
{
    // NaN is caught first because it compares false with both limits and std::clamp would not
    // bring it into range. 5 becomes 2 and -1 becomes 0.
    const double value = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 2.0);
    if (value != m_timecodeFreewheelTime) {
        m_timecodeFreewheelTime = value;
        stateKeyDidChange(QStringLiteral("timecodeFreewheelTime"));
    }
    // Passed straight to an existing timeline, so a running clock is not interrupted by re-arming.
    if (m_timecodeTimeline != nullptr) {
        m_timecodeTimeline->setFreewheelTime(static_cast<float>(m_timecodeFreewheelTime));
    }
}

// Conversion method 0 changes the format only and leaves the cues' timecodes as they are.
void GroupCue::setSmpteFormat(int format) { setSmpteFormat(format, 0); }

void GroupCue::setSmpteFormat(int format, int conversionMethod)
{
    if (format == 4 || format == 5 || format == 11) {
        TLog::error(QStringLiteral("Error: setSmpteFormat: Unsupported format: %1").arg(format));
        return;
    }
    // The max keeps a negative format from wrapping to a large unsigned number in the lookup. -1
    // is looked up as 0 and then refused by the format < 0 test below.
    const OrvFramerate framerate = OrvTimecode::framerateForCASMPTEType(static_cast<std::uint32_t>(std::max(format, 0)));
    if (format < 0 || framerate.isInvalidFramerateMarker()) {
        TLog::error(QStringLiteral("Error: setSmpteFormat: Unrecognized format: %1").arg(format));
        return;
    }
    if (format != m_smpteFormat) {
        m_smpteFormat = format;
        stateKeyDidChange(QStringLiteral("smpteFormat"));
    }
    if (m_timecodeTimeline != nullptr) {
        m_timecodeTimeline->setSmpteFormat(static_cast<std::uint32_t>(format));
    }
    // The conversion does not depend on the format having changed: any other method converts all
    // nested cues, including those with timecode switched off.
    if (conversionMethod == 0) {
        return;
    }
    for (const CuePtr& cue : flattenedCues()) {
        OrvTimecode converted = cue->timecode();
        converted.convertToFramerate(framerate, conversionMethod);
        cue->setTimecode(converted);
    }
}

// Takes part in canArmTimecode, so overriding leaves the timeline stopped and lifting the override
// arms it again. Unlike the settings above, it announces no state key.
void GroupCue::setTimecodeOverridden(bool overridden)
{
    if (overridden == m_timecodeOverridden) {
        return;
    }
    m_timecodeOverridden = overridden;
    armTimecodeTimeline();
}

// --- Arming ------------------------------------------------------------------------------

bool GroupCue::canArmTimecode() const { return isCueList() && m_syncToTimecode && !m_timecodeOverridden; }

void GroupCue::gotNewWorkspace()
{
    Cue::gotNewWorkspace();
    armTimecodeTimeline();
}

// Takes the timeline down for good, while armTimecodeTimeline only stops it and keeps it for
// reuse. The delegate is removed first so that nothing set off by disarming reaches the group
// through it.
void GroupCue::detachTimecodeTimeline()
{
    if (m_timecodeTimeline == nullptr) {
        return;
    }
    m_timecodeTimeline->setDelegate({});
    m_timecodeTimeline->disarm();
    m_timecodeTimeline->removeAllScheduledCallbacks();
    m_timecodeTimeline->stopWorker();
    m_timecodeTimeline.reset();
    m_timecodeDelegate.reset();
}

// Brings the timeline into line with the current settings and can be called at any time. It always
// stops what was running first, so when arming is not allowed, or the source is not found, the
// timeline stays idle.
void GroupCue::armTimecodeTimeline()
{
    if (m_timecodeTimeline != nullptr) {
        m_timecodeTimeline->disarm();
        m_timecodeTimeline->removeAllScheduledCallbacks();
        m_timecodeTimeline->stopWorker();
    }
    if (!canArmTimecode() || dead()) {
        return;
    }
    if (m_timecodeTimeline == nullptr) {
        m_timecodeTimeline = Timeline::create();
        if (m_timecodeTimeline == nullptr) {
            return;
        }
        // shared_from_this requires the group to be owned by a shared_ptr already, so this must
        // not be reached from the constructor. The timeline and its delegate are created once and
        // serve later armings too.
        m_timecodeDelegate =
            std::make_shared<TimecodeTimelineDelegate>(std::static_pointer_cast<GroupCue>(shared_from_this()));
        m_timecodeTimeline->setDelegate(m_timecodeDelegate);
    }
    const std::shared_ptr<GroupCueTimecodeSources> sources = GroupCueTimecodeSources::current();
    bool found = false;
    if (m_syncMode == 0) {
        if (const auto endpoint = sources->midiSourceEndpoint(m_mtcSyncSourceName)) {
            if (logsDetail()) {
                TLog::log(QStringLiteral("%1 syncToMIDITimeCodeSource: %2").arg(groupDescription(*this), m_mtcSyncSourceName));
            }
            m_timecodeTimeline->startWorker();
            m_timecodeTimeline->syncToMIDITimeCodeSource(*endpoint);
            found = true;
        }
    } else if (m_syncMode == 1) {
        if (const auto deviceID = sources->audioDeviceID(m_ltcSyncSourceUID)) {
            if (logsDetail()) {
                TLog::log(QStringLiteral("%1 syncToLongitudinalTimeCodeSource: %2, channel %3")
                              .arg(groupDescription(*this), m_ltcSyncSourceUID)
                              .arg(m_ltcSyncChannel));
            }
            m_timecodeTimeline->startWorker();
            // The user's channel 1 becomes channel 0 here.
            m_timecodeTimeline->syncToLongitudinalTimeCodeSource(*deviceID, static_cast<std::uint32_t>(m_ltcSyncChannel - 1));
            found = true;
        }
    }
    // Format and freewheel time are applied before arming, so the clock never starts with settings
    // left from an earlier source.
    if (found) {
        m_timecodeTimeline->setSmpteFormat(static_cast<std::uint32_t>(m_smpteFormat));
        m_timecodeTimeline->setFreewheelTime(static_cast<float>(m_timecodeFreewheelTime));
        m_timecodeTimeline->arm();
    }
}

// --- Incoming timecode -------------------------------------------------------------------

std::optional<OrvTimecode> GroupCue::incomingTimecode() const
{
    // A freewheeling clock still counts as incoming, so short dropouts in the signal do not blank
    // the timecode.
    if (m_timecodeTimeline == nullptr || (!m_timecodeTimeline->isRunning() && !m_timecodeTimeline->isFreewheeling())) {
        return std::nullopt;
    }
    return m_timecodeTimeline->currentTimecode();
}

QString GroupCue::incomingTimecodeStatus() const
{
    return m_timecodeTimeline != nullptr ? m_timecodeTimeline->currentLTCStatus() : QString(QLatin1String(""));
}

QString GroupCue::incomingTimecodeString() const
{
    const auto timecode = incomingTimecode();
    return timecode ? timecode->stringRepresentation() : QString(QLatin1String(""));
}

// --- The clock's callbacks ----------------------------------------------------------------

void GroupCue::timecodeClockStartedAt(const TimelineTime& time)
{
    if (m_timecodeTimeline == nullptr) {
        return;
    }
    if (logsDetail()) {
        TLog::log(QStringLiteral("%1 timecode timeline %2 started at %3 with start time %4")
                      .arg(groupDescription(*this))
                      .arg(reinterpret_cast<quintptr>(m_timecodeTimeline.get()), 0, 16)
                      .arg(time.description())
                      .arg(m_timecodeTimeline->startTimeInSeconds(), 0, 'f', 3));
    }
    // Clears what an earlier start scheduled; otherwise a cue still ahead would be scheduled
    // twice.
    m_timecodeTimeline->removeAllScheduledCallbacks();
    if (!canArmTimecode()) {
        m_timecodeTimeline->disarm();
        m_timecodeTimeline->stopWorker();
        return;
    }
    const double start = m_timecodeTimeline->startTimeInSeconds();

    // The windows of the start behaviours, on a 30 fps count.
    const OrvTimecode whole = [start] {
        // The fraction is cut off before the time is split into fields. A start at 3725.4 s
        // becomes 1 h 2 min 5 s, which gives a minute window from 3720 s and an hour window from
        // 3600 s.
        OrvTimecode timecode(OrvFramerate::framerateWith30nondrop(), false, 0, 0, 0, 0, 0);
        timecode.setSecondsFromZero(std::trunc(start));
        return timecode;
    }();
    const double minuteStart =
        OrvTimecode(OrvFramerate::framerateWith30nondrop(), false, whole.hours(), whole.minutes(), 0, 0, 0).secondsFromZero();
    const double hourStart =
        OrvTimecode(OrvFramerate::framerateWith30nondrop(), false, whole.hours(), 0, 0, 0, 0).secondsFromZero();
    // Uses the exact start, not the truncated one: a lookback of 10 s from 3725.4 s reaches back
    // to 3715.4 s. Near the beginning the window stops at 0.
    const double lookBackStart = std::max(0.0, start - m_timecodeLookbackTime);

    QList<CuePtr> chased;
    for (const CuePtr& cue : flattenedCues()) {
        if (!cue->useTimecode()) {
            continue;
        }
        const double at = cue->timecode().secondsFromZero();
        // Cues still ahead are scheduled by unique ID rather than by pointer, so one deleted in
        // the meantime is simply not found when its time comes. A cue exactly at the start time
        // counts as passed and goes on to the chase test.
        if (at > start) {
            m_timecodeTimeline->scheduleCallbackForTarget(
                shared_from_this(), GroupTimelineActionStartCueFromTimecode,
                {{QStringLiteral("cue"), cue->uniqueID()}, {QStringLiteral("chase"), true}}, at);
            continue;
        }
        // A cue at 90 s with 2 s pre-wait and 10 s duration lasts until 102 s. With a start at 100
        // s, 12 > 10 and it is chased; at 102 s the two sides are equal and it is not.
        const bool stillRunning = cue->preWait() + cue->currentDuration() > start - at;
        bool chase = stillRunning;
        // The start behaviours only add to the cues still running, never take any away.
        // StillRunning has no case of its own and falls to the default.
        switch (m_timecodeStartBehavior) {
        case SinceMinute:
            chase = chase || at >= minuteStart;
            break;
        case SinceHour:
            chase = chase || at >= hourStart;
            break;
        case LookBack:
            chase = chase || at >= lookBackStart;
            break;
        case All:
            chase = true;
            break;
        default:
            break;
        }
        if (chase) {
            chased.append(cue);
        }
    }

    GroupCueLifeCycle& lifeCycle = GroupCueLifeCycle::current();
    // Every chased cue is loaded before the first one is triggered, so a slow load does not come
    // between two starts. Running or paused cues are stopped first so that they can be loaded at
    // the new position.
    for (const CuePtr& cue : chased) {
        if (cue->isRunning() || cue->isPaused()) {
            lifeCycle.hardStop(*cue);
        }
        // The load position is the time passed since the cue was due: 10 s for a cue at 90 s when
        // the clock starts at 100 s.
        lifeCycle.loadAt(*cue, start - cue->timecode().secondsFromZero(), {});
    }
    QVariantMap userData = time.userData();
    userData.insert(QStringLiteral("chase"), true);
    userData.insert(QStringLiteral("auditioning"), workspace() != nullptr && workspace()->doAudition());
    const TimelineTime triggerTime = TimelineTime::duplicateTimelineTime(time, userData);
    const void* object = workspace() != nullptr ? workspace()->notificationObject() : nullptr;
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    // The two notifications enclose all the triggers as one group of synced starts, so they must
    // stay paired around the loop.
    center.post(QStringLiteral("TovraStartSyncedActions"), object);
    for (const CuePtr& cue : chased) {
        lifeCycle.trigger(*cue, triggerTime, triggerSourceTimecode);
    }
    center.post(QStringLiteral("TovraStopSyncedActions"), object);
}

// Fires one cue scheduled by timecodeClockStartedAt. The time's user data holds the cue's ID, and
// the audition state is read now, not when the cue was scheduled.
void GroupCue::startCueFromTimecodeTime(const TimelineTime& time)
{
    if (dead()) {
        return;
    }
    QVariantMap userData = time.userData();
    userData.insert(QStringLiteral("auditioning"), workspace() != nullptr && workspace()->doAudition());
    const TimelineTime triggerTime = TimelineTime::duplicateTimelineTime(time, userData);
    const QString uniqueID = userData.value(QStringLiteral("cue")).toString();
    CuePtr cue;
    for (const CuePtr& candidate : flattenedCues()) {
        if (candidate->uniqueID() == uniqueID) {
            cue = candidate;
            break;
        }
    }
    // A cue deleted or taken off timecode since scheduling ends here, before the first
    // notification, so no start is left without its matching stop.
    if (cue == nullptr || !cue->useTimecode()) {
        return;
    }
    const void* object = workspace() != nullptr ? workspace()->notificationObject() : nullptr;
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    center.post(QStringLiteral("TovraStartSyncedActions"), object);
    // A trigger time changed since it was scheduled no longer fires here.
    if (cue->timecode().secondsFromZero() == time.seconds()) {
        GroupCueLifeCycle::current().trigger(*cue, triggerTime, triggerSourceTimecode);
    }
    center.post(QStringLiteral("TovraStopSyncedActions"), object);
}

void GroupCue::timecodeClockStoppedAt(const TimelineTime& time)
{
    if (m_timecodeTimeline == nullptr) {
        return;
    }
    if (logsDetail()) {
        TLog::log(QStringLiteral("%1 timecode timeline %2 stopped at %3")
                      .arg(groupDescription(*this))
                      .arg(reinterpret_cast<quintptr>(m_timecodeTimeline.get()), 0, 16)
                      .arg(time.description()));
    }
    // Comes before the check for LeaveRunning: even when playing cues are left alone, cues not yet
    // reached must not fire after the clock has stopped.
    m_timecodeTimeline->removeAllScheduledCallbacks();
    if (m_timecodeStopBehavior == LeaveRunning) {
        return;
    }
    GroupCueLifeCycle& lifeCycle = GroupCueLifeCycle::current();
    // Applies to every nested cue that uses timecode, including those started by hand rather than
    // by the clock.
    for (const CuePtr& cue : flattenedCues()) {
        if (!cue->useTimecode()) {
            continue;
        }
        if (m_timecodeStopBehavior == Pause) {
            lifeCycle.hardPause(*cue, time);
        } else if (m_timecodeStopBehavior == Stop) {
            lifeCycle.hardStop(*cue);
        }
    }
    // The clock stands where the freewheel left it: the last timecode.
    OrvTimecode stopped(OrvTimecode::framerateForCASMPTEType(static_cast<std::uint32_t>(m_smpteFormat)), false, 0, 0, 0, 0, 0);
    stopped.setSecondsFromZero(time.seconds());
    // The timeline's own timecode is preferred, but incomingTimecode gives one only while it runs
    // or freewheels. Otherwise the stop time is converted to the group's format. With LeaveRunning
    // the method has already returned, and the earlier value stays.
    m_stoppedTimecode = incomingTimecode().value_or(stopped);
}

// The return path of the callbacks scheduled when the clock starts. Other actions belong to the
// base class and must be passed on.
void GroupCue::performTimelineAction(TimelineAction action, const TimelineTime& time)
{
    if (action == GroupTimelineActionStartCueFromTimecode) {
        startCueFromTimecodeTime(time);
        return;
    }
    Cue::performTimelineAction(action, time);
}
