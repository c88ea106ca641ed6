#pragma once

#include "core/OrvHotKey.h"
#include "log/TovraWarning.h"
#include "state/StateCollection.h"
#include "state/StateSource.h"
#include "timeline/TimelineTime.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class Cue;
class CueMidiDistribution;
class MediaLogger;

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
    // The folder of the workspace file (empty while unsaved), and that folder or the
    // folder of the file being imported: relative media paths resolve against them.
    virtual QString basePath() const { return {}; }
    virtual QString basePathForWorkspaceOrImport() const { return basePath(); }
    // The workspace's default cue template of a type ("audio"); null when it has none.
    virtual std::shared_ptr<Cue> defaultCueTemplateOfType(const QString& type)
    {
        (void)type;
        return nullptr;
    }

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
    // The cue's number changed from the old one (empty: the cue is new to the workspace
    // or its tree), so the lookup by number keeps up without walking every cue.
    virtual void cueNumberDidChange(Cue& cue, const QString& oldNumber) { (void)cue; (void)oldNumber; }

    // --- What cue targets need -----------------------------------------------------------
    // The cue with the unique ID, or null.
    virtual std::shared_ptr<Cue> cueWithUniqueID(const QString& uniqueID) = 0;
    // The settings object with the unique ID (an audio output patch, then an audio map,
    // then a video stage), or null.
    virtual std::shared_ptr<StateSource> settingsTargetForID(const QString& uniqueID) = 0;
    // The description a settings object gives for a placeholder menu item.
    virtual QVariantMap infoForPlaceholderMenuItem(const StateSource& settings) = 0;

    // --- What batch edits need -----------------------------------------------------------
    // The workspace controller's answer whether this machine may edit: a local workspace
    // may; a collaboration client's copy only when its state client controller allows it,
    // which the default cannot know, so it refuses.
    virtual bool canEditIfRemote() const { return !isRemote(); }

    // --- What trigger inputs need --------------------------------------------------------
    // The workspace controller's fan-out of incoming MIDI messages; null without MIDI.
    // It outlives the workspace's cues.
    virtual CueMidiDistribution* midiDistributionCenter() { return nullptr; }
    // The MIDI control settings: whether a message on the channel (1 to 16) reaches the
    // cues whose MIDI trigger uses the workspace's channel.
    virtual bool permitChannel(int channel) const { (void)channel; return true; }
    // Scrolls the cue list view so that the cue is in the middle.
    virtual void scrollCueToMiddle(Cue& cue) { (void)cue; }
    // Where audio and video cues report each playback while "LogMediaPlayback" is on;
    // null where nothing is logged.
    virtual std::shared_ptr<MediaLogger> mediaLogger() const { return nullptr; }

    // --- What cue status and warnings need ----------------------------------------------
    // The document has finished opening; before that cues collect no warnings.
    virtual bool didFinishLoading() const { return false; }
    // The workspace window is set up; cue notifications and warning queries are ignored
    // before.
    virtual bool controllerDidFinishLoading() const { return false; }
    // Records the change for the cue, then sends what it collected for the cue at once
    // (immediate) or on a later main-thread turn, each name once. The default sends
    // through the default notification centre with the cue as object.
    virtual void noteCueStatusChange(const std::shared_ptr<Cue>& cue, const QString& kindOfChange, bool immediate);
    // Whether one of the workspace's own key settings (GO, pause all, panic, ...) is the
    // key; false for an empty key.
    virtual bool usesHotKey(const OrvHotKey& hotKey) const { (void)hotKey; return false; }
    // The workspace-level warning that missing and trashed file targets hang under.
    virtual TovraWarningPtr fileTargetWarning() { return nullptr; }
    // The warnings pane's two buttons for a warning: what they do and their titles.
    virtual void performWarningAction(const TovraWarningPtr& warning) { (void)warning; }
    virtual QString nameForWarningAction(const TovraWarningPtr& warning) const { (void)warning; return QString(); }
    virtual void performSecondWarningAction(const TovraWarningPtr& warning) { (void)warning; }
    virtual QString nameForSecondWarningAction(const TovraWarningPtr& warning) const { (void)warning; return QString(); }
    // What the workspace's warnings list holds for the source (how a remote copy learns
    // its primary's warnings).
    virtual QList<TovraWarningPtr> warningsForSource(const Cue& source) const { (void)source; return {}; }

    // --- What remote control of cues needs -----------------------------------------------
    // The GO of a cue list with a trigger source. The default triggers the list at the
    // application timeline's current time; the workspace document adds its own checks.
    virtual void go(const std::shared_ptr<Cue>& cueList, bool auditioning, unsigned source);
    // The audio output settings' volume range in decibels; the minimum also stands for
    // silence in the workspace's conversions between decibels and linear gain.
    virtual double minVolumeDb() const { return -60.0; }
    virtual double maxVolumeDb() const { return 12.0; }

    // --- What remote control of groups needs ---------------------------------------------
    // The cues whose number (or unique ID) matches the OSC address pattern, in flattened
    // order. The default knows no patterns: the cue with exactly that number or ID.
    virtual QList<std::shared_ptr<Cue>> cuesMatchingOSCPattern(const QString& pattern, bool byNumber);
    // The workspace window shows the group collapsed or expanded; the group has already
    // stored the choice. The default does nothing more.
    virtual void collapseCue(Cue& group) { (void)group; }
    virtual void expandCue(Cue& group) { (void)group; }
    // Moves the cue list's playback position to the next or previous cue outside a
    // timeline group (to the first child when there is none). The default moves it in
    // the model; the window adds recording for the primary and scrolling.
    virtual void movePlaybackPositionToNextSequenceInCueList(Cue& cueList);
    virtual void movePlaybackPositionToPreviousSequenceInCueList(Cue& cueList);
};
