#pragma once

#include "audio/cue/AudioCueOutputPatch.h"
#include "audio/patch/AudioCueSettingsController.h"
#include "audio/patch/AudioOutputPatch.h"
#include "core/OrvNotificationCenter.h"

#include <mutex>
#include <optional>

// A workspace's audio output patch as its audio cues see it. Cues compare patches by
// pointer and observe their notification object, so each patch has one of these for as
// long as its settings list it (see AudioCueOutputSettingsAdapter::adapterForPatch).
class AudioCueOutputPatchAdapter : public AudioCueOutputPatch {
public:
    explicit AudioCueOutputPatchAdapter(AudioOutputPatchPtr patch) : m_patch(std::move(patch)) {}

    const AudioOutputPatchPtr& patch() const { return m_patch; }

    QString uniqueID() const override { return m_patch->uniqueID(); }
    std::shared_ptr<AudioOutputDevice> device() const override { return m_patch->device(); }
    std::shared_ptr<OrvAudioSend> cueOutputEffectsSend() const override { return m_patch->cueOutputEffectsSend(); }
    // 128 for a patch that never recorded its count, as its routing assumes.
    std::uint32_t cueOutputChannels() const override { return std::uint32_t(m_patch->maxIn()); }
    QVariantMap infoForPlaceholderMenuItem() const override { return m_patch->infoForPlaceholderMenuItem(); }
    QString channelNameForChannel(std::uint32_t channel) const override { return m_patch->channelNameForChannel(channel); }
    QList<TovraWarningPtr> warnings() const override { return m_patch->warnings(); }
    bool isRoutedAtRow(std::uint32_t row) const override { return m_patch->isRoutedAtRow(row); }
    // The patch posts its update with itself, seen as an AudioPatch, as the object.
    const void* notificationObject() const override { return static_cast<const AudioPatch*>(m_patch.get()); }

private:
    AudioOutputPatchPtr m_patch;
};

// The audio output settings of one workspace as its audio cues see them. Holds the
// settings weakly (the workspace owns them): once they are gone it answers no patch.
// It is also the source of the shared missing-patch warnings: one per last-seen patch,
// handed out afresh after every change of the patch list.
class AudioCueOutputSettingsAdapter : public AudioCueOutputSettings,
                                      public TovraWarningSource,
                                      public std::enable_shared_from_this<AudioCueOutputSettingsAdapter> {
public:
    static constexpr unsigned missingPatchCategory = 12;
    static constexpr unsigned missingPatchCode = 24;

    static std::shared_ptr<AudioCueOutputSettingsAdapter> create(const std::shared_ptr<AudioCueSettingsController>& settings);
    ~AudioCueOutputSettingsAdapter() override;
    AudioCueOutputSettingsAdapter(const AudioCueOutputSettingsAdapter&) = delete;
    AudioCueOutputSettingsAdapter& operator=(const AudioCueOutputSettingsAdapter&) = delete;

    std::shared_ptr<AudioCueSettingsController> settings() const { return m_settings.lock(); }
    // The one adapter of a listed patch; null for none. Adapters of patches the settings
    // no longer list are let go.
    AudioCueOutputPatchPtr adapterForPatch(const AudioOutputPatchPtr& patch) const;

    AudioCueOutputPatchPtr outputPatchWithUniqueID(const QString& uniqueID) const override;
    AudioCueOutputPatchPtr outputPatchAtIndex(std::size_t index) const override;
    QList<AudioCueOutputPatchPtr> outputPatchesMatchingLastSeenPatchInfo(const QVariantMap& info) const override;
    // The first listed patch whose migration description has this "Type" and "PatchNumber";
    // none for an empty type.
    AudioCueOutputPatchPtr outputPatchWithLegacyType(const QString& type, std::int64_t number) const override;
    double maxVolume() const override;
    OrvAudioUtilitiesPtr audioUtilities() const override;
    TovraWarningPtr warningForMissingOutputPatchForCue(const Cue& cue) const override;
    const void* notificationObject() const override { return m_notificationObject; }

    QString warningSourceID() const override;
    QString warningSourceNameForWarning(const TovraWarning&) const override { return QStringLiteral(""); }
    void fillInDetailsForWarning(TovraWarning& warning) override;
    QString nameForWarningAction(const TovraWarningPtr& warning) const override;

private:
    explicit AudioCueOutputSettingsAdapter(const std::shared_ptr<AudioCueSettingsController>& settings);

    std::weak_ptr<AudioCueSettingsController> m_settings;
    const void* m_notificationObject;
    OrvNotificationObserver m_listObserver;
    // Fade clocks read the cue's patch from their threads.
    mutable std::mutex m_lock;
    mutable QList<std::shared_ptr<AudioCueOutputPatchAdapter>> m_patches;
    mutable std::optional<QList<TovraWarningPtr>> m_missingPatchWarnings;
};

namespace AudioCueOutputSettingsLookup {
// How the application finds a workspace's audio output settings; null for a workspace
// without them.
using SettingsOf = std::function<std::shared_ptr<AudioCueSettingsController>(const CueWorkspace&)>;
// Installs a lookup that answers each workspace through one adapter of its settings,
// kept while those settings live.
void installOverSettings(SettingsOf settingsOf);
}  // namespace AudioCueOutputSettingsLookup
