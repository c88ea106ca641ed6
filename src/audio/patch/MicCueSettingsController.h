#pragma once

#include "audio/patch/AudioInputPatch.h"
#include "core/OrvNotificationCenter.h"

#include <QList>
#include <QSet>
#include <QVariantMap>

#include <functional>
#include <memory>

class StateDelayedCalls;

// The audio input settings of one workspace, as far as the input patches need them: it
// owns the list of input patches and binds each to itself. The pane's window comes with
// the user interface. Main thread only.
class MicCueSettingsController : public AudioInputPatchSettings {
public:
    // Without delayed calls the patches' notifications run on the main event loop.
    explicit MicCueSettingsController(std::shared_ptr<StateDelayedCalls> delayedCalls = nullptr);
    ~MicCueSettingsController() override;
    MicCueSettingsController(const MicCueSettingsController&) = delete;
    MicCueSettingsController& operator=(const MicCueSettingsController&) = delete;

    // The pane's part of the workspace's settings: {"inputPatches": [AudioInputPatch]}.
    static QString keyForState() { return QStringLiteral("Mic"); }
    static QSet<QString> stateDecodingClasses();
    QVariantMap state() const;
    // A state without a patch list keeps the patches and binds them again.
    void setState(const QVariantMap& state);

    const QList<AudioInputPatchPtr>& audioInputPatches() const { return m_patches; }
    void addInputPatch(const AudioInputPatchPtr& patch);
    void removeInputPatch(const AudioInputPatchPtr& patch);
    AudioInputPatchPtr createAudioInputPatchWithSystemDevice();
    AudioInputPatchPtr createAudioInputPatchFromDeviceDescription(const QVariantMap& description);
    AudioInputPatchPtr inputPatchWithUniqueID(const QString& uniqueID) const;
    // Null outside the list.
    AudioInputPatchPtr inputPatchAtIndex(std::uint64_t index) const;
    // The patch with the info's unique ID; else those with the same system-device flag
    // and, for a real device, the same device description.
    QList<AudioInputPatchPtr> inputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const;
    // The patch a cue of the previous major version meant by its type and patch number.
    AudioInputPatchPtr inputPatchWithLegacyType(const QString& type, std::int64_t number) const;
    // Binds every patch again: the device list, the patch list or a device choice changed.
    void refresh();
    // Tells the mic cues that the patch list, or what the patches hold, changed.
    void notifyUpdatePatches();

    bool workspaceIsRemote() const override { return m_remote; }
    void setWorkspaceIsRemote(bool remote) { m_remote = remote; }
    bool deviceIsConnected(const QVariantMap& description) const override;
    StateDelayedCalls& delayedCalls() override { return *m_delayedCalls; }
    // The user interface sets how the Audio Inputs tab shows a patch.
    using PatchPresenter = std::function<void(AudioInputPatch&)>;
    void setPatchPresenter(PatchPresenter presenter) { m_presentPatch = std::move(presenter); }
    void editInputPatch(AudioInputPatch& patch) override;

private:
    void bindPatch(const AudioInputPatchPtr& patch, qsizetype index);

    std::shared_ptr<StateDelayedCalls> m_delayedCalls;
    bool m_remote = false;
    QList<AudioInputPatchPtr> m_patches;
    PatchPresenter m_presentPatch;
    OrvNotificationObserver m_deviceListObserver;
};
