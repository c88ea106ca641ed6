/*
 * Follows OSC requests from their address parts and arguments to the handler of a cue and on to
 * the reply and the undo history. A request becomes parameters, these are bound to a target as
 * actors, and asking an actor for its result runs the access checks and the handler. The fake cue
 * logs its handler calls, so the tests can tell whether a handler ran, inside an undo group or
 * deferred. The actor needs its state controller before its result is first asked for, because
 * that result is kept. Delayed commits run on a clock that the tests advance by hand.
 */
#include "RemoteTestSupport.h"
#include "state/StateControllerDoubles.h"
#include "state/StateUndoManager.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

using namespace remotetest;
using namespace std::chrono_literals;

namespace {

const QString cues = QStringLiteral("cues");
// Edit and control each include view but not one another, which is why an action sent with edit
// alone is denied.
constexpr RemoteAccessMask view = RemoteAccess::viewMask;
constexpr RemoteAccessMask edit = RemoteAccess::viewMask | RemoteAccess::editMask;
constexpr RemoteAccessMask control = RemoteAccess::viewMask | RemoteAccess::controlMask;
constexpr RemoteAccessMask full = RemoteAccess::fullMask;

// Holds one cue with known values, registered with a state controller that records undo steps for
// the cues collection.
class OscDispatchTest : public ::testing::Test {
protected:
    // Also called by hand in the middle of a test to get back to the starting values, so it has to
    // replace each object that a request can change.
    void SetUp() override
    {
        statetest::TestCue::registerClass();
        container = std::make_shared<statetest::FakeContainer>(QStringLiteral("W1"), QStringLiteral("Show"));
        // The controller takes its delays from this clock, so no test has to wait for real time to
        // pass.
        clock = std::make_shared<statetest::ManualDelayedCalls>();
        controller = StateController::create(clock);
        controller->setContainer(container);
        // The starting values are set before undo is enabled further down, so they do not count as
        // steps and undoSteps() begins at zero.
        state = std::make_shared<statetest::TestCue>(QStringLiteral("C1"));
        state->set(QStringLiteral("name"), QStringLiteral("Intro"));
        state->set(QStringLiteral("number"), QStringLiteral("1"));
        state->set(QStringLiteral("flagged"), false);
        state->set(QStringLiteral("preWait"), 1.0);
        state->set(QStringLiteral("mode"), 2);
        state->set(QStringLiteral("level"), -6.0);
        state->set(QStringLiteral("duration"), 2.0);
        state->set(QStringLiteral("armed"), true);
        controller->registerObject(state);
        controller->addStateForObject(state.get());
        controller->enableSingleUndoManagerForStateCollectionNamed(cues);
        cue = std::make_shared<FakeCue>(state, controller);
    }

    // With no actor bound, the actor stays null and the result empty, so a test must look at the
    // count or the pointer before it uses the rest.
    struct Outcome {
        qsizetype actors = 0;
        TovraOSCActorPtr actor;
        std::optional<TovraOSCResult> result;
    };

    // Binds the request and computes the result of the first actor only; the count is kept so that
    // a test can notice more than one. Without a target the request goes to the fixture's cue.
    Outcome run(const Request& request, const TovraOSCHandlerPtr& target = nullptr)
    {
        Outcome outcome;
        const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(target ? target : cue, context.params(request));
        outcome.actors = actors.size();
        if (!actors.isEmpty()) {
            outcome.actor = actors.first();
            // Must come before result(), which runs the handler and keeps its answer: a controller
            // set later would miss the undo grouping of that call.
            outcome.actor->setStateController(controller);
            outcome.result = outcome.actor->result();
        }
        return outcome;
    }

    // Counts the steps on the undo manager of the cues collection, the one that SetUp enables.
    std::size_t undoSteps() const { return controller->getCollectionNamed(cues)->undoManager()->stateUndoCount(); }

    std::shared_ptr<statetest::FakeContainer> container;
    std::shared_ptr<statetest::ManualDelayedCalls> clock;
    StateControllerPtr controller;
    std::shared_ptr<statetest::TestCue> state;
    std::shared_ptr<FakeCue> cue;
    RequestContext context;
};

// Splits an address as it would be typed. Empty parts are skipped, so a leading slash would not
// add one.
QStringList parts(const char* address) { return QString::fromLatin1(address).split(u'/', Qt::SkipEmptyParts); }

}  // namespace

TEST_F(OscDispatchTest, RequestsAreAnsweredByTypeAccessAndInternalQueryRules)
{
    // NoActors means that the key was bound to no method, which differs from Error, where an actor
    // exists and refuses or fails.
    enum Status { NoActors, NoResult, OK, Error, Denied };
    struct Case {
        const char* what;
        Request request;
        Status status;
        QVariant data = {};
        // When null, the stored value is not looked at; otherwise it is read back from the cue,
        // which shows that a refused or failed set changed nothing.
        const char* storedKey = nullptr;
        QVariant stored = {};
    };
    const QString x = QStringLiteral("X");
    // A read-only method given an argument answers Error even without rights, so that rule is
    // applied before access. preWait starts at 1.0, so minus 0.5 gives 0.5. mode starts at 2 and
    // wraps over the three values 0 to 2: plus 1 gives 3 and wraps to 0, plus 4 gives 6 and also
    // wraps to 0, minus 3 gives -1 and wraps to 2. A delta of 1e30 does not fit 64 bits, so the
    // set fails and mode stays at 2.
    const Case cases[] = {
        {"get with view", {parts("name"), {}, view}, OK, QStringLiteral("Intro")},
        {"get of a control method needs only view", {parts("armed"), {}, view}, OK, true},
        {"get without any right", {parts("name"), {}, RemoteAccess::noMask}, Denied},
        {"set with view only", {parts("name"), {x}, view}, Denied, {}, "name", QStringLiteral("Intro")},
        {"set with edit", {parts("name"), {x}, edit}, OK, {}, "name", x},
        {"set as internal query", {parts("name"), {x}, full, true}, Error, {}, "name", QStringLiteral("Intro")},
        {"internal get", {parts("name"), {}, full, true}, OK, QStringLiteral("Intro")},
        {"internal get without support", {parts("flagged"), {}, full, true}, Error},
        {"readonly with an argument", {parts("uniqueID"), {x}, full}, Error},
        {"readonly with an argument and no rights", {parts("uniqueID"), {x}, RemoteAccess::noMask}, Error},
        {"action without control", {parts("start"), {}, edit}, Denied},
        {"action with control", {parts("start"), {}, control}, OK},
        {"action with arguments", {parts("start"), {1}, control}, OK},
        {"action as internal query", {parts("start"), {}, full, true}, Error},
        {"action that fails", {parts("broken"), {}, full}, Error},
        {"unknown key", {parts("nothing"), {}, full}, NoActors},
        {"a selector key", {parts("any"), {}, full}, NoActors},
        {"no key at all", {{}, {}, full}, NoActors},
        {"a namespace alone", {parts("playlist"), {}, full}, Error},
        {"a child action", {parts("playlist/next"), {}, control}, OK, QStringLiteral("ok")},
        {"a grandchild get", {parts("playlist/crossfade/duration"), {}, view}, OK, 2.0},
        {"a grandchild set", {parts("playlist/crossfade/duration"), {3}, edit}, OK, {}, "duration", 3.0},
        {"a grandchild relative set", {parts("playlist/crossfade/duration/+"), {0.5}, edit}, OK, {}, "duration", 2.5},
        {"live set with view only", {parts("level/live"), {0}, view}, Denied, {}, "level", -6.0},
        {"live set with edit", {parts("level/live"), {0}, edit}, OK, {}, "level", 0.0},
        {"live set without a live form", {parts("name/live"), {x}, full}, Error, {}, "name", QStringLiteral("Intro")},
        {"live get without a live form", {parts("name/live"), {}, full}, Error},
        {"live set open to anyone", {parts("rate/live"), {2}, RemoteAccess::noMask}, OK, {}, "rate", 2},
        {"internal live get", {parts("level/live"), {}, full, true}, OK, -6.0},
        {"internal live get without a live form", {parts("uniqueID/live"), {}, full, true}, Error},
        {"toggle", {parts("flagged/toggle"), {}, edit}, OK, {}, "flagged", true},
        {"boolean from a string", {parts("flagged"), {QStringLiteral("1")}, edit}, OK, {}, "flagged", true},
        {"boolean from a blob", {parts("flagged"), {QByteArray("1")}, edit}, Error, {}, "flagged", false},
        {"relative plus", {parts("preWait/+"), {0.5}, edit}, OK, {}, "preWait", 1.5},
        {"relative minus with the value in the address", {parts("preWait/-/0.5"), {}, edit}, OK, {}, "preWait", 0.5},
        {"relative without a value is a get that fails", {parts("preWait/+"), {}, edit}, Error, {}, "preWait", 1.0},
        {"relative with a word", {parts("preWait/+"), {QStringLiteral("abc")}, edit}, Error, {}, "preWait", 1.0},
        {"absolute set with a word", {parts("preWait"), {QStringLiteral("abc")}, edit}, Error, {}, "preWait", 1.0},
        {"rollover up", {parts("mode/+"), {1}, edit}, OK, {}, "mode", 0},
        {"rollover with a huge delta", {parts("mode/+/4"), {}, edit}, OK, {}, "mode", 0},
        {"rollover by a whole turn", {parts("mode/-"), {3}, edit}, OK, {}, "mode", 2},
        {"rollover with a delta beyond 64 bits", {parts("mode/+"), {1e30}, edit}, Error, {}, "mode", 2},
        {"deprecated spelling", {parts("cueTargetId"), {QStringLiteral("C2")}, edit}, OK, {}, "cueTargetID", QStringLiteral("C2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs fresh values: the set with edit rights leaves the name at X, while the
        // very next case expects to find Intro.
        SetUp();
        const Outcome outcome = run(c.request);
        if (c.status == NoActors) {
            EXPECT_EQ(outcome.actors, 0);
            continue;
        }
        ASSERT_EQ(outcome.actors, 1);
        if (c.status == NoResult) {
            EXPECT_FALSE(outcome.result.has_value());
            continue;
        }
        ASSERT_TRUE(outcome.result.has_value());
        const TovraOSCReplyStatus expected = c.status == OK ? TovraOSCReplyStatus::OK
                                             : c.status == Error ? TovraOSCReplyStatus::Error
                                                                 : TovraOSCReplyStatus::Denied;
        EXPECT_EQ(tovraOSCReplyStatusText(outcome.result->status()), tovraOSCReplyStatusText(expected));
        // Cases that give no data expect an invalid QVariant, so a set, an error or a denial that
        // returned a value would fail here.
        EXPECT_EQ(outcome.result->data(), c.data);
        if (c.storedKey != nullptr) {
            EXPECT_EQ(cue->value(QString::fromLatin1(c.storedKey)), c.stored);
        }
    }
}

TEST_F(OscDispatchTest, ADeprecatedSpellingCarriesItsWarning)
{
    // The old spelling is bound to the method of the current one, and the warning travels with the
    // actor's parameters rather than with the result.
    const Outcome outcome = run({parts("cueTargetId"), {QStringLiteral("C2")}, edit});
    ASSERT_NE(outcome.actor, nullptr);
    const std::optional<QString> warning = outcome.actor->params().deprecatedMessage();
    ASSERT_TRUE(warning.has_value());
    EXPECT_TRUE(warning->startsWith(QStringLiteral("DEPRECATED: OSC command /cueTargetId is deprecated as of v5.0.")));
    // The path names the current spelling, not the one that was sent.
    EXPECT_EQ(outcome.actor->path(), QStringLiteral("/cueTargetID"));
    EXPECT_FALSE(run({parts("cueTargetID"), {}, edit}).actor->params().deprecatedMessage().has_value());
}

TEST_F(OscDispatchTest, BindingTakesToggleAndRelativePartsOutOfTheParameters)
{
    // The address has six parts and the key index 2 points at "level", after the two parts that
    // select the cue. Binding takes "+" as the change type, moves "3" into the arguments as a
    // string and drops "live", which leaves three parts.
    TovraOSCMethodParams params = context.params({parts("cue_id/X/level/+/3/live"), {}, full});
    params.setKeyIndex(2);
    const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(cue, params);
    ASSERT_EQ(actors.size(), 1);
    const TovraOSCActorPtr& actor = actors.first();
    EXPECT_EQ(actor->changeType(), QStringLiteral("+"));
    EXPECT_EQ(actor->params().args(), QVariantList{QStringLiteral("3")});
    EXPECT_EQ(actor->params().addressParts(), (QStringList{QStringLiteral("cue_id"), QStringLiteral("X"), QStringLiteral("level")}));
    EXPECT_EQ(actor->path(), QStringLiteral("/cue_id/X/level/+/3/live")) << "the reply names the address as sent";
    // The offset counts from the key, so 0 is "level" itself and 1 is already past the end. The
    // largest qsizetype must also give nullopt, although adding the key index to it would
    // overflow.
    EXPECT_EQ(actor->nextAddressPartOffsetBy(0), QStringLiteral("level"));
    EXPECT_FALSE(actor->nextAddressPartOffsetBy(1).has_value());
    EXPECT_FALSE(actor->nextAddressPartOffsetBy(std::numeric_limits<qsizetype>::max()).has_value());

    // Without an argument, "toggle" itself becomes the argument, while the path still shows it.
    const TovraOSCActorPtr toggled = run({parts("flagged/toggle"), {}, full}).actor;
    EXPECT_EQ(toggled->params().args(), QVariantList{QStringLiteral("toggle")});
    EXPECT_EQ(toggled->path(), QStringLiteral("/flagged/toggle"));

    // With an argument, "toggle" stays an address part, and this handler refuses deeper parts.
    const Outcome kept = run({parts("flagged/toggle"), {1}, full});
    EXPECT_EQ(kept.actor->params().addressParts(), (QStringList{QStringLiteral("flagged"), QStringLiteral("toggle")}));
    EXPECT_EQ(kept.result->status(), TovraOSCReplyStatus::OK);

    const TovraOSCActorPtr plain = run({parts("name/+"), {1}, full}).actor;
    EXPECT_TRUE(plain->changeType().isNull()) << "no relative setter: \"+\" is an ordinary part";

    // The relative part belongs to the innermost method: playlist is the key, crossfade and
    // duration are its child methods, and duration takes the minus.
    const TovraOSCActorPtr child = run({parts("playlist/crossfade/duration/-"), {1}, full}).actor;
    ASSERT_EQ(child->childMethods().size(), 2);
    EXPECT_EQ(child->lastValidChildMethod()->key(), QStringLiteral("duration"));
    EXPECT_EQ(child->changeType(), QStringLiteral("-"));

    // Both go in at index 0, so the one inserted last comes first: workspace, then W1. Index 99
    // lies past the end, where inserting and replacing have no effect, and replacing index 1 turns
    // W1 into W2. Only the path is built up this way, for the reply.
    child->insertPathComponent(QStringLiteral("W1"), 0);
    child->insertPathComponent(QStringLiteral("workspace"), 0);
    child->insertPathComponent(QStringLiteral("nowhere"), 99);
    child->replacePathComponentAtIndex(99, QStringLiteral("nowhere"));
    child->replacePathComponentAtIndex(1, QStringLiteral("W2"));
    EXPECT_EQ(child->path(), QStringLiteral("/workspace/W2/playlist/crossfade/duration/-"));
}

TEST_F(OscDispatchTest, ASubclassAnswersWithItsOwnTable)
{
    // Shares the state and controller of the fixture's cue, so differences in the answers come
    // from the method table of the subclass.
    const auto group = std::make_shared<FakeGroupCue>(state, controller);
    // The request carries full rights, so the error comes from the method being read-only and not
    // from missing access.
    EXPECT_EQ(run({parts("name"), {QStringLiteral("X")}, full}, group).result->status(), TovraOSCReplyStatus::Error) << "read-only there";
    const Outcome children = run({parts("children"), {}, view}, group);
    EXPECT_EQ(children.result->data(), (QVariantList{QStringLiteral("C2"), QStringLiteral("C3")}));
    EXPECT_EQ(run({parts("children"), {}, view}).actors, 0) << "the base class does not know it";
}

TEST_F(OscDispatchTest, AResultIsComputedOnceUntilCleared)
{
    // run() has already asked for the result once, which accounts for the first handler call.
    const Outcome outcome = run({parts("start"), {}, full});
    EXPECT_EQ(cue->calls.size(), 1u);
    outcome.actor->result();
    EXPECT_EQ(cue->calls.size(), 1u);
    // Clearing makes the next result() run the handler again, so an action such as start is
    // carried out a second time.
    outcome.actor->clearResult();
    EXPECT_EQ(outcome.actor->result()->status(), TovraOSCReplyStatus::OK);
    EXPECT_EQ(cue->calls.size(), 2u);
    // A result set from outside takes the place of the handler's: the actor now answers Denied
    // without another call, although the request had full rights.
    outcome.actor->setResult(TovraOSCResult::denied());
    EXPECT_EQ(outcome.actor->result()->status(), TovraOSCReplyStatus::Denied);
    EXPECT_EQ(cue->calls.size(), 2u);
}

TEST_F(OscDispatchTest, EachRemoteSetIsOneUndoStep)
{
    // Two sets of the same key follow each other directly and must still become two steps, so that
    // one undo goes from B back to A and not to Intro.
    ASSERT_EQ(run({parts("name"), {QStringLiteral("A")}, edit}).result->status(), TovraOSCReplyStatus::OK);
    ASSERT_EQ(run({parts("name"), {QStringLiteral("B")}, edit}).result->status(), TovraOSCReplyStatus::OK);
    ASSERT_EQ(cue->calls.size(), 2u);
    EXPECT_TRUE(cue->calls[0].insideUndoGroup);
    EXPECT_TRUE(controller->getCollectionNamed(cues)->groupUndoByEvent()) << "grouping by event comes back";
    EXPECT_EQ(undoSteps(), 2u);
    ASSERT_TRUE(controller->getCollectionNamed(cues)->undoManager()->undo());
    EXPECT_EQ(controller->getCollectionNamed(cues)->valueForKeyOfObjectID(QStringLiteral("name"), QStringLiteral("C1")), QVariant(QStringLiteral("A")));

    struct Case {
        const char* what;
        Request request;
        bool grouped;
    };
    // The last case shows that the group is opened before the handler judges the value: "x" is no
    // number, yet the call is logged as grouped.
    const Case cases[] = {
        {"a live set", {parts("level/live"), {1}, edit}, false},
        {"an action without undo", {parts("start"), {}, full}, false},
        {"an action with undo", {parts("load"), {}, full}, true},
        {"a failed set is still grouped", {parts("preWait"), {QStringLiteral("x")}, edit}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cue is not rebuilt between these cases, so the log is emptied to make its first
        // entry belong to the current one.
        cue->calls.clear();
        run(c.request);
        ASSERT_EQ(cue->calls.size(), 1u);
        EXPECT_EQ(cue->calls[0].insideUndoGroup, c.grouped);
    }

    cue->calls.clear();
    // A cue that names no undo collection has nothing to group in, so even an ordinary set runs
    // ungrouped.
    cue->undoCollection = QString();
    run({parts("name"), {QStringLiteral("C")}, edit});
    EXPECT_FALSE(cue->calls.at(0).insideUndoGroup) << "no undo collection";
}

TEST_F(OscDispatchTest, TransitionalKeysAreCommittedOnceAfterABurst)
{
    // The sets come 100 ms apart, closer together than the commit delay, so each finds the
    // previous one still waiting.
    for (int step = 1; step <= 3; ++step) {
        ASSERT_EQ(run({parts("number"), {QString::number(step)}, edit}).result->status(), TovraOSCReplyStatus::OK);
        clock->advance(100ms);
    }
    ASSERT_EQ(cue->calls.size(), 3u);
    for (const HandlerCall& call : cue->calls) {
        EXPECT_TRUE(call.deferred);
        EXPECT_FALSE(call.insideUndoGroup) << "not wrapped in a group of its own";
    }
    EXPECT_EQ(undoSteps(), 0u) << "nothing recorded during the burst";
    // At this point 400 ms have passed since the last set, and the burst has become a single step
    // that holds only the final value, 3.
    clock->advance(300ms);
    EXPECT_EQ(undoSteps(), 1u);
    EXPECT_EQ(controller->getCollectionNamed(cues)->valueForKeyOfObjectID(QStringLiteral("number"), QStringLiteral("C1")), QVariant(QStringLiteral("3")));

    cue->calls.clear();
    // Deferring depends on the target offering a source for the transitional key, not on the key
    // alone.
    cue->offersTransitionalSource = false;
    run({parts("number"), {QStringLiteral("9")}, edit});
    EXPECT_FALSE(cue->calls.at(0).deferred);
    EXPECT_TRUE(cue->calls.at(0).insideUndoGroup) << "without a source the set is grouped as usual";
}

TEST_F(OscDispatchTest, WithoutAStateControllerTheHandlerIsStillCalled)
{
    // Binds directly because run() would hand over the controller, which is to be absent here.
    const QList<TovraOSCActorPtr> actors = TovraOSCActor::oscActorsFromTarget(cue, context.params({parts("name"), {QStringLiteral("Z")}, edit}));
    ASSERT_EQ(actors.size(), 1);
    EXPECT_EQ(actors.first()->result()->status(), TovraOSCReplyStatus::OK);
    EXPECT_EQ(cue->value(QStringLiteral("name")), QVariant(QStringLiteral("Z")));
    // A null target gives an empty list rather than an actor that fails.
    EXPECT_TRUE(TovraOSCActor::oscActorsFromTarget(nullptr, context.params({parts("name")})).isEmpty());
}

TEST_F(OscDispatchTest, TheProgramAsksItsOwnObjectsWithoutChecks)
{
    // The dispatch table above shows flagged failing as an internal query; the same key is
    // readable here because the parameters are made from a key alone and skip that rule.
    TovraOSCMethodParams params = TovraOSCMethodParams::paramsWithKey(QStringLiteral("flagged"));
    EXPECT_EQ(params.valueForFirstActorInTarget(cue), QVariant(false)) << "no client, no internal-query support needed";
    params.setArgs({true});
    EXPECT_TRUE(params.setValueForFirstActorInTarget(cue));
    EXPECT_EQ(cue->value(QStringLiteral("flagged")), QVariant(true));
    // The action result is one of the status markers as a QVariant, not a bool as for a set.
    EXPECT_EQ(TovraOSCMethodParams::paramsWithKey(QStringLiteral("start")).actionResultForFirstActorInTarget(cue), kTovraOSCReplyStatusOK);

    // An unknown key fails in the form of each call: an invalid QVariant, false, or the error
    // marker.
    const TovraOSCMethodParams unknown = TovraOSCMethodParams::paramsWithKey(QStringLiteral("nothing"));
    EXPECT_FALSE(unknown.valueForFirstActorInTarget(cue).isValid());
    EXPECT_FALSE(unknown.setValueForFirstActorInTarget(cue));
    EXPECT_EQ(unknown.actionResultForFirstActorInTarget(cue), kTovraOSCReplyStatusError);
}

TEST(OscResult, MarkersAreTheirStatusAndNothingElseIs)
{
    // A marker turns into its status and leaves no data behind, so handlers can return a status
    // through the same QVariant as a value.
    EXPECT_EQ(TovraOSCResult::withValue(kTovraOSCReplyStatusDenied), TovraOSCResult::denied());
    EXPECT_FALSE(TovraOSCResult::withValue(kTovraOSCReplyStatusDenied).data().isValid());
    EXPECT_EQ(TovraOSCResult::withValue(kTovraOSCReplyStatusError), TovraOSCResult::error());
    EXPECT_EQ(TovraOSCResult::withValue(kTovraOSCReplyStatusOK), TovraOSCResult::ok());
    // Ordinary data must not be mistaken for a marker. The string "status:denied" is also the text
    // of the Denied status, yet as a value it comes back unchanged with status OK, so a cue could
    // bear it as its name.
    for (const QVariant& data : {QVariant(QStringLiteral("ok")), QVariant(QStringLiteral("status:denied")), QVariant(0)}) {
        const TovraOSCResult result = TovraOSCResult::withValue(data);
        EXPECT_EQ(result.status(), TovraOSCReplyStatus::OK);
        EXPECT_EQ(result.data(), data);
    }
    EXPECT_EQ(tovraOSCReplyStatusText(TovraOSCReplyStatus::Denied), QStringLiteral("status:denied"));
}
