#pragma once

#include "state/StateCollection.h"

#include <QString>

#include <memory>

class Cue;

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
};
