#pragma once

#include "state/StateCollection.h"
#include "state/StateSource.h"
#include "timeline/TimelineTime.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class Cue;

// A life-cycle request that a collaboration client's copy of a cue forwards to the
// primary machine instead of running it.
enum class CueRemoteRequest {
    Trigger,
    Start,
    Pause,
    HardPause,
    Resume,
    Stop,
    HardStop,
    Reset,
    Panic,
    Load,
    Preview,
    AuditionPreview,
};

struct CueRemoteCall {
    CueRemoteRequest request = CueRemoteRequest::Start;
    // The time of the request (invalid for the requests without one).
    TimelineTime time;
    // Trigger: the trigger source.
    unsigned source = 0;
    // Panic: the fade time (none: the general panic duration); Load: the position.
    std::optional<double> seconds;
    // Load: the load user data.
    QVariantMap userData;
};

// What a cue asks of the workspace it belongs to. The workspace document lives above the
// cue layer and implements this; the cue holds it as a plain pointer because the
// workspace owns its cues (through its root group) and outlives every one of them.
class CueWorkspace {
public:
    virtual ~CueWorkspace() = default;

    // The identity the workspace posts its notifications with, so that a cue can tell
    // its own workspace's notifications from another's.
    virtual const void* notificationObject() const = 0;
    // The same for the workspace's window controller (audition changes).
    virtual const void* controllerNotificationObject() const { return nullptr; }
    // True for a collaboration client's copy of a primary machine's workspace.
    virtual bool isRemote() const { return false; }

    // The workspace's state collections, as its state controller keeps them: by name,
    // made on first use by the first call, never made by the second.
    virtual StateCollectionPtr getOrCreateStateCollectionNamed(const QString& name) = 0;
    virtual StateCollectionPtr getCollectionNamed(const QString& name) = 0;

    // Advances the progress of a running save; nothing when none runs.
    virtual void incrementSavingProgress(double amount) { (void)amount; }

    // The cue-templates settings suspend and resume recording a template cue's changes.
    virtual void stopStoringChangesForCueTemplate(Cue& cue) { (void)cue; }
    virtual void resumeStoringChangesForCueTemplate(Cue& cue) { (void)cue; }
    virtual void resumeStoringChangesAndUpdateTemplatesForCue(Cue& cue) { (void)cue; }

    // The cue list or cart at the top of the cue's parents, or null.
    virtual std::shared_ptr<Cue> cueListForCue(const Cue& cue) { (void)cue; return nullptr; }

    // --- What the cue life cycle needs -------------------------------------------------
    // Adds the cue to the running cues; ignores null, cue lists, the root and carts
    // under the root.
    virtual void registerRunningCue(const std::shared_ptr<Cue>& cue) = 0;
    // The workspace controller's audition switch.
    virtual bool doAudition() const = 0;
    // The status window's trigger log.
    virtual void logCueTrigger(Cue& cue, const TimelineTime& time, unsigned source) = 0;
    virtual void registerForRecording(Cue& cue, const TimelineTime& time) = 0;
    // The general settings' panic duration in seconds.
    virtual double panicDuration() const = 0;
    // The state client controller of a collaboration client: forwards the request of a
    // remote copy of a cue to the primary.
    virtual void forwardRemoteCueRequest(Cue& cue, const CueRemoteCall& call) = 0;
    // The first cue in flattened order with the number; null for empty text or none.
    virtual std::shared_ptr<Cue> cueWithNumber(const QString& number) = 0;

    // --- What cue targets need -----------------------------------------------------------
    // The cue with the unique ID, or null.
    virtual std::shared_ptr<Cue> cueWithUniqueID(const QString& uniqueID) = 0;
    // The settings object with the unique ID (an audio output patch, then an audio map,
    // then a video stage), or null.
    virtual std::shared_ptr<StateSource> settingsTargetForID(const QString& uniqueID) = 0;
    // The description a settings object gives for a placeholder menu item.
    virtual QVariantMap infoForPlaceholderMenuItem(const StateSource& settings) = 0;

    // --- What remote control of cues needs -----------------------------------------------
    // The GO of a cue list with a trigger source. The default triggers the list at the
    // application timeline's current time; the workspace document adds its own checks.
    virtual void go(const std::shared_ptr<Cue>& cueList, bool auditioning, unsigned source);
    // The audio output settings' volume range in decibels; the minimum also stands for
    // silence in the workspace's conversions between decibels and linear gain.
    virtual double minVolumeDb() const { return -60.0; }
    virtual double maxVolumeDb() const { return 12.0; }
};
