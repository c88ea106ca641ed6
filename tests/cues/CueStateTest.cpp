/*
 * Checks how a cue shares its state with a workspace's "cues" collection: which keys it has, how
 * edits become recorded transactions, how undone or copied state returns to the cue, and how a
 * client copy mirrors the primary. An edit runs from a setter to the collection and on to a
 * subscribed recorder, whose list the tests examine. Values coming the other way, through
 * setValueForStateKey(), change the cue without being recorded again. Most of these tests use
 * StateFixture, which links the cue to the collection before it starts to count.
 */
#include "core/OrvNull.h"
#include "state/StateChange.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateTransaction.h"
#include "state/StateUndoDescriptor.h"
#include "state/StateUndoManager.h"
#include "state/StateValue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "timeline/OrvFramerate.h"
#include "CueTestSupport.h"
#include "cues/WaitCue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace cuetest;

namespace {

// Keeps the transactions delivered by the collection in order of arrival. A test can therefore
// note the size before an edit and treat what comes after that index as the result of the edit.
class Recorder : public StateChangeSubscriber {
public:
    QString name() const override { return QStringLiteral("recorder"); }
    void collection(StateCollection*, const StateTransactionPtr& transaction) override { transactions.push_back(transaction); }
    std::vector<StateTransactionPtr> transactions;
};

// A cue added to the "cues" collection of a workspace, with a recorder subscribed.
struct StateFixture {
    // Members are built in this order and destroyed in reverse. The workspace has to come first,
    // because it hands out the collection and the cue keeps being linked to it by address until
    // the cue is gone.
    TestWorkspace workspace;
    StateCollectionPtr collection = workspace.getOrCreateStateCollectionNamed(QStringLiteral("cues"));
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<SettingsTestCue> cue = Cue::create<SettingsTestCue>();

    StateFixture()
    {
        // The ID is set before the cue is added, since the collection finds an object's state by
        // ID and the tests ask for "C1".
        cue->setUniqueID(QStringLiteral("C1"));
        collection->addStateForObject(cue.get());
        cue->setWorkspace(&workspace);
        collection->subscribe(recorder);
        // Anything delivered during set-up is dropped, so index 0 is the first edit a test makes
        // itself.
        recorder->transactions.clear();
    }

    // The change of the key in the transactions recorded since `from`, or null.
    std::pair<StateTransactionPtr, StateChangePtr> changeOf(const QString& key, std::size_t from = 0) const
    {
        // The first match in order of arrival wins. If `from` equals the number recorded so far,
        // nothing new has come in and both pointers returned are null.
        for (std::size_t i = from; i < recorder->transactions.size(); ++i) {
            for (const StateChangePtr& change : recorder->transactions[i]->changes()) {
                if (change->changeKey() == key) {
                    return {recorder->transactions[i], change};
                }
            }
        }
        return {};
    }
};

}  // namespace

TEST(CueState, KeysTransientKeysAndCanonicalKeys)
{
    const auto cue = Cue::create<TestCue>();
    const QStringList keys = cue->stateKeys();
    // Count and order are both fixed here. The order matters to the edit test below as well, which
    // compares its own table with this list key by key, so a new state key needs a change in both
    // places.
    EXPECT_EQ(keys.size(), 57);
    EXPECT_EQ(keys.first(), QStringLiteral("uniqueID"));
    EXPECT_EQ(keys.mid(10, 3), (QStringList{QStringLiteral("preWait"), QStringLiteral("postWait"), QStringLiteral("duration")}));
    EXPECT_EQ(keys.last(), QStringLiteral("liveColorName"));
    // These are the values a primary shares about its current condition, together with the live
    // colour name.
    EXPECT_EQ(cue->transientStateKeys(),
              (QSet<QString>{QStringLiteral("statusOnPrimary"), QStringLiteral("isRunningOnPrimary"),
                             QStringLiteral("currentRedrawIntervalOnPrimary"), QStringLiteral("currentDurationOnPrimary"),
                             QStringLiteral("preWaitElapsedOnPrimary"), QStringLiteral("actionElapsedOnPrimary"),
                             QStringLiteral("postWaitElapsedOnPrimary"), QStringLiteral("percentActionElapsedOnPrimary"),
                             QStringLiteral("liveColorName")}));
    EXPECT_TRUE(cue->unsafeStateKeys().isEmpty());
    EXPECT_EQ(cue->stateCollectionName(), QStringLiteral("cues"));

    // An alias is turned into the key the state is stored under, so cueTarget becomes the key of
    // the target's ID. A key that is already a state key maps to itself. nullptr marks names
    // without a state key, such as loadTime, for which the answer is a null string.
    const std::pair<const char*, const char*> canonical[] = {
        {"cueTarget", "theCueTargetUniqueID"}, {"name", "name"}, {"fadeAndStopOthers", "fadeAndStopOthers"},
        {"liveColorName", "liveColorName"},    {"fadeOthers", nullptr}, {"loadTime", nullptr}, {"", nullptr},
    };
    for (const auto& [key, expected] : canonical) {
        SCOPED_TRACE(key);
        const QString answer = cue->canonicalStateKeyForKey(QString::fromLatin1(key));
        if (expected == nullptr) {
            EXPECT_TRUE(answer.isNull());
        } else {
            EXPECT_EQ(answer, QString::fromLatin1(expected));
        }
    }
}

TEST(CueState, UndoDescriptorsWordTheKeys)
{
    const auto cue = Cue::create<TestCue>();
    // color and colorName are two keys with the same wording. Singular and plural are stored apart
    // and cannot be formed from each other: "wall clock day" becomes "wall clock settings".
    const std::tuple<const char*, const char*, const char*> words[] = {
        {"number", "cue number", "cue numbers"},
        {"flagged", "flagged", "flagged settings"},
        {"duckOthers", "duck/boost setting", "cue duck/boost settings"},
        {"color", "cue color", "cue colors"},
        {"colorName", "cue color", "cue colors"},
        {"wallFriday", "wall clock day", "wall clock settings"},
        {"showAsTimecode", "timecode trigger", "timecode trigger settings"},
        {"zoneForSettingsTargetMode", "target zone", "target zones"},
        {"theCueTargetUniqueID", "cue target", "cue targets"},
    };
    for (const auto& [key, singular, plural] : words) {
        SCOPED_TRACE(key);
        const auto descriptor = cue->undoDescriptorForStateKey(QString::fromLatin1(key));
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->key(), QString::fromLatin1(key));
        EXPECT_EQ(descriptor->singular(), QString::fromUtf8(singular));
        EXPECT_EQ(descriptor->plural(), QString::fromUtf8(plural));
    }
    // Keys without wording, and even an unknown key, still get a descriptor that carries the key
    // and an empty name, so a caller does not receive null.
    for (const char* key : {"uniqueID", "liveColorName", "statusOnPrimary", "nonsense"}) {
        SCOPED_TRACE(key);
        const auto descriptor = cue->undoDescriptorForStateKey(QString::fromLatin1(key));
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->key(), QString::fromLatin1(key));
        EXPECT_TRUE(descriptor->singular().isEmpty());
    }
}

TEST(CueState, EveryEditedKeyBecomesATransactionOnCues)
{
    MidiTrigger trigger;
    trigger.setChannel(3);
    OrvHotKey key;
    key.setKeyCode(12);
    // Keys and values alternate. The keys must stand in the order of stateKeys(), because the
    // edited list is compared with it at the end. Each value must differ from what the cue holds
    // at that point, since setting an equal value records nothing and the row would fail.
    const QVariantList keysAndValues = {
        QStringLiteral("number"), QStringLiteral("7"),
        QStringLiteral("name"), QStringLiteral("Thunder"),
        QStringLiteral("notes"), QStringLiteral("cue on the flash"),
        QStringLiteral("theCueTargetUniqueID"), QStringLiteral("X"),
        QStringLiteral("fileTarget"), QVariant::fromValue(OrvCodingPtr(OrvAlias::aliasWithPath(QStringLiteral("/nonexistent/t.wav")))),
        QStringLiteral("targetMode"), 1,
        QStringLiteral("uniqueIDForSettingsTargetMode"), QVariantMap{{QStringLiteral("1"), QStringLiteral("P")}},
        QStringLiteral("zoneForSettingsTargetMode"), QVariantMap{{QStringLiteral("1"), QStringLiteral("routing")}},
        QStringLiteral("lastSeenPatchInfoForSettingsTargetMode"), QVariantMap{{QStringLiteral("1"), QStringLiteral("Main")}},
        QStringLiteral("preWait"), 1.5,
        QStringLiteral("postWait"), 2.0,
        QStringLiteral("duration"), 3.0,
        QStringLiteral("continueMode"), 1,
        QStringLiteral("flagged"), true,
        QStringLiteral("autoLoad"), true,
        QStringLiteral("fadeAndStopOthers"), 2,
        QStringLiteral("fadeAndStopOthersTime"), 3.0,
        QStringLiteral("duckOthers"), true,
        QStringLiteral("duckLevel"), 0.5,
        QStringLiteral("duckTime"), 2.0,
        QStringLiteral("armed"), false,
        QStringLiteral("skipIfDisarmed"), true,
        QStringLiteral("color"), QVariant::fromValue(OrvColor(0.2, 0.4, 0.6)),
        QStringLiteral("colorName"), QStringLiteral("red"),
        QStringLiteral("useSecondColor"), true,
        QStringLiteral("secondColorName"), QStringLiteral("blue"),
        QStringLiteral("secondTriggerAction"), 2,
        QStringLiteral("secondTriggerOnRelease"), true,
        QStringLiteral("useMIDITrigger"), true,
        QStringLiteral("midiTrigger"), QVariant::fromValue(trigger),
        QStringLiteral("useHotKey"), true,
        QStringLiteral("hotKey"), QVariant::fromValue(key),
        QStringLiteral("useWallClock"), true,
        QStringLiteral("wallClockMode"), 1,
        QStringLiteral("wallHours"), 5,
        QStringLiteral("wallMinutes"), 6,
        QStringLiteral("wallSeconds"), 7,
        QStringLiteral("wallMonday"), false,
        QStringLiteral("wallTuesday"), false,
        QStringLiteral("wallWednesday"), false,
        QStringLiteral("wallThursday"), false,
        QStringLiteral("wallFriday"), false,
        QStringLiteral("wallSaturday"), false,
        QStringLiteral("wallSunday"), false,
        QStringLiteral("useTimecode"), true,
        QStringLiteral("timecode"), QVariant::fromValue(OrvTimecode(OrvFramerate::framerateWith25fps(), false, 0, 0, 1, 0, 0)),
        QStringLiteral("showAsTimecode"), false,
        QStringLiteral("liveColorName"), QStringLiteral("green"),
    };
    StateFixture f;
    QStringList edited;
    // Steps over pairs; `i + 1 < size` makes sure that a key is read only together with its value.
    for (qsizetype i = 0; i + 1 < keysAndValues.size(); i += 2) {
        const QString stateKey = keysAndValues.at(i).toString();
        SCOPED_TRACE(stateKey.toStdString());
        edited.append(stateKey);
        // The count is taken before the edit so that changeOf() looks only at what this edit
        // produced. That is needed because one edit can touch other keys too: setting a colour
        // name also changes the live colour.
        const std::size_t before = f.recorder->transactions.size();
        f.cue->setValueForKey(keysAndValues.at(i + 1), stateKey);
        const auto [transaction, change] = f.changeOf(stateKey, before);
        ASSERT_TRUE(transaction) << "no transaction carried the key";
        EXPECT_EQ(transaction->collectionName(), QStringLiteral("cues"));
        // Edits of the flag and the notes carry user tag 2, the others 0. The live colour name is
        // the one key in this table whose change is transient.
        const bool viewAccess = stateKey == QStringLiteral("flagged") || stateKey == QStringLiteral("notes");
        EXPECT_EQ(transaction->userTag(), viewAccess ? 2 : 0);
        EXPECT_EQ(change->isTransient(), stateKey == QStringLiteral("liveColorName"));
        // The collection must now hold the same value that the cue gives out for the key.
        // StateValue::isEqual() does the comparison because the table mixes plain values with
        // coded objects such as the file target.
        EXPECT_TRUE(StateValue::isEqual(f.collection->valueForKeyOfObjectID(stateKey, QStringLiteral("C1")),
                                        f.cue->copyOfValueForStateKey(stateKey)));
    }
    // What remains after taking out the ID and the primary's mirrored values are the keys a user
    // can edit. The live colour name is transient but has a setter, so it stays in. A state key
    // added without a row in the table makes the comparison below fail.
    QStringList expected = f.cue->stateKeys();
    expected.removeAll(QStringLiteral("uniqueID"));
    for (const QString& mirror : f.cue->transientStateKeys()) {
        if (mirror != QStringLiteral("liveColorName")) {
            expected.removeAll(mirror);
        }
    }
    EXPECT_EQ(edited, expected) << "the table covers every editable state key";

    // Setting a value the cue already holds records nothing.
    const std::size_t count = f.recorder->transactions.size();
    f.cue->setName(QStringLiteral("Thunder"));
    f.cue->setFlagged(true);
    EXPECT_EQ(f.recorder->transactions.size(), count);
}

TEST(CueState, EditsInsideAnOpenTransactionJoinIt)
{
    StateFixture f;
    // The open transaction decides the tag. On their own these edits would carry 0, 2 and 2 in
    // three transactions; here they arrive as one transaction with tag 3 and three changes.
    ASSERT_TRUE(f.collection->beginTransaction(QStringLiteral("edit cues"), 3));
    f.cue->setName(QStringLiteral("A"));
    f.cue->setFlagged(true);
    f.cue->setScriptNotes(QStringLiteral("n"));
    f.collection->endTransaction();
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    EXPECT_EQ(f.recorder->transactions[0]->userTag(), 3);
    EXPECT_EQ(f.recorder->transactions[0]->changeCount(), 3);
}

TEST(CueState, ValuesGivenBackByTheCollectionAreNotRecordedAgain)
{
    StateFixture f;
    f.cue->setName(QStringLiteral("New"));
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    // This is the way the collection writes to the cue, so the name changes but the recorder still
    // holds only the first edit. The null marker for the colour name must not be recorded either.
    f.cue->setValueForStateKey(QStringLiteral("Old"), QStringLiteral("name"));
    f.cue->setValueForStateKey(OrvNull::value(), QStringLiteral("colorName"));
    EXPECT_EQ(f.cue->name(), QStringLiteral("Old"));
    EXPECT_EQ(f.recorder->transactions.size(), 1u);

    // After an undo the stored state is applied to the cue through the same path.
    f.cue->setName(QStringLiteral("Newer"));
    f.collection->undoManager()->undo();
    // Counted after the undo, so that a transaction made by the undo itself is not mistaken for
    // one caused by applying the state.
    const std::size_t count = f.recorder->transactions.size();
    f.collection->applyStateToSource(f.cue.get());
    EXPECT_EQ(f.cue->name(), QStringLiteral("New"));
    EXPECT_EQ(f.recorder->transactions.size(), count);
}

TEST(CueState, SuspendedKeysAreNotRecordedUntilResumed)
{
    StateFixture f;
    // Both edits reach the cue but not the collection. Resuming with an update then records the
    // current value once, so 1.0 never appears and 2.0 arrives in a single transaction.
    f.cue->stopStoringChangesForKey(QStringLiteral("preWait"));
    f.cue->setPreWait(1.0);
    f.cue->setPreWait(2.0);
    EXPECT_TRUE(f.recorder->transactions.empty());
    f.cue->resumeStoringChangesAndUpdateValueForKey(QStringLiteral("preWait"));
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    EXPECT_TRUE(StateValue::isEqual(f.collection->valueForKeyOfObjectID(QStringLiteral("preWait"), QStringLiteral("C1")), 2.0));

    // Plain resuming records nothing by itself. The total rises from 1 to 2 only through the edit
    // that follows.
    f.cue->stopStoringChangesForKey(QStringLiteral("postWait"));
    f.cue->resumeStoringChangesForKey(QStringLiteral("postWait"));
    f.cue->setPostWait(4.0);
    EXPECT_EQ(f.recorder->transactions.size(), 2u);

    // A template's recording is suspended by the templates settings.
    f.cue->setIsCueTemplate(true);
    // For a template the three calls are passed on to the workspace with the cue's ID, and the
    // expected list fixes their order.
    f.cue->stopStoringChangesForKey(QStringLiteral("name"));
    f.cue->resumeStoringChangesForKey(QStringLiteral("name"));
    f.cue->resumeStoringChangesAndUpdateValueForKey(QStringLiteral("name"));
    EXPECT_EQ(f.workspace.templateCalls,
              (std::vector<QString>{QStringLiteral("stop C1"), QStringLiteral("resume C1"), QStringLiteral("resume and update C1")}));
}

TEST(CueState, StateCopiesAreMadeFromTheDictionaryAndRelinkTheirTargets)
{
    StateFixture f;
    // The target is added to the collection too, so that it is copied along with the cue and the
    // copy has something to link to.
    const auto target = Cue::create<TestCue>();
    target->setUniqueID(QStringLiteral("T1"));
    target->setName(QStringLiteral("Target"));
    f.collection->addStateForObject(target.get());
    f.cue->setName(QStringLiteral("Source"));
    f.cue->setColorName(QStringLiteral("Hot Pink"));
    f.cue->setCueTarget(target);

    // The copies are new objects built from the stored state. The copied cue must point to the
    // copy of T1 and not to the original target, or an edit made through the copy would reach the
    // live cue.
    const StateSourcesByID copies = f.collection->copyOfObjects();
    const auto source = std::dynamic_pointer_cast<SettingsTestCue>(copies.value(QStringLiteral("C1")));
    ASSERT_TRUE(source);
    EXPECT_NE(source, f.cue);
    EXPECT_EQ(source->name(), QStringLiteral("Source"));
    EXPECT_EQ(source->colorName(), QStringLiteral("Hot Pink"));
    ASSERT_TRUE(source->cueTarget());
    EXPECT_EQ(source->cueTarget(), copies.value(QStringLiteral("T1")));

    // A target outside the relinked set clears the target.
    source->relinkWithObjects({});
    EXPECT_FALSE(source->cueTarget());
    EXPECT_TRUE(source->theCueTargetUniqueID().isNull());
}

TEST(CueState, MirrorsAnswerLiveValuesOnThePrimaryAndReceivedOnesOnAClient)
{
    StateFixture f;
    // The test cue takes its condition from these flags, and the status map is read from the cue
    // directly, with nothing received from elsewhere.
    f.cue->running = true;
    f.cue->broken = true;
    const std::optional<QVariantMap> live = f.cue->statusOnPrimary();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->size(), 13);
    EXPECT_EQ(live->value(QStringLiteral("isBroken")), QVariant(true));
    EXPECT_EQ(live->value(QStringLiteral("brokenExplanation")), QVariant(QStringLiteral("no file")));
    EXPECT_EQ(f.cue->isRunningOnPrimary(), true);

    // The primary shares its live status as transient changes.
    f.cue->updateStateValueForKey(QStringLiteral("isRunningOnPrimary"));
    const auto [transaction, change] = f.changeOf(QStringLiteral("isRunningOnPrimary"));
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->isTransient());

    // A client copy answers what it received.
    TestWorkspace clientWorkspace;
    // This flag on the workspace turns its cues into client copies: they are not primary and
    // answer from received values.
    clientWorkspace.remote = true;
    const auto client = Cue::create<TestCue>();
    client->setWorkspace(&clientWorkspace);
    EXPECT_FALSE(client->isPrimary());
    EXPECT_TRUE(client->remoteControlMode());
    // Before anything has been received the status is empty and the questions derived from it
    // answer false.
    EXPECT_FALSE(client->statusOnPrimary());
    EXPECT_FALSE(client->isBrokenOnPrimary());
    // The primary's map is passed on unchanged, as if it had come from the primary. Broken state,
    // explanation and warning are all read out of this one map, while the running state, the
    // percentage and the duration have keys of their own.
    client->setValueForStateKey(*live, QStringLiteral("statusOnPrimary"));
    client->setValueForStateKey(true, QStringLiteral("isRunningOnPrimary"));
    client->setValueForStateKey(0.75, QStringLiteral("percentActionElapsedOnPrimary"));
    client->setValueForStateKey(12.5, QStringLiteral("currentDurationOnPrimary"));
    EXPECT_TRUE(client->isBrokenOnPrimary());
    EXPECT_EQ(client->brokenExplanationOnPrimary(), QStringLiteral("no file"));
    EXPECT_FALSE(client->isWarningOnPrimary());
    EXPECT_EQ(client->isRunningOnPrimary(), true);
    EXPECT_EQ(client->percentActionElapsedOnPrimary(), 0.75F);
    EXPECT_EQ(client->currentDurationOnPrimary(), 12.5);
    EXPECT_TRUE(client->isRunning()) << "a remote copy answers the primary's running state";

    // A peer's status of the wrong shape reads as nothing, and the null marker clears.
    client->setValueForStateKey(QVariantMap{{QStringLiteral("isBroken"), QStringLiteral("yes")},
                                            {QStringLiteral("brokenExplanation"), 5}},
                                QStringLiteral("statusOnPrimary"));
    EXPECT_FALSE(client->isBrokenOnPrimary());
    EXPECT_TRUE(client->brokenExplanationOnPrimary().isEmpty());
    // The null marker empties the value, so the 12.5 received before is gone and the duration
    // reads as unknown, not as 0.
    client->setValueForStateKey(OrvNull::value(), QStringLiteral("currentDurationOnPrimary"));
    EXPECT_FALSE(client->currentDurationOnPrimary());
}

TEST(CueState, KeyValueAccessGoesThroughTheTable)
{
    const auto cue = Cue::create<TestCue>();
    cue->setUniqueID(QStringLiteral("K"));
    cue->setValueForKey(2.5, QStringLiteral("preWait"));
    // Text that is no number gives 0.0 and raises no error.
    cue->setValueForKey(QStringLiteral("not a number"), QStringLiteral("postWait"));
    EXPECT_EQ(cue->valueForKey(QStringLiteral("preWait")), QVariant(2.5));
    EXPECT_EQ(cue->postWait(), 0.0);
    // Reading an unknown key gives an invalid QVariant. Writing one, below, changes nothing that
    // can be read back and leaves a warning with the value and the key.
    EXPECT_FALSE(cue->valueForKey(QStringLiteral("noSuchKey")).isValid());

    tovratest::LogCapture log;
    cue->setValueForKey(3, QStringLiteral("noSuchKey"));
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: <Test NUMBER: NAME: ID:K> setValue: 3 forUndefinedKey: noSuchKey")));
}

// A wait cue's post-wait and duration are one value: the table reads and writes it
// through either key, so a state copy keeps the duration whatever order it is applied in.
TEST(CueState, AWaitCuesPostWaitKeyIsItsDuration)
{
    const auto wait = Cue::create<WaitCue>();
    // Only the duration is set, yet the post-wait key must answer 42. Writing 7.5 through the
    // post-wait key then changes the duration, so the link works in both directions.
    wait->setDuration(42.0);
    EXPECT_EQ(wait->valueForKey(QStringLiteral("postWait")), QVariant(42.0));
    wait->setValueForKey(7.5, QStringLiteral("postWait"));
    EXPECT_EQ(wait->duration(), 7.5);

    const auto copy = Cue::create<WaitCue>();
    // The post-wait is applied last here. If its key gave out a separate stored value, that value
    // would overwrite the 7.5 just set through the duration.
    for (const QString& key : {QStringLiteral("duration"), QStringLiteral("postWait")}) {
        copy->setValueForKey(wait->valueForKey(key), key);
    }
    EXPECT_EQ(copy->duration(), 7.5);
    // Other cues keep their stored post-wait.
    const auto memo = Cue::create<TestCue>();
    memo->setPostWait(3.0);
    EXPECT_EQ(memo->valueForKey(QStringLiteral("postWait")), QVariant(3.0));
}

TEST(CueState, IdentityIsTheUniqueIDWithinTheClass)
{
    const auto a = Cue::create<TestCue>();
    const auto b = Cue::create<SettingsTestCue>();
    const auto c = Cue::create<ListTestCue>();
    // All three get the same ID, so the results below depend on the class alone.
    for (const CuePtr& cue : std::vector<CuePtr>{a, b, c}) {
        cue->setUniqueID(QStringLiteral("same"));
    }
    EXPECT_TRUE(a->isEqual(*a));
    // The comparison is one-sided: the receiver accepts its own class and subclasses. A TestCue
    // therefore equals the SettingsTestCue, but not the other way round, and ListTestCue is no
    // match for it.
    EXPECT_TRUE(a->isEqual(*b)) << "a subclass of the receiver's class";
    EXPECT_FALSE(b->isEqual(*a));
    EXPECT_FALSE(a->isEqual(*c));
    // Cues that count as equal must give the same hash, or a lookup in a hashed container could
    // miss one of them.
    EXPECT_EQ(a->hash(), b->hash());
    // Two cues without IDs would look alike if the empty IDs were compared, so identity is what
    // decides for them.
    const auto fresh1 = Cue::create<TestCue>();
    const auto fresh2 = Cue::create<TestCue>();
    EXPECT_FALSE(fresh1->isEqual(*fresh2)) << "cues without an ID are only equal to themselves";

    tovratest::LogCapture log;
    // A plain cue of this type refuses to be copied. The caller gets null and the error names the
    // cue, so the result has to be tested before use.
    EXPECT_FALSE(a->copy());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: tried to copy <Test NUMBER: NAME: ID:same>. Cue does not conform to NSCopying.")));
}
