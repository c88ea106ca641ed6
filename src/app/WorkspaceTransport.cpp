// GO and the show-wide transport of a workspace, the running-cue lists and the
// playback events they report.

#include "app/Workspace.h"
#include "app/WorkspacePlaybackEvent.h"

#include "core/OrvHostClock.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueTriggerSource.h"
#include "log/TLog.h"
#include "timeline/Timeline.h"

#include <QTimer>

#include <algorithm>

namespace {
const QString startSynced = QStringLiteral("TovraStartSyncedActions");
const QString stopSynced = QStringLiteral("TovraStopSyncedActions");

TimelineTime applicationTimelineTime(const QVariantMap& userData = {})
{
    return Timeline::currentTimeOfTimeline(Cue::applicationTimeline(), userData);
}

// Sets the flag only on a real append and leaves it alone otherwise, so a caller that has already
// set it for another list keeps that result. The caller must initialise it.
void appendOnce(QList<CuePtr>& list, const CuePtr& cue, bool* appended)
{
    if (!list.contains(cue)) {
        list.append(cue);
        *appended = true;
    }
}
}  // namespace

// A clock handed to the workspace replaces the host clock, and the double GO window is measured
// with whichever is in use. Both host values become doubles before the division, which keeps the
// fraction: 2,500,000,000 ns gives 2.5 s.
double Workspace::transportNow() const
{
    if (m_transportClock) {
        return m_transportClock();
    }
    return static_cast<double>(OrvHostClock::now()) / static_cast<double>(OrvHostClock::nanosecondsPerSecond);
}

// The setting is read on each call, so a change counts from the next GO. A missing value fails the
// conversion and gives 0. The result is rounded to float precision and widened again, so 0.1 comes
// back as about 0.1000000015.
double Workspace::minTimeBetweenGOs() const
{
    const QVariant value = m_settings.generalValue(QStringLiteral("minTimeBetweenGOs"));
    bool ok = false;
    const double seconds = value.toDouble(&ok);
    // A negative or unreadable window would refuse nothing anyway; keep it at none.
    return ok && seconds > 0.0 ? static_cast<double>(static_cast<float>(seconds)) : 0.0;
}

// The comparison is strict, so a GO exactly at the end of the window is allowed. With a last GO at
// 10.0 and a window of 0.5, the time 10.3 is inside and 10.5 is outside. Before the first GO there
// is no window.
bool Workspace::isInDoubleGoWindow() const
{
    return m_lastTimeFired && transportNow() - *m_lastTimeFired < minTimeBetweenGOs();
}

double Workspace::doubleGoWindowRemaining() const
{
    const double minimum = minTimeBetweenGOs();
    if (!m_lastTimeFired || minimum <= 0.0) {
        return 0.0;
    }
    const double now = transportNow();
    if (now - *m_lastTimeFired >= minimum) {
        return 0.0;
    }
    // With a last GO at 10.0, a window of 0.5 and a time of 10.2, about 0.3 remains. If the clock
    // reads earlier than the last GO, say 9.8, the sum would be 0.7, and the clamp holds it to
    // 0.5.
    return std::clamp(*m_lastTimeFired + minimum - now, 0.0, minimum);
}

// The actions run before this returns, so callers can let their lambdas capture locals by
// reference.
void Workspace::bracketSyncedActions(const std::function<void()>& actions)
{
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    center.post(startSynced, this);
    actions();
    center.post(stopSynced, this);
}

// The show-wide actions pass a null cue, so a handler has to accept one. A remote workspace
// reports nothing here.
void Workspace::notifyWithPlaybackEvent(int code, const CuePtr& cue)
{
    if (m_isRemote || !m_playbackEventHandler) {
        return;
    }
    m_playbackEventHandler(code, cue);
}

// --- GO ------------------------------------------------------------------------------------

void Workspace::go(unsigned source)
{
    go(currentCueList(), false, source);
}

void Workspace::auditionGo(unsigned source)
{
    go(currentCueList(), true, source);
}

void Workspace::go(const CuePtr& cueList, unsigned source)
{
    go(cueList, false, source);
}

void Workspace::auditionGo(const CuePtr& cueList, unsigned source)
{
    go(cueList, true, source);
}

// The other overloads end here. A list that is null or not a group, or one with nothing on deck,
// returns before the clock is read, so such a GO neither logs nor opens a double GO window.
void Workspace::go(const CuePtr& cueList, bool auditioning, unsigned source)
{
    auto list = std::dynamic_pointer_cast<GroupCue>(cueList);
    if (!list) {
        return;
    }
    // Held from before the trigger, so that the event at the end names the cue that stood on deck
    // when GO was pressed, wherever the position is by then.
    const CuePtr onDeck = list->playbackPosition();
    if (!onDeck) {
        return;
    }
    // One reading serves both the test and the stamp below. A refused GO leaves the stamp alone,
    // so repeated presses do not lengthen the window: after a GO at 10.0 with a window of 0.5, a
    // press at 10.4 is refused and one at 10.6 passes.
    const double now = transportNow();
    if (m_lastTimeFired && now - *m_lastTimeFired < minTimeBetweenGOs()) {
        TLog::log(QStringLiteral("Double GO protection. GO ignored for cue: %1").arg(onDeck->description()));
        OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraDoubleGoProtection"), this);
        // The text is copied because the lambda runs from the event loop after this call has
        // returned.
        const QString refused = onDeck->displayNumberAndName();
        // Queued to be posted when idle, so the log window records it outside the GO.
        QTimer::singleShot(0, [refused] {
            OrvNotificationCenter::defaultCenter().post(QStringLiteral("LogDoubleGoProtection"), nullptr,
                                                        {{QStringLiteral("object"), refused}});
        });
        return;
    }
    // Stamped before the trigger, so a GO that arrives while the list is being triggered already
    // falls inside the window. Auditions stamp it too, and the one stamp covers the whole
    // workspace, not a single list.
    m_lastTimeFired = now;

    const TimelineTime time = applicationTimelineTime({{QStringLiteral("auditioning"), auditioning}});
    if (OrvEnvironment::logLevel() > 1) {
        TLog::log(QStringLiteral("%1 %2 : %3")
                      .arg(auditioning ? QStringLiteral("AUDITION GO") : QStringLiteral("GO"), time.description(), list->description()));
    }
    OrvNotificationCenter::defaultCenter().post(QStringLiteral("TovraWorkspaceWillGo"), this);
    bracketSyncedActions([&] { list->trigger(time, source); });
    if (m_controller) {
        m_controller->workspaceDidGo();
    }
    notifyWithPlaybackEvent(auditioning ? TovraPlaybackEventAuditionGo : TovraPlaybackEventGo, onDeck);
}

// --- Show-wide actions ---------------------------------------------------------------------

void Workspace::pause()
{
    // A copy, so that changes to the member while cues are being paused cannot disturb the loop.
    // The single time read below makes the cues pause at the same instant.
    const QList<CuePtr> cues = m_theRunningCues;
    const TimelineTime time = applicationTimelineTime();
    bracketSyncedActions([&] {
        for (const CuePtr& cue : cues) {
            cue->pause(time);
        }
    });
    notifyWithPlaybackEvent(TovraPlaybackEventPauseAll, nullptr);
}

void Workspace::resume()
{
    // Taken from the wider list, since cues that are paused are the ones to resume and the running
    // list need not hold them.
    const QList<CuePtr> cues = m_runningOrPausedCues;
    const TimelineTime time = applicationTimelineTime();
    bracketSyncedActions([&] {
        for (const CuePtr& cue : cues) {
            cue->resume(time);
        }
    });
    // A list or cart paused as a whole never joins the running cues, and resuming it would
    // be a GO; with its cues resumed it is simply no longer paused.
    for (const auto& list : cueLists()) {
        list->forgetPause();
    }
    notifyWithPlaybackEvent(TovraPlaybackEventResumeAll, nullptr);
}

void Workspace::stop()
{
    const QList<CuePtr> cues = m_runningOrPausedCues;
    bracketSyncedActions([&] {
        for (const CuePtr& cue : cues) {
            cue->stop();
        }
    });
    // Cue lists are kept out of the running lists by registerRunningCue, so the loop above does
    // not reach them and they are stopped here.
    for (const auto& list : cueLists()) {
        list->stop();
    }
    notifyWithPlaybackEvent(TovraPlaybackEventStopAll, nullptr);
}

void Workspace::hardStop()
{
    const QList<CuePtr> cues = m_runningOrPausedCues;
    bracketSyncedActions([&] {
        for (const CuePtr& cue : cues) {
            cue->hardStop();
        }
    });
    for (const auto& list : cueLists()) {
        list->hardStop();
    }
    notifyWithPlaybackEvent(TovraPlaybackEventHardStopAll, nullptr);
}

void Workspace::reset()
{
    const auto lists = cueLists();
    bracketSyncedActions([&] {
        for (const auto& list : lists) {
            list->reset();
        }
    });
    notifyWithPlaybackEvent(TovraPlaybackEventResetAll, nullptr);
}

void Workspace::panic()
{
    // A negative time stands for no time given, which makes each list use its own panic() instead
    // of a stated duration.
    panicInTime(-1.0);
}

void Workspace::panicInTime(std::optional<double> seconds)
{
    // Zero is kept as a real duration: 0.0 goes to panicInTime(0.0), while -1.0 and an empty value
    // both end in panic().
    if (seconds && *seconds < 0.0) {
        seconds.reset();
    }
    // Used for the log line only. With no active cue the line is left out, but the lists still
    // panic and the event is still sent.
    const qsizetype active = m_runningOrPausedCues.size();
    if (active > 0 && OrvEnvironment::logLevel() > 0) {
        TLog::log(QStringLiteral("panic %1 cue%2 in workspace '%3'")
                      .arg(QString::number(active), active == 1 ? QString() : QStringLiteral("s"), displayName()));
    }
    const auto lists = cueLists();
    bracketSyncedActions([&] {
        for (const auto& list : lists) {
            if (seconds) {
                list->panicInTime(*seconds);
            } else {
                list->panic();
            }
        }
    });
    // Video outputs, grids and guides and audio test cues stop here once those
    // subsystems exist.
    notifyWithPlaybackEvent(TovraPlaybackEventPanicAll, nullptr);
}

// --- Running cues --------------------------------------------------------------------------

void Workspace::registerRunningCue(const CuePtr& cue)
{
    // Keeps the containers out of the running lists: cue lists, the root by pointer or by ID, and
    // carts at the top level. A cart inside another group has a parent other than the root and is
    // registered like a cue.
    if (!cue || cue->isCueList() || cue.get() == m_cueListsCue.get() || cue->uniqueID() == GroupCue::rootUniqueID()
        || (cue->isCueCart() && (!cue->parentCue() || cue->parentCue() == m_cueListsCue))) {
        return;
    }
    if (m_isRemote) {
        return;
    }
    // Becomes true when either list grows. A cue in the running-or-paused list but not in the
    // running list still counts as started, while a cue already in both causes no event and no
    // polling.
    bool appended = false;
    if (!m_theRunningCues.contains(cue)) {
        m_theRunningCues.append(cue);
        appended = true;
        notifyWithPlaybackEvent(TovraPlaybackEventCueStarted, cue);
    }
    appendOnce(m_runningOrPausedCues, cue, &appended);
    if (m_controller && m_controller->collaboratorCount() > 0) {
        m_controller->updateStatusStateForCue(cue);
    }
    if (appended && m_controller) {
        m_controller->pollRunningCues();
    }
}

void Workspace::runningCuesDidStop(const QList<CuePtr>& cues)
{
    if (cues.isEmpty()) {
        return;
    }
    // The events go out before the removal, so a handler still finds the stopped cues in the
    // running list. The running-or-paused list is left to pollRunningAndPausedCues().
    for (const CuePtr& cue : cues) {
        notifyWithPlaybackEvent(TovraPlaybackEventCueStopped, cue);
    }
    for (const CuePtr& cue : cues) {
        m_theRunningCues.removeAll(cue);
    }
}

void Workspace::pollRunningAndPausedCues()
{
    m_runningOrPausedCues.removeIf([](const CuePtr& cue) { return !cue->isRunning() && !cue->isPaused(); });
}

void Workspace::setActiveCueIDs(const QStringList& uniqueIDs)
{
    // Rebuilt in the order of the IDs, without unknown cues or repeats: A, B, A, X with no cue X
    // gives A, B. The running list is not touched.
    m_runningOrPausedCues.clear();
    for (const QString& uniqueID : uniqueIDs) {
        if (const CuePtr cue = cueWithUniqueID(uniqueID); cue && !m_runningOrPausedCues.contains(cue)) {
            m_runningOrPausedCues.append(cue);
        }
    }
}

void Workspace::timelineWillTriggerEvents(Timeline& timeline)
{
    (void)timeline;
    // The opening half of the pair that bracketSyncedActions posts. The timeline runs its events
    // between two separate calls, so timelineDidTriggerEvents() has to post the closing half.
    OrvNotificationCenter::defaultCenter().post(startSynced, this);
}

void Workspace::timelineDidTriggerEvents(Timeline& timeline)
{
    (void)timeline;
    OrvNotificationCenter::defaultCenter().post(stopSynced, this);
}

void Workspace::logCueTrigger(Cue& cue, const TimelineTime& time, unsigned source)
{
    if (cue.isCueList() || cue.isCueCart()) {
        return;
    }
    // A source without a name is logged as its number, so the line still tells sources apart.
    const QString sourceName = orvTriggerSourceString(source);
    TLog::log(QStringLiteral("Triggered %1 (%2) at %3").arg(cue.displayNumberAndName(), sourceName.isEmpty() ? QString::number(source) : sourceName,
                                                            QString::number(time.seconds(), 'f', 3)));
}
