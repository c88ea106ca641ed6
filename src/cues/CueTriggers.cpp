// The trigger fields that need more than a plain setter, and the three outside inputs a
// cue listens to besides GO: its MIDI trigger, its hot key and its wall clock.
#include "cues/Cue.h"

#include "core/OrvEnvironment.h"
#include "core/OrvNSString.h"
#include "cues/CueMidiInput.h"
#include "cues/CueTriggerInputs.h"
#include "cues/GroupCue.h"
#include "log/TLog.h"
#include "timeline/Timeline.h"

#include <QStringList>
#include <QTimeZone>

#include <cmath>
#include <type_traits>

namespace {

// These three repeat the CueTriggerSource values for Hotkey, WallClock and MIDI and have to change
// with them.
constexpr unsigned triggerSourceHotKey = 9;
constexpr unsigned triggerSourceWallClock = 10;
constexpr unsigned triggerSourceMIDI = 11;

// A wall clock further away than this is re-anchored every reAnchorSeconds, so that a
// long wait follows the system clock rather than the timeline's drift.
constexpr double directScheduleLimit = 60.0;
// Half the limit above, so a reset booked with more than 60 seconds to go still runs at least 30
// seconds before the cue is due.
constexpr double reAnchorSeconds = 30.0;
constexpr double autoLoadDelay = 0.15;

// Level 3 adds the scheduling of wall clocks and the MIDI and hot-key triggers; a wall clock that
// fires or skips its day is already logged at level 2.
bool detailLogging()
{
    return OrvEnvironment::logLevel() >= 3;
}

bool wallClockLogging()
{
    return OrvEnvironment::logLevel() >= 2;
}

// Main thread only, as every wall-clock call.
std::shared_ptr<CueWallClockSource>& wallClockSourceSlot()
{
    static std::shared_ptr<CueWallClockSource> source;
    return source;
}

// The reference points into the installed source, so don't keep it beyond a call that installs
// another one.
const CueWallClockSource& currentWallClockSource()
{
    static const CueWallClockSource systemSource;
    const std::shared_ptr<CueWallClockSource>& injected = wallClockSourceSlot();
    return injected ? *injected : systemSource;
}

// The wall time on a calendar day in the reference's time zone. A time the clocks skip
// that day (the hour lost to daylight saving) is taken as that much time after the
// start of the day, so the trigger fires just after the change instead of never.
QDateTime wallDateOn(const QDateTime& reference, QDate day, int hours, int minutes, int seconds)
{
    const QTimeZone zone = reference.timeZone();
    const QDateTime date(day, QTime(hours, minutes, seconds), zone);
    if (date.isValid()) {
        return date;
    }
    // Counted in elapsed seconds: if the clocks jump from 02:00 to 03:00, 02:30 becomes 9000
    // seconds after midnight, which the clock shows as 03:30.
    return day.startOfDay(zone).addSecs(hours * 3600 + minutes * 60 + seconds);
}

// Every edit of the MIDI trigger stores an edited copy, so that the cue's state records
// a new value. An edit that answers false changes nothing.
template <typename Edit>
void editMidiTrigger(Cue& cue, Edit edit)
{
    MidiTrigger edited = cue.midiTrigger();
    // Only an edit whose result type is exactly bool can refuse; with any other result type the
    // copy is stored unconditionally.
    if constexpr (std::is_same_v<decltype(edit(edited)), bool>) {
        if (!edit(edited)) {
            return;
        }
    } else {
        edit(edited);
    }
    cue.setMidiTrigger(edited);
}

}  // namespace

double CueWallClockSource::clockTimeForDate(const Timeline& timeline, const QDateTime& date) const
{
    // Needs a live timeline, so callers check for one before they convert a date.
    return timeline.clockTimeForDate(date);
}

// The registrations of a cue's trigger inputs. The cue alone owns it, so releasing the
// cue releases it, and that removes the cue from the MIDI distribution and its
// wall-clock callbacks from the timeline. The timeline keeps its targets alive, which is
// why the wall clock is scheduled for a small target of its own that holds the cue
// weakly rather than for the cue.
class CueTriggerListener : public CueMidiDestination {
public:
    class WallClockTarget : public TimelineTarget {
    public:
        enum Action : TimelineAction { Reset = 1, Fire = 2 };
        explicit WallClockTarget(std::weak_ptr<Cue> cue) : m_cue(std::move(cue)) {}
        void performTimelineAction(TimelineAction action, const TimelineTime& time) override
        {
            // The lock keeps the cue alive until the action returns, even if the trigger makes its
            // other owners let go of it.
            const CuePtr cue = m_cue.lock();
            if (!cue) {
                return;
            }
            // Reset works the due time out again and schedules anew; Fire is the callback for the
            // due time itself.
            if (action == Reset) {
                cue->resetWallClockTrigger(time);
            } else if (action == Fire) {
                cue->wallClockTriggerFired(time);
            }
        }
        QString timelineTargetDescription() const override
        {
            const CuePtr cue = m_cue.lock();
            return cue ? cue->description() : TimelineTarget::timelineTargetDescription();
        }

    private:
        std::weak_ptr<Cue> m_cue;
    };

    // The target copies the weak pointer before m_cue moves it away. That relies on
    // wallClockTarget being declared ahead of m_cue, since members are initialised in declaration
    // order.
    explicit CueTriggerListener(std::weak_ptr<Cue> cue)
        : wallClockTarget(std::make_shared<WallClockTarget>(cue)), m_cue(std::move(cue))
    {
    }
    ~CueTriggerListener() override
    {
        leaveMidiDistribution();
        removeWallClockCallbacks();
    }
    CueTriggerListener(const CueTriggerListener&) = delete;
    CueTriggerListener& operator=(const CueTriggerListener&) = delete;

    void receiveMidiMessages(const QList<MidiMessage>& messages) override
    {
        if (const CuePtr cue = m_cue.lock()) {
            cue->receiveMidiMessages(messages);
        }
    }

    void leaveMidiDistribution()
    {
        // Clearing the pointer makes a second call do nothing, and it is also what
        // isMidiTriggerArmed reads.
        if (midiCenter != nullptr) {
            midiCenter->removeDestination(this);
            midiCenter = nullptr;
        }
    }
    void removeWallClockCallbacks()
    {
        // Removal goes to the timeline that took the callback, not to whichever is current now. If
        // that timeline is gone, there is nothing left to remove.
        if (const std::shared_ptr<Timeline> timeline = wallClockTimeline.lock()) {
            timeline->removeAllScheduledCallbacksForTarget(wallClockTarget.get(), Cue::wallClockUserData());
        }
        wallClockTimeline.reset();
    }

    // The distribution the cue is registered with: its workspace's, which outlives it.
    CueMidiDistribution* midiCenter = nullptr;
    OrvNotificationObserver hotKeyObserver;
    // One target for the listener's whole life, because callbacks are removed by its address.
    const std::shared_ptr<WallClockTarget> wallClockTarget;
    // Where the pending wall-clock callback was scheduled.
    std::weak_ptr<Timeline> wallClockTimeline;

private:
    std::weak_ptr<Cue> m_cue;
};

CueTriggerListener& Cue::triggerListener()
{
    // Made on first need, so a cue without trigger inputs carries no listener. The cue must
    // already be owned by a shared pointer: before that weak_from_this is empty, and the listener
    // could never reach its cue.
    if (!m_triggerListener) {
        m_triggerListener = std::make_shared<CueTriggerListener>(weak_from_this());
    }
    return *m_triggerListener;
}

// --- MIDI trigger fields ------------------------------------------------------------------

int Cue::midiTriggerCommand() const
{
    // The number is the status's high half less 8, so 0xB0 gives 3. The default covers 0x80 as
    // well as anything that is not listed.
    switch (m_midiTrigger.status()) {
    case 0x90:
        return 1;
    case 0xA0:
        return 2;
    case 0xB0:
        return 3;
    case 0xC0:
        return 4;
    case 0xD0:
        return 5;
    case 0xE0:
        return 6;
    default:
        return 0;
    }
}

void Cue::setMidiTriggerCommand(int command)
{
    // Pitch bend (6) is reached through the status only.
    if (command != midiTriggerCommand() && command >= 0 && command <= 5) {
        // Rebuilds the status from the number: 3 | 8 is 11, and 11 * 16 is 176, or 0xB0. Command 0
        // gives 0x80 in the same way.
        editMidiTrigger(*this, [command](MidiTrigger& edited) { edited.setStatus((command | 8) * 16); });
    }
}

void Cue::setMidiTriggerStatus(int status)
{
    // The low half must be zero because the channel is set separately through
    // setMidiTriggerChannel; 0x95 is ignored, as is everything from 0xF0 up.
    if (status != m_midiTrigger.status() && status >= 0x80 && status <= 0xE0 && (status & 0x0F) == 0) {
        editMidiTrigger(*this, [status](MidiTrigger& edited) { edited.setStatus(status); });
    }
}

void Cue::setMidiTriggerByte1(int value)
{
    // Checked before the cast to eight bits, which would turn 300 into 44. A value out of range
    // leaves the trigger as it was.
    if (value >= 0 && value <= 127) {
        editMidiTrigger(*this, [value](MidiTrigger& edited) { edited.setByte1(static_cast<std::uint8_t>(value)); });
    }
}

void Cue::setMidiTriggerByte2(int value)
{
    if (value >= 0 && value <= 127) {
        editMidiTrigger(*this, [value](MidiTrigger& edited) { edited.setByte2(static_cast<std::uint8_t>(value)); });
    }
}

void Cue::setMidiTriggerByte1String(const QString& text)
{
    // The setter's answer is passed on, so that text it refuses with false stores nothing.
    editMidiTrigger(*this, [&text](MidiTrigger& edited) { return edited.setByte1WithDisplayString(text); });
}

void Cue::setMidiTriggerByte2String(const QString& text)
{
    editMidiTrigger(*this, [&text](MidiTrigger& edited) { return edited.setByte2WithDisplayString(text); });
}

void Cue::setMidiTriggerChannel(int channel)
{
    if (MidiTrigger::validListenChannel(channel)) {
        editMidiTrigger(*this, [channel](MidiTrigger& edited) { edited.setChannel(channel); });
    }
}

// --- Wall-clock and timecode fields --------------------------------------------------------

int Cue::wallHours12HourFormat() const
{
    // Midnight and noon both read 12, and wallIsPM has to tell them apart; 13 becomes 1 and 23
    // becomes 11.
    if (m_wallHours == 0) {
        return 12;
    }
    return m_wallHours <= 12 ? m_wallHours : m_wallHours - 12;
}

QString Cue::wallClockStringRepresentation() const
{
    // Index 0 is Monday, the same numbering wallDay takes and wallClockTriggerFired uses for its
    // lookup.
    static const char* const dayNames[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    QStringList days;
    for (int day = 0; day < 7; ++day) {
        if (wallDay(day)) {
            days.append(QString::fromLatin1(dayNames[day]));
        }
    }
    // With no day chosen the text is empty, and the result ends after the dash.
    const QString dayText = days.size() == 7 ? QStringLiteral("Every Day") : days.join(QStringLiteral(", "));
    const bool twelveHour = m_wallClockMode == 1;
    const int hours = twelveHour ? wallHours12HourFormat() : m_wallHours;
    // The hour goes in as already converted: five past midnight in twelve-hour mode is formatted
    // from 12 * 3600 + 300 = 43500 seconds, not from 300.
    QString timeText = OrvNSString::stringByFormattingSeconds(hours * 3600.0 + m_wallMinutes * 60.0 + m_wallSeconds, 0, true);
    if (twelveHour) {
        timeText = QStringLiteral("%1 %2").arg(timeText, wallIsPM() ? QStringLiteral("PM") : QStringLiteral("AM"));
    }
    return QStringLiteral("%1 - %2").arg(timeText, dayText);
}

void Cue::captureTimecode()
{
    const CuePtr list = parentList();
    if (!list) {
        return;
    }
    // Without incoming timecode the cue keeps the timecode it has.
    if (const std::optional<OrvTimecode> incoming = list->incomingTimecode()) {
        setTimecode(*incoming);
    }
}

void Cue::setTimecodeFormatFromParentCueList()
{
    const std::shared_ptr<GroupCue> list = std::dynamic_pointer_cast<GroupCue>(parentList());
    if (!list || !list->isCueList()) {
        return;
    }
    const int format = list->smpteFormat();
    // A negative format is sorted out before the cast, which would turn it into a large unsigned
    // number. Both ways of failing end in the one marker test below.
    const OrvFramerate framerate = format >= 0 ? OrvTimecode::framerateForCASMPTEType(static_cast<std::uint32_t>(format))
                                               : OrvFramerate::invalidFramerateMarker();
    if (framerate.isInvalidFramerateMarker()) {
        TLog::error(QStringLiteral("Error: setTimecodeFormatFromParentCueList: Unrecognized format: %1").arg(format));
        return;
    }
    // Converts a copy, so that the cue's own timecode changes only through setTimecode.
    OrvTimecode converted = m_timecode;
    converted.convertToFramerate(framerate, OrvTimecode::KeepLabel);
    setTimecode(converted);
}

// --- Life ----------------------------------------------------------------------------------

void Cue::setDead(bool dead)
{
    // Stored first because both arm calls read it: for a dead cue they only take the registrations
    // down, for a revived one they set them up again if the trigger is in use.
    m_dead = dead;
    armMidiTrigger();
    armWallClockTrigger();
}

// --- MIDI ----------------------------------------------------------------------------------

void Cue::armMidiTrigger()
{
    // Leaving first keeps the listener from being registered twice, and makes this the one call
    // needed after any change: if a condition below no longer holds, the cue simply stays out.
    disarmMidiTrigger();
    if (m_dead || !m_useMIDITrigger || m_workspace == nullptr) {
        return;
    }
    CueMidiDistribution* center = m_workspace->midiDistributionCenter();
    if (center == nullptr) {
        return;
    }
    // Must come before addDestination, since this call is what fills m_triggerListener.
    CueTriggerListener& listener = triggerListener();
    center->addDestination(m_triggerListener);
    listener.midiCenter = center;
}

void Cue::disarmMidiTrigger()
{
    if (m_triggerListener) {
        m_triggerListener->leaveMidiDistribution();
    }
}

bool Cue::isMidiTriggerArmed() const
{
    return m_triggerListener && m_triggerListener->midiCenter != nullptr;
}

void Cue::receiveMidiMessages(const QList<MidiMessage>& messages)
{
    if (m_dead) {
        return;
    }
    for (const MidiMessage& message : messages) {
        // The workspace's channel filter applies only to triggers that use the workspace's
        // channel; the others are left to their own match below.
        if (m_midiTrigger.usesWorkspaceChannel() && m_workspace != nullptr && !m_workspace->permitChannel(message.channel())) {
            continue;
        }
        if (m_midiTrigger.isTriggerForMessage(message)) {
            if (detailLogging()) {
                TLog::log(QStringLiteral("trigger via MIDI: %1").arg(description()));
            }
            // Taken before the trigger moves the playback position on.
            const CuePtr self = shared_from_this();
            const CuePtr next = nextPlaybackPositionAfter(self);
            m_recordWhenTriggered = true;
            trigger(triggerSourceMIDI);
            if (m_workspace != nullptr) {
                m_workspace->scrollCueToMiddle(*this);
            }
            // A cue list that is triggered does not load the next cue ahead.
            if (!isCueList() && next) {
                next->autoLoadSequenceAfterDelay(autoLoadDelay, false);
            }
            // One batch triggers the cue at most once; the messages after the match are not looked
            // at.
            return;
        }
        // A release counts only for a cue that is running or panicking. Without that test, letting
        // go of the key after the cue has ended would trigger it afresh.
        if (secondTriggerAction() != 0 && m_secondTriggerOnRelease && m_midiTrigger.isOffTriggerForMessage(message)
            && (isRunning() || isPanicking())) {
            if (detailLogging()) {
                TLog::log(QStringLiteral("second trigger via MIDI: %1").arg(description()));
            }
            m_recordWhenTriggered = true;
            trigger(triggerSourceMIDI);
            return;
        }
    }
}

// --- Hot key -------------------------------------------------------------------------------

void Cue::updateHotKeyListening()
{
    // Avoids making a listener just to find that there is nothing to listen for. An existing one
    // goes on, as it may hold an observer that has to be dropped.
    if (!m_triggerListener && !(m_useHotKey && !m_hotKey.isEmpty())) {
        return;
    }
    CueTriggerListener& listener = triggerListener();
    listener.hotKeyObserver.reset();
    if (!m_useHotKey || m_hotKey.isEmpty()) {
        return;
    }
    // Held weakly because the cue owns the listener and the listener owns this observer; a strong
    // pointer here would keep the cue alive for ever. The key is not captured either: takeKeyEvent
    // compares with the hot key the cue has when the event arrives.
    const std::weak_ptr<Cue> self = weak_from_this();
    listener.hotKeyObserver = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TovraHotKeyEvent"), nullptr, [self](const OrvNotification& notification) {
            const CuePtr cue = self.lock();
            if (cue && notification.object != nullptr) {
                // The cast is unchecked, so whoever posts this notification must pass a
                // CueKeyEvent as its object.
                cue->takeKeyEvent(*static_cast<const CueKeyEvent*>(notification.object));
            }
        });
}

bool Cue::isListeningForHotKey() const
{
    return m_triggerListener && m_triggerListener->hotKeyObserver.isActive();
}

void Cue::takeKeyEvent(const CueKeyEvent& event)
{
    if (m_dead) {
        return;
    }
    // Both accepted cases break out to the shared trigger code at the end, while an event that is
    // not for this cue returns and leaves the caught mark unset.
    switch (event.type) {
    case CueKeyEvent::Type::KeyDown:
        if (!m_hotKey.matchesKeyEvent(event.key)) {
            return;
        }
        if (detailLogging()) {
            TLog::log(QStringLiteral("trigger via hotkey: %1").arg(description()));
        }
        break;
    case CueKeyEvent::Type::KeyUp:
        // The same conditions as for a MIDI release: a second trigger action, set to act on
        // release, and a cue that is still running or panicking.
        if (secondTriggerAction() == 0 || !m_secondTriggerOnRelease || !m_hotKey.matchesKeyEvent(event.key)
            || !(isRunning() || isPanicking())) {
            return;
        }
        if (detailLogging()) {
            TLog::log(QStringLiteral("second trigger via hotkey: %1").arg(description()));
        }
        break;
    case CueKeyEvent::Type::Other:
        return;
    }
    // Tells the view that posted the event that a cue took it.
    const QString caught = QStringLiteral("hot_key_event_caught");
    OrvEnvironment::setObject(caught, caught);
    m_recordWhenTriggered = true;
    trigger(triggerSourceHotKey);
}

// --- Wall clock ----------------------------------------------------------------------------

QVariantMap Cue::wallClockUserData()
{
    // Marks the wall-clock callbacks. Scheduling and removal must pass the same map, or the
    // removal would not find them.
    return {{QStringLiteral("wallclock"), true}};
}

void Cue::setWallClockSource(std::shared_ptr<CueWallClockSource> source)
{
    // Null brings back the system source. Callbacks already scheduled stay as they are; the new
    // source counts from the next arming.
    wallClockSourceSlot() = std::move(source);
}

void Cue::disarmWallClockTrigger()
{
    if (m_triggerListener) {
        m_triggerListener->removeWallClockCallbacks();
    }
}

void Cue::armWallClockTrigger()
{
    disarmWallClockTrigger();
    const std::shared_ptr<Timeline> timeline = applicationTimeline();
    if (m_dead || !m_useWallClock || !timeline) {
        return;
    }
    const CueWallClockSource& source = currentWallClockSource();
    const QDateTime now = source.currentDateTime();
    // The chosen weekdays play no part here: the callback comes every day, and
    // wallClockTriggerFired decides whether that day counts.
    QDateTime date = wallDateOn(now, now.date(), m_wallHours, m_wallMinutes, m_wallSeconds);
    // At 14:00 a wall time of 09:30 moves to tomorrow, while a time equal to now still counts as
    // today.
    if (date < now) {
        // Tomorrow by the calendar, not 24 hours on: on a day the clocks change the two
        // differ by the hour changed.
        date = wallDateOn(now, now.date().addDays(1), m_wallHours, m_wallMinutes, m_wallSeconds);
    }
    const double clockTime = source.clockTimeForDate(*timeline, date);
    if (detailLogging()) {
        TLog::log(QStringLiteral("%1 : calculated wall clock trigger date for %2:%3:%4 to be %5, at timeline time %6")
                      .arg(description())
                      .arg(m_wallHours)
                      .arg(m_wallMinutes)
                      .arg(m_wallSeconds)
                      .arg(date.toString(Qt::ISODate))
                      .arg(clockTime, 0, 'f', 6));
    }
    armWallClockTriggerForTime(clockTime);
}

void Cue::armWallClockTriggerForTime(double clockTime)
{
    // Repeated here because wallClockTriggerFired calls this directly; it keeps at most one
    // wall-clock callback pending for the cue.
    disarmWallClockTrigger();
    const std::shared_ptr<Timeline> timeline = applicationTimeline();
    if (m_dead || !m_useWallClock || !timeline) {
        return;
    }
    // NaN would fail the comparison below and be scheduled as a firing time, and infinity would
    // reset every 30 seconds without end.
    if (!std::isfinite(clockTime)) {
        TLog::error(QStringLiteral("Error: %1 : the wall clock trigger time is unknown; the trigger is not armed.").arg(description()));
        return;
    }
    CueTriggerListener& listener = triggerListener();
    const double now = timeline->currentTimeInSeconds();
    // A cue due in 100 seconds resets after 30, again with 70 left, and with 40 left is scheduled
    // to fire. Exactly 60 seconds, or a time already past, goes straight to the firing branch.
    if (clockTime - now > directScheduleLimit) {
        if (detailLogging()) {
            // The text spells out the 30 seconds, so it has to change together with
            // reAnchorSeconds.
            TLog::log(QStringLiteral("%1 : scheduling wall clock reset in 30 seconds (current timeline time is %2)")
                          .arg(description())
                          .arg(now, 0, 'f', 6));
        }
        timeline->scheduleCallbackForTarget(listener.wallClockTarget, CueTriggerListener::WallClockTarget::Reset,
                                            wallClockUserData(), now + reAnchorSeconds);
    } else {
        if (detailLogging()) {
            TLog::log(QStringLiteral("%1 : scheduling wall clock trigger for %2 (current timeline time is %3)")
                          .arg(description())
                          .arg(clockTime, 0, 'f', 6)
                          .arg(now, 0, 'f', 6));
        }
        timeline->scheduleCallbackForTarget(listener.wallClockTarget, CueTriggerListener::WallClockTarget::Fire,
                                            wallClockUserData(), clockTime);
    }
    // Remembered so that disarming reaches this timeline even if the application's has been
    // replaced since.
    listener.wallClockTimeline = timeline;
}

void Cue::resetWallClockTrigger(const TimelineTime& time)
{
    (void)time;
    // Starts again from the wall clock instead of the time worked out earlier, so a system clock
    // set in the meantime is taken into account.
    if (!m_dead && m_useWallClock) {
        armWallClockTrigger();
    }
}

void Cue::wallClockTriggerFired(const TimelineTime& time)
{
    if (m_dead || !m_useWallClock || m_remoteControlMode) {
        return;
    }
    const std::shared_ptr<Timeline> timeline = applicationTimeline();
    const CueWallClockSource& source = currentWallClockSource();
    const QDateTime now = source.currentDateTime();
    // 1 Sunday, 2 Monday ... 7 Saturday; the calendar's 0 is a date it cannot place.
    const int isoDay = now.date().dayOfWeek();
    // Monday, ISO day 1, becomes 2, and Sunday, 7, becomes 7 % 7 + 1 = 1. This number serves the
    // range check and the log; the lookup below goes by the ISO day.
    const int weekday = isoDay >= 1 && isoDay <= 7 ? isoDay % 7 + 1 : isoDay;
    bool chosen = false;
    if (weekday >= 1 && weekday <= 7) {
        chosen = wallDay(isoDay - 1);
    } else {
        TLog::error(QStringLiteral("Error: Cue triggered by wall clock on unrecognized weekday: %1 Cue: %2").arg(weekday).arg(description()));
    }
    if (chosen) {
        if (wallClockLogging()) {
            TLog::log(QStringLiteral("trigger via wall clock: %1").arg(description()));
        }
        trigger(triggerSourceWallClock);
    } else if (wallClockLogging() && weekday >= 1 && weekday <= 7) {
        // A day that is not chosen only skips the trigger; the code below still schedules the next
        // day.
        TLog::log(QStringLiteral("wall clock trigger skipped today: %1").arg(description()));
    }
    if (!timeline) {
        return;
    }
    // The same wall time on the next calendar day, counted from the nominal time of this
    // callback so that a late hand-over cannot skip a day.
    const double late = timeline->currentTimeInSeconds() - time.seconds();
    // If 23:59:59 is handed over two seconds late, now is already the next day. Going back two
    // seconds restores the nominal date, and one day on from there is the coming 23:59:59, not the
    // one after it.
    const QDateTime fired = now.addMSecs(-static_cast<qint64>(std::llround(late * 1000.0)));
    const QDateTime next = wallDateOn(now, fired.date().addDays(1), m_wallHours, m_wallMinutes, m_wallSeconds);
    // Schedules the next day's time directly, because armWallClockTrigger would pick today again
    // if the callback came slightly before the wall time. Being normally about a day off, this
    // books a reset in 30 seconds, and by then today's time has passed.
    armWallClockTriggerForTime(source.clockTimeForDate(*timeline, next));
}
