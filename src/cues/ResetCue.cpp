/*
 * Carries out a reset on either a cue or one zone of a settings object, depending on the target
 * mode, and offers the target IDs to scripts and remote control. The target is looked up afresh
 * whenever a name is built or the action runs, so the cue follows a changed target. Script and OSC
 * requests are first tried as settings-target keys and then handed to the base class.
 */
#include "cues/ResetCue.h"

#include "cues/CueOSCSupport.h"
#include "state/CueSettingsTarget.h"

#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCResult.h"

namespace {

const CueSettingsTarget* settingsSide(const StateSource& settings)
{
    // The cast gives null for a settings object that is no CueSettingsTarget, and defaultName
    // relies on that.
    return dynamic_cast<const CueSettingsTarget*>(&settings);
}


}  // namespace

void ResetCue::initDefaults()
{
    TargetActionCue::initDefaults();
    setTargetMode(0);
}

bool ResetCue::canTargetSettingsObject(const StateSource& settings) const
{
    return CueSettingsTarget::isPatchMapOrStage(settings);
}

QString ResetCue::defaultName() const
{
    if (inCueTargetMode()) {
        return nameWithTarget(QStringLiteral("reset"), QStringLiteral("reset %1"));
    }
    const StateSourcePtr settings = settingsTarget();
    const CueSettingsTarget* target = settings ? settingsSide(*settings) : nullptr;
    // Covers both a missing target and one of another type; the result is empty rather than
    // "reset" without a name.
    if (target == nullptr) {
        return QString(QLatin1String(""));
    }
    const QString name = target->settingsName();
    return QStringLiteral("reset %1").arg(name.isEmpty() ? target->typeName() : name);
}

void ResetCue::startAction(const TimelineTime& time)
{
    (void)time;
    // Mode, target and zone are read inside the action, so they are the ones in force when it
    // runs. A missing target or an empty zone makes it do nothing.
    performSyncedActions([&] {
        if (inCueTargetMode()) {
            if (const CuePtr target = currentCueTarget()) {
                target->reset();
            }
            return;
        }
        const QString zone = settingsTargetZone();
        if (zone.isEmpty()) {
            return;
        }
        const StateSourcePtr settings = settingsTarget();
        // Not const: the reset changes the object's live state.
        if (auto* target = settings ? dynamic_cast<CueSettingsTarget*>(settings.get()) : nullptr) {
            target->resetZone(zone);
        }
    });
}

QVariant ResetCue::remoteMethodValue(const QString& method) const
{
    if (method == QStringLiteral("patchTargetID")) {
        return patchTargetID();
    }
    if (method == QStringLiteral("audioMapTargetID")) {
        return audioMapTargetID();
    }
    return TargetActionCue::remoteMethodValue(method);
}

bool ResetCue::setRemoteMethodValue(const QString& method, const QVariant& value)
{
    const bool patch = method == QStringLiteral("patchTargetID");
    if (!patch && method != QStringLiteral("audioMapTargetID")) {
        return TargetActionCue::setRemoteMethodValue(method, value);
    }
    // An invalid value is let through and becomes an empty ID. Other types, such as a number, are
    // refused instead of being converted to text.
    if (value.isValid() && value.metaType() != QMetaType::fromType<QString>()) {
        return false;
    }
    return patch ? setPatchTargetID(value.toString()) : setAudioMapTargetID(value.toString());
}

// --- Remote control ------------------------------------------------------------------------

const TovraOSCMethodTable& ResetCue::classOscMethods()
{
    static const TovraOSCMethodTable table(&Cue::classOscMethods(), CueOSC::settingsTargetMethods());
    return table;
}

QVariant ResetCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    // An empty optional means the key is not a settings-target key. A held value is the answer
    // even if the variant itself is invalid, so the base class is not asked.
    if (std::optional<QVariant> value = CueOSC::settingsTargetValue(*this, key)) {
        return *value;
    }
    return TargetActionCue::oscValueForActor(actor);
}

bool ResetCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    // A held false is a refusal and ends here; only an empty optional passes the request on to the
    // base class.
    if (const std::optional<bool> done = CueOSC::setSettingsTargetValue(*this, actor, key)) {
        return *done;
    }
    return TargetActionCue::setOscValueForActor(actor);
}
