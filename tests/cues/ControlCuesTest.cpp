/*
 * Starts control cues against target cues and settings objects that record what is done to them,
 * and compares the record with the expected order. Target hooks, zone resets and the two
 * synced-action notifications write to one journal in the fixture, with the notifications as "["
 * and "]", so a single list shows what ran inside the bracket. Preparing a target writes to that
 * journal too, so tests clear it just before the step they measure. The later tests do without the
 * fixture and cover types, state keys, archives and templates.
 */
#include "core/OrvArchiveRegistry.h"
#include "core/OrvNotificationCenter.h"
#include "cues/ControlCues.h"
#include "state/CueSettingsTarget.h"
#include "cues/CueTemplates.h"
#include "cues/DevampCue.h"
#include "cues/LoadCue.h"
#include "cues/ResetCue.h"
#include "cues/TargetCue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueLifeCycleSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace cuetest;

namespace {

// A target that writes the hooks it is given into a journal shared with the observers
// of the synced-action notifications, so that tests see what happened inside the bracket.
class JournalCue : public ActionTestCue {
public:
    // The name under which this class is archived. decodeCue and cueClassName work with the class
    // as a template argument, so the static members here describe JournalCue itself and not its
    // base.
    static QString archiveClassName() { return QStringLiteral("JournalCue"); }
    // Lists the class first and its ancestors after it, ending at the root.
    static QStringList archiveClassChain()
    {
        return {QStringLiteral("JournalCue"), QStringLiteral("ActionTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")};
    }
    QString classNameForCoder() const override { return cueClassName<JournalCue>(); }
    static std::shared_ptr<JournalCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<JournalCue>(coder); }

    bool hasCueTargets() const override { return true; }
    // Accepting any cue lets a test aim this target back at the cue that acts on it, which
    // DefaultNamesFollowTheCurrentTarget needs for its cycle.
    bool canHandleCue(const Cue&) const override { return true; }
    // Never broken, although it takes cue targets and mostly has none: these tests are
    // about the cues that act on it, and a broken cue's action would not run.
    QList<TovraWarningPtr> allWarnings() override { return {}; }

    // Like the other hooks, this writes its entry before calling the base class, so anything the
    // base call sets off is journalled after it.
    void startAction(const TimelineTime& time) override
    {
        note(QStringLiteral("start"));
        ActionTestCue::startAction(time);
    }
    void pauseAction(const TimelineTime& time) override
    {
        note(QStringLiteral("pause"));
        ActionTestCue::pauseAction(time);
    }
    void stopAction() override
    {
        note(QStringLiteral("stop"));
        ActionTestCue::stopAction();
    }
    void resetAction() override
    {
        note(QStringLiteral("reset"));
        ActionTestCue::resetAction();
    }
    void actionLoadAt(double actionTime, const QVariantMap& userData) override
    {
        // QString's arg writes a double in its short form, so the start position gives "load 0"
        // and two and a half seconds give "load 2.5".
        note(QStringLiteral("load %1").arg(actionTime));
        ActionTestCue::actionLoadAt(actionTime, userData);
    }
    void loadAtUserData(std::optional<double> position, const QVariantMap& userData) override
    {
        givenTokens.append(userData.contains(QStringLiteral("token")) ? userData.value(QStringLiteral("token")).toString()
                                                                      : QStringLiteral("<none>"));
        // A missing entry reads as false, the same as an explicit false.
        givenAuditioning.append(userData.value(QStringLiteral("auditioning")).toBool());
        ActionTestCue::loadAtUserData(position, userData);
    }
    // Notes each call, even one that does not change the state. Disarming a target as preparation
    // therefore leaves an entry that the test must clear.
    void setArmed(bool armed) override
    {
        note(QStringLiteral("armed %1").arg(armed ? 1 : 0));
        ActionTestCue::setArmed(armed);
    }

    // Not owned. It points to the fixture's list, or is null for a cue that was not made through
    // target(), in which case nothing is noted.
    QStringList* journal = nullptr;
    QStringList givenTokens;
    QList<bool> givenAuditioning;

private:
    void note(const QString& entry)
    {
        if (journal != nullptr) {
            journal->append(entry);
        }
    }
};

// A settings object as a reset cue targets it.
class ZoneSettings : public TestSettings, public CueSettingsTarget {
public:
    ZoneSettings(Kind kind, QString uniqueID, QString name = {})
        : TestSettings(QStringLiteral("ZoneSettings"), std::move(uniqueID)), m_kind(kind), m_name(std::move(name))
    {
    }
    Kind settingsKind() const override { return m_kind; }
    QString settingsName() const override { return m_name; }
    // A reset cue falls back to this text when the settings object has no name.
    QString typeName() const override { return m_kind == Kind::AudioMap ? QStringLiteral("Audio Map") : QStringLiteral("Audio Patch"); }
    void resetZone(const QString& zone) override
    {
        // Each object keeps its own list of resets as well, which survives when a test clears the
        // shared journal.
        resets.append(zone);
        if (journal != nullptr) {
            journal->append(QStringLiteral("resetZone ") + zone);
        }
    }

    QStringList resets;
    // Not owned, and null until a test sets it; the zone is still recorded in resets without it.
    QStringList* journal = nullptr;

private:
    Kind m_kind;
    QString m_name;
};

class ControlCues : public LifeCycleFixture {
protected:
    void SetUp() override
    {
        LifeCycleFixture::SetUp();
        OrvNotificationCenter& center = OrvNotificationCenter::defaultCenter();
        // The workspace's notification object acts as a filter, so brackets posted for other
        // objects do not reach the journal. The base SetUp has to run first because the workspace
        // is used here.
        observers.push_back(center.addObserver(QStringLiteral("TovraStartSyncedActions"), workspace.notificationObject(),
                                               [this](const OrvNotification&) { journal.append(QStringLiteral("[")); }));
        observers.push_back(center.addObserver(QStringLiteral("TovraStopSyncedActions"), workspace.notificationObject(),
                                               [this](const OrvNotification&) { journal.append(QStringLiteral("]")); }));
    }
    void TearDown() override
    {
        // The callbacks hold a pointer to this fixture, so the observers go before the base class
        // takes its own state apart.
        observers.clear();
        LifeCycleFixture::TearDown();
    }

    // Makes a target that writes to the fixture's journal. Cues made with plain make leave no
    // entries there.
    std::shared_ptr<JournalCue> target(const QString& name)
    {
        auto cue = make<JournalCue>(name);
        cue->journal = &journal;
        return cue;
    }
    // Starts the cue the way a GO without an outer bracket does: at the timeline's now.
    void go(const CuePtr& cue) { cue->start(timeline->currentTimelineTime()); }

    QStringList journal;
    // Declared after the journal, so if the fixture is destroyed with observers left, they go
    // before the list they write to.
    std::vector<OrvNotificationObserver> observers;
};

// --- Acting on the target ----------------------------------------------------------------

TEST_F(ControlCues, EachCueActsOnItsTargetInsideTheBracketWhereItHasOne)
{
    // Holds functions rather than finished cues, so each round builds its own control cue, after
    // the target has been prepared. An empty prepare means that the target can be used as it is.
    struct Case {
        const char* what;
        std::function<CuePtr()> make;
        // Puts the target in the state the action needs.
        std::function<void(JournalCue&)> prepare;
        QStringList journal;
    };
    // Stop, pause and reset need a running target; on an idle one their hooks might have nothing
    // to do.
    const auto running = [this](JournalCue& cue) { go(cue.shared_from_this()); };
    const Case cases[] = {
        // Loading the start cue before its act loads the target.
        {"start", [this] { return make<StartCue>(QStringLiteral("C")); }, nullptr,
         {QStringLiteral("load 0"), QStringLiteral("["), QStringLiteral("start"), QStringLiteral("]")}},
        {"stop", [this] { return make<StopCue>(QStringLiteral("C")); }, running,
         {QStringLiteral("["), QStringLiteral("stop"), QStringLiteral("]")}},
        {"pause", [this] { return make<PauseCue>(QStringLiteral("C")); }, running,
         {QStringLiteral("["), QStringLiteral("pause"), QStringLiteral("]")}},
        // The reset stops first.
        {"reset", [this] { return make<ResetCue>(QStringLiteral("C")); }, running,
         {QStringLiteral("["), QStringLiteral("stop"), QStringLiteral("reset"), QStringLiteral("]")}},
        {"arm", [this] { return make<ArmCue>(QStringLiteral("C")); },
         [](JournalCue& cue) { cue.setArmed(false); }, {QStringLiteral("armed 1")}},
        {"disarm", [this] { return make<DisarmCue>(QStringLiteral("C")); }, nullptr,
         {QStringLiteral("armed 0")}},
        {"load", [this] {
             // The load position comes through as the cue's own time. Like arm and disarm, loading
             // posts no bracket.
             auto cue = make<LoadCue>(QStringLiteral("C"));
             cue->setTime(2.5);
             return cue;
         },
         nullptr, {QStringLiteral("load 2.5")}},
        {"go to", [this] { return make<GotoCue>(QStringLiteral("C")); }, nullptr, {}},
        {"target", [this] { return make<TargetCue>(QStringLiteral("C")); }, nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto song = target(QStringLiteral("Song"));
        // The go-to case needs a list around the target, since the playback position belongs to
        // the list.
        const auto group = list({song});
        if (c.prepare) {
            c.prepare(*song);
        }
        const CuePtr control = c.make();
        control->setCueTarget(song);
        ASSERT_EQ(control->cueTarget(), song);
        // Drops what the preparation wrote, such as the "start" of a running target or the "armed
        // 0" before arming.
        journal.clear();

        go(control);
        EXPECT_EQ(journal, c.journal);
        // Every one of them is done when its action returns.
        EXPECT_FALSE(control->isRunning());
        // The journal is empty for a go-to cue, so its effect has to be checked on the list
        // instead.
        if (QString::fromLatin1(c.what) == QStringLiteral("go to")) {
            EXPECT_EQ(group->playback, song);
            EXPECT_FALSE(song->isRunning()) << "a go-to starts nothing";
        }
    }
}

TEST_F(ControlCues, StartCueWaitsOutItsPreWaitThenTriggersAsAStartCueAndContinues)
{
    const auto song = target(QStringLiteral("Song"));
    const auto start = make<StartCue>(QStringLiteral("S"));
    const auto next = make<ActionTestCue>(QStringLiteral("N"));
    list({start, next});
    start->setCueTarget(song);
    start->setPreWait(2.0);
    start->setPostWait(1.0);
    start->setContinueMode(1);

    // The starts are compared with this moment, as timeline times do not begin at zero for the
    // test.
    const double origin = now();
    go(start);
    EXPECT_TRUE(song->starts.empty());
    advance(2.0);
    ASSERT_EQ(song->starts.size(), 1U);
    EXPECT_NEAR(song->starts[0] - origin, 2.0, 1e-9);
    ASSERT_FALSE(workspace.triggers.empty());
    // The workspace records which cue was triggered together with the value a start cue passes for
    // the trigger.
    EXPECT_EQ(workspace.triggers.back(), std::make_pair(song->uniqueID(), 4U));
    EXPECT_TRUE(next->starts.empty());
    advance(1.0);
    ASSERT_EQ(next->starts.size(), 1U);
    // The post-wait begins where the pre-wait ends, because the start cue itself takes no time: 2
    // seconds plus 1 makes 3.
    EXPECT_NEAR(next->starts[0] - origin, 3.0, 1e-9);
}

TEST_F(ControlCues, ActionsGoToTheTemporaryTargetThatATargetCueGives)
{
    const auto first = target(QStringLiteral("First"));
    const auto second = target(QStringLiteral("Second"));
    second->setNumber(QStringLiteral("7"));
    // The target cue finds its new target by number through the workspace, so both candidates have
    // to be listed here.
    workspace.numbered = {first, second};
    const auto stop = make<StopCue>(QStringLiteral("Stop"));
    stop->setCueTarget(first);
    const auto retarget = make<TargetCue>(QStringLiteral("T"));
    retarget->setCueTarget(stop);
    retarget->setTargetCueNumber(QStringLiteral("7"));

    // Both cues run, so the test can see which of them the stop cue really reaches.
    go(first);
    go(second);
    go(retarget);
    EXPECT_EQ(stop->tempCueTarget(), second);
    // The name follows the temporary target, although the stop cue's own target is still First.
    EXPECT_EQ(stop->defaultName(), QStringLiteral("stop Second"));
    go(stop);
    EXPECT_TRUE(first->isRunning());
    EXPECT_FALSE(second->isRunning());

    // A number no cue has breaks the target cue: started, it does nothing.
    retarget->setTargetCueNumber(QStringLiteral("99"));
    // Starting a broken cue does not run its action, so the temporary target given earlier stays
    // in place.
    ASSERT_TRUE(retarget->isBroken());
    go(retarget);
    EXPECT_EQ(stop->tempCueTarget(), second);
    // Its action, where it runs, sends the stop cue back to its own target.
    retarget->startAction(timeline->currentTimelineTime());
    EXPECT_FALSE(stop->tempCueTarget());
    go(stop);
    EXPECT_FALSE(first->isRunning());
}

TEST_F(ControlCues, WithoutATargetNothingHappensAndNothingFails)
{
    // One of each control cue, none with a target. The names given here do not show up in the
    // default name, which must be empty when there is nothing to act on.
    const QList<CuePtr> cues = {make<StartCue>(QStringLiteral("a")), make<StopCue>(QStringLiteral("b")),
                                make<PauseCue>(QStringLiteral("c")), make<LoadCue>(QStringLiteral("d")),
                                make<ResetCue>(QStringLiteral("e")), make<ArmCue>(QStringLiteral("f")),
                                make<DisarmCue>(QStringLiteral("g")), make<GotoCue>(QStringLiteral("h")),
                                make<TargetCue>(QStringLiteral("i")), make<DevampCue>(QStringLiteral("j"))};
    for (const CuePtr& cue : cues) {
        SCOPED_TRACE(cue->type().toStdString());
        go(cue);
        EXPECT_FALSE(cue->isRunning());
        EXPECT_EQ(cue->defaultName(), QString());
    }
}

// --- Start cue -----------------------------------------------------------------------------

TEST_F(ControlCues, StartCueForcesItsTargetToLoadAgainButLeavesAPausedOneAlone)
{
    const auto song = target(QStringLiteral("Song"));
    const auto start = make<StartCue>(QStringLiteral("S"));
    start->setCueTarget(song);

    // Loaded elsewhere before, the target goes back to its start only when forced: a
    // plain load pass loads nothing at 0.
    song->loadAt(2.0);
    // The starting count, so that the second load below can be put down to the start cue.
    ASSERT_EQ(song->loads.size(), 1U);
    start->load();
    EXPECT_EQ(song->loads.size(), 2U);
    ASSERT_FALSE(song->givenTokens.isEmpty());
    EXPECT_TRUE(song->givenTokens.last().startsWith(QStringLiteral("force-")));

    struct Case {
        QVariant given;
        QString passed;
    };
    // A plain token gets the prefix "force-". One that already starts with "first-" or "force-"
    // passes unchanged, an empty one stays empty, and a missing one is not invented.
    const Case cases[] = {
        {QStringLiteral("abc"), QStringLiteral("force-abc")},
        {QStringLiteral("first-abc"), QStringLiteral("first-abc")},
        {QStringLiteral("force-abc"), QStringLiteral("force-abc")},
        {QStringLiteral(""), QStringLiteral("")},
        {QVariant(), QStringLiteral("<none>")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toString().toStdString());
        QVariantMap userData{{QStringLiteral("auditioning"), false}};
        if (c.given.isValid()) {
            userData.insert(QStringLiteral("token"), c.given);
        }
        // Calls the load action directly so that the test decides the token; going through load()
        // would supply one of its own.
        start->actionLoadAt(1.5, userData);
        EXPECT_EQ(song->givenTokens.last(), c.passed);
    }

    // Paused part-way, the target keeps its place; starting resumes it as a start cue.
    go(song);
    // Lets the target play for a second first, so that the pause leaves it part-way and not at its
    // start.
    advance(1.0);
    song->pause();
    ASSERT_TRUE(song->isPaused());
    const std::size_t loads = song->loads.size();
    start->load();
    EXPECT_EQ(song->loads.size(), loads);
    go(start);
    // There is one entry for each start: the first from starting the song itself, the second from
    // the start cue. The last entry is true because the song was paused when it was started again.
    ASSERT_EQ(song->startedPaused.size(), 2U);
    EXPECT_TRUE(song->startedPaused.back());
    EXPECT_EQ(workspace.triggers.back(), std::make_pair(song->uniqueID(), 4U));
}

TEST_F(ControlCues, StartCuesAimedAtEachOtherNeitherRecurseNorNameEachOther)
{
    const auto a = make<StartCue>(QStringLiteral("A"));
    const auto b = make<StartCue>(QStringLiteral("B"));
    a->setCueTarget(b);
    b->setCueTarget(a);
    // Each cue asks its target whether it is loaded, and here the question comes back to the one
    // that asked. The guard flag ends the loop with the answer no, and must be down again once the
    // call returns.
    EXPECT_FALSE(a->isActionLoaded());
    EXPECT_FALSE(b->isLoaded());
    EXPECT_FALSE(a->isCheckingIfTargetIsLoaded());
    // Naming the target would lead back to this cue, so just the verb is left.
    EXPECT_EQ(a->defaultName(), QStringLiteral("start"));
}

TEST_F(ControlCues, StartCueSequenceRunsOnThroughItsTarget)
{
    const auto song = target(QStringLiteral("Song"));
    song->setDuration(10.0);
    const auto start = make<StartCue>(QStringLiteral("S"));
    start->setCueTarget(song);
    // The start cue lasts no time itself; the 10 seconds are those of the target it sets going.
    EXPECT_DOUBLE_EQ(start->maxTimeInCueSequence(), 10.0);
    EXPECT_FALSE(start->shouldReloadOnStart());
}

// --- Load cue ------------------------------------------------------------------------------

TEST_F(ControlCues, LoadCueLoadsItsTargetNotAuditioningAndCountsNegativeTimesFromTheEnd)
{
    struct Case {
        double time;
        double loadedAt;
    };
    // The target's sequence lasts 10 s; a time before its start loads it at its start.
    const Case cases[] = {{3.0, 3.0}, {-2.0, 8.0}, {-12.0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const auto song = target(QStringLiteral("Song"));
        song->setDuration(10.0);
        const auto load = make<LoadCue>(QStringLiteral("L"));
        load->setCueTarget(song);
        load->setTime(c.time);
        // The load cue itself is started with auditioning on, yet its target has to be told false,
        // as checked below.
        load->start(timeline->currentTimelineTimeWithUserData({{QStringLiteral("auditioning"), true}}));
        ASSERT_EQ(song->loads.size(), 1U);
        EXPECT_DOUBLE_EQ(song->loads[0], c.loadedAt);
        EXPECT_EQ(song->givenAuditioning, QList<bool>{false});
        EXPECT_FALSE(song->isRunning());
    }
}

TEST_F(ControlCues, LoadCueAutoTargetedAtALoadedCueCapturesItsPosition)
{
    struct Case {
        const char* what;
        bool loaded;
        double time;
        double expected;
    };
    // The position is captured as it was loaded, measured from the start of the pre-wait: 6.5
    // stays 6.5 and is not cut by the 1 second of pre-wait. A time already set on the load cue is
    // kept.
    const Case cases[] = {
        {"loaded part-way", true, 0.0, 6.5},
        {"not loaded", false, 0.0, 0.0},
        {"a time of its own", true, 3.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto song = target(QStringLiteral("Song"));
        song->setPreWait(1.0);
        song->setDuration(10.0);
        if (c.loaded) {
            song->loadAt(6.5);
        }
        const auto load = make<LoadCue>(QStringLiteral("L"));
        // Has to come before the target is set, because autoTargetCue looks at the time to decide
        // whether to replace it.
        load->setTime(c.time);
        load->autoTargetCue(song);
        EXPECT_EQ(load->cueTarget(), song);
        EXPECT_DOUBLE_EQ(load->time(), c.expected);
    }
}

TEST_F(ControlCues, LoadCueTimeIsANumberAndNamesTheTime)
{
    const auto song = target(QStringLiteral("Song"));
    const auto load = make<LoadCue>(QStringLiteral("L"));
    EXPECT_EQ(load->defaultName(), QString());
    load->setCueTarget(song);
    struct Case {
        double time;
        QString name;
    };
    // Hours appear once the time reaches 3600 seconds. 3599.9994 must stay at 59:59.999 and not
    // spill over into the hour, 3725.25 is 1 hour, 2 minutes and 5.25 seconds, and the minus sign
    // stands before the whole time.
    const Case cases[] = {
        {2.5, QStringLiteral("load Song to 00:02.500")},
        {3599.9994, QStringLiteral("load Song to 59:59.999")},
        {3600.0, QStringLiteral("load Song to 01:00:00.000")},
        {3725.25, QStringLiteral("load Song to 01:02:05.250")},
        {-2.0, QStringLiteral("load Song to -00:02.000")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        load->setTime(c.time);
        EXPECT_EQ(load->defaultName(), c.name);
    }

    for (const QVariant& bad : {QVariant(), QVariant(QStringLiteral("soon")), QVariant(std::nan(""))}) {
        // Starts from 4 so that the 0 checked below proves the bad value was turned into 0 and not
        // just ignored.
        load->setTime(4.0);
        // Sets the time by key, the way a variant of any type can arrive; the typed setter could
        // not be given a text or an invalid value.
        load->setValueForKey(bad, QStringLiteral("time"));
        EXPECT_DOUBLE_EQ(load->time(), 0.0);
    }
    // Infinity goes through the typed setter, which has to turn down values that are not finite as
    // well.
    load->setTime(std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(load->time(), 0.0);
}

// --- Reset cue -----------------------------------------------------------------------------

TEST_F(ControlCues, ResetCueResetsTheZoneOfItsSettingsTargetInsideTheBracket)
{
    // Made without a name on purpose, so that the cue's default name has to fall back to the type
    // name.
    const auto patch = std::make_shared<ZoneSettings>(CueSettingsTarget::Kind::AudioOutputPatch, QStringLiteral("P1"));
    const auto map = std::make_shared<ZoneSettings>(CueSettingsTarget::Kind::AudioMap, QStringLiteral("M1"), QStringLiteral("Stage map"));
    patch->journal = &journal;
    map->journal = &journal;
    // The setters take an ID and find the object through the workspace, so each object must be
    // stored under its own ID.
    workspace.settings.insert(QStringLiteral("P1"), patch);
    workspace.settings.insert(QStringLiteral("M1"), map);

    const auto reset = make<ResetCue>(QStringLiteral("R"));
    EXPECT_EQ(reset->targetMode(), 0);

    // The mode is chosen first, because the settings target and zone are kept separately for each
    // mode.
    reset->setTargetMode(1);
    ASSERT_TRUE(reset->setPatchTargetID(QStringLiteral("P1")));
    // Choosing a patch sets the zone too; the test did not set one.
    EXPECT_EQ(reset->settingsTargetZone(), QStringLiteral("routing"));
    EXPECT_EQ(reset->defaultName(), QStringLiteral("reset Audio Patch")) << "no name: the kind";
    journal.clear();
    go(reset);
    EXPECT_EQ(journal, (QStringList{QStringLiteral("["), QStringLiteral("resetZone routing"), QStringLiteral("]")}));

    reset->setTargetMode(2);
    ASSERT_TRUE(reset->setAudioMapTargetID(QStringLiteral("M1")));
    EXPECT_EQ(reset->defaultName(), QStringLiteral("reset Stage map"));
    journal.clear();
    go(reset);
    EXPECT_EQ(journal, (QStringList{QStringLiteral("["), QStringLiteral("resetZone map objects"), QStringLiteral("]")}));

    // Without a zone only the bracket is posted.
    reset->setSettingsTargetZone(QString());
    journal.clear();
    go(reset);
    EXPECT_EQ(journal, (QStringList{QStringLiteral("["), QStringLiteral("]")}));
    // One entry from the first run: the two runs in mode 2 did not touch the patch, although mode
    // 1 still refers to it.
    EXPECT_EQ(patch->resets, QStringList{QStringLiteral("routing")});
}

TEST_F(ControlCues, ResetCueTakesOnlyTheSettingsKindsItCanReset)
{
    using Kind = CueSettingsTarget::Kind;
    workspace.settings.insert(QStringLiteral("OUT"), std::make_shared<ZoneSettings>(Kind::AudioOutputPatch, QStringLiteral("OUT")));
    workspace.settings.insert(QStringLiteral("IN"), std::make_shared<ZoneSettings>(Kind::AudioInputPatch, QStringLiteral("IN")));
    workspace.settings.insert(QStringLiteral("MAP"), std::make_shared<ZoneSettings>(Kind::AudioMap, QStringLiteral("MAP")));
    workspace.settings.insert(QStringLiteral("STAGE"), std::make_shared<ZoneSettings>(Kind::VideoStage, QStringLiteral("STAGE")));
    // Carries the type name of a patch but does not implement CueSettingsTarget, which shows that
    // the interface decides and not the name.
    workspace.settings.insert(QStringLiteral("PLAIN"), std::make_shared<TestSettings>(QStringLiteral("AudioPatch"), QStringLiteral("PLAIN")));

    const auto reset = make<ResetCue>(QStringLiteral("R"));
    // This general test is wider than the setters below: an input patch can be targeted in
    // principle, yet setPatchTargetID refuses it.
    for (const char* id : {"OUT", "IN", "MAP", "STAGE"}) {
        EXPECT_TRUE(reset->canTargetSettingsObject(*workspace.settings.value(QString::fromLatin1(id)))) << id;
    }
    EXPECT_FALSE(reset->canTargetSettingsObject(*workspace.settings.value(QStringLiteral("PLAIN"))));

    reset->setTargetMode(1);
    struct Case {
        const char* what;
        std::function<bool()> set;
        bool answer;
        QString patchID;
    };
    // The rows act on the same cue one after another. The first sets OUT, the refused ones must
    // leave it in place, and "none" at the end clears it.
    const Case cases[] = {
        {"an output patch", [&] { return reset->setPatchTargetID(QStringLiteral("OUT")); }, true, QStringLiteral("OUT")},
        {"a map as patch", [&] { return reset->setPatchTargetID(QStringLiteral("MAP")); }, false, QStringLiteral("OUT")},
        {"an input patch as patch", [&] { return reset->setPatchTargetID(QStringLiteral("IN")); }, false, QStringLiteral("OUT")},
        {"an unknown ID", [&] { return reset->setPatchTargetID(QStringLiteral("GONE")); }, false, QStringLiteral("OUT")},
        {"a patch as map", [&] { return reset->setAudioMapTargetID(QStringLiteral("OUT")); }, false, QStringLiteral("OUT")},
        {"a text that is not one", [&] { return reset->setRemoteMethodValue(QStringLiteral("patchTargetID"), 5); }, false,
         QStringLiteral("OUT")},
        {"none", [&] { return reset->setRemoteMethodValue(QStringLiteral("patchTargetID"), QStringLiteral("none")); }, true,
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.set(), c.answer);
        // Reads the ID by its remote key, so a refused setter and the remote view are checked
        // together.
        EXPECT_EQ(reset->remoteMethodValue(QStringLiteral("patchTargetID")).toString(), c.patchID);
    }
    // The map ID reads empty outside its mode and zone.
    EXPECT_TRUE(reset->setPatchTargetID(QStringLiteral("OUT")));
    EXPECT_EQ(reset->audioMapTargetID(), QString());
    // A patch target set in cue-target mode leaves the mode alone, and is not the patch ID.
    reset->setTargetMode(0);
    // The setter still reports success in mode 0, so its answer alone does not mean that the ID
    // can be read back.
    EXPECT_TRUE(reset->setPatchTargetID(QStringLiteral("OUT")));
    EXPECT_EQ(reset->targetMode(), 0);
    EXPECT_EQ(reset->patchTargetID(), QString());
}

// --- Target and go-to cues ------------------------------------------------------------------

TEST_F(ControlCues, TargetCueTakesOnlyCuesWithCueTargetsThatAreNoFadeCues)
{
    // Differs from its base class in the type text alone, which is what the target cue goes by
    // when it refuses fade cues.
    class FadeLikeCue : public TestCue {
    public:
        QString type() const override { return QStringLiteral("Fade"); }
    };
    const auto retarget = make<TargetCue>(QStringLiteral("T"));
    const auto fade = std::make_shared<FadeLikeCue>();
    // The cue is not made by the fixture's make, so it needs its ID set by hand.
    fade->setUniqueID(QStringLiteral("F"));
    const auto memo = make<MemoCue>(QStringLiteral("M"));
    const auto stop = make<StopCue>(QStringLiteral("S"));

    tovratest::LogCapture log;
    for (const CuePtr& refused : {CuePtr(fade), CuePtr(memo)}) {
        retarget->setCueTarget(refused);
        EXPECT_FALSE(retarget->cueTarget());
    }
    // Each refusal logs one message. The accepted stop cue is set after this count.
    EXPECT_EQ(log.messages().size(), 2);
    retarget->setCueTarget(stop);
    EXPECT_EQ(retarget->cueTarget(), stop);
}

TEST_F(ControlCues, TargetCueLeavesATargetThatRefusesTheNewCueAsItWas)
{
    const auto song = target(QStringLiteral("Song"));
    const auto memo = make<MemoCue>(QStringLiteral("Memo"));
    memo->setNumber(QStringLiteral("3"));
    // The number is found, so the target cue is not broken; the refusal comes from the devamp cue,
    // which does not take a memo cue.
    workspace.numbered = {memo};
    const auto devamp = make<DevampCue>(QStringLiteral("D"));
    devamp->setCueTarget(song);
    const auto retarget = make<TargetCue>(QStringLiteral("T"));
    retarget->setCueTarget(devamp);
    retarget->setTargetCueNumber(QStringLiteral("3"));
    go(retarget);
    EXPECT_FALSE(devamp->tempCueTarget());
    // With no temporary target, the current target is still the devamp cue's own.
    EXPECT_EQ(devamp->currentCueTarget(), song);
}

TEST_F(ControlCues, GotoCueMovesThePlaybackPositionOfTheListHoldingTheTargetHoweverDeep)
{
    const auto song = target(QStringLiteral("Song"));
    const auto inner = TestGroupCue::make(1);
    // The group comes from TestGroupCue::make and not from the fixture, so the ID, the workspace
    // and the entry in the made list are supplied here.
    inner->setUniqueID(QStringLiteral("inner"));
    inner->setWorkspace(&workspace);
    made.push_back(inner);
    inner->add(song);
    const auto top = list({inner});
    // Tells the workspace which list the song belongs to. The go-to cue depends on this answer,
    // since the song's direct parent is the inner group.
    workspace.lists.insert(song->uniqueID(), top);

    const auto jump = make<GotoCue>(QStringLiteral("G"));
    jump->setCueTarget(song);
    go(jump);
    EXPECT_EQ(top->playback, song);
    EXPECT_FALSE(inner->playback);
    EXPECT_FALSE(song->isRunning());
}

// --- Names ---------------------------------------------------------------------------------

TEST_F(ControlCues, DefaultNamesFollowTheCurrentTarget)
{
    struct Case {
        CuePtr cue;
        QString withTarget;
        QString inCycle;
    };
    // The second text is the name with a normal target, the third the name when that target aims
    // back. In the cycle a load cue drops its time along with the target's name.
    const Case cases[] = {
        {make<StartCue>(QStringLiteral("c")), QStringLiteral("start Song"), QStringLiteral("start")},
        {make<StopCue>(QStringLiteral("c")), QStringLiteral("stop Song"), QStringLiteral("stop")},
        {make<PauseCue>(QStringLiteral("c")), QStringLiteral("pause Song"), QStringLiteral("pause")},
        {make<LoadCue>(QStringLiteral("c")), QStringLiteral("load Song to 00:00.000"), QStringLiteral("load")},
        {make<ResetCue>(QStringLiteral("c")), QStringLiteral("reset Song"), QStringLiteral("reset")},
        {make<ArmCue>(QStringLiteral("c")), QStringLiteral("arm Song"), QStringLiteral("arm")},
        {make<DisarmCue>(QStringLiteral("c")), QStringLiteral("disarm Song"), QStringLiteral("disarm")},
        {make<GotoCue>(QStringLiteral("c")), QStringLiteral("go to Song"), QStringLiteral("go to")},
        {make<TargetCue>(QStringLiteral("c")), QStringLiteral("target Song"), QStringLiteral("target")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue->type().toStdString());
        // The fixture gave the cue a name; without clearing it, displayName would show that name
        // instead of the default one.
        c.cue->setName(QString());
        EXPECT_EQ(c.cue->defaultName(), QString());
        const auto song = target(QStringLiteral("Song"));
        c.cue->setCueTarget(song);
        EXPECT_EQ(c.cue->defaultName(), c.withTarget);
        EXPECT_EQ(c.cue->displayName(), c.withTarget);
        // The target aims back at the cue: its name would name itself.
        song->setCueTarget(c.cue);
        EXPECT_EQ(c.cue->defaultName(), c.inCycle);
    }
}

// --- Type answers, state and archive ------------------------------------------------------------

struct TypeCase {
    // The cue is held by its base pointer, so the icon is stored beside it, read while the
    // concrete type was still known.
    CuePtr cue;
    QString type;
    QString icon;
};

// Creates the cue from its C++ type, so that the table can list types where it would otherwise
// need ten separate objects.
template <typename T>
TypeCase typeCase(const char* type)
{
    const auto cue = Cue::create<T>();
    return {cue, QString::fromLatin1(type), cue->icon()};
}

TEST(ControlCueTypes, AnswerTheirTypeIconAndInstantaneousShape)
{
    const TypeCase cases[] = {
        typeCase<StartCue>("Start"), typeCase<StopCue>("Stop"),     typeCase<PauseCue>("Pause"),
        typeCase<LoadCue>("Load"),   typeCase<ResetCue>("Reset"),   typeCase<ArmCue>("Arm"),
        typeCase<DisarmCue>("Disarm"), typeCase<GotoCue>("GoTo"),   typeCase<TargetCue>("Target"),
        typeCase<DevampCue>("Devamp"),
    };
    // Stands in the same order as the cases above and is read with a running index, so a new cue
    // type has to be added at the same place in both lists.
    const QStringList icons = {QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("pause"),
                               QStringLiteral("load"), QStringLiteral("reset"), QStringLiteral("arm"),
                               QStringLiteral("disarm"), QStringLiteral("goto"), QStringLiteral("target"),
                               QStringLiteral("devamp")};
    qsizetype i = 0;
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        EXPECT_EQ(c.cue->type(), c.type);
        EXPECT_EQ(c.icon, icons.at(i++));
        EXPECT_TRUE(c.cue->hasCueTargets());
        EXPECT_TRUE(c.cue->instantaneousCue());
        EXPECT_FALSE(c.cue->allowsEditingDuration());
        EXPECT_DOUBLE_EQ(c.cue->duration(), 0.0);
        EXPECT_FALSE(c.cue->hasFileTargets());
        // The reset cue alone may aim at settings objects, so the answer is compared with the type
        // instead of a fixed value.
        EXPECT_EQ(c.cue->canTargetSettings(), c.type == QStringLiteral("Reset"));
        EXPECT_EQ(c.cue->canHaveSettingsTargets(), c.type == QStringLiteral("Reset"));
        const OrvArchiveClassPtr archived = OrvArchiveRegistry::classNamed(c.cue->classNameForCoder());
        ASSERT_TRUE(archived);
        // In the archive each control cue stands directly under Cue, whatever helper classes the
        // C++ code may have between them. Readers of existing files depend on this chain.
        EXPECT_EQ(archived->chain, (QStringList{c.cue->classNameForCoder(), QStringLiteral("Cue"), QStringLiteral("NSObject")}));
    }
}

TEST(ControlCueTypes, OwnStateKeysComeAfterTheBaseWithTheirUndoWords)
{
    struct Case {
        CuePtr cue;
        QString key;
        QString singular;
        QString plural;
    };
    const Case cases[] = {
        {Cue::create<LoadCue>(), QStringLiteral("time"), QStringLiteral("load time"), QStringLiteral("load times")},
        {Cue::create<TargetCue>(), QStringLiteral("targetCueNumber"), QStringLiteral("target cue number"),
         QStringLiteral("target cue numbers")},
        {Cue::create<DevampCue>(), QStringLiteral("devampType"), QStringLiteral("devamp type"), QStringLiteral("devamp types")},
        {Cue::create<DevampCue>(), QStringLiteral("startNextCueWhenSliceEnds"), QStringLiteral("start next cue when slice ends"),
         QStringLiteral("devamp settings")},
        {Cue::create<DevampCue>(), QStringLiteral("stopTargetWhenSliceEnds"), QStringLiteral("stop target when slice ends"),
         QStringLiteral("devamp settings")},
    };
    const QStringList base = Cue::create<Cue>()->stateKeys();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        const QStringList keys = c.cue->stateKeys();
        // The base keys must come first and in the same order; the class's own keys are looked for
        // in the rest.
        EXPECT_EQ(keys.mid(0, base.size()), base);
        EXPECT_TRUE(keys.mid(base.size()).contains(c.key));
        EXPECT_TRUE(c.cue->keysForCoreProperties().contains(c.key));
        const auto words = c.cue->undoDescriptorForStateKey(c.key);
        ASSERT_TRUE(words);
        // The undo text differs for one cue and for several. The two devamp flags have singular
        // words of their own but share the plural "devamp settings".
        EXPECT_EQ(words->singular(), c.singular);
        EXPECT_EQ(words->plural(), c.plural);
    }
    EXPECT_EQ(Cue::create<StartCue>()->stateKeys(), base) << "the guard flag is no state";
}

TEST(ControlCueArchive, RoundTripsKeepClassTargetAndEveryOwnKey)
{
    // A target every one of them takes.
    class AnyTargetCue : public TestCue {
    public:
        // Without this answer the devamp cue would refuse the shared target, and its round trip
        // would come back with no target ID.
        bool canDevamp() const override { return true; }
    };
    const auto song = std::make_shared<AnyTargetCue>();
    song->setUniqueID(QStringLiteral("SONG"));

    struct Case {
        CuePtr cue;
        QStringList archiveKeys;
        std::function<void(const CuePtr&)> check;
    };
    auto load = Cue::create<LoadCue>();
    load->setTime(-2.5);
    auto retarget = Cue::create<TargetCue>();
    retarget->setTargetCueNumber(QStringLiteral("12.5"));
    auto devamp = Cue::create<DevampCue>();
    devamp->setDevampType(2);
    devamp->setStartNextCueWhenSliceEnds(true);
    devamp->setStopTargetWhenSliceEnds(true);
    auto reset = Cue::create<ResetCue>();
    // Target and zone are stored under the mode in force when they are set, so mode 1 is chosen
    // first. Going back to mode 0 then checks that an archive also keeps the values of a mode that
    // is not active.
    reset->setTargetMode(1);
    reset->setSettingsTargetUniqueID(QStringLiteral("PATCH"));
    reset->setSettingsTargetZone(QStringLiteral("routing"));
    reset->setTargetMode(0);

    const Case cases[] = {
        {Cue::create<StartCue>(), {}, nullptr},
        {Cue::create<StopCue>(), {}, nullptr},
        {Cue::create<PauseCue>(), {}, nullptr},
        {Cue::create<ArmCue>(), {}, nullptr},
        {Cue::create<DisarmCue>(), {}, nullptr},
        {Cue::create<GotoCue>(), {}, nullptr},
        {load, {QStringLiteral("loadTime")},
         [](const CuePtr& back) { EXPECT_DOUBLE_EQ(std::dynamic_pointer_cast<LoadCue>(back)->time(), -2.5); }},
        {retarget, {QStringLiteral("targetCueNumber")},
         [](const CuePtr& back) {
             EXPECT_EQ(std::dynamic_pointer_cast<TargetCue>(back)->targetCueNumber(), QStringLiteral("12.5"));
         }},
        {devamp, {QStringLiteral("devampType"), QStringLiteral("fireNextCueAtMomentLoopEnds"), QStringLiteral("stopTargetWhenDone")},
         [](const CuePtr& back) {
             const auto d = std::dynamic_pointer_cast<DevampCue>(back);
             EXPECT_EQ(d->devampType(), 2);
             EXPECT_TRUE(d->startNextCueWhenSliceEnds());
             EXPECT_TRUE(d->stopTargetWhenSliceEnds());
         }},
        {reset, {QStringLiteral("targetMode"), QStringLiteral("uniqueIDForSettingsTargetMode"), QStringLiteral("zoneForSettingsTargetMode")},
         [](const CuePtr& back) {
             EXPECT_EQ(back->targetMode(), 0);
             EXPECT_EQ(back->uniqueIDForSettingsTargetMode()->value(QStringLiteral("1")), QStringLiteral("PATCH"));
             EXPECT_EQ(back->zoneForSettingsTargetMode()->value(QStringLiteral("1")), QStringLiteral("routing"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cue->type().toStdString());
        c.cue->setNumber(QStringLiteral("4"));
        c.cue->setPostWait(1.5);
        c.cue->setCueTarget(song);
        const QByteArray data = archiveOf(c.cue);
        ASSERT_FALSE(data.isEmpty());
        for (const QString& key : c.archiveKeys) {
            // Looks for the key's text in the raw archive, because reading it back alone would not
            // show a renamed key. The stored names differ from the state keys:
            // stopTargetWhenSliceEnds is archived as stopTargetWhenDone.
            EXPECT_TRUE(data.contains(key.toUtf8())) << key.toStdString();
        }
        OrvError error;
        const CuePtr back = cueFromArchive(data, &error);
        ASSERT_TRUE(back) << error.description().toStdString();
        EXPECT_EQ(back->classNameForCoder(), c.cue->classNameForCoder());
        EXPECT_EQ(back->number(), QStringLiteral("4"));
        // Reads the stored value, which does not depend on where the cue sits, unlike postWait,
        // which a cart turns into 0.
        EXPECT_DOUBLE_EQ(back->storedPostWait(), 1.5);
        // The test compares the ID and not the cue, as no workspace is there to resolve it into an
        // object.
        EXPECT_EQ(back->theCueTargetUniqueID(), QStringLiteral("SONG"));
        if (c.check) {
            c.check(back);
        }
    }
}

// A devamp cue as another build might have written it: with a devamp type this one
// does not know.
class ForgedDevampCue : public DevampCue {
public:
    // Archives under the real class's name, so the reader builds an ordinary DevampCue from the
    // altered data.
    QString classNameForCoder() const override { return cueClassName<DevampCue>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        DevampCue::encodeWithCoder(coder);
        // Written after the base class has stored a valid type under the same key, so this value
        // is the one read.
        coder.encodeObject(7, QStringLiteral("devampType"));
    }
};

TEST(ControlCueArchive, AnUnknownDevampTypeReadsAsTheDefault)
{
    const auto forged = std::make_shared<ForgedDevampCue>();
    forged->initDefaults();
    // A second setting with a value other than its default shows that one unknown value does not
    // make the reader give up the rest.
    forged->setStopTargetWhenSliceEnds(true);
    const auto back = cueFromArchive<DevampCue>(archiveOf(forged));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->devampType(), 1);
    EXPECT_TRUE(back->stopTargetWhenSliceEnds());
}

// --- Templates -------------------------------------------------------------------------------

TEST(ControlCueTemplates, AppearInTheCanonicalOrder)
{
    const CueTemplateCollection collection = CueTemplateCollection::defaultCollection();
    const QStringList keys = collection.allKeys();
    const QStringList ours = {QStringLiteral("start"), QStringLiteral("stop"),   QStringLiteral("pause"),
                              QStringLiteral("load"),  QStringLiteral("reset"),  QStringLiteral("devamp"),
                              QStringLiteral("goto"),  QStringLiteral("target"), QStringLiteral("arm"),
                              QStringLiteral("disarm")};
    // In the canonical order they stand together, between the group and the wait cue.
    const qsizetype first = keys.indexOf(ours.first());
    // Has to stop the test here: an index of -1 would make the comparisons below meaningless.
    ASSERT_GE(first, 0);
    // Takes exactly as many keys as expected from the first one on, so a foreign key in between
    // fails as surely as a wrong order.
    EXPECT_EQ(keys.mid(first, ours.size()), ours);
    EXPECT_LT(keys.indexOf(QStringLiteral("group")), first);
    EXPECT_GT(keys.indexOf(QStringLiteral("wait")), first);

    // Runs parallel to the list of keys above; the loop pairs the two by index, so they have to
    // stay in the same order.
    const QStringList classes = {QStringLiteral("StartCue"), QStringLiteral("StopCue"),   QStringLiteral("PauseCue"),
                                 QStringLiteral("LoadCue"),  QStringLiteral("ResetCue"),  QStringLiteral("DevampCue"),
                                 QStringLiteral("GotoCue"),  QStringLiteral("TargetCue"), QStringLiteral("ArmCue"),
                                 QStringLiteral("DisarmCue")};
    for (qsizetype i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours.at(i).toStdString());
        // Each template is a map whose "default" entry holds the cue. The cast gives null for a
        // missing entry or another type, which the next line catches.
        const CuePtr cue = orvObjectCast<Cue>(collection.objectForKey(ours.at(i))->toMap().value(QStringLiteral("default")));
        ASSERT_TRUE(cue);
        EXPECT_EQ(cue->classNameForCoder(), classes.at(i));
        EXPECT_TRUE(cue->isCueTemplate());
        // A template must count as dead as well as being marked as a template, so both answers are
        // checked on the same cue.
        EXPECT_TRUE(cue->dead());
    }
}

}  // namespace
