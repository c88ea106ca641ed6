#pragma once

#include "audio/engine/OrvAudioDevice.h"
#include "audio/patch/AudioOutputPatch.h"
#include "audio/patch/OrvAudioUtilities.h"
#include "remote/TovraOSCHandler.h"
#include "state/StateTransaction.h"

#include "core/OrvNotificationCenter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

class StateCollection;
class StateDelayedCalls;

// The audio output settings of one workspace: its output patches (which it owns, binds
// to itself and archives with the workspace), its level limits and level scale, and the
// synced-action brackets of the workspace ("TovraStartSyncedActions" /
// "TovraStopSyncedActions", object: the workspace) passed on to the devices of its
// patches, so that every start made inside one bracket begins on one sample. Brackets of
// other workspaces are ignored. Over OSC it answers "patchList", and hands "patch/{name}"
// and "patchID/{id}" to the patch. The pane's window comes with the user interface.
// Main thread only.
class AudioCueSettingsController : public AudioOutputPatchSettings, public TovraOSCHandler {
public:
    // `workspace` is the notification object of the workspace these settings belong to.
    // Without delayed calls the patches' notifications run on the main event loop.
    explicit AudioCueSettingsController(const void* workspace, std::shared_ptr<StateDelayedCalls> delayedCalls = nullptr);
    ~AudioCueSettingsController() override;
    AudioCueSettingsController(const AudioCueSettingsController&) = delete;
    AudioCueSettingsController& operator=(const AudioCueSettingsController&) = delete;

    // The key of this pane's state in the workspace settings, and the classes that state
    // holds besides plain values.
    static QString keyForState() { return QStringLiteral("Audio"); }
    static QSet<QString> stateDecodingClasses();
    QVariantMap state() const;
    void setState(const QVariantMap& state);

    // --- Patches --------------------------------------------------------------------------
    const QList<AudioOutputPatchPtr>& audioOutputPatches() const { return m_patches; }
    // Takes the patches over: binds each (settings, list index, device, levels and effects).
    void setAudioOutputPatches(const QList<AudioOutputPatchPtr>& patches);
    void addOutputPatch(const AudioOutputPatchPtr& patch);
    void removeOutputPatch(const AudioOutputPatchPtr& patch);
    AudioOutputPatchPtr createAudioOutputPatchWithSystemDevice();
    AudioOutputPatchPtr createAudioOutputPatchFromDeviceDescription(const QVariantMap& description);
    AudioOutputPatchPtr outputPatchAtIndex(std::uint64_t index) const;
    std::uint64_t indexOfOutputPatch(const AudioOutputPatch& patch) const;
    AudioOutputPatchPtr outputPatchWithUniqueID(const QString& uniqueID) const;
    AudioOutputPatchPtr outputPatchWithName(const QString& name) const;
    QList<AudioOutputPatchPtr> outputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const;
    // Binds every patch again: the device list, the patch list or a device choice changed.
    void refresh();
    // Posts "TovraUpdateAudioOutputPatch" with the settings as object: every patch changed.
    void notifyUpdatePatches();

    // The device of every output patch, in patch order (one device may serve several),
    // after the devices given explicitly.
    QList<std::shared_ptr<OrvAudioDevice>> outputPatchDevices() const;
    void setOutputPatchDevices(const QList<std::shared_ptr<OrvAudioDevice>>& devices);

    void startSyncAudioActions(const OrvNotification& notification);
    void stopSyncAudioActions(const OrvNotification& notification);

    // --- Levels ------------------------------------------------------------------------------
    OrvAudioUtilitiesPtr audioUtilities() const override { return m_utilities; }
    double maxVolume() const override { return m_utilities->maxAbsoluteDb(); }
    double minVolume() const override { return m_utilities->minVolumeDb(); }
    // Both push every patch's levels again.
    void setMaxVolume(double db);
    void setMinVolume(double db);

    // --- What the patches ask -----------------------------------------------------------------
    bool workspaceIsRemote() const override { return m_remote; }
    void setWorkspaceIsRemote(bool remote) { m_remote = remote; }
    bool deviceIsConnected(const QVariantMap& description) const override;
    StateDelayedCalls& delayedCalls() override { return *m_delayedCalls; }
    // Where a patch's live state goes to the collaboration peers; nothing without one.
    using TransitionalStateSender = std::function<void(AudioOutputPatch&, const QVariantMap&)>;
    void setTransitionalStateSender(TransitionalStateSender sender) { m_sendTransitional = std::move(sender); }
    void sendUpdateOfPatch(AudioOutputPatch& patch, const QVariantMap& transitionalState) override;
    std::shared_ptr<AudioOutputPatchEditor> editorForOutputPatch(const AudioOutputPatch& patch) const override;
    // The settings window shows the patch (and its routing); the user interface sets how.
    using PatchPresenter = std::function<void(AudioOutputPatch&, bool showRouting)>;
    void setPatchPresenter(PatchPresenter presenter) { m_presentPatch = std::move(presenter); }
    void showOutputPatch(AudioOutputPatch& patch, bool showRouting) override;
    // The user interface registers the editor window it opened for a patch (held weakly).
    void setEditorForOutputPatch(const AudioOutputPatch& patch, const std::shared_ptr<AudioOutputPatchEditor>& editor);

    // Applies a transaction of the pane's collection that is not its own edit (an undo, a
    // redo, a peer's change) to the patches it names.
    void handleCollection(StateCollection* collection, const StateTransactionPtr& transaction);

    // --- OSC ------------------------------------------------------------------------------------
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    QVariantList patchListForOSC() const;

private:
    void bindPatch(const AudioOutputPatchPtr& patch, qsizetype index);
    void releasePatch(const AudioOutputPatchPtr& patch);
    void reindex();

    const void* m_workspace;
    std::shared_ptr<StateDelayedCalls> m_delayedCalls;
    OrvAudioUtilitiesPtr m_utilities = std::make_shared<OrvAudioUtilities>();
    bool m_remote = false;
    QList<AudioOutputPatchPtr> m_patches;
    QHash<QString, std::weak_ptr<AudioOutputPatchEditor>> m_editors;
    TransitionalStateSender m_sendTransitional;
    PatchPresenter m_presentPatch;
    QList<std::shared_ptr<OrvAudioDevice>> m_devices;
    // The devices each open bracket was opened on, innermost last: a bracket closes on
    // exactly the devices it opened, even when the patches change in between.
    std::vector<std::vector<std::weak_ptr<OrvAudioDevice>>> m_open;
    OrvNotificationObserver m_startObserver;
    OrvNotificationObserver m_stopObserver;
    OrvNotificationObserver m_deviceListObserver;
};
