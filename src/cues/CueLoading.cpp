// Loading a cue (to a position, along its continue sequence) and previewing its action.

#include "cues/Cue.h"

#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "core/OrvNSString.h"
#include "cues/CueContainer.h"
#include "cues/CueWorkspace.h"
#include "log/TLog.h"
#include "timeline/Timeline.h"

#include <algorithm>
#include <cmath>

#include <QTimer>

namespace {

const QString auditioningKey = QStringLiteral("auditioning");
const QString tokenKey = QStringLiteral("token");
// Prefixes in front of a load token tell how the pass reached a cue: as its first cue, forced down
// from a group, or as a preview. loadAtUserData strips the first two, so the bare token identifies
// the pass.
const QString firstPrefix = QStringLiteral("first-");
const QString forcePrefix = QStringLiteral("force-");
const QString previewPrefix = QStringLiteral("preview-");

QString auditionPrefix(bool auditioning)
{
    return auditioning ? QStringLiteral("audition ") : QString(QLatin1String(""));
}

// The map is taken by value, so the caller's copy keeps its own token while the changed one goes
// to a child or the next cue.
QVariantMap withToken(QVariantMap userData, const QString& token)
{
    userData.insert(tokenKey, token);
    return userData;
}

// Runs the work on the main thread after the delay, through the application
// timeline's clock when there is one so that its time decides when.
void afterDelay(double seconds, std::function<void()> work)
{
    if (std::shared_ptr<Timeline> timeline = Cue::applicationTimeline()) {
        timeline->clock()->performOnMainThreadAfter(seconds, std::move(work));
        return;
    }
    // Without a timeline there is no clock to wait on, so the delay is dropped and the work is
    // simply posted.
    OrvMainThread::post(std::move(work));
}

}  // namespace

void Cue::load()
{
    loadAt(0.0);
}

void Cue::loadAt(std::optional<double> position)
{
    loadAtAuditioning(position, isAuditioning());
}

void Cue::loadAtAuditioning(std::optional<double> position, bool auditioning)
{
    // No token is given, so loadAtUserData makes one with the first prefix and treats this cue as
    // the start of a new pass.
    loadAtUserData(position, {{auditioningKey, auditioning}});
}

// The preview prefix makes the pass show a position without counting as a real load:
// m_lastLoadTime stays untouched, and a later real load to the same position is still carried out.
void Cue::previewLoadAt(std::optional<double> position, bool auditioning)
{
    loadAtUserData(position, {{tokenKey, previewPrefix + OrvNSString::stringUUID()}, {auditioningKey, auditioning}});
}

void Cue::loadAndSetPlayhead()
{
    load();
    if (auto list = std::dynamic_pointer_cast<CueContainer>(parentList())) {
        list->setPlaybackPosition(shared_from_this());
    }
}

void Cue::loadActionAt(std::optional<double> actionTime)
{
    if (!actionTime || std::isnan(*actionTime)) {
        TLog::error(QStringLiteral("Error: time was nil when trying to loadActionAt: %1").arg(description()));
        return;
    }
    // The time is counted from the start of the action, while loadAtUserData counts from the start
    // of the pre-wait. With a pre-wait of 2 s, an action time of 3 s becomes position 5; a
    // negative time becomes position 2.
    const double time = std::max(0.0, *actionTime);
    const int auditioning = isAuditioning() ? 1 : (m_workspace != nullptr && m_workspace->doAudition() ? 1 : 0);
    loadAtUserData(time + preWait(), {{QStringLiteral("loadAction"), true}, {auditioningKey, auditioning}});
}

void Cue::loadFileAt(std::optional<double> fileTime)
{
    loadFileAtAuditioning(fileTime, isAuditioning() || (m_workspace != nullptr && m_workspace->doAudition()));
}

void Cue::loadFileAtAuditioning(std::optional<double> fileTime, bool auditioning)
{
    if (m_dead) {
        return;
    }
    if (!fileTime || std::isnan(*fileTime)) {
        TLog::error(QStringLiteral("Error: time was nil when trying to loadFileAt: %1").arg(description()));
        return;
    }
    const double time = std::max(0.0, *fileTime);
    // Stored before the load, which clears this field unless the user data carries the loadFile
    // flag set below.
    m_fileLoadTime = time;
    const QVariantMap userData{{QStringLiteral("loadFile"), true}, {auditioningKey, auditioning}};
    if (m_remoteControlMode) {
        // A remote copy sends the file time itself with the loadFile flag. The conversion into a
        // position, with pre-wait and loops, is done just for a local load.
        forwardRemote(CueRemoteRequest::Load, {}, 0, time, userData);
        return;
    }
    loadAtUserData(preWait() + actionTimeAtFileTimeObeyingLoops(time), userData);
}

// The one way in for all loads. It decides whether this cue needs loading, loads it and a group's
// children, then passes what is left of the position to the next cue in the continue sequence.
void Cue::loadAtUserData(std::optional<double> position, const QVariantMap& userData)
{
    if (m_dead) {
        return;
    }
    const bool aud = userData.value(auditioningKey).toBool();
    // A position that is not a finite number has no place on the cue's time line.
    if (!position || !std::isfinite(*position)) {
        TLog::error(QStringLiteral("Error: no time when trying to %1load: %2").arg(auditionPrefix(aud), description()));
        return;
    }
    QString token = userData.value(tokenKey).toString();
    if (token.isEmpty()) {
        token = firstPrefix + OrvNSString::stringUUID();
    }
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Load, {}, 0, *position, userData);
        return;
    }
    // A running cue is not moved, and the pass ends here without reaching the cues after it.
    // Groups go on, since their children may be loaded while they run.
    if (isRunning() && !isGroup()) {
        return;
    }
    const bool preview = token.contains(previewPrefix);
    // The prefixes come off before the token is compared, so a cue reached twice in one pass is
    // recognised even if the prefixes differ. The preview prefix stays in the token and is looked
    // for anywhere in it.
    const bool first = token.startsWith(firstPrefix);
    if (first) {
        token.remove(0, firstPrefix.size());
    }
    const bool force = token.startsWith(forcePrefix);
    if (force) {
        token.remove(0, forcePrefix.size());
    }
    // One pass reaches each cue once, also along a sequence that loops back.
    if (token == loadLoopToken()) {
        return;
    }
    // Marked before any child or next cue is loaded, as those calls may lead back here.
    setLoadLoopToken(token);

    const bool loadAction = userData.value(QStringLiteral("loadAction")).toBool();
    const bool loadFile = userData.value(QStringLiteral("loadFile")).toBool();
    if (!loadFile) {
        m_fileLoadTime.reset();
    }
    const bool forced = loadFile || loadAction || force;

    const bool was = isAuditioning();
    // A disarmed cue does not take on the audition state, and a paused cue that is not a group
    // keeps the state it was paused in.
    const bool want = aud && m_armed;
    const bool now = m_wasPaused && !isGroup() ? was : want;

    double carryOn = 0.0;
    // Running cues other than groups have already returned, so this means a group, neither list
    // nor cart, that runs for real while an audition load arrives. It is left alone, and the next
    // cue is loaded at 0.
    const bool keepsRunningUnauditioned = !isCueList() && !isCueCart() && isRunning() && !was && now;
    if (!keepsRunningUnauditioned) {
        // With a pre-wait of 1 s and a post-wait of 4 s, position 7 is 6 s into the action and 2 s
        // past the continue point, so the next cue is loaded to 2. Position 3 leaves nothing to
        // carry on.
        const double p = std::max(0.0, *position);
        const double actionTime = p - preWait();
        carryOn = std::max(0.0, actionTime - logicalPostWait());

        bool needs = false;
        if (!preview && m_armed) {
            // A later cue of the sequence that is reached at position 0 is loaded only if it loads
            // automatically or the load is forced; any position above 0 loads it.
            needs = forced || first || m_autoLoad || p > 0.0;
        }
        // A load that would repeat the present position and audition state is skipped.
        bool changed = needs && (was != now || p != m_lastLoadTime || std::isnan(m_lastLoadTime));
        if (p == 0.0) {
            // A pass that merely reaches the cue at 0 does not rewind one already loaded
            // elsewhere. If the last load was to 5 s, the cue stays there unless the load is
            // forced or begins at this cue.
            changed = changed && (m_lastLoadTime == -1.0 || forced || first);
        }
        if (preview || changed) {
            if (OrvEnvironment::logLevel() >= 3) {
                TLog::log(QStringLiteral("   %1load %2 to time %3").arg(auditionPrefix(aud), description(), QString::number(p)));
            }
            setLoadToken(token);
            m_loadTime = p;
            setIsAuditioning(now);
            if (was != now && !isCueList() && !isCueCart()) {
                warningsNeedRefresh();
            }
            // A broken cue cannot audition, so the state set above is taken back. This is asked
            // after the warnings were marked for refresh, since the audition state has just
            // changed. Groups are spared the question.
            if (!isGroup() && isAuditioning() && isBroken()) {
                setIsAuditioning(false);
            }
            if (!preview) {
                m_lastLoadTime = p;
            }
            const double actionLoad = std::max(0.0, actionTime);
            if (changed) {
                m_shouldContinue = true;
                QString down = token;
                // The prefix decides whether children load at position 0. A first or forced load,
                // or a group that loads automatically, takes them along even if they do not load
                // automatically themselves; otherwise the bare token leaves that to each child.
                if (isGroup() && first) {
                    down = firstPrefix + token;
                } else if (isGroup() && (m_autoLoad || forced)) {
                    down = forcePrefix + token;
                }
                actionLoadAt(actionLoad, withToken(userData, down));
            } else if (isGroup() || type() == QStringLiteral("Start")) {
                // The preview still reaches a group's children and a start cue's target.
                actionLoadAt(actionLoad, withToken(userData, token));
            }
        }
    }
    // Posted even when nothing changed above, and directly rather than through the queue used
    // elsewhere.
    postCueNotification(QStringLiteral("TovraCueStatusIsLoadedDidChange"));

    if (continuesToNextCue()) {
        if (const CuePtr next = nextCueInSequence()) {
            // The sequence goes on even if this cue itself needed no load. The stripped token
            // makes the next cue a follower in the same pass, not its first cue.
            next->loadAtUserData(carryOn, withToken(userData, token));
        }
    }
}

void Cue::autoLoadSequenceAfterDelay(double seconds, bool auditioning)
{
    std::weak_ptr<Cue> weak = weak_from_this();
    afterDelay(std::isfinite(seconds) && seconds > 0.0 ? seconds : 0.0, [weak, auditioning] {
        if (CuePtr cue = weak.lock()) {
            // A bare token without the first prefix: at position 0 such a pass loads just those
            // cues that load automatically, this one included.
            cue->loadAtUserData(0.0, {{tokenKey, OrvNSString::stringUUID()}, {auditioningKey, auditioning}});
        }
    });
}

void Cue::preview()
{
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::Preview, {});
        return;
    }
    preview(Timeline::currentTimeOfTimeline(applicationTimeline(), {}));
}

void Cue::auditionPreview()
{
    if (m_remoteControlMode) {
        forwardRemote(CueRemoteRequest::AuditionPreview, {});
        return;
    }
    // The audition flag goes in the time, from which startActionOnly takes it for loading and for
    // the choice of colour.
    preview(Timeline::currentTimeOfTimeline(applicationTimeline(), {{auditioningKey, true}}));
}

void Cue::preview(const TimelineTime& time)
{
    std::weak_ptr<Cue> weak = weak_from_this();
    // Shared by the immediate and the delayed path, so both bracket the start with the same
    // notices. It holds the cue weakly because the delayed path may run after the cue is gone.
    auto run = [weak, time] {
        CuePtr cue = weak.lock();
        if (!cue) {
            return;
        }
        const void* object = cue->m_workspace != nullptr ? cue->m_workspace->notificationObject() : nullptr;
        OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
        center.post(QStringLiteral("TovraStartSyncedActions"), object);
        cue->startActionOnly(time);
        center.post(QStringLiteral("TovraStopSyncedActions"), object);
    };
    // As with a trigger, a cue that is panicking or tailing out is hard-stopped first and its
    // action started a millisecond later.
    if (isPanicking() || (isTailingOut() && !isPaused())) {
        auto delayed = [weak, run] {
            if (CuePtr cue = weak.lock()) {
                cue->hardStop();
                run();
            }
        };
        if (std::shared_ptr<Timeline> timeline = time.timeline()) {
            timeline->clock()->performOnMainThreadAfter(0.001, std::move(delayed));
        } else {
            OrvMainThread::post(std::move(delayed));
        }
        return;
    }
    run();
}

// Starts the action without pre-wait, post-wait or continuing: no running token is made and no
// callback scheduled, so the next cue is not triggered from here.
void Cue::startActionOnly(const TimelineTime& time)
{
    if (m_dead) {
        return;
    }
    const std::shared_ptr<Timeline> timeline = time.timeline();
    if (!timeline) {
        TLog::error(QStringLiteral("Error: startActionOnly wasn't provided a nominal time: %1").arg(description()));
        return;
    }
    const bool aud = time.userData().value(auditioningKey).toBool();
    if (OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("   %1startActionOnly %2 at time %3").arg(auditionPrefix(aud), description(), time.description()));
    }
    if (isActionRunning()) {
        const bool groupMayStartAgain = isGroup() && (isCueList() || isCueCart() || !aud || isAuditioning());
        if (!groupMayStartAgain) {
            return;
        }
    }
    // Any act or continue callback still waiting from an ordinary start loses its token here, so
    // it cannot start the action again or continue the sequence.
    destroyRunningToken();
    if (!m_wasPaused) {
        if (!isLoaded()) {
            loadAtUserData(0.0, time.userData());
        } else if (aud != isAuditioning() && shouldReloadOnStart()) {
            loadAtUserData(m_lastLoadTime, time.userData());
        }
    }
    startActionInPlaylist(time);
    // The pre-wait is skipped but still counts in the position. With nothing loaded, a pre-wait of
    // 3 s and a clock time of 20, the start is dated to 17, so the elapsed time begins at 3, where
    // the action lies.
    m_hostTimeWhenActionStarted = timeline->hostTimeAtClockTime(time.seconds() - m_loadTime.value_or(0.0) - preWait());
    const std::shared_ptr<Timeline> application = applicationTimeline();
    if (timeline == application) {
        m_sharedTimelineTimeInSecondsWhenActionStarted = time.seconds();
    } else if (application) {
        m_sharedTimelineTimeInSecondsWhenActionStarted = application->currentTimeInSeconds();
    } else {
        m_sharedTimelineTimeInSecondsWhenActionStarted.reset();
    }
    // As at a GO: a group acts even when broken, and asking would walk its children.
    if (m_armed && (isGroup() || !isBroken()) && !m_remoteControlMode) {
        if (OrvEnvironment::logLevel() >= 2) {
            TLog::log(QStringLiteral("   %1start action for %2").arg(auditionPrefix(aud), description()));
        }
        if (!aud && m_useSecondColor) {
            setLiveColorName(m_secondColorName);
        }
        startAction(time);
        runningMayHaveStarted();
    }
    m_wasPaused = false;
    registerAsRunningWithWorkspace();
    enqueueCueNotification(QStringLiteral("TovraCueStatusIsRunningDidChange"));
    if (isAuditioning()) {
        enqueueCueNotification(QStringLiteral("TovraCueStatusIsAuditioningDidChange"));
    }
    // No continue callback will come to clear the load, so it is done here. Otherwise the next
    // start would take the cue for loaded and use the old position.
    destroyLoadTime();
    destroyLoadToken();
    enqueueCueNotification(QStringLiteral("TovraCueStatusIsLoadedDidChange"));
}
