#pragma once

#include "audio/cue/AudioOutputCue.h"
#include "audio/cue/AudioEffectsActiveState.h"
#include "audio/cue/CueAudioObjects.h"
#include "audio/cue/CueCrossfades.h"
#include "audio/cue/CueEffectChain.h"
#include "audio/cue/CueScripting.h"
#include "audio/cue/IntegratedFadeClock.h"
#include "audio/cue/AudioSlice.h"
#include "audio/engine/OrvAudioWaveformSlice.h"
#include "audio/file/OrvAudioFileSource.h"
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/spatial/AudioMap.h"
#include "core/OrvFileWatcher.h"
#include "cues/Cue.h"
#include "fade/FadeLevelUtilities.h"
#include "fade/FadeTimeSource.h"

#include <QSet>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

class CueActiveState;
class Fade;
class OrvEffect;

struct CuePlaybackRun;

// The cue that plays one audio file: a range of one track, cut by slice markers into
// segments that repeat or loop, at a rate with or without preserved pitch, through an
// audio output patch, with a level matrix of file channels by cue outputs. It renders
// through its own file source, made once and kept for the cue's life.
//
// Main thread, except the mirrors of the primary and the last seen file length, which
// any thread may read, and the level-entry calls of fades (the matrix locks itself).
class AudioCue : public AudioOutputCue, public OrvAudioSourceDelegate, public OrvFileWatcherDelegate {
public:
    // Every segment, and the distance between markers and the range's ends, is at least
    // this long.
    static constexpr double minimumSliceDuration = 0.0499;
    static constexpr double minimumRate = 0.033;
    static constexpr double maximumRate = 33.0;
    static constexpr std::uint32_t maxFileChannels = maxInputRows;

    AudioCue();
    ~AudioCue() override;

    static QString archiveClassName() { return QStringLiteral("AudioCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("AudioCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<AudioCue>(); }
    static std::shared_ptr<AudioCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<AudioCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    // The classes an audio cue's archive may hold besides the containers.
    static QSet<QString> audioDecodingClasses();

    void initDefaults() override;
    void finishInitFromCueTemplate() override;
    void relinkWithObjects(const StateSourcesByID& objects) override;

    // --- Type answers ------------------------------------------------------------------
    QString type() const override { return QStringLiteral("Audio"); }
    QString icon() const { return QStringLiteral("audio"); }
    // The file target's name; without one the base name.
    QString defaultName() const override;
    bool canHandleFile(const QString& path) const override;
    bool canDevamp() const override { return true; }
    bool caresAboutBasePath() const override { return true; }
    bool hasFileTargets() const override { return true; }
    bool allowsEditingStartTime() const override { return true; }
    bool allowsEditingEndTime() const override { return true; }
    bool canBeFadeCueTarget() const override { return true; }
    bool hasSlices() const override { return !m_slices.isEmpty(); }
    bool infiniteCueInPlaylist() const override;
    QStringList supportedTargetFileTypes() const override { return {QStringLiteral("public.audio")}; }
    void setTempCueTarget(const CuePtr& target) override { (void)target; }
    // An audio cue has no cue target: another cue given here targets this one instead.
    void setCueTarget(const CuePtr& target) override;
    QSet<QString> keysForCoreProperties() const override;

    // --- Property table and state --------------------------------------------------------
    const CuePropertyTable& propertyTable() const override;
    QString canonicalStateKeyForKey(const QString& key) const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;
    void updateWithTransitionalState(const QVariantMap& state) override;

    // --- The source ------------------------------------------------------------------------
    OrvAudioFileSource* audio() const { return m_audio.get(); }
    OrvAudioFileSource* audioSource() const { return m_audio.get(); }

    // --- Patch, device, clock and rate (binding) --------------------------------------------
    void updateLastSeenPatchInfo() { updateLastSeenAudioOutputPatchInfo(); }
    std::uint32_t maxIn() const;
    // Held as a plain pointer: whoever sets a clock clears it before the clock goes.
    OrvAudioClock* clock() const { return m_clock; }
    void setClock(OrvAudioClock* clock);
    void gotNewWorkspace() override;
    void setAlias();
    void setDevice();
    void setClock();
    void setRate();
    void refreshAudioParameters();
    void forceRefreshState() override;
    void updatePatch(const OrvNotification& notification);

    // --- Track, times, counts, rate (slices) -------------------------------------------------
    std::int64_t track() const { return m_track; }
    // None is −1; a change stops the cue and rebinds.
    void setTrack(std::optional<std::int64_t> track);
    std::optional<double> startTime() const override { return m_startTime; }
    void setStartTime(std::optional<double> time) override;
    std::optional<double> endTime() const override { return m_endTime; }
    void setEndTime(std::optional<double> time) override;
    std::int64_t playCount() const { return m_playCount; }
    void setPlayCount(std::optional<std::int64_t> count);
    bool infiniteLoop() const { return m_infiniteLoop; }
    void setInfiniteLoop(std::optional<bool> loop);
    std::int64_t filePlayCount() const { return m_infiniteLoop ? -1 : m_playCount; }
    double rate() const { return m_rate; }
    void setRate(std::optional<double> rate);
    double liveRate() const;
    void setLiveRate(double rate);
    bool doPitchShift() const { return m_doPitchShift; }
    void setDoPitchShift(std::optional<bool> doPitchShift);
    AudioSliceList slices() const { return copyOfSlices(m_slices); }
    // Sorted by time and stored as copies; then the segments are rebuilt.
    void setSlices(const AudioSliceList& slices);
    AudioSliceList slicesFromFile() const { return copyOfSlices(m_slicesFromFile); }
    AudioSlicePtr lastSlice() const { return m_lastSlice->copy(); }
    std::int64_t lastSlicePlayCount() const { return m_lastSlice->playCount(); }
    void setLastSlicePlayCount(std::optional<std::int64_t> count);
    bool lastSliceInfiniteLoop() const { return m_lastSlice->infiniteLoop(); }
    void setLastSliceInfiniteLoop(std::optional<bool> loop);
    bool slicedCueHasOnlyZeroCountSlices() const { return m_slicedCueHasOnlyZeroCountSlices; }
    // Rebuilds the segment list and hands it to the source.
    void setSlices();
    // The segment list last built (what the source plays).
    QVariantList segments() const { return m_segments; }
    void confirmEndTimeFromFile();
    void updateSlicesFromFile();
    double duration() const override;
    double maximumDuration() const { return fileLengthInSeconds(); }
    bool isValidNewSliceTime(double time) const { return isValidNewSliceTime(time, m_slices); }
    bool isValidNewSliceTime(double time, const AudioSliceList& slices) const;
    bool oscAddSliceAtTime(double time, std::int64_t playCount);
    void oscShiftSlicesByTime(double seconds);
    std::optional<double> lastSeenFileDuration() const;
    void setLastSeenFileDuration(std::optional<double> seconds);

    // --- File reload (file watching) -----------------------------------------------------------
    void setFileTarget(const OrvAliasPtr& target) override;
    void reloadFile();
    // Runs the change, then keeps start, end and markers meaningful for the new file.
    void ensuringTimingsForFileChange(const std::function<void()>& change);
    void watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher& watcher, const QString& path) override;
    void watcherObservedModifiedFileAtPath(OrvFileWatcher& watcher, const QString& path) override;
    void watcherObservedRemovedFileAtPath(OrvFileWatcher& watcher, const QString& path) override;

    // --- Levels, mute and solo -----------------------------------------------------------------
    void setDefaultLevels();
    void setCurrentLevels() override;
    void resetAllLevels();
    void setInitialLevelEntry(const AudioLevelEntry& entry) override;
    void setTrimLevelEntry(const AudioLevelEntry& entry) override;
    // Fades and live changes; refused outside maxIn × maxOut.
    bool setLevelEntry(const AudioLevelEntry& entry);
    bool getLevelEntry(AudioLevelEntry& entry) const;
    bool levelsMatrixRoutesAudio() const;
    std::optional<Channels> filteredMuteChannels() const;
    std::optional<Channels> filteredSoloChannels() const;
    QString nameForOutputChannel(std::uint32_t channel) const;
    QString nameForInputChannel(std::uint32_t channel) const override;
    void setInputNames(const QVariantMap& names) override;
    const AudioLevelEntry& duckLevelEntry() const { return m_duckLevelEntry; }
    void audioSourceDidFinish(OrvAudioSource* source) override;

    // --- Warnings, file and accessors ----------------------------------------------------------
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;
    std::uint32_t fileChannels() const;
    double fileLengthInSeconds() const;
    double currentFileTimeInSeconds() const;
    double currentLogicalTime() const;
    std::uint32_t numChannelsIn() const { return m_audio ? m_audio->fileChannels() : 0; }
    QVariantMap audioFileFormat() const { return audioFileFormatOnPrimary(); }
    QVariantMap trackFormats() const { return trackFormatsOnPrimary(); }
    QVariantMap humanAudioFormats() const { return humanAudioFormatsOnPrimary(); }
    bool isAudioFileValid() const;
    bool isStreamValid() const { return m_audio && m_audio->isValid(); }
    std::int64_t waveformVisibleChannel() const { return m_waveformVisibleChannel; }
    void setWaveformVisibleChannel(std::optional<std::int64_t> channel);
    float mainOutPostAverageLinearPower() const;
    float mainOutPostLinearPeakHoldLevel() const;

    // --- Mirrors of the primary (collaboration) -------------------------------------------------
    QVariantMap audioFileFormatOnPrimary() const;
    void setAudioFileFormatOnPrimary(const std::optional<QVariantMap>& value);
    QVariantMap trackFormatsOnPrimary() const;
    void setTrackFormatsOnPrimary(const std::optional<QVariantMap>& value);
    QVariantMap humanAudioFormatsOnPrimary() const;
    void setHumanAudioFormatsOnPrimary(const std::optional<QVariantMap>& value);
    QVariant currentFilePlayCountOnPrimary() const;
    void setCurrentFilePlayCountOnPrimary(const QVariant& value);
    QVariant currentSlicesOnPrimary() const;
    void setCurrentSlicesOnPrimary(const QVariant& value);
    QVariant currentFileTimeInSecondsOnPrimary() const;
    void setCurrentFileTimeInSecondsOnPrimary(const QVariant& value);
    QVariant currentLogicalTimeOnPrimary() const;
    void setCurrentLogicalTimeOnPrimary(const QVariant& value);
    QVariant devampedSlicesOnPrimary() const;
    void setDevampedSlicesOnPrimary(const QVariant& value);
    // {track key: "format — language, n channels (layout) @ rate Hz"}.
    static QVariantMap humanAudioFormatsForTrackFormats(const QVariantMap& trackFormats);

    // --- Fields kept for the parts that play, fade and spatialise -------------------------------
    bool doFade() const { return m_doFade; }
    bool lockFadeToCue() const { return m_lockFadeToCue; }
    std::shared_ptr<Fade> fade() const { return m_fade; }
    void setFade(const std::shared_ptr<Fade>& fade);
    QList<std::shared_ptr<OrvEffect>> effects() const { return m_effectChain.stored(); }
    // Kept as archived: the spatial model reads and writes it.
    // The cue's own objects as a state value: a copy of the collection. Setting takes a
    // collection and ignores anything else.
    QVariant audioObjectsForState() const;
    void setAudioObjectsForState(const QVariant& objects);
    void setAudioMapID(const QString& uniqueID);
    void setAudioMapIDForState(const QString& uniqueID) override { setAudioMapID(uniqueID); }
    std::optional<double> canvasZoomScale() const { return m_canvasZoomScale; }
    void setCanvasZoomScale(std::optional<double> value) { m_canvasZoomScale = value; }
    // "{x, y}".
    QString canvasContentOffset() const { return m_canvasContentOffset; }
    void setCanvasContentOffset(const QString& value) { m_canvasContentOffset = value; }
    bool rateAdjustedThisPlayback() const { return m_rateAdjustedThisPlayback; }

    // --- Effects on the source -----------------------------------------------------------------
    // The stored chain (what the workspace keeps) and the live one (the instances the
    // source runs), index for index the same effects. A change of effects or order
    // rebuilds the live chain, keeping the place in the file; a change of settings only
    // copies them onto the live effects.
    void setEffects(const QList<std::shared_ptr<OrvEffect>>& effects);
    QList<std::shared_ptr<OrvEffect>> liveEffects() const { return m_effectChain.live(); }
    QList<std::shared_ptr<OrvEffect>> audioEffects() const { return m_effectChain.live(); }
    const std::shared_ptr<AudioEffectsActiveState>& effectState() const { return m_effectChain.state(); }
    const std::shared_ptr<AudioEffectsActiveState>& audioEffectState() const { return m_effectChain.state(); }
    // A live effect's plug-in is missing: the source then plays without effects.
    bool brokenEffects() const { return m_effectChain.broken(); }
    // Hands the live chain to the source (none while an effect is broken or the cue is
    // not loaded).
    void setCurrentEffects();
    // Drops every live value fades left on the chain: each run starts from the cue's own.
    void resetEffects();
    void disableLiveEffectNotifications();
    void enableLiveEffectNotifications();
    // {identifier: true} of every live effect whose editor is open; empty when unloaded.
    QVariantMap currentlyOpenAudioEffectEditors() const;
    void openTheseAudioEffectEditors(const QVariantMap& editors);
    // How an effect's editor window opens; the user interface installs it (headless, none).
    using EffectEditorOpener = CueEffectChain::EditorOpener;
    static void setEffectEditorOpener(EffectEditorOpener opener) { CueEffectChain::setEditorOpener(std::move(opener)); }
    // −1 when none.
    qsizetype indexOfEffectWithIdentifier(const QString& identifier) const;
    // A live effect's own notifications: the bypass flag, a parameter set in its editor.
    void propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect);
    void parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect);
    // The live-state tables' delegate call, on the thread that changed the state.
    void updateValueForKey(const QString& key, CueActiveState& state);
    void setDead(bool dead) override;

    // --- Audio objects (the rest are AudioOutputCue's) -------------------------------------------
    // The cue's own objects (type 1); the map's objects are type 2.
    AudioObjectCollectionPtr audioObjectCollection() const { return m_objects.collection(); }
    // Null is ignored. A change of objects or order rebuilds every object state and keeps
    // the place in the file; a move resets only the objects that moved.
    void setAudioObjectCollection(const AudioObjectCollectionPtr& objects);
    std::uint32_t inputChannels() const override { return fileChannels(); }
    void syncObjectStates(const AudioObjectStates& states);
    void notifyCueAudioObjectsDidChange();
    void notifyCueAudioObjectStateDidChange();

    // --- Loop time and devamp --------------------------------------------------------------------
    // The current pass of the whole range while the cue runs, else 0.
    std::int64_t currentFilePlayCount() const;
    // The file time of a moment of the cue's own time (seconds since its action began, at
    // rate 1); none beyond the last pass. Endless segments count once unless told otherwise.
    std::optional<OrvAudioWaveformFileTime> fileTimeAtTimeObeyingLoops(float time, bool ignoreInfiniteLoops = true) const;
    // The cue time of the first pass at which the file time is first played.
    float timeAtFileTimeObeyingLoops(float fileTime) const;
    double actionTimeAtFileTimeObeyingLoops(double fileTime) const override;
    // The played segments unrolled, as waveform views draw them.
    QList<OrvAudioWaveformSlice> slicesObeyingLoops() const;
    // The same on given segments, counts and devamp snapshots.
    static std::optional<OrvAudioWaveformFileTime> fileTimeAtTimeObeyingLoops(float time, bool ignoreInfiniteLoops, const QVariantList& segments,
                                                                             std::int64_t filePlayCount, double fileLength);
    static float timeAtFileTimeObeyingLoops(float fileTime, const QVariantList& segments);
    static QList<OrvAudioWaveformSlice> slicesObeyingLoops(const QVariantList& segments, std::int64_t filePlayCount,
                                                           std::int64_t currentFilePlayCount, const QVariantMap& devampedSlices);
    // The end of the last segment that plays; 0 when none does.
    static double endTimeOfSlices(const QVariantList& segments);
    // Freezes the counters of the segment a devamp cuts short, for the current pass.
    void snapshotDevampedSlicesOnPrimary();
    void devamp() override;
    void devampCue() override;
    std::optional<double> timeAtNextSlice() const override;

    // --- Remote control and scripting -------------------------------------------------------
    // The audio keys on top of the cue's own (AudioCueOSC.cpp); built once per process.
    static const TovraOSCMethodTable& audioOscMethods();
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    const TovraOSCMethodTable& ownOscMethods() const override { return audioOscMethods(); }
    // The slice keys and the old names of pitch and live rate.
    std::optional<TovraOSCMethodParams> conformedOwnOscParameters(TovraOSCMethodParams& params, const QString& key) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    static QVariantMap oscDictionaryWithSliceTime(double time, std::int64_t playCount, bool infiniteLoop);
    static QVariantMap oscDictionaryWithSlice(const AudioSlice& slice);
    QVariantMap audioTrackFormatsForOSC() const;
    // Position of the cue's patch in its workspace's list, from 1; 0 for none.
    std::int64_t audioOutputPatchNumber() const;
    QString audioOutputPatchName() const;
    // Position of the cue's map in its workspace's Audio Maps list, from 1; 0 for none.
    std::int64_t audioMapNumber() const;


    // Script commands (AudioCueScripting.cpp; the level, gang, name, mute and solo
    // commands are CueScripting's). A refused command answers its error text in `error`
    // (the script error number is scriptRangeError) and changes nothing.
    static constexpr int scriptRangeError = CueScripting::rangeError;
    // {"time", "playCount"} records; playCount −1 loops for ever.
    QVariantList scriptSliceMarkers() const;
    void setScriptSliceMarkers(const QVariantList& markers, QString* error);
    // The cue's level commands for every script: {"row", "column"[, "db"]}.
    void handleSetLevelScriptCommand(const QVariantMap& arguments) override;
    QVariant handleGetLevelScriptCommand(const QVariantMap& arguments) const override;
    bool scriptPreservePitch() const { return !m_doPitchShift; }
    void setScriptPreservePitch(bool preserve) { setDoPitchShift(!preserve); }

private:
    // One level cell set over OSC, stored or live; ownParts counts the address parts of
    // the cell. An object ID names the object whose matrix it is.
    bool setOscLevel(const TovraOSCActor& actor, const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint64_t row,
                     std::uint64_t column, qsizetype ownParts, const QString& objectID);
    bool setOscSliceValue(const TovraOSCActor& actor);

public:

private:
    // --- Effects, audio objects (their own sections above) ----------------------------------------
    class EffectsObserver;
    std::shared_ptr<CueActiveStateDelegate> stateDelegate();
    // What the shared object code asks of the cue.
    OrvAudioSource* objectSourceToApply() const override;
    OrvAudioSource* objectSource() const override;
    std::uint32_t objectInputRows() const override { return maxIn(); }
    bool objectsSilencedByChannelSolo() const override { return filteredSoloChannels().has_value(); }
    std::shared_ptr<CueActiveStateDelegate> objectStateDelegate() override { return stateDelegate(); }
    void objectsWillChangeStructurally() override;
    void objectsDidChangeStructurally() override;

    std::shared_ptr<EffectsObserver> m_effectsObserver;
    CueEffectChain m_effectChain;
    std::shared_ptr<CueActiveStateDelegate> m_stateDelegate;
    // Where a change of objects found the file, to go on from there.
    double m_fileTimeBeforeObjectChange = 0.0;

public:
    // --- Playback -------------------------------------------------------------------------
    // The source loaded with a playable stream.
    bool isActionLoaded() const override;
    bool isActionRunning() const override;
    bool isActionTailingOut() const override;
    bool isActionPanicking() const override { return m_doPanic.load(); }
    bool isActionCrossfadingOut() const override;
    float percentActionComplete() const override;
    // A fresh load drops every live value fades, ducks and panics left; a load with
    // "loadAction" or "loadFile" of a loaded cue only moves it.
    void actionLoadAt(double actionTime, const QVariantMap& userData) override;
    // "chase" YES in the user data starts at the time's host time, else at once.
    void startAction(const TimelineTime& time) override;
    void pauseAction(const TimelineTime& time) override;
    void hardPauseAction(const TimelineTime& time) override;
    void stopAction() override;
    void hardStopAction() override;
    void resetAction() override { stopAction(); }
    // A fade of the master level along the raised cosine, then a hard stop.
    void panicActionInTime(double seconds) override;
    // From the current duck level to duckEndLevel along the raised cosine.
    void duckActionInTime(double seconds) override;
    // Steps of the panic and the duck, on their own threads.
    static constexpr double playbackStepSeconds = 0.01;
    // The raised cosine from start to end: zero slope at both ends; the end volume for a
    // duration that is not above zero.
    static float computeFade(float startVolume, float endVolume, double duration, double elapsed);
    // Where the panic and duck threads read the host time and sleep; the host clock
    // unless a test sets another. Set it while no panic or duck runs.
    std::shared_ptr<FadeTimeSource> playbackTimeSource() const { return m_playbackTimeSource; }
    void setPlaybackTimeSource(std::shared_ptr<FadeTimeSource> source);
    // The playlist crossfades: the cue keeps the group's fades (no copies) and they drive
    // its master cell under the owner "crossfade_level".
    std::shared_ptr<Fade> crossfadeInFade() const { return m_crossfades.in(); }
    std::shared_ptr<Fade> crossfadeOutFade() const { return m_crossfades.out(); }
    // Both, read together: in, then out.
    std::pair<std::shared_ptr<Fade>, std::shared_ptr<Fade>> crossfades() const { return m_crossfades.both(); }
    void prepareToCrossfadeIn(const std::shared_ptr<Fade>& fade) override;
    void prepareToCrossfadeOut(const std::shared_ptr<Fade>& fade) override;
    void startCrossfadeIn(const TimelineTime& time) override;
    void startCrossfadeOut(const TimelineTime& time) override;
    // The cue as a fade's target (and, while its integrated fade is off, its clock).
    std::shared_ptr<AudioCueFadeLink> fadeLink() const { return m_fadeLink; }
    bool isLoggingMetadata() const { return m_isLoggingMetadata; }

    // --- Integrated fade ------------------------------------------------------------------
    // Configures the integrated fade: a sticky relative fade-out of the master cell, timed
    // by the source's position through its clock.
    void refreshFadeParameters();
    // Missing values are ignored.
    void setDoFade(std::optional<bool> value);
    void setLockFadeToCue(std::optional<bool> value);
    // Stores a copy, without a refresh; a missing fade is logged and ignored.
    void flashFade(const std::shared_ptr<Fade>& fade);
    std::shared_ptr<Fade> justFadeShapes() const { return m_fade; }
    // Only the up and down shapes of the given fade; duration, clock and entries stay.
    void setJustFadeShapes(const std::shared_ptr<Fade>& fade);
    bool integratedFadeIsUpShape() const { return false; }
    // The source's file time: the cue as a fade clock.
    double elapsedTime() const;
    // Present exactly while the integrated fade is on.
    std::shared_ptr<IntegratedFadeClock> fadeClock() const { return m_fadeClock; }
    // The workspace's level scales as fades use them; none outside a workspace.
    std::shared_ptr<const FadeLevelUtilities> fadeUtilities() const;

private:
    // --- Playback -------------------------------------------------------------------------
    using PlaybackRun = CuePlaybackRun;
    // From the host time `start` of the request on.
    void runPanic(double seconds, std::uint64_t start, const std::shared_ptr<PlaybackRun>& run);
    void runDuck(const QVariantMap& parameters, std::uint64_t start, const std::shared_ptr<PlaybackRun>& run);
    // The duck entry into the level matrix, and the master gain to the source (duck lock
    // held).
    void applyDuckLevel(float level);
    void pushMasterGain(const std::shared_ptr<AudioLevelMatrix>& levels);
    // Before the cue goes (main thread): ends and joins its panic and duck threads, stops
    // its fades and cuts its fade link.
    void endPlaybackThreads();
    void startCrossfadeIfIdle(const std::shared_ptr<Fade>& fade, const TimelineTime& time);
    void startCrossfade(const std::shared_ptr<Fade>& fade, const TimelineTime& time);
    // Called by the fade link for entries of the crossfades.
    void noteCrossfadeLevel(const AudioLevelEntry& entry);
    void pauseSource(const TimelineTime& time, bool hard);
    void startMediaLogRow();
    void closeMediaLogRow();
    friend class CueFadeLink<AudioCue>;

    std::shared_ptr<FadeTimeSource> m_playbackTimeSource = FadeTimeSource::hostClock();
    std::atomic<bool> m_doPanic{false};
    // Held by a running panic for its whole fade: one panic per cue.
    std::atomic<bool> m_panicLock{false};
    std::shared_ptr<PlaybackRun> m_panicRun;
    std::vector<std::shared_ptr<PlaybackRun>> m_duckRuns;
    // The crossfade fades and the crossfade level, under the cue's own lock.
    CueCrossfades m_crossfades;
    bool m_isLoggingMetadata = false;
    // Loaded since the last start: the next run starts from that load, not from what the
    // last run left.
    bool m_loadedSinceStart = false;
    std::shared_ptr<AudioCueFadeLink> m_fadeLink = std::make_shared<AudioCueFadeLink>(this);

    // --- Integrated fade ------------------------------------------------------------------
    std::shared_ptr<IntegratedFadeClock> m_fadeClock;

private:
    void rebindKeepingFileTime(bool stopWhenLoadedAndIdle);
    // `change` stores the new time and answers the file time to go on from.
    void changeTimeKeepingPlace(const QString& key, const std::function<double(double fileTime)>& change);
    void pushCell(std::uint64_t row, std::uint64_t column);
    void pushGangOf(const AudioLevelEntry& entry);
    std::shared_ptr<OrvFileWatcherDelegate> watcherSelf();
    void outputPatchIDDidChange() override;
    void readAudioKeys(OrvKeyedUnarchiver& coder);

    std::unique_ptr<OrvAudioFileSource> m_audio;
    OrvAudioClock* m_clock = nullptr;
    std::int64_t m_track = -1;
    double m_startTime = 0.0;
    double m_endTime = 0.0;
    std::int64_t m_playCount = 1;
    bool m_infiniteLoop = false;
    double m_rate = 1.0;
    std::optional<double> m_liveRate;
    bool m_doPitchShift = true;
    AudioSliceList m_slices;
    AudioSliceList m_slicesFromFile;
    AudioSlicePtr m_lastSlice = AudioSlice::create();
    QVariantList m_segments;
    bool m_slicedCueHasOnlyZeroCountSlices = false;
    bool m_doFade = false;
    bool m_lockFadeToCue = false;
    std::shared_ptr<Fade> m_fade;
    std::int64_t m_waveformVisibleChannel = -1;
    std::optional<double> m_canvasZoomScale;
    QString m_canvasContentOffset;
    // Written by rate fades on their own threads.
    std::atomic<bool> m_rateAdjustedThisPlayback{false};
    bool m_watching = false;

    // Atomic: read from other threads.
    mutable std::mutex m_mirrorLock;
    std::optional<double> m_lastSeenFileDuration;
    std::optional<QVariantMap> m_theAudioFileFormatOnPrimary;
    std::optional<QVariantMap> m_theTrackFormatsOnPrimary;
    std::optional<QVariantMap> m_theHumanAudioFormatsOnPrimary;
    QVariant m_theCurrentFilePlayCountOnPrimary;
    QVariant m_theCurrentSlicesOnPrimary;
    QVariant m_theCurrentFileTimeInSecondsOnPrimary;
    QVariant m_theCurrentLogicalTimeOnPrimary;
    QVariant m_theDevampedSlicesOnPrimary;

    std::vector<OrvNotificationObserver> m_audioObservers;
};

// Registers the audio cue's classes for archives and the cue class lookup; the
// application calls it at launch, beside the built-in cue classes.
void registerAudioCueClasses();
