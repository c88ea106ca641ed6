/*
 * Exercises the write side of a single collection: how an edit becomes a transaction, and what it
 * leaves in the stored state, the state tag, the index, the log, the undo history and the
 * subscribers. All but one of the tests use a fixture with one cue, C1, tagged "start"; they
 * change the cue, let the collection read it, and compare the outcome with what was there before.
 * Undo and redo must bring back values and tags together. The last tests do the same for lists,
 * edited one element at a time or replaced whole. Changes made on a worker thread reach the
 * subscribers later, through the main thread's event loop.
 */
#include "state/StateCollection.h"
#include "state/StateUndoManager.h"
#include "state/StateValue.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace statetest;

namespace {

class CollectionWrites : public ::testing::Test {
protected:
    // Tagging and subscribing come after the cue is added, so a test starts at "start" with index
    // 0, an empty log and no recorded calls. The undo history is not cleared here; tests that
    // count steps clear it or take the count first.
    void SetUp() override
    {
        collection = makeCollection(StateCollection::undoTypeSingle);
        cue = std::make_shared<TestCue>(QStringLiteral("C1"));
        cue->set(QStringLiteral("name"), QStringLiteral("Overture"));
        cue->set(QStringLiteral("number"), 1);
        collection->addStateForObject(cue.get());
        collection->tagStateAt(QStringLiteral("start"));
        subscriber = std::make_shared<RecordingSubscriber>();
        collection->subscribe(subscriber);
    }

    // The collection keeps values of its own, so changing the cue is not enough: the update makes
    // the collection read the new name and store it. Renaming to the stored name makes no
    // transaction.
    void rename(const QString& name)
    {
        cue->set(QStringLiteral("name"), name);
        collection->updateValueForKey(QStringLiteral("name"), cue.get());
    }

    QVariant stored(const QString& key) const { return collection->valueForKeyOfObjectID(key, QStringLiteral("C1")); }

    StateCollectionPtr collection;
    std::shared_ptr<RecordingSubscriber> subscriber;
    std::shared_ptr<TestCue> cue;
};

}  // namespace

TEST_F(CollectionWrites, UnchangedValuesMakeNoTransaction)
{
    const std::uint64_t index = collection->transactionIndex();
    const std::size_t told = subscriber->count();
    ASSERT_TRUE(collection->setLooseValue(5, QStringLiteral("level")));
    EXPECT_FALSE(collection->setLooseValue(5.0, QStringLiteral("level"))) << "5 and 5.0 are one value";
    // Clearing a value that was never set changes nothing, and a null key is refused.
    EXPECT_FALSE(collection->setLooseValue(QVariant(), QStringLiteral("absent")));
    EXPECT_FALSE(collection->setLooseValue(1, QString()));
    cue->set(QStringLiteral("number"), true);
    EXPECT_FALSE(collection->updateValueForKey(QStringLiteral("number"), cue.get())) << "true and 1 are one value";
    EXPECT_FALSE(collection->updateValueForKey(QStringLiteral("elapsed"), cue.get()))
        << "none for a key the proxy does not hold is no change";
    EXPECT_FALSE(collection->updateValueForKey(QStringLiteral("notState"), cue.get()));
    // Of all the writes above only the first one counts, so the index and the number of calls each
    // rise by one.
    EXPECT_EQ(collection->transactionIndex(), index + 1);
    EXPECT_EQ(subscriber->count(), told + 1);
    EXPECT_FALSE(collection->currentTransaction());
}

TEST_F(CollectionWrites, AliasKeysAndForeignCollections)
{
    cue->set(QStringLiteral("targetID"), QStringLiteral("C9"));
    // The value arrives under the alias and is stored under "targetID", the key the cue names as
    // canonical.
    EXPECT_TRUE(collection->updateValueForKey(QStringLiteral("cueTarget"), cue.get()));
    EXPECT_EQ(stored(QStringLiteral("targetID")), QVariant(QStringLiteral("C9")));

    TestCue elsewhere(QStringLiteral("G1"), QStringLiteral("gui"));
    collection->addStateForObject(&elsewhere);
    EXPECT_FALSE(collection->hasObjectID(QStringLiteral("G1")));
    // Has the ID of the stored cue but belongs to another collection. Going by the ID alone, the
    // removal would drop the real C1.
    TestCue sameID(QStringLiteral("C1"), QStringLiteral("gui"));
    collection->removeStateForObject(&sameID);
    EXPECT_TRUE(collection->hasObjectID(QStringLiteral("C1")));

    TestCue notAdded(QStringLiteral("C2"));
    notAdded.set(QStringLiteral("name"), QStringLiteral("x"));
    tovratest::LogCapture log;
    // Both ways of updating answer false for a cue that was never added, and the log names the
    // cue.
    EXPECT_FALSE(collection->updateValueForKey(QStringLiteral("name"), &notAdded));
    EXPECT_FALSE(collection->updateValueForStateKey(QStringLiteral("name"), &notAdded));
    EXPECT_TRUE(log.contains(QStringLiteral("StateCollection 'cues' could not update key 'name' because it did not have an object proxy for <TestCue C2>")));
}

TEST_F(CollectionWrites, TransientLooseValuesNeverUndoNorTag)
{
    const std::size_t steps = collection->undoManager()->undoStepCount();
    const std::uint64_t index = collection->transactionIndex();
    const std::size_t told = subscriber->count();
    EXPECT_TRUE(collection->setTransientLooseValue(QStringLiteral("x"), QStringLiteral("playhead")));
    // An invalid value removes the key. Like the setting before it, this counts as a transaction
    // that subscribers hear of, hence the two extra in index and calls, while tag, log and undo
    // history stay as they were.
    EXPECT_TRUE(collection->setTransientLooseValue(QVariant(), QStringLiteral("playhead")));
    EXPECT_FALSE(collection->transientLooseValueForKey(QStringLiteral("playhead")).isValid());
    EXPECT_EQ(collection->undoManager()->undoStepCount(), steps);
    EXPECT_EQ(collection->stateTag(), QStringLiteral("start"));
    EXPECT_EQ(collection->transactionIndex(), index + 2);
    EXPECT_EQ(collection->transactionLog().count(), 0) << "transient transactions are not logged";
    EXPECT_EQ(subscriber->count(), told + 2);
}

TEST_F(CollectionWrites, EmptyTransactionLeavesNoTrace)
{
    const std::uint64_t index = collection->transactionIndex();
    const std::size_t told = subscriber->count();
    ASSERT_TRUE(collection->beginTransaction(QStringLiteral("nothing")));
    // The refusal opens no inner level, so a single endTransaction closes the first transaction.
    EXPECT_FALSE(collection->beginTransaction(QStringLiteral("second"))) << "one transaction at a time";
    collection->endTransaction();
    // Nothing is open any more, and the extra call has to pass without effect.
    collection->endTransaction();
    EXPECT_EQ(collection->transactionIndex(), index);
    EXPECT_EQ(collection->stateTag(), QStringLiteral("start"));
    EXPECT_EQ(collection->transactionLog().count(), 0);
    EXPECT_EQ(subscriber->count(), told);
    // A level above 0 would mean an undo group left open, which would take in the steps of later
    // edits.
    EXPECT_EQ(collection->undoManager()->groupingLevel(), 0);
}

TEST_F(CollectionWrites, TransactionIdentityAndTags)
{
    ASSERT_TRUE(collection->beginTransaction(QStringLiteral("Rename"), 3));
    const StateTransactionPtr open = collection->currentTransaction();
    // The ID is made of the index before the transaction, a dash and 36 more characters, so with a
    // one-digit index its length is 2 + 36.
    EXPECT_TRUE(open->uniqueID().startsWith(QStringLiteral("0-")));
    EXPECT_EQ(open->uniqueID().size(), 2 + 36);
    EXPECT_EQ(open->preTag(), QStringLiteral("start"));
    // The post tag is known as soon as the transaction opens, and becomes the collection's tag
    // once it has ended.
    EXPECT_EQ(open->postTag(), open->uniqueID());
    EXPECT_EQ(open->containerID(), QStringLiteral("W1"));
    EXPECT_EQ(open->collectionName(), QStringLiteral("cues"));
    EXPECT_EQ(open->undoID(), StateUndoManager::localUndoID());
    rename(QStringLiteral("A"));
    collection->endTransaction();
    ASSERT_EQ(subscriber->count(), 1u);
    const StateTransactionPtr told = subscriber->calls().back().transaction;
    EXPECT_EQ(told->userTag(), 3);
    EXPECT_EQ(told->theUndoDescription(), QStringLiteral("Rename"));
    EXPECT_NE(told, open) << "subscribers get a copy";
    EXPECT_EQ(collection->stateTag(), open->uniqueID());
    EXPECT_EQ(collection->transactionIndex(), 1u);
    ASSERT_EQ(collection->transactionLog().count(), 1);
    // The logged index is 1 although the ID begins with "0-": the ID is made on opening, before
    // the index is raised.
    EXPECT_EQ(collection->transactionLog().objectAtIndex(0)->index(), 1u);
    // Opened to see the raised index in its ID, then ended without a change so that it does not
    // stay open.
    EXPECT_TRUE(collection->beginTransaction(QString()));
    EXPECT_TRUE(collection->currentTransaction()->uniqueID().startsWith(QStringLiteral("1-")));
    collection->endTransaction();
}

// Tags move along with undo and redo: going back over an edit restores the tag before it, going
// forward the tag it made. The tag thus tells which version the collection holds.
TEST_F(CollectionWrites, StateTagsAfterEditUndoAndRedo)
{
    // Each step: the action, then the tag the collection must have and the stored name.
    collection->beginTransaction(QStringLiteral("first"));
    rename(QStringLiteral("A"));
    collection->endTransaction();
    const QString first = collection->stateTag();
    collection->beginTransaction(QStringLiteral("second"));
    rename(QStringLiteral("B"));
    collection->endTransaction();
    const QString second = collection->stateTag();
    StateUndoManager* undo = collection->undoManager();

    struct Step {
        const char* action;
        QString tag;
        QString name;
    };
    // With the versions "start", first and second, two undos walk back to "start" and two redos
    // walk forward to second. The final undo shows that a redone step can be undone once more.
    const Step steps[] = {
        {"undo", first, QStringLiteral("A")},
        {"undo", QStringLiteral("start"), QStringLiteral("Overture")},
        {"redo", first, QStringLiteral("A")},
        {"redo", second, QStringLiteral("B")},
        {"undo", first, QStringLiteral("A")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        // A failure ends the test at once, because each step builds on the one before it.
        ASSERT_TRUE(QString::fromLatin1(step.action) == QStringLiteral("undo") ? undo->undo() : undo->redo());
        EXPECT_EQ(collection->stateTag(), step.tag);
        EXPECT_EQ(stored(QStringLiteral("name")), QVariant(step.name));
        EXPECT_FALSE(collection->currentTransaction());
    }
    // An undo is announced as a transaction of its own: its post tag is the tag it returned to,
    // and its description is that of the edit it took back.
    const StateTransactionPtr undone = subscriber->calls().back().transaction;
    EXPECT_EQ(undone->postTag(), first);
    EXPECT_EQ(undone->undoDescription(), QStringLiteral("second"));
    EXPECT_EQ(undone->undoID(), StateUndoManager::localUndoID());
}

TEST_F(CollectionWrites, OneUndoStepPerExplicitTransaction)
{
    struct Case {
        const char* name;
        int transactions;
        int writesEach;
    };
    const Case cases[] = {{"one write", 1, 1}, {"two writes in one", 1, 2}, {"three of three", 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a new collection, tagged "start" and with the values the end of the loop
        // checks for.
        SetUp();
        StateUndoManager* undo = collection->undoManager();
        // SetUp added a cue before this, and the counts below must start from zero.
        undo->removeAllActions();
        // Rises with every write, so no write repeats a stored value and gets dropped as
        // unchanged.
        int value = 100;
        for (int t = 0; t < c.transactions; ++t) {
            collection->beginTransaction(QStringLiteral("step"));
            for (int w = 0; w < c.writesEach; ++w) {
                // Writes 0 and 2 go to the number and write 1 to the name. With three writes the
                // number is thus set twice in one transaction, and both changes are kept:
                // changeCount is 3, not 2.
                cue->set(w % 2 == 0 ? QStringLiteral("number") : QStringLiteral("name"), ++value);
                collection->updateValueForKey(w % 2 == 0 ? QStringLiteral("number") : QStringLiteral("name"), cue.get());
            }
            collection->endTransaction();
        }
        EXPECT_EQ(undo->undoStepCount(), static_cast<std::size_t>(c.transactions));
        EXPECT_EQ(undo->stateUndoCount(), static_cast<std::uint64_t>(c.transactions));
        EXPECT_EQ(subscriber->calls().back().transaction->changeCount(), c.writesEach);
        // As many undos as there were transactions must lead back to the start, values and tag
        // alike.
        for (int t = 0; t < c.transactions; ++t) {
            EXPECT_TRUE(undo->undo());
        }
        EXPECT_TRUE(StateValue::isEqual(stored(QStringLiteral("number")), 1));
        EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("Overture")));
        EXPECT_EQ(collection->stateTag(), QStringLiteral("start"));
        EXPECT_EQ(undo->redoStepCount(), static_cast<std::size_t>(c.transactions));
    }
}

TEST_F(CollectionWrites, AddRemoveAndLooseUndo)
{
    StateUndoManager* undo = collection->undoManager();
    TestCue second(QStringLiteral("C2"));
    second.set(QStringLiteral("name"), QStringLiteral("two"));
    // One transaction mixes an add, a removal and a loose value, so the single undo below has to
    // reverse all three kinds and the redo has to apply them again.
    collection->beginTransaction(QStringLiteral("edit"));
    collection->addStateForObject(&second);
    collection->removeStateForObjectID(QStringLiteral("C1"));
    collection->setLooseValue(QStringLiteral("on"), QStringLiteral("mode"));
    collection->endTransaction();
    const StateTransactionPtr told = subscriber->calls().back().transaction;
    EXPECT_TRUE(told->hasAddChanges());
    EXPECT_TRUE(told->hasRemoveChanges());
    EXPECT_EQ(collection->objectIDs(), QStringList{QStringLiteral("C2")});

    ASSERT_TRUE(undo->undo());
    EXPECT_EQ(collection->objectIDs(), QStringList{QStringLiteral("C1")});
    EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("Overture"))) << "the removed state comes back";
    EXPECT_FALSE(collection->looseValueForKey(QStringLiteral("mode")).isValid()) << "an absent loose value is removed again";
    ASSERT_TRUE(undo->redo());
    EXPECT_EQ(collection->objectIDs(), QStringList{QStringLiteral("C2")});
    EXPECT_EQ(collection->looseValueForKey(QStringLiteral("mode")), QVariant(QStringLiteral("on")));
}

// Each row is a change the collection cannot apply, with the exact message and its level. A change
// that lacks a part, its object ID or key, is an error; one that merely disagrees with the stored
// state, because the object is already there, unknown or gone, is logged at the ordinary level.
TEST_F(CollectionWrites, RefusedChangesAreLogged)
{
    struct Case {
        const char* name;
        StateChangePtr change;
        QString message;
        TLogLevel level;
    };
    const Case cases[] = {
        {"add of an existing object", makeChange(StateChange::typeAdd(), QStringLiteral("C1"), {}),
         QStringLiteral("StateCollection 'cues' could not add state because the object proxy already existed: <StateChange add TestCue C1>"), TLogLevel::Log},
        {"change without an object", makeChange(StateChange::typeChange(), QString(), {{QStringLiteral("k"), 1}}),
         QStringLiteral("StateCollection 'cues' could not change state because the change did not have an object ID: <StateChange change (k)>"), TLogLevel::Error},
        {"change of an unknown object", makeChange(StateChange::typeChange(), QStringLiteral("C9"), {{QStringLiteral("k"), 1}}),
         QStringLiteral("StateCollection 'cues' could not change state because it did not have an object proxy: <StateChange change TestCue (k) C9>"), TLogLevel::Log},
        {"add without an object", makeChange(StateChange::typeAdd(), QString(), {}),
         QStringLiteral("StateCollection 'cues' could not add state because the change did not have an object ID: <StateChange add >"), TLogLevel::Error},
        {"remove without an object", makeChange(StateChange::typeRemove(), QString(), {}),
         QStringLiteral("StateCollection 'cues' could not remove state because the change did not have an object ID: <StateChange remove >"), TLogLevel::Error},
        {"remove of a gone object", makeChange(StateChange::typeRemove(), QStringLiteral("C9"), {}),
         QStringLiteral("StateCollection 'cues' could not remove state because the object proxy was already gone: <StateChange remove TestCue C9>"), TLogLevel::Log},
        {"change without a key", makeChange(StateChange::typeChange(), QStringLiteral("C1"), {}),
         QStringLiteral("StateCollection 'cues' could not change state because the change did not have a key: <StateChange change TestCue C1>"), TLogLevel::Error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t index = collection->transactionIndex();
        // A new capture for each row keeps earlier messages out. The whole list at that level is
        // compared, so one message too many would fail as well.
        tovratest::LogCapture log;
        EXPECT_FALSE(collection->performStateChange(c.change));
        EXPECT_EQ(log.messages(c.level), QStringList{c.message});
        // A change made outside a transaction normally raises the index by one; a refused one must
        // not.
        EXPECT_EQ(collection->transactionIndex(), index);
    }
    // Adding a second cue with the ID C1 must keep the stored name instead of overwriting it.
    TestCue again(QStringLiteral("C1"));
    again.set(QStringLiteral("name"), QStringLiteral("other"));
    collection->addStateForObject(&again);
    EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("Overture")));
    // An unknown type and a null change are refused too; only the answer is checked here, not the
    // log.
    EXPECT_FALSE(collection->performStateChange(makeChange(QStringLiteral("rename"), QStringLiteral("C1"), {})));
    EXPECT_FALSE(collection->performStateChange(nullptr));
}

TEST_F(CollectionWrites, AChangeWithoutATransactionIsStillHeard)
{
    const std::uint64_t index = collection->transactionIndex();
    const std::size_t steps = collection->undoManager()->undoStepCount();
    ASSERT_FALSE(collection->currentTransaction());
    // No transaction is open, so one is made around this single change. It counts in full, with
    // index, tag, log entry, one call and one undo step, and undoing it brings back the tag as
    // well as the name.
    EXPECT_TRUE(collection->performStateChange(
        makeChange(StateChange::typeChange(), QStringLiteral("C1"), {{QStringLiteral("name"), QStringLiteral("direct")}})));
    EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("direct")));
    EXPECT_EQ(collection->transactionIndex(), index + 1);
    EXPECT_NE(collection->stateTag(), QStringLiteral("start"));
    EXPECT_EQ(collection->transactionLog().count(), 1);
    ASSERT_EQ(subscriber->count(), 1u);
    EXPECT_EQ(subscriber->calls().back().transaction->changeCount(), 1);
    EXPECT_EQ(collection->undoManager()->undoStepCount(), steps + 1);
    ASSERT_TRUE(collection->undoManager()->undo());
    EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("Overture")));
    EXPECT_EQ(collection->stateTag(), QStringLiteral("start"));
}

TEST_F(CollectionWrites, TransientKeysAndDisabledUndo)
{
    const std::size_t steps = collection->undoManager()->undoStepCount();
    cue->set(QStringLiteral("elapsed"), 2.5);
    // The test marks nothing as transient here: the cue lists "elapsed" among its transient keys,
    // and the change comes out marked.
    EXPECT_TRUE(collection->updateValueForKey(QStringLiteral("elapsed"), cue.get()));
    EXPECT_EQ(collection->stateTag(), QStringLiteral("start")) << "a transient change does not move the tag";
    EXPECT_TRUE(subscriber->calls().back().transaction->changes().first()->isTransient());
    collection->setDisableUndo(true);
    rename(QStringLiteral("unrecorded"));
    collection->setDisableUndo(false);
    // Covers both writes so far: the transient one records no step by its nature, the rename
    // because undo was switched off. The rename is an ordinary edit otherwise and moves the tag.
    EXPECT_EQ(collection->undoManager()->undoStepCount(), steps);
    EXPECT_NE(collection->stateTag(), QStringLiteral("start"));
    cue->set(QStringLiteral("elapsed"), 3.5);
    // No key is named; the collection finds "elapsed" through the cue's transient keys.
    collection->updateTransientStateOfObject(cue.get());
    EXPECT_TRUE(StateValue::isEqual(stored(QStringLiteral("elapsed")), 3.5));
}

TEST_F(CollectionWrites, UpdateStateOfObjectRecordsEveryChangedKey)
{
    cue->set(QStringLiteral("name"), QStringLiteral("N"));
    cue->set(QStringLiteral("number"), 9);
    // With no name given, the description is made from the changes. Two different keys give
    // "multiple changes".
    collection->beginTransaction(QString());
    // Goes through the cue's keys and records the two that differ from the stored state. The
    // unchanged ones add nothing, so the count is 2.
    collection->updateStateOfObject(cue.get());
    collection->endTransaction();
    EXPECT_EQ(subscriber->calls().back().transaction->changeCount(), 2);
    EXPECT_EQ(subscriber->calls().back().transaction->undoDescription(), QStringLiteral("multiple changes"));
}

TEST_F(CollectionWrites, UnsafeUndoIsRefusedWithPerMachineUndo)
{
    collection->setUndoType(StateCollection::undoTypePerUndoID);
    // Asking for the manager is enough to create it. With an undo history for another machine
    // present, the collection is expected to prevent unsafe undo.
    collection->undoManagerForUndoID(QStringLiteral("undo-client"));
    StateUndoManager* undo = collection->undoManager();
    collection->beginTransaction(QStringLiteral("remove and rename"));
    TestCue second(QStringLiteral("C2"));
    collection->addStateForObject(&second);
    collection->endTransaction();
    EXPECT_TRUE(collection->isPreventingUnsafeUndo());

    // One step with three changes: a rename, the removal of C2 and a new list of children. Undoing
    // it would add C2 again and change "children", which the cue lists as unsafe. Both are skipped
    // with a message, while the rename is taken back.
    collection->beginTransaction(QStringLiteral("remove and rename"));
    rename(QStringLiteral("renamed"));
    collection->removeStateForObjectID(QStringLiteral("C2"));
    cue->set(QStringLiteral("children"), QStringList{QStringLiteral("C2")});
    collection->updateValueForKey(QStringLiteral("children"), cue.get());
    collection->endTransaction();

    tovratest::LogCapture log;
    // The undo counts as done although parts of the step are skipped: C2 stays gone and "children"
    // keeps its value.
    ASSERT_TRUE(undo->undo());
    EXPECT_TRUE(log.contains(QStringLiteral("Prevent unsafe state addition.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Prevent unsafe state change to: children")));
    EXPECT_FALSE(collection->hasObjectID(QStringLiteral("C2")));
    EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("Overture"))) << "the safe change is replayed";
    EXPECT_TRUE(stored(QStringLiteral("children")).isValid());
    EXPECT_NE(collection->stateTag(), QStringLiteral("start")) << "per-machine undo makes fresh tags";
}

TEST_F(CollectionWrites, SubscribersAreToldOnTheMainThread)
{
    auto gone = std::make_shared<RecordingSubscriber>();
    collection->subscribe(gone);
    // SetUp has subscribed this recorder already. The size of 2 covers it and the new one, so
    // subscribing twice makes no second entry.
    collection->subscribe(subscriber);
    EXPECT_EQ(collection->currentSubscribers().size(), 2);
    // The collection does not keep its subscribers alive; dropping the last owner is enough to end
    // a subscription.
    gone.reset();
    EXPECT_EQ(collection->currentSubscribers().size(), 1);

    // Ended on the main thread: told before endTransaction returns.
    rename(QStringLiteral("main"));
    // One rename gives one call, even though this recorder was subscribed twice.
    ASSERT_EQ(subscriber->count(), 1u);
    EXPECT_TRUE(subscriber->calls().back().onMainThread);
    EXPECT_TRUE(subscriber->calls().back().collectionWasNotifying);
    EXPECT_EQ(subscriber->calls().back().collection, collection.get());
    EXPECT_FALSE(collection->isNotifyingSubscribers());

    // Ended on a worker: endTransaction returns first, the main thread is told later.
    collection->setUndoType(StateCollection::undoTypeNone);
    // A count that cannot occur here, so a worker that never came to the assignment would fail the
    // check.
    std::size_t toldBeforeReturn = 99;
    std::thread worker([&] {
        collection->beginTransaction(QStringLiteral("worker"));
        collection->setLooseValue(QStringLiteral("w"), QStringLiteral("fromWorker"));
        collection->endTransaction();
        toldBeforeReturn = subscriber->count();
    });
    worker.join();
    // Still the one call from the rename: endTransaction on the worker did not wait for the main
    // thread, which sits in join meanwhile. Reading the variable needs no lock, since join puts
    // the worker's write before it.
    EXPECT_EQ(toldBeforeReturn, 1u);
    // The queued notification is delivered only while the main thread's event loop runs, so the
    // test has to run it.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return subscriber->count() == 2; }));
    EXPECT_TRUE(subscriber->calls().back().onMainThread);
    EXPECT_EQ(subscriber->calls().back().transaction->undoDescription(), QStringLiteral("worker"));

    // After this the rename is stored as usual, but the recorder stays at two calls.
    collection->unsubscribe(subscriber.get());
    rename(QStringLiteral("unheard"));
    EXPECT_EQ(subscriber->count(), 2u);
}

// A change made on a worker leaves a notification waiting for the main thread, and the collection
// is destroyed before the event loop gets to it.
TEST(StateCollectionLifetime, QueuedNotificationsOutliveNoCollection)
{
    auto subscriber = std::make_shared<RecordingSubscriber>();
    {
        StateCollectionPtr collection = makeCollection(StateCollection::undoTypeNone);
        collection->subscribe(subscriber);
        std::thread worker([&] { collection->setLooseValue(1, QStringLiteral("k")); });
        // The worker uses the collection by reference, so it must be finished before the block
        // ends and the collection goes.
        worker.join();
    }
    // Runs whatever is still queued. The subscriber is alive and could be told, but with its
    // collection gone nothing may reach it.
    tovratest::drainEventLoop();
    EXPECT_EQ(subscriber->count(), 0u);
}

// A list kept by a collection changes one element at a time (a group gaining, losing or
// renaming children) or in bigger steps; undo and redo give back every version whole,
// and the subscribers are told each whole list.
TEST_F(CollectionWrites, ListEditsUndoAndRedoToEveryVersion)
{
    const QString key = QStringLiteral("children");
    using Edit = std::function<void(QStringList&)>;
    // Each edit works on the list the one before it left. After five steps the list is D A E B C,
    // and the second A at place 1 makes it D A A E B C, where inserting at place 1 or 2 gives the
    // same result. Taking out place 3 removes E, and the replacement turns place 1 into F.
    const struct {
        const char* what;
        Edit edit;
    } steps[] = {
        {"append to an empty list", [](QStringList& l) { l.append(QStringLiteral("A")); }},
        {"append", [](QStringList& l) { l.append(QStringLiteral("B")); }},
        {"append", [](QStringList& l) { l.append(QStringLiteral("C")); }},
        {"insert at the front", [](QStringList& l) { l.prepend(QStringLiteral("D")); }},
        {"insert in the middle", [](QStringList& l) { l.insert(2, QStringLiteral("E")); }},
        {"a second equal element", [](QStringList& l) { l.insert(1, QStringLiteral("A")); }},
        {"remove from the middle", [](QStringList& l) { l.removeAt(3); }},
        {"replace one", [](QStringList& l) { l[1] = QStringLiteral("F"); }},
        {"move one (two places differ)", [](QStringList& l) { l.move(0, l.size() - 1); }},
        {"remove the last", [](QStringList& l) { l.removeLast(); }},
        {"replace the whole list", [](QStringList& l) { l = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}; }},
        {"remove the first", [](QStringList& l) { l.removeFirst(); }},
    };
    StateUndoManager* undo = collection->undoManager();
    // Begins with the empty list, so versions[i] is the list before steps[i] and versions[i + 1]
    // the list after it.
    QList<QStringList> versions{QStringList()};
    // Storing an empty list first makes the key present, so that undoing the first append leads
    // back to an empty list. Clearing the history then leaves exactly one undo step for each edit.
    cue->set(key, QStringList());
    ASSERT_TRUE(collection->updateValueForKey(key, cue.get()));
    undo->removeAllActions();
    for (const auto& step : steps) {
        QStringList next = versions.last();
        step.edit(next);
        cue->set(key, next);
        ASSERT_TRUE(collection->updateValueForKey(key, cue.get())) << step.what;
        EXPECT_EQ(stored(key).toStringList(), next) << step.what;
        versions.append(next);
    }
    cue->set(key, versions.last());
    EXPECT_FALSE(collection->updateValueForKey(key, cue.get())) << "the same list again is no change";

    // With 12 edits there are 13 versions, so i runs from 11, the version before the last edit,
    // down to 0, the empty list. The index is signed, which lets the test i >= 0 end the loop.
    for (qsizetype i = versions.size() - 2; i >= 0; --i) {
        ASSERT_TRUE(undo->undo()) << steps[i].what;
        EXPECT_EQ(stored(key).toStringList(), versions.at(i)) << "undo of: " << steps[i].what;
        EXPECT_EQ(subscriber->calls().back().transaction->changes().first()->changeValue().toStringList(), versions.at(i))
            << "told the whole list on undo of: " << steps[i].what;
    }
    // Twelve undos used up the history, so writing the same list again above recorded no step.
    EXPECT_FALSE(undo->canUndo());
    // Redoing steps[i - 1] leads to versions[i], so this loop starts at 1.
    for (qsizetype i = 1; i < versions.size(); ++i) {
        ASSERT_TRUE(undo->redo()) << steps[i - 1].what;
        EXPECT_EQ(stored(key).toStringList(), versions.at(i)) << "redo of: " << steps[i - 1].what;
    }
    // And back again: the steps redo made are as exact as the first ones.
    for (qsizetype i = versions.size() - 2; i >= 0; --i) {
        ASSERT_TRUE(undo->undo());
        EXPECT_EQ(stored(key).toStringList(), versions.at(i)) << "second undo of: " << steps[i].what;
    }
}

// A change the undo history does not know of (made with undo switched off) stands between
// an insertion and its undo: the undo takes out the element it put in, and keeps the rest.
TEST_F(CollectionWrites, ListUndoAfterAnUnrecordedChangeTakesOutItsOwnElement)
{
    const QString key = QStringLiteral("children");
    StateUndoManager* undo = collection->undoManager();
    const QStringList start{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    cue->set(key, start);
    ASSERT_TRUE(collection->updateValueForKey(key, cue.get()));
    // Drops the step that stored the first list, so the undo below can only concern the insertion
    // of N.
    undo->removeAllActions();
    // N goes in at place 2. The unrecorded change then puts Z in front and moves N to place 3, so
    // an undo that went by the old place would take out B, and one that put back the old list A B
    // C would lose Z.
    cue->set(key, QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("N"), QStringLiteral("C")});
    ASSERT_TRUE(collection->updateValueForKey(key, cue.get()));
    collection->setDisableUndo(true);
    cue->set(key, QStringList{QStringLiteral("Z"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("N"), QStringLiteral("C")});
    ASSERT_TRUE(collection->updateValueForKey(key, cue.get()));
    collection->setDisableUndo(false);
    ASSERT_TRUE(undo->undo());
    EXPECT_EQ(stored(key).toStringList(), (QStringList{QStringLiteral("Z"), QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
}

// The log tells which transactions were performed and what kind of change each made; it
// keeps no values, so that a long session of edits does not keep a copy of every version.
TEST_F(CollectionWrites, TheLogKeepsChangesWithoutTheirValues)
{
    collection->clearTransactionLog();
    TestCue second(QStringLiteral("C2"));
    second.set(QStringLiteral("name"), QStringLiteral("two"));
    // These three edits are made without an explicit transaction, so each gets one of its own and
    // the log holds them in this order: add, change, loose value.
    collection->addStateForObject(&second);
    rename(QStringLiteral("Finale"));
    collection->setLooseValue(QStringLiteral("on"), QStringLiteral("mode"));
    const StateTransactionLog log = collection->transactionLog();
    ASSERT_EQ(log.count(), 3);
    const StateChangePtr added = log.objectAtIndex(0)->changes().first();
    EXPECT_TRUE(added->isAdd());
    EXPECT_EQ(added->objectID(), QStringLiteral("C2"));
    EXPECT_EQ(added->objectClassName(), TestCue::className());
    // The state is optional, and being empty means the values were dropped. Type, object ID, class
    // and key stay, which is what the export needs.
    EXPECT_FALSE(added->state().has_value());
    const StateChangePtr renamed = log.objectAtIndex(1)->changes().first();
    EXPECT_EQ(renamed->changeKey(), QStringLiteral("name"));
    EXPECT_FALSE(renamed->changeValue().isValid());
    EXPECT_EQ(log.objectAtIndex(2)->changes().first()->changeKey(), QStringLiteral("mode"));
    // Only the log goes without the values; the collection itself still has them.
    EXPECT_EQ(stored(QStringLiteral("name")), QVariant(QStringLiteral("Finale")));
    EXPECT_EQ(collection->valueForKeyOfObjectID(QStringLiteral("name"), QStringLiteral("C2")), QVariant(QStringLiteral("two")));
    const QStringList lines = collection->transactionLogAsCSV().split(QLatin1Char('\n'));
    // The header is followed by two rows for each of the three transactions, one for the
    // transaction and one for its change, so the changes are at 2, 4 and 6.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("add, , TestCue")));
    EXPECT_TRUE(lines.at(4).endsWith(QStringLiteral("change, name, TestCue")));
    EXPECT_TRUE(lines.at(6).endsWith(QStringLiteral("loose, mode, ")));
}

// Many one-element edits of a list inside one transaction reach the subscribers as one
// change holding the list as the last edit left it, in the place of the first edit; an
// edit after the list was replaced whole, or after its object went and came back, is not
// folded into the edits before. Replaying what the subscribers were told, change by
// change, ends where the collection ends; one undo takes the whole transaction back and
// one redo brings it again.
TEST_F(CollectionWrites, ListEditsInOneTransactionReachSubscribersAsTheListTheyLeft)
{
    const QString key = QStringLiteral("children");
    using Step = std::function<void()>;
    // Wraps an edit of the list into a step that can be kept in the table and run later. The edit
    // is captured by copy, because the step outlives this call.
    const auto edit = [&](std::function<void(QStringList&)> change) {
        return Step([this, key, change] {
            // Read when the step runs, not when the table is built, so each step goes on from the
            // list the one before it left.
            QStringList list = stored(key).toStringList();
            change(list);
            cue->set(key, list);
            ASSERT_TRUE(collection->updateValueForKey(key, cue.get()));
        });
    };
    const auto append = [&](const char* element) { return edit([element](QStringList& l) { l.append(QString::fromUtf8(element)); }); };
    const Step replaceWhole = edit([](QStringList& l) { l = {QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")}; });
    const Step renameCue = [this] { rename(QStringLiteral("Act Two")); };
    // The edits have kept the cue's own list up to date, so the add that follows the removal
    // brings back the object with the list it had on leaving.
    const Step leaveAndReturn = [this] {
        collection->removeStateForObject(cue.get());
        collection->addStateForObject(cue.get());
    };
    // In the third case the list begins as "start": the appends of A and B become one change, the
    // new list X Y Z is the second, and the edits after it, which leave X Z C, are the third. In
    // the fourth, the edits before the removal and those after the return make one change each;
    // the add between them is not counted as a change of the list.
    const struct {
        const char* what;
        std::vector<Step> steps;
        // How many changes of the list the subscribers are told of.
        int listChanges;
    } cases[] = {
        {"edits only", {append("A"), append("B"), edit([](QStringList& l) { l.prepend(QStringLiteral("C")); }), append("D")}, 1},
        {"edits around a change of another key", {append("A"), renameCue, append("B"), edit([](QStringList& l) { l.removeFirst(); })}, 1},
        {"edits, a whole new list, edits", {append("A"), append("B"), replaceWhole, append("C"), edit([](QStringList& l) { l.removeAt(1); })}, 3},
        {"edits, the object gone and back, edits", {append("A"), append("B"), leaveAndReturn, append("C"), append("D")}, 2},
        {"one edit", {append("A")}, 1},
    };
    StateUndoManager* undo = collection->undoManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts both keys back to known values and then empties the history, so that the undo below
        // has only this case's transaction to take back.
        cue->set(key, QStringList{QStringLiteral("start")});
        collection->updateValueForKey(key, cue.get());
        rename(QStringLiteral("Overture"));
        undo->removeAllActions();
        // Serves as the starting point for the replay and as the state the undo must return to.
        const QVariantMap before{{key, stored(key)}, {QStringLiteral("name"), stored(QStringLiteral("name"))}};
        const std::size_t told = subscriber->count();

        ASSERT_TRUE(collection->beginTransaction(QStringLiteral("Build")));
        for (const Step& step : c.steps) {
            step();
        }
        collection->endTransaction();
        const QVariantMap after{{key, stored(key)}, {QStringLiteral("name"), stored(QStringLiteral("name"))}};

        ASSERT_EQ(subscriber->count(), told + 1);
        QVariantMap replayed = before;
        int listChanges = 0;
        // Applies the announced changes in order to the state from before, as a subscriber with a
        // copy would. An add replaces everything, since it carries the object's whole state. A
        // removal needs no branch, because the only case that has one adds the object again right
        // after it.
        for (const StateChangePtr& change : subscriber->calls().back().transaction->changes()) {
            if (change->isAdd()) {
                replayed = change->state().value_or(QVariantMap());
            } else if (change->type() == StateChange::typeChange()) {
                ASSERT_TRUE(change->changeValue().isValid()) << "every change told holds its value";
                replayed.insert(change->changeKey(), change->changeValue());
                // The rename is a change of the same type, so the key decides whether it counts as
                // a change of the list.
                listChanges += change->changeKey() == key ? 1 : 0;
            }
        }
        EXPECT_EQ(listChanges, c.listChanges);
        // Shows that folding the edits lost nothing: the announced changes alone lead to the list
        // the collection holds.
        EXPECT_EQ(replayed.value(key).toStringList(), after.value(key).toStringList());
        EXPECT_EQ(replayed.value(QStringLiteral("name")), after.value(QStringLiteral("name")));
        EXPECT_EQ(collection->transactionLog().allValues().last()->changes().size(),
                  subscriber->calls().back().transaction->changes().size())
            << "the log lists what the subscribers were told";

        ASSERT_TRUE(undo->undo());
        EXPECT_EQ(stored(key).toStringList(), before.value(key).toStringList());
        EXPECT_EQ(stored(QStringLiteral("name")), before.value(QStringLiteral("name")));
        EXPECT_FALSE(undo->canUndo()) << "one step for the whole transaction";
        // The folded transaction has to come back from the history as one step too, with the name
        // and the list as the last edit left them.
        ASSERT_TRUE(undo->redo());
        EXPECT_EQ(stored(key).toStringList(), after.value(key).toStringList());
        EXPECT_EQ(stored(QStringLiteral("name")), after.value(QStringLiteral("name")));
    }
}
