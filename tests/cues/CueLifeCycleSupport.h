/*
 * Gives the life-cycle tests cues that can be observed and a clock that is moved by hand. The cue
 * types record what the Cue base asks of them, and the group type also records what its children
 * ask, so a test can check the order of calls as well as the final state. The fixture builds cues
 * in a test workspace, keeps them alive until the test is over and rebuilds their timing from the
 * log. Groups built without the fixture are not in its list of made cues, so a test has to undo
 * their links itself.
 */
#pragma once

#include "cues/Cue.h"
#include "cues/CueContainer.h"
#include "cues/CueTestSupport.h"
#include "cues/MemoCue.h"
#include "cues/WaitCue.h"
#include "core/OrvEnvironment.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/ManualApplicationTimeline.h"
#include "timeline/OrvManualClock.h"
#include "timeline/Timeline.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace cuetest {

// A cue type whose action plays until stopped and records every hook it is given.
class ActionTestCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("ActionTestCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("ActionTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<ActionTestCue>(); }
    static std::shared_ptr<ActionTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<ActionTestCue>(coder); }

    QString type() const override { return QStringLiteral("ActionTest"); }
    bool allowsEditingDuration() const override { return true; }
    double duration() const override { return m_duration; }
    void setDuration(double seconds) override
    {
        // The base hears of the change first; the copy kept here is what duration() answers with.
        Cue::setDuration(seconds);
        m_duration = seconds;
    }
    bool canDevamp() const override { return true; }
    bool isActionRunning() const override { return actionRunning; }
    bool isActionPanicking() const override { return panicking; }

    void actionLoadAt(double actionTime, const QVariantMap& userData) override
    {
        loads.push_back(actionTime);
        // A load without a token in its user data adds an empty string, so loads and loadTokens
        // stay the same length.
        loadTokens.push_back(userData.value(QStringLiteral("token")).toString());
    }
    void startAction(const TimelineTime& time) override
    {
        starts.push_back(time.seconds());
        // Sampled at the moment of the start, because a resume restarts the action while the cue
        // still counts as paused, and that can't be seen afterwards.
        startedPaused.push_back(isPaused());
        actionRunning = true;
    }
    void pauseAction(const TimelineTime&) override
    {
        calls.append(QStringLiteral("pause"));
        // isActionRunning answers from this flag, so leaving it set would make a paused action
        // look as if it were still playing.
        actionRunning = false;
    }
    void hardPauseAction(const TimelineTime&) override
    {
        calls.append(QStringLiteral("hardPause"));
        actionRunning = false;
    }
    void stopAction() override
    {
        calls.append(QStringLiteral("stop"));
        actionRunning = false;
    }
    // Only records the call. The running flag is left to stopAction, which the tests expect to
    // come first in every hard stop.
    void hardStopAction() override { calls.append(QStringLiteral("hardStop")); }
    void resetAction() override { calls.append(QStringLiteral("reset")); }
    void panicActionInTime(double seconds) override
    {
        // Recorded before the base is called, because the base stops the cue at once and "stop"
        // has to follow "panic" in the list.
        calls.append(QStringLiteral("panic %1").arg(seconds));
        Cue::panicActionInTime(seconds);
    }
    void devamp() override { calls.append(QStringLiteral("devamp")); }
    bool isActionCrossfadingOut() const override { return crossfadingOut; }
    void prepareToCrossfadeIn(const std::shared_ptr<Fade>& fade) override { crossfadeIn = fade; }
    void prepareToCrossfadeOut(const std::shared_ptr<Fade>& fade) override { crossfadeOut = fade; }
    void startCrossfadeOut(const TimelineTime& time) override
    {
        crossfadeOutStarts.push_back(time.seconds());
        // Stays set for the rest of the cue's life unless a test clears it, since stopAction and
        // resetAction leave it alone.
        crossfadingOut = true;
    }

    bool actionRunning = false;
    bool crossfadingOut = false;
    // The fades a playlist handed over last, and the times their fade-outs were started.
    std::shared_ptr<Fade> crossfadeIn;
    std::shared_ptr<Fade> crossfadeOut;
    std::vector<double> crossfadeOutStarts;
    // Set by a test by hand; panicActionInTime does not touch it. That lets a test hold a cue in
    // the panicking state for as long as it needs.
    bool panicking = false;
    std::vector<double> starts;
    // Runs parallel to starts: entry i tells whether the cue was paused when start i happened.
    std::vector<bool> startedPaused;
    std::vector<double> loads;
    QStringList loadTokens;
    QStringList calls;

private:
    double m_duration = 0.0;
};

// A cue that triggers its target from its action with the act's time.
class StartTestCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("StartTestCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("StartTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<StartTestCue>(); }
    static std::shared_ptr<StartTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<StartTestCue>(coder); }

    QString type() const override { return QStringLiteral("Start"); }
    bool hasCueTargets() const override { return true; }
    bool canHandleCue(const Cue&) const override { return true; }
    void startAction(const TimelineTime& time) override
    {
        if (CuePtr target = currentCueTarget()) {
            // The act's own time is handed on instead of a new reading of the clock, so a chain
            // without waits keeps one nominal time. The 4 is the trigger source, by which tests
            // recognise these triggers in workspace.triggers.
            target->trigger(time, 4);
        }
    }
};

// A group cue for tests: children in order, a mode, playlist settings, and a record of
// what its children asked of it.
class TestGroupCue : public Cue, public CueContainer {
public:
    static QString archiveClassName() { return QStringLiteral("TestGroupCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("TestGroupCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<TestGroupCue>(); }
    static std::shared_ptr<TestGroupCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<TestGroupCue>(coder); }

    static std::shared_ptr<TestGroupCue> make(int mode)
    {
        // The group gets no name, ID or workspace here; the fixture's list() adds those.
        auto group = create<TestGroupCue>();
        group->mode = mode;
        return group;
    }
    void add(const CuePtr& child)
    {
        children.append(child);
        // shared_from_this needs a group that a shared pointer already owns, so children are added
        // after make() and not during construction.
        child->setParent(std::dynamic_pointer_cast<CueContainer>(shared_from_this()));
    }

    QString type() const override { return QStringLiteral("Group"); }
    int groupMode() const override { return mode; }
    bool isGroup() const override { return true; }
    bool isActionRunning() const override
    {
        // A group has no action of its own: it runs while at least one child runs, and an empty
        // group does not. Starting a child is therefore enough to make a later trigger of the
        // group a second trigger.
        return std::any_of(children.begin(), children.end(), [](const CuePtr& child) { return child->isRunning(); });
    }
    bool isRoot() const override { return root; }
    // The mode number alone decides the kind: 0 is a list, 3 a timeline, 5 a cart and 6 a
    // playlist. With another number all four questions are answered with false.
    bool isCueList() const override { return mode == 0; }
    bool isCueCart() const override { return mode == 5; }
    bool isTimeline() const override { return mode == 3; }
    bool isPlaylist() const override { return mode == 6; }
    bool playlistLoop() const override { return loop; }
    bool playlistCrossfade() const override { return crossfade; }
    double playlistInFadeDuration() const override { return 1.0; }
    double playlistOutFadeDuration() const override { return 1.0; }
    double playlistOffsetTime() const override { return offset; }

    QList<CuePtr> cues() const override { return children; }
    std::uint64_t countOfCues() const override { return static_cast<std::uint64_t>(children.size()); }
    QList<CuePtr> flattenedCues() const override
    {
        QList<CuePtr> all;
        for (const CuePtr& child : children) {
            // Each child comes directly before its own descendants, so the result is in
            // depth-first order.
            all.append(child);
            all.append(child->flattenedCues());
        }
        return all;
    }
    CuePtr cueBefore(const Cue& cue) const override
    {
        const qsizetype i = indexOf(cue);
        // Gives null for the first child and also for a cue that is not in this group, where the
        // index is -1.
        return i > 0 ? children.at(i - 1) : nullptr;
    }
    CuePtr cueAfter(const Cue& cue) const override
    {
        const qsizetype i = indexOf(cue);
        // The test for a negative index matters: for a cue from elsewhere, -1 + 1 would be 0 and
        // the first child would be returned.
        return i >= 0 && i + 1 < children.size() ? children.at(i + 1) : nullptr;
    }
    // A cart is four columns wide and filled row by row, so the child at index 6 is in row 1,
    // column 2. The cue must be a child of the cart, as the index is converted to unsigned without
    // a check.
    unsigned rowForCue(const Cue& cue) const override { return mode == 5 ? static_cast<unsigned>(indexOf(cue)) / 4 : 0; }
    unsigned columnForCue(const Cue& cue) const override { return mode == 5 ? static_cast<unsigned>(indexOf(cue)) % 4 : 0; }
    CuePtr cueInPlaylistAfter(const Cue& cue) const override
    {
        const qsizetype i = indexOf(cue);
        const qsizetype n = children.size();
        // Tries the children after the cue in order. With three children and the last one given, a
        // looping playlist tries indexes 0, 1 and 2, so the cue itself is the last resort; without
        // the loop the search ends at once. The test for a negative index also keeps an empty
        // group away from the division by n.
        for (qsizetype k = 1; i >= 0 && k <= n; ++k) {
            if (!loop && i + k >= n) {
                break;
            }
            const CuePtr& candidate = children.at((i + k) % n);
            if (candidate->isPlayableInPlaylist()) {
                return candidate;
            }
        }
        return nullptr;
    }
    CuePtr playlistPosition() const override { return position; }
    void setPlaylistPosition(const CuePtr& cue) override { position = cue; }
    void playlistCrossfadeToCue(const CuePtr& incoming, const CuePtr& outgoing, const TimelineTime&) override
    {
        asked.append(QStringLiteral("crossfade %1 from %2").arg(incoming ? incoming->name() : QStringLiteral("-"),
                                                                outgoing ? outgoing->name() : QStringLiteral("-")));
    }
    void playlistAdvanceNext(const TimelineTime&) override { asked.append(QStringLiteral("next")); }
    void playlistAdvancePrevious(const TimelineTime&) override { asked.append(QStringLiteral("previous")); }
    void soloCue(const CuePtr& lead, std::optional<double> seconds) override
    {
        // The -1 in the record means that no duration was given; the children then get 2 seconds.
        asked.append(QStringLiteral("solo %1 %2").arg(lead->name()).arg(seconds.value_or(-1)));
        for (const CuePtr& child : children) {
            // All the children are asked, including the lead if it is one of them, so sparing the
            // lead is up to soloActionCue.
            child->soloActionCue(lead, seconds.value_or(2.0));
        }
    }
    void duckForLeadCue(const CuePtr& lead, float level, float seconds) override
    {
        asked.append(QStringLiteral("duck %1 %2 %3").arg(lead->name()).arg(level).arg(seconds));
    }
    void setPlaybackPosition(const CuePtr& cue) override { playback = cue; }
    void markAllCuesUnusedForRandomPlayback() override { asked.append(QStringLiteral("unused")); }
    void warningsNeedRefresh() override
    {
        Cue::warningsNeedRefresh();
        asked.append(QStringLiteral("warnings"));
    }

    int mode = 0;
    bool root = false;
    bool loop = false;
    bool crossfade = false;
    double offset = 0.0;
    QList<CuePtr> children;
    CuePtr position;
    CuePtr playback;
    QStringList asked;

private:
    qsizetype indexOf(const Cue& cue) const
    {
        for (qsizetype i = 0; i < children.size(); ++i) {
            // Compares addresses, so another cue with the same name or ID is not taken for this
            // one.
            if (children.at(i).get() == &cue) {
                return i;
            }
        }
        return -1;
    }
};

// The application timeline on a manual clock, running, with its worker, and a workspace.
class LifeCycleFixture : public ::testing::Test, protected tovratest::ManualApplicationTimeline {
protected:
    void SetUp() override
    {
        // Read before the level is changed, so that TearDown can put it back for tests that run
        // later in the same process.
        previousLogLevel = OrvEnvironment::logLevel();
        OrvEnvironment::setLogLevel(3);
        startApplicationTimeline();
    }
    void TearDown() override
    {
        // The timeline stops first, so that callbacks still scheduled do not meet cues that are
        // losing their parents.
        stopApplicationTimeline();
        for (const CuePtr& cue : made) {
            // Clears the upward links of the cues from make() and list(), including those that
            // were added to a group built directly with TestGroupCue::make.
            cue->setParent({});
        }
        OrvEnvironment::setLogLevel(previousLogLevel);
    }

    template <typename T>
    std::shared_ptr<T> make(const QString& name)
    {
        auto cue = Cue::create<T>();
        cue->setName(name);
        // The count of cues made so far keeps the IDs apart when a loop reuses a name: "A-0", then
        // "A-1".
        cue->setUniqueID(QStringLiteral("%1-%2").arg(name).arg(made.size()));
        cue->setWorkspace(&workspace);
        made.push_back(cue);
        return cue;
    }
    // A cue list holding the cues, known to the workspace as their list.
    std::shared_ptr<TestGroupCue> list(const QList<CuePtr>& cues, int mode = 0)
    {
        auto group = TestGroupCue::make(mode);
        group->setName(QStringLiteral("list"));
        group->setUniqueID(QStringLiteral("list-%1").arg(made.size()));
        group->setWorkspace(&workspace);
        made.push_back(group);
        for (const CuePtr& cue : cues) {
            group->add(cue);
            // The parent link alone is not enough: the workspace looks up a cue's list by the
            // cue's ID.
            workspace.lists.insert(cue->uniqueID(), group);
        }
        return group;
    }


    // The life-cycle phases of the cue in the log, as "start", "act" and "continue" with
    // their nominal times relative to `origin`.
    std::vector<std::pair<std::string, double>> phases(const tovratest::LogCapture& log, const Cue& cue, double origin) const
    {
        // Captures the phase, the cue's description and the nominal time in seconds. The anchor
        // and the three spaces keep out messages that merely mention a phase, and an audition
        // counts like a normal run.
        static const QRegularExpression line(
            QStringLiteral("^   (?:audition )?(start|callBackToAct|callBackToContinue) (.*) at time <TimelineTime ([-0-9.]+) "));
        std::vector<std::pair<std::string, double>> result;
        for (const QString& message : log.messages()) {
            const QRegularExpressionMatch match = line.match(message);
            // The whole description has to match, so the lines of other cues in the same log are
            // passed over.
            if (!match.hasMatch() || match.captured(2) != cue.description()) {
                continue;
            }
            const QString kind = match.captured(1);
            const std::string phase = kind == QStringLiteral("start") ? "start"
                : kind == QStringLiteral("callBackToAct")            ? "act"
                                                                      : "continue";
            // Rounded to milliseconds, because subtracting the origin leaves small floating-point
            // errors and the tests compare the pairs exactly.
            result.emplace_back(phase, std::round((match.captured(3).toDouble() - origin) * 1000.0) / 1000.0);
        }
        return result;
    }

    int previousLogLevel = 0;
    // Declared before made and so destroyed after it: the cues were given this object's address
    // and must not outlive it.
    TestWorkspace workspace;
    // Holds the cues until the fixture goes, even when a test's own pointer leaves its scope with
    // callbacks still scheduled.
    std::vector<CuePtr> made;
};

using Phases = std::vector<std::pair<std::string, double>>;

}  // namespace cuetest
