#pragma once

#include "audio/patch/AudioLevelMatrix.h"
#include "audio/spatial/AudioObjectCollection.h"
#include "cues/Cue.h"
#include "core/OrvNotificationCenter.h"
#include "fade/Fade.h"
#include "fade/FadeAudioLevelUtilities.h"
#include "fade/cue/FadeCueTargets.h"
#include "video/cue/GeometryFadingProtocol.h"
#include "video/cue/VideoEffectFadingProtocol.h"

#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// Fades what another cue holds (its levels, its effect parameters and rate) over its
// duration: absolutely, owning the target's values, or relatively, on top of what else
// moves them. Every change of the model ends in a refresh that configures the cue's fades
// so that a GO only takes start values and starts them at one host time.
//
// Main thread, except the panic, which waits on a thread of its own, and the fades'
// clock threads (the fades guard their cells; the targets guard themselves).
class AudioCue;
class OrvEffect;

class FadeCue : public Cue {
public:
    using FadesByID = QMap<QString, std::shared_ptr<Fade>>;
    using MatricesByID = QMap<QString, std::shared_ptr<AudioLevelMatrix>>;

    static constexpr std::uint64_t matrixSize = 1025;
    static constexpr double minimumRate = 0.033;
    static constexpr double maximumRate = 33.0;

    FadeCue();
    ~FadeCue() override;

    static QString archiveClassName() { return QStringLiteral("FadeCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("FadeCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<FadeCue>(); }
    static std::shared_ptr<FadeCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<FadeCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    // The classes a fade cue's archive may hold besides the containers.
    static QSet<QString> fadeDecodingClasses();

    void initDefaults() override;
    const CuePropertyTable& propertyTable() const override;
    QString canonicalStateKeyForKey(const QString& key) const override;
    QSet<QString> keysForCoreProperties() const override;

    // --- Type answers ------------------------------------------------------------------
    QString type() const override { return QStringLiteral("Fade"); }
    QString icon() const;
    QString defaultName() const override;
    bool canHandleFile(const QString& path) const override { (void)path; return false; }
    bool canHandleCue(const Cue& cue) const override { return cue.canBeFadeCueTarget(); }
    bool canTargetSettings() const override { return true; }
    // Audio patches, audio maps and video stages.
    bool canTargetSettingsObject(const StateSource& settings) const override;
    bool hasFileTargets() const override { return false; }
    bool hasCueTargets() const override { return true; }
    bool canHaveSettingsTargets() const override { return true; }
    bool allowsEditingDuration() const override { return true; }
    bool instantaneousCue() const override { return false; }
    void setTempCueTarget(const CuePtr& target) override { (void)target; }
    // Ignores a cue it cannot fade; a target that cannot fade absolutely turns the cue
    // relative.
    void setCueTarget(const CuePtr& target) override;
    // A change a collaborator is making live (a slider being dragged): applied at once,
    // left out of the recorded state, which the final value reaches on its own. Input
    // that names nothing there, or fields of the wrong kind, change nothing.
    void updateWithTransitionalState(const QVariantMap& state) override;

    // --- Fade type, duration, stop target --------------------------------------------------
    int fadeType() const { return m_fadeType; }
    // Only 1 (curve shapes) and 2 (path).
    void setFadeType(int type);
    double duration() const override { return m_duration; }
    // Zero, negative, infinite or no number is stored as 0.
    void setDuration(double seconds) override;
    bool stopTargetWhenDone() const { return m_stopTargetWhenDone; }
    void setStopTargetWhenDone(bool stop);

    // --- The level fade ------------------------------------------------------------------
    const std::shared_ptr<Fade>& fade() const { return m_fade; }
    // Installs a copy (a missing fade is ignored): the current fade stops first; mirrored
    // shapes follow the shape that changed.
    void setFade(const std::shared_ptr<Fade>& fade);
    void flashFade(const std::shared_ptr<Fade>& fade);
    void setFadeValueEntry(const FadeValueEntry& cell);
    int levelsMode() const { return m_levelsMode; }
    // Absolute is refused for a target that cannot fade absolutely.
    void setLevelsMode(int mode);
    int audioDomain() const { return m_audioDomain; }
    // Only 0 (slider), 1 (decibel), 2 (linear).
    void setAudioDomain(int domain);
    // The cells as a level matrix of end levels and gangs.
    std::shared_ptr<AudioLevelMatrix> levels() const;
    void setLevels(const std::shared_ptr<AudioLevelMatrix>& levels);
    void setJustLevels(const std::shared_ptr<AudioLevelMatrix>& levels) { setEndLevels(true, false, levels); }
    void setJustGangs(const std::shared_ptr<AudioLevelMatrix>& levels) { setEndLevels(false, true, levels); }
    void setEndLevels(bool endLevels, bool gangs, const std::shared_ptr<AudioLevelMatrix>& levels);
    void setSilentLevels();
    // The current cue target's levels and gangs become the end levels and gangs; nothing
    // without a target that has levels.
    void setLevelsFromTarget();
    std::uint64_t maxRows() const;
    std::uint64_t maxColumns() const;
    static std::uint64_t outputChannelsForCue(const Cue& cue);

    // --- Rate and effect parameters ----------------------------------------------------------
    const std::shared_ptr<Fade>& audioEffectsFade() const { return m_audioEffectsFade; }
    bool doRate() const { return m_doRate; }
    void setDoRate(bool doRate);
    double rate() const { return m_rate; }
    // Clamped to 0.033 ... 33.
    void setRate(double rate);
    // One effect parameter to fade to: the parameter ID of the effect at the position (from
    // 0) of the target's chain. Checked against the target's live chain at each refresh.
    void setEffectParameter(std::uint32_t effectIndex, std::uint32_t parameterID, double value, bool live = true);
    // The effects the archive holds for the target's chain, as read (and repaired).
    QList<std::shared_ptr<OrvEffect>> audioEffects() const;

    // --- Audio objects (FadeCueObjects.cpp) --------------------------------------------------
    // One level matrix and up to three fades (levels, spread, path) per object of the
    // target and of its map, keyed by the object's unique ID ("objectInputs" for the inputs
    // that feed the objects). Entries are made on first request; an empty ID makes none.
    static QString objectInputsKey() { return QStringLiteral("objectInputs"); }
    // The target's objects, copied, each with the spread this cue fades it to.
    AudioObjectCollectionPtr audioObjects();
    AudioObjectCollectionPtr mapObjects() const;
    std::uint32_t cueObjectCount() const;
    std::uint32_t mapObjectCount() const;
    QSet<QString> currentlyValidObjectIDs() const;
    std::shared_ptr<AudioLevelMatrix> matrixForAudioObjectID(const QString& uniqueID);
    std::shared_ptr<Fade> levelsFadeForAudioObjectID(const QString& uniqueID);
    std::shared_ptr<Fade> propertiesFadeForAudioObjectID(const QString& uniqueID);
    // Never creates one.
    std::shared_ptr<Fade> pathFadeForAudioObjectID(const QString& uniqueID) const;
    const FadesByID& theAudioObjectLevelsFades() const { return m_objectLevelsFades; }
    const FadesByID& theAudioObjectPropertiesFades() const { return m_objectPropertiesFades; }
    const FadesByID& theAudioObjectPathFades() const { return m_objectPathFades; }
    const MatricesByID& theAudioObjectLevels() const { return m_objectLevels; }
    // Copies of the fades, for an edit that then installs them.
    FadesByID audioObjectLevelsFades() const;
    void setTheAudioObjectLevelsFades(const FadesByID& fades);
    void setAudioObjectPropertiesFades(const FadesByID& fades);
    void setAudioObjectPathFades(const FadesByID& fades);
    double spreadForObjectID(const QString& uniqueID);
    void setSpread(double spread, const QString& uniqueID);
    bool doSpreadForObjectID(const QString& uniqueID);
    void setDoSpread(bool doSpread, const QString& uniqueID);
    void setObjectLevelEntry(const AudioLevelEntry& entry, const QString& uniqueID);
    // Null removes the object's path fade.
    void setPathFade(const std::shared_ptr<Fade>& fade, const QString& uniqueID);
    // A dragged spread, previewed on the target only while live fade preview is on.
    void setLiveSpread(double spread, const QString& uniqueID);
    QVariantMap targetAudioObjectIndices() const { return m_targetObjectIndices; }
    QVariantMap mapAudioObjectIndices() const { return m_mapObjectIndices; }
    void refreshObjectAudioIndices();
    // Moves each entry of old ID i to new ID i; entries of old IDs not among the new go.
    void remapObjectFadesFromIDs(const QStringList& oldIDs, const QStringList& newIDs);
    void remapObjectsToAudioIndices();
    void refreshObjectAudioLevels();
    void refreshObjectAudioProperties();
    void refreshObjectAudioPathFades();
    // The target's own objects come before its map's.
    QStringList cueAndMapObjectNamesMatchingOSCPattern(const QString& pattern) const;
    OrvAudioObjectPtr cueOrMapObjectWithUniqueID(const QString& uniqueID) const;
    OrvAudioObjectPtr cueOrMapObjectWithName(const QString& name) const;

    // --- Video geometry (FadeCueGeometry.cpp) -------------------------------------------------
    // End values and, per quantity, whether it is faded; the geometry fade is pulled by the
    // target's renderer once handed over.
    int geoMode() const { return m_geoMode; }
    // 0 absolute (refused for a target that cannot fade absolutely; lowers an opacity
    // above 1), 1 relative.
    void setGeoMode(int mode);
    const std::shared_ptr<Fade>& geoFade() const { return m_geoFade; }
    void setGeoFade(const std::shared_ptr<Fade>& fade);
    bool doOpacity() const { return m_doOpacity; }
    void setDoOpacity(bool doOpacity);
    float opacity() const { return m_opacity; }
    // Within 0...1 in absolute mode.
    void setOpacity(double opacity);
    bool doTranslation() const { return m_doTranslation; }
    void setDoTranslation(bool doTranslation);
    double translationX() const { return m_translationX; }
    double translationY() const { return m_translationY; }
    void setTranslationX(double x);
    void setTranslationY(double y);
    bool doScale() const { return m_doScale; }
    void setDoScale(bool doScale);
    double scaleX() const { return m_scaleX; }
    double scaleY() const { return m_scaleY; }
    // With the aspect ratio kept, the other scale follows.
    void setScaleX(double x);
    void setScaleY(double y);
    bool preserveAspectRatio() const { return m_preserveAspectRatio; }
    void setPreserveAspectRatio(bool preserve);
    bool doRotation() const { return m_doRotation; }
    void setDoRotation(bool doRotation);
    // 0 three-dimensional (the quaternion), 1...3 about the x, y or z axis by `rotation`.
    int rotationType() const { return m_rotationType; }
    void setRotationType(int type);
    double rotation() const { return m_rotation; }
    void setRotation(double degrees);
    // x, y, z, w; none stands for the identity. Another count than four is ignored.
    std::optional<QVariantList> quaternion() const { return m_quaternion; }
    void setQuaternion(const std::optional<QVariantList>& quaternion);
    std::array<float, 4> rawQuaternion() const;
    void setRawQuaternion(const std::array<float, 4>& q);
    void changeRotationWithDelta(float dx, float dy, float dz);
    void resetRotation();
    void setGeometryFromTarget();
    void updateAllGeometry();
    void refreshCueVideoGeometry();
    GeometryFadingProtocol* geometryTarget() const;

    // --- Path settings -------------------------------------------------------------------------
    // The canvas size in parameter units; 500 when none is stored. Negative is refused.
    double pathWidth() const { return m_pathWidth.value_or(500.0); }
    double pathHeight() const { return m_pathHeight.value_or(500.0); }
    void setPathWidth(double width);
    void setPathHeight(double height);
    // The smoothing of the level fade's path.
    bool pathSmooth() const;
    void setPathSmooth(bool smooth);
    bool pathLoop() const { return m_pathLoop; }
    void setPathLoop(bool loop);
    // 1 the path's x, 2 its y; null when the key is not mapped.
    std::optional<int> pathParameterMappingForKey(const QString& key, const QString& grouping) const;
    void setPathParameterMapping(int mapping, const QString& key, const QString& grouping);

    // --- Video effects (FadeCueVideoEffects.cpp) -------------------------------------------------
    // Per effect instance (its ID in decimal) the end value of each numeric input and
    // whether it fades; the video effects fade puts them, with the rate, as cells of the
    // target's effect state and is pulled by the target's renderer once handed over.
    const std::shared_ptr<Fade>& videoEffectsFade() const { return m_videoEffectsFade; }
    // None is ignored; the current fade stops and a copy takes its place.
    void setVideoEffectsFade(const std::shared_ptr<Fade>& fade);
    const QVariantMap& doVideoEffectInputs() const { return m_doVideoEffectInputs; }
    const QVariantMap& videoEffectInputs() const { return m_videoEffectInputs; }
    // Store only.
    void setDoVideoEffectInputs(const QVariantMap& inputs) { m_doVideoEffectInputs = inputs; }
    void setVideoEffectInputs(const QVariantMap& inputs) { m_videoEffectInputs = inputs; }
    // The state's forms: store, then put the cells again.
    void setDoVideoEffectInputsForState(const QVariantMap& inputs);
    void setVideoEffectInputsForState(const QVariantMap& inputs);
    VideoEffectFadingProtocol* videoEffectsTarget() const;
    void refreshCueVideoEffects();
    void refreshCueVideoEffectsFadeRate();
    // Only for the current cue target. Inputs without a cell, stored inputs or end value
    // are logged and left out one at a time.
    void updateVideoEffectsFadeForCue(const Cue& cue, bool disablingLivePreview);
    // Rebuilds the end values from the target's current ones; preserving keeps an
    // instance's entry while it still has a value for every input.
    void updateVideoEffectsForCue(const Cue& cue, bool preservingCurrentEffects);
    void setVideoEffectsFromTarget();
    // The key may be an input's key, display name or legacy key; one that does not
    // validate is logged and changes nothing.
    void setEnabledForParameter(bool enabled, const QString& key, const OrvVideoEffect& effect);
    void setValueForParameter(double value, const QString& key, const OrvVideoEffect& effect);
    bool videoEffectsAreSetToFade() const;

    // --- What the cue drives -------------------------------------------------------------
    // The current cue target in cue-target mode, otherwise the settings target; null when
    // the target cannot take level fades (a settings target answers, and refuses, itself).
    std::shared_ptr<FadeTarget> fadeTarget() const;
    bool shouldBypassForAudition() const;
    void refreshFadeParameters();
    void refreshManualAudioLevels();
    void refreshCueAudioEffects();
    bool anythingIsSetToFade() const;
    bool audioEffectsAreSetToFade() const;
    bool videoGeometryIsSetToFade() const;
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;

    // --- Action ------------------------------------------------------------------------------
    bool isActionRunning() const override;
    bool isActionLoaded() const override;
    bool isActionPanicking() const override { return m_panic->doPanic.load(); }
    float percentActionComplete() const override;
    void actionLoadAt(double actionTime, const QVariantMap& userData) override;
    void startAction(const TimelineTime& time) override;
    void pauseAction(const TimelineTime& time) override;
    void stopAction() override;
    void resetAction() override { stopAction(); }
    void panicActionInTime(double seconds) override;
    void revertFade();
    bool livePreviewEnabled() const;
    void updateLivePreview();
    void initDefaultsObservers();
    // Pasted cues take their objects by position in the new workspace; others refresh
    // the objects' indices.
    void gotNewWorkspace() override;
    // Where the cue's fades read the host time: the host clock unless a test says
    // otherwise. Set before the first start.
    void setFadeTimeSource(const std::shared_ptr<FadeTimeSource>& source);

    // --- Scripting (FadeCueScripting.cpp) -------------------------------------------------
    // One cell of the level fade. A refused command answers its error text in `error`
    // (the script error number is the audio cue's range error) and changes nothing.
    double scriptLevel(std::int64_t row, std::int64_t column, QString* error) const;
    void setScriptLevel(std::int64_t row, std::int64_t column, double db, QString* error);
    std::optional<QString> scriptGang(std::int64_t row, std::int64_t column, QString* error) const;
    void setScriptGang(std::int64_t row, std::int64_t column, const QString& gang, QString* error);

    // --- Remote control ------------------------------------------------------------------------
    // The base keys with the fade type, the stop flag, the modes, the rate and the main
    // row's levels.
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    // The deprecated "mode" is answered as "levelsMode", with the deprecation notice.
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    // One actor per matched cell of "sliderLevel", "level", "gang" and "doLevel".
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    // Rows 0...maxRows and the target's cue outputs from the start, by number or by name.
    QStringList cueInputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const;
    QStringList cueOutputChannelsMatchingOSCPattern(const QString& pattern, std::uint64_t channelStart) const;

private:
    // The level fade of the object a cell address names, and the row; null (logged) when
    // the address or the object is not there.
    std::shared_ptr<Fade> oscObjectLevelsFade(const TovraOSCActor& actor, std::uint64_t& row);
    // The level in dB a "level"-like set asks for the cell, clamped; nothing when refused.
    std::optional<double> requestedOscLevel(const TovraOSCActor& actor, const FadeValueEntry& cell);
    AudioCue* objectsTarget() const;
    // Relative: fade mode relative and only row 0 live; absolute: owned by this cue.
    void applyLevelsMode(Fade& fade) const;
    // Points the fade at a live-state table of the target through the adapter, made again
    // only for a new table; without a table the fade has no target and this answers false.
    static bool aimAtLiveState(Fade& fade, const std::shared_ptr<CueActiveState>& state, std::shared_ptr<ActiveStateFadeTarget>& adapter);
    // What each of the cue's fades takes from it: fade type, duration, live preview and
    // stopping the target when done.
    void applyCueTiming(Fade& fade) const;
    // A copy of the object's spread fade with its cell edited, installed with the cue
    // stopped.
    void editSpreadCell(const QString& uniqueID, const std::function<void(FadeValueEntry&)>& edit);
    // The gain a level set asks for, rounded; null when refused. `store` takes the cell
    // (now live at that gain) only when the gain changes.
    bool setOscCellLevel(const TovraOSCActor& actor, FadeValueEntry cell, const std::function<void(const FadeValueEntry&)>& store);
    void startObjectFades(const TimelineTime& time);
    void refreshObjectAudioPathFade(const std::shared_ptr<Fade>& fade, const QString& uniqueID);
    // The live state of a target object as its spread and path fades drive it.
    std::shared_ptr<FadeTarget> objectStateTarget(const QString& uniqueID);
    void encodeObjects(OrvKeyedArchiver& coder) const;
    void readObjects(OrvKeyedUnarchiver& coder);
    // Takes a copy of the level fade with the cell when that changes anything.
    void replaceScriptCell(const FadeValueEntry& cell);
    std::vector<std::shared_ptr<Fade>> allFades() const;
    // No target counts as yes.
    bool targetCanFadeAbsolutely() const;
    QString absoluteOwnerID() const;
    std::shared_ptr<FadeAudioLevelUtilities> levelUtilities() const;
    void startLevelsFade(const TimelineTime& time);
    void startAudioEffectsFade(const TimelineTime& time);
    void startCueVideoGeometryFade(const TimelineTime& time);
    void startVideoEffectsFade(const TimelineTime& time);
    void setVideoEffectInput(bool flag, const QVariant& value, const QString& key, const OrvVideoEffect& effect);
    // The current cue target's reports.
    void targetDidUpdateVideoEffects();
    void targetDidUpdateAudioObjects();
    void targetDidRemapAudioObjects();
    void targetWillUpdateAudioEffects();
    // Inputs of the old form (one effect's list of key, value and enabled) become those of
    // effect instance 1 of the target.
    void convertLegacyVideoEffectInputs(QVariant& inputs);
    // The same for the stored inputs, once the target with its effects is at hand;
    // whether they were of the old form.
    bool convertLegacyVideoEffectInputsForTarget();
    void readVideoEffectInputs(OrvKeyedUnarchiver& coder);
    // Effects of archives from builds up to 4999 take their old identifiers; from builds
    // 5000 to 5005 identifiers that went wrong are taken back from the target's effects.
    void repairLegacyAudioEffects();
    // The identifier repair needs the target's effects, which a workspace being read has
    // not resolved yet: it waits for the first target after decoding and runs once.
    void repairEffectIdentifiersFromTarget();
    // Live edits, one per kind (FadeCueLiveEdits.cpp); each ignores what it cannot apply.
    void liveEditFadeLevel(const QVariantMap& state);
    void liveEditObjectLevel(const QVariantMap& state);
    void liveEditAudioEffect(const QVariant& edit);
    void liveEditVideoEffect(const QVariantMap& state);
    // Stores one effect parameter and puts its cell, without recording state.
    void storeEffectParameter(std::uint32_t effectIndex, std::uint32_t parameterID, double value, bool live);
    void setGeometryValue(double value, bool live, const QString& key, int mapping = 0);
    // Translation or scale: the flag and the coordinates given, then their cells.
    void setGeometryPair(bool translation, std::optional<bool> doPair, std::optional<double> x, std::optional<double> y);
    void updateRotationGeometry();
    void updateGeometryForPathForKey(const QString& key);
    void encodeGeometry(OrvKeyedArchiver& coder) const;
    void readGeometry(OrvKeyedUnarchiver& coder);
    // What a panic thread shares with its cue: the flag a stop clears, and the lock that
    // lets one panic of the cue run at a time.
    struct PanicState {
        std::atomic<bool> doPanic{false};
        std::mutex lock;
    };
    static void panic(const std::weak_ptr<Cue>& weak, const std::shared_ptr<PanicState>& state, double seconds);
    void stateChanged(const QString& key);

    int m_fadeType = 1;
    double m_duration = 3.0;
    bool m_stopTargetWhenDone = false;
    std::shared_ptr<Fade> m_fade;
    int m_levelsMode = 0;
    int m_audioDomain = 0;
    std::shared_ptr<Fade> m_audioEffectsFade;
    bool m_doRate = false;
    double m_rate = 1.0;
    std::shared_ptr<Fade> m_geoFade;
    std::shared_ptr<Fade> m_videoEffectsFade;
    int m_geoMode = 0;
    bool m_doOpacity = false;
    float m_opacity = 1.0F;
    bool m_doTranslation = false;
    double m_translationX = 0.0;
    double m_translationY = 0.0;
    bool m_doScale = false;
    double m_scaleX = 1.0;
    double m_scaleY = 1.0;
    bool m_preserveAspectRatio = true;
    bool m_doRotation = false;
    int m_rotationType = 0;
    double m_rotation = 0.0;
    std::optional<QVariantList> m_quaternion;
    std::optional<double> m_pathWidth;
    std::optional<double> m_pathHeight;
    bool m_pathLoop = false;
    std::shared_ptr<ActiveStateFadeTarget> m_geoTarget;
    QVariantMap m_doVideoEffectInputs;
    QVariantMap m_videoEffectInputs;
    std::shared_ptr<ActiveStateFadeTarget> m_videoEffectsTarget;
    // Fields this build keeps for the categories it does not fade yet (objects, video),
    // archived as read so that a workspace loses none of them.
    QVariantMap m_keptArchiveValues;
    // Effect parameters to fade, by (position in the chain, parameter ID).
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::pair<double, bool>> m_effectParameters;
    bool m_brokenAudioEffects = false;
    // The build an archive with effects came from while their identifier repair waits
    // for the target.
    std::optional<std::int64_t> m_effectRepairBuild;
    MatricesByID m_objectLevels;
    FadesByID m_objectLevelsFades;
    FadesByID m_objectPropertiesFades;
    FadesByID m_objectPathFades;
    QVariantMap m_targetObjectIndices;
    QVariantMap m_mapObjectIndices;
    // By object ID; made again when an object's live state is replaced.
    std::map<QString, std::shared_ptr<AudioObjectFadeTarget>> m_objectTargets;
    mutable QString m_fallbackOwnerID;

    std::shared_ptr<FadeBypassActiveState> m_bypassState = std::make_shared<FadeBypassActiveState>();
    // What the fades drive; made again when the target changes so a replaced target is
    // never reached through an old adapter.
    std::shared_ptr<CueFadeTarget> m_cueTarget;
    std::shared_ptr<SettingsFadeTarget> m_settingsFadeTarget;
    std::shared_ptr<ActiveStateFadeTarget> m_effectsTarget;
    std::shared_ptr<ActiveStateFadeTarget> m_bypassAdapter;
    std::shared_ptr<FadeAudioLevelUtilities> m_utilities;
    bool m_noLivePreview = false;
    bool m_actionWasPaused = false;
    std::shared_ptr<PanicState> m_panic = std::make_shared<PanicState>();
    OrvNotificationObserver m_livePreviewObserver;
    std::vector<OrvNotificationObserver> m_targetObservers;
};

void registerFadeCueClasses();

// Where fade cues read their workspace's live fade preview setting. The application
// installs the lookup and posts "TovraFadeCueUpdateLivePreview" with the workspace as its
// object when the setting changes; without a lookup preview is off. Main thread.
namespace FadeCueLivePreviewLookup {
using Lookup = std::function<bool(const CueWorkspace&)>;
void set(Lookup lookup);
bool enabledForWorkspace(const CueWorkspace* workspace);
}  // namespace FadeCueLivePreviewLookup
