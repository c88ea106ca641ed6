#pragma once

#include "audio/cue/AudioCueOutputPatch.h"
#include "audio/cue/CueAudioObjects.h"
#include "audio/patch/AudioLevelEntry.h"
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/spatial/AudioMap.h"
#include "audio/spatial/AudioObjectOscProxy.h"
#include "cues/Cue.h"
#include "cues/CueProperty.h"

#include <QHash>
#include <QSet>
#include <QVariantMap>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

// What the cues that play through an audio output patch have in common (the audio cue and
// the mic cue): the output patch they name, the level matrix of input channels by cue
// outputs with its mute and solo sets and input names, the audio objects and their map,
// the duck cell, the remote-control expansion of their shared keys and the state entries
// that mean the same for both.
//
// The matrix pointer is swapped on the main thread and read by fade, panic and duck
// threads through levels(); the map ID is read by fade threads through threadSafeAudioMap().
class AudioOutputCue : public Cue, public AudioObjectOscProxyDelegate, protected CueAudioObjectsHost {
public:
    static constexpr std::uint32_t maxInputRows = 24;
    static constexpr std::uint32_t maxCueOutputs = 128;
    static constexpr std::uint64_t matrixSize = 1025;
    using Channels = std::set<std::uint64_t>;

    AudioOutputCue() = default;
    AudioOutputCue(const AudioOutputCue&) = delete;
    AudioOutputCue& operator=(const AudioOutputCue&) = delete;

    bool supportsAudioPatching() const { return true; }
    bool supportsAudioObjects() const override { return true; }

    // --- State: the keys both cues have ------------------------------------------------------
    QString canonicalStateKeyForKey(const QString& key) const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;

    // --- Output patch ------------------------------------------------------------------------
    QString audioOutputPatchID() const { return m_audioOutputPatchID; }
    // Null counts as the empty string.
    void setAudioOutputPatchID(const QString& uniqueID);
    void setAudioOutputPatch(const AudioCueOutputPatchPtr& patch);
    // Looked up each time: a deleted patch answers null at once.
    AudioCueOutputPatchPtr audioOutputPatch() const;
    AudioCueOutputSettingsPtr audioSettings() const;
    QVariantMap lastSeenAudioOutputPatchInfo() const { return m_lastSeenAudioOutputPatchInfo; }
    void setLastSeenAudioOutputPatchInfo(const QVariantMap& info) { m_lastSeenAudioOutputPatchInfo = info; }
    // The patch's menu info while it exists; forgotten when the cue names no patch.
    void updateLastSeenAudioOutputPatchInfo();
    std::optional<std::int64_t> v4LegacyPatchNumber() const { return m_v4LegacyPatchNumber; }
    // The video cue's NDI output is not part of this build: always no.
    bool isUsingNDIAudioOutput() const { return false; }
    std::uint32_t cueOutputChannels() const;
    std::uint32_t maxOut() const { return maxCueOutputs; }
    // The rows of the matrix the cue's input fills now (file or live channels).
    virtual std::uint32_t inputChannels() const = 0;

    // --- Levels ----------------------------------------------------------------------------
    std::shared_ptr<AudioLevelMatrix> levels() const;
    // Stores a copy; null is ignored.
    void setLevels(const std::shared_ptr<AudioLevelMatrix>& levels);
    // Stores a copy without telling anyone; a missing matrix is logged and ignored.
    void flashLevels(const std::shared_ptr<AudioLevelMatrix>& levels);
    // Only that aspect of every cell of the given matrix.
    void setJustLevels(const std::shared_ptr<AudioLevelMatrix>& levels);
    void setJustTrim(const std::shared_ptr<AudioLevelMatrix>& levels);
    void setJustGangs(const std::shared_ptr<AudioLevelMatrix>& levels);
    void setSilentLevels();
    void setHonorGangs(bool honor);
    // One cell's initial level or trim, pushed to the source with the rest of its gang.
    virtual void setInitialLevelEntry(const AudioLevelEntry& entry) = 0;
    virtual void setTrimLevelEntry(const AudioLevelEntry& entry) = 0;
    // Hands the matrix to the cue's source.
    virtual void setCurrentLevels() = 0;
    bool canDoAbsoluteFade() const { return true; }

    // --- Mute, solo and input names -------------------------------------------------------------
    std::optional<Channels> muteChannels() const { return m_muteChannels; }
    std::optional<Channels> soloChannels() const { return m_soloChannels; }
    void setMuteChannels(std::optional<Channels> channels);
    void setSoloChannels(std::optional<Channels> channels);
    bool isMuteForChannel(std::uint64_t channel) const { return m_muteChannels && m_muteChannels->contains(channel); }
    bool isSoloForChannel(std::uint64_t channel) const { return m_soloChannels && m_soloChannels->contains(channel); }
    void setMute(bool mute, std::uint64_t channel);
    void setSolo(bool solo, std::uint64_t channel);
    void setMute(bool mute, const QString& uniqueID);
    void setSolo(bool solo, const QString& uniqueID);
    QVariantMap inputNames() const { return m_inputNames; }
    virtual void setInputNames(const QVariantMap& names) = 0;
    virtual QString nameForInputChannel(std::uint32_t channel) const = 0;
    // Rows above the input channels the matrix holds are ignored.
    void setName(const QString& name, std::uint32_t channel);
    float duckEndLevel() const { return m_duckEndLevel; }
    void setDuckEndLevel(float level) override { m_duckEndLevel = level; }
    QString duckToken() const;

    // --- Audio objects (CueAudioObjects) ----------------------------------------------------------
    // The cue's own objects are type 1; the map's objects are type 2.
    AudioObjectCollectionPtr mapObjects() const { return m_objects.mapObjects(); }
    std::uint32_t cueObjectCount() const { return m_objects.cueObjectCount(); }
    std::uint32_t cachedCueObjectCount() const { return m_objects.cachedCueObjectCount(); }
    std::uint32_t mapObjectCount() const { return m_objects.mapObjectCount(); }
    std::uint32_t totalObjectCount() const { return m_objects.totalObjectCount(); }
    QSet<QString> currentlyValidObjectIDs() const { return m_objects.currentlyValidObjectIDs(); }
    // (type, index): (1, i) a cue object, (2, i) a map object, (0, 0) neither.
    std::pair<std::uint32_t, std::uint32_t> infoForAudioObjectID(const QString& uniqueID) const { return m_objects.infoForAudioObjectID(uniqueID); }
    OrvAudioObjectPtr audioObjectWithType(std::uint32_t type, std::uint32_t index) const { return m_objects.audioObjectWithType(type, index); }
    // The objects-to-outputs bus + 1; all bits set for an object in neither list.
    std::uint32_t routingMixerChannelForAudioObject(const OrvAudioObject& object) const { return m_objects.routingMixerChannelForAudioObject(object); }
    // Deep copies: {object ID or "objectInputs": AudioLevelMatrix}.
    QVariantMap audioObjectLevels() const { return m_objects.levels(); }
    void setAudioObjectLevels(const QVariantMap& levels) { m_objects.setLevels(levels); }
    void flashAudioObjectLevels(const std::optional<QVariantMap>& levels) { m_objects.flashLevels(levels); }
    // Made on first request: "objectInputs" with the default input levels, an object with
    // its level at 1.0 and no input channel feeding it. Null for an empty ID.
    std::shared_ptr<AudioLevelMatrix> matrixForAudioObjectID(const QString& uniqueID) { return m_objects.matrixForAudioObjectID(uniqueID); }
    // Only the matrices of objects that still exist, and "objectInputs".
    QVariantMap prunedAudioObjectLevels() const { return m_objects.prunedLevels(); }
    void setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID) { m_objects.setObjectLevelEntry(entry, uniqueID); }
    // Moves each matrix of old object i to new object i (same index); used when pasting.
    void remapObjectLevelsFromOldObjects(const AudioObjectCollection& oldObjects, const AudioObjectCollection& newObjects)
    {
        m_objects.remapLevels(oldObjects, newObjects);
    }
    std::optional<QSet<QString>> muteObjects() const { return m_objects.muteObjects(); }
    std::optional<QSet<QString>> soloObjects() const { return m_objects.soloObjects(); }
    // An empty set is none.
    void setMuteObjects(std::optional<QSet<QString>> objects) { m_objects.setMuteObjects(std::move(objects)); }
    void setSoloObjects(std::optional<QSet<QString>> objects) { m_objects.setSoloObjects(std::move(objects)); }
    bool isMuteForObjectID(const QString& uniqueID) const { return m_objects.isMute(uniqueID); }
    bool isSoloForObjectID(const QString& uniqueID) const { return m_objects.isSolo(uniqueID); }
    std::optional<QSet<QString>> filteredMuteObjects() const { return m_objects.filteredMuteObjects(); }
    std::optional<QSet<QString>> filteredSoloObjects() const { return m_objects.filteredSoloObjects(); }
    AudioObjectStates audioObjectStates() const { return m_objects.states(); }
    AudioObjectActiveStatePtr activeStateForObjectID(const QString& uniqueID) const { return m_objects.activeStateForObjectID(uniqueID); }
    void setLivePosition(QPointF position, const QString& uniqueID) { m_objects.setLivePosition(position, uniqueID); }
    void setLiveSpread(double spread, const QString& uniqueID) { m_objects.setLiveSpread(spread, uniqueID); }
    // Rebuilds the live states of the cue objects named, then pushes the object levels.
    void resetObjects(const QSet<QString>& uniqueIDs) { m_objects.resetObjects(uniqueIDs); }
    // Drops every live object level left by fades, ducks and panics.
    void resetAllObjects() { m_objects.resetAllObjects(); }
    // Hands the object levels to the source's two object mixers.
    void setCurrentObjectLevels() { m_objects.setCurrentObjectLevels(); }
    // Writes the objects-to-outputs gains of the objects from their positions; any thread.
    void updateAlgorithmForObjectStates(const AudioObjectStates& states) { m_objects.updateAlgorithmForObjectStates(states); }
    std::optional<double> objectsSplitPosition() const { return m_objectsSplitPosition; }
    virtual void setObjectsSplitPosition(std::optional<double> value) { m_objectsSplitPosition = value; }

    // --- Audio map ---------------------------------------------------------------------------
    // The map the cue's objects are placed on; none is the empty string.
    QString audioMapID() const;
    // The state collection's form of setting the map ID.
    virtual void setAudioMapIDForState(const QString& uniqueID) = 0;
    AudioMapSettingsPtr mapSettings() const { return AudioMapSettingsLookup::forWorkspace(workspace()); }
    AudioMapPtr audioMap() const;
    // The same, for fade threads.
    AudioMapPtr threadSafeAudioMap() const { return audioMap(); }

    // --- Remote control ----------------------------------------------------------------------
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    // Matching channel numbers as decimal strings, from channelStart on; never null.
    QStringList cueInputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const;
    QStringList cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const;
    // The cue's own objects first, then its map's; a name in both is listed once.
    QStringList cueAndMapObjectNamesMatchingOSCPattern(const QString& pattern) const { return m_objects.objectNamesMatchingOSCPattern(pattern); }
    // The objects themselves, the cue's then its map's; an object in both is in twice.
    QList<OrvAudioObjectPtr> cueAndMapObjectsWithNamesMatchingOSCPattern(const QString& pattern) const
    {
        return m_objects.objectsWithNamesMatchingOSCPattern(pattern);
    }
    OrvAudioObjectPtr cueOrMapObjectWithUniqueID(const QString& uniqueID) const { return m_objects.cueOrMapObjectWithUniqueID(uniqueID); }
    OrvAudioObjectPtr cueOrMapObjectWithName(const QString& name) const { return m_objects.cueOrMapObjectWithName(name); }
    // Rows 0 to the input channel count: the main row first.
    QVariantList inputChannelNamesForOSC() const;

    // The owner of the object proxies below "object" and "objectID": the cue answers for
    // its own objects and hands the rest to its audio map.
    QString undoCollectionNameForOscProxy() const override { return oscUndoCollectionName(); }
    bool defaultUndoGroupsByEventForOscProxy() const override { return defaultUndoGroupsByEvent(); }
    StateSource* transitionalStateSourceForOscProxy() override { return oscTransitionalStateSource(); }
    std::shared_ptr<AudioMapSettings> mapSettingsForOscProxy(const AudioObjectOscProxy&) const override { return mapSettings(); }
    std::uint32_t outputChannelCountForOscProxy(const AudioObjectOscProxy&) const override { return cueOutputChannels(); }
    OrvAudioObjectPtr audioObjectForOscProxy(const AudioObjectOscProxy&, const QString& uniqueID) const override
    {
        return cueOrMapObjectWithUniqueID(uniqueID);
    }
    bool oscProxyShouldSetName(const AudioObjectOscProxy& proxy, const QString& name, const QString& uniqueID) override
    {
        return m_objects.oscProxyShouldSetName(proxy, name, uniqueID);
    }
    bool oscProxyReplaceAudioObject(const AudioObjectOscProxy& proxy, const OrvAudioObjectPtr& object, const QString& key) override
    {
        return m_objects.oscProxyReplaceAudioObject(proxy, object, key);
    }
    QPointF oscProxyLivePosition(const AudioObjectOscProxy& proxy, const QString& uniqueID) const override
    {
        return m_objects.oscProxyLivePosition(proxy, uniqueID);
    }
    void oscProxySetLivePosition(const AudioObjectOscProxy& proxy, QPointF position, const QString& uniqueID) override
    {
        m_objects.oscProxySetLivePosition(proxy, position, uniqueID);
    }
    double oscProxyLiveSpread(const AudioObjectOscProxy& proxy, const QString& uniqueID) const override
    {
        return m_objects.oscProxyLiveSpread(proxy, uniqueID);
    }
    void oscProxySetLiveSpread(const AudioObjectOscProxy& proxy, double spread, const QString& uniqueID) override
    {
        m_objects.oscProxySetLiveSpread(proxy, spread, uniqueID);
    }

protected:
    // The cue's own keys, on top of the cue's table.
    virtual const TovraOSCMethodTable& ownOscMethods() const = 0;
    // Conforms a request for one of the cue's own keys (after the cue's base conforming);
    // none leaves it to the shared keys.
    virtual std::optional<TovraOSCMethodParams> conformedOwnOscParameters(TovraOSCMethodParams& params, const QString& key)
    {
        (void)params;
        (void)key;
        return std::nullopt;
    }
    // The answers on the cue's audio objects over remote control, alike in both cues.
    // The input row and object matrix an "objectLevel" or "objectIDLevel" address names;
    // none (logged as the address says) when it names none.
    struct OscObjectCell {
        std::uint64_t row;
        QString objectID;
        std::shared_ptr<AudioLevelMatrix> matrix;
    };
    std::optional<OscObjectCell> oscObjectCellOf(const TovraOSCActor& actor) const;
    // The object of mute|solo/object/{name} or mute|solo/objectID/{id}; none, logged as an
    // output not found, when there is none of that name or ID.
    OrvAudioObjectPtr oscMembershipObject(const TovraOSCActor& actor) const;
    // "objectLevels": each object's matrix by object ID.
    QVariantMap oscObjectLevels(bool live) const;
    // The average post-fader power of the object that an address part names on its mixer
    // channel; none (logged when the object is missing) when it has none.
    std::optional<double> oscObjectMeterPower(const TovraOSCActor& actor, const QString& part) const;
    // After the output patch ID changed, before the last seen patch info is updated: the
    // cue binds its source to the new patch.
    virtual void outputPatchIDDidChange() = 0;
    bool isAuditioningForOutput() const { return isAuditioning(); }
    // The patch the cue plays through now: the audition patch while it auditions there.
    AudioCueOutputPatchPtr playingOutputPatch() const;
    // After a change of the mute or solo set of cue outputs.
    virtual void channelSetsDidChange() {}

    bool avoidingStateUpdate() const;
    // The singular and plural words of undo titles, by state key.
    using UndoNames = QHash<QString, std::pair<const char*, const char*>>;
    // Null when the key is not named.
    static std::shared_ptr<StateUndoDescriptor> namedUndoDescriptor(const UndoNames& names, const QString& key);
    // A transitional initial level or trim from a peer: applied, and the named widget
    // notification posted. Whether the state held one.
    bool updateLevelsWithTransitionalState(const QVariantMap& state, const QString& levelWidgets, const QString& trimWidgets);
    // Stores the map ID; whether it changed.
    bool storeAudioMapID(const QString& uniqueID);
    // Replaces the matrix without telling anyone.
    void storeLevels(std::shared_ptr<AudioLevelMatrix> levels);

    // State entries that mean the same for both cues, in the groups the cues' tables list
    // them in (each table keeps its own order of state keys).
    static std::vector<CueProperty> outputPatchStateProperties();
    static std::vector<CueProperty> levelStateProperties();
    static std::vector<CueProperty> membershipStateProperties();
    static CueProperty objectsSplitPositionStateProperty();
    static CueProperty audioMapIDStateProperty();
    // Reached by name but not recorded: "effects" and the one-aspect level keys.
    static std::vector<CueProperty> unrecordedLevelProperties();
    static std::vector<CueProperty> joinedProperties(std::initializer_list<std::vector<CueProperty>> parts);

    // What the shared object code asks of the cue.
    float objectMainGain() const override;
    void applyDuckToObjectMatrices(const QList<std::shared_ptr<AudioLevelMatrix>>& matrices) override;
    AudioCueOutputSettingsPtr objectOutputSettings() const override { return audioSettings(); }
    AudioMapSettingsPtr objectMapSettings() const override { return mapSettings(); }
    AudioMapPtr objectMap() const override { return audioMap(); }
    AudioMapPtr objectThreadSafeMap() const override { return threadSafeAudioMap(); }
    void objectStateKeyDidChange(const QString& key) override { stateKeyDidChange(key); }
    void objectsNeedCurrentLevels() override { setCurrentLevels(); }

    QString m_audioOutputPatchID = QStringLiteral("default");
    QVariantMap m_lastSeenAudioOutputPatchInfo;
    std::optional<std::int64_t> m_v4LegacyPatchNumber;
    QVariantMap m_inputNames;
    std::optional<Channels> m_muteChannels;
    std::optional<Channels> m_soloChannels;
    std::optional<double> m_objectsSplitPosition;
    CueAudioObjects m_objects{*this, *this, matrixSize, maxInputRows};

    // Swapped on the main thread, read by fade, panic and duck threads.
    mutable std::mutex m_levelsPointerLock;
    std::shared_ptr<AudioLevelMatrix> m_levels;

    // The duck cell and the token of the newest duck.
    mutable std::mutex m_duckLock;
    AudioLevelEntry m_duckLevelEntry;
    QString m_duckToken;
    float m_duckEndLevel = 1.0F;

private:
    // Written on the main thread, read by fade threads placing objects on the map.
    mutable std::mutex m_audioMapIDLock;
    QString m_audioMapID;
};
