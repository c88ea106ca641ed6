// Each group mode driven through the cues' own life cycle on a manual clock: which
// children fire, with which trigger source and when; and what each mode reports of its
// duration, progress and flags.

#include "cues/CueLifeCycleSupport.h"
#include "cues/CueTriggerSource.h"
#include "cues/GroupCue.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace cuetest;
using tovratest::LogCapture;

namespace {

// Children of the group under test: A waits 1 s, B has a pre-wait of 0.5 s and waits 2 s,
// C is a memo with a pre-wait of 0.25 s. None continues by itself.
class GroupModes : public LifeCycleFixture {
protected:
    std::shared_ptr<GroupCue> groupOf(int mode)
    {
        auto g = make<GroupCue>(QStringLiteral("G"));
        g->setGroupMode(mode);
        a = make<WaitCue>(QStringLiteral("A"));
        a->setDuration(1.0);
        b = make<WaitCue>(QStringLiteral("B"));
        b->setPreWait(0.5);
        b->setDuration(2.0);
        c = make<MemoCue>(QStringLiteral("C"));
        c->setPreWait(0.25);
        for (const CuePtr& child : {CuePtr(a), CuePtr(b), CuePtr(c)}) {
            EXPECT_FALSE(g->addCue(child).has_value());
        }
        if (mode == GroupCue::ModeCueList) {
            g->setPlaybackPosition(a);
        }
        return g;
    }

    // The times at which each child's action started, relative to the origin.
    std::map<QString, std::vector<double>> acts(const LogCapture& log, double origin) const
    {
        std::map<QString, std::vector<double>> result;
        for (const CuePtr& child : {CuePtr(a), CuePtr(b), CuePtr(c)}) {
            for (const auto& [phase, time] : phases(log, *child, origin)) {
                if (phase == "act") {
                    result[child->name()].push_back(time);
                }
            }
        }
        return result;
    }
    // The trigger sources the workspace logged for the cue.
    std::vector<unsigned> sourcesOf(const CuePtr& cue) const
    {
        std::vector<unsigned> sources;
        for (const auto& [uniqueID, source] : workspace.triggers) {
            if (uniqueID == cue->uniqueID()) {
                sources.push_back(source);
            }
        }
        return sources;
    }

    std::shared_ptr<WaitCue> a;
    std::shared_ptr<WaitCue> b;
    std::shared_ptr<MemoCue> c;
};

using Acts = std::map<QString, std::vector<double>>;

TEST_F(GroupModes, EachModeFiresItsChildrenInOrderAndTime)
{
    struct Case {
        int mode;
        Acts acts;
        // The source each fired child was triggered with.
        std::map<QString, std::vector<unsigned>> sources;
    };
    const std::vector<Case> cases{
        {GroupCue::ModeCueList, {{QStringLiteral("A"), {0.0}}}, {{QStringLiteral("A"), {CueTriggerSourceCueList}}}},
        // The group continues into its first child.
        {GroupCue::ModeStartFirstAndEnter, {{QStringLiteral("A"), {0.0}}},
         {{QStringLiteral("A"), {CueTriggerSourceFollowContinue}}}},
        {GroupCue::ModeStartFirstAndGo, {{QStringLiteral("A"), {0.0}}}, {{QStringLiteral("A"), {CueTriggerSourceGroup}}}},
        // Every child at once; each pre-wait counts from the group's start.
        {GroupCue::ModeTimeline,
         {{QStringLiteral("A"), {0.0}}, {QStringLiteral("B"), {0.5}}, {QStringLiteral("C"), {0.25}}},
         {{QStringLiteral("A"), {CueTriggerSourceGroup}},
          {QStringLiteral("B"), {CueTriggerSourceGroup}},
          {QStringLiteral("C"), {CueTriggerSourceGroup}}}},
        // A cart's children are fired one by one, never by the cart.
        {GroupCue::ModeCart, {}, {}},
        // One after the other: A ends at 1, B acts after its pre-wait and ends at 3.5.
        {GroupCue::ModePlaylist,
         {{QStringLiteral("A"), {0.0}}, {QStringLiteral("B"), {1.5}}, {QStringLiteral("C"), {3.75}}},
         {{QStringLiteral("A"), {CueTriggerSourceGroup}},
          {QStringLiteral("B"), {CueTriggerSourceFollowContinue}},
          {QStringLiteral("C"), {CueTriggerSourceFollowContinue}}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mode);
        workspace.triggers.clear();
        auto g = groupOf(test.mode);
        LogCapture log;
        const double t0 = now();
        g->trigger(CueTriggerSourceGo);
        advance(6.0);
        EXPECT_EQ(acts(log, t0), test.acts);
        for (const CuePtr& child : {CuePtr(a), CuePtr(b), CuePtr(c)}) {
            const auto expected = test.sources.find(child->name());
            EXPECT_EQ(sourcesOf(child), expected == test.sources.end() ? std::vector<unsigned>{} : expected->second)
                << child->name().toStdString();
            EXPECT_FALSE(child->isRunning()) << child->name().toStdString();
        }
        EXPECT_FALSE(g->isRunning());
        EXPECT_EQ(g->randomIndex(), -1);
    }
}

TEST_F(GroupModes, ARandomGroupFiresOneChildAndEachOnceARound)
{
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE(trial);
        auto g = groupOf(GroupCue::ModeRandom);
        QStringList fired;
        for (int round = 0; round < 3; ++round) {
            LogCapture log;
            g->trigger(CueTriggerSourceGo);
            advance(4.0);
            const Acts acted = acts(log, now());
            ASSERT_EQ(acted.size(), 1U) << "one child per start";
            const QString name = acted.begin()->first;
            fired.append(name);
            const CuePtr child = name == QStringLiteral("A") ? CuePtr(a) : name == QStringLiteral("B") ? CuePtr(b) : CuePtr(c);
            EXPECT_EQ(sourcesOf(child), std::vector<unsigned>{CueTriggerSourceGroup});
            workspace.triggers.clear();
        }
        fired.sort();
        EXPECT_EQ(fired, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        EXPECT_EQ(g->usedIndices(), QVariantMap()) << "the round is complete";
    }
}

TEST_F(GroupModes, ARandomGroupWithNothingToChooseFiresNothingAndForgetsItsHistory)
{
    // No child armed.
    auto g = groupOf(GroupCue::ModeRandom);
    for (const CuePtr& child : g->cues()) {
        child->setArmed(false);
    }
    LogCapture log;
    g->trigger(CueTriggerSourceGo);
    advance(4.0);
    EXPECT_TRUE(acts(log, now()).empty());
    EXPECT_EQ(g->randomIndex(), -1);
    EXPECT_EQ(g->validRandomIndexCount(), 0);

    // Every armed child already chosen or running: the history starts afresh.
    auto h = groupOf(GroupCue::ModeRandom);
    c->setArmed(false);
    h->setUsedIndices(QVariantMap{{QStringLiteral("0"), 0}, {QStringLiteral("1"), 1}});
    h->actionLoadAt(0.0, {});
    EXPECT_EQ(h->randomIndex(), -1);
    EXPECT_EQ(h->usedIndices(), QVariantMap());
    h->actionLoadAt(0.0, {});
    EXPECT_TRUE(h->randomIndex() == 0 || h->randomIndex() == 1);

    // The only armed child comes again once it has ended.
    auto single = groupOf(GroupCue::ModeRandom);
    b->setArmed(false);
    c->setArmed(false);
    for (int round = 0; round < 3; ++round) {
        LogCapture each;
        single->trigger(CueTriggerSourceGo);
        advance(2.0);
        EXPECT_EQ(acts(each, now()).count(QStringLiteral("A")), 1U) << round;
    }
}

TEST_F(GroupModes, TheRepeatGuardComparesWithTheLoadThatChoseTheFiredChild)
{
    auto g = groupOf(GroupCue::ModeRandom);
    g->setLastRandomIndex(1);
    g->setUsedIndices(QVariantMap());
    struct Case {
        std::int64_t previousCount;
        bool lastMayRepeat;
    };
    for (const Case& test : {Case{2, false}, Case{1, true}, Case{0, true}}) {
        g->setValidRandomIndexCount(test.previousCount);
        EXPECT_EQ(g->validRandomIndex(1), test.lastMayRepeat) << test.previousCount;
        EXPECT_TRUE(g->validRandomIndex(0));
    }
    EXPECT_FALSE(g->validRandomIndex(-1));
    EXPECT_FALSE(g->validRandomIndex(3));
    g->setUsedIndices(QVariantMap{{QStringLiteral("0"), 0}});
    EXPECT_FALSE(g->validRandomIndex(0));
}

TEST_F(GroupModes, DurationsAndInstantaneousPerMode)
{
    struct Case {
        int mode;
        double duration;
        bool instantaneous;
    };
    // Timeline: the longest pre-wait plus duration (B: 2.5); playlist: the sum (1 + 2.5 + 0.25).
    for (const Case& test : {Case{0, 0.0, true}, Case{1, 0.0, true}, Case{2, 0.0, true}, Case{3, 2.5, false},
                             Case{4, 0.0, true}, Case{5, 0.0, true}, Case{6, 3.75, false}}) {
        auto g = groupOf(test.mode);
        EXPECT_DOUBLE_EQ(g->duration(), test.duration) << test.mode;
        EXPECT_EQ(g->instantaneousCue(), test.instantaneous) << test.mode;
    }
}

TEST_F(GroupModes, LongestSequencePerMode)
{
    struct Case {
        int mode;
        double seconds;
    };
    // With a group pre-wait of 0.5 s: a start-first group runs into its first child (A,
    // 1 s), a timeline as long as B (2.5 s), a playlist its whole length (3.75 s); random
    // groups and carts count only their own pre-wait, a cue list nothing.
    for (const Case& test : {Case{0, 0.0}, Case{1, 1.5}, Case{2, 1.5}, Case{3, 3.0}, Case{4, 0.5}, Case{5, 0.5}, Case{6, 4.25}}) {
        auto g = groupOf(test.mode);
        g->setPreWait(0.5);
        EXPECT_DOUBLE_EQ(g->maxTimeInCueSequence(), test.seconds) << test.mode;
    }
    auto skipped = groupOf(GroupCue::ModeTimeline);
    skipped->setArmed(false);
    skipped->setSkipIfDisarmed(true);
    EXPECT_DOUBLE_EQ(skipped->maxTimeInCueSequence(), 0.0);
}

TEST_F(GroupModes, ProgressOfATimelineFollowsItsLongestChild)
{
    auto g = groupOf(GroupCue::ModeTimeline);
    EXPECT_FLOAT_EQ(g->percentActionComplete(), 0.0F) << "not running";
    g->trigger(CueTriggerSourceGo);
    advance(0.25);
    // B: pre-wait 0.5 of a total of 2.5, half through its pre-wait.
    EXPECT_NEAR(g->percentActionComplete(), 0.1, 1e-6);
    advance(1.25);
    // B halfway through its action.
    EXPECT_NEAR(g->percentActionComplete(), 0.6, 1e-6);
    advance(2.0);
    EXPECT_FLOAT_EQ(g->percentActionComplete(), 0.0F) << "ended";
}

TEST_F(GroupModes, ProgressOfAPlaylistRunsOverItsWholeLength)
{
    auto g = groupOf(GroupCue::ModePlaylist);
    g->trigger(CueTriggerSourceGo);
    advance(1.875);
    EXPECT_NEAR(g->percentActionComplete(), 0.5, 1e-6);
    for (int mode : {0, 1, 2, 4, 5}) {
        EXPECT_FLOAT_EQ(groupOf(mode)->percentActionComplete(), 0.0F) << mode;
    }
}

TEST_F(GroupModes, FlagsAndAuditioningComeFromTheChildren)
{
    auto outer = groupOf(GroupCue::ModeStartFirstAndGo);
    auto inner = make<GroupCue>(QStringLiteral("Inner"));
    auto deep = make<MemoCue>(QStringLiteral("Deep"));
    ASSERT_FALSE(inner->addCue(deep).has_value());
    ASSERT_FALSE(outer->addCue(inner).has_value());
    EXPECT_FALSE(outer->isChildFlagged());
    deep->setFlagged(true);
    EXPECT_TRUE(outer->isChildFlagged());

    // An auditioning child makes the group audition until a child runs without.
    auto g = groupOf(GroupCue::ModeTimeline);
    a->setIsAuditioning(true);
    EXPECT_TRUE(g->isAuditioning());
    EXPECT_TRUE(g->isChildAuditioning());
    b->trigger(CueTriggerSourceGo);
    EXPECT_FALSE(g->isAuditioning()) << "the second child runs normally";
    EXPECT_TRUE(g->isChildAuditioning());
    b->hardStop();
    EXPECT_TRUE(g->isAuditioning());
    g->setIsAuditioning(false);
    EXPECT_TRUE(g->isAuditioning()) << "a group has no flag of its own";

    auto list = groupOf(GroupCue::ModeCueList);
    a->setIsAuditioning(true);
    EXPECT_FALSE(list->isAuditioning());
    EXPECT_TRUE(list->isChildAuditioning());
}

TEST_F(GroupModes, AGroupReachedAsACueBehavesAsAGroup)
{
    auto g = groupOf(GroupCue::ModeTimeline);
    Cue& cue = *g;
    EXPECT_EQ(cue.objectInCuesAtIndex(1), b);
    EXPECT_EQ(cue.objectInCuesAtIndex(3), nullptr);
    EXPECT_EQ(cue.indexOfCue(*c), 2);
    EXPECT_TRUE(cue.containsCue(*c));
    auto d = make<MemoCue>(QStringLiteral("D"));
    cue.insertObjectInCuesAtIndex(d, 0);
    EXPECT_EQ(g->objectInCuesAtIndex(0), d);
    EXPECT_EQ(d->parent().get(), static_cast<CueContainer*>(g.get()));
    cue.removeCue(*a);
    cue.removeObjectFromCuesAtIndex(99);
    EXPECT_EQ(g->cues(), (QList<CuePtr>{d, b, c}));
    EXPECT_FALSE(a->parent());
    cue.insertObjectInCuesAtIndex(g, 0);
    EXPECT_EQ(g->countOfCues(), 3U) << "a group never holds itself";
}

}  // namespace
