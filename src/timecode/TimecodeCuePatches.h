#pragma once

#include "midi/OrvMIDIMessage.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class AudioOutputDevice;
class TovraOSCHandler;

// One patch as the timecode cue sees it: what it is stored by, what it is shown by and
// what it is found again by when its ID no longer exists.
struct TimecodeCuePatch {
    QString uniqueID;
    QString name;
    QVariantMap lastSeenInfo;
};

// What the timecode cue needs of the workspace's MIDI output and audio output patches:
// the lists in settings order, and the endpoint each one leads to. The cue stores only
// the unique ID; everything else is looked up here at the moment it is needed, so the
// patches may change under a cue without the cue holding on to a stale one.
//
// Main thread only.
class TimecodeCuePatches {
public:
    virtual ~TimecodeCuePatches() = default;

    virtual QList<TimecodeCuePatch> midiPatches() const = 0;
    virtual QList<TimecodeCuePatch> audioOutputPatches() const = 0;
    // None for an unknown ID or a patch that leads nowhere.
    virtual std::shared_ptr<OrvMIDIDestination> midiDestination(const QString& uniqueID) const = 0;
    virtual std::shared_ptr<AudioOutputDevice> audioOutputDevice(const QString& uniqueID) const = 0;

    // The patches an old version's patch number named (type "MIDI" or "Audio"); empty
    // when there is none.
    virtual QString midiPatchForLegacyNumber(int number) const { (void)number; return {}; }
    virtual QString audioOutputPatchForLegacyNumber(int number) const { (void)number; return {}; }
    // The IDs of the patches that match a last-seen description, for re-linking a cue
    // whose patch is gone.
    virtual QStringList midiPatchesMatching(const QVariantMap& info) const { (void)info; return {}; }
    virtual QStringList audioOutputPatchesMatching(const QVariantMap& info) const { (void)info; return {}; }
    // The audio output patch's own remote-control methods, which a cue address reaches
    // through "audioOutputPatch/..."; none leaves such addresses unanswered.
    virtual std::shared_ptr<TovraOSCHandler> audioOutputPatchOscTarget(const QString& uniqueID) const
    {
        (void)uniqueID;
        return nullptr;
    }
};
