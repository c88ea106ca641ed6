#pragma once

#include "audio/cue/AudioCueOutputPatch.h"
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/spatial/AudioMap.h"
#include "audio/spatial/AudioObjectOscProxy.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class Cue;
class CueActiveState;
class CueActiveStateDelegate;
class OrvAudioSource;
class OrvKeyedArchiver;

// What the object code asks of the cue that plays through its own source (audio and mic
// cues): the parts that differ between them.
class CueAudioObjectsHost {
public:
    virtual ~CueAudioObjectsHost() = default;
    // None while the cue has no source, no workspace, or state updates are held back.
    virtual OrvAudioSource* objectSourceToApply() const = 0;
    virtual OrvAudioSource* objectSource() const = 0;
    virtual float objectMainGain() const = 0;
    virtual std::uint32_t objectInputRows() const = 0;
    virtual void applyDuckToObjectMatrices(const QList<std::shared_ptr<AudioLevelMatrix>>& matrices) = 0;
    virtual bool objectsSilencedByChannelSolo() const = 0;
    virtual AudioCueOutputSettingsPtr objectOutputSettings() const = 0;
    virtual AudioMapSettingsPtr objectMapSettings() const = 0;
    virtual AudioMapPtr objectMap() const = 0;
    virtual AudioMapPtr objectThreadSafeMap() const = 0;
    virtual std::shared_ptr<CueActiveStateDelegate> objectStateDelegate() = 0;
    virtual void objectStateKeyDidChange(const QString& key) = 0;
    // The main levels again: the object count decides the main mixer's solo.
    virtual void objectsNeedCurrentLevels() = 0;
    // Around a change of objects or order on a running cue.
    virtual void objectsWillChangeStructurally() {}
    virtual void objectsDidChangeStructurally() {}
};

// The audio objects of a cue: its own objects (type 1) and those of its map (type 2), one
// level matrix per object plus "objectInputs", the live states of its own objects, the
// object mute and solo sets, and how all of it reaches the source's two object mixers.
//
// Main thread, except updateAlgorithmForObjectStates and the live-state callback, which
// fade threads call; the live states are under a lock of their own.
class CueAudioObjects {
public:
    static QString objectInputsKey() { return QStringLiteral("objectInputs"); }

    CueAudioObjects(Cue& cue, CueAudioObjectsHost& host, std::uint64_t matrixRows, std::uint64_t defaultInputRows);
    CueAudioObjects(const CueAudioObjects&) = delete;
    CueAudioObjects& operator=(const CueAudioObjects&) = delete;

    // The objects and their levels; mute and solo sets and live states stay.
    void clear();

    // --- The objects and the map --------------------------------------------------------------
    AudioObjectCollectionPtr collection() const { return m_collection; }
    void setCollection(const AudioObjectCollectionPtr& objects);
    AudioObjectCollectionPtr mapObjects() const;
    std::uint32_t cueObjectCount() const { return std::uint32_t(m_collection->count()); }
    std::uint32_t cachedCueObjectCount() const { return m_cachedCueObjectCount; }
    std::uint32_t mapObjectCount() const;
    std::uint32_t totalObjectCount() const { return cueObjectCount() + mapObjectCount(); }
    OrvAudioObjectPtr audioObjectWithType(std::uint32_t type, std::uint32_t index) const;
    std::pair<std::uint32_t, std::uint32_t> infoForAudioObjectID(const QString& uniqueID) const;
    std::uint32_t routingMixerChannelForAudioObject(const OrvAudioObject& object) const;
    QSet<QString> currentlyValidObjectIDs() const;
    // Used when cue templates are copied: new objects, their levels carried over.
    void takeTemplateObjectsWithNewIDs();

    // --- Object level matrices ----------------------------------------------------------------
    // Deep copies: {object ID or "objectInputs": AudioLevelMatrix}.
    QVariantMap levels() const;
    const QVariantMap& storedLevels() const { return m_levels; }
    void setLevels(const QVariantMap& levels);
    void flashLevels(const std::optional<QVariantMap>& levels);
    std::shared_ptr<AudioLevelMatrix> matrixForAudioObjectID(const QString& uniqueID);
    QVariantMap prunedLevels() const;
    QList<std::shared_ptr<AudioLevelMatrix>> matrices() const;
    void setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID);
    void remapLevels(const AudioObjectCollection& oldObjects, const AudioObjectCollection& newObjects);

    // --- Mute and solo ------------------------------------------------------------------------
    std::optional<QSet<QString>> muteObjects() const { return m_muteObjects; }
    std::optional<QSet<QString>> soloObjects() const { return m_soloObjects; }
    // An empty set is none. A change is told and applied; an object solo also silences the
    // channel matrix, so the cue's levels apply again first.
    void setMuteObjects(std::optional<QSet<QString>> objects);
    void setSoloObjects(std::optional<QSet<QString>> objects);
    bool isMute(const QString& uniqueID) const { return m_muteObjects && m_muteObjects->contains(uniqueID); }
    bool isSolo(const QString& uniqueID) const { return m_soloObjects && m_soloObjects->contains(uniqueID); }
    std::optional<QSet<QString>> filteredMuteObjects() const;
    std::optional<QSet<QString>> filteredSoloObjects() const;

    // --- Live states --------------------------------------------------------------------------
    AudioObjectStates states() const;
    AudioObjectActiveStatePtr activeStateForObjectID(const QString& uniqueID) const;
    void setLivePosition(QPointF position, const QString& uniqueID);
    void setLiveSpread(double spread, const QString& uniqueID);
    void resetObjects(const QSet<QString>& uniqueIDs);
    void resetAllObjects();
    // The live-state callback: false for a state that is no object's.
    bool updateValueForActiveState(CueActiveState& state);

    // --- Pushing to the source ----------------------------------------------------------------
    void setCurrentObjectLevels();
    void updateAlgorithmForObjectStates(const AudioObjectStates& states);
    void syncObjectStates(const AudioObjectStates& states);
    void notifyObjectsDidChange();
    void notifyObjectStateDidChange();

    // --- Remote control ------------------------------------------------------------------------
    // The cue's own objects, then its map's; an object in both is in twice.
    QList<OrvAudioObjectPtr> objectsWithNamesMatchingOSCPattern(const QString& pattern) const;
    // The same by name; a name in both is listed once.
    QStringList objectNamesMatchingOSCPattern(const QString& pattern) const;
    OrvAudioObjectPtr cueOrMapObjectWithUniqueID(const QString& uniqueID) const;
    OrvAudioObjectPtr cueOrMapObjectWithName(const QString& name) const;
    // The IDs of the mute (or solo) set: the cue's objects first, then the map's, each in
    // its collection's order.
    QStringList orderedObjectIDs(const std::optional<QSet<QString>>& set) const;
    // The actors of the proxies below "object" and "objectID", the cue (`owner`) answering
    // for its objects; none when the address names no object part (the cue answers).
    // The actors of the object proxies an "object" or "objectID" address names; none, with
    // the parameters as they came, for one that names no object.
    std::optional<QList<TovraOSCActorPtr>> proxyActors(const QString& key, TovraOSCMethodParams& params, const AudioObjectOscProxyDelegatePtr& owner) const;
    // The object mute and solo sets under the keys both cues archive them with.
    void encodeMembershipSets(OrvKeyedArchiver& coder) const;
    // The proxy delegate's answers: the cue's own objects first, the rest handed to its map.
    bool oscProxyShouldSetName(const AudioObjectOscProxy& proxy, const QString& name, const QString& uniqueID) const;
    bool oscProxyReplaceAudioObject(const AudioObjectOscProxy& proxy, const OrvAudioObjectPtr& object, const QString& key);
    QPointF oscProxyLivePosition(const AudioObjectOscProxy& proxy, const QString& uniqueID) const;
    void oscProxySetLivePosition(const AudioObjectOscProxy& proxy, QPointF position, const QString& uniqueID);
    double oscProxyLiveSpread(const AudioObjectOscProxy& proxy, const QString& uniqueID) const;
    void oscProxySetLiveSpread(const AudioObjectOscProxy& proxy, double spread, const QString& uniqueID);

private:
    void pushRow(OrvAudioSource& source, const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint32_t row, std::uint32_t column);

    Cue& m_cue;
    CueAudioObjectsHost& m_host;
    const std::uint64_t m_matrixRows;
    const std::uint64_t m_defaultInputRows;
    AudioObjectCollectionPtr m_collection = std::make_shared<AudioObjectCollection>();
    std::uint32_t m_cachedCueObjectCount = 0;
    QVariantMap m_levels;
    std::optional<QSet<QString>> m_muteObjects;
    std::optional<QSet<QString>> m_soloObjects;
    // Read by fade threads through the object algorithm.
    mutable std::mutex m_statesLock;
    AudioObjectStates m_states;
};
