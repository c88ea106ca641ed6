/*
 * Exercises CueBatch, which treats a selection of cues as one object: its membership rules, the
 * values it reads and compares across cues, the permissions it combines, and the writes it spreads
 * over its cues. Tests that mostly read build loose cues with namedCue, while those that count
 * transactions use BatchFixture, whose cues live in a state collection watched by a Recorder.
 * BatchTestCue supplies the answers: its flags decide what a cue permits, and its extra map holds
 * properties that bypass the state collection. A write to a base property such as the name
 * therefore shows up as a transaction and an undo step, while a write to an extra key shows up
 * through onWrite.
 */
#include "cues/CueBatch.h"
#include "cues/GroupCue.h"
#include "cues/MemoCue.h"
#include "core/OrvEnvironment.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateTransaction.h"
#include "state/StateUndoManager.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "CueTestSupport.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace cuetest;

namespace {

// A cue type whose answers the tests choose, with a few properties of the richer cue
// types (aspect ratio, styled text, a play range, a dictionary) that record each write.
class BatchTestCue : public Cue {
public:
    static QString archiveClassName() { return QStringLiteral("BatchTestCue"); }
    static QStringList archiveClassChain() { return {QStringLiteral("BatchTestCue"), QStringLiteral("Cue"), QStringLiteral("NSObject")}; }
    QString classNameForCoder() const override { return cueClassName<BatchTestCue>(); }
    static std::shared_ptr<BatchTestCue> initWithCoder(OrvKeyedUnarchiver& coder) { return decodeCue<BatchTestCue>(coder); }

    QString type() const override { return QStringLiteral("BatchTest"); }
    bool allowsEditingDuration() const override { return editsDuration; }
    bool allowsEditingStartTime() const override { return editsStartTime; }
    bool allowsEditingEndTime() const override { return true; }
    bool allowsEditingContinue() const override { return editsContinue; }
    bool hasFileTargets() const override { return fileTargets; }
    bool hasCueTargets() const override { return cueTargets; }
    bool canHaveSettingsTargets() const override { return true; }
    // Looks at the suffix alone and ignores the fileTargets flag, so a cue with fileTargets off
    // still accepts "/show/rain.wav".
    bool canHandleFile(const QString& path) const override { return path.endsWith(QStringLiteral(".wav")); }
    // Targets anything but memos.
    bool canHandleCue(const Cue& cue) const override { return cue.type() != QStringLiteral("Memo"); }

    // Adding the extra keys here is what lets availableKeys() offer them; the property table below
    // supplies their getters and setters.
    QSet<QString> keysForCoreProperties() const override { return Cue::keysForCoreProperties() + extraKeys(); }
    const CuePropertyTable& propertyTable() const override
    {
        // Built once, on first use, and shared by all cues of this class. The accessors hold no
        // cue of their own: each takes the cue as an argument and downcasts it without a check, so
        // the table must only serve BatchTestCue objects.
        static const CuePropertyTable table = [] {
            std::vector<CueProperty> own;
            for (const QString& key : extraKeys()) {
                CueProperty property;
                property.key = key;
                // Typed as QVariant so that one property can hold a bool, a number, a text or a
                // map, as the tests need.
                property.type = QMetaType::fromType<QVariant>();
                // A key never written yields an invalid QVariant, which is how the tests produce a
                // cue without a value.
                property.get = [key](const Cue& cue) { return static_cast<const BatchTestCue&>(cue).extra.value(key); };
                property.set = [key](Cue& cue, const QVariant& value) {
                    auto& self = static_cast<BatchTestCue&>(cue);
                    // The value goes into the map and nowhere else, so this write makes no
                    // transaction. The insert comes before the callback, so onWrite already sees
                    // the new value.
                    self.extra.insert(key, value);
                    if (self.onWrite) {
                        self.onWrite(self, key);
                    }
                };
                own.push_back(property);
            }
            // Chaining to the base table keeps name, number, armed and the other inherited
            // properties reachable by key.
            return CuePropertyTable(&Cue::basePropertyTable(), std::move(own));
        }();
        return table;
    }
    static QSet<QString> extraKeys()
    {
        return {QStringLiteral("preserveAspectRatio"), QStringLiteral("attributedString"), QStringLiteral("startTime"),
                QStringLiteral("endTime"), QStringLiteral("level"), QStringLiteral("info")};
    }

    // All permissions start out granted; a test switches off just the ones it wants refused.
    bool editsDuration = true;
    bool editsStartTime = true;
    bool editsContinue = true;
    bool fileTargets = true;
    bool cueTargets = true;
    // Tests that insert here directly skip the property setter, so they set up values without
    // triggering onWrite.
    QVariantMap extra;
    // Optional: while it is empty, the setter skips the call. It fires for the extra keys only,
    // not for inherited properties such as the name.
    std::function<void(BatchTestCue&, const QString&)> onWrite;
};

// Keeps shared pointers to the transactions it is handed, so a test can still inspect tag,
// description and change count after the write has returned.
class Recorder : public StateChangeSubscriber {
public:
    QString name() const override { return QStringLiteral("recorder"); }
    void collection(StateCollection*, const StateTransactionPtr& transaction) override { transactions.push_back(transaction); }
    std::vector<StateTransactionPtr> transactions;
};

// A workspace whose controller may forbid editing on this machine.
class BatchWorkspace : public TestWorkspace {
public:
    // Turning mayEdit off blocks cycleContinueMode() but not toggleFlagged().
    bool canEditIfRemote() const override { return mayEdit; }
    bool mayEdit = true;
};

// Three cues in one workspace's "cues" collection, a recorder subscribed to it.
struct BatchFixture {
    // Must stay the first member: the collection below is obtained from it during initialization,
    // and the cues hold its address, so it also has to be destroyed after them.
    BatchWorkspace workspace;
    StateCollectionPtr collection = workspace.getOrCreateStateCollectionNamed(QStringLiteral("cues"));
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    QList<std::shared_ptr<BatchTestCue>> typed;
    QList<CuePtr> cues;

    explicit BatchFixture(int count = 3)
    {
        for (int i = 0; i < count; ++i) {
            auto cue = Cue::create<BatchTestCue>();
            // The ID is set before the state is added, because stored() later finds the state by
            // that ID. With the default count this gives C1 to C3, named "Cue 1" to "Cue 3".
            cue->setUniqueID(QStringLiteral("C%1").arg(i + 1));
            cue->setName(QStringLiteral("Cue %1").arg(i + 1));
            collection->addStateForObject(cue.get());
            cue->setWorkspace(&workspace);
            typed.append(cue);
            cues.append(cue);
        }
        // Subscribing after the loop and then clearing leaves the recorder empty, so a test can
        // expect exact transaction counts from its own writes.
        collection->subscribe(recorder);
        recorder->transactions.clear();
        // Baseline for undoSteps(): steps made while adding the cues are subtracted, so a test
        // counts from zero.
        setupSteps = collection->undoManager()->stateUndoCount();
    }
    // The undo steps made since the cues were added.
    std::uint64_t undoSteps() const { return collection->undoManager()->stateUndoCount() - setupSteps; }
    std::uint64_t setupSteps = 0;
    // Reads the collection's copy of a value instead of asking the cue, which is what lets a test
    // see that an undo reached the stored state.
    QVariant stored(const QString& key, int index) const
    {
        return collection->valueForKeyOfObjectID(key, cues.at(index)->uniqueID());
    }
};

// Makes a cue outside any workspace or collection, enough for reading and comparing. A null name
// leaves the cue's own default in place, whereas an empty but non-null name would be set.
std::shared_ptr<BatchTestCue> namedCue(const QString& uniqueID, const QString& name = QString())
{
    auto cue = Cue::create<BatchTestCue>();
    cue->setUniqueID(uniqueID);
    if (!name.isNull()) {
        cue->setName(name);
    }
    return cue;
}

}  // namespace

TEST(CueBatch, MembershipKeepsSelectionOrderAndEachCueOnce)
{
    const auto a = namedCue(QStringLiteral("b2"));
    const auto b = namedCue(QStringLiteral("A1"));
    const auto c = namedCue(QStringLiteral("c3"));
    // Another object with a's class and unique ID is the same cue.
    const auto aAgain = namedCue(QStringLiteral("b2"));
    // Six entries shrink to three: the null is dropped, the second a is the same object, and
    // aAgain matches a by class and ID. The first occurrence keeps its place, so the order stays
    // b2, A1, c3.
    CueBatch batch({a, b, nullptr, a, c, aAgain});
    EXPECT_EQ(batch.count(), 3);
    EXPECT_EQ(batch.cues(), (QList<CuePtr>{a, b, c}));
    EXPECT_EQ(batch.firstCue(), a);
    EXPECT_EQ(batch.lastCue(), c);
    EXPECT_EQ(batch.objectAtIndex(1), b);
    EXPECT_EQ(batch.objectAtIndex(3), nullptr);
    EXPECT_TRUE(batch.containsCue(*aAgain));
    EXPECT_FALSE(batch.containsCue(*namedCue(QStringLiteral("zz"))));
    EXPECT_TRUE(batch.containsCueWithUniqueID(QStringLiteral("c3")));
    EXPECT_FALSE(batch.containsCueWithUniqueID(QStringLiteral("C3")));
    // Sorting affects only this returned list; the batch itself still starts with b2.
    EXPECT_EQ(batch.sortedUniqueIDs(), (QStringList{QStringLiteral("A1"), QStringLiteral("b2"), QStringLiteral("c3")}));

    // Replacing the cues applies the same duplicate rule as the constructor.
    batch.setCues({c, c});
    EXPECT_EQ(batch.cues(), (QList<CuePtr>{c}));

    const CueBatch empty;
    EXPECT_EQ(empty.firstCue(), nullptr);
    EXPECT_EQ(empty.lastCue(), nullptr);
    EXPECT_EQ(empty.objectAtIndex(0), nullptr);
    EXPECT_TRUE(empty.sortedUniqueIDs().isEmpty());
}

TEST(CueBatch, ContainedGroups)
{
    auto list = Cue::create<ListTestCue>();
    list->m_list = true;
    const CueBatch withList({namedCue(QStringLiteral("X")), list});
    EXPECT_TRUE(withList.containsCueList());
    EXPECT_FALSE(withList.containsSoftShellGroup()) << "a cue list is not a group that starts and enters";
    EXPECT_FALSE(CueBatch({namedCue(QStringLiteral("X"))}).containsCueList());

    auto group = Cue::create<GroupCue>();
    group->setGroupMode(GroupCue::ModeStartFirstAndGo);
    const CueBatch withGroup({namedCue(QStringLiteral("X")), group});
    EXPECT_FALSE(withGroup.containsSoftShellGroup());
    // The group changes after the batch was built and the answer changes with it, so the batch
    // must ask its cues at each call and not remember an earlier answer.
    group->setGroupMode(GroupCue::ModeStartFirstAndEnter);
    EXPECT_TRUE(withGroup.containsSoftShellGroup());
    EXPECT_FALSE(withGroup.containsCueList());
}

TEST(CueBatch, CommonValuesAndMixedValues)
{
    struct Case {
        const char* name;
        QStringList names;
        QVariant value;
        bool mixed;
    };
    const Case cases[] = {
        {"all equal", {QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("A")}, QStringLiteral("A"), false},
        {"one differs", {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A")}, QVariant(), true},
        {"one cue", {QStringLiteral("B")}, QStringLiteral("B"), false},
        {"empty batch", {}, QVariant(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<CuePtr> cues;
        for (const QString& name : c.names) {
            // IDs must differ (id0, id1, id2), or the batch would take the cues for duplicates and
            // the "all equal" case would compare a single cue.
            cues.append(namedCue(QStringLiteral("id%1").arg(cues.size()), name));
        }
        const CueBatch batch(cues);
        // Starts as the opposite of the expected result, so the check below fails if valueForKey()
        // leaves the flag untouched.
        bool mixed = !c.mixed;
        EXPECT_EQ(batch.valueForKey(QStringLiteral("name"), &mixed), c.value);
        EXPECT_EQ(mixed, c.mixed);
        EXPECT_EQ(batch.hasMixedValuesForKey(QStringLiteral("name")), c.mixed);
        EXPECT_EQ(batch.hasEqualValuesForKey(QStringLiteral("name")), !c.mixed);
        // A path without a dot behaves like a plain key, including the invalid value for a mixed
        // batch.
        EXPECT_EQ(batch.valueForKeyPath(QStringLiteral("name")), c.value);
    }

    // A cue without a number and cues numbered "5" differ.
    const auto unnumbered = namedCue(QStringLiteral("u"));
    const auto five = namedCue(QStringLiteral("f"));
    five->setNumber(QStringLiteral("5"));
    const auto alsoFive = namedCue(QStringLiteral("g"));
    alsoFive->setNumber(QStringLiteral("5"));
    EXPECT_TRUE(CueBatch({unnumbered, five, alsoFive}).hasMixedValuesForKey(QStringLiteral("number")));
    EXPECT_EQ(CueBatch({five, alsoFive}).valueForKey(QStringLiteral("number")), QStringLiteral("5"));

    // Values equal as numbers are equal, whatever their type.
    five->extra.insert(QStringLiteral("level"), 1);
    alsoFive->extra.insert(QStringLiteral("level"), 1.0);
    EXPECT_TRUE(CueBatch({five, alsoFive}).hasEqualValuesForKey(QStringLiteral("level")));
}

TEST(CueBatch, DistinctValuesAndTheMixedToken)
{
    const auto a = namedCue(QStringLiteral("a"), QStringLiteral("Rain"));
    const auto b = namedCue(QStringLiteral("b"), QStringLiteral("Thunder"));
    const auto c = namedCue(QStringLiteral("c"), QStringLiteral("Rain"));
    a->extra.insert(QStringLiteral("level"), 0.5);
    const CueBatch batch({a, b, c});
    // Three cues give two values: duplicates collapse, and the order is that of first appearance
    // in the batch.
    EXPECT_EQ(batch.valuesForKey(QStringLiteral("name")), (QVariantList{QStringLiteral("Rain"), QStringLiteral("Thunder")}));
    EXPECT_EQ(batch.valuesForKey(QStringLiteral("level")), (QVariantList{0.5})) << "cues without a value add nothing";
    EXPECT_TRUE(batch.hasAnyValuesForKey(QStringLiteral("level")));
    EXPECT_FALSE(batch.hasAnyValuesForKey(QStringLiteral("info")));
    // Only a has a level, so the list of values has one entry, yet the key is mixed. A missing
    // value counts when cues are compared but is left out when values are listed, so one listed
    // value does not prove that the cues agree.
    EXPECT_TRUE(batch.hasMixedValuesForKey(QStringLiteral("level")));

    const CueBatchMixedToken token(batch.valuesForKey(QStringLiteral("name")));
    const QVariant shown = QVariant::fromValue(token);
    EXPECT_TRUE(CueBatchMixedToken::isMixedToken(shown));
    EXPECT_FALSE(CueBatchMixedToken::isMixedToken(QStringLiteral("Rain")));
    CueBatchMixedToken copy = shown.value<CueBatchMixedToken>();
    copy.addValue(QStringLiteral("Rain"));
    EXPECT_EQ(copy, token) << "a value already held is not added again";
    copy.addValue(QStringLiteral("Wind"));
    EXPECT_EQ(token.values().size(), 2) << "copies are deep";
    // The right side takes 2.0 and 1.0, then drops 2 because it equals 2.0. Two tokens are equal
    // when they hold the same values, whatever the order or numeric type.
    EXPECT_EQ(CueBatchMixedToken({1, 2}), CueBatchMixedToken({2.0, 1.0, 2}));
}

TEST(CueBatch, KeyPathsReachIntoDictionaries)
{
    const auto a = namedCue(QStringLiteral("a"));
    const auto b = namedCue(QStringLiteral("b"));
    a->extra.insert(QStringLiteral("info"), QVariantMap{{QStringLiteral("zone"), QStringLiteral("routing")}, {QStringLiteral("n"), 1}});
    b->extra.insert(QStringLiteral("info"), QVariantMap{{QStringLiteral("zone"), QStringLiteral("routing")}, {QStringLiteral("n"), 2}});
    const CueBatch batch({a, b});
    EXPECT_EQ(batch.valueForKeyPath(QStringLiteral("info.zone")), QStringLiteral("routing"));
    EXPECT_TRUE(batch.hasMixedValuesForKeyPath(QStringLiteral("info.n")));
    // At the shorter path whole dictionaries are compared, so the differing n makes them mixed
    // even though zone agrees.
    EXPECT_TRUE(batch.hasMixedValuesForKeyPath(QStringLiteral("info")));
    EXPECT_EQ(batch.valueForKeyPath(QStringLiteral("name.length")), QVariant()) << "a text is no dictionary";
    // Neither cue yields a value at this path, and two missing values count as equal. An invalid
    // result therefore does not mean mixed by itself; callers have to ask separately.
    EXPECT_TRUE(batch.hasEqualValuesForKeyPath(QStringLiteral("name.length")));
}

TEST(CueBatch, TriStateOfABooleanProperty)
{
    const auto armed = namedCue(QStringLiteral("a"));
    const auto disarmed = namedCue(QStringLiteral("b"));
    disarmed->setArmed(false);
    const auto alsoArmed = namedCue(QStringLiteral("c"));
    // The three states are 1 when all cues say true, 0 when all say false and -1 when they
    // disagree. The two cues left untouched are armed by default.
    EXPECT_EQ(CueBatch({armed, disarmed}).stateValueForKey(QStringLiteral("armed")), -1);
    EXPECT_EQ(CueBatch({armed, alsoArmed}).stateValueForKey(QStringLiteral("armed")), 1);
    EXPECT_EQ(CueBatch({disarmed}).stateValueForKey(QStringLiteral("armed")), 0);
    // An empty batch gives 0, the same answer as a batch whose cues all say false.
    EXPECT_EQ(CueBatch().stateValueForKey(QStringLiteral("armed")), 0);
    // One cue without a value against one with a false value is mixed too.
    armed->extra.insert(QStringLiteral("preserveAspectRatio"), false);
    EXPECT_EQ(CueBatch({armed, alsoArmed}).stateValueForKey(QStringLiteral("preserveAspectRatio")), -1);
}

TEST(CueBatch, QuestionsHoldOnlyWhenEveryCueAnswersYes)
{
    const auto able = namedCue(QStringLiteral("a"));
    const auto unable = namedCue(QStringLiteral("b"));
    unable->editsDuration = false;
    unable->editsStartTime = false;
    unable->editsContinue = false;
    unable->fileTargets = false;
    unable->cueTargets = false;
    const auto memo = Cue::create<MemoCue>();

    const CueBatch both({able, unable});
    const CueBatch ableOnly({able});
    const CueBatch empty;
    // Each question is put to three batches: one willing cue gives yes, a willing and an unwilling
    // cue give no, and an empty batch gives yes because no cue refuses.
    const std::pair<const char*, std::function<bool(const CueBatch&)>> questions[] = {
        {"duration", [](const CueBatch& b) { return b.allowsEditingDuration(); }},
        {"start time", [](const CueBatch& b) { return b.allowsEditingStartTime(); }},
        {"continue", [](const CueBatch& b) { return b.allowsEditingContinue(); }},
        {"file targets", [](const CueBatch& b) { return b.hasFileTargets(); }},
        {"cue targets", [](const CueBatch& b) { return b.canHaveCueTargets(); }},
    };
    for (const auto& [name, ask] : questions) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(ask(ableOnly));
        EXPECT_FALSE(ask(both));
        EXPECT_TRUE(ask(empty));
    }
    EXPECT_TRUE(both.allowsEditingEndTime());
    EXPECT_FALSE(CueBatch({able, memo}).canHaveSettingsTargets());
    // This question needs just one cue that agrees, so an empty batch answers no, the reverse of
    // the questions above.
    EXPECT_TRUE(both.canAnyHaveFileTargets());
    EXPECT_FALSE(CueBatch({unable}).canAnyHaveFileTargets());
    EXPECT_FALSE(empty.canAnyHaveFileTargets());
    EXPECT_TRUE(both.canHandleFile(QStringLiteral("/show/rain.wav")));
    EXPECT_FALSE(CueBatch({able, memo}).canHandleFile(QStringLiteral("/show/rain.wav")));
    // The static forms ask about the batch type itself, not its cues, and answer no even for a
    // file that the cues would take.
    EXPECT_FALSE(CueBatch::typeCanHandleFile(QStringLiteral("/show/rain.wav")));

    // The reverse question: would this cue take every cue of the batch as its target?
    const auto fade = namedCue(QStringLiteral("fade"));
    // The argument is the one being asked: fade is offered each cue of the batch as a target. It
    // refuses memos, so adding a memo to the batch turns the answer to no.
    EXPECT_TRUE(both.canHandleCue(*fade));
    EXPECT_FALSE(CueBatch({able, memo}).canHandleCue(*fade));
    EXPECT_FALSE(CueBatch({able}).canHandleCue(*memo)) << "a memo takes no targets";
    EXPECT_FALSE(CueBatch::typeCanHandleCue(*fade));
}

TEST(CueBatch, AvailableKeysAreThoseEveryCueCanEdit)
{
    const auto able = namedCue(QStringLiteral("a"));
    const auto alsoAble = namedCue(QStringLiteral("b"));
    const QSet<QString> full = CueBatch({able, alsoAble}).availableKeys();
    // Two unrestricted cues lose nothing, so this set is the reference from which the cases below
    // subtract one key.
    EXPECT_EQ(full, able->keysForCoreProperties());

    // A memo cannot edit its duration and has none of the richer properties.
    const QSet<QString> withMemo = CueBatch({able, Cue::create<MemoCue>()}).availableKeys();
    EXPECT_FALSE(withMemo.contains(QStringLiteral("duration")));
    EXPECT_FALSE(withMemo.contains(QStringLiteral("preserveAspectRatio")));
    EXPECT_TRUE(withMemo.contains(QStringLiteral("name")));

    struct Case {
        const char* removed;
        std::function<void(BatchTestCue&)> restrict;
    };
    const Case cases[] = {
        {"duration", [](BatchTestCue& cue) { cue.editsDuration = false; }},
        {"fileTarget", [](BatchTestCue& cue) { cue.fileTargets = false; }},
        {"cueTarget", [](BatchTestCue& cue) { cue.cueTargets = false; }},
        {"continueMode", [](BatchTestCue& cue) { cue.editsContinue = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removed);
        // The restricted cue is paired with an unrestricted one, which shows that a single refusal
        // is enough to take the key away from the whole batch.
        const auto restricted = namedCue(QStringLiteral("r"));
        c.restrict(*restricted);
        QSet<QString> expected = full;
        expected.remove(QString::fromLatin1(c.removed));
        EXPECT_EQ(CueBatch({able, restricted}).availableKeys(), expected);
    }
    // No cues means no keys, although the permission questions answer yes for an empty batch.
    EXPECT_TRUE(CueBatch().availableKeys().isEmpty());

    // Equal properties: mixed keys leave, and a single cue has all of them.
    able->setName(QStringLiteral("Rain"));
    alsoAble->setName(QStringLiteral("Wind"));
    const QSet<QString> equal = CueBatch({able, alsoAble}).keysForEqualProperties();
    EXPECT_FALSE(equal.contains(QStringLiteral("name")));
    // The extra keys stay in the result although neither cue has a value for them, since missing
    // on both sides is equal.
    EXPECT_EQ(equal, QSet<QString>(full).subtract({QStringLiteral("name")}));
    EXPECT_EQ(CueBatch({able}).keysForEqualProperties(), full);
}

TEST(CueBatch, AWriteIsOneUndoStepOverAllCues)
{
    BatchFixture f;
    CueBatch batch(f.cues);
    // An editor of each cue refreshes only when the batch is not in the middle of a write.
    QStringList refreshed;
    for (const auto& cue : f.typed) {
        // The level is written to C1, C2 and C3 in turn, and this callback runs during each of
        // those writes. The name does not pass through it, being an inherited property.
        cue->onWrite = [&](BatchTestCue& written, const QString&) {
            if (!batch.settingValues()) {
                refreshed.append(written.uniqueID());
            }
        };
    }
    batch.setValueForKey(QStringLiteral("Storm"), QStringLiteral("name"));
    batch.setValueForKey(0.5, QStringLiteral("level"));
    // settingValues() is true while C1 and C2 are written and already false when C3 is, so a
    // listener that checks it refreshes once per batch write, at the last cue. Clearing the flag
    // only after the loop would leave this list empty.
    EXPECT_EQ(refreshed, QStringList{QStringLiteral("C3")});
    EXPECT_FALSE(batch.settingValues());

    ASSERT_EQ(f.recorder->transactions.size(), 1u) << "only the state key makes a transaction";
    const StateTransactionPtr& transaction = f.recorder->transactions.front();
    EXPECT_EQ(transaction->userTag(), CueBatch::editAccessTag);
    EXPECT_EQ(transaction->changeCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.cues.at(i)->name(), QStringLiteral("Storm"));
        EXPECT_EQ(f.stored(QStringLiteral("name"), i), QStringLiteral("Storm"));
    }
    EXPECT_EQ(f.undoSteps(), 1u);
    // A single undo has to bring back three different names, "Cue 1" to "Cue 3", so the step must
    // hold the old value of each cue.
    f.collection->undoManager()->undo();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(f.stored(QStringLiteral("name"), i), QStringLiteral("Cue %1").arg(i + 1));
    }
}

TEST(CueBatch, AWriteInsideAnOpenTransactionJoinsIt)
{
    BatchFixture f;
    CueBatch batch(f.cues);
    ASSERT_TRUE(f.collection->beginTransaction(QStringLiteral("paste"), 3));
    // With a transaction already open, the batch must neither start nor end one. Two keys written
    // to three cues make the six changes counted below, delivered together when the opener
    // finishes, under the opener's description.
    batch.setValueForKey(QStringLiteral("Storm"), QStringLiteral("name"));
    batch.setValueForKey(2.0, QStringLiteral("preWait"));
    EXPECT_TRUE(f.collection->currentTransaction()) << "the opener ends it";
    EXPECT_TRUE(f.recorder->transactions.empty());
    f.collection->endTransaction();
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    EXPECT_EQ(f.recorder->transactions.front()->changeCount(), 6);
    EXPECT_EQ(f.recorder->transactions.front()->undoDescription(), QStringLiteral("paste"));
}

TEST(CueBatch, BlocksRunOncePerCueInOneTransaction)
{
    BatchFixture f;
    CueBatch batch(f.cues);
    QStringList visited;
    // The description and the tag 5 are passed through to the transaction. The first call already
    // empties the batch, yet all three cues are visited, so the loop has to run over its own copy
    // of the list.
    batch.performBlockInTransaction(QStringLiteral("renumber"), 5, [&](const CuePtr& cue) {
        visited.append(cue->uniqueID());
        cue->setNumber(cue->uniqueID());
        // The selection changing under the write does not change who is written.
        batch.setCues({});
    });
    EXPECT_EQ(visited, (QStringList{QStringLiteral("C1"), QStringLiteral("C2"), QStringLiteral("C3")}));
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    EXPECT_EQ(f.recorder->transactions[0]->userTag(), 5);
    EXPECT_EQ(f.recorder->transactions[0]->undoDescription(), QStringLiteral("renumber"));

    // The callback above left the batch empty, so it is filled again before the next write.
    batch.setCues(f.cues);
    batch.each([](const CuePtr& cue) { cue->setPreWait(1.0); });
    ASSERT_EQ(f.recorder->transactions.size(), 2u);
    EXPECT_EQ(f.recorder->transactions[1]->userTag(), CueBatch::editAccessTag);
    EXPECT_EQ(f.undoSteps(), 2u);

    // A failing callback still ends the transaction and the write.
    EXPECT_THROW(batch.each([](const CuePtr& cue) {
        // Only C1 gets its post wait, as the exception stops the loop there. The change made so
        // far is not dropped: it arrives as the third recorded transaction.
        cue->setPostWait(3.0);
        throw std::runtime_error("editor failed");
    }),
                 std::runtime_error);
    EXPECT_FALSE(f.collection->currentTransaction());
    EXPECT_FALSE(batch.settingValues());
    EXPECT_EQ(f.recorder->transactions.size(), 3u);
}

TEST(CueBatch, CopiedPropertiesKeepTheirOrderAndSkipMixedOnes)
{
    BatchFixture f(2);
    CueBatch batch(f.cues);
    QStringList writes;
    for (const auto& cue : f.typed) {
        cue->onWrite = [&](BatchTestCue& written, const QString& key) {
            // Both cues receive the same keys; recording C1 alone keeps the list to one entry per
            // write.
            if (written.uniqueID() == QStringLiteral("C1")) {
                writes.append(key);
            }
        };
    }
    const auto a = namedCue(QStringLiteral("S1"), QStringLiteral("Rain"));
    const auto b = namedCue(QStringLiteral("S2"), QStringLiteral("Rain"));
    for (const auto& source : {a, b}) {
        source->extra = {{QStringLiteral("attributedString"), QStringLiteral("Rain")},
                         {QStringLiteral("preserveAspectRatio"), true},
                         {QStringLiteral("startTime"), 1.0},
                         {QStringLiteral("endTime"), 4.0}};
    }
    // Has to follow the loop, because the assignment there replaces the whole map and would
    // discard the level.
    a->extra.insert(QStringLiteral("level"), 0.5);
    b->extra.insert(QStringLiteral("level"), 0.7);
    const CueBatch source({a, b});

    // The keys are passed in an order that differs from the expected write order, so the batch has
    // to arrange them itself. The level is skipped because 0.5 and 0.7 differ, and notAProperty
    // because the cues have no such key.
    batch.setProperties({QStringLiteral("attributedString"), QStringLiteral("level"), QStringLiteral("preserveAspectRatio"),
                         QStringLiteral("startTime"), QStringLiteral("endTime"), QStringLiteral("name"),
                         QStringLiteral("notAProperty")},
                        source);
    // The aspect ratio goes first and the styled text last. The play range is written as end,
    // start and then start, end: if a cue refused a bound that crosses the other, going from 5–10
    // to 1–4 would lose the first end of 4, accept the start of 1, and then accept 4 the second
    // time. The name is missing here because its write does not reach onWrite.
    EXPECT_EQ(writes, (QStringList{QStringLiteral("preserveAspectRatio"), QStringLiteral("endTime"), QStringLiteral("startTime"),
                                   QStringLiteral("startTime"), QStringLiteral("endTime"), QStringLiteral("attributedString")}));
    EXPECT_FALSE(f.typed[1]->extra.contains(QStringLiteral("level"))) << "the sources differ";
    EXPECT_EQ(f.typed[1]->name(), QStringLiteral("Rain"));
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    EXPECT_EQ(f.recorder->transactions[0]->userTag(), CueBatch::editAccessTag);

    // Keys the source cannot edit are not copied.
    writes.clear();
    batch.setProperties({QStringLiteral("preserveAspectRatio")}, CueBatch({Cue::create<MemoCue>()}));
    EXPECT_TRUE(writes.isEmpty());
}

TEST(CueBatch, OneStepEditsFollowTheFirstCue)
{
    BatchFixture f(2);
    CueBatch batch(f.cues);
    f.cues[0]->setFlagged(true);
    // Drops whatever the flagging above recorded, so index 0 below is the first toggle.
    f.recorder->transactions.clear();
    // The first cue is flagged, so its opposite, unflagged, is written to both cues. They are not
    // inverted one by one, which would have left the second cue flagged.
    batch.toggleFlagged();
    EXPECT_FALSE(f.cues[0]->flagged());
    EXPECT_FALSE(f.cues[1]->flagged());
    batch.toggleFlagged();
    EXPECT_TRUE(f.cues[1]->flagged());
    ASSERT_EQ(f.recorder->transactions.size(), 2u);
    EXPECT_EQ(f.recorder->transactions[0]->userTag(), CueBatch::viewAccessTag);
    EXPECT_EQ(f.recorder->transactions[0]->changeCount(), 1) << "the second cue was unflagged already";
    EXPECT_EQ(f.recorder->transactions[1]->changeCount(), 2);

    f.cues[1]->setContinueMode(2);
    f.recorder->transactions.clear();
    // The next mode is worked out from the first cue and given to all, so the second cue goes from
    // 2 back to 1 and not on to a mode of its own.
    batch.cycleContinueMode();
    EXPECT_EQ(f.cues[0]->storedContinueMode(), 1);
    EXPECT_EQ(f.cues[1]->storedContinueMode(), 1);
    ASSERT_EQ(f.recorder->transactions.size(), 1u);
    EXPECT_EQ(f.recorder->transactions[0]->userTag(), CueBatch::editAccessTag);

    // Where this machine may not edit, nothing cycles; flagging needs only view access.
    f.workspace.mayEdit = false;
    batch.cycleContinueMode();
    EXPECT_EQ(f.cues[0]->storedContinueMode(), 1);
    batch.toggleFlagged();
    EXPECT_FALSE(f.cues[0]->flagged());

    // Target types cycle for cues that can target settings.
    auto first = Cue::create<SettingsTestCue>();
    auto second = Cue::create<SettingsTestCue>();
    second->setTargetMode(2);
    CueBatch settingsBatch({first, second});
    settingsBatch.cycleTargetType();
    EXPECT_EQ(first->targetMode(), 1);
    // The second cue's starting mode of 2 has no influence: both end on the step that follows the
    // first cue's mode.
    EXPECT_EQ(second->targetMode(), 1);
}

TEST(CueBatch, AnEmptyBatchIsHarmless)
{
    CueBatch batch;
    // Preset to true so the check proves that an empty batch resets the flag.
    bool mixed = true;
    EXPECT_EQ(batch.valueForKey(QStringLiteral("name"), &mixed), QVariant());
    EXPECT_FALSE(mixed);
    EXPECT_TRUE(batch.valuesForKey(QStringLiteral("name")).isEmpty());
    EXPECT_FALSE(batch.hasAnyValuesForKey(QStringLiteral("name")));
    bool called = false;
    // Without cues the block must not run at all, not even once with a null cue.
    batch.each([&](const CuePtr&) { called = true; });
    batch.setValueForKey(QStringLiteral("x"), QStringLiteral("name"));
    batch.setProperties({QStringLiteral("name")}, CueBatch({namedCue(QStringLiteral("a"))}));
    batch.cycleContinueMode();
    batch.cycleTargetType();
    batch.toggleFlagged();
    EXPECT_FALSE(called);
    EXPECT_FALSE(batch.settingValues());
}

TEST(CueBatch, ReleaseIsLoggedWhenAsked)
{
    tovratest::LogCapture log;
    OrvEnvironment::setObject(true, QStringLiteral("LogDealloc"));
    {
        // The inner scope destroys the batch while the setting is still on, which is the moment
        // the message is written.
        const CueBatch batch({namedCue(QStringLiteral("a"))});
    }
    // An invalid value clears the setting, so the second batch goes unlogged and later tests do
    // not inherit it.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("LogDealloc"));
    {
        const CueBatch batch;
    }
    // Exactly one message may match: it gives the number of cues held at destruction, and a second
    // entry would mean that the empty batch was logged as well.
    EXPECT_EQ(log.messages(TLogLevel::Debug).filter(QStringLiteral("CueBatch")),
              QStringList{QStringLiteral("dealloc CueBatch <CueBatch: 1 cues>")});
}
