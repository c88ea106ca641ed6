#pragma once

#include "core/OrvAlias.h"
#include "core/OrvArchiveRegistry.h"
#include "core/OrvHotKey.h"
#include "core/OrvNotificationCenter.h"
#include "cues/CueColor.h"
#include "cues/CueProperty.h"
#include "cues/CueWorkspace.h"
#include "cues/MidiTrigger.h"
#include "cues/OrvAttributedString.h"
#include "cues/OrvColor.h"
#include "log/TovraWarning.h"
#include "remote/TovraOSCHandler.h"
#include "state/StateSource.h"
#include "timeline/OrvTimecode.h"
#include "timeline/TimelineTarget.h"
#include "timeline/TimelineTime.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class Cue;
class CueContainer;
class CueTriggerListener;
class CueWallClockSource;
struct CueKeyEvent;
struct MidiMessage;
class CueWorkspace;
class Fade;
class OrvKeyedArchiver;
class Timeline;
class OrvKeyedUnarchiver;

using CuePtr = std::shared_ptr<Cue>;

// A cue class as the class lookup answers it: its archived name and how to make one.
struct CueClass {
    QString name;
    std::function<CuePtr()> create;
};
using CueClassPtr = std::shared_ptr<const CueClass>;

// The callbacks a cue schedules on a timeline.
enum CueTimelineAction : TimelineAction {
    // The end of the pre-wait: the action starts.
    CueTimelineActionAct = 1,
    // The end of the post-wait: the cue completes and continues.
    CueTimelineActionContinue = 2,
    // A playlist's scheduled start of the cue's crossfade-out.
    CueTimelineActionStartCrossfadeOut = 3,
};

// The base of every cue type: the record each cue carries, its keyed-archive form, its
// side of the state protocol (edits become transactions on the workspace's "cues"
// collection), the values mirrored from the primary machine in a collaboration client's
// copy, its names and descriptions, and its action options and colours.
//
// Cues are shared objects made through create<T>() (never copied: duplication goes
// through the archive). The workspace is a plain pointer: it owns its cues and outlives
// them. The parent group and the cue targets are weak.
//
// A cue type derives from Cue and provides, besides its overrides:
//     static QString archiveClassName();
//     static QStringList archiveClassChain();      // [name, ..., "Cue", "NSObject"]
//     QString classNameForCoder() const override { return cueClassName<T>(); }
//     static std::shared_ptr<T> initWithCoder(OrvKeyedUnarchiver& c) { return decodeCue<T>(c); }
// and, when it has properties of its own, a property table extending its base's.
//
// Main thread only, except the properties said to be atomic (file target, tokens,
// mirrors of the primary, warnings cache), which any thread may read.
//
// The life cycle (trigger, start, pre-wait, action, post-wait, continue, pause, resume,
// stop, panic) runs on the main thread. Waits are callbacks on the timeline of the time
// a start was given; a callback carries the running token of its start and does
// nothing once the cue's token has changed, so stopping, pausing or restarting a cue
// needs no removal of its callbacks.
class Cue : public OrvCoding,
            public StateSource,
            public TimelineTarget,
            public TovraWarningSource,
            public std::enable_shared_from_this<Cue>,
            public TovraOSCHandler {
public:
    Cue();
    ~Cue() override;
    Cue(const Cue&) = delete;
    Cue& operator=(const Cue&) = delete;

    // A new cue of type T with its defaults and observers in place.
    template <typename T>
    static std::shared_ptr<T> create()
    {
        cueClassName<T>();
        auto cue = std::make_shared<T>();
        cue->initDefaults();
        return cue;
    }
    // A cue of type T read from the object being decoded; null when the archive fails.
    template <typename T>
    static std::shared_ptr<T> decodeCue(OrvKeyedUnarchiver& coder)
    {
        auto cue = create<T>();
        cue->readFromCoder(coder);
        return cueIfDecoded(coder, std::move(cue));
    }
    // A cue of type T from a state dictionary: every state key through its setter.
    template <typename T>
    static std::shared_ptr<T> initWithStateDictionary(const QVariantMap& state)
    {
        auto cue = create<T>();
        cue->applyStateDictionary(state);
        return cue;
    }
    // The archived name of T, registering T once as an archive class, a state class and
    // a cue class.
    template <typename T>
    static QString cueClassName()
    {
        static const QString name = [] {
            const QString archived = orvArchiveClassName<T>();
            registerCueClass(archived, [] { return CuePtr(create<T>()); });
            return archived;
        }();
        return name;
    }

    // Sets every field to its initial value and registers the observers. Types that
    // override it call the base first.
    virtual void initDefaults();
    // Called after a cue was made from a template.
    virtual void finishInitFromCueTemplate() {}
    // Cues are not copyable: logs and answers null.
    CuePtr copy() const;

    // --- Archive -----------------------------------------------------------------------
    static QString archiveClassName() { return QStringLiteral("Cue"); }
    QString classNameForCoder() const override { return cueClassName<Cue>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<Cue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<Cue>(coder); }
    // The base keys; types with keys of their own call the base first.
    virtual void readFromCoder(OrvKeyedUnarchiver& coder);
    static bool supportsSecureCoding() { return true; }
    // The classes a cue archive may hold besides the containers.
    static QSet<QString> decodingClasses();

    // --- Class lookup ------------------------------------------------------------------
    // The unarchiver's renaming first, then the class of that name; an unknown name logs
    // "Warning: Could not find Cue class with name: %1" and answers null.
    static CueClassPtr cueClassWithName(const QString& name);
    static void registerCueClass(const QString& name, std::function<CuePtr()> create);

    // --- Identity ----------------------------------------------------------------------
    // The same object, or a cue of this cue's class (or a subclass) with the same unique ID.
    bool isEqual(const Cue& other) const;
    std::size_t hash() const;
    // "<type NUMBER:number NAME:list name ID:unique ID[ - Template]>".
    QString description() const;

    // --- Key-value access (one property table per class) --------------------------------
    virtual const CuePropertyTable& propertyTable() const;
    static const CuePropertyTable& basePropertyTable();
    // Invalid for an unknown key.
    QVariant valueForKey(const QString& key) const;
    // An unknown or read-only key logs "Warning: %1 setValue: %2 forUndefinedKey: %3".
    void setValueForKey(const QVariant& value, const QString& key);

    // --- State protocol ----------------------------------------------------------------
    QString stateClassName() const override { return classNameForCoder(); }
    QString uniqueID() const override { return m_uniqueID; }
    QString stateCollectionName() const override { return QStringLiteral("cues"); }
    QStringList stateKeys() const override { return propertyTable().stateKeys(); }
    QString canonicalStateKeyForKey(const QString& key) const override;
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override;
    QVariant copyOfValueForStateKey(const QString& key) const override;
    void setValueForStateKey(const QVariant& value, const QString& key) override;
    void relinkWithObjects(const StateSourcesByID& objects) override;
    QSet<QString> transientStateKeys() const override { return propertyTable().transientStateKeys(); }
    QSet<QString> unsafeStateKeys() const override { return {}; }
    // Records the current value of the key in the workspace's "cues" collection; the
    // flag and the notes in a transaction tagged 2 (view access suffices for them).
    void updateStateValueForKey(const QString& key);
    virtual void updateWithTransitionalState(const QVariantMap& state) { (void)state; }
    void stopStoringChangesForKey(const QString& key);
    void resumeStoringChangesForKey(const QString& key);
    void resumeStoringChangesAndUpdateValueForKey(const QString& key);
    virtual void forceRefreshState() {}

    // --- Type answers ------------------------------------------------------------------
    virtual QString type() const { return QStringLiteral("Cue"); }
    virtual QString defaultName() const { return QString(QLatin1String("")); }
    virtual bool canHandleFile(const QString& path) const { (void)path; return false; }
    virtual bool canHandleCue(const Cue& cue) const { (void)cue; return false; }
    virtual bool canDevamp() const { return false; }
    // The type can target settings objects (and archives the settings-target keys).
    virtual bool canTargetSettings() const { return false; }
    virtual bool canTargetSettingsInMode(int targetMode) const { (void)targetMode; return false; }
    virtual QSet<QString> keysForCoreProperties() const;
    virtual bool countsTowardCueCounts() const { return true; }
    virtual std::int64_t minimumBuildNumber() const { return 5500; }
    virtual bool shouldReloadOnStart() const { return !isCueList() && !isCueCart(); }
    virtual bool caresAboutBasePath() const { return false; }
    virtual bool hasFileTargets() const { return false; }
    virtual bool hasCueTargets() const { return false; }
    virtual bool canHaveSettingsTargets() const { return false; }
    virtual bool hasSlices() const { return false; }
    virtual bool allowsEditingDuration() const { return false; }
    virtual bool allowsEditingStartTime() const { return false; }
    virtual bool allowsEditingEndTime() const { return false; }
    virtual bool canBeFadeCueTarget() const { return false; }
    virtual bool instantaneousCue() const { return false; }
    virtual bool infiniteCue() const { return false; }
    virtual bool infiniteCueInPlaylist() const { return infiniteCue(); }
    virtual bool supportsAudioObjects() const { return false; }
    virtual QStringList supportedTargetFileTypes() const { return {}; }
    virtual std::optional<double> startTime() const { return std::nullopt; }
    virtual void setStartTime(std::optional<double> time) { (void)time; }
    virtual std::optional<double> endTime() const { return std::nullopt; }
    virtual void setEndTime(std::optional<double> time) { (void)time; }
    // Containers (group cues answer these).
    virtual bool isGroup() const { return false; }
    virtual bool isCueList() const { return false; }
    virtual bool isCueCart() const { return false; }
    virtual bool isPlaylist() const { return false; }
    virtual bool isTimeline() const { return false; }
    virtual bool isRoot() const { return false; }
    // Whether the type implements devamp (the second-trigger action 5 calls it).
    virtual void devamp() {}

    // --- What a devamp cue asks of its target ------------------------------------------
    // Ends the loop of the whole cue (its file plays out once more) rather than of the
    // current slice.
    virtual void devampCue() {}
    // The application-timeline time in seconds at which the current slice ends; none when
    // the type cannot tell (no slices, stopped, or playing at rate 0).
    virtual std::optional<double> timeAtNextSlice() const { return std::nullopt; }

    // --- Names -------------------------------------------------------------------------
    QString displayName() const;
    // "number · display name", or the display name alone without a number.
    QString displayNumberAndName() const;
    virtual QString listName() const;
    // Nine tab-separated fields and a line feed. Tabs and line breaks inside a field
    // become spaces, so that every cue stays one line of nine fields.
    QString tabularStringDescription() const;

    // --- Workspace ---------------------------------------------------------------------
    CueWorkspace* workspace() const { return m_workspace; }
    // Takes the workspace's remote flag and calls gotNewWorkspace.
    virtual void setWorkspace(CueWorkspace* workspace);
    virtual void gotNewWorkspace() {}
    std::shared_ptr<CueContainer> parent() const { return m_parent.lock(); }
    // The parent as a cue (null when the parent is not a cue, or there is none).
    CuePtr parentCue() const;
    // A running cue that moves to another group tells the new one.
    void setParent(const std::weak_ptr<CueContainer>& parent);
    // Tells the parent group that the cue may have started running. The life cycle calls
    // it where a cue starts; a type whose action can run without the running token (a
    // mirrored status, a task of its own) calls it where that begins.
    void runningMayHaveStarted() const;
    // The cue list or cart holding the cue, found by the workspace; null without one.
    CuePtr parentList() const;

    // --- Record fields -----------------------------------------------------------------
    bool dead() const { return m_dead; }
    // Also re-arms the MIDI and wall-clock triggers, so that a deleted cue stops listening
    // and an undeleted one listens again.
    virtual void setDead(bool dead);
    bool registerWhenRun() const { return m_registerWhenRun; }
    void setRegisterWhenRun(bool value) { m_registerWhenRun = value; }
    // A remote copy answers the primary's interval.
    double currentRedrawInterval() const;
    void setCurrentRedrawInterval(double interval) { m_currentRedrawInterval = interval; }
    double lastTimeWeAllowedRedrawOfRow() const { return m_lastTimeWeAllowedRedrawOfRow; }
    void setLastTimeWeAllowedRedrawOfRow(double time) { m_lastTimeWeAllowedRedrawOfRow = time; }
    std::optional<double> loadTime() const { return m_loadTime; }
    void setLoadTime(std::optional<double> time) { m_loadTime = time; }
    double lastLoadTime() const { return m_lastLoadTime; }
    void setLastLoadTime(double time) { m_lastLoadTime = time; }
    QString loadToken() const;
    virtual void setLoadToken(const QString& token);
    QString runningToken() const;
    void setRunningToken(const QString& token);
    std::uint64_t hostTimeWhenActionStarted() const { return m_hostTimeWhenActionStarted; }
    void setHostTimeWhenActionStarted(std::uint64_t time) { m_hostTimeWhenActionStarted = time; }
    std::optional<double> sharedTimelineTimeInSecondsWhenActionStarted() const { return m_sharedTimelineTimeInSecondsWhenActionStarted; }
    void setSharedTimelineTimeInSecondsWhenActionStarted(std::optional<double> seconds) { m_sharedTimelineTimeInSecondsWhenActionStarted = seconds; }
    bool wasPaused() const { return m_wasPaused; }
    void setWasPaused(bool paused) { m_wasPaused = paused; }
    // For a cue list or cart whose paused cues were resumed one by one: it runs on and no
    // longer reads paused. Nothing else of it changes.
    void forgetPause();
    bool shouldContinue() const { return m_shouldContinue; }
    void setShouldContinue(bool value) { m_shouldContinue = value; }

    // A null ID is ignored.
    virtual void setUniqueID(const QString& uniqueID);
    QString number() const { return m_number; }
    // Null counts as empty.
    virtual void setNumber(const QString& number);
    QString name() const { return m_name; }
    void setName(const QString& name);
    const OrvAttributedString& notes() const { return m_notes; }
    void setNotes(const OrvAttributedString& notes);
    // The notes as plain text; setting plain text drops the styles.
    QString scriptNotes() const { return m_notes.string(); }
    void setScriptNotes(const QString& text);

    // The effective pre-wait, which the life cycle, loading and elapsed times count
    // with: a type whose mode overrules the stored value answers its own.
    virtual double preWait() const { return m_preWait; }
    double storedPreWait() const { return m_preWait; }
    // A negative value or one that is not finite becomes 0.
    virtual void setPreWait(double seconds);
    std::optional<double> tempDuration() const { return m_tempDuration; }
    // Only for types that allow editing the duration; none clears it; a value not above
    // 0 or not finite becomes 0.
    void setTempDuration(std::optional<double> seconds);
    virtual double duration() const { return 0.0; }
    // Clears the temporary duration.
    virtual void setDuration(double seconds);
    // The temporary duration while set, else the duration.
    virtual double currentDuration() const { return m_tempDuration.value_or(duration()); }
    // The effective post-wait: 0 in a cart; in a playlist the duration (plus the offset
    // when it crossfades) when a playable cue follows, else 0; elsewhere the stored one.
    virtual double postWait() const;
    double storedPostWait() const { return m_postWait; }
    // A value that is not finite stores 0.
    virtual void setPostWait(double seconds);
    // The time the continue waits for, counted from the start of the action: the current
    // duration under auto-follow; a negative post-wait counts back from the end of the
    // action, not below 0.
    double logicalPostWait() const;
    // Pre-wait plus the larger of the current duration and the logical post-wait.
    float totalRunningTime() const;
    // The effective mode: 0 in a cart; in a playlist 1 when a playable cue follows.
    virtual int continueMode() const;
    int storedContinueMode() const { return m_continueMode; }
    // 0 to 2, other values ignored; 0 is stored inside a timeline or a playlist.
    virtual void setContinueMode(int mode);
    virtual bool continuesToNextCue() const { return continueMode() != 0; }
    virtual bool allowsEditingContinue() const;
    // Null when editing is allowed.
    virtual QString reasonCannotEditContinue() const;
    // 0 → 1 → 2 → 0 when editing is allowed.
    void cycleContinueMode();

    // --- Action options ----------------------------------------------------------------
    bool flagged() const { return m_flagged; }
    bool isFlagged() const { return m_flagged; }
    void setFlagged(bool flagged);
    bool autoLoad() const { return m_autoLoad; }
    void setAutoLoad(bool autoLoad);
    // Inside a playlist: 0, 0.0 and no ducking, whatever is stored.
    int fadeAndStopOthers() const;
    // 0 to 3; other values are ignored.
    void setFadeAndStopOthers(int scope);
    double fadeAndStopOthersTime() const;
    // A negative time stores 0.
    void setFadeAndStopOthersTime(double seconds);
    bool duckOthers() const;
    void setDuckOthers(bool duck);
    // What the cue holds, whatever a playlist imposes: the archive and the state keep these.
    int storedFadeAndStopOthers() const { return m_fadeOthers; }
    double storedFadeAndStopOthersTime() const { return m_fadeOthersTime; }
    bool storedDuckOthers() const { return m_duckOthers; }
    double duckLevel() const { return m_duckLevel; }
    void setDuckLevel(double level);
    double duckTime() const { return m_duckTime; }
    // A negative time stores 0.
    void setDuckTime(double seconds);
    bool armed() const { return m_armed; }
    virtual void setArmed(bool armed);
    bool skipIfDisarmed() const { return m_skipIfDisarmed; }
    void setSkipIfDisarmed(bool skip);
    // No for cue lists, carts and cues in a cart.
    bool supportsSkipIfDisarmed() const;
    bool isDisarmedAndSkipped() const;

    // --- Colours -----------------------------------------------------------------------
    std::optional<OrvColor> color() const { return m_color; }
    // Also the live colour, and the live colour name becomes the colour name.
    void setColor(const std::optional<OrvColor>& color);
    QString colorName() const { return m_colorName; }
    // "none" in any case (or null) clears the colour; a palette name is stored as given
    // and its colour set; any other name is ignored.
    void setColorName(const QString& name);
    std::optional<OrvColor> liveColor() const { return m_liveColor; }
    void setLiveColor(const std::optional<OrvColor>& color) { m_liveColor = color; }
    QString liveColorName() const { return m_liveColorName; }
    void setLiveColorName(const QString& name);
    bool useSecondColor() const { return m_useSecondColor; }
    // The live colour name returns to the colour name.
    void setUseSecondColor(bool use);
    QString secondColorName() const { return m_secondColorName; }
    void setSecondColorName(const QString& name);

    // --- Triggers ----------------------------------------------------------------------
    // 0 inside a playlist, else the stored action.
    int secondTriggerAction() const;
    int storedSecondTriggerAction() const { return m_secondTriggerAction; }
    // 0 to 5, or to 7 for a playlist group; other values are ignored.
    void setSecondTriggerAction(int action);
    bool secondTriggerOnRelease() const { return m_secondTriggerOnRelease; }
    void setSecondTriggerOnRelease(bool onRelease);
    bool useMIDITrigger() const { return m_useMIDITrigger; }
    void setUseMIDITrigger(bool use);
    const MidiTrigger& midiTrigger() const { return m_midiTrigger; }
    void setMidiTrigger(const MidiTrigger& trigger);
    bool useHotKey() const { return m_useHotKey; }
    void setUseHotKey(bool use);
    const OrvHotKey& hotKey() const { return m_hotKey; }
    void setHotKey(const OrvHotKey& hotKey);
    bool useWallClock() const { return m_useWallClock; }
    void setUseWallClock(bool use);
    int wallClockMode() const { return m_wallClockMode; }
    void setWallClockMode(int mode);
    int wallHours() const { return m_wallHours; }
    // 0 to 23; other values are ignored.
    void setWallHours(int hours);
    int wallMinutes() const { return m_wallMinutes; }
    // 0 to 59; other values are ignored.
    void setWallMinutes(int minutes);
    int wallSeconds() const { return m_wallSeconds; }
    void setWallSeconds(int seconds);
    // Day 0 is Monday, 6 Sunday.
    bool wallDay(int day) const;
    void setWallDay(int day, bool fires);
    bool useTimecode() const { return m_useTimecode; }
    void setUseTimecode(bool use);
    const OrvTimecode& timecode() const { return m_timecode; }
    void setTimecode(const OrvTimecode& timecode);
    bool showAsTimecode() const { return m_showAsTimecode; }
    void setShowAsTimecode(bool show);

    // --- Trigger fields and trigger inputs (CueTriggers.cpp) -----------------------------
    // Each MIDI edit replaces the whole pattern with an edited copy.
    // 1 note on, 2 key pressure, 3 control change, 4 program change, 5 channel pressure,
    // 6 pitch bend; 0 for note off and any other status.
    int midiTriggerCommand() const;
    // 0 to 5 set the status (command | 8) * 16; anything else is ignored.
    void setMidiTriggerCommand(int command);
    int midiTriggerStatus() const { return m_midiTrigger.status(); }
    // Only the channel-voice statuses 0x80 to 0xE0 with the channel bits 0.
    void setMidiTriggerStatus(int status);
    int midiTriggerByte1() const { return m_midiTrigger.byte1(); }
    int midiTriggerByte2() const { return m_midiTrigger.byte2(); }
    // 0 to 127; the byte's comparison stays.
    void setMidiTriggerByte1(int value);
    void setMidiTriggerByte2(int value);
    QString midiTriggerByte1String() const { return m_midiTrigger.displayStringForByte1(); }
    QString midiTriggerByte2String() const { return m_midiTrigger.displayStringForByte2(); }
    // Texts MidiTrigger::validDisplayString accepts; others are ignored.
    void setMidiTriggerByte1String(const QString& text);
    void setMidiTriggerByte2String(const QString& text);
    int midiTriggerChannel() const { return m_midiTrigger.channel(); }
    // -1 any, 0 the workspace's channel, 1 to 16; others are ignored.
    void setMidiTriggerChannel(int channel);
    // 12 for hour 0, 1 to 12 as they are, 13 to 23 less 12.
    int wallHours12HourFormat() const;
    bool wallIsPM() const { return m_wallHours > 11; }
    // "time - days", e.g. "07:30:00 PM - Monday, Friday" or "19:30:00 - Every Day".
    QString wallClockStringRepresentation() const;
    // The timecode a cue list that follows timecode last received; group cues answer.
    virtual std::optional<OrvTimecode> incomingTimecode() const { return std::nullopt; }
    // The timecode becomes the cue list's incoming timecode, when there is one.
    void captureTimecode();
    // Converts the trigger timecode to the frame rate of the cue's cue list, keeping the
    // label; a group calls it on a cue it receives.
    void setTimecodeFormatFromParentCueList();

    // MIDI: registers the cue with its workspace's MIDI distribution while it is alive
    // and its MIDI trigger is on; the distribution hands it every batch of messages.
    void armMidiTrigger();
    void disarmMidiTrigger();
    bool isMidiTriggerArmed() const;
    void receiveMidiMessages(const QList<MidiMessage>& messages);
    // Hot key: the handler of "TovraHotKeyEvent", observed only while the hot-key
    // trigger is on and the binding is not empty.
    void takeKeyEvent(const CueKeyEvent& event);
    bool isListeningForHotKey() const;
    // Wall clock: exactly one pending callback on the application timeline while armed,
    // a re-anchoring in 30 s while the time is more than a minute away, else the firing.
    void armWallClockTrigger();
    void armWallClockTriggerForTime(double clockTime);
    void resetWallClockTrigger(const TimelineTime& time);
    void wallClockTriggerFired(const TimelineTime& time);
    void disarmWallClockTrigger();
    // The user data the wall-clock callbacks carry: {"wallclock": true}.
    static QVariantMap wallClockUserData();
    // Null restores the system's date and the timeline's anchor.
    static void setWallClockSource(std::shared_ptr<CueWallClockSource> source);

    // --- Flags -------------------------------------------------------------------------
    bool hasFileTargetWarnings() const { return m_hasFileTargetWarnings; }
    void setHasFileTargetWarnings(bool value) { m_hasFileTargetWarnings = value; }
    // A remote copy answers the primary's status; groups answer for their children.
    virtual bool isAuditioning() const;
    virtual void setIsAuditioning(bool value) { m_isAuditioning = value; }
    bool isCueTemplate() const { return m_isCueTemplate; }
    void setIsCueTemplate(bool value) { m_isCueTemplate = value; }
    bool isPrimary() const { return m_isPrimary; }
    void setIsPrimary(bool value) { m_isPrimary = value; }
    bool isRemote() const { return m_isRemote; }
    void setIsRemote(bool value) { m_isRemote = value; }
    bool remoteControlMode() const { return m_remoteControlMode; }
    void setRemoteControlMode(bool value) { m_remoteControlMode = value; }
    bool recordWhenTriggered() const { return m_recordWhenTriggered; }
    void setRecordWhenTriggered(bool value) { m_recordWhenTriggered = value; }
    std::int64_t encodedByBuildNumber() const { return m_encodedByBuildNumber; }
    void setEncodedByBuildNumber(std::int64_t build) { m_encodedByBuildNumber = build; }
    std::optional<double> fileLoadTime() const { return m_fileLoadTime; }
    void setFileLoadTime(std::optional<double> time) { m_fileLoadTime = time; }
    QString loadLoopToken() const;
    void setLoadLoopToken(const QString& token);
    QString triggerChainToken() const;
    void setTriggerChainToken(const QString& token);

    // --- Targets -----------------------------------------------------------------------
    // None reads 0.
    std::optional<int> targetMode() const { return m_targetMode; }
    // Only for types that can target settings; none means 0; 0 to 2, others ignored.
    void setTargetMode(std::optional<int> mode);
    // 0 → 1 → 2 → 0.
    void cycleTargetType();
    QString theCueTargetUniqueID() const;
    void setTheCueTargetUniqueID(const QString& uniqueID);
    CuePtr cueTarget() const { return m_theCueTarget.lock(); }
    // Ignored for the cue itself; null or a cue the type can handle is stored with its
    // unique ID and clears the temporary target; others log an error.
    virtual void setCueTarget(const CuePtr& target);
    CuePtr tempCueTarget() const { return m_theTempCueTarget.lock(); }
    CuePtr currentCueTarget() const;
    // A chain of current cue targets that meets a cue twice.
    bool cueTargetGraphHasCycles() const;
    virtual bool anyCue(const std::function<bool(const Cue&)>& predicate) const { return predicate(*this); }
    // Settings-target dictionaries, keyed by the target mode as text ("1", "2"); none
    // for types that cannot target settings.
    std::optional<QVariantMap> uniqueIDForSettingsTargetMode() const { return m_uniqueIDForSettingsTargetMode; }
    std::optional<QVariantMap> zoneForSettingsTargetMode() const { return m_zoneForSettingsTargetMode; }
    std::optional<QVariantMap> lastSeenPatchInfoForSettingsTargetMode() const;
    void setUniqueIDForSettingsTargetMode(const std::optional<QVariantMap>& map);
    void setZoneForSettingsTargetMode(const std::optional<QVariantMap>& map);
    void setLastSeenPatchInfoForSettingsTargetMode(const std::optional<QVariantMap>& map);
    // A copy of the stored reference, or null.
    OrvAliasPtr fileTarget() const;
    // Stores a copy.
    virtual void setFileTarget(const OrvAliasPtr& target);

    // --- Target lookups and helpers (CueTargets.cpp) ------------------------------------
    bool inCueTargetMode() const { return m_targetMode.value_or(0) == 0; }
    bool inSettingsTargetMode() const { return !inCueTargetMode(); }
    // Whether the type can act on this settings object; types that target settings say.
    virtual bool canTargetSettingsObject(const StateSource& settings) const { (void)settings; return false; }
    // The current mode's entries; null when none is stored. The zone only while the
    // settings target resolves.
    QString settingsTargetUniqueID() const;
    QString settingsTargetZone() const;
    std::optional<QVariantMap> lastSeenTargetSettingsInfo() const;
    // Null removes the current mode's entry; refreshes the last seen description.
    void setSettingsTargetUniqueID(const QString& uniqueID);
    // The cached target while it lives, else looked up by ID in the workspace's settings
    // (while pasting, in the settings of the workspace being pasted into).
    std::shared_ptr<StateSource> settingsTarget() const;
    // Null or an object the type can target; anything else logs an error and is refused.
    void setSettingsTarget(const std::shared_ptr<StateSource>& target);
    // Null removes the current mode's zone.
    void setSettingsTargetZone(const QString& zone);
    void updateLastSeenTargetSettingsInfo();
    static QString routingZone() { return QStringLiteral("routing"); }
    static QString mapObjectsZone() { return QStringLiteral("map objects"); }
    // The settings target's ID while it is the output patch of mode 1 (or the audio map
    // of mode 2), else empty.
    QString patchTargetID() const;
    QString audioMapTargetID() const;
    // Empty or "none" clears the settings target. Otherwise the workspace's settings
    // object of that ID must be an audio output patch (an audio map) this cue accepts; it
    // becomes the settings target with its zone. The target mode stays as it is. Answers
    // whether the cue now holds what was asked; anything refused changes nothing.
    bool setPatchTargetID(const QString& uniqueID);
    bool setAudioMapTargetID(const QString& uniqueID);

    // setCueTarget for types that have cue targets.
    virtual void autoTargetCue(const CuePtr& target);
    // Copies the live target's unique ID, for this cue and every cue below it.
    void refreshCueTargetUniqueID();
    // Only for types with cue targets; the cue itself is refused.
    virtual void setTempCueTarget(const CuePtr& target);
    // Null without a current target.
    QString currentCueTargetNumber() const;

    // The file target's resolved path and its last component (null when it does not
    // resolve); the last known variants fall back to the path last seen.
    QString fileTargetPath() const;
    QString fileTargetName() const;
    QString lastKnownFileTargetPath() const;
    QString lastKnownFileTargetName() const;
    // The file target's path relative to the workspace; ignored without a file target.
    QString relativePath() const;
    void setRelativePath(const QString& path);
    // Whether the file lies in a Trash folder of its volume (the user's own, or a
    // volume's .Trash-UID or .Trash/UID). Anything that cannot be asked answers false.
    // Answers are kept per URL for the life of the process.
    static bool urlInTrash(const QUrl& url);

    // The remote-control values the scripting targets go through: the base answers
    // "cueTargetID" and "fileTarget" (a path); types with settings targets add
    // "patchTargetID" and "audioMapTargetID". Unknown methods read invalid and are not set.
    virtual QVariant remoteMethodValue(const QString& method) const;
    virtual bool setRemoteMethodValue(const QString& method, const QVariant& value);
    CuePtr scriptCueTarget() const;
    void setScriptCueTarget(const CuePtr& target);
    QString scriptPatchTargetID() const;
    void setScriptPatchTargetID(const QString& uniqueID);
    QString scriptAudioMapTargetID() const;
    // Null and "none" are sent as the empty string.
    void setScriptAudioMapTargetID(const QString& uniqueID);
    // An empty URL when there is no file target.
    QUrl scriptFileTarget() const;
    // Only a file URL sets the target.
    void setScriptFileTarget(const QUrl& url);

    // --- Live status (CueStatus.cpp) ----------------------------------------------------
    // A remote copy (remoteControlMode) answers every one of these from the status the
    // primary mirrored to it; a cue that runs here from its own state.
    // A load token that is not a preview's, else the type's isActionLoaded.
    virtual bool isLoaded() const;
    bool isPreviewingLoad() const;
    // The type's own action; NO here, types override.
    virtual bool isActionRunning() const;
    // The paused flag.
    virtual bool isPaused() const;
    virtual bool isPanicking() const;
    virtual bool isTailingOut() const;
    virtual bool isCrossfadingOut() const;
    // From the warnings cache, refreshed first when there is none.
    virtual bool isBroken() const;
    // The simple description of the first broken warning, or empty.
    virtual QString brokenExplanation() const;
    virtual bool isWarning() const;
    // The detail description of the first category-4 warning, or empty.
    virtual QString warningExplanation() const;
    virtual bool isChildAuditioning() const;
    // A running token (from start to continue), or the type's action running.
    virtual bool isRunning() const;
    // No action time yet, but some pre-wait.
    bool isInPreWait() const;
    bool isInPostWait() const;
    // In post-wait with the action not started or finished.
    bool isOnlyInPostWait() const;
    virtual bool isChildFlagged() const { return false; }
    // Types whose live values can be overridden say so.
    virtual bool isOverridden() const { return false; }
    // Seconds since the start, not below 0; 0 before any start.
    double timeSinceStart() const;
    // Elapsed times from the host clock (a remote copy: the primary's values).
    double preWaitElapsed() const;
    double actionElapsed() const;
    double postWaitElapsed() const;
    float percentPreWaitElapsed() const;
    float percentActionElapsed() const;
    float percentPostWaitElapsed() const;
    float percentTotalRunningTimeElapsed() const;
    // Neither a cue list nor a cart, armed and not broken.
    bool isPlayableInPlaylist() const { return !isCueList() && !isCueCart() && m_armed && !isBroken(); }

    // --- Action hooks of the cue types ---------------------------------------------------
    // Default: loaded while paused.
    virtual bool isActionLoaded() const { return m_wasPaused; }
    virtual bool isActionTailingOut() const { return false; }
    virtual bool isActionPanicking() const { return false; }
    virtual bool isActionCrossfadingOut() const { return false; }
    virtual float percentActionComplete() const { return 0.0F; }
    // The action time (0 or more) and the load user data with its token.
    virtual void actionLoadAt(double actionTime, const QVariantMap& userData) { (void)actionTime; (void)userData; }
    // The time of the act; its user data holds runningToken, triggerChainToken and
    // auditioning. A type that starts other cues passes this time on.
    virtual void startAction(const TimelineTime& time) { (void)time; }
    virtual void pauseAction(const TimelineTime& time) { (void)time; }
    virtual void hardPauseAction(const TimelineTime& time) { pauseAction(time); }
    virtual void stopAction() {}
    virtual void hardStopAction() {}
    // False only for a type whose stop, hard stop and audition switch do nothing beyond the
    // base cue's: an idle cue of such a type is passed over by a stop (see
    // stopChangesNothing). A type that overrides stopAction or hardStopAction keeps true.
    virtual bool hasOwnStopActions() const { return true; }
    virtual void resetAction() {}
    // Types that fade fade out over the seconds; the base stops at once.
    virtual void panicActionInTime(double seconds);
    // A group's solo reaches every other cue through this: a running, tailing-out or
    // loaded cue other than the lead stops continuing and panics.
    virtual void soloActionCue(const CuePtr& lead, double seconds);
    virtual void duckActionInTime(double seconds) { (void)seconds; }
    // The level a group's next duck takes this cue to (1 for the lead and to unduck);
    // types that duck keep it.
    virtual void setDuckEndLevel(float level) { (void)level; }
    // File time to action time; types with slices and loops convert.
    virtual double actionTimeAtFileTimeObeyingLoops(double fileTime) const { return fileTime; }

    // --- Life cycle (main thread) -------------------------------------------------------
    // The application's timeline: triggers without a time and elapsed times use it.
    // Held weakly; the application object owns it.
    static std::shared_ptr<Timeline> applicationTimeline();
    static void setApplicationTimeline(const std::shared_ptr<Timeline>& timeline);

    // Fires the cue now on the application's timeline, between the synced-action
    // notifications.
    void trigger(unsigned source);
    // The trigger with second-trigger handling.
    void trigger(const TimelineTime& time, unsigned source);
    void start();
    void start(const TimelineTime& time);
    void callBackToAct(const TimelineTime& time);
    void callBackToContinue(const TimelineTime& time);
    void pause();
    void pause(const TimelineTime& time);
    void hardPause();
    void hardPause(const TimelineTime& time);
    // Kind 1 soft, 2 hard.
    void doPauseOfType(int kind, const TimelineTime& time);
    void resume();
    void resume(const TimelineTime& time);
    void stop();
    void hardStop();
    // Whether a stop or hard stop would leave the cue exactly as it is: a type without stop
    // actions of its own, not a remote copy nor a playlist's child, and nothing of a run, a
    // load, a pause or an audition left to clear.
    bool stopChangesNothing() const;
    void reset();
    void panic();
    // None: the workspace's general panic duration.
    void panicInTime(std::optional<double> seconds);
    void duckOthersToLevel(double level, double seconds);
    void registerAsRunningWithWorkspace();
    void createRunningToken();
    void destroyRunningToken();
    void destroyLoadTime();
    void destroyLoadToken();
    void destroyStartTime();
    // The refresh period of displays of a running cue for the seconds remaining.
    double updateIntervalForDuration(double remaining) const;
    double currentCrossfadeInDuration() const;
    double currentCrossfadeOutDuration() const;
    // Playlist crossfades: the parent playlist hands the cue the fades it is to run (its
    // own copies), then starts the fade-out; the fade-in starts with the cue's action. A
    // cue that cannot fade ignores them all.
    virtual void prepareToCrossfadeIn(const std::shared_ptr<Fade>& fade) { (void)fade; }
    virtual void prepareToCrossfadeOut(const std::shared_ptr<Fade>& fade) { (void)fade; }
    virtual void startCrossfadeIn(const TimelineTime& time) { (void)time; }
    virtual void startCrossfadeOut(const TimelineTime& time) { (void)time; }

    // Timeline callbacks: CueTimelineAction values.
    void performTimelineAction(TimelineAction action, const TimelineTime& time) override;
    QString timelineTargetDescription() const override { return description(); }

    // --- Loading and preview -------------------------------------------------------------
    void load();
    void loadAt(std::optional<double> position);
    void loadAtAuditioning(std::optional<double> position, bool auditioning);
    void previewLoadAt(std::optional<double> position, bool auditioning);
    void loadAndSetPlayhead();
    // Loads so that the action stands at the time.
    void loadActionAt(std::optional<double> actionTime);
    void loadFileAt(std::optional<double> fileTime);
    void loadFileAtAuditioning(std::optional<double> fileTime, bool auditioning);
    // The load pass: the position in seconds from the start of the pre-wait.
    virtual void loadAtUserData(std::optional<double> position, const QVariantMap& userData);
    void autoLoadSequenceAfterDelay(double seconds, bool auditioning);
    void preview();
    void auditionPreview();
    void preview(const TimelineTime& time);
    // The action alone: no pre-wait, post-wait, continue, fading or ducking.
    void startActionOnly(const TimelineTime& time);

    // --- Navigation ----------------------------------------------------------------------
    // Container answers for a cue without children; group cues override them.
    virtual bool canContainCue(const Cue& cue) const { (void)cue; return false; }
    virtual QString reasonCannotContainCue(const Cue& cue) const { (void)cue; return QString(QLatin1String("")); }
    virtual bool containsCue(const Cue& cue) const { (void)cue; return false; }
    virtual std::uint64_t countOfCues() const { return 0; }
    virtual std::uint64_t deepCountOfCues() const { return 0; }
    virtual QList<CuePtr> cues() const { return {}; }
    virtual QList<CuePtr> flattenedCues() const { return {}; }
    virtual CuePtr objectInCuesAtIndex(std::uint64_t index) const { (void)index; return nullptr; }
    // Not found: the largest signed 64-bit value.
    virtual std::int64_t indexOfCue(const Cue& cue) const;
    virtual CuePtr cueBefore(const Cue& cue) const { (void)cue; return nullptr; }
    virtual CuePtr cueAfter(const Cue& cue) const { (void)cue; return nullptr; }
    virtual unsigned rowForCue(const Cue& cue) const { (void)cue; return 0; }
    virtual unsigned columnForCue(const Cue& cue) const { (void)cue; return 0; }
    virtual CuePtr cueAtRow(unsigned row, unsigned column) const { (void)row; (void)column; return nullptr; }
    virtual void insertObjectInCuesAtIndex(const CuePtr& cue, std::uint64_t index) { (void)cue; (void)index; }
    virtual void removeObjectFromCuesAtIndex(std::uint64_t index) { (void)index; }
    void addCue(const CuePtr& cue) { insertObjectInCuesAtIndex(cue, countOfCues()); }
    void removeCue(const Cue& cue);

    // Siblings.
    CuePtr priorCue() const;
    CuePtr nextCue() const;
    // [row, column] in the parent.
    QVariantList cartPosition() const;
    std::shared_ptr<CueContainer> nearestPlaylistParent() const;
    CuePtr nextCueInSequence() const;
    CuePtr previousCueInSequence() const;
    // Visited cues by identity.
    CuePtr nextCueInSequenceWithVisitedCues(QSet<const Cue*>& visited) const;
    CuePtr previousCueInSequenceWithVisitedCues(QSet<const Cue*>& visited) const;
    // Where a cue list's playback position moves after / before the cue.
    static CuePtr nextPlaybackPositionAfter(const CuePtr& cue);
    static CuePtr previousPlaybackPositionBefore(const CuePtr& cue);
    // The longest running time of the sequence that starts here; not reentrant.
    double maxTimeInCueSequence() const;
    double maxTimeInAnyCueSequence() const;
    double maxTimeInBaseSequence() const;
    virtual double maxTimeInBranchSequence() const { return 0.0; }

    // --- Cue notifications (CueStatus.cpp) -------------------------------------------------
    // Hand the name to the workspace controller, which records it for the cue and sends
    // the changes it collected later (coalesced) or at once. Nothing happens while the
    // cue has no workspace or its window has not finished loading.
    void enqueueCueNotification(const QString& name);
    void sendImmediateCueNotification(const QString& name);
    // The same as sendImmediateCueNotification.
    void postCueNotification(const QString& name);
    // The cue the notifications are about; types that stand for another override it.
    virtual CuePtr cueForNotifications();

    // --- Mirrors of the primary --------------------------------------------------------
    // On the primary the live values; on a client copy the values last received.
    std::optional<QVariantMap> statusOnPrimary() const;
    void setStatusOnPrimary(const std::optional<QVariantMap>& status);
    std::optional<bool> isRunningOnPrimary() const;
    void setIsRunningOnPrimary(std::optional<bool> running);
    bool isBrokenOnPrimary() const;
    QString brokenExplanationOnPrimary() const;
    bool isWarningOnPrimary() const;
    QString warningExplanationOnPrimary() const;
    std::optional<double> currentRedrawIntervalOnPrimary() const;
    void setCurrentRedrawIntervalOnPrimary(std::optional<double> interval);
    std::optional<double> currentDurationOnPrimary() const;
    void setCurrentDurationOnPrimary(std::optional<double> duration);
    std::optional<double> preWaitElapsedOnPrimary() const;
    void setPreWaitElapsedOnPrimary(std::optional<double> elapsed);
    std::optional<double> actionElapsedOnPrimary() const;
    void setActionElapsedOnPrimary(std::optional<double> elapsed);
    std::optional<double> postWaitElapsedOnPrimary() const;
    void setPostWaitElapsedOnPrimary(std::optional<double> elapsed);
    std::optional<float> percentActionElapsedOnPrimary() const;
    void setPercentActionElapsedOnPrimary(std::optional<float> percent);

    // --- Warnings cache ----------------------------------------------------------------
    // {"warnings": QList<TovraWarningPtr>, "isBroken": bool, "isWarning": bool}, none
    // until the first refresh.
    std::optional<QVariantMap> warningsCache() const;
    void setWarningsCache(const std::optional<QVariantMap>& cache);
    double lastTimeWeRefreshedWarnings() const { return m_lastTimeWeRefreshedWarnings; }
    void setLastTimeWeRefreshedWarnings(double time) { m_lastTimeWeRefreshedWarnings = time; }
    // warningsNeedRefresh(false).
    virtual void warningsNeedRefresh();

    // --- Warnings (CueStatus.cpp) ----------------------------------------------------------
    // Collects the warnings every cue can have, in order. Types override it, call the
    // base first and append their own.
    virtual QList<TovraWarningPtr> allWarnings();
    // The texts of the base and patch codes; types handle their own codes and pass the
    // others on to the base.
    void fillInDetailsForWarning(TovraWarning& warning) override;
    QString warningSourceID() const override { return uniqueID(); }
    QString warningSourceNameForWarning(const TovraWarning& warning) const override;
    // The cached warnings, refreshed when older than 5 seconds; empty without a
    // workspace, before its window finished loading, and for a remote copy.
    QList<TovraWarningPtr> warnings() const override;
    // Collects the warnings again once the workspace finished loading, and tells the
    // workspace when the broken or warned state changed (at once, or queued).
    void warningsNeedRefresh(bool immediate);
    void clearWarningsCache();
    static bool isBrokenWithWarnings(const QList<TovraWarningPtr>& warnings);
    // The cue list rows' and cart buttons' tool tip: the first broken or warned warning
    // (else the first), simple and detail description a blank line apart.
    QString stringForToolTip() const;
    // The warnings pane's buttons, decided by the workspace controller.
    void performWarningAction(const TovraWarningPtr& warning) override;
    QString nameForWarningAction(const TovraWarningPtr& warning) const override;
    void performSecondWarningAction(const TovraWarningPtr& warning) override;
    QString nameForSecondWarningAction(const TovraWarningPtr& warning) const override;

    // --- Positions in the cue list and playlist (CueStatus.cpp) ----------------------------
    bool isLocalCueListPlaybackPosition() const;
    bool isPrimaryCueListPlaybackPosition() const;
    // The cue the playlist plays next.
    bool isNextPlaylistPosition() const;
    bool isLastPlayableCueInPlaylist() const;

    // --- Redraw pacing (CueStatus.cpp) -----------------------------------------------------
    // Whether the window may redraw the running cue's row now: the nearer a change of
    // phase, the more often; never just before a timeline callback is due.
    bool allowRedrawOfRow();
    // Running with a redraw interval of 0.25 s or more: views show whole seconds.
    bool roundDrawnTimeToNearestSecond() const;

    // The wall-clock seconds that the warnings cache and redraw pacing count with;
    // tests set their own clock, null restores the system's.
    static double currentWallTime();
    static void setWallClock(std::function<double()> clock);

    // --- Remote control (CueOSC.cpp, CueOSCSetters.cpp, CueOSCActions.cpp) -------------
    // The base table every cue type extends (built once, shared, never changed); a type
    // with keys of its own overrides oscMethods() with a table made from this one and
    // passes every other key on to these operations.
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    // Deprecated keys become their current spelling, with the deprecation message.
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    bool defaultUndoGroupsByEvent() const override { return true; }
    QString oscUndoCollectionName() const override { return stateCollectionName(); }
    StateSource* oscTransitionalStateSource() override { return this; }
    // One summary map per cue ("uniqueID", "number", "name", "listName", "type",
    // "colorName", "colorName/live", "flagged", "armed", and "cues" with children).
    static QVariantList oscDataForCues(const QList<CuePtr>& cues, bool includeChildren);
    // One map per cue with "uniqueID", and "cues" with children.
    static QVariantList oscUniqueIDsForCues(const QList<CuePtr>& cues, bool includeChildren);
    // The trigger source of every start and GO made by remote control.
    static constexpr unsigned oscTriggerSource = 12;

    // --- Scripting and accessibility (CueScripting.cpp) --------------------------------
    // What scripts read and set on every cue, and the commands they send it (trigger
    // source 13). The script model wraps these; a type with levels overrides the level
    // commands.
    static constexpr unsigned scriptTriggerSource = 13;
    // {"row", "column"}: the first and last element of the cart position.
    QVariantMap scriptCartPosition() const;
    double duckLevelScripting() const;
    // Minus infinity, the empty text and "-INF" mean the workspace's minimum volume;
    // anything else is read as decibels. A value that is no number changes nothing.
    void setDuckLevelScripting(const QVariant& value);
    // 0 hours, 1 minutes, 2 seconds, 3 frames, 4 bits of the trigger timecode; the
    // setter writes the field in place, without a range check.
    int scriptTimecodeField(int field) const;
    void setScriptTimecodeField(int field, int value);
    QString scriptTimecodeString() const;
    // Read at the frame rate of the current trigger timecode.
    void setScriptTimecodeString(const QString& text);
    // A negative time counts back from the end of the cue's sequence; none loads.
    void handleLoadScriptCommand(std::optional<double> time);
    // Records the trigger and fires the cue.
    void handleStartScriptCommand();
    virtual void handleSetLevelScriptCommand(const QVariantMap& arguments) { (void)arguments; }
    virtual QVariant handleGetLevelScriptCommand(const QVariantMap& arguments) const;
    // "cue 12, Audio cue, Overture": number, type and name (or default name, or
    // "unnamed"), as the cue list rows and announcements read cues out.
    QString accessibilityDescription() const;

    // --- Notification hooks ------------------------------------------------------------
    virtual void workspaceDidSave() {}

protected:
    // Tells the state collection that a state key's value changed (nothing while the
    // collection itself is applying stored state).
    void stateKeyDidChange(const QString& key);

private:
    static CuePtr cueIfDecoded(OrvKeyedUnarchiver& coder, CuePtr cue);
    template <typename T>
    static std::shared_ptr<T> cueIfDecoded(OrvKeyedUnarchiver& coder, std::shared_ptr<T> cue)
    {
        return cueIfDecoded(coder, CuePtr(cue)) ? cue : nullptr;
    }
    void applyStateDictionary(const QVariantMap& state);
    void readSettingsTargets(OrvKeyedUnarchiver& coder);
    QString settingsTargetIDFor(int mode, const QString& zone) const;
    bool setSettingsTargetID(const QString& uniqueID, bool (*acceptsKind)(const StateSource&), const QString& zone);
    void registerObservers();
    void updateRelativePath(const OrvNotification& notification);
    // Applies a colour name rule: "none" → "none", a palette name → itself, else none.
    static std::optional<QString> acceptedColorName(const QString& name, CueColorPtr* color);

    CueWorkspace* m_workspace = nullptr;
    std::weak_ptr<CueContainer> m_parent;
    bool m_dead = false;
    bool m_registerWhenRun = true;
    double m_currentRedrawInterval = 0;
    double m_lastTimeWeAllowedRedrawOfRow = 0;
    std::optional<double> m_loadTime;
    double m_lastLoadTime = -1.0;
    std::uint64_t m_hostTimeWhenActionStarted = 0;
    std::optional<double> m_sharedTimelineTimeInSecondsWhenActionStarted;
    bool m_wasPaused = false;
    bool m_shouldContinue = true;

    QString m_uniqueID;
    QString m_number;
    QString m_name;
    OrvAttributedString m_notes;
    double m_preWait = 0.0;
    std::optional<double> m_tempDuration;
    double m_postWait = 0.0;
    int m_continueMode = 0;
    bool m_flagged = false;
    bool m_autoLoad = false;
    int m_fadeOthers = 0;
    double m_fadeOthersTime = 1.0;
    bool m_duckOthers = false;
    double m_duckLevel = 1.0;
    double m_duckTime = 1.0;
    bool m_armed = true;
    bool m_skipIfDisarmed = false;
    std::optional<OrvColor> m_color;
    QString m_colorName;
    std::optional<OrvColor> m_liveColor;
    QString m_liveColorName;
    int m_secondTriggerAction = 0;
    bool m_secondTriggerOnRelease = false;
    bool m_useMIDITrigger = false;
    MidiTrigger m_midiTrigger;
    bool m_useHotKey = false;
    OrvHotKey m_hotKey;
    bool m_useWallClock = false;
    int m_wallClockMode = 0;
    int m_wallHours = 0;
    int m_wallMinutes = 0;
    int m_wallSeconds = 0;
    std::array<bool, 7> m_wallDays{true, true, true, true, true, true, true};
    bool m_useTimecode = false;
    OrvTimecode m_timecode;
    bool m_showAsTimecode = true;
    // The trigger inputs' registrations (MIDI destination, hot-key observer, wall-clock
    // timeline target); made on first use, and releasing it disarms them all.
    CueTriggerListener& triggerListener();
    void updateHotKeyListening();
    std::shared_ptr<CueTriggerListener> m_triggerListener;
    bool m_hasFileTargetWarnings = false;
    bool m_isAuditioning = false;
    bool m_isCueTemplate = false;
    bool m_isPrimary = true;
    bool m_isRemote = false;
    bool m_remoteControlMode = false;
    bool m_recordWhenTriggered = false;
    std::optional<int> m_targetMode;
    std::weak_ptr<StateSource> m_settingsTarget;
    bool m_useSecondColor = false;
    QString m_secondColorName;
    std::int64_t m_encodedByBuildNumber = 0;
    std::optional<double> m_fileLoadTime;
    std::weak_ptr<Cue> m_theCueTarget;
    std::weak_ptr<Cue> m_theTempCueTarget;
    std::optional<QVariantMap> m_uniqueIDForSettingsTargetMode;
    std::optional<QVariantMap> m_zoneForSettingsTargetMode;
    double m_lastTimeWeRefreshedWarnings = 0;
    // Where this cue last stood in its group's play order: a guess the group checks before
    // it walks the list, so that finding a cue costs the same in a list of any length.
    friend class GroupCue;
    mutable std::atomic<qsizetype> m_indexInGroupHint{-1};

    // The atomic properties.
    mutable std::mutex m_atomicLock;
    QString m_loadToken;
    QString m_runningToken;
    QString m_loadLoopToken;
    QString m_triggerChainToken;
    QString m_theCueTargetUniqueID;
    OrvAliasPtr m_theFileTarget;
    std::optional<QVariantMap> m_lastSeenPatchInfoForSettingsTargetMode;
    std::optional<QVariantMap> m_theStatusOnPrimary;
    std::optional<bool> m_theRunningStatusOnPrimary;
    std::optional<double> m_theCurrentRedrawIntervalOnPrimary;
    std::optional<double> m_theCurrentDurationOnPrimary;
    std::optional<double> m_thePreWaitElapsedOnPrimary;
    std::optional<double> m_theActionElapsedOnPrimary;
    std::optional<double> m_thePostWaitElapsedOnPrimary;
    std::optional<float> m_thePercentActionElapsedOnPrimary;
    std::optional<QVariantMap> m_warningsCache;

    // The delayed restarts run at the same nominal time as the trigger that asked for them;
    // the chain and time of the last one tell a loop of restarts from a single restart.
    void restartAfterOneMillisecond(const TimelineTime& time, bool unlessPanickingInPlaylist);
    void startActionInPlaylist(const TimelineTime& time);
    std::shared_ptr<CueContainer> playlistParent() const;
    std::shared_ptr<CueContainer> containerForFadeAndStopOthers(int scope) const;
    void forwardRemote(CueRemoteRequest request, const TimelineTime& time, unsigned source = 0,
                       std::optional<double> seconds = std::nullopt, const QVariantMap& userData = {});
    double secondsSinceActionStarted() const;
    // Status and warnings (CueStatus.cpp).
    QVariant mirroredStatus(const QString& key) const;
    bool mirroredFlag(const QString& key) const;
    void ensureWarningsCache() const;
    bool cachedFlag(const QString& key) const;
    TovraWarningPtr firstWarningInCategories(unsigned lowest, unsigned highest) const;
    void appendPlaylistWarnings(QList<TovraWarningPtr>& found, const TovraWarningPtr& prototype);
    void appendFileTargetWarnings(QList<TovraWarningPtr>& found, const TovraWarningPtr& prototype);
    double remainingSecondsForRedraw() const;
    bool m_refreshingWarnings = false;
    // The chain of the delayed restart this cue is carrying out, while it runs.
    QString m_restartingInChain;

    // Set while the state collection gives stored values back, which it already holds.
    bool m_applyingState = false;
    std::vector<OrvNotificationObserver> m_observers;
};

inline std::size_t qHash(const Cue& cue, std::size_t seed = 0)
{
    return cue.hash() ^ seed;
}
