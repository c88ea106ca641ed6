#pragma once

#include "cues/ControlCues.h"

// Resets its target cue, or, in a settings-target mode, returns one zone of a settings
// object's live state to the stored state: target mode 1 an audio output patch (zone
// "routing"), 2 an audio map (zone "map objects"). Settings targets and zones are kept
// per target mode, so a client sets the mode before the target.
class ResetCue : public TargetActionCue {
public:
    static QString archiveClassName() { return QStringLiteral("ResetCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("ResetCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<ResetCue>(); }
    static std::shared_ptr<ResetCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ResetCue>(coder); }


    void initDefaults() override;
    QString type() const override { return QStringLiteral("Reset"); }
    bool hasOwnStopActions() const override { return false; }
    QString icon() const { return QStringLiteral("reset"); }
    bool canTargetSettings() const override { return true; }
    bool canHaveSettingsTargets() const override { return true; }
    // Audio patches, audio maps and video stages.
    bool canTargetSettingsObject(const StateSource& settings) const override;
    QString defaultName() const override;
    void startAction(const TimelineTime& time) override;


    // Remote control: the base keys with "targetMode", "patchTargetID" and
    // "audioMapTargetID"; the other keys are the base cue's.
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;

    // The scripting targets "patchTargetID" and "audioMapTargetID" reach the two above.
    QVariant remoteMethodValue(const QString& method) const override;
    bool setRemoteMethodValue(const QString& method, const QVariant& value) override;
};
