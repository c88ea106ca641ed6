/*
 * Ends the looping of a target cue and can tie two follow-ups to the moment the target's slice
 * ends: starting the next cue and stopping the target. startAction asks the target for its slice
 * end, devamps it and hands the time to dynamicallySetPostWait, which sets the post-wait and moves
 * the scheduled continue. That method schedules further looks at the slice end, and
 * performTimelineAction routes those callbacks back to it or to stopTarget. Pausing or stopping
 * takes the callbacks down and clears the stop token, so a stop from one run does not act in the
 * next.
 */
#include "cues/DevampCue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSString.h"
#include "cues/CueOSCSupport.h"
#include "cues/CuePropertyBuilders.h"
#include "log/TLog.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "timeline/Timeline.h"

namespace {

const QString devampTypeKey = QStringLiteral("devampType");
const QString startNextKey = QStringLiteral("startNextCueWhenSliceEnds");
const QString stopTargetKey = QStringLiteral("stopTargetWhenSliceEnds");
// The archive stores the two flags under names of their own, apart from the property and remote
// keys above. Both sets are lookup names, so neither can be renamed without losing stored values
// or callers that use them.
const QString startNextArchiveKey = QStringLiteral("fireNextCueAtMomentLoopEnds");
const QString stopTargetArchiveKey = QStringLiteral("stopTargetWhenDone");
const QString timeAtNextSliceKey = QStringLiteral("timeAtNextSlice");
const QString autoStopTokenKey = QStringLiteral("autoStopToken");

// Within this of the slice end the continue is not moved onto it: it would have to fire
// before the timeline could deliver it. The cue looks again just after the end instead.
constexpr double tooCloseToMove = 0.02;
// Within this of the end no further look is taken.
constexpr double lastLook = 0.2;
// The stop of the target follows the continue.
constexpr double stopAfterEnd = 0.0001;

std::optional<double> secondsIn(const QVariantMap& userData, const QString& key)
{
    const QVariant value = userData.value(key);
    return CueValue::isNumber(value) ? CueValue::toDouble(value) : std::nullopt;
}

}  // namespace

const CuePropertyTable& DevampCue::propertyTable() const
{
    using namespace CuePropertyBuilders;
    static const CuePropertyTable table(&Cue::basePropertyTable(), {
        intProperty<DevampCue>(devampTypeKey, &DevampCue::devampType, &DevampCue::setDevampType, "devamp type", "devamp types"),
        boolProperty<DevampCue>(startNextKey, &DevampCue::startNextCueWhenSliceEnds, &DevampCue::setStartNextCueWhenSliceEnds,
                                "start next cue when slice ends", "devamp settings"),
        boolProperty<DevampCue>(stopTargetKey, &DevampCue::stopTargetWhenSliceEnds, &DevampCue::setStopTargetWhenSliceEnds,
                                "stop target when slice ends", "devamp settings"),
    });
    return table;
}

void DevampCue::initDefaults()
{
    TargetActionCue::initDefaults();
    m_devampType = devampTypeSlice;
    m_startNextCueWhenSliceEnds = false;
    m_stopTargetWhenSliceEnds = false;
    m_autoStopToken.clear();
}

void DevampCue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    Cue::encodeWithCoder(coder);
    coder.encodeObject(m_devampType, devampTypeKey);
    coder.encodeObject(m_startNextCueWhenSliceEnds, startNextArchiveKey);
    coder.encodeObject(m_stopTargetWhenSliceEnds, stopTargetArchiveKey);
}

// Values go through the setters, so an archived type other than 1 or 2 is dropped. A key that
// yields no number leaves the member as it was.
void DevampCue::readFromCoder(OrvKeyedUnarchiver& coder)
{
    Cue::readFromCoder(coder);
    const auto number = [&coder](const QString& key) { return decodedValue(coder, key, QStringLiteral("NSNumber")); };
    if (const std::optional<int> type = CueValue::toInt(number(devampTypeKey))) {
        setDevampType(*type);
    }
    if (const std::optional<bool> start = CueValue::toBool(number(startNextArchiveKey))) {
        setStartNextCueWhenSliceEnds(*start);
    }
    if (const std::optional<bool> stop = CueValue::toBool(number(stopTargetArchiveKey))) {
        setStopTargetWhenSliceEnds(*stop);
    }
}

QSet<QString> DevampCue::keysForCoreProperties() const
{
    QSet<QString> keys = Cue::keysForCoreProperties();
    keys.unite({devampTypeKey, startNextKey, stopTargetKey});
    return keys;
}

QString DevampCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("devamp"), QStringLiteral("devamp %1"));
}

// While the cue follows the slice end, the mode set by the user is not consulted: a post-wait of
// 2.5 answers 1 and a post-wait of 0 answers 0. Code that wants the cue to continue must therefore
// leave a post-wait above 0.
int DevampCue::continueMode() const
{
    if (m_startNextCueWhenSliceEnds) {
        return postWait() != 0.0 ? 1 : 0;
    }
    return TargetActionCue::continueMode();
}

// Answers true with the flag on even while the post-wait is still 0 and continueMode() says 0,
// because the post-wait is only worked out once the cue runs.
bool DevampCue::continuesToNextCue() const
{
    return m_startNextCueWhenSliceEnds || TargetActionCue::continueMode() != 0;
}

void DevampCue::setDevampType(int type)
{
    if ((type != devampTypeSlice && type != devampTypeCue) || type == m_devampType) {
        return;
    }
    // Reached only for a real change, so setting the current type again is not reported as one.
    m_devampType = type;
    stateKeyDidChange(devampTypeKey);
}

void DevampCue::setStartNextCueWhenSliceEnds(bool start)
{
    if (start == m_startNextCueWhenSliceEnds) {
        return;
    }
    m_startNextCueWhenSliceEnds = start;
    stateKeyDidChange(startNextKey);
}

void DevampCue::setStopTargetWhenSliceEnds(bool stop)
{
    if (stop == m_stopTargetWhenSliceEnds) {
        return;
    }
    m_stopTargetWhenSliceEnds = stop;
    stateKeyDidChange(stopTargetKey);
}

// --- Life cycle ----------------------------------------------------------------------------

void DevampCue::loadAtUserData(std::optional<double> position, const QVariantMap& userData)
{
    if (m_startNextCueWhenSliceEnds) {
        // The old value belonged to an earlier run's slice end; startAction works out a new one.
        setPostWait(0.0);
    }
    TargetActionCue::loadAtUserData(position, userData);
}

// The target is looked up inside the synced block, so a cue without a target still goes through
// performSyncedActions and merely does nothing there.
void DevampCue::fireDevampAction()
{
    performSyncedActions([this] {
        const CuePtr target = currentCueTarget();
        if (!target) {
            return;
        }
        if (m_devampType == devampTypeCue) {
            target->devampCue();
        } else {
            target->devamp();
        }
    });
}

void DevampCue::startAction(const TimelineTime& time)
{
    // Each run schedules its own stop: a token left by an earlier run that ended on its
    // own would otherwise only move a stop that has already fired.
    m_autoStopToken.clear();
    // Origin of the post-wait arithmetic in dynamicallySetPostWait, so it has to be set before the
    // call at the end.
    m_actionStartSeconds = time.seconds();
    if (!m_startNextCueWhenSliceEnds) {
        fireDevampAction();
        return;
    }
    // Asked before the devamp, which may change what the target reports.
    const CuePtr target = currentCueTarget();
    const std::optional<double> sliceEnd = target ? target->timeAtNextSlice() : std::nullopt;
    fireDevampAction();
    if (!sliceEnd) {
        // With no slice end to wait for, the cue continues almost at once. The value is not 0,
        // since continueMode() would read 0 as no continue.
        setPostWait(0.001);
        return;
    }
    // Carries the end read before the devamp, as a fallback for a target that gives none
    // afterwards.
    dynamicallySetPostWait(TimelineTime({}, 0.0, 0, {{timeAtNextSliceKey, *sliceEnd}}));
}

// Prefers what the target reports now and falls back to the time carried by the callback. The flag
// is checked at each look because it may have been switched off since the callback was scheduled.
void DevampCue::dynamicallySetPostWait(const TimelineTime& time)
{
    if (!m_startNextCueWhenSliceEnds) {
        return;
    }
    const std::shared_ptr<Timeline> timeline = applicationTimeline();
    const CuePtr target = currentCueTarget();
    std::optional<double> sliceEnd = target ? target->timeAtNextSlice() : std::nullopt;
    if (!sliceEnd) {
        sliceEnd = secondsIn(time.userData(), timeAtNextSliceKey);
    }
    if (!sliceEnd || !timeline) {
        TLog::error(QStringLiteral("Error: No next slice time when trying to dynamically set the post-wait for %1").arg(description()));
        setPostWait(0.0);
        return;
    }
    const std::shared_ptr<Cue> self = shared_from_this();
    const double now = timeline->currentTimeInSeconds();
    double end = *sliceEnd;
    const double remaining = end - now;

    // With the end at 12.5 and now at 12.49, the continue is parked at 13.49 and a new look is set
    // for 12.501. If the end is still 12.5 then, -0.001 remains, and the code below puts the
    // continue on 12.5, which is already due.
    if (remaining > 0.0 && remaining < tooCloseToMove) {
        setPostWait(1.0);
        timeline->adjustScheduledCallbackForTarget(this, CueTimelineActionContinue, now + 1.0);
        timeline->scheduleCallbackForTarget(self, DevampTimelineActionFollowSliceEnd, {{timeAtNextSliceKey, end}}, end + 0.001);
        return;
    }

    // The sum is the end minus the start of the action, as the post-wait counts from that start:
    // started at 10, now 11, end 12.5 gives 1 + 1.5 = 2.5. An end at or before the start gets a
    // tiny positive wait, because 0 would mean no continue.
    double post = (now - m_actionStartSeconds) + remaining;
    if (post <= 0.0) {
        post = 0.0001;
        end = now;
    }
    setPostWait(post);
    timeline->adjustScheduledCallbackForTarget(this, CueTimelineActionContinue, end);

    // The first look schedules the stop under a fresh token and later looks only move it, so a run
    // has one stop however often the end is looked at.
    if (m_stopTargetWhenSliceEnds) {
        if (!m_autoStopToken.isEmpty()) {
            timeline->adjustScheduledCallbackForTarget(this, DevampTimelineActionStopTarget, end + stopAfterEnd);
        } else {
            m_autoStopToken = OrvNSString::stringUUID();
            timeline->scheduleCallbackForTarget(self, DevampTimelineActionStopTarget, {{autoStopTokenKey, m_autoStopToken}},
                                                end + stopAfterEnd);
        }
    }

    // Looks grow denser towards the end: 5 s left waits 1 s, 1.5 s left waits 0.2 s, 0.5 s left
    // waits 0.1 s. Each look schedules the next one, and the chain stops once 0.2 s or less
    // remains.
    if (remaining > lastLook) {
        const double interval = remaining < 1.0 ? 0.1 : remaining < 2.0 ? 0.2 : 1.0;
        timeline->scheduleCallbackForTarget(self, DevampTimelineActionFollowSliceEnd, {{timeAtNextSliceKey, end}}, now + interval);
    }
}

void DevampCue::stopTarget(const TimelineTime& time)
{
    if (!m_stopTargetWhenSliceEnds || m_autoStopToken.isEmpty()
        || time.userData().value(autoStopTokenKey).toString() != m_autoStopToken) {
        return;
    }
    if (const CuePtr target = currentCueTarget()) {
        target->stop();
    }
}

// Takes down whatever is scheduled for this cue, the continue included, not just its two own kinds
// of callback. The token goes with them; otherwise the next look would try to move a stop that is
// no longer scheduled.
void DevampCue::removeOwnCallbacks()
{
    if (const std::shared_ptr<Timeline> timeline = applicationTimeline()) {
        timeline->removeAllScheduledCallbacksForTarget(this);
    }
    m_autoStopToken.clear();
}

void DevampCue::pauseAction(const TimelineTime& time)
{
    (void)time;
    removeOwnCallbacks();
}

void DevampCue::stopAction()
{
    removeOwnCallbacks();
    // Only a post-wait that followed a slice end is dropped; an edited one is the user's.
    if (m_startNextCueWhenSliceEnds) {
        setPostWait(0.0);
    }
}

void DevampCue::performTimelineAction(TimelineAction action, const TimelineTime& time)
{
    switch (action) {
    case DevampTimelineActionFollowSliceEnd:
        dynamicallySetPostWait(time);
        break;
    case DevampTimelineActionStopTarget:
        stopTarget(time);
        break;
    default:
        TargetActionCue::performTimelineAction(action, time);
        break;
    }
}

// --- Remote control ------------------------------------------------------------------------

const TovraOSCMethodTable& DevampCue::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    static const TovraOSCMethodTable table(
        &Cue::classOscMethods(),
        {
            M::methodWithKey(devampTypeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = TovraOSCRelativeSetter::Numeric}),
            M::methodWithKey(startNextKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(stopTargetKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
        });
    return table;
}

// An actor without a method gives a null key, which matches none of the three and so falls through
// to the base cue.
QVariant DevampCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    if (key == devampTypeKey) {
        return m_devampType;
    }
    if (key == startNextKey) {
        return m_startNextCueWhenSliceEnds;
    }
    if (key == stopTargetKey) {
        return m_stopTargetWhenSliceEnds;
    }
    return TargetActionCue::oscValueForActor(actor);
}

bool DevampCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    if (key == devampTypeKey) {
        // Relative changes step between the two types whatever the delta's size.
        const std::optional<int> type = CueOSC::requestedStep(*this, actor, key, devampTypeSlice, devampTypeCue);
        if (!type) {
            return false;
        }
        setDevampType(*type);
        // Reads the value back, so success is reported only when the setter took it.
        return m_devampType == *type;
    }
    if (key == startNextKey || key == stopTargetKey) {
        return CueOSC::setFlag(*this, actor, key);
    }
    return TargetActionCue::setOscValueForActor(actor);
}
