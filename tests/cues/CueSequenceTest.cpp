/*
 * Checks how cues follow one another and how time runs through them: next and previous cues,
 * playback positions, loading, elapsed times, waits and continue modes. The CueSequence tests
 * build cues and groups on a life-cycle fixture, drive them with loadAt(), start() or preview(),
 * move time on with advance() where needed, and read the results from the cues' getters and
 * records. The CueTiming and WaitCueTest tests need no fixture and work on cues made directly.
 * Several expectations turn on the difference between a stored value and the one the parent group
 * allows.
 */
#include "cues/CueLifeCycleSupport.h"
#include "cues/CueTriggerSource.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using namespace cuetest;
using tovratest::LogCapture;

namespace {

class CueSequence : public LifeCycleFixture {
protected:
    // Cues named by the letters, in one cue list, with the continue modes given.
    QList<std::shared_ptr<ActionTestCue>> cues(const QString& names, const QList<int>& modes)
    {
        // One cue is made per letter. The mode list may be shorter than the names, in which case
        // the remaining cues get mode 0, so "C" with an empty list gives a single cue that does
        // not continue.
        QList<std::shared_ptr<ActionTestCue>> result;
        QList<CuePtr> all;
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto cue = make<ActionTestCue>(names.mid(i, 1));
            cue->setContinueMode(i < modes.size() ? modes.at(i) : 0);
            result.append(cue);
            all.append(cue);
        }
        // The list becomes the parent of the cues and stays in the fixture so that a test can
        // question it too. Another call to cues() replaces it.
        cueList = list(all);
        return result;
    }
    std::shared_ptr<TestGroupCue> cueList;
};

// Turns a cue into its name, or "-" for null, so that a failed check prints readable names instead
// of pointers and a null result needs no check of its own.
QString nameOf(const CuePtr& cue)
{
    return cue ? cue->name() : QStringLiteral("-");
}

TEST_F(CueSequence, PlaybackPositionsSkipCuesReachedByContinuing)
{
    // A continues into B and B into C, where mode 0 ends the chain. The next position after A is
    // therefore D, the first cue not started by another. C is followed by D as well, and nothing
    // follows D or a null cue.
    const auto c = cues(QStringLiteral("ABCD"), {1, 2, 0, 0});
    EXPECT_EQ(nameOf(Cue::nextPlaybackPositionAfter(c[0])), QStringLiteral("D"));
    EXPECT_EQ(nameOf(Cue::nextPlaybackPositionAfter(c[2])), QStringLiteral("D"));
    EXPECT_EQ(nameOf(Cue::nextPlaybackPositionAfter(c[3])), QStringLiteral("-"));
    EXPECT_EQ(nameOf(Cue::previousPlaybackPositionBefore(c[3])), QStringLiteral("A")) << "the start of the chain before D";
    EXPECT_EQ(nameOf(Cue::nextPlaybackPositionAfter(nullptr)), QStringLiteral("-"));

    // Unlike playback positions, the sequence moves one neighbour at a time, whatever the continue
    // modes: from B it goes to C and back to A.
    EXPECT_EQ(nameOf(c[1]->nextCueInSequence()), QStringLiteral("C"));
    EXPECT_EQ(nameOf(c[1]->previousCueInSequence()), QStringLiteral("A"));
    EXPECT_EQ(nameOf(c[0]->previousCueInSequence()), QStringLiteral("-"));
    EXPECT_EQ(nameOf(cueList->nextCueInSequence()), QStringLiteral("-")) << "a sequence does not leave a cue list";

    // A disarmed and skipped cue is passed over both ways.
    c[2]->setArmed(false);
    c[2]->setSkipIfDisarmed(true);
    EXPECT_EQ(nameOf(c[1]->nextCueInSequence()), QStringLiteral("D"));
    EXPECT_EQ(nameOf(c[3]->previousCueInSequence()), QStringLiteral("B"));
}

TEST_F(CueSequence, GroupsAndPlaylists)
{
    // A group in mode 1 is followed by its first child that is not skipped; after the
    // last child of a timeline group comes the cue after the group.
    auto before = make<ActionTestCue>(QStringLiteral("before"));
    auto enter = TestGroupCue::make(1);
    enter->setName(QStringLiteral("enter"));
    auto skipped = make<ActionTestCue>(QStringLiteral("skipped"));
    skipped->setArmed(false);
    skipped->setSkipIfDisarmed(true);
    auto first = make<ActionTestCue>(QStringLiteral("first"));
    auto timelineGroup = TestGroupCue::make(3);
    timelineGroup->setName(QStringLiteral("timeline"));
    auto inner = make<ActionTestCue>(QStringLiteral("inner"));
    auto after = make<ActionTestCue>(QStringLiteral("after"));
    // The groups come from TestGroupCue::make() and not from the fixture's make(), so the test
    // adds them to `made` itself.
    made.push_back(enter);
    made.push_back(timelineGroup);
    list({before, enter, timelineGroup, after});
    enter->add(skipped);
    enter->add(first);
    timelineGroup->add(inner);

    // The list now reads: before, enter (skipped, first), timeline (inner), after. Entering the
    // first group passes over the disarmed and skipped child and lands on `first`.
    EXPECT_EQ(nameOf(enter->nextCueInSequence()), QStringLiteral("first"));
    // The step out to `after` is answered by the group and not by its last child: inner itself has
    // no next cue, as its parent is no playlist.
    EXPECT_EQ(nameOf(inner->nextCueInSequence()), QStringLiteral("-")) << "inner has no sibling and no playlist";
    EXPECT_EQ(nameOf(timelineGroup->nextCueInSequence()), QStringLiteral("after"));
    EXPECT_EQ(nameOf(timelineGroup->previousCueInSequence()), QStringLiteral("first"))
        << "the cue before a mode-1 group in sequence is its last child";

    // The cue after the last child of a looping playlist is its first playable child.
    // (Collected warnings would find this playlist of no length broken.)
    workspace.finishedLoading = false;
    auto playlist = TestGroupCue::make(6);
    made.push_back(playlist);
    playlist->loop = true;
    auto p1 = make<ActionTestCue>(QStringLiteral("p1"));
    auto p2 = make<ActionTestCue>(QStringLiteral("p2"));
    auto p3 = make<ActionTestCue>(QStringLiteral("p3"));
    // p1 is only disarmed, without skipIfDisarmed, and that is enough to make it unplayable in a
    // playlist. Wrapping forward from p3 therefore gives p2. Going back from p1 still wraps to the
    // last child, p3.
    p1->setArmed(false);
    playlist->add(p1);
    playlist->add(p2);
    playlist->add(p3);
    EXPECT_EQ(nameOf(p3->nextCueInSequence()), QStringLiteral("p2")) << "p1 is not playable";
    EXPECT_EQ(nameOf(p1->previousCueInSequence()), QStringLiteral("p3"));
    // With the loop off, the same question to p3 finds the end of the playlist.
    playlist->loop = false;
    EXPECT_EQ(nameOf(p3->nextCueInSequence()), QStringLiteral("-"));
    EXPECT_EQ(p2->nearestPlaylistParent(), std::dynamic_pointer_cast<CueContainer>(playlist));
    EXPECT_EQ(before->nearestPlaylistParent(), nullptr);
}

TEST_F(CueSequence, ContainerAnswersOfACueWithoutChildren)
{
    const auto cue = make<ActionTestCue>(QStringLiteral("lone"));
    // The largest 64-bit value means "not found" here, since 0 would be a valid index.
    EXPECT_EQ(cue->indexOfCue(*cue), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(cue->cues().isEmpty());
    EXPECT_EQ(cue->countOfCues(), 0u);
    EXPECT_EQ(cue->objectInCuesAtIndex(0), nullptr);
    EXPECT_EQ(cue->nextCue(), nullptr);
    EXPECT_EQ(cue->priorCue(), nullptr);
    EXPECT_EQ(cue->nextCueInSequence(), nullptr);
    EXPECT_EQ(cue->cartPosition(), (QVariantList{0u, 0u}));
    // There is nothing to remove, and the call only has to return without harm to the cue.
    cue->removeCue(*cue);
}

TEST_F(CueSequence, MaximumTimeOfASequence)
{
    struct Case {
        double durationA;
        double expected;
    };
    // A's action ends at pre-wait plus duration, while B starts after A's pre-wait and post-wait,
    // at 1 + 2 = 3, and ends at 6. With a duration of 10, A ends at 11 and is the later one. With
    // 4, A ends at 5, so B's 6 counts.
    const Case cases[] = {{10.0, 11.0}, {4.0, 6.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.durationA);
        const auto ab = cues(QStringLiteral("AB"), {1, 0});
        ab[0]->setPreWait(1.0);
        ab[0]->setDuration(c.durationA);
        ab[0]->setPostWait(2.0);
        ab[1]->setDuration(3.0);
        EXPECT_DOUBLE_EQ(ab[0]->maxTimeInCueSequence(), c.expected);
    }
    LogCapture log;
    // An entry under this key marks a calculation already under way, so the outer call refuses to
    // start and answers 0. Once the entry is gone, the inner call finds no dictionary to note its
    // visits in and answers 0 too. Each call logs its own error.
    OrvEnvironment::setObject(QVariantList(), QStringLiteral("TovraCuesVisitedInMaxTimeCalculation"));
    const auto lone = make<ActionTestCue>(QStringLiteral("lone"));
    EXPECT_EQ(lone->maxTimeInCueSequence(), 0.0);
    OrvEnvironment::setObject(QVariant(), QStringLiteral("TovraCuesVisitedInMaxTimeCalculation"));
    EXPECT_EQ(lone->maxTimeInAnyCueSequence(), 0.0);
    EXPECT_EQ(log.messages(TLogLevel::Error),
              (QStringList{QStringLiteral("Error: must not call maxTimeInCueSequence recursively."),
                           QStringLiteral("Error: no dictionary of visited cues available when traversing cue sequences.")}));
}

TEST_F(CueSequence, LoadingCarriesThePositionAlongTheSequence)
{
    const auto ab = cues(QStringLiteral("AB"), {1, 0});
    ab[0]->setPreWait(1.0);
    ab[0]->setPostWait(2.0);
    // The position counts from the start of A's pre-wait. The pre-wait uses 1 of the 5 seconds and
    // leaves 4 for the action. B begins 3 seconds in, after pre-wait and post-wait, and so gets 2.
    ab[0]->loadAt(5.0);
    EXPECT_EQ(ab[0]->loadTime(), 5.0);
    EXPECT_EQ(ab[0]->loads, std::vector<double>{4.0}) << "the action time";
    EXPECT_EQ(ab[1]->loadTime(), 2.0) << "5 − 1 − 2";
    EXPECT_TRUE(ab[0]->isLoaded());

    // One pass reaches each cue once, even when the sequence meets a cue again.
    const auto c = cues(QStringLiteral("C"), {});
    // Both calls carry the same token, so the second counts as part of the same pass and its
    // position of 2.0 is dropped.
    c[0]->loadAtUserData(1.0, {{QStringLiteral("token"), QStringLiteral("pass")}});
    c[0]->loadAtUserData(2.0, {{QStringLiteral("token"), QStringLiteral("pass")}});
    EXPECT_EQ(c[0]->loadTime(), 1.0);
}

TEST_F(CueSequence, LoadingRules)
{
    // `loadTime` is the position the cue should report afterwards, empty if it took none.
    // `actionLoads` is how often the action itself was loaded, which can differ: a preview takes
    // position 4.0 with no action load.
    struct Case {
        const char* name;
        std::function<void(ActionTestCue&)> act;
        std::optional<double> loadTime;
        std::size_t actionLoads;
    };
    // Each row runs on a new cue. Loading to 0 a second time adds no action load, so the count
    // stays at 1. loadActionAt(2.0) with a pre-wait of 3 reports 5.0, because load times include
    // the pre-wait. In the last row the single load comes from start(); the later loadAt(3.0)
    // leaves the load time empty.
    const Case cases[] = {
        {"a negative position loads to 0", [](ActionTestCue& c) { c.loadAt(-3.0); }, 0.0, 1},
        {"never loaded: a load to 0 loads", [](ActionTestCue& c) { c.load(); }, 0.0, 1},
        {"loading to 0 again only tells", [](ActionTestCue& c) { c.load(); c.load(); }, 0.0, 1},
        {"an automatic pass at 0 loads only auto-load cues",
         [](ActionTestCue& c) { c.loadAtUserData(0.0, {{QStringLiteral("token"), QStringLiteral("t")}}); }, std::nullopt, 0},
        {"a disarmed cue is not loaded", [](ActionTestCue& c) { c.setArmed(false); c.loadAt(2.0); }, std::nullopt, 0},
        {"loadActionAt adds the pre-wait", [](ActionTestCue& c) { c.setPreWait(3.0); c.loadActionAt(2.0); }, 5.0, 1},
        {"a preview takes the position only",
         [](ActionTestCue& c) { c.previewLoadAt(4.0, false); }, 4.0, 0},
        {"a running cue is not reloaded", [](ActionTestCue& c) { c.start(); c.loadAt(3.0); }, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cue = make<ActionTestCue>(QStringLiteral("L"));
        c.act(*cue);
        EXPECT_EQ(cue->loadTime(), c.loadTime);
        EXPECT_EQ(cue->loads.size(), c.actionLoads);
        // Stopping matters most for the row that starts its cue, which would otherwise still be
        // running when the next row begins.
        cue->stop();
    }

    // A disarmed cue still passes the load on.
    const auto ab = cues(QStringLiteral("AB"), {1, 0});
    // A has no waits, so the whole 2.0 reaches B even though A takes no load time of its own.
    ab[0]->setArmed(false);
    ab[0]->loadAt(2.0);
    EXPECT_FALSE(ab[0]->loadTime());
    EXPECT_EQ(ab[1]->loadTime(), 2.0);
    // loadAt() was given no token, yet B received one that is not empty, so the pass is given a
    // token before it is handed on.
    EXPECT_TRUE(ab[1]->loadTokens.first().size() > 0);

    // Arming a loaded cue reloads it at its load time.
    ab[1]->loads.clear();
    ab[1]->setArmed(false);
    ab[1]->setArmed(true);
    EXPECT_EQ(ab[1]->loads, std::vector<double>{}) << "same position, same audition: nothing changed";

    LogCapture log;
    // An empty position and a NaN are treated alike, with one error each and nothing loaded.
    // loadActionAt() checks for an empty time itself and words its error differently, and the list
    // also fixes the order of the three messages.
    ab[0]->loadAt(std::nullopt);
    ab[0]->loadAt(std::numeric_limits<double>::quiet_NaN());
    ab[0]->loadActionAt(std::nullopt);
    EXPECT_EQ(log.messages(TLogLevel::Error),
              (QStringList{QStringLiteral("Error: no time when trying to load: %1").arg(ab[0]->description()),
                           QStringLiteral("Error: no time when trying to load: %1").arg(ab[0]->description()),
                           QStringLiteral("Error: time was nil when trying to loadActionAt: %1").arg(ab[0]->description())}));
}

TEST_F(CueSequence, PreviewPlaysTheActionOnly)
{
    auto cue = make<ActionTestCue>(QStringLiteral("P"));
    cue->setPreWait(5.0);
    cue->setDuckOthers(true);
    const auto group = list({cue});
    // The callback captures this counter by reference. The observer is declared after it and is
    // therefore destroyed first, so the callback cannot outlive the counter.
    int synced = 0;
    OrvNotificationObserver observer = OrvNotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TovraStartSyncedActions"), workspace.notificationObject(), [&](const OrvNotification&) { ++synced; });
    cue->preview();
    EXPECT_EQ(cue->starts.size(), 1u) << "no pre-wait";
    EXPECT_EQ(synced, 1);
    EXPECT_FALSE(group->asked.contains(QStringLiteral("duck P 1 1"))) << "no ducking of others";
    // Nothing is waiting on the timeline, so neither the 5-second pre-wait nor any later step was
    // scheduled.
    EXPECT_EQ(timeline->numberOfScheduledCallbacks(), 0);
    EXPECT_NEAR(cue->preWaitElapsed(), 0.0, 1e-9) << "no running token: the pre-wait reads as not begun";
    EXPECT_TRUE(cue->isRunning());
}

TEST_F(CueSequence, ElapsedTimes)
{
    auto cue = make<ActionTestCue>(QStringLiteral("E"));
    cue->setPreWait(5.0);
    cue->setDuration(10.0);
    cue->setPostWait(1.0);
    // A position of 3 lies inside the pre-wait of 5, so all of it counts there and the action and
    // the post-wait read 0.
    cue->loadAt(3.0);
    EXPECT_DOUBLE_EQ(cue->preWaitElapsed(), 3.0);
    EXPECT_DOUBLE_EQ(cue->actionElapsed(), 0.0);
    EXPECT_DOUBLE_EQ(cue->postWaitElapsed(), 0.0);
    cue->stop();

    cue->setPostWait(2.5);
    cue->start();
    // Seven seconds in, the pre-wait is used up at 5 and action and post-wait have both run for 2.
    // That is 2 / 2.5 = 0.8 of the post-wait, and 7 of the 15 seconds made up of pre-wait and
    // duration.
    advance(7.0);
    EXPECT_NEAR(cue->preWaitElapsed(), 5.0, 1e-6);
    EXPECT_NEAR(cue->actionElapsed(), 2.0, 1e-6);
    EXPECT_NEAR(cue->postWaitElapsed(), 2.0, 1e-6);
    EXPECT_NEAR(cue->percentPostWaitElapsed(), 0.8, 1e-6);
    EXPECT_NEAR(cue->percentTotalRunningTimeElapsed(), 7.0 / 15.0, 1e-6);
    // The post-wait ended at 7.5, so at 8 seconds the cue has already continued, and the post-wait
    // reads 0 instead of staying at 2.5.
    advance(1.0);
    EXPECT_NEAR(cue->postWaitElapsed(), 0.0, 1e-6) << "the continue took the running token";
    EXPECT_NEAR(cue->actionElapsed(), 3.0, 1e-6) << "the action plays on";
    // At 28 seconds the plain difference would be 23, well past the duration of 10.
    advance(20.0);
    EXPECT_NEAR(cue->actionElapsed(), 10.0, 1e-6) << "limited to the duration";
}

TEST_F(CueSequence, NumbersAreUniqueInTheWorkspace)
{
    auto a = make<ActionTestCue>(QStringLiteral("A"));
    auto b = make<ActionTestCue>(QStringLiteral("B"));
    // Uniqueness is judged among the cues the workspace knows by number, so both are put there
    // before any number is set.
    workspace.numbered = {a, b};
    a->setNumber(QStringLiteral("1"));
    // The cue that asks for a number already taken ends up with none.
    b->setNumber(QStringLiteral("1"));
    EXPECT_EQ(b->number(), QStringLiteral(""));
    b->setNumber(QStringLiteral("2"));
    // A null or empty number is not held to the rule, so both cues may be without one at the same
    // time.
    b->setNumber(QString());
    a->setNumber(QStringLiteral(""));
    EXPECT_EQ(b->number(), QStringLiteral(""));
    EXPECT_EQ(a->number(), QStringLiteral(""));
}

TEST(CueTriggerSources, Names)
{
    // 15 lies just past the last named source and has to give an empty string, as 0 does.
    // 4000000000 does not fit a signed 32-bit integer and would expose a range check made with
    // signed numbers.
    const std::pair<unsigned, const char*> cases[] = {{0, ""},  {1, "GO"},        {2, "Follow/Continue"}, {4, "StartCue"},
                                                      {13, "Script"}, {14, "UnitTest"}, {15, ""}, {4000000000u, ""}};
    for (const auto& [source, name] : cases) {
        SCOPED_TRACE(source);
        EXPECT_EQ(orvTriggerSourceString(source), QString::fromLatin1(name));
    }
}

TEST(CueTiming, ValuesAreKeptInRange)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::pair<double, double> preWaits[] = {{-1.0, 0.0}, {inf, 0.0}, {nan, 0.0}, {2.5, 2.5}};
    for (const auto& [value, stored] : preWaits) {
        SCOPED_TRACE(value);
        const auto cue = Cue::create<ActionTestCue>();
        cue->setPreWait(value);
        EXPECT_EQ(cue->preWait(), stored);
        cue->setPostWait(value);
        // A negative post-wait is kept, because it has a meaning of its own, and only infinity and
        // NaN become 0. The pre-wait and the temporary duration turn negative values into 0 as
        // well.
        EXPECT_EQ(cue->storedPostWait(), std::isfinite(value) ? value : 0.0);
        cue->setTempDuration(value);
        EXPECT_EQ(cue->tempDuration(), value > 0 && std::isfinite(value) ? value : 0.0);
    }

    const auto cue = Cue::create<ActionTestCue>();
    cue->setDuration(5.0);
    // The logical value is duration plus post-wait: 5 − 2 = 3. With a duration of 1 the sum would
    // be −1, which is raised to 0. In mode 2 the duration of 1 is used and the stored −2 plays no
    // part.
    cue->setPostWait(-2.0);
    EXPECT_EQ(cue->logicalPostWait(), 3.0) << "a negative post-wait counts back from the end";
    cue->setDuration(1.0);
    EXPECT_EQ(cue->logicalPostWait(), 0.0);
    cue->setContinueMode(2);
    EXPECT_EQ(cue->logicalPostWait(), 1.0) << "auto-follow waits for the duration";
    // Mode 3 is outside the range and leaves the 2 set before.
    cue->setContinueMode(3);
    EXPECT_EQ(cue->continueMode(), 2);
}

TEST(CueTiming, ParentsFixContinueAndPostWait)
{
    auto cart = TestGroupCue::make(5);
    auto inCart = Cue::create<ActionTestCue>();
    cart->add(inCart);
    // The cart lets the cue store mode 1 but answers 0 for it, and the post-wait of 3 reads as 0.0
    // in the same way. The stored mode is still there to be read through storedContinueMode().
    inCart->setContinueMode(1);
    inCart->setPostWait(3.0);
    EXPECT_EQ(inCart->storedContinueMode(), 1);
    EXPECT_EQ(inCart->continueMode(), 0);
    EXPECT_EQ(inCart->postWait(), 0.0);
    EXPECT_FALSE(inCart->allowsEditingContinue());
    EXPECT_EQ(inCart->reasonCannotEditContinue(), QStringLiteral("Child cues of a Cue Cart must be set to \"Do not continue\"."));
    EXPECT_FALSE(inCart->supportsSkipIfDisarmed());

    auto timelineGroup = TestGroupCue::make(3);
    auto inTimeline = Cue::create<ActionTestCue>();
    // Mode 2 is set before the cue joins, so the timeline group receives a cue whose mode is not
    // 0, and editing stays open to let it be corrected. The next change, although it asks for 1,
    // ends at 0 and closes editing.
    inTimeline->setContinueMode(2);
    timelineGroup->add(inTimeline);
    EXPECT_TRUE(inTimeline->allowsEditingContinue()) << "until it is set back to 0";
    inTimeline->setContinueMode(1);
    EXPECT_EQ(inTimeline->continueMode(), 0);
    EXPECT_FALSE(inTimeline->allowsEditingContinue());

    auto playlist = TestGroupCue::make(6);
    // The playlist works out both values from its settings: a duration of 4.0 and an offset of
    // −0.5 give a post-wait of 3.5. `a` continues because `b` follows it, while `b` is last and
    // the playlist does not loop.
    playlist->crossfade = true;
    playlist->offset = -0.5;
    auto a = Cue::create<ActionTestCue>();
    auto b = Cue::create<ActionTestCue>();
    a->setDuration(4.0);
    playlist->add(a);
    playlist->add(b);
    EXPECT_EQ(a->continueMode(), 1);
    EXPECT_EQ(a->postWait(), 3.5) << "duration plus the offset";
    EXPECT_EQ(b->continueMode(), 0) << "no playable cue follows";
    EXPECT_EQ(a->reasonCannotEditContinue(), QStringLiteral("Continue mode is managed by the Playlist parent group."));
    EXPECT_EQ(a->currentCrossfadeOutDuration(), 1.0);
    // The children are taken out of their parents before the local groups and cues are destroyed,
    // so that no child still refers to a group while both go away.
    for (const CuePtr& child : {CuePtr(inCart), CuePtr(inTimeline), CuePtr(a), CuePtr(b)}) {
        child->setParent({});
    }
}

TEST(CueTiming, ArmingAGroupArmsItsChildren)
{
    auto group = TestGroupCue::make(1);
    auto child = Cue::create<ActionTestCue>();
    group->add(child);
    // Disarming the group reaches the child without a call on the child. Setting skipIfDisarmed
    // then completes the pair of conditions that isDisarmedAndSkipped() needs.
    group->setArmed(false);
    EXPECT_FALSE(child->armed());
    child->setSkipIfDisarmed(true);
    EXPECT_TRUE(child->isDisarmedAndSkipped());
    // The changes above also reached the group as requests, which it records in `asked`.
    EXPECT_TRUE(group->asked.contains(QStringLiteral("warnings")));
    EXPECT_TRUE(group->asked.contains(QStringLiteral("unused")));
    child->setParent({});
}

TEST(WaitCueTest, DurationIsThePostWaitAndNamesTheCue)
{
    const auto wait = Cue::create<WaitCue>();
    EXPECT_EQ(wait->duration(), 1.0);
    EXPECT_EQ(wait->defaultName(), QStringLiteral("wait 1 second"));
    EXPECT_EQ(wait->type(), QStringLiteral("Wait"));

    // Below a minute the name counts seconds, with two decimals only when there is a fraction, and
    // the singular is kept for exactly 1. The longer waits use clock form: 90 becomes 01:30, and
    // 3725 = 3600 + 2 × 60 + 5 becomes 01:02:05.
    const std::pair<double, const char*> names[] = {
        {2.0, "wait 2 seconds"}, {2.5, "wait 2.50 seconds"}, {90.0, "wait 01:30"},
        {90.25, "wait 01:30.25"}, {3725.0, "wait 01:02:05"}, {0.0, "wait 0 seconds"},
    };
    for (const auto& [duration, name] : names) {
        SCOPED_TRACE(name);
        wait->setDuration(duration);
        EXPECT_EQ(wait->defaultName(), QString::fromLatin1(name));
    }
    // Zero is allowed, and a negative, infinite or NaN duration becomes 0 as well.
    for (const double bad : {-3.0, 0.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        wait->setDuration(bad);
        EXPECT_EQ(wait->duration(), 0.0);
    }
    // Duration and post-wait are one value on a wait cue, so setting either changes both, and the
    // default name follows.
    wait->setPostWait(4.0);
    EXPECT_EQ(wait->duration(), 4.0);
    EXPECT_EQ(wait->postWait(), 4.0);
    EXPECT_EQ(wait->defaultName(), QStringLiteral("wait 4 seconds"));
    wait->setTempDuration(2.0);
    EXPECT_EQ(wait->postWait(), 2.0) << "the temporary duration is the wait while set";

    // The cue is archived while the temporary 2.0 is still set. The decoded duration of 4.0 shows
    // that the temporary value does not replace the stored one in the archive.
    const auto decoded = cueFromArchive<WaitCue>(archiveOf(wait));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->duration(), 4.0);

    const auto memo = Cue::create<MemoCue>();
    EXPECT_EQ(memo->type(), QStringLiteral("Memo"));
    EXPECT_TRUE(memo->instantaneousCue());
    EXPECT_EQ(memo->duration(), 0.0);
}

}  // namespace
