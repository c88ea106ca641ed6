#include "cues/ResetCue.h"

#include "cues/CueOSCSupport.h"
#include "cues/CueSettingsTarget.h"

#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCMethod.h"
#include "remote/TovraOSCResult.h"

namespace {

const CueSettingsTarget* settingsSide(const StateSource& settings)
{
    return dynamic_cast<const CueSettingsTarget*>(&settings);
}

bool isOutputPatch(const StateSource& settings)
{
    const CueSettingsTarget* target = settingsSide(settings);
    return target != nullptr && target->settingsKind() == CueSettingsTarget::Kind::AudioOutputPatch;
}

bool isAudioMap(const StateSource& settings)
{
    const CueSettingsTarget* target = settingsSide(settings);
    return target != nullptr && target->settingsKind() == CueSettingsTarget::Kind::AudioMap;
}

const QString targetModeKey = QStringLiteral("targetMode");
const QString patchTargetIDKey = QStringLiteral("patchTargetID");
const QString audioMapTargetIDKey = QStringLiteral("audioMapTargetID");

}  // namespace

void ResetCue::initDefaults()
{
    TargetActionCue::initDefaults();
    setTargetMode(0);
}

bool ResetCue::canTargetSettingsObject(const StateSource& settings) const
{
    const CueSettingsTarget* target = settingsSide(settings);
    if (target == nullptr) {
        return false;
    }
    return target->isAudioPatch() || target->settingsKind() == CueSettingsTarget::Kind::AudioMap
        || target->settingsKind() == CueSettingsTarget::Kind::VideoStage;
}

QString ResetCue::defaultName() const
{
    if (inCueTargetMode()) {
        return nameWithTarget(QStringLiteral("reset"), QStringLiteral("reset %1"));
    }
    const StateSourcePtr settings = settingsTarget();
    const CueSettingsTarget* target = settings ? settingsSide(*settings) : nullptr;
    if (target == nullptr) {
        return QString(QLatin1String(""));
    }
    const QString name = target->settingsName();
    return QStringLiteral("reset %1").arg(name.isEmpty() ? target->typeName() : name);
}

void ResetCue::startAction(const TimelineTime& time)
{
    (void)time;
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

// --- Settings targets by ID ------------------------------------------------------------

QString ResetCue::settingsTargetIDFor(int mode, const QString& zone) const
{
    if (targetMode().value_or(0) != mode || settingsTargetZone() != zone) {
        return QString(QLatin1String(""));
    }
    const StateSourcePtr settings = settingsTarget();
    return settings ? settings->uniqueID() : QString(QLatin1String(""));
}

QString ResetCue::patchTargetID() const
{
    return settingsTargetIDFor(1, routingZone());
}

QString ResetCue::audioMapTargetID() const
{
    return settingsTargetIDFor(2, mapObjectsZone());
}

bool ResetCue::setSettingsTargetID(const QString& uniqueID, bool (*acceptsKind)(const StateSource&), const QString& zone)
{
    if (uniqueID.isEmpty() || uniqueID == QStringLiteral("none")) {
        setSettingsTarget(nullptr);
        return !settingsTarget();
    }
    CueWorkspace* space = workspace();
    const StateSourcePtr settings = space != nullptr ? space->settingsTargetForID(uniqueID) : nullptr;
    if (!settings || !canTargetSettingsObject(*settings) || !acceptsKind(*settings)) {
        return false;
    }
    setSettingsTarget(settings);
    setSettingsTargetZone(zone);
    return settingsTarget() == settings;
}

bool ResetCue::setPatchTargetID(const QString& uniqueID)
{
    return setSettingsTargetID(uniqueID, &isOutputPatch, routingZone());
}

bool ResetCue::setAudioMapTargetID(const QString& uniqueID)
{
    return setSettingsTargetID(uniqueID, &isAudioMap, mapObjectsZone());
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
    if (value.isValid() && value.metaType() != QMetaType::fromType<QString>()) {
        return false;
    }
    return patch ? setPatchTargetID(value.toString()) : setAudioMapTargetID(value.toString());
}

// --- Remote control ------------------------------------------------------------------------

const TovraOSCMethodTable& ResetCue::classOscMethods()
{
    using M = TovraOSCMethod;
    using Type = TovraOSCMethodType;
    using Access = RemoteAccessLevel;
    static const TovraOSCMethodTable table(
        &Cue::classOscMethods(),
        {
            M::methodWithKey(targetModeKey, Type::ReadWrite, Access::Edit,
                             {.supportsInternalQuery = true, .relativeSetter = TovraOSCRelativeSetter::Enumerated}),
            M::methodWithKey(patchTargetIDKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
            M::methodWithKey(audioMapTargetIDKey, Type::ReadWrite, Access::Edit, {.supportsInternalQuery = true}),
        });
    return table;
}

QVariant ResetCue::oscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    if (key == targetModeKey) {
        return targetMode().value_or(0);
    }
    if (key == patchTargetIDKey) {
        return patchTargetID();
    }
    if (key == audioMapTargetIDKey) {
        return audioMapTargetID();
    }
    return TargetActionCue::oscValueForActor(actor);
}

bool ResetCue::setOscValueForActor(const TovraOSCActor& actor)
{
    const QString key = actor.method() != nullptr ? actor.method()->key() : QString();
    if (key == targetModeKey) {
        const std::optional<int> mode = CueOSC::requestedStep(*this, actor, key, 0, 2);
        if (!mode) {
            return false;
        }
        setTargetMode(*mode);
        return targetMode().value_or(0) == *mode;
    }
    if (key == patchTargetIDKey || key == audioMapTargetIDKey) {
        const std::optional<QString> uniqueID = actor.params().stringForArgAtIndex(0, false);
        if (!uniqueID) {
            return false;
        }
        return key == patchTargetIDKey ? setPatchTargetID(*uniqueID) : setAudioMapTargetID(*uniqueID);
    }
    return TargetActionCue::setOscValueForActor(actor);
}
