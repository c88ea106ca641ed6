/*
 * Carries out the cues whose whole action is one operation on another cue. Each startAction
 * fetches the current cue target, does nothing when there is none, and otherwise calls a single
 * method on it. Start, stop and pause wrap that call in performSyncedActions, while arm, disarm
 * and go to work without it. Default names come from nameWithTarget. StartCue does more than the
 * others: it also answers for its target's loaded state and longest sequence, and passes its own
 * loading on to the target.
 */
#include "cues/ControlCues.h"

#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueContainer.h"
#include "cues/CueTriggerSource.h"

namespace {

const QString tokenKey = QStringLiteral("token");

}  // namespace

// --- Common ground ---------------------------------------------------------------------

QString TargetActionCue::nameWithTarget(const QString& verb, const QString& format) const
{
    const CuePtr target = currentCueTarget();
    if (!target) {
        return QString(QLatin1String(""));
    }
    // This check has to come before displayName(). An unnamed target falls back to its
    // defaultName(), which for these cues leads back here, so two unnamed start cues aimed at each
    // other would call one another without end.
    if (cueTargetGraphHasCycles()) {
        return verb;
    }
    return format.arg(target->displayName());
}

void TargetActionCue::performSyncedActions(const std::function<void()>& work) const
{
    CueWorkspace* space = workspace();
    // Taken once, so that both posts carry the same sender. Without a workspace the sender is null
    // and the work still runs.
    const void* object = space != nullptr ? space->notificationObject() : nullptr;
    OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
    center.post(QStringLiteral("TovraStartSyncedActions"), object);
    work();
    center.post(QStringLiteral("TovraStopSyncedActions"), object);
}

QVariant TargetActionCue::decodedValue(OrvKeyedUnarchiver& coder, const QString& key, const QString& className)
{
    if (coder.hasError() || !coder.containsValueForKey(key)) {
        return {};
    }
    const QVariant value = coder.decodeObjectOfClasses({className}, key);
    return coder.hasError() ? QVariant() : value;
}

// --- Start -----------------------------------------------------------------------------

QString StartCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("start"), QStringLiteral("start %1"));
}

double StartCue::maxTimeInBranchSequence() const
{
    const CuePtr target = currentCueTarget();
    return target ? target->maxTimeInAnyCueSequence() : 0.0;
}

bool StartCue::isActionLoaded() const
{
    if (isPaused()) {
        // A paused start cue counts as loaded whatever the state of its target.
        return true;
    }
    if (m_isCheckingIfTargetIsLoaded) {
        return false;
    }
    const CuePtr target = currentCueTarget();
    if (!target) {
        return false;
    }
    // If A starts B and B starts A, asking A raises its flag and asks B, which asks A again; A now
    // answers false and the chain unwinds. The flag is lowered afterwards so that the next query
    // asks the target afresh.
    m_isCheckingIfTargetIsLoaded = true;
    const bool loaded = target->isLoaded();
    m_isCheckingIfTargetIsLoaded = false;
    return loaded;
}

void StartCue::actionLoadAt(double actionTime, const QVariantMap& userData)
{
    const CuePtr target = currentCueTarget();
    // A paused target keeps its place: starting this cue resumes it from there.
    if (!target || target->isPaused()) {
        return;
    }
    QVariantMap data = userData;
    const QVariant token = data.value(tokenKey);
    if (token.metaType() == QMetaType::fromType<QString>()) {
        const QString text = token.toString();
        // A plain token "A1" goes on as "force-A1", while "force-A1" and "first-A1" pass
        // unchanged, so a chain of start cues adds the prefix once. An empty or non-text token is
        // left as it came.
        if (!text.isEmpty() && !text.startsWith(QStringLiteral("force-")) && !text.startsWith(QStringLiteral("first-"))) {
            data.insert(tokenKey, QStringLiteral("force-") + text);
        }
    }
    target->loadAtUserData(actionTime, data);
}

void StartCue::startAction(const TimelineTime& time)
{
    // The work runs before performSyncedActions returns, so capturing the time by reference is
    // enough.
    performSyncedActions([&] {
        if (const CuePtr target = currentCueTarget()) {
            target->trigger(time, CueTriggerSourceStartCue);
        }
    });
}

// --- Stop and pause ----------------------------------------------------------------------

QString StopCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("stop"), QStringLiteral("stop %1"));
}

void StopCue::startAction(const TimelineTime& time)
{
    (void)time;
    performSyncedActions([&] {
        if (const CuePtr target = currentCueTarget()) {
            target->stop();
        }
    });
}

QString PauseCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("pause"), QStringLiteral("pause %1"));
}

void PauseCue::startAction(const TimelineTime& time)
{
    performSyncedActions([&] {
        if (const CuePtr target = currentCueTarget()) {
            target->pause(time);
        }
    });
}

// --- Arm and disarm ------------------------------------------------------------------------

QString ArmCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("arm"), QStringLiteral("arm %1"));
}

void ArmCue::startAction(const TimelineTime& time)
{
    (void)time;
    if (const CuePtr target = currentCueTarget()) {
        target->setArmed(true);
    }
}

QString DisarmCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("disarm"), QStringLiteral("disarm %1"));
}

void DisarmCue::startAction(const TimelineTime& time)
{
    (void)time;
    if (const CuePtr target = currentCueTarget()) {
        target->setArmed(false);
    }
}

// --- Go to -----------------------------------------------------------------------------------

QString GotoCue::defaultName() const
{
    return nameWithTarget(QStringLiteral("go to"), QStringLiteral("go to %1"));
}

void GotoCue::startAction(const TimelineTime& time)
{
    (void)time;
    const CuePtr target = currentCueTarget();
    if (!target) {
        return;
    }
    // The list that holds the target however deep, not the group it sits in.
    if (const auto list = std::dynamic_pointer_cast<CueContainer>(target->parentList())) {
        // Nothing happens when the target has no list, since the cast of a null pointer is null
        // too.
        list->setPlaybackPosition(target);
    }
}
