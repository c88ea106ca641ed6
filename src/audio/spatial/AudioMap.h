#pragma once

#include "audio/patch/OrvAudioUtilities.h"
#include "audio/spatial/AudioObjectActiveState.h"
#include "audio/spatial/AudioObjectOscProxy.h"
#include "audio/spatial/AudioObjectCollection.h"

#include <QMap>
#include <QPointF>
#include <QVariantList>

#include <functional>
#include <memory>

class CueWorkspace;
class Sondrel;

using AudioObjectStates = QMap<QString, AudioObjectActiveStatePtr>;

// Turns an object's position and spread into the gains of its row of an
// objects-to-outputs mixer, given the map's calibration marks and filter lines.
// Called from fade threads as well as the main thread.
class AudioLevelsAlgorithm {
public:
    virtual ~AudioLevelsAlgorithm() = default;
    virtual void setAudioUtilities(const OrvAudioUtilitiesPtr& utilities) { (void)utilities; }
    virtual void updateMatrix(Sondrel& mixer, std::uint32_t row, QPointF location, double spread, const QVariantList& marks,
                              const QVariantList& filterLines) = 0;
};

// An audio map as the cues that use it see it: its objects with their live states, and
// the algorithm, marks and filter lines that place them. Remote clients reach it below a
// cue's "audioMap" (AudioMapOSC.cpp): the map itself, its unique ID and its objects, each
// through an object proxy whose owner is the map.
class AudioMap : public TovraOSCHandler, public AudioObjectOscProxyDelegate {
public:
    ~AudioMap() override = default;
    virtual QString uniqueID() const = 0;
    virtual QString name() const { return QString(); }
    virtual AudioObjectCollectionPtr audioObjects() const = 0;
    virtual AudioObjectStates audioObjectStates() const = 0;
    virtual std::shared_ptr<AudioLevelsAlgorithm> algorithm() const = 0;
    virtual QVariantList calibrationPoints() const { return {}; }
    virtual QVariantList filterLines() const { return {}; }
    // Stores a new collection of the map's objects; a non-empty undo description makes
    // the change one undoable step of the map settings. False when the map keeps its
    // objects (the default).
    virtual bool setAudioObjects(const AudioObjectCollectionPtr& objects, const QString& undoDescription)
    {
        (void)objects;
        (void)undoDescription;
        return false;
    }
    virtual std::shared_ptr<AudioMapSettings> mapSettings() const { return nullptr; }
    // Live edits of the map's own objects, owned by the map.
    void setLivePosition(QPointF position, const QString& uniqueID);
    void setLiveSpread(double spread, const QString& uniqueID);
    // {"uniqueID", "name", "objects"}.
    QVariantMap dictionaryForOSC() const;

    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    QString oscUndoCollectionName() const override { return QStringLiteral("settings/audio/maps"); }

    // The owner of the map's object proxies.
    QString undoCollectionNameForOscProxy() const override { return oscUndoCollectionName(); }
    bool defaultUndoGroupsByEventForOscProxy() const override { return defaultUndoGroupsByEvent(); }
    StateSource* transitionalStateSourceForOscProxy() override { return oscTransitionalStateSource(); }
    std::shared_ptr<AudioMapSettings> mapSettingsForOscProxy(const AudioObjectOscProxy& proxy) const override;
    std::uint32_t outputChannelCountForOscProxy(const AudioObjectOscProxy& proxy) const override;
    OrvAudioObjectPtr audioObjectForOscProxy(const AudioObjectOscProxy& proxy, const QString& uniqueID) const override;
    bool oscProxyShouldSetName(const AudioObjectOscProxy& proxy, const QString& name, const QString& uniqueID) override;
    bool oscProxyReplaceAudioObject(const AudioObjectOscProxy& proxy, const OrvAudioObjectPtr& object, const QString& key) override;
    QPointF oscProxyLivePosition(const AudioObjectOscProxy& proxy, const QString& uniqueID) const override;
    void oscProxySetLivePosition(const AudioObjectOscProxy& proxy, QPointF position, const QString& uniqueID) override;
    double oscProxyLiveSpread(const AudioObjectOscProxy& proxy, const QString& uniqueID) const override;
    void oscProxySetLiveSpread(const AudioObjectOscProxy& proxy, double spread, const QString& uniqueID) override;
};
using AudioMapPtr = std::shared_ptr<AudioMap>;

// Collects the live object states of a workspace and publishes their changes in
// batches (to the map views and to collaboration clients).
class AudioObjectActiveStateCoordinator {
public:
    virtual ~AudioObjectActiveStateCoordinator() = default;
    // Answers the flag to hand back to endTransaction.
    virtual bool beginTransaction(const QString& description, int tag) { (void)description; (void)tag; return false; }
    virtual void endTransaction(bool flag) { (void)flag; }
    virtual void startTrackingActiveState(const AudioObjectActiveStatePtr& state) { (void)state; }
    virtual void stopTrackingActiveState(const AudioObjectActiveStatePtr& state) { (void)state; }
    virtual void updateActiveState(const AudioObjectActiveStatePtr& state) { (void)state; }
    // The primary's state of an object, as a collaboration client mirrors it.
    virtual AudioObjectActiveStatePtr activeStateForRemoteObjectID(const QString& uniqueID) const { (void)uniqueID; return nullptr; }
    virtual void enqueueRefreshForObjectStates(const AudioObjectStates& states) { (void)states; }
};

// A workspace's audio map settings as cues see them.
class AudioMapSettings {
public:
    virtual ~AudioMapSettings() = default;
    virtual AudioMapPtr audioMapWithUniqueID(const QString& uniqueID) const = 0;
    // The Audio Maps list, in its order.
    virtual QList<AudioMapPtr> audioMaps() const { return {}; }
    virtual std::shared_ptr<AudioObjectActiveStateCoordinator> objectActiveStateCoordinator() const { return nullptr; }
};
using AudioMapSettingsPtr = std::shared_ptr<AudioMapSettings>;

// Where cues find their workspace's map settings. The application installs the lookup;
// without one (or when it answers null) a cue has no map. Safe from any thread.
namespace AudioMapSettingsLookup {
using Lookup = std::function<AudioMapSettingsPtr(const CueWorkspace&)>;
void set(Lookup lookup);
AudioMapSettingsPtr forWorkspace(const CueWorkspace* workspace);
}  // namespace AudioMapSettingsLookup
