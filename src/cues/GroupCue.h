#pragma once

#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "timeline/TimelineTime.h"

#include <QList>
#include <QMap>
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

class GroupCueLifeCycle;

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
    int groupMode() const { return m_groupMode; }
    // None counts as 0; values outside 0...6 are refused with a logged error.
    void setGroupMode(std::optional<std::int64_t> mode);
    // The same from a value of a peer, a script or an archive: none counts as 0, and
    // anything that is not a whole number in range is refused.
    void setGroupModeValue(const QVariant& mode);
    bool isGroup() const override { return true; }
    bool isRoot() const { return uniqueID() == rootUniqueID(); }
    bool isCueList() const override { return m_groupMode == ModeCueList; }
    bool isCueCart() const override { return m_groupMode == ModeCart; }
    bool isTimeline() const { return m_groupMode == ModeTimeline; }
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
    QString reasonCannotContainCue(const Cue& cue) const;
    bool canContainCue(const Cue& cue) const { return reasonCannotContainCue(cue).isNull(); }
    // A dropped file: anything but an exported settings file.
    bool canContainFile(const QString& path) const;
    bool containsCue(const Cue* cue) const;

    // --- Children ----------------------------------------------------------------------
    QList<CuePtr> cues() const;
    std::uint64_t countOfCues() const override;
    CuePtr objectInCuesAtIndex(qsizetype index) const;
    qsizetype indexOfCue(const Cue* cue) const;
    // Answers the scripting error when the cue is refused; none otherwise.
    std::optional<ScriptError> insertObjectInCuesAtIndex(const CuePtr& cue, qsizetype index);
    void removeObjectFromCuesAtIndex(qsizetype index);
    std::optional<ScriptError> addCue(const CuePtr& cue) { return insertObjectInCuesAtIndex(cue, countOfCues()); }
    void removeCue(const Cue* cue);
    void setCues(const QList<CuePtr>& cues);
    std::uint64_t deepCountOfCues() const override;
    QList<CuePtr> flattenedCues() const;
    void accumulateFlattenedCues(QList<CuePtr>& list) const;
    bool anyCue(const std::function<bool(const Cue&)>& predicate) const override;
    CuePtr firstLogicalChildCue() const;
    CuePtr cueBefore(const Cue* cue) const;
    CuePtr cueAfter(const Cue* cue) const;
    CuePtr cueBefore(const Cue& cue) const override { return cueBefore(&cue); }
    CuePtr cueAfter(const Cue& cue) const override { return cueAfter(&cue); }
    // Cells and playlist playback come with the cart and playlist modes; until then a
    // cart reports every child in its first cell and a playlist does not advance.
    unsigned rowForCue(const Cue& cue) const override;
    unsigned columnForCue(const Cue& cue) const override;
    double playlistInFadeDuration() const override { return m_playlistCrossfadeDuration; }
    double playlistOutFadeDuration() const override { return m_playlistCrossfadeDuration; }
    CuePtr cueInPlaylistAfter(const Cue& cue) const override;
    void playlistCrossfadeToCue(const CuePtr& incoming, const CuePtr& outgoing, const TimelineTime& time) override;
    void playlistAdvanceNext(const TimelineTime& time) override;
    void playlistAdvancePrevious(const TimelineTime& time) override;
    void warningsNeedRefresh() override {}

    // --- Life ----------------------------------------------------------------------------
    // After the base's handling, every child gets the same value.
    void setDead(bool dead) override;

    // --- Playback position (cue lists only) ---------------------------------------------
    CuePtr playbackPosition() const;
    // The list itself means none; a cue the list does not contain is ignored.
    void setPlaybackPosition(const CuePtr& cue);
    QString primaryPlaybackPositionID() const;
    void setPrimaryPlaybackPositionID(const QString& uniqueID);
    void syncPlayheadToPrimary();
    // Told after each change of the playback position, with the new position.
    using PlaybackPositionObserver = std::function<void(const CuePtr&)>;
    int addPlaybackPositionObserver(PlaybackPositionObserver observer);
    void removePlaybackPositionObserver(int token);

    // --- Playlist ----------------------------------------------------------------------
    CuePtr playlistPosition() const { return m_playlistPosition.lock(); }
    void setPlaylistPosition(const CuePtr& cue);
    bool playlistShuffle() const { return m_playlistShuffle; }
    void setPlaylistShuffle(bool shuffle);
    bool playlistLoop() const { return m_playlistLoop; }
    void setPlaylistLoop(bool loop);
    bool playlistCrossfade() const { return m_playlistCrossfade; }
    void setPlaylistCrossfade(bool crossfade);
    double playlistOffsetTime() const { return m_playlistOffsetTime; }
    void setPlaylistOffsetTime(double seconds);
    double playlistCrossfadeDuration() const { return m_playlistCrossfadeDuration; }
    void setPlaylistCrossfadeDuration(double seconds);

    // --- Cart and timecode settings (held and archived here) ------------------------------
    int cartRows() const { return m_cartRows; }
    void setCartRows(int rows);
    int cartColumns() const { return m_cartColumns; }
    void setCartColumns(int columns);
    // Cell key to the unique ID of the cue in that cell.
    QVariantMap cartUniqueIDs() const { return m_cartUniqueIDs; }
    void setCartUniqueIDs(const QVariantMap& uniqueIDs);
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

    // --- Random mode -------------------------------------------------------------------
    std::int64_t randomIndex() const { return m_randomIndex; }
    void setRandomIndex(std::int64_t index) { m_randomIndex = index; }
    std::int64_t lastRandomIndex() const { return m_lastRandomIndex; }
    bool validRandomIndex(std::int64_t index) const { return index >= 0 && static_cast<std::uint64_t>(index) < countOfCues(); }
    void markAllCuesUnusedForRandomPlayback();
    std::optional<QVariantMap> usedIndices() const { return m_usedIndices; }

    // --- Status ------------------------------------------------------------------------
    bool isActionRunning() const override;
    bool isActionLoaded() const;
    bool isActionTailingOut() const;
    bool isActionPanicking() const;
    bool isActionCrossfadingOut() const;
    bool doPanic() const { return m_panic->doPanic.load(); }

    // --- Actions -----------------------------------------------------------------------
    void actionLoadAt(double time, const QVariantMap& userData);
    void startAction(const TimelineTime& time);
    void pauseAction(const TimelineTime& time);
    void hardPauseAction(const TimelineTime& time);
    void stopAction();
    void hardStopAction();
    void resetAction();
    void panicActionInTime(double seconds);
    void soloCue(const CuePtr& lead, std::optional<double> seconds);
    void soloActionCue(const CuePtr& lead, double seconds);
    void duckForLeadCue(const CuePtr& lead, float level, float seconds);
    void prepDuckForLeadCue(const CuePtr& lead, float level);
    void duckActionInTime(double seconds);
    void unduckAllInTime(float seconds);
    CuePtr leadDuckCue() const { return m_leadDuckCue.lock(); }
    float lastDuckTime() const { return m_lastDuckTime; }
    void devamp();
    void devampCue();
    std::optional<double> timeAtNextSlice() const { return std::nullopt; }

    // The delay between GO and the load of the new playback position's sequence.
    static constexpr double autoLoadDelay = 0.15;
    // One step of the panic wait.
    static constexpr double panicStep = 0.05;
    static QString panicThreadName();

private:
    // Devamps every child, through groups below; wholeCue ends the loop of the whole cue
    // rather than of the current slice.
    void devampChildren(bool wholeCue);
    // What the panic thread shares with the group; it outlives a group released while
    // a panic waits.
    struct PanicState {
        std::atomic<bool> doPanic{false};
        std::mutex lock;
    };

    std::shared_ptr<GroupCue> self() const;
    GroupCueLifeCycle& lifeCycle() const;
    // The play-order list and the other one (null when there is none). Under m_lock.
    QList<CuePtr>& playOrderList();
    const QList<CuePtr>& playOrderList() const;
    QList<CuePtr>* otherList();
    void adoptChild(const CuePtr& cue);
    void rebuildUniqueIDs();
    void announcePlaybackPosition(const CuePtr& position);
    bool anyChild(const std::function<bool(const Cue&)>& predicate) const;
    void clearRunState();
    static void panicWait(std::weak_ptr<GroupCue> group, std::shared_ptr<PanicState> state, double seconds);

    mutable std::recursive_mutex m_lock;
    QList<CuePtr> m_cues;
    std::optional<QList<CuePtr>> m_autoShuffledCues;
    mutable QStringList m_cuesUniqueIDs;
    QStringList m_autoShuffledCuesUniqueIDs;

    int m_groupMode = ModeTimeline;
    bool m_expanded = true;
    std::weak_ptr<Cue> m_playbackPosition;
    QString m_primaryPlaybackPositionID;
    std::weak_ptr<Cue> m_playlistPosition;
    double m_playlistOffsetTime = -3.0;
    double m_playlistCrossfadeDuration = 3.0;
    bool m_playlistShuffle = false;
    bool m_playlistLoop = false;
    bool m_playlistCrossfade = false;

    QVariantMap m_cartUniqueIDs;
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
