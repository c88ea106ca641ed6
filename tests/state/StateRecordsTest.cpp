/*
 * Checks the state layer through its public calls: value equality and count conversion,
 * transactions with their changes and undo titles, text and CSV forms, and archive round trips.
 * The tests build changes with makeChange and words, put them in a StateTransaction or
 * StateTransactionRecord, and read back flags, titles or decoded copies. Many of them are tables
 * of named cases walked by a loop, with SCOPED_TRACE naming the row that failed. The decoding
 * tests use two local value classes, one registered as a state value and one not, and forged
 * archives whose fields have the wrong type.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNull.h"
#include "state/StateChange.h"
#include "state/StateException.h"
#include "state/StateTransaction.h"
#include "state/StateTransactionRecord.h"
#include "state/StateUndoDescriptor.h"
#include "state/StateValue.h"
#include "support/QtPrinters.h"
#include "StateForgery.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace {

// Builds a change with at most one key in its state. The defaults give a change with no state, no
// wording and not transient, which is what the add and remove cases start from.
StateChangePtr makeChange(const QString& type, const QString& key = QString(), const QVariant& value = QVariant(),
                          std::shared_ptr<StateUndoDescriptor> descriptor = nullptr, bool transient = false)
{
    auto change = std::make_shared<StateChange>();
    change->setType(type);
    // The test is for a null key, not an empty one: QString() leaves the state unset, whereas an
    // empty but non-null key would still create a map with one entry.
    if (!key.isNull()) {
        change->setState(QVariantMap{{key, value}});
    }
    change->setUndoDescriptor(std::move(descriptor));
    change->setTransient(transient);
    return change;
}

// Shortens the descriptor call for the title tables. The key matters as well as the wording,
// because two changes only share a plural title when their descriptors agree on it.
std::shared_ptr<StateUndoDescriptor> words(const QString& key, const QString& singular, const QString& plural)
{
    return StateUndoDescriptor::humanDescriptorForKey(key, singular, plural);
}

// A value class of another subsystem that no state decoder has been told about.
struct ForeignValue {
    int n = 0;
    // The equality table compares two separately built ForeignValue{3} objects and expects a
    // match, so equality has to look at the number and not at identity.
    bool operator==(const ForeignValue& other) const { return n == other.n; }
    static QString archiveClassName() { return QStringLiteral("TovraTestForeignValue"); }
    // RegisteredValue inherits this encoder, so the key "n" is shared by both initWithCoder
    // functions. Renaming it here means renaming it in both.
    void encodeWithCoder(OrvKeyedArchiver& coder) const { coder.encodeInt32(n, QStringLiteral("n")); }
    static std::optional<ForeignValue> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        return ForeignValue{coder.decodeInt32(QStringLiteral("n"))};
    }
};

// One that a subsystem registers as a state value class.
struct RegisteredValue : ForeignValue {
    // A name of its own keeps the two classes apart in archives. Registering this one by name must
    // not admit ForeignValue, which the malformed-archive test needs to stay refused.
    static QString archiveClassName() { return QStringLiteral("TovraTestRegisteredValue"); }
    // The inherited initWithCoder returns an optional ForeignValue, so the derived class needs its
    // own, which default-constructs the object and then fills the inherited field.
    static std::optional<RegisteredValue> initWithCoder(OrvKeyedUnarchiver& coder)
    {
        RegisteredValue value;
        value.n = coder.decodeInt32(QStringLiteral("n"));
        return value;
    }
};

}  // namespace

// The macro specializes a global Qt template, so it has to stand outside the unnamed namespace,
// and before the first QVariant::fromValue that uses either type.
Q_DECLARE_METATYPE(ForeignValue)
Q_DECLARE_METATYPE(RegisteredValue)

TEST(StateValue, EqualityByValueAcrossKinds)
{
    // NaN is unequal to itself under ==, so the NaN row can only pass if isEqual treats that pair
    // specially. Without that, writing NaN over NaN would count as a change every time.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QVariant a;
        QVariant b;
        bool equal;
    };
    // Several rows sit where a plain cast would mislead. The largest unsigned value has the same
    // bits as -1, yet must differ from it. 1 << 63 is 9223372036854775808, which a double holds
    // exactly but a signed 64-bit integer cannot. The largest qlonglong rounds up to that same
    // number when turned into a double, so comparing only as doubles loses precision there. Lists
    // and maps apply the same rules to their elements, so 1 matches 1.0 and true matches 1 inside
    // them too.
    const Case cases[] = {
        {"true is 1", true, 1, true},
        {"1 is 1.0", qlonglong(1), 1.0, true},
        {"true is 1.0", true, 1.0, true},
        {"false is 0", false, 0, true},
        {"2 is not true", 2, true, false},
        {"1.5 is not 1", 1.5, 1, false},
        {"unsigned max is not -1", QVariant(std::numeric_limits<qulonglong>::max()), QVariant(qlonglong(-1)), false},
        {"big unsigned equals its double", QVariant(qulonglong(1) << 63), QVariant(9223372036854775808.0), true},
        {"huge double is no integer", QVariant(1e300), QVariant(qlonglong(0)), false},
        {"NaN rewrites are no change", nan, nan, true},
        {"infinity is no integer", std::numeric_limits<double>::infinity(), std::numeric_limits<qlonglong>::max(), false},
        {"text is not a number", QStringLiteral("1"), 1, false},
        {"texts by content", QStringLiteral("a"), QStringLiteral("a"), true},
        {"absent is absent", QVariant(), QVariant(), true},
        {"absent is not null", QVariant(), OrvNull::value(), false},
        {"null is null", OrvNull::value(), OrvNull::value(), true},
        {"null is not 0", OrvNull::value(), 0, false},
        {"lists recurse", QVariantList{1, QVariantMap{{QStringLiteral("k"), true}}},
         QVariantList{1.0, QVariantMap{{QStringLiteral("k"), 1}}}, true},
        {"lists differ in length", QVariantList{1}, QVariantList{1, 2}, false},
        {"string list is a list", QStringList{QStringLiteral("x")}, QVariantList{QStringLiteral("x")}, true},
        {"maps differ in keys", QVariantMap{{QStringLiteral("a"), 1}}, QVariantMap{{QStringLiteral("b"), 1}}, false},
        {"registered values by their equality", QVariant::fromValue(ForeignValue{3}), QVariant::fromValue(ForeignValue{3}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StateValue::isEqual(c.a, c.b), c.equal);
        // Swapping the operands catches a comparison that picks its rule from the type of the
        // first one, for instance one that handles bool against integer but not integer against
        // bool.
        EXPECT_EQ(StateValue::isEqual(c.b, c.a), c.equal);
    }
}

TEST(StateValue, CountsFromPeersNeverOverflow)
{
    struct Case {
        QVariant value;
        std::uint64_t count;
    };
    // Fractions are cut, so 2.9 gives 2, and negative numbers give 0. 1e30 is above the 64-bit
    // maximum of about 1.8e19 and is clamped to it, but infinity and NaN give 0 and are not
    // clamped. Text is not parsed, so "7" counts as 0.
    const Case cases[] = {
        {3, 3},
        {qlonglong(-4), 0},
        {2.9, 2},
        {-1.5, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 0},
        {1e30, std::numeric_limits<std::uint64_t>::max()},
        {QStringLiteral("7"), 0},
        {QVariant(), 0},
        {true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toString().toStdString());
        EXPECT_EQ(StateValue::toCount(c.value), c.count);
    }
}

TEST(StateTransaction, NewTransactionAndFlags)
{
    StateTransaction transaction;
    // Qt treats a null and an empty string as equal in comparisons, so both checks are needed to
    // pin down that unset texts are empty but not null.
    for (const QString& text : {transaction.uniqueID(), transaction.containerID(), transaction.collectionName(),
                                transaction.undoID(), transaction.theUndoDescription(), transaction.preTag(),
                                transaction.postTag()}) {
        EXPECT_TRUE(text.isEmpty());
        EXPECT_FALSE(text.isNull());
    }
    EXPECT_EQ(transaction.userTag(), 0);
    EXPECT_TRUE(transaction.changes().isEmpty());
    EXPECT_TRUE(transaction.context().isEmpty());
    EXPECT_FALSE(transaction.hasAddChanges());
    EXPECT_FALSE(transaction.hasRemoveChanges());
    // A transaction without changes counts as transient. The flag holds until the first change
    // that is not transient arrives.
    EXPECT_TRUE(transaction.isTransient());

    // A null change is dropped: after the next append the count is 1, not 2.
    transaction.appendChange(nullptr);
    transaction.appendChange(makeChange(StateChange::typeChange(), QStringLiteral("name"), 1, nullptr, true));
    EXPECT_EQ(transaction.changeCount(), 1);
    EXPECT_TRUE(transaction.isTransient());
    // Taken while the transaction holds one change, so that the append below can show whether the
    // returned list is independent of later edits.
    const StateChangeList before = transaction.changes();
    transaction.appendChange(makeChange(StateChange::typeChange(), QStringLiteral("name"), 2));
    EXPECT_FALSE(transaction.isTransient());
    EXPECT_EQ(before.size(), 1) << "a reader's list must not change under it";
    transaction.appendChange(makeChange(StateChange::typeLooseTransient(), QStringLiteral("x"), 1, nullptr, true));
    EXPECT_FALSE(transaction.isTransient()) << "flags are never lowered by appending";
    // Three changes are held by now, but two of them are transient. Only the second "name" change,
    // the one with value 2, can be undone.
    EXPECT_EQ(transaction.undoableChanges().size(), 1);

    // Unlike appending, setting the list works the flags out afresh. The undoable change from
    // before is gone and both new ones are transient, so hasUndoableChanges drops back to false
    // while hasAddChanges becomes true.
    transaction.setChanges({makeChange(StateChange::typeAdd(), QString(), QVariant(), nullptr, true),
                            makeChange(StateChange::typeChange(), QStringLiteral("k"), 1, nullptr, true)});
    EXPECT_TRUE(transaction.hasAddChanges());
    EXPECT_FALSE(transaction.hasRemoveChanges());
    EXPECT_FALSE(transaction.hasUndoableChanges());
}

TEST(StateTransaction, UndoDescriptions)
{
    const auto name = words(QStringLiteral("name"), QStringLiteral("cue name"), QStringLiteral("cue names"));
    const auto number = words(QStringLiteral("number"), QStringLiteral("cue number"), QStringLiteral("cue numbers"));
    struct Case {
        const char* title;
        QString explicitTitle;
        StateChangeList changes;
        QString expected;
    };
    const QString change = StateChange::typeChange();
    // An explicit title of two or more characters wins. Otherwise the title comes from the
    // descriptors: one change gives its singular, several with the same key give "multiple" and
    // the plural, and a differing key or a change without wording gives "multiple changes". Two
    // adds with the empty descriptor stay at an empty title and do not become "multiple changes".
    const Case cases[] = {
        {"no title, no changes", QString(), {}, QStringLiteral("")},
        {"one character counts as none", QStringLiteral("x"), {makeChange(change, QStringLiteral("name"), 1, name)}, QStringLiteral("cue name")},
        {"explicit title given back", QStringLiteral("Renumber"), {makeChange(change, QStringLiteral("name"), 1, name)}, QStringLiteral("Renumber")},
        {"same key twice", QString(), {makeChange(change, QStringLiteral("name"), 1, name), makeChange(change, QStringLiteral("name"), 2, name)},
         QStringLiteral("multiple cue names")},
        {"another key", QString(),
         {makeChange(change, QStringLiteral("name"), 1, name), makeChange(change, QStringLiteral("name"), 2, name),
          makeChange(change, QStringLiteral("number"), 3, number)},
         QStringLiteral("multiple changes")},
        {"a change without wording never matches", QString(), {makeChange(change, QStringLiteral("name"), 1, name), makeChange(change, QStringLiteral("name"), 2)},
         QStringLiteral("multiple changes")},
        {"adds have no title", QString(),
         {makeChange(StateChange::typeAdd(), QString(), QVariant(), StateUndoDescriptor::emptyUndoDescriptor()),
          makeChange(StateChange::typeAdd(), QString(), QVariant(), StateUndoDescriptor::emptyUndoDescriptor())},
         QStringLiteral("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        StateTransaction transaction;
        transaction.setUndoDescription(c.explicitTitle);
        transaction.setChanges(c.changes);
        // undoDescription() gives the title to show, derived if need be, whereas
        // theUndoDescription() gives the stored text. The tests for copying and archiving depend
        // on that difference.
        EXPECT_EQ(transaction.undoDescription(), c.expected);
    }
}

TEST(StateTransaction, CopyCarriesTheDerivedTitleAndSharesChanges)
{
    StateTransaction transaction;
    transaction.setUniqueID(QStringLiteral("0-abc"));
    transaction.setUserTag(3);
    transaction.addContext({{QStringLiteral("clientID"), QStringLiteral("c1")}, {QStringLiteral("server"), true}});
    // Removal is by key, so of the two context entries only clientID is left for the copy to
    // carry.
    transaction.removeContext({QStringLiteral("server")});
    const StateChangePtr change = makeChange(StateChange::typeChange(), QStringLiteral("name"), 1,
                                             words(QStringLiteral("name"), QStringLiteral("cue name"), QStringLiteral("cue names")));
    transaction.appendChange(change);

    // No explicit title was set, yet the copy's stored title is "cue name": copying writes the
    // derived title into the new transaction.
    const StateTransactionPtr copy = transaction.copy();
    EXPECT_EQ(copy->theUndoDescription(), QStringLiteral("cue name"));
    EXPECT_EQ(copy->uniqueID(), QStringLiteral("0-abc"));
    EXPECT_EQ(copy->userTag(), 3);
    EXPECT_EQ(copy->context(), (QVariantMap{{QStringLiteral("clientID"), QStringLiteral("c1")}}));
    ASSERT_EQ(copy->changes().size(), 1);
    // Compares pointers, so both transactions hold the same change object. The list is separate
    // but its elements are shared, and editing a change through one transaction would show in the
    // other.
    EXPECT_EQ(copy->changes().first(), change);
    // With a second key and no wording, the original would now derive "multiple changes". The copy
    // keeps its single change and its earlier title.
    transaction.appendChange(makeChange(StateChange::typeChange(), QStringLiteral("other"), 2));
    EXPECT_EQ(copy->changeCount(), 1);
    EXPECT_EQ(copy->undoDescription(), QStringLiteral("cue name"));
}

TEST(StateTransaction, TextForms)
{
    StateTransaction transaction;
    transaction.setUniqueID(QStringLiteral("4-u"));
    transaction.setCollectionName(QStringLiteral("cues"));
    transaction.setUserTag(-2);
    transaction.setUndoDescription(QStringLiteral("Edit"));
    EXPECT_EQ(transaction.description(), QStringLiteral("<StateTransaction 'Edit':-2 for 'cues' with 0 changes - 4-u>"));
    // The noun follows the count: 0 is written "0 changes" and 1 is written "1 change".
    transaction.appendChange(makeChange(StateChange::typeLoose(), QStringLiteral("k"), 1));
    EXPECT_EQ(transaction.description(), QStringLiteral("<StateTransaction 'Edit':-2 for 'cues' with 1 change - 4-u>"));

    EXPECT_EQ(words(QStringLiteral("number"), QStringLiteral("cue number"), QStringLiteral("cue numbers"))->description(),
              QStringLiteral("<StateUndoDescriptor number: cue number / cue numbers>"));

    struct Case {
        StateChangePtr change;
        QString expected;
    };
    // Adds the object details that makeChange leaves out. The value is always 1 and is used only
    // when a key is given, so the add case, which passes a null key, gets no state.
    auto objectChange = [](const QString& type, const QString& key, bool unsafe, std::shared_ptr<StateUndoDescriptor> d) {
        StateChangePtr c = makeChange(type, key, 1, std::move(d));
        c->setObjectID(QStringLiteral("ID1"));
        c->setObjectClassName(QStringLiteral("Cue"));
        c->setUnsafe(unsafe);
        return c;
    };
    // Parts that are not set are left out: the wording appears in quotes before the key, and a
    // descriptor with empty wording leaves just the key in brackets. The last row fixes the space
    // after the type, which stays even when nothing follows it.
    const Case cases[] = {
        {objectChange(StateChange::typeChange(), QStringLiteral("name"), false, words(QStringLiteral("name"), QStringLiteral("cue name"), QString())),
         QStringLiteral("<StateChange change Cue 'cue name' (name) ID1>")},
        {objectChange(StateChange::typeAdd(), QString(), true, StateUndoDescriptor::emptyUndoDescriptor()), QStringLiteral("<StateChange unsafe add Cue ID1>")},
        {makeChange(StateChange::typeLoose(), QStringLiteral("k"), 1, StateUndoDescriptor::emptyHumanDescriptorForKey(QStringLiteral("k"))),
         QStringLiteral("<StateChange loose (k)>")},
        {makeChange(StateChange::typeRemove()), QStringLiteral("<StateChange remove >")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        EXPECT_EQ(c.change->description(), c.expected);
    }
}

TEST(StateChange, KindsAndTheirKey)
{
    struct Case {
        QString type;
        bool add, remove, change, loose, transientLoose;
        bool hasKey;
    };
    // The kinds exclude each other: a transient loose change does not also report itself as loose.
    // The last row, "Change" with a capital, matches no kind, so type names are compared with
    // regard to case.
    const Case cases[] = {
        {StateChange::typeAdd(), true, false, false, false, false, false},
        {StateChange::typeRemove(), false, true, false, false, false, false},
        {StateChange::typeChange(), false, false, true, false, false, true},
        {StateChange::typeLoose(), false, false, false, true, false, true},
        {StateChange::typeLooseTransient(), false, false, false, false, true, true},
        {QStringLiteral("Change"), false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        // Every row gets the same state, k = 5. Where no key or value comes back, as for add and
        // remove, the type is the cause and not an empty state.
        const StateChangePtr change = makeChange(c.type, QStringLiteral("k"), 5);
        EXPECT_EQ(change->isAdd(), c.add);
        EXPECT_EQ(change->isRemove(), c.remove);
        EXPECT_EQ(change->isChange(), c.change);
        EXPECT_EQ(change->isLooseChange(), c.loose);
        EXPECT_EQ(change->isTransientLooseChange(), c.transientLoose);
        EXPECT_EQ(change->changeKey().isNull(), !c.hasKey);
        EXPECT_EQ(change->changeValue().isValid(), c.hasKey);
    }
}

TEST(StateTransactionRecord, CsvLines)
{
    EXPECT_EQ(StateTransactionRecord::asCsvHeader(),
              QStringLiteral("Transaction Index, Unique ID, Pre Tag, Post Tag, Undo Description, Change Count, Change Type, Change Key, Change Class"));

    StateTransactionRecord bare;
    bare.setIndex(3);
    // A count that was never set prints as an empty cell, not as 0. The line still has eight
    // separators, to match the nine columns of the header.
    EXPECT_EQ(bare.asCSV(), QStringLiteral("3, , , , , , , , "));

    struct Case {
        const char* name;
        QString uniqueID;
        QString description;
        QString expected;
    };
    // A cell is quoted only when it holds a comma, a quote or a line break, and inner quotes are
    // doubled. So say "go" ends in three quotes: two for the inner one and one that closes the
    // cell.
    const Case cases[] = {
        {"plain", QStringLiteral("1-u"), QStringLiteral("cue name"), QStringLiteral("1, 1-u, a, b, cue name, 2, , , ")},
        {"comma quoted", QStringLiteral("1-u"), QStringLiteral("Fade, then stop"), QStringLiteral("1, 1-u, a, b, \"Fade, then stop\", 2, , , ")},
        {"quotes doubled", QStringLiteral("1-u"), QStringLiteral("say \"go\""), QStringLiteral("1, 1-u, a, b, \"say \"\"go\"\"\", 2, , , ")},
        {"line break quoted", QStringLiteral("1-\nu"), QStringLiteral("x"), QStringLiteral("1, \"1-\nu\", a, b, x, 2, , , ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateTransactionRecord record;
        record.setIndex(1);
        record.setUniqueID(c.uniqueID);
        record.setPreTag(QStringLiteral("a"));
        record.setPostTag(QStringLiteral("b"));
        record.setUndoDescription(c.description);
        // The record has no changes here, yet reports 2. The count is stored on its own and is not
        // taken from the length of the list.
        record.setChangeCount(2);
        EXPECT_EQ(record.asCSV(), c.expected);
    }

    StateChangePtr add = makeChange(StateChange::typeAdd());
    add->setObjectClassName(QStringLiteral("Cue"));
    StateChangePtr change = makeChange(StateChange::typeChange(), QStringLiteral("a,b"), 1);
    change->setObjectClassName(QStringLiteral("Cue"));
    StateTransactionRecord record;
    // Change lines leave the six transaction columns blank and fill the last three, so they line
    // up under the same header. The key a,b is quoted by the same rule as above, and the loose
    // change has no class, so its last cell is empty.
    record.setChanges({add, change, makeChange(StateChange::typeLoose(), QStringLiteral("k"), 1)});
    EXPECT_EQ(record.changesAsCSV(), (QStringList{QStringLiteral(" , , , , , , add, , Cue"),
                                                  QStringLiteral(" , , , , , , change, \"a,b\", Cue"),
                                                  QStringLiteral(" , , , , , , loose, k, ")}));
    // An index that was never set prints as nothing, not as 0, which is why the colon follows the
    // space directly.
    EXPECT_EQ(record.description(), QStringLiteral("<StateTransactionRecord :  to reach >"));
}

TEST(StateTransaction, RecordForIndex)
{
    StateTransaction transaction;
    transaction.setUniqueID(QStringLiteral("0-x"));
    transaction.setPreTag(QStringLiteral("pre"));
    transaction.setPostTag(QStringLiteral("0-x"));
    transaction.appendChange(makeChange(StateChange::typeLoose(), QStringLiteral("k"), 1,
                                        words(QStringLiteral("k"), QStringLiteral("level"), QStringLiteral("levels"))));
    // The transaction has no explicit title, so the record receives the derived one, "level", as
    // plain text.
    const auto record = transaction.recordForIndex(7);
    EXPECT_EQ(record->index(), 7u);
    EXPECT_EQ(record->uniqueID(), QStringLiteral("0-x"));
    EXPECT_EQ(record->preTag(), QStringLiteral("pre"));
    EXPECT_EQ(record->undoDescription(), QStringLiteral("level"));
    EXPECT_EQ(record->changeCount(), 1u);
    EXPECT_EQ(record->description(), QStringLiteral("<StateTransactionRecord 7: 0-x to reach 0-x>"));
    // Comparing the CSV lines checks the index, ID, tags, title and count of the copy in one step.
    EXPECT_EQ(record->copy()->asCSV(), record->asCSV());
}

TEST(StateTransaction, ArchiveRoundTrip)
{
    StateTransaction transaction;
    transaction.setUniqueID(QStringLiteral("2-uuid"));
    transaction.setContainerID(QStringLiteral("ws"));
    transaction.setCollectionName(QStringLiteral("cues"));
    transaction.setUndoID(QStringLiteral("undo-1"));
    // A single character is too short to be shown as a title but must still survive archiving.
    // That lets the checks below tell the stored title from the derived one.
    transaction.setUndoDescription(QStringLiteral("x"));
    transaction.setUserTag(-3);
    transaction.setPreTag(QStringLiteral("1-a"));
    transaction.setPostTag(QStringLiteral("2-uuid"));
    transaction.addContext({{QStringLiteral("undoCount"), 4}});
    // The value is an explicit null, which equality keeps distinct from an absent value. It has to
    // come back as null and not as an invalid variant.
    StateChangePtr change = makeChange(StateChange::typeChange(), QStringLiteral("name"), OrvNull::value(),
                                       words(QStringLiteral("name"), QStringLiteral("cue name"), QStringLiteral("cue names")));
    change->setObjectID(QStringLiteral("C1"));
    change->setObjectClassName(QStringLiteral("Cue"));
    change->setContext({{QStringLiteral("why"), QStringLiteral("test")}});
    change->setUnsafe(true);
    StateChangePtr add = makeChange(StateChange::typeAdd());
    // Covers a date, raw bytes and a list of mixed kinds, since each has to pass the decoder's
    // allow-list. The byte length is given explicitly, so the array does not depend on a
    // terminator.
    add->setState(QVariantMap{{QStringLiteral("when"), QDateTime::fromMSecsSinceEpoch(1000, QTimeZone::utc())},
                              {QStringLiteral("data"), QByteArray("\x01\x02", 2)},
                              {QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("t")}}});
    transaction.setChanges({change, add});

    const StateTransactionPtr decoded = StateTransaction::transactionFromEncodedData(transaction.encodedData());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->uniqueID(), transaction.uniqueID());
    EXPECT_EQ(decoded->containerID(), QStringLiteral("ws"));
    EXPECT_EQ(decoded->collectionName(), QStringLiteral("cues"));
    EXPECT_EQ(decoded->undoID(), QStringLiteral("undo-1"));
    EXPECT_EQ(decoded->theUndoDescription(), QStringLiteral("x")) << "the explicit title is archived, not the derived one";
    // The name change has wording but the add has none, so the two do not match and the title
    // becomes "multiple changes".
    EXPECT_EQ(decoded->undoDescription(), QStringLiteral("multiple changes"));
    EXPECT_EQ(decoded->userTag(), -3);
    EXPECT_EQ(decoded->preTag(), QStringLiteral("1-a"));
    EXPECT_EQ(decoded->postTag(), QStringLiteral("2-uuid"));
    // Compared by value because a number may come back in another integer type than the int that
    // was put in.
    EXPECT_TRUE(StateValue::isEqual(decoded->context(), transaction.context()));
    EXPECT_TRUE(decoded->hasAddChanges());
    EXPECT_TRUE(decoded->hasUndoableChanges());
    ASSERT_EQ(decoded->changeCount(), 2);
    const StateChangePtr first = decoded->changes().at(0);
    EXPECT_EQ(first->type(), StateChange::typeChange());
    EXPECT_EQ(first->objectID(), QStringLiteral("C1"));
    EXPECT_EQ(first->objectClassName(), QStringLiteral("Cue"));
    EXPECT_TRUE(OrvNull::isNull(first->changeValue()));
    EXPECT_EQ(first->context().value(QStringLiteral("why")).toString(), QStringLiteral("test"));
    ASSERT_TRUE(first->undoDescriptor());
    EXPECT_EQ(first->undoDescriptor()->plural(), QStringLiteral("cue names"));
    EXPECT_TRUE(first->isUnsafe());
    EXPECT_FALSE(first->isTransient());
    const StateChangePtr second = decoded->changes().at(1);
    // An object ID that was never set stays null through the archive, unlike the transaction's own
    // texts, which come back empty but not null.
    EXPECT_TRUE(second->objectID().isNull());
    EXPECT_TRUE(StateValue::isEqual(second->state().value(), add->state().value()));
}

TEST(StateTransaction, DecodedFlagsAreTakenAsStored)
{
    using namespace tovratest;
    // The archive holds the flag and nothing else. If the decoder recomputed flags from the
    // changes, the empty list would give false, so the true below shows that the stored flag is
    // kept.
    const QByteArray data = forgedStateArchive(forgedState<0>({boolField(QStringLiteral("hasRemoveChanges"), true)}));
    const StateTransactionPtr decoded = StateTransaction::transactionFromEncodedData(data);
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->hasRemoveChanges());
    EXPECT_TRUE(decoded->changes().isEmpty());
    EXPECT_TRUE(decoded->uniqueID().isEmpty());
    EXPECT_FALSE(decoded->uniqueID().isNull());
}

TEST(StateTransaction, MalformedArchivesRaiseTheNamedException)
{
    using namespace tovratest;
    orvArchiveClassName<ForeignValue>();
    StateTransaction foreign;
    StateChangePtr change = makeChange(StateChange::typeChange(), QStringLiteral("k"), QVariant::fromValue(ForeignValue{1}));
    // Encoding accepts the foreign value without complaint; the refusal comes on decoding, where
    // its class name is not in the allowed set.
    foreign.appendChange(change);

    struct Case {
        const char* name;
        QByteArray data;
    };
    // The rows fail at different depths: bytes that do not parse, a root of the wrong class, a
    // field of the wrong type, and a wrong type inside a nested change. For the nested one, a
    // forged change sits in the list so that the outer checks pass first.
    const Case cases[] = {
        {"a class outside the allow-list", foreign.encodedData()},
        {"not an archive", QByteArray("definitely not a property list")},
        {"truncated", foreign.encodedData().left(40)},
        {"root is no transaction", OrvKeyedArchiver::archivedData(QStringLiteral("hello"))},
        {"changes is a text", forgedStateArchive(forgedState<0>({objectField(QStringLiteral("changes"), QStringLiteral("x"))}))},
        {"changes holds a text",
         forgedStateArchive(forgedState<0>({objectField(QStringLiteral("changes"), QVariantList{QStringLiteral("x")})}))},
        {"context is a list", forgedStateArchive(forgedState<0>({objectField(QStringLiteral("context"), QVariantList{1})}))},
        {"change state is a number",
         forgedStateArchive(forgedState<0>(
             {objectField(QStringLiteral("changes"), QVariantList{forgedState<1>({objectField(QStringLiteral("state"), 5)})})}))},
        {"undo title is a number", forgedStateArchive(forgedState<0>({integerField(QStringLiteral("undoDescription"), 5)}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The overload without an error argument throws. Name and reason are the same for
            // every row, and the detail is in the exception's error().
            StateTransaction::transactionFromEncodedData(c.data);
            ADD_FAILURE() << "no exception";
        } catch (const StateException& e) {
            EXPECT_EQ(e.name(), QStringLiteral("StateErrorDecoding"));
            EXPECT_EQ(e.reason(), QStringLiteral("Unable to decode transaction state data."));
            EXPECT_FALSE(e.error().message().isEmpty());
        }
        // Declared inside the loop so that a message left by an earlier row cannot satisfy the
        // check. With an error argument the call returns null and fills it in.
        OrvError error;
        EXPECT_FALSE(StateTransaction::transactionFromEncodedData(c.data, &error));
        EXPECT_FALSE(error.message().isEmpty());
    }
    // Empty data is not treated as malformed: the result is null and nothing is thrown, even by
    // the overload that throws for the rows above.
    EXPECT_NO_THROW(EXPECT_FALSE(StateTransaction::transactionFromEncodedData(QByteArray())));
}

TEST(StateTransaction, RegisteredStateValueClassesDecode)
{
    orvArchiveClassName<RegisteredValue>();
    // Has to come before decoding. The class is admitted by its archive name, and without this
    // step the value would be refused just as ForeignValue is in the test above.
    StateValue::registerValueClass(RegisteredValue::archiveClassName());
    RegisteredValue value;
    value.n = 9;
    StateTransaction transaction;
    transaction.appendChange(makeChange(StateChange::typeChange(), QStringLiteral("k"), QVariant::fromValue(value)));
    const StateTransactionPtr decoded = StateTransaction::transactionFromEncodedData(transaction.encodedData());
    ASSERT_TRUE(decoded);
    // QVariant::value gives a default object, here with n = 0, when the stored type is another
    // one. Reading 9 therefore shows that both the type and the field survived.
    EXPECT_EQ(decoded->changes().first()->changeValue().value<RegisteredValue>().n, 9);
}

TEST(StateTransactionRecord, ArchiveRoundTrip)
{
    StateTransactionRecord record;
    record.setIndex(5);
    record.setUniqueID(QStringLiteral("4-u"));
    record.setPostTag(QStringLiteral("4-u"));
    record.setChangeCount(1);
    record.setChanges({makeChange(StateChange::typeLoose(), QStringLiteral("k"), 1)});
    // The pointer has an empty owner, so it refers to the local record without ever deleting it.
    // It is valid only while the record is in scope, which covers the encoding below.
    const OrvCodingPtr root(OrvCodingPtr(), &record);
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(root));
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    ASSERT_TRUE(unarchiver);
    // The transaction's set covers the changes and values nested in the record. The record's own
    // class name is added because it is the root here.
    QSet<QString> allowed = StateTransaction::decodingClasses();
    allowed.insert(StateTransactionRecord::archiveClassName());
    orvArchiveClassName<StateTransactionRecord>();
    const auto decoded = orvObjectCast<StateTransactionRecord>(unarchiver->decodeRootObjectOfClasses(allowed));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->asCSV(), record.asCSV());
    EXPECT_EQ(decoded->changesAsCSV(), record.changesAsCSV());
    // A record keeps an unset text as null, whereas a decoded transaction turns it into an empty
    // string.
    EXPECT_TRUE(decoded->preTag().isNull());
}
