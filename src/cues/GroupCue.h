#pragma once

#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "timeline/OrvTimecode.h"
#include "timeline/TimelineTime.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Fade;
class FadeShape;
class GroupCueLifeCycle;
class Timeline;
class TimelineDelegate;

// The cue that contains cues: every cue list (mode 0), cart (mode 5), the workspace's
// root group of cue lists and carts, and the groups inside cue lists (modes 1 to 4 and
// 6). It owns its children; each child holds the group weakly as its parent.
//
// Children are read in play order: a shuffling playlist's own order while it shuffles,
// the stored order otherwise. The children lists are guarded by the group's recursive
// lock; callers get copies. Everything else belongs to the main thread, except the
// panic wait, which runs on a thread of its own.
class GroupCue : public Cue, public CueContainer {
public:
    enum Mode : int {
        ModeCueList = 0,
        ModeStartFirstAndEnter = 1,
        ModeStartFirstAndGo = 2,
        ModeTimeline = 3,
        ModeRandom = 4,
        ModeCart = 5,
        ModePlaylist = 6,
    };
    enum TriggerSource : int { TriggerSourceGroup = 5, TriggerSourceCueList = 6 };

    // The index answered for a cue that is not a child.
    static constexpr qsizetype notFound = std::numeric_limits<qsizetype>::max();
    static QString rootUniqueID() { return QStringLiteral("[root group of cue lists]"); }

    // A refused scripting request: the error number and its message.
    struct ScriptError {
        int number = 0;
        QString message;
    };

    GroupCue();
    ~GroupCue() override;

    void initDefaults() override;

    // --- Archive -----------------------------------------------------------------------
    static QString archiveClassName() { return QStringLiteral("GroupCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("GroupCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<GroupCue>(); }
    static std::shared_ptr<GroupCue> initWithCoder(OrvKeyedUnarchiver& coder);
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    void readFromCoder(OrvKeyedUnarchiver& coder) override;
    static QSet<QString> decodingClasses();

    // --- State protocol ----------------------------------------------------------------
    const CuePropertyTable& propertyTable() const override;
    QString canonicalStateKeyForKey(const QString& key) const override;
    QSet<QString> transientStateKeys() const override;
    QSet<QString> unsafeStateKeys() const override;
    void relinkWithObjects(const StateSourcesByID& objects) override;
    // Rebuilt from the children first.
    QStringList cuesUniqueIDs() const;
    // Stored as given; relinking resolves them.
    void setCuesUniqueIDs(const QStringList& uniqueIDs);
    void resetTheCuesUniqueIDs();
    QStringList storedCuesUniqueIDs() const;
    QStringList autoShuffledCuesUniqueIDs() const;
    void setAutoShuffledCuesUniqueIDs(const QStringList& uniqueIDs);
    void forceRefreshState() override;

    // --- Mode --------------------------------------------------------------------------
    int groupMode() const override { return m_groupMode; }
    // None counts as 0; values outside 0...6 are refused with a logged error.
    void setGroupMode(std::optional<std::int64_t> mode);
    // The same from a value of a peer, a script or an archive: none counts as 0, and
    // anything that is not a whole number in range is refused.
    void setGroupModeValue(const QVariant& mode);
    bool isGroup() const override { return true; }
    bool isRoot() const override { return uniqueID() == rootUniqueID(); }
    bool isCueList() const override { return m_groupMode == ModeCueList; }
    bool isCueCart() const override { return m_groupMode == ModeCart; }
    bool isTimeline() const override { return m_groupMode == ModeTimeline; }
    bool isPlaylist() const override { return m_groupMode == ModePlaylist; }
    // A playlist that plays in its own shuffled order.
    bool isAutoShuffleEnabled() const { return isPlaylist() && m_playlistShuffle; }

    QString type() const override;
    QString iconName() const;
    QString defaultName() const override;
    QString listName() const override;
    QSet<QString> keysForCoreProperties() const override;
    bool canDevamp() const override { return true; }
    bool canBeFadeCueTarget() const override { return true; }
    bool canHandleCue(const Cue& cue) const override;
    bool canHandleFile(const QString& path) const override;
    void setFileTarget(const OrvAliasPtr& target) override;
    void setCueTarget(const CuePtr& target) override;
    int capacity() const { return 0; }

    // The rules the mode imposes on the inherited timing (they override the base's
    // readers, so the life cycle obeys them too; the stored values stay, and come back
    // when the mode allows them).
    int continueMode() const override;
    void setContinueMode(int mode) override;
    double preWait() const override;
    void setPreWait(double seconds) override;
    double postWait() const override;
    void setPostWait(double seconds) override;
    bool allowsEditingContinue() const override;
    // Null when editing is allowed.
    QString reasonCannotEditContinue() const override;

    bool isExpanded() const { return m_expanded; }
    void setExpanded(bool expanded);

    // --- Containment -------------------------------------------------------------------
    // Null when the cue may go here.
    QString reasonCannotContainCue(const Cue& cue) const override;
    bool canContainCue(const Cue& cue) const override { return reasonCannotContainCue(cue).isNull(); }
    // A dropped file: anything but an exported settings file.
    bool canContainFile(const QString& path) const;
    bool containsCue(const Cue* cue) const;
    bool containsCue(const Cue& cue) const override { return containsCue(&cue); }

    // --- Children ----------------------------------------------------------------------
    // A shared copy: loops hold it as a const local, as a loop over the temporary itself
    // detaches it and copies every child.
    QList<CuePtr> cues() const override;
    std::uint64_t countOfCues() const override;
    // None for an index out of range.
    CuePtr objectInCuesAtIndex(std::uint64_t index) const override;
    qsizetype indexOfCue(const Cue* cue) const;
    std::int64_t indexOfCue(const Cue& cue) const override { return indexOfCue(&cue); }
    // Answers the scripting error when the cue is refused; none otherwise. An index past
    // the end appends; notFound inserts nothing.
    std::optional<ScriptError> insertCueAtIndex(const CuePtr& cue, std::uint64_t index);
    void insertObjectInCuesAtIndex(const CuePtr& cue, std::uint64_t index) override { (void)insertCueAtIndex(cue, index); }
    // An index out of range changes nothing.
    void removeObjectFromCuesAtIndex(std::uint64_t index) override;
    std::optional<ScriptError> addCue(const CuePtr& cue) { return insertCueAtIndex(cue, countOfCues()); }
    using Cue::removeCue;
    void removeCue(const Cue* cue);
    void setCues(const QList<CuePtr>& cues);
    std::uint64_t deepCountOfCues() const override;
    QList<CuePtr> flattenedCues() const override;
    void accumulateFlattenedCues(QList<CuePtr>& list) const;
    bool anyCue(const std::function<bool(const Cue&)>& predicate) const override;
    CuePtr firstLogicalChildCue() const;
    CuePtr cueBefore(const Cue* cue) const;
    CuePtr cueAfter(const Cue* cue) const;
    CuePtr cueBefore(const Cue& cue) const override { return cueBefore(&cue); }
    CuePtr cueAfter(const Cue& cue) const override { return cueAfter(&cue); }
    // Collects the group's warnings again; a change of its broken state is passed up, since
    // the group above reads it for its own warnings.
    void warningsNeedRefresh() override;
    using Cue::warningsNeedRefresh;

    // --- Life ----------------------------------------------------------------------------
    // After the base's handling, every child gets the same value.
    void setDead(bool dead) override;

    // --- Playback position (cue lists only) ---------------------------------------------
    CuePtr playbackPosition() const override;
    // The list itself means none; a cue the list does not contain is ignored.
    void setPlaybackPosition(const CuePtr& cue) override;
    // One step up or down the list: to the position's previous or next cue, or, past
    // either end or without a position, to the last or first child. The neighbour of a
    // first child is its group, which for the list itself means none, so it never
    // counts as a step.
    void movePlaybackPositionToNeighbour(bool next);
    QString primaryPlaybackPositionID() const override;
    void setPrimaryPlaybackPositionID(const QString& uniqueID);
    void syncPlayheadToPrimary();
    // Told after each change of the playback position, with the new position.
    using PlaybackPositionObserver = std::function<void(const CuePtr&)>;
    int addPlaybackPositionObserver(PlaybackPositionObserver observer);
    void removePlaybackPositionObserver(int token);

    // --- Playlist (GroupCuePlaylist.cpp) ------------------------------------------------
    CuePtr playlistPosition() const override { return m_playlistPosition.lock(); }
    // Only a playlist has one; the group itself means none; a cue it does not contain is
    // refused.
    void setPlaylistPosition(const CuePtr& cue) override;
    // The next or previous playable child, wrapping when the playlist loops; none when
    // no other child can play.
    CuePtr cueInPlaylistAfter(const Cue& cue) const override;
    CuePtr cueInPlaylistBefore(const Cue& cue) const;
    // A new play order: a shuffling playlist's own order, or the children themselves
    // (the shuffle command of other groups); nothing for a cart.
    void shuffleCues();
    // Records the shuffled order in the "cues" collection.
    void syncAutoShuffledCuesToPrimary();
    QStringList storedAutoShuffledCuesUniqueIDs() const;
    void resetTheAutoShuffledCuesUniqueIDs();
    // Restores a playlist's shuffled order from its stored IDs after a state load.
    void relinkAutoShuffledWithObjects(const StateSourcesByID& objects);
    // The same for every group below this one.
    void recursivelyRelinkAutoShuffledWithObjects(const StateSourcesByID& objects);
    // Starts the target (restarting it when it runs) and stops or crossfades the current
    // cue. An invalid time means now on the application's timeline.
    void playlistAdvanceToCue(const CuePtr& target, const CuePtr& current, const TimelineTime& time);
    void playlistAdvanceNext(const TimelineTime& time) override;
    void playlistAdvancePrevious(const TimelineTime& time) override;
    // A crossfading playlist's part when a child starts: the outgoing cue gets its
    // fade-out (now, or later on the application's timeline when the offset leaves time
    // before it), the incoming one its fade-in and, when it ends by itself, the fade-out
    // that ends it. The children run the fades.
    void playlistCrossfadeToCue(const CuePtr& incoming, const CuePtr& outgoing, const TimelineTime& time) override;
    // A group other than a timeline or a playlist never ends by itself.
    bool infiniteCueInPlaylist() const override { return !isTimeline() && !isPlaylist(); }
    bool playlistShuffle() const { return m_playlistShuffle; }
    void setPlaylistShuffle(bool shuffle);
    bool playlistLoop() const override { return m_playlistLoop; }
    void setPlaylistLoop(bool loop);
    bool playlistCrossfade() const override { return m_playlistCrossfade; }
    void setPlaylistCrossfade(bool crossfade);
    double playlistOffsetTime() const override { return m_playlistOffsetTime; }
    // The crossfade duration is raised to the minimum when the new offset needs more.
    void setPlaylistOffsetTime(double seconds);
    double playlistCrossfadeDuration() const { return m_playlistCrossfadeDuration; }
    // Never below the minimum.
    void setPlaylistCrossfadeDuration(double seconds);

    // --- Playlist crossfade settings (GroupCueCrossfade.cpp) --------------------------------
    // The templates of the fades the children get; each child gets copies. Setting one
    // stores a copy; none is ignored. The group's own template, to change in place.
    std::shared_ptr<Fade> playlistOutFade() const { return ownPlaylistFade(m_playlistOutFade); }
    void setPlaylistOutFade(const std::shared_ptr<Fade>& fade);
    std::shared_ptr<Fade> playlistInFade() const { return ownPlaylistFade(m_playlistInFade); }
    void setPlaylistInFade(const std::shared_ptr<Fade>& fade);
    // A template to read or to record as it stands (the state, an undo step): it stays
    // as it was, since the group changes a template it shares only in a copy of its own.
    std::shared_ptr<const Fade> playlistOutFadeAsItStands() const { return m_playlistOutFade; }
    std::shared_ptr<const Fade> playlistInFadeAsItStands() const { return m_playlistInFade; }
    double playlistOutFadeDuration() const override;
    double playlistInFadeDuration() const override;
    // Negative durations become 0; the crossfade duration follows up to the minimum.
    void setPlaylistOutFadeDuration(double seconds);
    void setPlaylistInFadeDuration(double seconds);
    // The out fade is read on its falling curve, the in fade on its rising one; the
    // setters write both curves of a fade alike.
    FadeShape playlistOutFadeShape() const;
    FadeShape playlistInFadeShape() const;
    void setPlaylistOutFadeShape(const FadeShape& shape);
    void setPlaylistInFadeShape(const FadeShape& shape);
    std::int64_t playlistOutFadeCurveType() const;
    std::int64_t playlistInFadeCurveType() const;
    // Clamped to the curve types 0 to 3.
    void setPlaylistOutFadeCurveType(std::int64_t type);
    void setPlaylistInFadeCurveType(std::int64_t type);
    float playlistOutFadeCurveParameter() const;
    float playlistInFadeCurveParameter() const;
    void setPlaylistOutFadeCurveParameter(float parameter);
    void setPlaylistInFadeCurveParameter(float parameter);
    // From the start of the out fade or of the incoming cue, whichever comes first, to
    // the end of the later fade, when the outgoing cue ends as its fade does and the
    // incoming one starts the offset after that; at least 0.05 s.
    double minimumCrossfadeDuration() const;

    // --- Cart (GroupCueCart.cpp) ----------------------------------------------------------
    // Cells are named "ROWxCOLUMN", both from 1.
    using CartCells = QMap<QString, CuePtr>;
    // The largest row or column a cell or grid read from outside may have: a crafted
    // file or request must not make the grid walks endless or their storage unbounded.
    static constexpr std::uint64_t maxCartDimension = 1000;
    // The largest grid size a user may choose.
    static constexpr int maxCartUserDimension = 15;
    static QString keyForRow(std::uint64_t row, std::uint64_t column);
    // Split at "x", "X" or ","; the leading digits of the first and the last piece; 0
    // for an absent or empty key.
    static std::uint64_t rowForKey(const QString& key);
    static std::uint64_t columnForKey(const QString& key);
    CartCells cart() const { return m_cart; }
    // Keeps only cells of children inside the bounds, then orders the children by cell.
    void setCart(const CartCells& cells);
    int cartRows() const { return m_cartRows; }
    // 1 to 15; other values are ignored. The grid then grows again to hold every cue.
    void setCartRows(int rows);
    int cartColumns() const { return m_cartColumns; }
    void setCartColumns(int columns);
    // Cell key to the unique ID of the cue in that cell, rebuilt from the cells.
    QVariantMap cartUniqueIDs() const;
    QVariantMap storedCartUniqueIDs() const { return m_cartUniqueIDs; }
    // Stored as given; relinking resolves them.
    void setCartUniqueIDs(const QVariantMap& uniqueIDs);
    // Gives every child without a cell the first empty one, growing the grid as needed.
    void fillInCart() { fillInCartFromStartingRow(1, 1); }
    void fillInCartFromStartingRow(std::uint64_t row, std::uint64_t column);
    // The children in grid order, row by row.
    void sortCartCues();
    // Fills the empty cells first.
    CuePtr cueAtRow(unsigned row, unsigned column) const override;
    // 0 when the cue holds no cell.
    unsigned rowForCue(const Cue& cue) const override;
    unsigned columnForCue(const Cue& cue) const override;
    // Trades cells with the cue in the target cell.
    void moveCue(const CuePtr& cue, std::uint64_t row, std::uint64_t column);
    // Into the empty cells from the start cell on, in list order; all or nothing.
    void moveCues(const QList<CuePtr>& cues, std::uint64_t row, std::uint64_t column);
    void removeCueFromCart(const Cue* cue);

    // --- Timecode settings (held and archived here) ----------------------------------------
    bool syncToTimecode() const { return m_syncToTimecode; }
    void setSyncToTimecode(bool sync);
    int timecodeStartBehavior() const { return m_timecodeStartBehavior; }
    void setTimecodeStartBehavior(int behavior);
    double timecodeLookbackTime() const { return m_timecodeLookbackTime; }
    void setTimecodeLookbackTime(double seconds);
    int timecodeStopBehavior() const { return m_timecodeStopBehavior; }
    void setTimecodeStopBehavior(int behavior);
    double timecodeFreewheelTime() const { return m_timecodeFreewheelTime; }
    void setTimecodeFreewheelTime(double seconds);
    int syncMode() const { return m_syncMode; }
    void setSyncMode(int mode);
    int smpteFormat() const { return m_smpteFormat; }
    void setSmpteFormat(int format);
    QString mtcSyncSourceName() const { return m_mtcSyncSourceName; }
    void setMtcSyncSourceName(const QString& name);
    QString ltcSyncSourceUID() const { return m_ltcSyncSourceUID; }
    void setLtcSyncSourceUID(const QString& uniqueID);
    int ltcSyncChannel() const { return m_ltcSyncChannel; }
    void setLtcSyncChannel(int channel);

    // --- Following timecode (GroupCueTimecode.cpp) ----------------------------------------
    // A cue list that follows timecode owns a timecode timeline that chases its source:
    // the cues whose timecode trigger is on fire when the timecode reaches them, passed
    // ones are chased by the start behaviour when the clock starts, and the stop
    // behaviour applies when it stops.
    enum : TimelineAction { GroupTimelineActionStartCueFromTimecode = 50 };
    // With a method of 1 to 3 every descendant's timecode trigger is converted to the new
    // rate (1 keeps the label, 2 the frame count, 3 the time).
    void setSmpteFormat(int format, int conversionMethod);
    bool canArmTimecode() const;
    void armTimecodeTimeline();
    // Null until the group first armed.
    const std::shared_ptr<Timeline>& timecodeTimeline() const { return m_timecodeTimeline; }
    // While the timeline runs or freewheels.
    std::optional<OrvTimecode> incomingTimecode() const override;
    QString incomingTimecodeStatus() const;
    QString incomingTimecodeString() const;
    // The incoming timecode when the clock last stopped with a stop behaviour.
    const std::optional<OrvTimecode>& stoppedTimecode() const { return m_stoppedTimecode; }
    // Timecode input switched off for the whole application.
    bool timecodeOverridden() const { return m_timecodeOverridden; }
    void setTimecodeOverridden(bool overridden);
    void timecodeClockStartedAt(const TimelineTime& time);
    void timecodeClockStoppedAt(const TimelineTime& time);
    void startCueFromTimecodeTime(const TimelineTime& time);
    void performTimelineAction(TimelineAction action, const TimelineTime& time) override;
    void gotNewWorkspace() override;

    // --- Random mode (GroupCuePlaylist.cpp) ---------------------------------------------
    std::int64_t randomIndex() const { return m_randomIndex; }
    void setRandomIndex(std::int64_t index) { m_randomIndex = index; }
    std::int64_t lastRandomIndex() const { return m_lastRandomIndex; }
    void setLastRandomIndex(std::int64_t index) { m_lastRandomIndex = index; }
    std::int64_t validRandomIndexCount() const { return m_validRandomIndexCount; }
    void setValidRandomIndexCount(std::int64_t count) { m_validRandomIndexCount = count; }
    // May the child at the index be chosen now: armed, not running, not used in this
    // round, and not the one fired last unless it was the only choice.
    bool validRandomIndex(std::int64_t index) const;
    void markAllCuesUnusedForRandomPlayback() override;
    std::optional<QVariantMap> usedIndices() const { return m_usedIndices; }
    void setUsedIndices(const std::optional<QVariantMap>& indices) { m_usedIndices = indices; }

    // --- Timing and status (GroupCueTiming.cpp) -------------------------------------------
    bool instantaneousCue() const override { return !isTimeline() && !isPlaylist(); }
    double duration() const override;
    double maxTimeInBranchSequence() const override;
    float percentActionComplete() const override;
    bool isChildFlagged() const override;
    bool isOverridden() const override;
    // From the children: a group has no audition flag of its own.
    bool isAuditioning() const override;
    void setIsAuditioning(bool value) override { (void)value; }
    bool isChildAuditioning() const override;

    // --- Warnings (GroupCueWarnings.cpp) --------------------------------------------------
    // The base's warnings, then the missing timecode source, the cells a too small cart
    // grid hides, and the first broken child.
    QList<TovraWarningPtr> allWarnings() override;
    void fillInDetailsForWarning(TovraWarning& warning) override;
    // 0 unless a crossfading playlist: the longer fade, or the overlap when it is longer.
    double playlistChildMinimumDuration() const override;
    static constexpr unsigned warningMissingMtcSource = 96;
    static constexpr unsigned warningMissingLtcSource = 97;
    static constexpr unsigned warningCartGridTooSmall = 98;
    static constexpr unsigned warningBrokenChild = 99;

    // --- Remote control (GroupCueOSC.cpp) -------------------------------------------------
    // The cue's table with the group's keys on top.
    static const TovraOSCMethodTable& classOscMethods();
    const TovraOSCMethodTable& oscMethods() const override { return classOscMethods(); }
    // The address part after a playhead key that names an action rather than a cue.
    static const QSet<QString>& playheadReservedWords();
    TovraOSCMethodParams conformedOscParameters(TovraOSCMethodParams params) override;
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr& method, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>& self) override;
    QVariant oscValueForActor(const TovraOSCActor& actor) override;
    bool setOscValueForActor(const TovraOSCActor& actor) override;
    QVariant performOscActionForActor(const TovraOSCActor& actor) override;
    // The descendants whose number (or unique ID) matches the OSC address pattern, in
    // flattened order; by unique ID a registered descendant with exactly that ID alone.
    QList<CuePtr> cuesMatchingOSCPattern(const QString& pattern, bool byNumber) const;
    // Stretches the whole crossfade to the new duration (at least 0.05 s): the fades and
    // the offset scale with it.
    void setScaledPlaylistCrossfadeDuration(double seconds);
    static constexpr double minimumRemoteCrossfadeDuration = 0.05;

    // --- Status ------------------------------------------------------------------------
    bool isActionRunning() const override;
    bool isActionLoaded() const override;
    bool isActionTailingOut() const override;
    bool isActionPanicking() const override;
    bool isActionCrossfadingOut() const override;
    void childMayBeRunning(const Cue& child) override;
    void childUniqueIDDidChange(const Cue& child) override;
    bool doPanic() const { return m_panic->doPanic.load(); }

    // --- Actions -----------------------------------------------------------------------
    void actionLoadAt(double time, const QVariantMap& userData) override;
    void startAction(const TimelineTime& time) override;
    void pauseAction(const TimelineTime& time) override;
    void hardPauseAction(const TimelineTime& time) override;
    void stopAction() override;
    void hardStopAction() override;
    void resetAction() override;
    void panicActionInTime(double seconds) override;
    void soloCue(const CuePtr& lead, std::optional<double> seconds) override;
    void soloActionCue(const CuePtr& lead, double seconds) override;
    void duckForLeadCue(const CuePtr& lead, float level, float seconds) override;
    void prepDuckForLeadCue(const CuePtr& lead, float level);
    void duckActionInTime(double seconds) override;
    void unduckAllInTime(float seconds);
    CuePtr leadDuckCue() const { return m_leadDuckCue.lock(); }
    float lastDuckTime() const { return m_lastDuckTime; }
    void devamp() override;
    void devampCue() override;
    std::optional<double> timeAtNextSlice() const override { return std::nullopt; }

    // The delay between GO and the load of the new playback position's sequence.
    static constexpr double autoLoadDelay = 0.15;

private:
    // Devamps every child, through groups below; wholeCue ends the loop of the whole cue
    // rather than of the current slice.
    void devampChildren(bool wholeCue);
    // What the panic wait shares with the group; it outlives a group released while
    // a panic waits. doPanic stays atomic: the playlist code reads it off the main thread.
    struct PanicState {
        std::atomic<bool> doPanic{false};
        bool waiting = false;
        std::uint64_t generation = 0;
    };

    std::shared_ptr<GroupCue> self() const;
    GroupCueLifeCycle& lifeCycle() const;
    // The play-order list and the other one (null when there is none). Under m_lock.
    QList<CuePtr>& playOrderList();
    const QList<CuePtr>& playOrderList() const;
    QList<CuePtr>* otherList();
    // Mode 4's load: one eligible child at random. Mode 6's: the play order and the
    // first playable child.
    void loadRandomChild(double time, const QVariantMap& userData);
    void loadPlaylist(double time, const QVariantMap& userData);
    // The two templates as a new group has them.
    static std::shared_ptr<Fade> newPlaylistFade();
    // The template in the slot, copied first when anyone else holds it.
    static std::shared_ptr<Fade>& ownPlaylistFade(std::shared_ptr<Fade>& fade);
    // Stores the fade's new duration and keeps the crossfade duration at the minimum.
    void setPlaylistFadeDuration(std::shared_ptr<Fade> GroupCue::*slot, double seconds, const QString& key);
    void setPlaylistFadeShape(std::shared_ptr<Fade> GroupCue::*slot, const FadeShape& shape);
    void setPlaylistFadeCurveType(std::shared_ptr<Fade> GroupCue::*slot, std::int64_t type, const QString& key);
    void setPlaylistFadeCurveParameter(std::shared_ptr<Fade> GroupCue::*slot, float parameter, const QString& key);
    void raiseCrossfadeDurationToMinimum();
    // The grid size without the user's limits (the fill may pass them).
    void storeCartSize(int rows, int columns);
    // A size the user chose, then the fill that keeps every cue in the grid.
    void setUserCartSize(int rows, int columns);
    // After outside data (an archive, a state load): bad cells dropped, every child
    // given a cell.
    void repairCart();
    // Tells collaborators that the play order changed (the primary only).
    void announceShuffle(bool immediately);
    void adoptChild(const CuePtr& cue);
    void rebuildUniqueIDs();
    void announcePlaybackPosition(const CuePtr& position);
    bool anyChild(const std::function<bool(const Cue&)>& predicate) const;
    // Whether a child runs, asking only the children that said they may; the ones found
    // idle are dropped (they say so again when they start). Under m_lock.
    bool anyChildRunning() const;
    // After the children changed wholesale: the running ones among them. Under m_lock.
    void rebuildMaybeRunningChildren();
    void clearRunState();
    static void panicWait(std::weak_ptr<GroupCue> group, std::shared_ptr<PanicState> state, double seconds);

    mutable std::recursive_mutex m_lock;
    QList<CuePtr> m_cues;
    std::optional<QList<CuePtr>> m_autoShuffledCues;
    mutable QStringList m_cuesUniqueIDs;
    // Whether m_cuesUniqueIDs lists m_cues' IDs as they stand; kept in step as children
    // come and go, so a long list is not walked again on every change.
    mutable bool m_cuesUniqueIDsMatchCues = true;
    QStringList m_autoShuffledCuesUniqueIDs;
    // Every running child is here; keys are children only (removal drops them).
    mutable QHash<const Cue*, std::weak_ptr<const Cue>> m_maybeRunningChildren;

    int m_groupMode = ModeTimeline;
    bool m_expanded = true;
    std::weak_ptr<Cue> m_playbackPosition;
    QString m_primaryPlaybackPositionID;
    std::weak_ptr<Cue> m_playlistPosition;
    // Made by initDefaults, which every new group runs.
    mutable std::shared_ptr<Fade> m_playlistOutFade;
    mutable std::shared_ptr<Fade> m_playlistInFade;
    double m_playlistOffsetTime = -3.0;
    double m_playlistCrossfadeDuration = 3.0;
    bool m_playlistShuffle = false;
    bool m_playlistLoop = false;
    bool m_playlistCrossfade = false;

    CartCells m_cart;
    mutable QVariantMap m_cartUniqueIDs;
    int m_cartRows = 4;
    int m_cartColumns = 4;
    bool m_syncToTimecode = false;
    int m_timecodeStartBehavior = 4;
    double m_timecodeLookbackTime = 0.0;
    int m_timecodeStopBehavior = 1;
    double m_timecodeFreewheelTime = 0.25;
    int m_syncMode = 0;
    int m_smpteFormat = 3;
    QString m_mtcSyncSourceName;
    QString m_ltcSyncSourceUID;
    int m_ltcSyncChannel = 1;
    std::shared_ptr<Timeline> m_timecodeTimeline;
    std::shared_ptr<TimelineDelegate> m_timecodeDelegate;
    std::optional<OrvTimecode> m_stoppedTimecode;
    bool m_timecodeOverridden = false;
    void detachTimecodeTimeline();

    std::shared_ptr<PanicState> m_panic = std::make_shared<PanicState>();
    std::weak_ptr<Cue> m_leadDuckCue;
    float m_lastDuckTime = 0.0F;
    std::int64_t m_randomIndex = -1;
    std::int64_t m_lastRandomIndex = -1;
    std::int64_t m_validRandomIndexCount = 0;
    std::optional<QVariantMap> m_usedIndices;

    int m_nextObserverToken = 0;
    std::vector<std::pair<int, PlaybackPositionObserver>> m_playbackPositionObservers;
};
