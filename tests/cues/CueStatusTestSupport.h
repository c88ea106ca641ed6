#pragma once

#include "cues/CueLifeCycleSupport.h"
#include "cues/CueTestSupport.h"

#include <vector>

namespace cuetest {

// A workspace whose controller answers the status and warning questions as a test sets
// them, and records what cues hand it.
class StatusWorkspace : public TestWorkspace {
public:
    struct Change {
        QString cueID;
        QString name;
        bool immediate = false;
    };

    void noteCueStatusChange(const CuePtr& cue, const QString& kindOfChange, bool immediate) override
    {
        changes.push_back({cue ? cue->uniqueID() : QString(), kindOfChange, immediate});
    }
    bool usesHotKey(const OrvHotKey& hotKey) const override
    {
        return !hotKey.isEmpty() && std::find(keys.begin(), keys.end(), hotKey) != keys.end();
    }
    TovraWarningPtr fileTargetWarning() override { return fileTargets; }
    void performWarningAction(const TovraWarningPtr& warning) override { actions.push_back({1, warning}); }
    QString nameForWarningAction(const TovraWarningPtr&) const override { return QStringLiteral("Inspect Cue"); }
    void performSecondWarningAction(const TovraWarningPtr& warning) override { actions.push_back({2, warning}); }
    QString nameForSecondWarningAction(const TovraWarningPtr&) const override { return QStringLiteral("second"); }
    QList<TovraWarningPtr> warningsForSource(const Cue& source) const override { return listed.value(source.uniqueID()); }

    // The names handed on for the cue, in order.
    QStringList namesFor(const QString& cueID, const QString& name = QString()) const
    {
        QStringList names;
        for (const Change& change : changes) {
            if (change.cueID == cueID && (name.isEmpty() || change.name == name)) {
                names.append(change.name);
            }
        }
        return names;
    }

    std::vector<Change> changes;
    std::vector<OrvHotKey> keys;
    TovraWarningPtr fileTargets = TovraWarning::create();
    std::vector<std::pair<int, TovraWarningPtr>> actions;
    QMap<QString, QList<TovraWarningPtr>> listed;
};

// A playlist whose crossfade numbers, minimum child duration and own duration a test
// chooses; as a cue list, it answers its playback positions.
class PlaylistTestCue : public TestGroupCue {
public:
    static QString archiveClassName() { return QStringLiteral("PlaylistTestCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("PlaylistTestCue"), QStringLiteral("TestGroupCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<PlaylistTestCue>(); }
    static std::shared_ptr<PlaylistTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<PlaylistTestCue>(coder); }

    double playlistInFadeDuration() const override { return fadeIn; }
    double playlistOutFadeDuration() const override { return fadeOut; }
    double playlistChildMinimumDuration() const override { return minimumChild; }
    double duration() const override { return ownDuration; }
    CuePtr playbackPosition() const override { return playback; }
    QString primaryPlaybackPositionID() const override { return primaryID; }

    double fadeIn = 0.0;
    double fadeOut = 0.0;
    double minimumChild = 0.0;
    double ownDuration = 0.0;
    QString primaryID;
};

// A cue whose action reports the progress and running state a test sets, and may run
// without end in a playlist.
class ProgressTestCue : public ActionTestCue {
public:
    static QString archiveClassName() { return QStringLiteral("ProgressTestCue"); }
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("ProgressTestCue"), QStringLiteral("ActionTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<ProgressTestCue>(); }
    static std::shared_ptr<ProgressTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ProgressTestCue>(coder); }

    float percentActionComplete() const override { return progress; }
    bool infiniteCueInPlaylist() const override { return endless; }
    bool isActionTailingOut() const override { return tailingOut; }
    bool isActionLoaded() const override { return actionLoaded; }

    float progress = 0.0F;
    bool endless = false;
    bool tailingOut = false;
    bool actionLoaded = false;
};

// --- Warning codes, for the tests of cue types' warnings -----------------------------------
inline std::vector<unsigned> codesOf(const QList<TovraWarningPtr>& warnings)
{
    std::vector<unsigned> codes;
    for (const TovraWarningPtr& warning : warnings) {
        codes.push_back(warning->code());
    }
    return codes;
}

}  // namespace cuetest
