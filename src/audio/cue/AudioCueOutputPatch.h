#pragma once

#include "audio/patch/OrvAudioUtilities.h"
#include "log/TovraWarning.h"

#include <QList>
#include <QStringList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>

class AudioOutputDevice;
class Cue;
class CueWorkspace;
class OrvAudioSend;

// What an audio cue needs of an audio output patch: the device and cue-output send its
// source plays through, the number of cue outputs, the description the cue keeps of the
// patch it last bound, channel names, the patch's warnings and routing. The output patch
// answers these; tests give doubles.
class AudioCueOutputPatch {
public:
    virtual ~AudioCueOutputPatch() = default;
    virtual QString uniqueID() const = 0;
    // Null when the patch has no device.
    virtual std::shared_ptr<AudioOutputDevice> device() const = 0;
    virtual std::shared_ptr<OrvAudioSend> cueOutputEffectsSend() const { return nullptr; }
    virtual std::uint32_t cueOutputChannels() const = 0;
    // {"uniqueID", "name", "nameForMenuItem", "useSystemDevice", "deviceDescription",
    // "cueOutputChannels"}.
    virtual QVariantMap infoForPlaceholderMenuItem() const = 0;
    virtual QString channelNameForChannel(std::uint32_t channel) const { return QString::number(channel); }
    virtual QList<TovraWarningPtr> warnings() const { return {}; }
    // Whether cue output `row` (from 1) reaches any device output.
    virtual bool isRoutedAtRow(std::uint32_t row) const { (void)row; return true; }
    // The object the patch posts "TovraUpdateAudioOutputPatch" with.
    virtual const void* notificationObject() const { return this; }
    // The cue outputs (from `channelStart`, at most `maxOutputs`) whose number or name
    // matches an OSC pattern.
    QStringList cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart,
                                                    std::uint32_t maxOutputs) const;
};
using AudioCueOutputPatchPtr = std::shared_ptr<AudioCueOutputPatch>;

// A workspace's audio output settings as audio cues see them: the ordered patch list,
// the lookups that find a patch again, the level limits and the audition choice.
class AudioCueOutputSettings {
public:
    virtual ~AudioCueOutputSettings() = default;
    virtual AudioCueOutputPatchPtr outputPatchWithUniqueID(const QString& uniqueID) const = 0;
    // Null outside the list.
    virtual AudioCueOutputPatchPtr outputPatchAtIndex(std::size_t index) const = 0;
    // Patches with the info's unique ID; else those with the same system-device flag and,
    // for a real device, the same device description.
    virtual QList<AudioCueOutputPatchPtr> outputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const = 0;
    // The patch a cue of the previous major version meant by its patch number.
    virtual AudioCueOutputPatchPtr outputPatchWithLegacyType(const QString& type, std::int64_t number) const = 0;
    // The workspace's maximum level in decibels.
    virtual double maxVolume() const { return 12.0; }
    virtual OrvAudioUtilitiesPtr audioUtilities() const { return nullptr; }
    // The workspace-level warning about a cue whose patch is missing (a parent warning).
    virtual TovraWarningPtr warningForMissingOutputPatchForCue(const Cue& cue) const { (void)cue; return nullptr; }
    // The audition settings: the behaviour for audio (1 no output, 2 through the
    // audition patch) and the audition patch.
    virtual int auditionBehaviorForAudio() const { return 0; }
    virtual AudioCueOutputPatchPtr auditionOutputPatch() const { return nullptr; }
    // The object the settings post "TovraUpdateAudioOutputPatch" with when every patch
    // changed, and the object of "AuditionSettingsOutputBehaviorDidChangeNotification".
    virtual const void* notificationObject() const { return this; }
    virtual const void* auditionNotificationObject() const { return nullptr; }
};
using AudioCueOutputSettingsPtr = std::shared_ptr<AudioCueOutputSettings>;

// Where audio cues find their workspace's output settings. The application installs the
// lookup; without one (or when it answers null) a cue keeps its stored patch ID and binds
// no device.
namespace AudioCueOutputSettingsLookup {
using Lookup = std::function<AudioCueOutputSettingsPtr(const CueWorkspace&)>;
void set(Lookup lookup);
AudioCueOutputSettingsPtr forWorkspace(const CueWorkspace* workspace);
}  // namespace AudioCueOutputSettingsLookup
