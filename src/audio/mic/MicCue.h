#pragma once

#include "audio/cue/AudioCue.h"
#include "audio/cue/AudioOutputCue.h"
#include "audio/cue/AudioCueOutputPatch.h"
#include "audio/cue/CueAudioObjects.h"
#include "audio/cue/CueCrossfades.h"
#include "audio/cue/CueEffectChain.h"
#include "audio/cue/CueFadeLink.h"
#include "audio/cue/CueScripting.h"
#include "audio/effects/OrvEffect.h"
#include "audio/file/OrvAudioStreamSource.h"
#include "audio/patch/AudioLevelEntry.h"
#include "audio/spatial/AudioMap.h"
#include "audio/patch/AudioLevelMatrix.h"
#include "audio/patch/MicCueSettingsController.h"
#include "core/OrvNotificationCenter.h"
#include "cues/Cue.h"
#include "fade/FadeTimeSource.h"

#include <QSet>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

// Where mic cues find their workspace's audio input settings. The application installs
// the lookup; without one (or when it answers null) a cue keeps the patch ID it holds and
// hears no input.
namespace MicCueInputSettingsLookup {
using Lookup = std::function<std::shared_ptr<MicCueSettingsController>(const CueWorkspace&)>;
void set(Lookup lookup);
std::shared_ptr<MicCueSettingsController> forWorkspace(const CueWorkspace* workspace);
}  // namespace MicCueInputSettingsLookup

// The live-input cue: while it runs, the live input of an audio input patch plays through
// the cue's level matrix (input channels by cue outputs) to an audio output patch. The
// output side (patches, level limits, audition) is the audio cue's: the same settings
// lookup and the same fade curve.
//
// Main thread, except setLevelEntry (fade threads) and the panic and duck threads the cue
// runs itself; the matrix locks itself and the duck cell has a lock of its own.
class MicCue : public AudioOutputCue, public OrvEffectObserver {
public:
    static constexpr std::uint32_t maxInputChannels = maxInputRows;
    static constexpr double playbackStepSeconds = 0.01;

    MicCue();
    ~MicCue() override;
    MicCue(const MicCue&) = delete;
    MicCue& operator=(const MicCue&) = delete;

    static QString archiveClassName() { return QStringLiteral("MicCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("MicCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<MicCue>(); }
    static std::shared_ptr<MicCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<MicCue>(coder); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    void initDefaults() override;

    // --- Type answers --------------------------------------------------------------------
    QString type() const override { return QStringLiteral("Mic"); }
    QString icon() const { return QStringLiteral("mic"); }
    bool canHandleFile(const QString& path) const override { (void)path; return false; }
    bool canHandleCue(const Cue& cue) const override { (void)cue; return false; }
    bool hasFileTargets() const override { return false; }
    bool hasCueTargets() const override { return false; }
    bool allowsEditingDuration() const override { return true; }
    bool canBeFadeCueTarget() const override { return true; }
    bool instantaneousCue() const override { return false; }
    bool infiniteCue() const override { return duration() == 0.0; }
    // The mic cue never takes a target: another cue given here targets this one instead.
    void setCueTarget(const CuePtr& target) override;
    void setTempCueTarget(const CuePtr& target) override { (void)target; }
    void setDead(bool dead) override;
    QSet<QString> keysForCoreProperties() const override;

    // --- Duration ---------------------------------------------------------------------------
    double duration() const override { return m_duration > 0 ? m_duration : Cue::duration(); }
    // 0 or less, infinite or not a number is 0: the cue runs until stopped.
    void setDuration(double seconds) override;

    // --- State ------------------------------------------------------------------------------
    const CuePropertyTable& propertyTable() const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;
    void updateWithTransitionalState(const QVariantMap& state) override;

    // --- The live input path ----------------------------------------------------------------
    OrvAudioStreamSource* audio() const { return m_audio.get(); }
    OrvAudioStreamSource* audioSource() const { return m_audio.get(); }
    bool isStreamValid() const { return m_audio && m_audio->isValid(); }
    std::shared_ptr<AudioInputSource> inputSource() const;
    bool needsMicrophonePermission() const;
    // Capture needs no permission on this platform: the audio server's own access rules hold.
    bool hasMicrophonePermission() const { return true; }
    std::uint32_t maxIn() const;
    std::uint32_t maxChannelsIn() const;
    std::uint32_t numChannelsIn() const { return m_audio ? m_audio->micChannels() : 0; }
    bool levelsMatrixRoutesAudio() const;
    float mainOutPostAverageLinearPower() const;

    std::shared_ptr<MicCueSettingsController> micSettings() const;
    QString audioInputPatchID() const { return m_audioInputPatchID; }
    // Null counts as the empty string.
    void setAudioInputPatchID(const QString& uniqueID);
    void setAudioInputPatch(const AudioInputPatchPtr& patch);
    AudioInputPatchPtr audioInputPatch() const;
    QVariantMap lastSeenAudioInputPatchInfo() const { return m_lastSeenAudioInputPatchInfo; }
    void setLastSeenAudioInputPatchInfo(const QVariantMap& info) { m_lastSeenAudioInputPatchInfo = info; }
    void updateLastSeenAudioInputPatchInfo();
    std::int64_t channels() const { return m_channels; }
    std::int64_t channelOffset() const { return m_channelOffset; }
    void setChannels(std::int64_t channels);
    void setChannelOffset(std::int64_t offset);
    // The levels of the old map's objects follow to the new map's objects; the state
    // collection's form does not remap.
    void setAudioMapID(const QString& uniqueID) { setAudioMapID(uniqueID, true); }
    void setAudioMapIDForState(const QString& uniqueID) override { setAudioMapID(uniqueID, false); }
    void setAudioMapID(const QString& uniqueID, bool remapLevels);

    void setDevices();
    void setClock();
    void setChannels();
    void refreshAudioParameters();
    void forceRefreshState() override { refreshAudioParameters(); }
    void gotNewWorkspace() override;
    void updatePatch(const OrvNotification& notification);

    // --- Levels, mute and solo --------------------------------------------------------------
    void setDefaultLevels();
    void setInitialLevelEntry(const AudioLevelEntry& entry) override;
    void setTrimLevelEntry(const AudioLevelEntry& entry) override;
    void resetAllLevels();
    void setCurrentLevels() override;
    // Fades and live changes; refused outside rows 0..maxIn and columns 0..maxOut.
    bool setLevelEntry(const AudioLevelEntry& entry);
    bool getLevelEntry(AudioLevelEntry& entry) const;
    std::optional<Channels> filteredMuteChannels() const;
    std::optional<Channels> filteredSoloChannels() const;
    QString nameForOutputChannel(std::uint32_t channel) const;
    QString nameForInputChannel(std::uint32_t channel) const override;
    void setInputNames(const QVariantMap& names) override;
    // The level of the duck cell now.
    float duckCellLevel() const;

    // --- Audio objects (shared with the audio cue: CueAudioObjects) ----------------------------
    AudioObjectCollectionPtr audioObjects() const { return m_objects.collection(); }
    // Null is ignored. A change of objects or order rebuilds every live state around a
    // pause of a running cue; a move resets only the objects that moved.
    void setAudioObjects(const AudioObjectCollectionPtr& objects) { m_objects.setCollection(objects); }
    std::uint32_t inputChannels() const override { return numChannelsIn(); }
    // Negative is 0.
    void setObjectsSplitPosition(std::optional<double> value) override;
    void finishInitFromCueTemplate() override;

    // --- Effects on the live signal -----------------------------------------------------------
    // The stored chain and the live one the source runs, index for index the same effects.
    // A change of effects or order rebuilds the live chain around a pause; a change of
    // settings only copies them onto the running effects.
    using Effects = CueEffectChain::Effects;
    Effects effects() const { return m_effectChain.stored(); }
    void setEffects(const Effects& effects);
    Effects liveEffects() const { return m_effectChain.live(); }
    Effects audioEffects() const { return m_effectChain.live(); }
    const std::shared_ptr<AudioEffectsActiveState>& effectState() const { return m_effectChain.state(); }
    // A live effect's plug-in is missing: the cue then plays dry.
    bool brokenEffects() const { return m_effectChain.broken(); }
    void setCurrentEffects();
    // Every load starts from the stored settings.
    void resetEffects();
    void disableLiveEffectNotifications() { m_effectChain.setLiveNotifications(false); }
    void enableLiveEffectNotifications() { m_effectChain.setLiveNotifications(true); }
    QVariantMap currentlyOpenAudioEffectEditors() const { return m_effectChain.openEditors(isLoaded()); }
    void openTheseAudioEffectEditors(const QVariantMap& editors) { m_effectChain.openEditors(editors); }
    static constexpr qsizetype effectNotFound = std::numeric_limits<qsizetype>::max();
    qsizetype indexOfEffectWithIdentifier(const QString& identifier) const;
    // A live effect's own reports: its bypass flag, a parameter set in its editor.
    void propertyDidChangeForEffect(std::uint32_t propertyID, OrvEffect& effect) override;
    void parameterDidChangeForEffect(std::uint32_t parameterID, OrvEffect& effect) override;

    // --- Remote control -------------------------------------------------------------------
    static const TovraOSCMethodTable& audioOscMethods();
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    const TovraOSCMethodTable& ownOscMethods() const override { return audioOscMethods(); }
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    // Positions of the cue's patches and map in their lists, from 1; 0 for none.
    std::int64_t audioOutputPatchNumber() const;
    std::int64_t audioInputPatchNumber() const;
    std::int64_t audioMapNumber() const;

    // --- Scripting (the commands are CueScripting's) -------------------------------------
    static constexpr int scriptRangeError = CueScripting::rangeError;
    void handleSetLevelScriptCommand(const QVariantMap& arguments) override { CueScripting::handleSetLevel(*this, arguments); }
    QVariant handleGetLevelScriptCommand(const QVariantMap& arguments) const override { return CueScripting::handleGetLevel(*this, arguments); }

    // --- Warnings ---------------------------------------------------------------------------
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;

    // --- Playback ---------------------------------------------------------------------------
    bool isActionLoaded() const override;
    bool isActionRunning() const override;
    bool isActionTailingOut() const override;
    bool isActionPanicking() const override { return m_doPanic.load(); }
    bool isActionCrossfadingOut() const override { return m_crossfades.isCrossfadingOut(); }
    float percentActionComplete() const override;
    double elapsedTime() const { return m_audio ? m_audio->elapsedTimeInSeconds() : 0.0; }
    void actionLoadAt(double actionTime, const QVariantMap& userData) override;
    void startAction(const TimelineTime& time) override;
    void pauseAction(const TimelineTime& time) override;
    void stopAction() override;
    void hardStopAction() override;
    void resetAction() override { stopAction(); }
    void panicActionInTime(double seconds) override;
    void duckActionInTime(double seconds) override;
    // The playlist crossfades: the cue keeps the group's fades (no copies) and they drive
    // its main cell under the owner "crossfade_level".
    std::shared_ptr<Fade> crossfadeInFade() const { return m_crossfades.in(); }
    std::shared_ptr<Fade> crossfadeOutFade() const { return m_crossfades.out(); }
    void prepareToCrossfadeIn(const std::shared_ptr<Fade>& fade) override;
    void prepareToCrossfadeOut(const std::shared_ptr<Fade>& fade) override;
    void startCrossfadeIn(const TimelineTime& time) override;
    void startCrossfadeOut(const TimelineTime& time) override;
    // The cue as a fade's target.
    std::shared_ptr<CueFadeLink<MicCue>> fadeLink() const { return m_fadeLink; }
    // The workspace's level scales as fades use them; none outside a workspace.
    std::shared_ptr<const FadeLevelUtilities> fadeUtilities() const;
    // Where the panic and duck threads read the host time and sleep; the host clock unless
    // a test sets another. Set it while no panic or duck runs.
    void setPlaybackTimeSource(std::shared_ptr<FadeTimeSource> source);

private:
    void durationWasSetOnSource();
    void rebuildPath();
    void pauseRebuildResume();
    void pushCell(std::uint64_t row, std::uint64_t column);
    void pushMainGain(const std::shared_ptr<AudioLevelMatrix>& levels);
    void applyDuckLevel(float level);
    using PlaybackRun = CuePlaybackRun;
    void startRun(const std::function<void(const std::shared_ptr<PlaybackRun>&)>& body);
    void runPanic(double seconds, std::uint64_t start, const std::shared_ptr<PlaybackRun>& run);
    void runDuck(const QString& token, double seconds, float startLevel, float endLevel, std::uint64_t start,
                 const std::shared_ptr<PlaybackRun>& run);
    void endPlaybackThreads();
    void wakeRuns();
    void startCrossfadeIfIdle(const std::shared_ptr<Fade>& fade, const TimelineTime& time);
    // Called by the fade link for every entry it applied.
    void noteCrossfadeLevel(const AudioLevelEntry& entry) { m_crossfades.noteLevel(entry); }
    friend class CueFadeLink<MicCue>;
    void outputPatchIDDidChange() override;
    // The trim warnings follow the sets.
    void channelSetsDidChange() override { warningsNeedRefresh(); }
    std::uint64_t matrixRows() const;
    // The number a patch or channel setter asks for; none (logged where the request says)
    // when it asks for none.
    static std::optional<std::int64_t> oscNumberFor(const TovraOSCActor& actor, std::int64_t current);
    // The lists a cue chooses from over OSC: (unique ID, name) in the workspace's order.
    enum class OscChoice { Input, Output, Map };
    QList<std::pair<QString, QString>> oscChoices(OscChoice kind) const;
    std::int64_t oscChoiceNumber(OscChoice kind, const QString& uniqueID) const;
    bool setOscChoice(const TovraOSCActor& actor, OscChoice kind);
    // One level cell set over OSC, stored or live; ownParts counts the address parts of
    // the cell. An object ID names the object whose matrix it is.
    bool setOscLevel(const TovraOSCActor& actor, const std::shared_ptr<AudioLevelMatrix>& matrix, std::uint64_t row,
                     std::uint64_t column, qsizetype ownParts, const QString& objectID);

    // What the shared object code asks of the cue.
    OrvAudioSource* objectSourceToApply() const override;
    OrvAudioSource* objectSource() const override { return m_audio.get(); }
    std::uint32_t objectInputRows() const override { return maxIn(); }
    bool objectsSilencedByChannelSolo() const override { return filteredSoloChannels().has_value(); }
    std::shared_ptr<CueActiveStateDelegate> objectStateDelegate() override;

    std::unique_ptr<OrvAudioStreamSource> m_audio;
    std::shared_ptr<CueActiveStateDelegate> m_objectStateDelegate;
    CueEffectChain m_effectChain;
    double m_duration = 0.0;
    QString m_audioInputPatchID = QStringLiteral("default");
    QVariantMap m_lastSeenAudioInputPatchInfo;
    std::int64_t m_channels = 1;
    std::int64_t m_channelOffset = 0;

    std::atomic<bool> m_doPanic{false};
    std::atomic<bool> m_panicLock{false};
    std::mutex m_threadsLock;
    std::vector<std::shared_ptr<PlaybackRun>> m_runs;
    std::shared_ptr<FadeTimeSource> m_playbackTimeSource = FadeTimeSource::hostClock();
    // The crossfade fades and the crossfade level, under the cue's own lock.
    CueCrossfades m_crossfades;
    std::shared_ptr<CueFadeLink<MicCue>> m_fadeLink = std::make_shared<CueFadeLink<MicCue>>(this);

    std::vector<OrvNotificationObserver> m_observers;
};

// Registers the mic cue's class for archives and the cue class lookup.
void registerMicCueClasses();
