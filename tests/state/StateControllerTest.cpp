/*
 * Exercises a state controller from creating collections and registering objects to deferred
 * commits, undo steps, collaboration and locking. The fixture builds a controller on a hand-moved
 * clock and gives it a container; a test then writes through the controller and reads the effect
 * back from the collection, its undo manager, a subscriber or a recording double. Objects are held
 * by the tests and not by the registry, so dropping a pointer is how a test loses an object. Where
 * a worker thread takes part, the test joins it and runs the event loop, because work meant for
 * the main thread arrives there.
 */
#include "state/StateController.h"
#include "state/StateUndoManager.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "StateControllerDoubles.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace statetest;
using namespace std::chrono_literals;

namespace {

// A cue built with just an ID belongs to this collection; a second constructor argument names
// another one.
const QString cues = QStringLiteral("cues");

class StateControllerTest : public ::testing::Test {
protected:
    // Some tests call this again for each case of a table. That replaces the container, the clock
    // and the controller, so each such case starts at 0 ms with no collections.
    void SetUp() override
    {
        TestCue::registerClass();
        container = std::make_shared<FakeContainer>(QStringLiteral("W1"), QStringLiteral("Show"));
        clock = std::make_shared<ManualDelayedCalls>();
        controller = StateController::create(clock);
        controller->setContainer(container);
    }

    // The caller must keep the returned pointer, as neither the registry nor the stored state
    // keeps the cue alive. The name is set before the state is added, so the first stored state
    // already contains it.
    std::shared_ptr<TestCue> addCue(const QString& id, const QString& name = QStringLiteral("Cue"))
    {
        auto cue = std::make_shared<TestCue>(id);
        cue->set(QStringLiteral("name"), name);
        controller->registerObject(cue);
        controller->addStateForObject(cue.get());
        return cue;
    }

    // Looks the collection up without creating it. A missing collection gives an invalid value, so
    // a comparison in a test fails instead of following a null pointer.
    QVariant stored(const QString& key, const QString& id) const
    {
        const StateCollectionPtr collection = controller->getCollectionNamed(cues);
        return collection ? collection->valueForKeyOfObjectID(key, id) : QVariant();
    }

    std::shared_ptr<FakeContainer> container;
    std::shared_ptr<ManualDelayedCalls> clock;
    StateControllerPtr controller;
};

}  // namespace

// ----- Collections ----------------------------------------------------------------------

TEST_F(StateControllerTest, CollectionsNeedAValidNameAndAContainerWithAnID)
{
    struct Case {
        const char* what;
        QString name;
        QString containerID;
        bool withContainer;
        QStringList errors;  // an empty entry stands for the call stack line
    };
    const QString noContainer = QStringLiteral("Error: StateController can not create a new collection until it has a container.");
    // A null and an empty name are both refused but logged differently, `(null)` against an empty
    // pair of quotes. The two container rows expect a second message, the call stack; the name
    // rows expect one message.
    const Case cases[] = {
        {"null name", QString(), QStringLiteral("W1"), true,
         {QStringLiteral("Error: StateController was asked for a collection with an invalid name: `(null)`")}},
        {"empty name", QStringLiteral(""), QStringLiteral("W1"), true,
         {QStringLiteral("Error: StateController was asked for a collection with an invalid name: ``")}},
        {"container without unique ID", cues, QString(), true, {noContainer, QString()}},
        {"no container", cues, QStringLiteral("W1"), false, {noContainer, QString()}},
        {"valid", cues, QStringLiteral("W1"), true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own container and controller, so the collection count at the end of
        // the row is 0 or 1 and owes nothing to earlier rows.
        auto owner = std::make_shared<FakeContainer>(c.containerID, QStringLiteral("Show"));
        auto fresh = StateController::create(clock);
        if (c.withContainer) {
            fresh->setContainer(owner);
        }
        // Capturing starts after the controller is set up, so just the messages of the creation
        // attempt are counted.
        tovratest::LogCapture log;
        const StateCollectionPtr collection = fresh->getOrCreateStateCollectionNamed(c.name);
        const QStringList errors = log.messages(TLogLevel::Error);
        EXPECT_EQ(collection != nullptr, c.errors.isEmpty());
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(errors.size(), c.errors.size());
        for (qsizetype i = 0; i < errors.size(); ++i) {
            // The text of a call stack varies from run to run, so it is enough that there is one.
            if (c.errors.at(i).isEmpty()) {
                EXPECT_FALSE(errors.at(i).isEmpty()) << "the call stack";
            } else {
                EXPECT_EQ(errors.at(i), c.errors.at(i));
            }
        }
        EXPECT_EQ(fresh->collections().size(), collection ? 1 : 0);
    }

    // The container test comes first: an existing collection is not handed out either.
    ASSERT_TRUE(controller->getOrCreateStateCollectionNamed(cues));
    // A container that loses its ID blocks the creating lookup even for a collection that already
    // exists, with the same pair of messages as above. The plain lookup still finds it.
    container->setUniqueID(QString());
    tovratest::LogCapture log;
    EXPECT_FALSE(controller->getOrCreateStateCollectionNamed(cues));
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 2);
    EXPECT_TRUE(controller->getCollectionNamed(cues)) << "lookups do not need the container";
}

// A collection carries a copy of its container's ID, name and role. The copy is refreshed when the
// collection is asked for through a creating call, not when the container changes.
TEST_F(StateControllerTest, NewCollectionsAreStampedAndFollowTheContainer)
{
    const StateCollectionPtr collection = controller->getOrCreateStateCollectionNamed(cues);
    ASSERT_TRUE(collection);
    EXPECT_EQ(collection->name(), cues);
    EXPECT_EQ(collection->containerID(), QStringLiteral("W1"));
    EXPECT_EQ(collection->containerName(), QStringLiteral("Show"));
    EXPECT_EQ(collection->containerRole(), QStringLiteral("client"));
    EXPECT_EQ(collection->controller(), controller.get());
    // The controller subscribes itself to a collection it creates, so a new collection starts with
    // one subscriber and not with none.
    const auto subscribers = collection->currentSubscribers();
    ASSERT_EQ(subscribers.size(), 1);
    EXPECT_EQ(subscribers.front().get(), static_cast<StateChangeSubscriber*>(controller.get()));
    EXPECT_EQ(controller->name(), QStringLiteral("<StateController for Show>"));

    // Neither setter tells the controller anything, so the old role is still there until the
    // creating lookup three lines on.
    container->setServer(true);
    container->setName(QStringLiteral("Show 2"));
    EXPECT_EQ(controller->getCollectionNamed(cues)->containerRole(), QStringLiteral("client")) << "a lookup changes nothing";
    EXPECT_EQ(controller->getOrCreateStateCollectionNamed(cues), collection);
    EXPECT_EQ(collection->containerRole(), QStringLiteral("server"));
    EXPECT_EQ(collection->containerName(), QStringLiteral("Show 2"));

    container->setName(QString());
    // Asking for an existing name refreshes the stamp and makes no second collection, hence the
    // count of 1 below.
    controller->createCollectionNamed(cues);
    EXPECT_EQ(collection->containerName(), QStringLiteral("Show 2")) << "a container without a name keeps the last one";
    EXPECT_EQ(controller->collections().size(), 1);
}

// The controller has a valid container here, so creating a collection would succeed; an empty list
// after each call shows that the call did not try. The writing calls in the table get a null key
// or a null name, since with valid ones they would create the collection.
TEST_F(StateControllerTest, ForwardersWithoutACollectionNeitherCreateNorAct)
{
    // Not registered and without stored state, so the calls that take an object have nothing to
    // find for it.
    TestCue cue(QStringLiteral("C1"));
    cue.set(QStringLiteral("name"), QStringLiteral("x"));
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"getCollectionNamed", [&] { EXPECT_FALSE(controller->getCollectionNamed(cues)); }},
        {"stateCollectionNamed", [&] { EXPECT_FALSE(controller->stateCollectionNamed(cues)); }},
        {"stateTagForCollectionNamed", [&] { EXPECT_TRUE(controller->stateTagForCollectionNamed(cues).isNull()); }},
        {"tagStateAt", [&] { controller->tagStateAt(QStringLiteral("t"), cues); }},
        {"applyStateToObject", [&] { controller->applyStateToObject(&cue); }},
        {"valueForKey", [&] { EXPECT_FALSE(controller->valueForKey(QStringLiteral("name"), &cue).isValid()); }},
        {"updateValueForKey", [&] { EXPECT_FALSE(controller->updateValueForKey(QStringLiteral("name"), &cue)); }},
        {"updateStateOfObject", [&] { controller->updateStateOfObject(&cue); }},
        {"looseValueForKey", [&] { EXPECT_FALSE(controller->looseValueForKey(QStringLiteral("k"), cues).isValid()); }},
        {"stopStoringChangesForKey", [&] { controller->stopStoringChangesForKey(QStringLiteral("name"), &cue); }},
        {"stopStoringChangesForObject", [&] { controller->stopStoringChangesForObject(&cue); }},
        {"stopStoringChangesInCollectionNamed", [&] { controller->stopStoringChangesInCollectionNamed(cues); }},
        {"endTransactionForCollectionNamed", [&] { controller->endTransactionForCollectionNamed(cues); }},
        {"undoManagerForStateCollectionNamed", [&] { EXPECT_EQ(controller->undoManagerForStateCollectionNamed(cues), nullptr); }},
        {"enableSingleUndoManager", [&] { controller->enableSingleUndoManagerForStateCollectionNamed(cues); }},
        {"setLooseValue with a null key", [&] { EXPECT_FALSE(controller->setLooseValue(1, QString(), cues)); }},
        {"setLooseValue with a null name", [&] { EXPECT_FALSE(controller->setLooseValue(1, QStringLiteral("k"), QString())); }},
        {"beginTransaction with a null name", [&] { EXPECT_FALSE(controller->beginTransaction(QStringLiteral("x"), QString())); }},
        {"clearRegistryForCollectionNamed", [&] { controller->clearRegistryForCollectionNamed(cues); }},
    };
    // The rows share one controller. Checking after each call lets the trace name the first one
    // that created something; later rows would then fail as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_TRUE(controller->collections().isEmpty());
    }
}

TEST_F(StateControllerTest, ForwardingByName)
{
    // Writing a loose value creates the named collection when there is none, so no setup call is
    // needed.
    ASSERT_TRUE(controller->setLooseValue(5, QStringLiteral("level"), QStringLiteral("audio")));
    EXPECT_EQ(controller->looseValueForKey(QStringLiteral("level"), QStringLiteral("audio")), QVariant(5));
    ASSERT_TRUE(controller->setTransientLooseValue(true, QStringLiteral("busy"), QStringLiteral("audio")));
    EXPECT_EQ(controller->transientLooseValueForKey(QStringLiteral("busy"), QStringLiteral("audio")), QVariant(true));

    EXPECT_TRUE(controller->beginTransaction(QStringLiteral("Two changes"), 4, cues)) << "creates the collection";
    // A begin inside an open transaction is refused and opens nothing, so the one end below is
    // enough to close the transaction.
    EXPECT_FALSE(controller->beginTransaction(QStringLiteral("nested"), cues));
    controller->setLooseValue(1, QStringLiteral("a"), cues);
    controller->setLooseValue(2, QStringLiteral("b"), cues);
    const StateCollectionPtr collection = controller->getCollectionNamed(cues);
    ASSERT_TRUE(collection->currentTransaction());
    EXPECT_EQ(collection->currentTransaction()->userTag(), 4);
    controller->endTransactionForCollectionNamed(cues);
    EXPECT_FALSE(collection->currentTransaction());
    // Both loose values were written inside the transaction, so the log has one entry and not two.
    EXPECT_EQ(collection->transactionLog().count(), 1);

    controller->tagStateAt(QStringLiteral("saved"), cues);
    EXPECT_EQ(controller->stateTagForCollectionNamed(cues), QStringLiteral("saved"));
    controller->createCollectionNamed(QStringLiteral("untagged"));
    // Nobody tagged "audio" by name, yet it has a tag once values have been written to it. A
    // collection that was merely created has none.
    const QMap<QString, QString> tags = controller->stateTags();
    EXPECT_EQ(tags.value(cues), QStringLiteral("saved"));
    EXPECT_TRUE(tags.contains(QStringLiteral("audio")));
    EXPECT_FALSE(tags.contains(QStringLiteral("untagged"))) << "a collection without a tag is left out";

    controller->stopStoringChangesForLooseKey(QStringLiteral("a"), cues);
    // A write to a stopped key returns false. The same value is written again after the resume,
    // and that write has to be accepted.
    EXPECT_FALSE(controller->setLooseValue(10, QStringLiteral("a"), cues));
    controller->resumeStoringChangesForLooseKey(QStringLiteral("a"), cues);
    EXPECT_TRUE(controller->setLooseValue(10, QStringLiteral("a"), cues));
    // Stopping the whole collection also covers a key that was resumed on its own just before.
    controller->stopStoringChangesInCollectionNamed(cues);
    EXPECT_FALSE(controller->setLooseValue(11, QStringLiteral("a"), cues));
    controller->resumeStoringChangesInCollectionNamed(cues);
    EXPECT_TRUE(controller->setLooseValue(11, QStringLiteral("a"), cues));
}

// ----- Registry -------------------------------------------------------------------------

TEST_F(StateControllerTest, RegistrationAndLookupOfLiveObjects)
{
    auto first = std::make_shared<TestCue>(QStringLiteral("C1"));
    auto duplicate = std::make_shared<TestCue>(QStringLiteral("C1"));
    auto other = std::make_shared<TestCue>(QStringLiteral("C2"));
    auto doomed = std::make_shared<TestCue>(QStringLiteral("C3"));
    auto nameless = std::make_shared<TestCue>(QString());

    tovratest::LogCapture log;
    // The order matters: the first object must be registered before its duplicate for the table
    // below to hold.
    controller->registerObject(first);
    controller->registerObject(duplicate);
    controller->registerObject(other);
    controller->registerObject(doomed);
    controller->registerObject(nameless);
    controller->registerObject(nullptr);
    // Just the object without an ID is reported. The duplicate and the null pointer are passed
    // over without an error.
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList{QStringLiteral("Error: StateController: registerObject: object had no unique ID: <TestCue >")});
    // Destroying the object ends its registration; no unregister call is needed.
    doomed.reset();

    struct Case {
        const char* what;
        QString id;
        StateSource* expected;
    };
    const Case cases[] = {
        {"the first registration wins", QStringLiteral("C1"), first.get()},
        {"another ID", QStringLiteral("C2"), other.get()},
        {"a destroyed object is gone", QStringLiteral("C3"), nullptr},
        {"never registered", QStringLiteral("C9"), nullptr},
        {"empty ID", QString(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(controller->objectForUniqueID(c.id).get(), c.expected);
        EXPECT_EQ(controller->hasObjectForUniqueID(c.id), c.expected != nullptr);
    }
    // The question is answered by ID and not by pointer, so the duplicate counts as registered
    // although lookups return the first object.
    EXPECT_TRUE(controller->hasRegisteredObject(duplicate.get())) << "some object holds its ID";
    EXPECT_FALSE(controller->hasRegisteredObject(nameless.get()));
    EXPECT_FALSE(controller->hasRegisteredObject(nullptr));
    {
        // The map goes away at the end of this block, before the first object is released below,
        // so it cannot keep that object alive.
        const StateSourcesByID all = controller->allObjectsByUniqueID();
        // Six calls leave two entries: the duplicate, the destroyed object, the one without an ID
        // and the null pointer add none.
        EXPECT_EQ(all.size(), 2);
        EXPECT_EQ(all.value(QStringLiteral("C1")).get(), first.get());
    }

    first.reset();
    EXPECT_FALSE(controller->objectForUniqueID(QStringLiteral("C1")));
    // Registering the duplicate earlier did not queue it for the ID, so it has to be registered
    // again.
    controller->registerObject(duplicate);
    EXPECT_EQ(controller->objectForUniqueID(QStringLiteral("C1")).get(), duplicate.get()) << "the ID is free once its holder is gone";
}

// Goes from one object to one collection to everything. At each step the stored state and the
// registration must go together, or a stale half would be left behind.
TEST_F(StateControllerTest, UnregisteringAndClearing)
{
    auto c1 = addCue(QStringLiteral("C1"));
    auto c2 = addCue(QStringLiteral("C2"));
    auto gui = std::make_shared<TestCue>(QStringLiteral("G1"), QStringLiteral("gui"));
    controller->registerObject(gui);
    controller->addStateForObject(gui.get());
    const StateCollectionPtr cueCollection = controller->getCollectionNamed(cues);
    const StateCollectionPtr guiCollection = controller->getCollectionNamed(QStringLiteral("gui"));
    ASSERT_TRUE(cueCollection && guiCollection);

    controller->unregisterAndRemoveStateForObject(c1.get());
    EXPECT_FALSE(cueCollection->hasObjectID(QStringLiteral("C1")));
    EXPECT_FALSE(controller->objectForUniqueID(QStringLiteral("C1")));

    // The gui object is still alive here, so a failed lookup afterwards means that it was
    // unregistered and not that it was destroyed.
    controller->clearRegistryForCollectionNamed(QStringLiteral("gui"));
    EXPECT_EQ(guiCollection->countOfObjects(), 0);
    EXPECT_FALSE(controller->objectForUniqueID(QStringLiteral("G1")));
    EXPECT_TRUE(controller->objectForUniqueID(QStringLiteral("C2"))) << "other collections' objects stay";
    EXPECT_TRUE(cueCollection->hasObjectID(QStringLiteral("C2")));

    controller->clearRegistry();
    EXPECT_EQ(cueCollection->countOfObjects(), 0);
    EXPECT_TRUE(controller->allObjectsByUniqueID().isEmpty());
}

// Setting a value on a cue changes the cue alone; the stored state follows when an update is asked
// for. Applying therefore brings back the values from the time the state was added, for one
// object, then a collection, then all.
TEST_F(StateControllerTest, ApplyingStoredState)
{
    auto c1 = addCue(QStringLiteral("C1"), QStringLiteral("Stored"));
    auto c2 = addCue(QStringLiteral("C2"), QStringLiteral("Stored 2"));
    auto gui = std::make_shared<TestCue>(QStringLiteral("G1"), QStringLiteral("gui"));
    gui->set(QStringLiteral("name"), QStringLiteral("Window"));
    controller->registerObject(gui);
    controller->addStateForObject(gui.get());
    for (const auto& object : {c1, c2, gui}) {
        object->set(QStringLiteral("name"), QStringLiteral("edited"));
    }

    controller->applyStateToObject(c1.get());
    EXPECT_EQ(c1->get(QStringLiteral("name")), QVariant(QStringLiteral("Stored")));
    // The second cue and the window object were both edited, so the two checks show that the call
    // reaches its own collection and stops there.
    controller->applyStateToAllObjectsInCollectionNamed(cues);
    EXPECT_EQ(c2->get(QStringLiteral("name")), QVariant(QStringLiteral("Stored 2")));
    EXPECT_EQ(gui->get(QStringLiteral("name")), QVariant(QStringLiteral("edited"))) << "only that collection's objects";
    controller->applyStateToAllObjects();
    EXPECT_EQ(gui->get(QStringLiteral("name")), QVariant(QStringLiteral("Window")));
}

// An object is lost when its ID has stored state but the registry finds no live object for it.
// Both ways to get there are covered: C2 is destroyed, and C3 was never registered.
TEST_F(StateControllerTest, PruningLostObjectsLeavesNoUndoStep)
{
    auto kept = addCue(QStringLiteral("C1"));
    auto lost = addCue(QStringLiteral("C2"));
    auto neverRegistered = std::make_shared<TestCue>(QStringLiteral("C3"));
    const StateCollectionPtr collection = controller->getCollectionNamed(cues);
    // Goes to the collection directly, past the registry, so there is state for an object that the
    // controller has not met.
    collection->addStateForObject(neverRegistered.get());
    controller->enableSingleUndoManagerForStateCollectionNamed(cues);
    auto subscriber = std::make_shared<RecordingSubscriber>();
    // Subscribed after the objects were added, so the subscriber counts the removals alone.
    controller->subscribe(subscriber, cues);
    lost.reset();

    // This lookup leaves lost objects in place. The ordinary one further down prunes as part of
    // the lookup, so using it here would already remove them.
    EXPECT_EQ(controller->unprunedStateCollectionNamed(cues), collection);
    EXPECT_EQ(collection->countOfObjects(), 3) << "a lost object's state stays until pruned";

    // Read before pruning, so the comparison below shows that the removals added no undo step.
    const std::uint64_t undoSteps = collection->undoManager()->stateUndoCount();
    tovratest::LogCapture log;
    EXPECT_EQ(controller->stateCollectionNamed(cues), collection);
    EXPECT_EQ(collection->objectIDs(), QStringList{QStringLiteral("C1")});
    EXPECT_EQ(log.messages(TLogLevel::Log),
              (QStringList{QStringLiteral("Show 'cues' pruning lost object C2"), QStringLiteral("Show 'cues' pruning lost object C3")}));
    EXPECT_EQ(collection->undoManager()->stateUndoCount(), undoSteps);
    EXPECT_FALSE(collection->undoManager()->canUndo());
    EXPECT_FALSE(collection->disableUndo()) << "undo is on again";
    // One transaction per lost object, two in all for C2 and C3. Subscribers hear about the
    // removals although undo was off for them.
    ASSERT_EQ(subscriber->count(), 2);
    EXPECT_EQ(subscriber->calls().back().transaction->changes().front()->type(), StateChange::typeRemove());

    // A collection whose undo was off before stays off.
    auto lostAgain = addCue(QStringLiteral("C4"));
    lostAgain.reset();
    // Set once the object is already lost, so the next lookup starts pruning with undo off.
    // Pruning has to bring back the earlier setting and not simply switch undo on.
    collection->setDisableUndo(true);
    controller->stateCollectionNamed(cues);
    EXPECT_TRUE(collection->disableUndo());
    EXPECT_FALSE(collection->hasObjectID(QStringLiteral("C4")));
}

// ----- Object state ---------------------------------------------------------------------

TEST_F(StateControllerTest, UpdatingAKeyGoesThroughItsCanonicalName)
{
    auto cue = addCue(QStringLiteral("C1"));
    auto elsewhere = std::make_shared<TestCue>(QStringLiteral("X1"), QStringLiteral("nowhere"));
    // The stored key is the one under which the value should end up; a null one means that there
    // is nothing to look for.
    struct Case {
        const char* what;
        QString key;
        TestCue* object;
        bool answer;
        QString storedKey;
    };
    // The alias row asks for "cueTarget" and finds the value under "targetID", because the object
    // translates the key before anything is stored.
    const Case cases[] = {
        {"a state key", QStringLiteral("name"), cue.get(), true, QStringLiteral("name")},
        {"an alias", QStringLiteral("cueTarget"), cue.get(), true, QStringLiteral("targetID")},
        {"a key the object does not know", QStringLiteral("colour"), cue.get(), false, QString()},
        {"a null key", QString(), cue.get(), false, QString()},
        {"an object whose collection does not exist", QStringLiteral("name"), elsewhere.get(), false, QString()},
        {"no object", QStringLiteral("name"), nullptr, false, QString()},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new text for each row, "value 1", "value 2" and so on. Otherwise an accepted update
        // could carry the value already stored and add no transaction.
        const QString value = QStringLiteral("value %1").arg(++round);
        if (c.object) {
            c.object->set(QStringLiteral("name"), value);
            // The alias resolves to this key, so it needs the row's value as much as the name
            // does.
            c.object->set(QStringLiteral("targetID"), value);
            c.object->set(QStringLiteral("colour"), value);
        }
        // Counted just before the update: an accepted one must add exactly one entry, a refused
        // one none.
        const qsizetype logged = controller->getCollectionNamed(cues)->transactionLog().count();
        EXPECT_EQ(controller->updateValueForKey(c.key, c.object), c.answer);
        EXPECT_EQ(controller->getCollectionNamed(cues)->transactionLog().count(), logged + (c.answer ? 1 : 0));
        if (!c.storedKey.isNull()) {
            EXPECT_EQ(stored(c.storedKey, QStringLiteral("C1")), QVariant(value));
        }
    }
    // The refused update for the object in "nowhere" must not have created that collection on the
    // way.
    EXPECT_FALSE(controller->getCollectionNamed(QStringLiteral("nowhere")));
}

// ----- Deferred commit ------------------------------------------------------------------

TEST_F(StateControllerTest, ContinuousChangesCommitOnceAfterTheLastChange)
{
    // The time is on the test clock, counted from the start of the case. The flag goes on to the
    // deferral unchanged.
    struct Call {
        std::chrono::milliseconds at;
        QStringList keys;
        bool restore = true;
    };
    struct Case {
        const char* what;
        std::vector<Call> calls;
        // Times at which a transaction with the deferred keys appears.
        std::vector<std::chrono::milliseconds> commits;
    };
    const QStringList name{QStringLiteral("name")};
    const QStringList number{QStringLiteral("number")};
    const QStringList both{QStringLiteral("name"), QStringLiteral("number")};
    const QStringList reversed{QStringLiteral("number"), QStringLiteral("name")};
    // A repeated call replaces the pending one when the key list, its order and the flag are all
    // the same. Calls at 0, 100 and 250 ms then commit once at 250 + 300 = 550 ms. Any difference
    // makes a second deferral with its own delay: the reversed list at 50 ms commits at 350 ms,
    // beside the first at 300 ms.
    const Case cases[] = {
        {"three calls within 0.3 s", {{0ms, name}, {100ms, name}, {250ms, name}}, {550ms}},
        {"calls 0.3 s apart", {{0ms, name}, {300ms, name}}, {300ms, 600ms}},
        {"another key list", {{0ms, name}, {100ms, number}}, {300ms, 400ms}},
        {"the same keys in another order", {{0ms, both}, {50ms, reversed}}, {300ms, 350ms}},
        {"another restore flag", {{0ms, name, true}, {20ms, name, false}}, {300ms, 320ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        auto cue = addCue(QStringLiteral("C1"));
        auto subscriber = std::make_shared<RecordingSubscriber>();
        controller->subscribe(subscriber, cues);
        std::vector<std::chrono::milliseconds> recordedAt;
        int value = 0;
        // Moves in steps of 10 ms and notes the time of each transaction that has appeared. The
        // times in the table are multiples of 10, so a commit due at 550 ms is noted as 550 and
        // not rounded up.
        auto runUntil = [&](std::chrono::milliseconds until) {
            while (clock->now() < until) {
                clock->advance(10ms);
                for (std::size_t i = recordedAt.size(); i < subscriber->count(); ++i) {
                    recordedAt.push_back(clock->now());
                }
            }
        };
        for (const Call& call : c.calls) {
            // Time is brought up to the call before any value changes. With calls at 0 and 300 ms
            // the first commit thus runs before the second deferral, which gives two commits
            // instead of one.
            runUntil(call.at);
            // A fader on a remote: the changes made while deferred are recorded nowhere.
            for (const QString& key : {QStringLiteral("name"), QStringLiteral("number")}) {
                // Both keys get values not used before, so the check at the end of the case can
                // match nothing but the latest ones.
                cue->set(key, QStringLiteral("v%1").arg(++value));
            }
            controller->deferCommitChangesForKeys(call.keys, cue.get(), call.restore);
            for (const QString& key : call.keys) {
                // A deferred key refuses an ordinary update at once, which is what keeps
                // intermediate values out of the transactions.
                EXPECT_FALSE(controller->updateValueForKey(key, cue.get()));
            }
        }
        // Lies past the latest commit in the table, 600 ms, so nothing may be pending afterwards.
        runUntil(1s);
        EXPECT_EQ(clock->fired, c.commits);
        EXPECT_EQ(clock->pending(), 0u);
        ASSERT_FALSE(recordedAt.empty());
        // Works in one direction: a transaction at any other time fails here, while a commit that
        // recorded nothing does not. That the commits ran at all is checked above through the
        // clock.
        for (const std::chrono::milliseconds at : recordedAt) {
            EXPECT_NE(std::find(c.commits.begin(), c.commits.end(), at), c.commits.end()) << "recorded at " << at.count() << " ms";
        }
        // Looks at the keys of the last call, which are not the same as those of the first in
        // every row.
        for (const QString& key : c.calls.back().keys) {
            EXPECT_EQ(stored(key, QStringLiteral("C1")), cue->get(key)) << "the last value is committed";
        }
    }
}

TEST_F(StateControllerTest, ACommitIsOneUndoStepWithATransactionPerKey)
{
    // The flag passed to the deferral decides whether grouping by event is on again after the
    // commit.
    struct Case {
        bool restore;
        bool groupsByEventAfter;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(c.restore ? "restoring event grouping" : "leaving event grouping off");
        SetUp();
        auto cue = addCue(QStringLiteral("C1"), QStringLiteral("Start"));
        cue->set(QStringLiteral("number"), 1);
        // Stores the number 1 while no undo manager has been enabled yet. It is the value that the
        // undo below must come back to.
        controller->updateValueForKey(QStringLiteral("number"), cue.get());
        controller->enableSingleUndoManagerForStateCollectionNamed(cues);
        // Grouping is on before the first deferral in both cases, so finding it off at the end is
        // the work of the commit without the restore flag.
        controller->setUndoGroupsByEvent(true, cues);
        const StateCollectionPtr collection = controller->getCollectionNamed(cues);
        auto subscriber = std::make_shared<RecordingSubscriber>();
        controller->subscribe(subscriber, cues);

        // The last of five deferrals is made at 200 ms and the loop ends at 250 ms. The commit is
        // therefore due at 500 ms, and the 300 ms added after the loop pass it.
        for (int step = 1; step <= 5; ++step) {
            cue->set(QStringLiteral("name"), QStringLiteral("Drag %1").arg(step));
            cue->set(QStringLiteral("number"), 10 + step);
            controller->deferCommitChangesForKeys({QStringLiteral("name"), QStringLiteral("number")}, cue.get(), c.restore);
            // Updating the whole object must skip the deferred keys too, or the drag would be
            // recorded step by step.
            controller->updateStateOfObject(cue.get());
            clock->advance(50ms);
        }
        EXPECT_EQ(subscriber->count(), 0u) << "nothing is recorded while the keys are deferred";
        clock->advance(300ms);

        // The transactions follow the order of the key list, the name first and then the number.
        const auto calls = subscriber->calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].transaction->userTag(), 3);
        EXPECT_EQ(calls[0].transaction->theUndoDescription(), QStringLiteral("cue name"));
        EXPECT_EQ(calls[1].transaction->userTag(), 3);
        EXPECT_EQ(calls[1].transaction->theUndoDescription(), QStringLiteral("cue number"));
        EXPECT_EQ(stored(QStringLiteral("name"), QStringLiteral("C1")), QVariant(QStringLiteral("Drag 5")));
        EXPECT_EQ(collection->undoManager()->stateUndoCount(), 1u) << "one undo step";
        EXPECT_EQ(collection->groupUndoByEvent(), c.groupsByEventAfter);

        // A single undo has to bring back both keys. If the two transactions were separate steps,
        // one of them would keep its dragged value.
        ASSERT_TRUE(collection->undoManager()->undo());
        EXPECT_EQ(stored(QStringLiteral("name"), QStringLiteral("C1")), QVariant(QStringLiteral("Start")));
        EXPECT_EQ(stored(QStringLiteral("number"), QStringLiteral("C1")), QVariant(1));

        cue->set(QStringLiteral("name"), QStringLiteral("After"));
        EXPECT_TRUE(controller->updateValueForKey(QStringLiteral("name"), cue.get())) << "the key records again";
    }
}

// A suspension belongs to a key and an object ID, not to the object, so it could outlast the
// object. The delayed commit must lift it even when it has nothing left to record.
TEST_F(StateControllerTest, ACommitThatFindsNoObjectStillEndsTheSuspension)
{
    auto cue = addCue(QStringLiteral("C1"), QStringLiteral("Start"));
    const StateCollectionPtr collection = controller->getCollectionNamed(cues);
    controller->deferCommitChangesForKeys({QStringLiteral("name")}, cue.get(), true);
    ASSERT_TRUE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("name"), QStringLiteral("C1")));
    cue->set(QStringLiteral("name"), QStringLiteral("Dragged"));
    // Read after the cue was changed, to show that neither that change nor the commit to come
    // moves the index.
    const std::uint64_t index = collection->transactionIndex();
    // Drops the last pointer the test holds. The waiting commit must not keep the cue alive, or it
    // would find it and record the dragged name.
    cue.reset();
    clock->advance(300ms);
    EXPECT_EQ(collection->transactionIndex(), index) << "the commit records nothing";
    EXPECT_FALSE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("name"), QStringLiteral("C1")));

    // The same cue brought back (an undone delete) records its changes again.
    auto again = std::make_shared<TestCue>(QStringLiteral("C1"));
    again->set(QStringLiteral("name"), QStringLiteral("Back"));
    controller->registerObject(again);
    // Would be refused if the suspension for this ID were still in force, and the new object would
    // look as if it ignored edits.
    EXPECT_TRUE(controller->updateValueForKey(QStringLiteral("name"), again.get()));
    EXPECT_EQ(stored(QStringLiteral("name"), QStringLiteral("C1")), QVariant(QStringLiteral("Back")));
}

TEST_F(StateControllerTest, AControllerGoingWithACommitPendingEndsTheSuspension)
{
    auto cue = addCue(QStringLiteral("C1"));
    // Holding the collection here keeps it alive after the controller is gone, so its state can
    // still be examined.
    const StateCollectionPtr collection = controller->getCollectionNamed(cues);
    controller->deferCommitChangesForKeys({QStringLiteral("name")}, cue.get(), true);
    // Destroying the controller must cancel the delayed commit as well as lift the suspension,
    // because no commit will come later to do it. The clock is held by the fixture and survives to
    // be asked.
    controller.reset();
    EXPECT_EQ(clock->pending(), 0u);
    EXPECT_FALSE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("name"), QStringLiteral("C1")));
    EXPECT_EQ(collection->controller(), nullptr);
    cue->set(QStringLiteral("name"), QStringLiteral("Later"));
    // The collection goes on working without a controller: it accepts updates directly.
    EXPECT_TRUE(collection->updateValueForKey(QStringLiteral("name"), cue.get()));
}

// Uses the real event loop and not the manual clock, so this test does without the fixture.
TEST(StateMainLoopDelayedCalls, RunOnTheEventLoopUnlessCancelled)
{
    StateMainLoopDelayedCalls calls;
    std::vector<int> ran;
    calls.callAfter(0ms, [&] { ran.push_back(1); });
    const StateDelayedCalls::CallID cancelled = calls.callAfter(0ms, [&] { ran.push_back(2); });
    calls.callAfter(0ms, [&] { ran.push_back(3); });
    calls.cancel(cancelled);
    EXPECT_TRUE(ran.empty()) << "never at once";
    // Waits for the two calls that remain. The drain after it gives the cancelled call a chance to
    // show itself before the order is compared.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return ran.size() == 2; }));
    tovratest::drainEventLoop();
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    // Cancelling an ID that is no longer waiting has to be accepted; getting past this line is the
    // whole check.
    calls.cancel(cancelled);
}

// The two halves of a deferral happen on different threads. The suspension takes effect in the
// calling thread before the call returns, while the delayed commit is scheduled through the main
// event loop.
TEST_F(StateControllerTest, DeferringFromAnotherThreadCommitsOnTheMainThread)
{
    auto cue = addCue(QStringLiteral("C1"));
    auto subscriber = std::make_shared<RecordingSubscriber>();
    controller->subscribe(subscriber, cues);
    cue->set(QStringLiteral("name"), QStringLiteral("From a worker"));
    std::thread worker([&] { controller->deferCommitChangesForKeys({QStringLiteral("name")}, cue.get(), true); });
    // Joined before the main thread goes on, so the cue is not used by two threads at once.
    worker.join();
    EXPECT_TRUE(controller->getCollectionNamed(cues)->shouldIgnoreChangesToStateKey(QStringLiteral("name"), QStringLiteral("C1")))
        << "suspended at once";
    // The clock has no lock, so it matters that the scheduling arrives here, on the thread that
    // reads the clock.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clock->pending() == 1; })) << "scheduled on the main thread";
    // Exactly the delay is enough, since the clock also runs a call whose due time equals the new
    // time.
    clock->advance(StateController::commitDelay);
    ASSERT_EQ(subscriber->count(), 1u);
    EXPECT_TRUE(subscriber->calls().front().onMainThread);
    EXPECT_EQ(subscriber->calls().front().transaction->userTag(), 3);
}

// ----- Collaboration --------------------------------------------------------------------

TEST_F(StateControllerTest, PerformedTransactionsAreHandedToTheStateServer)
{
    // Installed before the cue is added; the rows measure from the count they find, so what that
    // addition hands over does not disturb them.
    InstalledServer installed;
    auto cue = addCue(QStringLiteral("C1"));
    installed.server->handedTransactions();
    struct Case {
        const char* what;
        std::function<void()> write;
        int handed;
        qsizetype changes;
    };
    // The order of the rows matters: the second one repeats the update of the first and is
    // unchanged for that reason. A transaction without changes, like an unchanged value, hands
    // over nothing.
    const Case cases[] = {
        {"a key change", [&] { cue->set(QStringLiteral("name"), QStringLiteral("new")); controller->updateValueForKey(QStringLiteral("name"), cue.get()); }, 1, 1},
        {"an unchanged value", [&] { controller->updateValueForKey(QStringLiteral("name"), cue.get()); }, 0, 0},
        {"a loose value", [&] { controller->setLooseValue(3, QStringLiteral("level"), cues); }, 1, 1},
        {"a transient loose value", [&] { controller->setTransientLooseValue(3, QStringLiteral("meter"), cues); }, 1, 1},
        {"two changes in one transaction",
         [&] {
             // The hand-over comes when the transaction ends, so the two values arrive together as
             // one transaction with two changes.
             controller->beginTransaction(QStringLiteral("Both"), 3, cues);
             controller->setLooseValue(1, QStringLiteral("a"), cues);
             controller->setLooseValue(2, QStringLiteral("b"), cues);
             controller->endTransactionForCollectionNamed(cues);
         },
         1, 2},
        {"a new object", [&] { addCue(QStringLiteral("C2")); }, 1, 1},
        {"an empty transaction", [&] { controller->beginTransaction(QStringLiteral("None"), cues); controller->endTransactionForCollectionNamed(cues); }, 0, 0},
    };
    std::shared_ptr<TestCue> keepC2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server's list just grows, so a row compares with its size right before the write.
        const std::size_t before = installed.server->handedTransactions().size();
        c.write();
        const auto handed = installed.server->handedTransactions();
        // Checked without running the event loop: a write on the main thread is handed over before
        // the call returns.
        ASSERT_EQ(handed.size(), before + static_cast<std::size_t>(c.handed));
        // With nothing handed over in this row, the last entry would belong to an earlier one.
        if (c.handed) {
            EXPECT_EQ(handed.back().collectionName, cues);
            EXPECT_EQ(handed.back().transaction->changeCount(), c.changes);
            EXPECT_EQ(handed.back().transaction->containerID(), QStringLiteral("W1"));
            EXPECT_TRUE(handed.back().onMainThread);
        }
    }

    // A write from another thread is handed over on the main thread.
    const std::size_t before = installed.server->handedTransactions().size();
    std::thread worker([&] { controller->setLooseValue(9, QStringLiteral("fromWorker"), cues); });
    worker.join();
    // Unlike the writes above, this one needs the event loop, as the hand-over is passed from the
    // worker to the main thread.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return installed.server->handedTransactions().size() == before + 1; }));
    EXPECT_TRUE(installed.server->handedTransactions().back().onMainThread);

    // Takes the server away while the controller is still in use; a write must then succeed with
    // nobody to hand it to.
    StateServer::setSharedStateServer(nullptr);
    EXPECT_TRUE(controller->setLooseValue(10, QStringLiteral("alone"), cues)) << "no server, no collaborators";
}

TEST_F(StateControllerTest, DisablingRemoteConnectionsDisconnectsEveryClient)
{
    // Needed before connections are enabled, because the controller registers with whatever server
    // is in the shared slot.
    InstalledServer installed;
    auto changes = std::make_shared<RecordingClientChanges>();
    controller->setClientChangeController(changes);
    // The cue is let go at once; the call is here to create the collection.
    addCue(QStringLiteral("C1"));
    // Undo per client has to be on in both collections, or there would be no per-client entries to
    // clean up.
    controller->enableMultipleUndoManagersForStateCollectionNamed(cues);
    controller->createCollectionNamed(QStringLiteral("audio"));
    controller->enableMultipleUndoManagersForStateCollectionNamed(QStringLiteral("audio"));

    controller->enableRemoteConnections();
    EXPECT_TRUE(controller->remoteConnectionsAllowed());
    EXPECT_EQ(installed.server->registered, std::vector<StateController*>{controller.get()});

    const auto alice = std::make_shared<StateConnectedClient>(QStringLiteral("alice"), QStringLiteral("undo-alice"));
    const auto bob = std::make_shared<StateConnectedClient>(QStringLiteral("bob"), QStringLiteral("undo-bob"));
    controller->clientDidConnect(alice);
    controller->clientDidConnect(bob);
    EXPECT_EQ(controller->connectedClients().keys(), (QStringList{QStringLiteral("alice"), QStringLiteral("bob")}));
    for (const QString& name : {cues, QStringLiteral("audio")}) {
        const StateCollectionPtr collection = controller->getCollectionNamed(name);
        for (const auto& client : {alice, bob}) {
            // An empty group is enough to make a collection keep an entry for this undo ID.
            // Without entries, the check for empty lists after disconnecting would prove nothing.
            collection->beginUndoGroupingForUndoID(client->undoID());
            collection->endUndoGroupingForUndoID(client->undoID());
        }
        ASSERT_EQ(collection->perUndoIDs().size(), 2);
    }

    // One call has to undo four things: the registration with the server, the server's connection
    // to each client, the controller's own list of clients and the undo entries per client in both
    // collections.
    controller->disableRemoteConnections();
    EXPECT_FALSE(controller->remoteConnectionsAllowed());
    EXPECT_EQ(installed.server->unregistered, std::vector<StateController*>{controller.get()});
    EXPECT_EQ(installed.server->disconnected, (std::vector<QString>{QStringLiteral("alice"), QStringLiteral("bob")}));
    EXPECT_TRUE(controller->connectedClients().isEmpty());
    for (const QString& name : {cues, QStringLiteral("audio")}) {
        EXPECT_TRUE(controller->getCollectionNamed(name)->perUndoIDs().isEmpty()) << name.toStdString();
    }
    // The client change controller hears of each client's leaving too, in the same order as the
    // server.
    EXPECT_EQ(changes->calls, (QStringList{QStringLiteral("connect alice"), QStringLiteral("connect bob"),
                                           QStringLiteral("disconnect alice"), QStringLiteral("disconnect bob")}));
}

TEST_F(StateControllerTest, ClientRequestsGoToTheClientChangeController)
{
    const auto client = std::make_shared<StateConnectedClient>(QStringLiteral("alice"), QStringLiteral("undo-alice"));
    const StateCollectionPtr collection = controller->getOrCreateStateCollectionNamed(cues);
    const auto transaction = std::make_shared<StateTransaction>();

    struct Answers {
        bool access;
        bool transaction;
        bool command;
        QVariant reply;
    };
    // Sends one of each request and gathers the answers, so the same sequence can be run with a
    // deciding controller and without one.
    auto ask = [&](OrvError* transactionError) {
        Answers answers{};
        bool handlerCalls = false;
        controller->requestAccessForClient(client, [&](bool granted) {
            EXPECT_FALSE(handlerCalls) << "the handler is called once";
            // The handler writes to locals of this lambda by reference, so it must run before the
            // request returns. The check after the call makes sure that it did.
            handlerCalls = true;
            answers.access = granted;
        });
        EXPECT_TRUE(handlerCalls);
        answers.transaction = controller->clientShouldPerformTransaction(client, transaction, collection.get(), transactionError);
        controller->clientPerformTransaction(client, transaction, collection.get());
        // A null error is accepted here, as nobody wants the reason for a refused command.
        answers.command = controller->clientShouldPerformCommand(client, QStringLiteral("go"), nullptr);
        answers.reply = controller->clientPerformCommand(client, QStringLiteral("go"), 12, QVariantList{}, nullptr);
        controller->clientDidUpdate(client);
        return answers;
    };

    auto changes = std::make_shared<RecordingClientChanges>();
    controller->setClientChangeController(changes);
    struct Case {
        const char* what;
        bool allow;
    };
    for (const Case c : {Case{"allowed", true}, Case{"refused", false}}) {
        SCOPED_TRACE(c.what);
        changes->calls.clear();
        changes->grantAccess = changes->allowTransactions = changes->allowCommands = c.allow;
        // A new error for each case, so the code 0 expected after an allowed transaction is not
        // left over from a refusal. The 7 is the code the double puts in.
        OrvError error;
        const Answers answers = ask(&error);
        EXPECT_EQ(answers.access, c.allow);
        EXPECT_EQ(answers.transaction, c.allow);
        EXPECT_EQ(answers.command, c.allow);
        EXPECT_EQ(error.code(), c.allow ? 0 : 7) << "the rejection error comes back unchanged";
        EXPECT_EQ(answers.reply.toMap().value(QStringLiteral("id")), QVariant(12));
        // Both cases expect the same six calls. The controller passes on a perform even when the
        // question before it was refused, so the caller has to ask first and heed the answer.
        EXPECT_EQ(changes->calls,
                  (QStringList{QStringLiteral("requestAccess alice"), QStringLiteral("shouldPerformTransaction alice"),
                               QStringLiteral("performTransaction alice"), QStringLiteral("shouldPerformCommand alice go"),
                               QStringLiteral("performCommand alice go"), QStringLiteral("update alice")}));
    }

    // Nobody to decide: a client gets nothing.
    changes.reset();
    // The controller does not keep its client change controller alive, so resetting the test's
    // pointer is enough to leave it with none.
    EXPECT_FALSE(controller->clientChangeController());
    // The error is null this time: a refusal without a deciding controller must cope with that
    // too. The access handler still has to be called, with false.
    const Answers answers = ask(nullptr);
    EXPECT_FALSE(answers.access);
    EXPECT_FALSE(answers.transaction);
    EXPECT_FALSE(answers.command);
    EXPECT_FALSE(answers.reply.isValid());
}

// ----- Locks ----------------------------------------------------------------------------

TEST_F(StateControllerTest, PruningOnTheServerQueueWhileTheMainThreadArchives)
{
    // The server prunes under the table lock while an archive without transient state
    // asks the registry under the collection's proxy lock: neither may wait for the other.
    std::vector<std::shared_ptr<TestCue>> live;
    // The list keeps all 20 cues alive. Pruning must find nothing to remove, however often it
    // runs, or the count at the end would be short.
    for (int i = 0; i < 20; ++i) {
        live.push_back(addCue(QStringLiteral("C%1").arg(i)));
    }
    const StateCollectionPtr collection = controller->getCollectionNamed(cues);
    std::atomic<bool> stop{false};
    // The lambda uses locals by reference, so the thread has to be joined before the test returns.
    std::thread server([&] {
        while (!stop.load()) {
            // This lookup prunes, so it goes through the registry again and again while the main
            // thread archives.
            controller->stateCollectionNamed(cues);
            controller->stateTags();
        }
    });
    // Two locks taken in opposite orders would show up as a test that hangs, not as a failed
    // check. The many rounds make it likely that both threads meet inside the locks.
    for (int round = 0; round < 200; ++round) {
        EXPECT_FALSE(collection->encodedDataWithoutTransientState().isEmpty());
        controller->hasObjectForUniqueID(QStringLiteral("C1"));
    }
    // Set before joining, since the loop in the thread has no other way to end.
    stop = true;
    server.join();
    // Lets work that the other thread passed to the main thread run before the objects are
    // counted.
    tovratest::drainEventLoop();
    EXPECT_EQ(collection->countOfObjects(), 20);
}
