#pragma once

#include "audio/engine/OrvEffectBus.h"
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/patch/AudioPatch.h"
#include "remote/TovraOSCHandler.h"
#include "state/CueSettingsTarget.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

class AudioOutputPatch;
class OrvAudioSend;

// The output patch's editor window, as far as the model needs it; the window itself
// belongs to the user interface. Main thread only.
class AudioOutputPatchEditor {
public:
    virtual ~AudioOutputPatchEditor() = default;
    virtual void refreshView() = 0;
    // Queues one routing cell; the editor redraws its queue 0.1 s later.
    virtual void enqueueRefreshForLevelsRow(std::uint64_t row, std::uint64_t column) = 0;
    virtual void showPatchRoutingTab() {}
};

// What an output patch needs of the audio output settings that own it.
class AudioOutputPatchSettings : public AudioPatchSettings {
public:
    using AudioPatchSettings::AudioPatchSettings;

    // The workspace's level scale; none without a workspace.
    virtual OrvAudioUtilitiesPtr audioUtilities() const = 0;
    // The workspace's level limits in dB.
    virtual double maxVolume() const = 0;
    virtual double minVolume() const = 0;
    // Hands a patch's live (transitional) state to the collaboration peers.
    virtual void sendUpdateOfPatch(AudioOutputPatch& patch, const QVariantMap& transitionalState) = 0;
    // The patch's open editor, or none.
    virtual std::shared_ptr<AudioOutputPatchEditor> editorForOutputPatch(const AudioOutputPatch& patch) const = 0;
    // Opens the settings on the patch, and with showRouting its editor's routing tab.
    virtual void showOutputPatch(AudioOutputPatch& patch, bool showRouting) = 0;
};

// The patch through which cues reach an audio device: up to 128 cue outputs, the routing
// matrix from cue outputs to the device outputs (stored and live), mute and solo of device
// outputs, and effect buses on both sides. Cues never address device outputs directly.
//
// Routing matrices are 1025 × 1025 (only rows and columns 0 to 128 are used): row 0 holds
// the device-output levels with the main level at (0, 0), column 0 the cue-output
// levels, (r, c) the crosspoint from cue output r to device output c. `levels` is what
// the user set, archived and in the state; `liveLevels` is what the device plays and
// fades change, reset to `levels` by the routing zone.
//
// Main thread, except getLevelEntry / setLevelEntry and the one-cell push, which fade
// clocks call from their threads.
class AudioOutputPatch : public AudioPatch, public TovraOSCHandler, public CueSettingsTarget {
public:
    static constexpr std::uint64_t matrixSize = 1025;
    static constexpr std::uint32_t maxCueOutputs = 128;
    static constexpr std::uint32_t defaultCueOutputs = 12;
    // Archives before this build stored no cue-output count and reversed device chains.
    static constexpr std::int64_t firstBuildWithCueOutputCount = 5300;
    static constexpr std::uint32_t legacyCueOutputs = 64;

    AudioOutputPatch();
    ~AudioOutputPatch() override;

    static QString recordClassName() { return QStringLiteral("AudioOutputPatch"); }
    static QString settingsIdentifierSuffix() { return QStringLiteral(".settings.audio.output.patch"); }
    static QString updateNotificationName() { return QStringLiteral("TovraUpdateAudioOutputPatch"); }
    static QString collectionName() { return QStringLiteral("settings/audio"); }

    // --- The record and archive class side --------------------------------------------------
    static QString archiveClassName() { return recordClassName(); }
    static QStringList archiveClassChain()
    {
        return {recordClassName(), QStringLiteral("AudioPatch"), QStringLiteral("OrvPasteboardObject"), QStringLiteral("NSObject")};
    }
    static const OrvPasteboardClass& staticPasteboardClass();
    const OrvPasteboardClass& pasteboardClass() const override { return staticPasteboardClass(); }
    QString classNameForCoder() const override;
    QString settingsIdentifier() const override { return settingsIdentifierWithSuffix(settingsIdentifierSuffix()); }

    // --- Class side --------------------------------------------------------------------
    QString patchUpdateNotificationName() const override { return updateNotificationName(); }
    std::uint32_t systemAudioDeviceIDForPatchType() const override;
    QString stateClassName() const override { return recordClassName(); }
    QString stateCollectionName() const override { return collectionName(); }
    QString deviceNameWithChannelsFromDeviceDescription(const std::optional<QVariantMap>& description,
                                                        bool connected) const override;
    static QString prependSystemOutputToDeviceName(const QString& name) { return QStringLiteral("System Output - ") + name; }
    QString deviceNameForMenuItem() const override;
    QStringList settingsZones() const override { return {QStringLiteral("routing")}; }

    // --- As the settings target of reset and fade cues ------------------------------------------
    Kind settingsKind() const override { return Kind::AudioOutputPatch; }
    QString settingsName() const override { return name(); }
    QString typeName() const override { return AudioPatch::typeName(); }

    // --- Fields --------------------------------------------------------------------------
    // Plain pointer: the settings own their patches and clear this before they go.
    AudioOutputPatchSettings* audioSettings() const { return m_audioSettings; }
    void setAudioSettings(AudioOutputPatchSettings* settings) { m_audioSettings = settings; }
    AudioPatchSettings* settingsPane() const override { return m_audioSettings; }

    std::optional<std::uint32_t> cueOutputChannels() const { return m_cueOutputChannels; }
    // 0 becomes 1, 128 and above 128; a change sets the device's feed width and pushes
    // the levels.
    void setCueOutputChannels(std::uint64_t channels);
    // Custom names by cue-output number written in decimal.
    const QVariantMap& cueOutputNames() const { return m_cueOutputNames; }
    void setCueOutputNames(const QVariantMap& names) { m_cueOutputNames = names; }
    using Busses = QList<std::shared_ptr<OrvEffectBus>>;
    const std::optional<Busses>& cueOutputEffects() const { return m_cueOutputEffects; }
    const std::optional<Busses>& patchOutputEffects() const { return m_patchOutputEffects; }
    // Store deep copies and make the patch the owner of their effects; they are not
    // installed until updateCueOutputEffects / updateDeviceOutputEffectsAndLevels.
    void setCueOutputEffects(const Busses& busses);
    void setPatchOutputEffects(const Busses& busses);
    std::shared_ptr<OrvEffectBus> cueOutputEffectsAtIndex(std::uint64_t index) const;
    std::shared_ptr<OrvEffectBus> patchOutputEffectsAtIndex(std::uint64_t index) const;
    const AudioLevelMatrixPtr& levels() const { return m_levels; }
    const AudioLevelMatrixPtr& liveLevels() const { return m_liveLevels; }
    void setLevels(const AudioLevelMatrixPtr& levels) { m_levels = levels; }
    void setLiveLevels(const AudioLevelMatrixPtr& levels) { m_liveLevels = levels; }
    using Channels = AudioLevelMatrix::Channels;
    const std::optional<Channels>& muteChannels() const { return m_muteChannels; }
    const std::optional<Channels>& soloChannels() const { return m_soloChannels; }
    // Undoable changes: the device is updated, the editor refreshed, the patch announced.
    void setMuteChannels(const std::optional<Channels>& channels);
    void setSoloChannels(const std::optional<Channels>& channels);
    const std::shared_ptr<OrvAudioSend>& cueOutputEffectsSend() const { return m_send; }
    std::shared_ptr<AudioOutputPatchEditor> editor() const;

    // --- Defaults ------------------------------------------------------------------------
    void setDefaultCueOutputChannels() { m_cueOutputChannels = defaultCueOutputs; }
    void setDefaultCueOutputNames() { setCueOutputNames({}); }
    void setDefaultCueOutputEffects();
    void setDefaultPatchOutputEffects();
    void setDefaultLevels();
    bool hasDefaultCueOutputNames() const { return m_cueOutputNames.isEmpty(); }
    bool hasDefaultCueOutputEffects() const;
    bool hasDefaultPatchOutputEffects() const;
    bool hasInitialLevels() const;

    // --- Routing on the device -------------------------------------------------------------
    // The cue outputs in use (128 when unknown) and the device outputs in use (the bound
    // device's, else the recorded description's), at most 128 each.
    std::uint64_t maxIn() const;
    std::uint64_t maxOut() const;
    // The editor's entry for one cell: both matrices, the device, then an undoable change
    // when final, or the peers' transitional state while dragging.
    void setLevel(double level, std::uint64_t row, std::uint64_t column, bool isFinalLevel);
    void setInitialLevel(double level, std::uint64_t row, std::uint64_t column);
    void setInitialLiveLevel(double level, std::uint64_t row, std::uint64_t column);
    void updateDeviceAndEditorWithLevelsAtRow(std::uint64_t row, std::uint64_t column);
    void updateLevels();
    void updateLevelsAndEffects() override;
    void updateCueOutputEffects();
    void updateDeviceOutputEffectsAndLevels();
    bool isRoutedAtRow(std::uint64_t row);

    QString channelNameForChannel(std::uint64_t channel) const { return nameForChannel(channel, m_cueOutputNames); }
    std::optional<std::uint64_t> channelNumberForName(const QString& name) const;

    // --- Fades and reset -------------------------------------------------------------------
    bool canDoAbsoluteFade() const { return true; }
    void getLevelEntry(AudioLevelEntry& entry) const;
    bool setLevelEntry(const AudioLevelEntry& entry);
    void reset();
    void resetZone(const QString& zone) override;
    QList<OrvChainedEffectPtr> audioEffectsForZone(const QString& zone) const;
    void updateWithTransitionalState(const QVariantMap& state);

    // --- State and forms ---------------------------------------------------------------------
    QStringList stateKeys() const override;
    QString canonicalStateKeyForKey(const QString& key) const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;
    QVariant copyOfValueForStateKey(const QString& key) const override;
    // Records under the canonical key ("levels" as "levelsForState").
    void updateStateValueForKey(const QString& key) override;
    QVariantMap infoForPlaceholderMenuItem() const override;
    bool isEqual(const OrvPasteboardObject& other) const override;

    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<AudioOutputPatch> initWithCoder(OrvKeyedUnarchiver& coder);

    // --- Warnings ---------------------------------------------------------------------------
    // The base's, then 28 (the device has no outputs), 30 (mutes), 31 (solos).
    QList<TovraWarningPtr> warnings() const override;
    QString warningSourceNameForWarning(const TovraWarning& warning) const override;
    void fillInDetailsForWarning(TovraWarning& warning) override;
    QString nameForWarningAction(const TovraWarningPtr& warning) const override;
    void performWarningAction(const TovraWarningPtr& warning) override;

    // --- OSC ---------------------------------------------------------------------------------
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    QString oscUndoCollectionName() const override { return collectionName(); }
    bool defaultUndoGroupsByEvent() const override { return true; }
    StateSource* oscTransitionalStateSource() override { return this; }

    QVariantMap dictionaryForOSC() const override;
    QVariantList routingForOSC() const;
    QVariantList muteChannelsForOSC() const { return channelsForOSC(m_muteChannels); }
    QVariantList soloChannelsForOSC() const { return channelsForOSC(m_soloChannels); }
    QVariantMap outputChannelNamesForOSC() const { return m_cueOutputNames; }
    bool updatePropertiesWithOSCDictionary(const QVariantMap& dictionary, double minVolumeDb) override;
    QStringList oscSettableKeys() const override;

    QStringList cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const;
    QStringList deviceOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const;
    QList<TovraOSCActorPtr> cueOutputChannelActorsForMethod(const TovraOSCMethodPtr& method, const TovraOSCMethodParams& params,
                                                            const TovraOSCHandlerPtr& target, std::uint64_t channelStart) const;
    QList<TovraOSCActorPtr> deviceOutputChannelActorsForMethod(const TovraOSCMethodPtr& method,
                                                               const TovraOSCMethodParams& params,
                                                               const TovraOSCHandlerPtr& target,
                                                               std::uint64_t channelStart) const;

protected:
    const PropertyTable& propertyTable() const override;
    OrvPasteboardObjectPtr unarchiveRecord(const QByteArray& data, OrvError& error) const override;

private:
    static QVariantList channelsForOSC(const std::optional<Channels>& channels);
    // The buses installed, in order: a two-channel bus covers the next index too, which is
    // then skipped. Each active bus saves its effects' state.
    static Busses activeBusses(const Busses& busses);
    void adoptEffects(const Busses& busses);
    void refreshEditor() const;
    void applyChannels(std::optional<Channels>& field, const std::optional<Channels>& channels, const QString& stateKey,
                       const QString& undoDescription);
    // The matrices with the workspace's scale and maximum; false without one.
    bool prepareMatrices() const;
    // The channel check of the mute, solo and level addresses: the number, or none (logged
    // as the Part says) for a missing or non-integer part.
    static std::optional<std::int64_t> channelAtPart(const TovraOSCActor& actor, qsizetype offset, const char* which);

    std::optional<std::uint32_t> m_cueOutputChannels;
    QVariantMap m_cueOutputNames;
    std::optional<Busses> m_cueOutputEffects;
    std::optional<Busses> m_patchOutputEffects;
    AudioLevelMatrixPtr m_levels;
    AudioLevelMatrixPtr m_liveLevels;
    std::optional<Channels> m_muteChannels;
    std::optional<Channels> m_soloChannels;
    std::shared_ptr<OrvAudioSend> m_send;
    AudioOutputPatchSettings* m_audioSettings = nullptr;
};

using AudioOutputPatchPtr = std::shared_ptr<AudioOutputPatch>;
