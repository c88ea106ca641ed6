/*
 * Replays the transactions of one state collection in another and checks what the second one
 * accepts, stores, announces and can undo. The fixture holds a sender and a receiver with the same
 * object and the same state tag; an edit made on the sender is picked up by a recording
 * subscriber, encoded, decoded and handed to the receiver's performTransaction. The StateRemote
 * tests cover a client that takes its undo and redo counts from a server's archive or from a
 * transaction's context. The tag must be set after the object is added, since an edit carries the
 * tag it started from and the receiver compares it with its own. The export tests write the
 * transaction log into temporary folders.
 */
#include "state/StateCollection.h"
#include "state/StateUndoManager.h"
#include "state/StateValue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace statetest;

namespace {

// Two machines' copies of one collection, in step: the sender's transactions travel to
// the receiver through their archive, as the collaboration layer sends them.
class TwoMachines : public ::testing::Test {
protected:
    // A test loop also calls this by hand to start each case afresh, which works because it
    // replaces all three members instead of adding to them.
    void SetUp() override
    {
        sender = makeCollection(StateCollection::undoTypeSingle);
        receiver = makeCollection(StateCollection::undoTypeSingle);
        // The cue is a local that dies at the end of each pass, while the collection goes on
        // answering for C1 from its own stored state. Each copy makes a tag of its own when it
        // adds the cue, so both are then given the same one; otherwise the first edit's pre tag
        // would not fit the receiver.
        for (const StateCollectionPtr& c : {sender, receiver}) {
            TestCue cue(QStringLiteral("C1"));
            cue.set(QStringLiteral("name"), QStringLiteral("Overture"));
            c->addStateForObject(&cue);
            c->tagStateAt(QStringLiteral("shared"));
        }
        // Subscribing last keeps the add of C1 out of the recording, so that the calls hold just
        // the edits made by a test.
        sent = std::make_shared<RecordingSubscriber>();
        sender->subscribe(sent);
    }

    // The sender's next transaction as the receiver gets it.
    StateTransactionPtr edit(const QString& name, const QString& undoID = QStringLiteral("undo-peer"), bool transient = false)
    {
        sender->beginTransaction(QStringLiteral("rename"), 3, QString(), undoID);
        // A transient edit goes to "elapsed", which leaves the name that most checks read as it
        // was.
        sender->performStateChange(makeChange(StateChange::typeChange(), QStringLiteral("C1"),
                                              {{transient ? QStringLiteral("elapsed") : QStringLiteral("name"), name}}, transient));
        sender->endTransaction();
        // On the main thread subscribers are told before endTransaction returns, so the last
        // recorded call is this edit. Going through the archive gives the test an object it can
        // alter without touching the one the recorder holds.
        return StateTransaction::transactionFromEncodedData(sent->calls().back().transaction->encodedData());
    }

    QVariant received(const QString& key = QStringLiteral("name")) const
    {
        return receiver->valueForKeyOfObjectID(key, QStringLiteral("C1"));
    }

    StateCollectionPtr sender;
    StateCollectionPtr receiver;
    // Hears the sender only; a test that wants to watch the receiver subscribes a recorder of its
    // own.
    std::shared_ptr<RecordingSubscriber> sent;
};

}  // namespace

// Takes one collection through three undo types. Type none has no manager for an ID, type single
// answers with the main manager for each ID tried, and the per-ID type keeps the main manager for
// the local ID but makes a separate one for a foreign ID.
TEST(StateUndoManagers, ManagerForUndoID)
{
    const QString local = StateUndoManager::localUndoID();
    StateCollectionPtr collection = makeCollection(StateCollection::undoTypeNone);
    for (const QString& id : {local, QString(), QStringLiteral("undo-x")}) {
        EXPECT_FALSE(collection->undoManagerForUndoID(id));
    }
    collection->setUndoType(StateCollection::undoTypeSingle);
    for (const QString& id : {local, QString(), QStringLiteral("undo-x")}) {
        EXPECT_EQ(collection->undoManagerForUndoID(id).get(), collection->undoManager());
    }
    // Asking for "undo-x" under the single type must not create a manager for it as a side effect.
    EXPECT_TRUE(collection->perUndoIDs().isEmpty());

    collection->setUndoType(StateCollection::undoTypePerUndoID);
    for (const QString& id : {local, QString(), QStringLiteral("")}) {
        EXPECT_EQ(collection->undoManagerForUndoID(id).get(), collection->undoManager());
    }
    // The delegate is set before "undo-x" is first asked for under this type, so the check below
    // shows that a manager made on demand gets the collection's delegate.
    StateUndoDelegate delegate;
    collection->setUndoDelegate(&delegate);
    const auto perID = collection->undoManagerForUndoID(QStringLiteral("undo-x"));
    ASSERT_TRUE(perID);
    EXPECT_NE(perID.get(), collection->undoManager());
    // The second request has to return the same object; a new manager for each call would lose the
    // steps recorded under that ID.
    EXPECT_EQ(collection->undoManagerForUndoID(QStringLiteral("undo-x")), perID);
    EXPECT_EQ(perID->undoID(), QStringLiteral("undo-x"));
    EXPECT_EQ(perID->collection(), collection.get());
    EXPECT_EQ(perID->undoDelegate(), &delegate);
    EXPECT_FALSE(perID->groupsByEvent());
    EXPECT_TRUE(collection->usesUndoManager(perID.get()));
    EXPECT_TRUE(collection->usesUndoManager(collection->undoManager()));
    OrvUndoManager stranger;
    EXPECT_FALSE(collection->usesUndoManager(&stranger));

    // The local ID is served by the main manager, so clearing it leaves the manager for "undo-x"
    // in place.
    collection->clearUndoManagerForUndoID(local);
    EXPECT_EQ(collection->perUndoIDs(), QStringList{QStringLiteral("undo-x")});
    collection->clearUndoManagerForUndoID(QStringLiteral("undo-x"));
    EXPECT_TRUE(collection->perUndoIDs().isEmpty());
    collection->undoManagerForUndoID(QStringLiteral("undo-y"));
    collection->clearUndoManagers();
    EXPECT_TRUE(collection->perUndoIDs().isEmpty());
    // The delegate is declared after the collection and is destroyed before it, so the collection
    // must let go of the pointer here.
    collection->setUndoDelegate(nullptr);
}

// Each row alters the decoded transaction, the receiver, or both, and gives the answer expected
// from canPerformTransaction and performTransaction, which have to agree.
TEST_F(TwoMachines, AcceptanceOfReceivedTransactions)
{
    const StateTransactionPtr fits = edit(QStringLiteral("A"));
    ASSERT_TRUE(fits);
    struct Case {
        const char* name;
        unsigned undoType;
        QString receiverTag;
        std::function<void(StateTransaction&)> alter;
        bool accepted;
    };
    // The edit starts from "shared". Under undo type 1 a receiver at "shared" takes it and one at
    // "elsewhere" refuses it. The same mismatch passes under undo type 2, for a transient
    // transaction, and when the transaction has no pre tag. A receiver without a tag does not
    // count as a match: it refuses an edit that has a pre tag.
    const Case cases[] = {
        {"fits the tag", 1, QStringLiteral("shared"), [](StateTransaction&) {}, true},
        {"another collection", 1, QStringLiteral("shared"), [](StateTransaction& t) { t.setCollectionName(QStringLiteral("gui")); }, false},
        {"no changes", 1, QStringLiteral("shared"), [](StateTransaction& t) { t.setChanges({}); }, false},
        {"pre tag differs", 1, QStringLiteral("elsewhere"), [](StateTransaction&) {}, false},
        {"pre tag differs, per-machine undo", 2, QStringLiteral("elsewhere"), [](StateTransaction&) {}, true},
        {"pre tag differs, transient", 1, QStringLiteral("elsewhere"),
         [](StateTransaction& t) { t.changes().first()->setTransient(true); t.setChanges(t.changes()); }, true},
        {"no pre tag", 1, QStringLiteral("elsewhere"), [](StateTransaction& t) { t.setPreTag(QString()); }, true},
        {"untagged collection", 1, QString(), [](StateTransaction&) {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted transaction moves the receiver's tag and enters its log, so without a new
        // pair a later row would start from what an earlier one left.
        SetUp();
        const StateTransactionPtr transaction = edit(QStringLiteral("A"));
        c.alter(*transaction);
        receiver->setUndoType(c.undoType);
        receiver->tagStateAt(c.receiverTag);
        // The question has to come before the replay: once performed, the transaction is in the
        // log and the same question would get another answer.
        EXPECT_EQ(receiver->canPerformTransaction(transaction), c.accepted);
        EXPECT_EQ(receiver->performTransaction(transaction), c.accepted);
        // The left side is true when the replay put "A" under the name. In the transient row the
        // change still names "name", so "elapsed" was never set, the left side is false, and the
        // right side is false because of isTransient().
        EXPECT_EQ(received(transaction->isTransient() ? QStringLiteral("elapsed") : QStringLiteral("name")).isValid()
                      && received().toString() == QStringLiteral("A"),
                  c.accepted && !transaction->isTransient());
    }
    EXPECT_FALSE(receiver->canPerformTransaction(nullptr));
}

// Follows one edit through its replay: the receiver must take over the sender's ID, tag, undo ID
// and user tag instead of making its own. After that it tries repeats and a replay during an open
// transaction.
TEST_F(TwoMachines, ReplayKeepsTheSendersIdentity)
{
    auto told = std::make_shared<RecordingSubscriber>();
    receiver->subscribe(told);
    const StateTransactionPtr transaction = edit(QStringLiteral("A"));
    // The context is added on the receiving side, after decoding, so finding the client ID in the
    // announced transaction shows that the replay carries it along.
    transaction->addContext({{QStringLiteral("clientID"), QStringLiteral("client-1")}});
    ASSERT_TRUE(receiver->performTransaction(transaction));
    EXPECT_EQ(received(), QVariant(QStringLiteral("A")));
    EXPECT_EQ(receiver->stateTag(), transaction->postTag());
    // Equal tags are what lets the next edit fit, since its pre tag will be the tag the sender has
    // now.
    EXPECT_EQ(receiver->stateTag(), sender->stateTag());
    EXPECT_TRUE(receiver->hasPerformedTransaction(transaction));
    ASSERT_EQ(told->count(), 1u);
    const StateTransactionPtr replayed = told->calls().back().transaction;
    EXPECT_EQ(replayed->uniqueID(), transaction->uniqueID());
    EXPECT_EQ(replayed->undoID(), QStringLiteral("undo-peer"));
    EXPECT_EQ(replayed->userTag(), 3);
    EXPECT_EQ(replayed->context().value(QStringLiteral("clientID")), QVariant(QStringLiteral("client-1")));

    // The pre tag would not fit a second time either, as the receiver has moved on from "shared".
    EXPECT_FALSE(receiver->performTransaction(transaction)) << "a logged transaction is not replayed twice";
    const StateTransactionPtr transient = edit(QStringLiteral("t"), QStringLiteral("undo-peer"), true);
    EXPECT_TRUE(receiver->performTransaction(transient));
    EXPECT_FALSE(receiver->hasPerformedTransaction(transient));
    // The value is already stored by now, and the replay still answers true.
    EXPECT_TRUE(receiver->performTransaction(transient)) << "transient transactions are never logged";

    // Both copies have the same tag at this point, so the edit would fit; the open transaction is
    // the reason for the refusal.
    ASSERT_TRUE(receiver->beginTransaction(QStringLiteral("busy")));
    EXPECT_FALSE(receiver->performTransaction(edit(QStringLiteral("B"))));
    receiver->endTransaction();
}

// Replays edits that bear different undo IDs and undoes one of them. Each ID has a history of its
// own, so A's step can be taken back although B and the server made edits after it.
TEST_F(TwoMachines, PerCollaboratorUndoManagers)
{
    // The type is set before the first replay, because it decides which manager a replayed
    // transaction is filed with.
    receiver->setUndoType(StateCollection::undoTypePerUndoID);
    TestCue second(QStringLiteral("C2"));
    second.set(QStringLiteral("number"), 1);
    // Both collections live in one process, so this add bears the local undo ID. It belongs to
    // neither "undo-A" nor "undo-B", which keeps their counts at one each.
    sender->addStateForObject(&second);
    receiver->performTransaction(StateTransaction::transactionFromEncodedData(sent->calls().back().transaction->encodedData()));
    ASSERT_TRUE(receiver->hasObjectID(QStringLiteral("C2")));

    // Client A renames C1, client B renumbers C2, the server sets a loose value.
    ASSERT_TRUE(receiver->performTransaction(edit(QStringLiteral("by A"), QStringLiteral("undo-A"))));
    // The helper edit() changes C1 only, so B's change of C2 goes through the same steps by hand.
    sender->beginTransaction(QStringLiteral("renumber"), 3, QString(), QStringLiteral("undo-B"));
    sender->performStateChange(makeChange(StateChange::typeChange(), QStringLiteral("C2"), {{QStringLiteral("number"), 2}}));
    sender->endTransaction();
    ASSERT_TRUE(receiver->performTransaction(StateTransaction::transactionFromEncodedData(sent->calls().back().transaction->encodedData())));
    receiver->setLooseValue(QStringLiteral("server"), QStringLiteral("mode"));

    const auto managerA = receiver->undoManagerForUndoID(QStringLiteral("undo-A"));
    const auto managerB = receiver->undoManagerForUndoID(QStringLiteral("undo-B"));
    EXPECT_EQ(managerA->undoStepCount(), 1u);
    EXPECT_EQ(managerB->undoStepCount(), 1u);
    // The loose value set above accounts for at least one step. The exact number matters only as a
    // baseline: undoing A's edit must not change it.
    const std::size_t localSteps = receiver->undoManager()->undoStepCount();
    EXPECT_GE(localSteps, 1u);
    const QVariantMap counts = receiver->undoCountsByUndoID();
    EXPECT_EQ(StateValue::toCount(counts.value(QStringLiteral("undo-A"))), 1u);
    EXPECT_EQ(StateValue::toCount(counts.value(QStringLiteral("undo-B"))), 1u);
    EXPECT_TRUE(counts.contains(StateUndoManager::localUndoID()));

    auto told = std::make_shared<RecordingSubscriber>();
    receiver->subscribe(told);
    ASSERT_TRUE(managerA->undo());
    EXPECT_EQ(received(), QVariant(QStringLiteral("Overture"))) << "A's edit is undone";
    EXPECT_TRUE(StateValue::isEqual(receiver->valueForKeyOfObjectID(QStringLiteral("number"), QStringLiteral("C2")), 2)) << "B's edit stays";
    EXPECT_EQ(receiver->looseValueForKey(QStringLiteral("mode")), QVariant(QStringLiteral("server"))) << "the server's edit stays";
    ASSERT_EQ(told->count(), 1u);
    EXPECT_EQ(told->calls().back().transaction->undoID(), QStringLiteral("undo-A"));
    EXPECT_EQ(receiver->undoManager()->undoStepCount(), localSteps);
    // The undone step becomes a redo step under the same ID, not under the local one.
    EXPECT_EQ(StateValue::toCount(receiver->redoCountsByUndoID().value(QStringLiteral("undo-A"))), 1u);
}

// The advice rests on the context: with neither a "server" nor a "clientID" entry a transaction
// counts as local and may be ignored, and either entry alone is enough to have it applied.
TEST_F(TwoMachines, SubscribersAreAdvisedWhichTransactionsToIgnore)
{
    struct Case {
        const char* name;
        QVariantMap context;
        bool ignore;
    };
    const Case cases[] = {
        {"local edit", {}, true},
        {"from the server", {{QStringLiteral("server"), true}}, false},
        {"from a client", {{QStringLiteral("clientID"), QStringLiteral("c")}}, false},
        {"both", {{QStringLiteral("server"), true}, {QStringLiteral("clientID"), QStringLiteral("c")}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto transaction = std::make_shared<StateTransaction>();
        transaction->setContext(c.context);
        EXPECT_EQ(receiver->advisesToIgnoreTransaction(transaction), c.ignore);
    }

    // During an undo every transaction is to be applied, local ones too.
    struct Advised : RecordingSubscriber {
        // The question is asked inside the callback because the answer depends on the undo or redo
        // still running at that moment. The base class is not called, so this recorder's own list
        // of calls stays empty.
        void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
        {
            advice.push_back(collection->advisesToIgnoreTransaction(transaction));
        }
        std::vector<bool> advice;
    };
    auto advised = std::make_shared<Advised>();
    receiver->subscribe(advised);
    receiver->setLooseValue(1, QStringLiteral("k"));
    receiver->undoManager()->undo();
    receiver->undoManager()->redo();
    // One answer for each notification in order: the plain edit, its undo, its redo.
    EXPECT_EQ(advised->advice, (std::vector<bool>{true, false, false}));
}

// The server's counts travel inside its encoded collection, and setRemote(true) picks the ones
// meant for this client. The client's undo ID therefore has to be settled before that call.
TEST(StateRemote, SetRemoteTakesTheServersCounts)
{
    struct Case {
        const char* name;
        unsigned serverUndoType;
        bool clientEntries;
        std::uint64_t undoCount;
        std::uint64_t redoCount;
    };
    // Under type 1 the counts under the server's undo ID are taken; under type 2 those
    // under the client's own undo ID.
    const Case cases[] = {
        {"single undo: the server's counts", 1, false, 4, 2},
        {"per-machine undo: the client's own counts", 2, true, 7, 1},
        {"per-machine undo, no entry for the client", 2, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateCollectionPtr server = makeCollection(c.serverUndoType);
        // These are the counts of the server's main manager. The first row expects them on the
        // client; the third must not fall back to them, since the client's ID has no entry there,
        // and expects 0 and 0.
        server->undoManager()->setStateUndoCount(4);
        server->undoManager()->setStateRedoCount(2);
        // Server and client run in one process here, so the client's main manager is
        // given an undo ID of its own.
        StateCollectionPtr client = StateCollection::stateCollectionFromEncodedCollectionData(server->encodedData());
        ASSERT_TRUE(client);
        if (c.serverUndoType == 2) {
            const QString clientID = QStringLiteral("undo-client");
            client->undoManager()->setUndoID(clientID);
            if (c.clientEntries) {
                server->undoManagerForUndoID(clientID)->setStateUndoCount(7);
                server->undoManagerForUndoID(clientID)->setStateRedoCount(1);
                // The counts 7 and 1 were put on the server after the first archive was made, so
                // the collection is encoded again. The new client object replaces the old one and
                // needs its undo ID set once more.
                client = StateCollection::stateCollectionFromEncodedCollectionData(server->encodedData());
                client->undoManager()->setUndoID(clientID);
            }
        }
        client->setRemote(true);
        EXPECT_TRUE(client->isRemote());
        EXPECT_EQ(client->containerRole(), QStringLiteral("client"));
        EXPECT_EQ(client->undoManager()->stateUndoCount(), c.undoCount);
        EXPECT_EQ(client->undoManager()->stateRedoCount(), c.redoCount);
        // The remote values are consumed.
        client->undoManager()->setStateUndoCount(9);
        // Had the counts from the archive been kept, this second call would put back 4, 7 or 0 in
        // place of the 9.
        client->setRemote(true);
        EXPECT_EQ(client->undoManager()->stateUndoCount(), 9u);
    }
}

TEST(StateRemote, RemoteCollectionTakesCountsFromTheContext)
{
    // A client's copy keeps undo type 0: its undo runs on the server.
    StateCollectionPtr client = makeCollection(StateCollection::undoTypeNone);
    client->setRemote(true);
    struct Case {
        QVariantMap context;
        std::uint64_t undo;
        std::uint64_t redo;
    };
    // Missing entries mean 0, and so do a negative number and a text that is no number. All rows
    // use the same client, so the second one shows that missing entries reset the 5 and 2 instead
    // of leaving them.
    const Case cases[] = {
        {{{QStringLiteral("undoCount"), 5}, {QStringLiteral("redoCount"), 2}}, 5, 2},
        {{}, 0, 0},
        {{{QStringLiteral("undoCount"), -3}, {QStringLiteral("redoCount"), QStringLiteral("x")}}, 0, 0},
    };
    // Goes into the unique ID first and is raised afterwards, giving the IDs 0-server, 1-server
    // and 2-server with the values 1, 2 and 3. A repeated ID would be refused as already
    // performed.
    int value = 0;
    for (const Case& c : cases) {
        auto transaction = std::make_shared<StateTransaction>();
        // Has to be the client's own collection name, as a transaction for another collection is
        // refused.
        transaction->setCollectionName(QStringLiteral("cues"));
        transaction->setUniqueID(QStringLiteral("%1-server").arg(value));
        transaction->setUndoID(client->undoManager()->undoID());
        transaction->setContext(c.context);
        transaction->appendChange(makeChange(StateChange::typeLoose(), QString(), {{QStringLiteral("k"), ++value}}));
        ASSERT_TRUE(client->performTransaction(transaction));
        EXPECT_EQ(client->undoManager()->stateUndoCount(), c.undo);
        EXPECT_EQ(client->undoManager()->stateRedoCount(), c.redo);
    }
}

TEST_F(TwoMachines, TransactionLogExport)
{
    sender->beginTransaction(QStringLiteral("Fade, then \"stop\""));
    sender->performStateChange(makeChange(StateChange::typeChange(), QStringLiteral("C1"), {{QStringLiteral("name"), QStringLiteral("x")}}));
    sender->setLooseValue(1, QStringLiteral("level"));
    sender->endTransaction();
    const StateTransactionPtr transaction = sent->calls().back().transaction;

    const QStringList lines = sender->transactionLogAsCSV().split(QLatin1Char('\n'));
    const QString id = transaction->uniqueID();
    // The transaction has a row with its index, unique ID, pre tag, post tag, name and number of
    // changes; each change follows in a row that fills the last three columns. The ID appears
    // twice because it is also the post tag. The name is quoted for its comma, with the quotes
    // inside it doubled. Index 1 and the lack of a row for the cue from SetUp show that tagStateAt
    // starts the log afresh.
    EXPECT_EQ(lines, (QStringList{
                         StateTransactionRecord::asCsvHeader(),
                         QStringLiteral("1, %1, shared, %1, \"Fade, then \"\"stop\"\"\", 2, , , ").arg(id),
                         QStringLiteral(" , , , , , , change, name, TestCue"),
                         QStringLiteral(" , , , , , , loose, level, "),
                     }));

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("log.csv"));
    ASSERT_TRUE(sender->writeTransactionLogTo(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), sender->transactionLogAsCSV());

    // The capture begins after the successful write, so the single error counted below belongs to
    // the failed one. Only the start of its message is compared; what follows the line break is
    // left open.
    tovratest::LogCapture log;
    const QString missing = folder.filePath(QStringLiteral("no/such/folder/log.csv"));
    EXPECT_FALSE(sender->writeTransactionLogTo(missing));
    ASSERT_EQ(log.messages(TLogLevel::Error).size(), 1);
    EXPECT_TRUE(log.messages(TLogLevel::Error).first().startsWith(QStringLiteral("Failed to write transaction log to: %1 \n").arg(missing)));

    // A slash would split a file name into folders, so it becomes a dash: "Act 1/2" turns into
    // "Act 1-2" and "settings/audio" into "settings-audio".
    sender->setContainerName(QStringLiteral("Act 1/2"));
    sender->setName(QStringLiteral("settings/audio"));
    EXPECT_EQ(sender->transactionLogFileName(), QStringLiteral("server-Act 1-2-settings-audio-local.csv"));

    // Clearing also puts the index back to 0, and the export still has its header.
    sender->clearTransactionLog();
    EXPECT_EQ(sender->transactionLogAsCSV(), StateTransactionRecord::asCsvHeader());
    EXPECT_EQ(sender->transactionIndex(), 0u);
}

// Writes the same log twice with HOME set to an empty temporary folder: first without a Desktop
// folder, where the file goes to the home folder, then with one.
TEST(StateRemote, WriteTransactionLogGoesToTheDesktopOrHome)
{
    QTemporaryDir home;
    // Environment variables belong to the whole process, so the old values are kept and put back
    // before the final checks.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", home.path().toUtf8());
    // On Linux, Qt's standard paths read a redirected desktop folder from the configuration
    // folder. Pointing that at a folder which does not exist keeps the user's own settings out of
    // the test.
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    StateCollectionPtr collection = makeCollection();
    collection->setLooseValue(1, QStringLiteral("k"));
    const QString name = collection->transactionLogFileName();
    EXPECT_EQ(name, QStringLiteral("server-Show-cues-local.csv"));
    EXPECT_TRUE(collection->writeTransactionLog());
    // Looked up before the Desktop folder is made, so a file found here comes from the first
    // write.
    const bool inHome = QFile::exists(QDir(home.path()).filePath(name));
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("Desktop")));
    EXPECT_TRUE(collection->writeTransactionLog());
    const bool onDesktop = QFile::exists(QDir(home.path()).filePath(QStringLiteral("Desktop/") + name));
    qputenv("HOME", oldHome);
    // qgetenv returns a null array for a variable that was not set, and such a variable has to be
    // removed again, not set to an empty value.
    if (oldConfig.isNull()) {
        qunsetenv("XDG_CONFIG_HOME");
    } else {
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
    EXPECT_TRUE(inHome);
    EXPECT_TRUE(onDesktop);
}
