#pragma once

#include "state/StateSource.h"

#include <QString>

// What a cue that acts on a settings object asks of it: which kind it is, how it is
// named, and the return of one zone of its live state to the stored state. Audio output
// patches, audio input patches, audio maps and video stages implement it beside their
// state-source side; a cue finds it on the settings target it holds by a cross cast.
class CueSettingsTarget {
public:
    enum class Kind {
        AudioOutputPatch,
        AudioInputPatch,
        AudioMap,
        VideoStage,
    };

    virtual ~CueSettingsTarget() = default;

    virtual Kind settingsKind() const = 0;
    // Empty when the user gave none.
    virtual QString settingsName() const = 0;
    // The kind as the user reads it ("Audio Patch"), for objects without a name.
    virtual QString typeName() const = 0;
    // "routing" of an output patch puts its stored levels back in force, "map objects"
    // of an audio map resets its objects; any other zone does nothing. A video stage has
    // no live zones.
    virtual void resetZone(const QString& zone) = 0;

    // Audio input and output patches are both audio patches.
    bool isAudioPatch() const { return settingsKind() == Kind::AudioOutputPatch || settingsKind() == Kind::AudioInputPatch; }

    // Whether a settings object is one that reset and fade cues act on: an audio patch of
    // either direction, an audio map or a video stage.
    static bool isPatchMapOrStage(const StateSource& settings)
    {
        const auto* target = dynamic_cast<const CueSettingsTarget*>(&settings);
        return target != nullptr &&
               (target->isAudioPatch() || target->settingsKind() == Kind::AudioMap || target->settingsKind() == Kind::VideoStage);
    }
};
