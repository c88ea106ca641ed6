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
#include <mutex>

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

// One audio map of a workspace: a named plane of map units holding calibration marks,
// filter lines and the map's own audio objects (the map objects), whose live states it
// owns. As far as this build has it: its identity, size, collections and reference output
// patch, archived as a settings object of the Audio Maps pane; the level algorithm, the
// background image and the test object are not here yet. Remote clients reach it below a
// cue's "audioMap" (AudioMapOSC.cpp): the map itself, its unique ID and its objects, each
// through an object proxy whose owner is the map. Edited on the main thread.
class AudioMap : public OrvCoding, public TovraOSCHandler, public AudioObjectOscProxyDelegate {
public:
    AudioMap();
    ~AudioMap() override = default;
    virtual QString uniqueID() const;
    void setUniqueID(const QString& uniqueID) { m_uniqueID = uniqueID; }
    virtual QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    // Numbers of map units: negative values are ignored.
    QVariant mapWidth() const { return m_mapWidth; }
    void setMapWidth(const QVariant& width);
    QVariant mapHeight() const { return m_mapHeight; }
    void setMapHeight(const QVariant& height);
    bool showMarksOnBackground() const { return m_showMarksOnBackground; }
    void setShowMarksOnBackground(bool show) { m_showMarksOnBackground = show; }
    QString referenceOutputPatchID() const { return m_referenceOutputPatchID; }
    void setReferenceOutputPatchID(const QString& uniqueID) { m_referenceOutputPatchID = uniqueID; }
    bool imageInverted() const { return m_imageInverted; }
    void setImageInverted(bool inverted) { m_imageInverted = inverted; }
    CalibrationPointCollectionPtr calibrationPointCollection() const { return m_calibrationPoints; }
    FilterLinesCollectionPtr filterLineCollection() const { return m_filterLines; }
    // Each keeps a copy pointing back to the map; a collection of another class is ignored.
    void setCalibrationPoints(const CalibrationPointCollectionPtr& marks);
    void setFilterLines(const FilterLinesCollectionPtr& lines);
    virtual AudioObjectCollectionPtr audioObjects() const { return m_audioObjects; }
    virtual AudioObjectStates audioObjectStates() const;
    virtual std::shared_ptr<AudioLevelsAlgorithm> algorithm() const { return nullptr; }
    // The marks and lines as the level algorithms read them.
    virtual QVariantList calibrationPoints() const;
    virtual QVariantList filterLines() const;
    // Stores a copy of the map's objects and resets the live states of the objects whose
    // position or spread changed (of all of them when the objects or their order changed).
    // The undo description names the edit for the map settings' undo.
    virtual bool setAudioObjects(const AudioObjectCollectionPtr& objects, const QString& undoDescription);
    virtual std::shared_ptr<AudioMapSettings> mapSettings() const { return m_mapSettings.lock(); }
    // Attaches the map to its settings (held weakly) and, when asked, resets the live
    // states of all its objects.
    void setMapSettings(const std::shared_ptr<AudioMapSettings>& settings, bool resetActiveState = true);
    // The mark, line or map object with the ID, searched in that order.
    OrvAudioObjectPtr audioObjectWithUniqueID(const QString& uniqueID) const;
    // Rebuilds the live states of the map objects, the given ones from the objects.
    void resetActiveStateForObjectIDs(const QSet<QString>& uniqueIDs);
    void resetObjectActiveState();

    static QString archiveClassName() { return QStringLiteral("AudioMap"); }
    QString classNameForCoder() const override { return orvArchiveClassName<AudioMap>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<AudioMap> initWithCoder(OrvKeyedUnarchiver& coder);
    static QSet<QString> decodingClasses();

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

private:
    QString m_uniqueID;
    QString m_name;
    QVariant m_mapWidth = 1000;
    QVariant m_mapHeight = 1000;
    bool m_showMarksOnBackground = true;
    QString m_referenceOutputPatchID;
    bool m_imageInverted = false;
    CalibrationPointCollectionPtr m_calibrationPoints;
    FilterLinesCollectionPtr m_filterLines;
    AudioObjectCollectionPtr m_audioObjects;
    std::weak_ptr<AudioMapSettings> m_mapSettings;
    mutable std::mutex m_statesLock;
    AudioObjectStates m_audioObjectStates;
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

// The live states of a collection's objects after a reset of the objects named: each
// object keeps its state (a new one when it has none) with the type, delegate and its
// index; a new state, or one of an object named, is filled from its object with the owner
// as absolute owner. The coordinator, when there is one, stops tracking the old states and
// tracks and records the new ones.
AudioObjectStates resetAudioObjectStates(const AudioObjectCollection& objects, const AudioObjectStates& old, const QSet<QString>& uniqueIDs,
                                         std::uint32_t type, const QString& owner, const std::weak_ptr<CueActiveStateDelegate>& delegate,
                                         AudioObjectActiveStateCoordinator* coordinator);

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
