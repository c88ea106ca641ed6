#pragma once

#include "timecode/TimecodeCuePatches.h"

class AudioCueSettingsController;

// The timecode cue's view of one workspace's audio output patches. There are no MIDI
// output patches yet, so the MIDI side lists none and a cue set to MTC leads nowhere.
//
// Holds the settings by reference: the workspace owns them and outlives its cues, and
// the cue asks for this view anew each time. Main thread only.
class TimecodeCueAudioPatches : public TimecodeCuePatches {
public:
    explicit TimecodeCueAudioPatches(AudioCueSettingsController& settings) : m_settings(settings) {}

    QList<TimecodeCuePatch> midiPatches() const override { return {}; }
    QList<TimecodeCuePatch> audioOutputPatches() const override;
    std::shared_ptr<OrvMIDIDestination> midiDestination(const QString& uniqueID) const override
    {
        (void)uniqueID;
        return nullptr;
    }
    std::shared_ptr<AudioOutputDevice> audioOutputDevice(const QString& uniqueID) const override;
    QString audioOutputPatchForLegacyNumber(int number) const override;
    QStringList audioOutputPatchesMatching(const QVariantMap& info) const override;
    std::shared_ptr<TovraOSCHandler> audioOutputPatchOscTarget(const QString& uniqueID) const override;

private:
    AudioCueSettingsController& m_settings;
};
