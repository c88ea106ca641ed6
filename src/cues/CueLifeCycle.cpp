// The cue life cycle: trigger, start, act, continue, pause, resume, stop, panic, duck.

#include "cues/Cue.h"

#include "core/OrvEnvironment.h"
#include "core/OrvHostClock.h"
#include "core/OrvMainThread.h"
#include "core/OrvNSString.h"
#include "cues/CueContainer.h"
#include "cues/CueTriggerSource.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

namespace {

// The audition flag travels in a time's user data rather than as an argument, so it reaches
// delayed callbacks and the next cue of a sequence along with the time itself.
const QString auditioningKey = QStringLiteral("auditioning");
const QString chainTokenKey = QStringLiteral("triggerChainToken");
// Scheduled callbacks carry the running token of the start that made them. Comparing it with the
// cue's present token is how callBackToAct and callBackToContinue tell a live callback from one
// left over by an earlier start.
const QString runningTokenKey = QStringLiteral("runningToken");

const QString runningDidChange = QStringLiteral("TovraCueStatusIsRunningDidChange");
const QString loadedDidChange = QStringLiteral("TovraCueStatusIsLoadedDidChange");
const QString pausedDidChange = QStringLiteral("TovraCueStatusIsPausedDidChange");
const QString panickingDidChange = QStringLiteral("TovraCueStatusIsPanickingDidChange");
const QString tailingOutDidChange = QStringLiteral("TovraCueStatusIsTailingOutDidChange");
const QString crossfadingOutDidChange = QStringLiteral("TovraCueStatusIsCrossfadingOutDidChange");
const QString auditioningDidChange = QStringLiteral("TovraCueStatusIsAuditioningDidChange");

// Guards the reference below, which is weak: the cues use the application timeline without keeping
// it alive, so callers of applicationTimeline must expect null.
std::mutex applicationTimelineMutex;
std::weak_ptr<Timeline> applicationTimelineRef;

// A time without the key yields an invalid QVariant, which reads as false: a plain time counts as
// a real run, not an audition.
bool auditioningOf(const TimelineTime& time)
{
    return time.userData().value(auditioningKey).toBool();
}

QString auditionPrefix(bool auditioning)
{
    return auditioning ? QStringLiteral("audition ") : QString(QLatin1String(""));
}

bool detailLogging()
{
    return OrvEnvironment::logLevel() >= 3;
}

// Host nanoseconds between two readings as seconds, negative when `to` is earlier.
double secondsBetween(std::uint64_t from, std::uint64_t to)
{
    // The readings are unsigned, so the smaller is subtracted from the larger and the sign put
    // back afterwards. From 5,000,000,000 to 3,000,000,000 gives -2.0; a direct subtraction would
    // wrap round to a huge positive number.
    constexpr double perSecond = static_cast<double>(OrvHostClock::nanosecondsPerSecond);
    return to >= from ? static_cast<double>(to - from) / perSecond : -static_cast<double>(from - to) / perSecond;
}

QString loopMessage(const Cue& cue)
{
    return QStringLiteral(
               "Error: %1 was triggered by a chain of cues that it started itself, with no waits in between. "
               "Breaking the loop.")
        .arg(cue.description());
}

}  // namespace

// --- Application timeline ----------------------------------------------------------------

std::shared_ptr<Timeline> Cue::applicationTimeline()
{
    std::lock_guard lock(applicationTimelineMutex);
    return applicationTimelineRef.lock();
}

void Cue::setApplicationTimeline(const std::shared_ptr<Timeline>& timeline)
{
    std::lock_guard lock(applicationTimelineMutex);
    applicationTimelineRef = timeline;
}

// --- Helpers -------------------------------------------------------------------------------

CuePtr Cue::parentCue() const
{
    // A cast across the class hierarchy, from the container side of a group to its cue side. The
    // result is null when the parent has gone or was not set.
    return std::dynamic_pointer_cast<Cue>(m_parent.lock());
}

void Cue::setParent(const std::weak_ptr<CueContainer>& parent)
{
    m_parent = parent;
    // An idle cue tells its new group later, when it starts.
    if (!parent.expired() && isRunning()) {
        runningMayHaveStarted();
    }
}

// Tells the group to look at this child in its running check. Both places that call startAction
// follow it with this call, as does setParent for a cue that is already running; without it the
// group would not know to ask the child.
void Cue::runningMayHaveStarted() const
{
    if (const std::shared_ptr<CueContainer> group = m_parent.lock()) {
        group->childMayBeRunning(*this);
    }
}

std::shared_ptr<CueContainer> Cue::playlistParent() const
{
    std::shared_ptr<CueContainer> group = m_parent.lock();
    return group && group->isPlaylist() ? group : nullptr;
}

// Packs a request made on a remote copy of a cue and hands it to the workspace. Callers return
// straight afterwards and leave the local state alone. Without a workspace the request is dropped.
void Cue::forwardRemote(CueRemoteRequest request, const TimelineTime& time, unsigned source,
                        std::optional<double> seconds, const QVariantMap& userData)
{
    if (m_workspace == nullptr) {
        return;
    }
    CueRemoteCall call;
    call.request = request;
    call.time = time;
    call.source = source;
    call.seconds = seconds;
    call.userData = userData;
    m_workspace->forwardRemoteCueRequest(*this, call);
}

void Cue::restartAfterOneMillisecond(const TimelineTime& time, bool unlessPanickingInPlaylist)
{
    // A restart carries the chain of the trigger that asked for it. When the restart's
    // own start leads back to a restart of this cue in that chain, every round would ask
    // for the same restart again one millisecond later, for ever: that request is the
    // loop. Separate triggers in one chain that each restart the cue are not.
    const QString chain = time.userData().value(chainTokenKey).toString();
    // A first trigger from outside carries no chain, so its restart runs with an empty marker. The
    // start inside then creates chain A; if that leads back here, a second restart is posted and
    // runs marked with A. When that one leads back again with A, the two match and the loop ends.
    if (!chain.isEmpty() && chain == m_restartingInChain) {
        TLog::error(loopMessage(*this));
        if (!isRunning()) {
            stop();
        }
        return;
    }
    std::weak_ptr<Cue> weak = weak_from_this();
    auto work = [weak, time, unlessPanickingInPlaylist] {
        // The cue may be deleted or marked dead during the millisecond of delay, so the work holds
        // it weakly and checks again.
        CuePtr cue = weak.lock();
        if (!cue || cue->m_dead) {
            return;
        }
        // Asked when the work runs, not when it was requested, since a panic may begin in between.
        // A playlist child that is being panicked must not come back to life through its second
        // trigger.
        if (unlessPanickingInPlaylist && cue->playlistParent() && cue->isPanicking()) {
            return;
        }
        // The marker is held just while the hard stop and start run. Putting the outer value back,
        // instead of clearing it, keeps the marker right for a restart that runs inside another
        // one.
        const QString outer = std::exchange(cue->m_restartingInChain, time.userData().value(chainTokenKey).toString());
        cue->hardStop();
        cue->start(time);
        cue->m_restartingInChain = outer;
    };
    if (std::shared_ptr<Timeline> timeline = time.timeline()) {
        timeline->clock()->performOnMainThreadAfter(0.001, std::move(work));
    } else {
        OrvMainThread::post(std::move(work));
    }
}

double Cue::secondsSinceActionStarted() const
{
    std::uint64_t now = 0;
    // The application timeline's clock is preferred over the plain host clock, so that a timeline
    // with its own notion of now gives matching readings. The result has meaning only between a
    // start and destroyStartTime, which sets the start reading back to 0.
    if (std::shared_ptr<Timeline> timeline = applicationTimeline()) {
        now = timeline->clock()->hostTimeNow();
    } else {
        now = OrvHostClock::now();
    }
    return secondsBetween(m_hostTimeWhenActionStarted, now);
}

// The way back in for callbacks given to scheduleCallbackForTarget. Acting and continuing check
// the running token themselves, so a late callback is harmless to them; unknown actions are
// ignored.
void Cue::performTimelineAction(TimelineAction action, const TimelineTime& time)
{
    switch (action) {
    case CueTimelineActionAct:
        callBackToAct(time);
        break;
    case CueTimelineActionContinue:
        callBackToContinue(time);
        break;
    case CueTimelineActionStartCrossfadeOut:
        startCrossfadeOut(time);
        break;
    default:
        break;
    }
}

// --- Tokens ----------------------------------------------------------------------------------

void Cue::createRunningToken()
{
    // A fresh UUID for every start cancels the callbacks of earlier starts without having to find
    // them in the timeline: their token no longer matches.
    setRunningToken(OrvNSString::stringUUID());
}

void Cue::destroyRunningToken()
{
    setRunningToken(QString());
}

void Cue::destroyLoadTime()
{
    // The -1.0 stands for no load so far and must differ from 0.0, which is a real load to the
    // beginning. loadAtUserData and stopChangesNothing both test for it.
    m_lastLoadTime = -1.0;
    m_loadTime.reset();
    m_fileLoadTime.reset();
}

void Cue::destroyLoadToken()
{
    setLoadToken(QString());
}

void Cue::destroyStartTime()
{
    m_hostTimeWhenActionStarted = 0;
    m_sharedTimelineTimeInSecondsWhenActionStarted.reset();
}

// --- Trigger ---------------------------------------------------------------------------------

void Cue::trigger(unsigned source)
{
    if (m_dead) {
        return;
    }
    const QVariantMap userData{{auditioningKey, m_workspace != nullptr && m_workspace->doAudition()}};
    const TimelineTime time = Timeline::currentTimeOfTimeline(applicationTimeline(), userData);
    const void* object = m_workspace != nullptr ? m_workspace->notificationObject() : nullptr;
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    // The two notices bracket the whole synchronous part of the trigger, so whatever starts
    // without a wait falls between them. A return placed between them would leave the bracket
    // open.
    center.post(QStringLiteral("TovraStartSyncedActions"), object);
    trigger(time, source);
    center.post(QStringLiteral("TovraStopSyncedActions"), object);
}

// Decides whether a trigger starts the cue, restarts it, or runs its second trigger action. The
// order of the checks matters: a remote copy forwards before anything local is touched, and a
// skipped cue returns before it is logged or recorded.
void Cue::trigger(const TimelineTime& time, unsigned source)
{
    if (m_dead) {
        return;
    }
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Trigger, time, source);
        return;
    }
    if (isDisarmedAndSkipped()) {
        return;
    }
    if (m_workspace != nullptr) {
        m_workspace->logCueTrigger(*this, time, source);
        // Recording is asked for once: the flag is cleared on the first trigger that gets this
        // far, and later triggers are not registered.
        if (m_recordWhenTriggered) {
            m_workspace->registerForRecording(*this, time);
            m_recordWhenTriggered = false;
        }
    }

    const bool aud = auditioningOf(time);
    // A real trigger must not join an audition in progress, so the cue, or a group with
    // auditioning children, is hard-stopped and started anew. Lists and carts are left out, as
    // their children run independently of one another.
    if (!isCueList() && !isCueCart() && !aud && (isAuditioning() || isChildAuditioning())) {
        restartAfterOneMillisecond(time, false);
        return;
    }

    const int action = secondTriggerAction();
    // A second trigger action applies while the cue runs and replaces the start altogether. With
    // action 0 the trigger falls through to start, which itself turns away a running cue unless it
    // is a group that may start again.
    if (action != 0 && isRunning()) {
        switch (action) {
        case 1:
            panic();
            break;
        case 2:
            stop();
            break;
        case 3:
            hardStop();
            break;
        case 4:
            // The one restart that gives way to a panic in a playlist; the other two requests in
            // this method restart regardless.
            restartAfterOneMillisecond(time, true);
            break;
        case 5:
            if (canDevamp()) {
                devamp();
            }
            break;
        case 6:
        case 7:
            if (auto* group = dynamic_cast<CueContainer*>(this); group != nullptr && group->isPlaylist()) {
                if (action == 6) {
                    group->playlistAdvanceNext(time);
                } else {
                    group->playlistAdvancePrevious(time);
                }
            }
            break;
        default:
            break;
        }
        return;
    }

    // A cue that is fading in a panic or tailing out has to be cut off before it can start
    // cleanly, hence the restart. A paused tail can be picked up directly, and a group is started
    // in any case.
    if (isGroup() || (!isPanicking() && (!isTailingOut() || isPaused()))) {
        start(time);
    } else {
        restartAfterOneMillisecond(time, false);
    }
}

// --- Start -----------------------------------------------------------------------------------

void Cue::start()
{
    start(Timeline::currentTimeOfTimeline(applicationTimeline(), {}));
}

// Loads the cue if needed, gives this run its token, then schedules the act callback or calls it
// at once. A time without a timeline is refused, because the waits could not be placed on any
// clock.
void Cue::start(const TimelineTime& time)
{
    if (m_dead) {
        return;
    }
    const std::shared_ptr<Timeline> timeline = time.timeline();
    if (!timeline) {
        TLog::error(QStringLiteral("Error: start wasn't provided a nominal time: %1").arg(description()));
        return;
    }
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Start, time);
        return;
    }
    const bool aud = auditioningOf(time);
    if (detailLogging()) {
        TLog::log(QStringLiteral("   %1start %2 at time %3").arg(auditionPrefix(aud), description(), time.description()));
    }
    if (isRunning()) {
        // A group can be running through its children after its own waits are over, which shows in
        // the empty token, and may then start again. The exception is an audition start on a group
        // that is running for real: it is refused unless the group is a list or cart.
        const bool groupMayStartAgain =
            isGroup() && runningToken().isEmpty() && (isCueList() || isCueCart() || !aud || isAuditioning());
        if (!groupMayStartAgain) {
            return;
        }
    }

    // The chain token marks the synchronous chain of starts this start belongs to; the
    // cue holds it only while this call runs, so meeting it again means a loop.
    TimelineTime chained = time;
    QString chain = time.userData().value(chainTokenKey).toString();
    if (!chain.isEmpty()) {
        // Say cue A continues without waits to B, and B continues to A. A's start has not returned
        // when B triggers it, so A still holds the chain's token and the loop is caught here. With
        // a wait in between, A's start has returned and given the token back, so the same sequence
        // may cycle.
        if (chain == triggerChainToken()) {
            TLog::error(loopMessage(*this));
            if (!isRunning()) {
                stop();
            }
            return;
        }
    } else {
        // The first start of a chain makes the token and puts it in a copy of the time, from where
        // it reaches each cue started with that time.
        chain = OrvNSString::stringUUID();
        QVariantMap data = time.mutableUserData();
        data.insert(chainTokenKey, chain);
        chained = TimelineTime::duplicateTimelineTime(time, data);
    }
    const QString outerChain = triggerChainToken();
    setTriggerChainToken(chain);

    // A paused cue already has its position in m_loadTime, and loading it here would throw that
    // away. Otherwise an unloaded cue is loaded to 0, and one loaded for the other audition state
    // may be loaded again at the same position.
    if (!m_wasPaused) {
        if (!isLoaded()) {
            loadAtUserData(0.0, chained.userData());
        } else if (aud != isAuditioning() && shouldReloadOnStart()) {
            loadAtUserData(m_lastLoadTime, chained.userData());
        }
    }
    // Has to come before the act callback is scheduled: it removes the callbacks of the playlist's
    // current cue, and that can be this very cue.
    startActionInPlaylist(chained);

    // Created after the loading above, because loadAtUserData turns away a running cue that is not
    // a group.
    createRunningToken();
    QVariantMap data = chained.mutableUserData();
    data.insert(runningTokenKey, runningToken());

    // The start is dated back by the loaded position, so the stored host time is that of position
    // 0, pre-wait included. A cue loaded to 4 s and started at clock time 10 gets the host time of
    // clock time 6, and secondsSinceActionStarted reads 4 from the outset.
    const double loaded = m_loadTime.value_or(0.0);
    m_hostTimeWhenActionStarted = timeline->hostTimeAtClockTime(chained.seconds() - loaded);
    const std::shared_ptr<Timeline> application = applicationTimeline();
    if (timeline == application) {
        m_sharedTimelineTimeInSecondsWhenActionStarted = chained.seconds();
    } else if (application) {
        m_sharedTimelineTimeInSecondsWhenActionStarted = application->currentTimeInSeconds();
    } else {
        m_sharedTimelineTimeInSecondsWhenActionStarted.reset();
    }

    // With a pre-wait of 3 s and a load to 1 s, the action is due in 2 s. Loaded to 5 s the
    // difference is -2, so the pre-wait is already over and the cue acts at once.
    const double untilAct = preWait() - loaded;
    if (untilAct > 0) {
        timeline->scheduleCallbackForTarget(shared_from_this(), CueTimelineActionAct, data, chained.seconds() + untilAct);
    } else {
        // Without waits this call can run right through the continue point and trigger the next
        // cues before it returns. By the lines below, the running token may be gone again.
        callBackToAct(TimelineTime::duplicateTimelineTime(chained, data));
    }

    registerAsRunningWithWorkspace();
    enqueueCueNotification(runningDidChange);
    // Normally none: a start nested in another chain's start of this cue (a fresh
    // trigger inside it) gives the outer chain its token back.
    setTriggerChainToken(outerChain);
}

// Makes this cue the playlist's current one and crossfades from the cue that was. Outside a
// playlist it does nothing.
void Cue::startActionInPlaylist(const TimelineTime& time)
{
    const std::shared_ptr<CueContainer> playlist = playlistParent();
    if (!playlist) {
        return;
    }
    if (m_wasPaused) {
        // On a resume the playlist's position is left as it is and goes in as the incoming cue,
        // with this cue as the outgoing one.
        playlist->playlistCrossfadeToCue(playlist->playlistPosition(), shared_from_this(), time);
        return;
    }
    CuePtr position = playlist->playlistPosition();
    if (position) {
        if (std::shared_ptr<Timeline> application = applicationTimeline()) {
            // The outgoing cue may still have a continue or a crossfade-out waiting on the
            // timeline. Left there, its continue would trigger a further cue after this one has
            // taken over.
            application->removeAllScheduledCallbacksForTarget(position.get());
        }
    }
    playlist->playlistCrossfadeToCue(shared_from_this(), position, time);
    playlist->setPlaylistPosition(shared_from_this());
}

// Maps the scope setting to the group whose cues are to be faded and stopped: 1 the direct parent,
// 2 the cue list, 3 the parent of that list. Null means that nobody else is touched, as with 0 and
// unknown values.
std::shared_ptr<CueContainer> Cue::containerForFadeAndStopOthers(int scope) const
{
    switch (scope) {
    case 1:
        return m_parent.lock();
    case 2:
        return std::dynamic_pointer_cast<CueContainer>(parentList());
    case 3:
        if (CuePtr list = parentList()) {
            return list->parent();
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// The end of the pre-wait: starts the action if the cue is able to act, then schedules the
// continue point or goes to it at once.
void Cue::callBackToAct(const TimelineTime& time)
{
    if (m_dead) {
        return;
    }
    const bool aud = auditioningOf(time);
    if (detailLogging()) {
        TLog::log(QStringLiteral("   %1callBackToAct %2 at time %3").arg(auditionPrefix(aud), description(), time.description()));
    }
    const QString token = runningToken();
    // After a stop or pause during the pre-wait the cue's token is empty; after a new start it is
    // a different one. Either way this callback belongs to a run that is over and must not start
    // the action.
    if (token.isEmpty() || time.userData().value(runningTokenKey).toString() != token) {
        return;
    }
    // A group acts even when broken, so its warnings are not asked for here: collecting
    // them walks every child, and the first GO of a long list would pay for that walk.
    if (m_armed && (isGroup() || !isBroken()) && !m_remoteControlMode) {
        if (OrvEnvironment::logLevel() >= 2) {
            TLog::log(QStringLiteral("   %1start action for %2").arg(auditionPrefix(aud), description()));
        }
        // Others are faded and ducked before this cue's own action starts. The cue passes itself
        // as the lead so that it can be spared, as soloActionCue does.
        if (std::shared_ptr<CueContainer> scope = containerForFadeAndStopOthers(fadeAndStopOthers())) {
            scope->soloCue(shared_from_this(), fadeAndStopOthersTime());
        }
        if (duckOthers()) {
            duckOthersToLevel(m_duckLevel, m_duckTime);
        }
        if (!aud && m_useSecondColor) {
            setLiveColorName(m_secondColorName);
        }
        // The group is told after the action has started, since it keeps looking at a child only
        // until it finds it idle.
        startAction(time);
        runningMayHaveStarted();
    }
    // Cleared this late so that code run by startAction still meets the cue as paused. It is
    // cleared for a cue that could not act as well, and such a cue still runs its post-wait and
    // continues.
    m_wasPaused = false;

    const double loaded = m_loadTime.value_or(0.0);
    // The part of the loaded position beyond the pre-wait has used up post-wait. With a pre-wait
    // of 2 s, a post-wait of 5 s and a load to 4 s, 5 - 2 = 3 s remain; loaded to 1 s, the full 5
    // s remain.
    const double untilContinue = logicalPostWait() - std::max(0.0, loaded - preWait());
    if (untilContinue > 0) {
        if (std::shared_ptr<Timeline> timeline = time.timeline()) {
            // The user data goes along unchanged because it holds the running token that
            // callBackToContinue checks.
            timeline->scheduleCallbackForTarget(shared_from_this(), CueTimelineActionContinue, time.userData(),
                                                time.seconds() + untilContinue);
            return;
        }
    }
    callBackToContinue(time);
}

// The end of the post-wait: closes this run's waiting phase and triggers the next cue. The action
// itself may go on running after this.
void Cue::callBackToContinue(const TimelineTime& time)
{
    if (m_dead) {
        return;
    }
    if (detailLogging()) {
        TLog::log(QStringLiteral("   %1callBackToContinue %2 at time %3")
                      .arg(auditionPrefix(auditioningOf(time)), description(), time.description()));
    }
    const QString token = runningToken();
    if (token.isEmpty() || time.userData().value(runningTokenKey).toString() != token) {
        return;
    }
    // The token goes before the next cue is triggered. A sequence that leads back here then does
    // not find this run's token, and a repeated callback fails the check above.
    destroyRunningToken();
    enqueueCueNotification(runningDidChange);
    destroyLoadTime();
    destroyLoadToken();
    enqueueCueNotification(loadedDidChange);
    if (detailLogging()) {
        TLog::log(QStringLiteral("   completed %1").arg(description()));
    }
    // Panic, solo and a pause beyond the continue point clear m_shouldContinue, so the cue ends
    // here without setting off its successor.
    if (m_shouldContinue && continueMode() != 0) {
        const std::shared_ptr<CueContainer> playlist = playlistParent();
        // A playlist chooses the successor itself, as it may wrap round to its beginning;
        // elsewhere the order of the sequence decides.
        const CuePtr next = playlist ? playlist->cueInPlaylistAfter(*this) : nextCueInSequence();
        if (next) {
            // The same time is handed on, so cues joined without waits share one nominal time, and
            // the chain token in it lets start recognise a loop.
            next->trigger(time, CueTriggerSourceFollowContinue);
        }
    }
}

// --- Pause and resume ------------------------------------------------------------------------

void Cue::pause()
{
    pause(Timeline::currentTimeOfTimeline(applicationTimeline(), {}));
}

void Cue::pause(const TimelineTime& time)
{
    if (isRunning()) {
        doPauseOfType(1, time);
    }
}

void Cue::hardPause()
{
    hardPause(Timeline::currentTimeOfTimeline(applicationTimeline(), {}));
}

void Cue::hardPause(const TimelineTime& time)
{
    if (isRunning()) {
        doPauseOfType(2, time);
    }
}

// Shared by both pauses: kind 2 is the hard one, any other value the soft one. The position
// reached is kept as the load time, and resuming is a start from there.
void Cue::doPauseOfType(int kind, const TimelineTime& time)
{
    if (!time.timeline()) {
        TLog::error(QStringLiteral("Error: pause wasn't provided a nominal time: %1").arg(description()));
        return;
    }
    if (m_remoteControlMode) {
        forwardRemote(kind == 2 ? CueRemoteRequest::HardPause : CueRemoteRequest::Pause, time);
        return;
    }
    if (detailLogging()) {
        const QString format = kind == 2 ? QStringLiteral("   hard pause %1 at time %2") : QStringLiteral("   pause %1 at time %2");
        TLog::log(format.arg(description(), time.description()));
    }
    if (!isRunning()) {
        return;
    }
    m_wasPaused = true;
    enqueueCueNotification(pausedDidChange);
    if (kind == 2) {
        hardPauseAction(time);
    } else {
        pauseAction(time);
    }
    // Counted from position 0, so the pre-wait is included. With a pre-wait of 1 s and a post-wait
    // of 4 s the limit below is 4.995 s: paused at 3 s, the cue still continues after its resume;
    // paused at 5 s, it does not.
    const double position = secondsBetween(m_hostTimeWhenActionStarted, time.hostTime());
    m_loadTime = position;
    // Paused after its continue point, the cue must not continue a second time.
    m_shouldContinue = position <= preWait() + logicalPostWait() - 0.005;
    // Without its token the run's waiting act and continue callbacks come to nothing. For a
    // playlist child they are also taken off the timeline, which covers a scheduled crossfade-out
    // too.
    destroyRunningToken();
    if (playlistParent()) {
        if (std::shared_ptr<Timeline> application = applicationTimeline()) {
            application->removeAllScheduledCallbacksForTarget(this);
        }
    }
    enqueueCueNotification(runningDidChange);
}

void Cue::forgetPause()
{
    if (!m_wasPaused) {
        return;
    }
    // Just the flag is dropped. The position the pause stored in m_loadTime stays, but the next
    // start goes through the loading checks of a cue that was not paused.
    m_wasPaused = false;
    enqueueCueNotification(pausedDidChange);
}

void Cue::resume()
{
    resume(Timeline::currentTimeOfTimeline(applicationTimeline(), {}));
}

void Cue::resume(const TimelineTime& time)
{
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Resume, time);
        return;
    }
    // Resuming is a start with m_wasPaused still set: start then skips loading and uses the
    // position stored by the pause. A cue that is not paused must be stopped here, or it would
    // simply start.
    if (!m_wasPaused) {
        return;
    }
    if (isAuditioning()) {
        // start reads the audition flag from the time and not from the cue. Without the key, a
        // paused audition would come back as a real run.
        QVariantMap data = time.mutableUserData();
        data.insert(auditioningKey, true);
        start(TimelineTime::duplicateTimelineTime(time, data));
        return;
    }
    start(time);
}

// --- Stop, reset, panic ----------------------------------------------------------------------

bool Cue::stopChangesNothing() const
{
    // These tests mirror the state that stop clears or puts back. A field that stop newly resets
    // needs its test here too, or an idle-looking cue would keep the old value.
    if (hasOwnStopActions() || m_remoteControlMode || m_isAuditioning || m_wasPaused || !m_shouldContinue || m_loadTime || m_fileLoadTime
        || m_lastLoadTime != -1.0 || m_hostTimeWhenActionStarted != 0 || m_sharedTimelineTimeInSecondsWhenActionStarted) {
        return false;
    }
    {
        // The tokens are read directly under one lock, so both belong to the same moment.
        std::lock_guard lock(m_atomicLock);
        if (!m_runningToken.isEmpty() || !m_loadToken.isEmpty()) {
            return false;
        }
    }
    // With no tokens and no remote copy, running, tailing out and loaded are the action's
    // own states. The stop of a playlist's child also clears what the timeline holds for it.
    return !isActionRunning() && !isActionTailingOut() && !isActionLoaded() && !playlistParent() && !detailLogging();
}

void Cue::stop()
{
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Stop, {});
        return;
    }
    // A list's stop reaches every child, and most of a long list sits idle: going through
    // the stop would only write back what each of those already holds.
    if (stopChangesNothing()) {
        return;
    }
    const bool wasAuditioning = isAuditioning();
    setIsAuditioning(false);
    if (detailLogging()) {
        TLog::log(QStringLiteral("   stop %1").arg(description()));
    }
    // Must be read before stopAction and the loss of the token, after which the cue would look
    // idle and its observers would not hear that it ended.
    const bool wasIdle = !isRunning() && !isTailingOut();
    stopAction();
    // Dropping the token also disarms callbacks still waiting on the timeline, so a stop during a
    // wait needs no search for them.
    destroyRunningToken();
    destroyStartTime();
    if (const std::shared_ptr<CueContainer> playlist = playlistParent()) {
        if (std::shared_ptr<Timeline> application = applicationTimeline()) {
            application->removeAllScheduledCallbacksForTarget(this);
        }
        // The position is cleared only if it is still this cue. When a crossfade has already moved
        // it on, stopping the outgoing cue must leave the new position alone.
        if (playlist->playlistPosition().get() == this) {
            playlist->setPlaylistPosition(nullptr);
        }
    }
    if (!wasIdle) {
        enqueueCueNotification(runningDidChange);
        enqueueCueNotification(crossfadingOutDidChange);
        enqueueCueNotification(panickingDidChange);
    }
    if (m_wasPaused) {
        m_wasPaused = false;
        enqueueCueNotification(pausedDidChange);
    }
    if (wasAuditioning) {
        enqueueCueNotification(auditioningDidChange);
    }
    const bool wasLoaded = isLoaded();
    destroyLoadTime();
    destroyLoadToken();
    if (wasLoaded) {
        enqueueCueNotification(loadedDidChange);
    }
    // Panic, solo and pause may have cleared this. Unless it is set again here, the next run would
    // end without continuing.
    m_shouldContinue = true;
}

void Cue::hardStop()
{
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::HardStop, {});
        return;
    }
    // As in stop: an idle child with nothing to clear is left as it is.
    if (stopChangesNothing()) {
        return;
    }
    // A list's hard stop reaches every child. One that neither ran nor tailed out has no
    // tail to end: a notice for each of those would make a long list's hard stop, and
    // the GO after it, cost in proportion to the list.
    const bool mayTailOut = isRunning() || isTailingOut();
    stop();
    hardStopAction();
    if (mayTailOut) {
        enqueueCueNotification(tailingOutDidChange);
    }
}

void Cue::reset()
{
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Reset, {});
        return;
    }
    if (detailLogging()) {
        TLog::log(QStringLiteral("   reset %1").arg(description()));
    }
    // The stop may return early for an idle cue, yet the lines below still have to run: a
    // temporary target, a temporary duration or a live colour can outlast the run that set it.
    stop();
    m_theTempCueTarget.reset();
    m_tempDuration.reset();
    setLiveColorName(m_colorName);
    resetAction();
}

void Cue::panic()
{
    panicInTime(std::nullopt);
}

void Cue::panicInTime(std::optional<double> seconds)
{
    if (m_remoteControlMode) {
        // The seconds are forwarded as given, none included, so no local panic duration is filled
        // in for a remote cue.
        forwardRemote(CueRemoteRequest::Panic, {}, 0, seconds);
        return;
    }
    double time = 0.0;
    if (seconds) {
        time = *seconds;
    } else if (m_workspace != nullptr) {
        time = m_workspace->panicDuration();
    }
    // A fade over a time that is not a number or below zero is a fade over no time.
    if (!(time >= 0.0)) {
        // Comparisons with NaN are false, so the negated test catches NaN as well as values such
        // as -1.
        time = 0.0;
    }
    if (detailLogging()) {
        TLog::log(QStringLiteral("   panic over %1 seconds - %2").arg(QString::number(time), description()));
    }
    const bool wasPanicking = isPanicking();
    // Set before the fade, because the run's token may stay valid while it lasts. A continue
    // callback that arrives during the fade would otherwise trigger the next cue.
    m_shouldContinue = false;
    panicActionInTime(time);
    if (!wasPanicking) {
        enqueueCueNotification(panickingDidChange);
    }
}

// The default for cues with nothing to fade: the time is ignored and the cue stops at once.
void Cue::panicActionInTime(double seconds)
{
    (void)seconds;
    stop();
}

void Cue::soloActionCue(const CuePtr& lead, double seconds)
{
    if (lead.get() == this) {
        return;
    }
    // A cue that is merely loaded is included, so that it does not stay ready after another cue
    // has taken over. An idle one is left alone.
    if (isRunning() || isTailingOut() || isLoaded()) {
        m_shouldContinue = false;
        panicActionInTime(seconds);
    }
}

void Cue::duckOthersToLevel(double level, double seconds)
{
    if (detailLogging()) {
        TLog::log(QStringLiteral("   duck others to %1 over %2 seconds - %3")
                      .arg(QString::number(level), QString::number(seconds), description()));
    }
    // The request goes to the whole cue list, not just the parent group, with this cue as the
    // lead. A cue outside any list ducks nobody.
    if (auto list = std::dynamic_pointer_cast<CueContainer>(parentList())) {
        list->duckForLeadCue(shared_from_this(), static_cast<float>(level), static_cast<float>(seconds));
    }
}

void Cue::registerAsRunningWithWorkspace()
{
    if (!m_registerWhenRun || m_workspace == nullptr) {
        return;
    }
    m_workspace->registerRunningCue(parentCue());
    m_workspace->registerRunningCue(shared_from_this());
}

// --- Display pacing and crossfades -----------------------------------------------------------

double Cue::updateIntervalForDuration(double remaining) const
{
    // The steps below refresh faster towards the end: 45 s left gives 0.5 s between updates, 2.5 s
    // left gives 0.03 s. An endless cue or an unknown remainder has no end to approach and takes
    // the slowest pace.
    if (infiniteCue() || std::isnan(remaining)) {
        return 1.0;
    }
    if (remaining < 3.0) {
        return 0.03;
    }
    if (remaining < 10.0) {
        return 0.05;
    }
    if (remaining < 30.0) {
        return 0.1;
    }
    if (remaining < 60.0) {
        return 0.5;
    }
    return 1.0;
}

namespace {
// The fade is cut to what is left of the action. At 0.75 elapsed of 20 s, 5 s are left, so a fade
// of 8 s becomes 5 s and one of 3 s stays. An endless cue has no remainder and gets the full fade.
double crossfadeLength(const Cue& cue, const CueContainer& playlist, double fade)
{
    if (!playlist.playlistCrossfade()) {
        return 0.0;
    }
    if (cue.infiniteCueInPlaylist()) {
        return fade;
    }
    const double left = (1.0 - static_cast<double>(cue.percentActionElapsed())) * cue.currentDuration();
    return std::min(fade, left);
}
}  // namespace

double Cue::currentCrossfadeInDuration() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    return group && group->isPlaylist() ? crossfadeLength(*this, *group, group->playlistInFadeDuration()) : 0.0;
}

double Cue::currentCrossfadeOutDuration() const
{
    const std::shared_ptr<CueContainer> group = m_parent.lock();
    return group && group->isPlaylist() ? crossfadeLength(*this, *group, group->playlistOutFadeDuration()) : 0.0;
}
