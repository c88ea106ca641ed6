/*
 * Tests StateCollection and the ObjectProxy entries in which it keeps the state of its objects:
 * archives, malformed data, values shared between proxies, ignore switches, copies and clearing.
 * Live cues or state changes put values in, and the tests read them back through the collection, a
 * decoded archive or a rebuilt object. Live objects and stored state are separate, so most checks
 * turn on which of the two a value comes from. A test that gives the collection a controller takes
 * it away again before the controller is destroyed.
 */
#include "core/OrvKeyedArchiver.h"
#include "core/OrvNull.h"
#include "state/ObjectProxy.h"
#include "state/StateCollection.h"
#include "state/StateCollectionController.h"
#include "state/StateException.h"
#include "state/StateUndoManager.h"
#include "state/StateValue.h"
#include "support/QtPrinters.h"
#include "StateForgery.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace statetest;

namespace {

// Answers from a map that the test fills. An ID that was not inserted gives a null pointer, so a
// cue must be put in objects before the collection can find it here.
class TestController : public StateCollectionController {
public:
    StateSourcePtr objectForUniqueID(const QString& uniqueID) override { return objects.value(uniqueID); }
    StateSourcesByID objects;
};

// The name is set before the cue is added, so it is part of the state the collection takes over.
// Tests that need just the stored state drop the returned pointer; the entry remains readable
// without the live cue.
std::shared_ptr<TestCue> addCue(StateCollection& collection, const QString& id, const QString& name)
{
    auto cue = std::make_shared<TestCue>(id);
    cue->set(QStringLiteral("name"), name);
    collection.addStateForObject(cue.get());
    return cue;
}

// Runs the call inside a try block and hands back the reason of the StateException. If nothing is
// thrown the text "no exception" comes back, which matches none of the expected reasons, so the
// caller's comparison fails with a readable message. Exceptions of other types pass through and
// fail the test.
template <typename F>
QString decodingFailure(F&& decode)
{
    try {
        decode();
    } catch (const StateException& e) {
        // An EXPECT, since GoogleTest's ASSERT macros return without a value and cannot be used in
        // a function that returns a QString.
        EXPECT_EQ(e.name(), QStringLiteral("StateErrorDecoding"));
        return e.reason();
    }
    return QStringLiteral("no exception");
}

}  // namespace

// Separates what an archive carries, such as names, values, transaction index, tag and undo
// grouping, from what a decoded collection starts afresh: its log is empty and its undo type is 0.
TEST(StateCollection, ArchiveRoundTrip)
{
    StateCollectionPtr collection = makeCollection(StateCollection::undoTypePerUndoID);
    auto cue = addCue(*collection, QStringLiteral("C1"), QStringLiteral("Overture"));
    collection->setLooseValue(QStringLiteral("v"), QStringLiteral("loose"));
    collection->setTransientLooseValue(3, QStringLiteral("playhead"));
    // True is what a collection decoded without this entry gets, so reading false from the decoded
    // one proves that the setting was archived.
    collection->setGroupUndoByEvent(false);
    const QString tag = collection->stateTag();

    const StateCollectionPtr decoded = StateCollection::stateCollectionFromEncodedCollectionData(collection->encodedData());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->name(), QStringLiteral("cues"));
    EXPECT_EQ(decoded->containerName(), QStringLiteral("Show"));
    EXPECT_EQ(decoded->containerID(), QStringLiteral("W1"));
    EXPECT_EQ(decoded->looseValueForKey(QStringLiteral("loose")), QVariant(QStringLiteral("v")));
    EXPECT_TRUE(StateValue::isEqual(decoded->transientLooseValueForKey(QStringLiteral("playhead")), 3));
    EXPECT_EQ(decoded->objectIDs(), QStringList{QStringLiteral("C1")});
    EXPECT_EQ(decoded->valueForKeyOfObjectID(QStringLiteral("name"), QStringLiteral("C1")), QVariant(QStringLiteral("Overture")));
    EXPECT_EQ(decoded->transactionIndex(), collection->transactionIndex());
    EXPECT_EQ(decoded->stateTag(), tag);
    EXPECT_FALSE(decoded->groupUndoByEvent());
    EXPECT_FALSE(decoded->undoManager()->groupsByEvent());
    EXPECT_EQ(decoded->undoType(), 0u) << "the archived undo type only serves setRemote";
    EXPECT_EQ(decoded->transactionLog().count(), 0);
    EXPECT_TRUE(decoded->isLocal());
    // Empty data gives a null pointer and no exception, unlike bytes that are present but cannot
    // be decoded, which raise one.
    EXPECT_TRUE(StateCollection::stateCollectionFromEncodedCollectionData(QByteArray()) == nullptr);
}

// Transient state comes in two kinds here, loose values such as playhead and object keys such as
// elapsed. The pruned archive must drop both and keep name, while the collection itself loses
// nothing, as the full archive made afterwards shows.
TEST(StateCollection, ArchiveWithoutTransientState)
{
    StateCollectionPtr collection = makeCollection();
    TestController controller;
    collection->setController(&controller);
    auto cue = std::make_shared<TestCue>(QStringLiteral("C1"));
    cue->set(QStringLiteral("name"), QStringLiteral("A"));
    cue->set(QStringLiteral("elapsed"), 1.5);
    collection->addStateForObject(cue.get());
    // Lets the controller answer for C1 with the live cue. This is done before encoding, so the
    // collection can reach the object behind its stored entry.
    controller.objects.insert(QStringLiteral("C1"), cue);
    collection->setTransientLooseValue(3, QStringLiteral("playhead"));

    const StateCollectionPtr pruned = StateCollection::stateCollectionFromEncodedCollectionData(collection->encodedDataWithoutTransientState());
    ASSERT_TRUE(pruned);
    EXPECT_TRUE(pruned->transientLooseState().isEmpty());
    EXPECT_FALSE(pruned->valueForKeyOfObjectID(QStringLiteral("elapsed"), QStringLiteral("C1")).isValid());
    EXPECT_EQ(pruned->valueForKeyOfObjectID(QStringLiteral("name"), QStringLiteral("C1")), QVariant(QStringLiteral("A")));
    EXPECT_TRUE(collection->valueForKeyOfObjectID(QStringLiteral("elapsed"), QStringLiteral("C1")).isValid()) << "the proxy keeps its keys";
    // The switch has to be off again once the pruned archive is made, or later archives would lose
    // their transient values as well.
    EXPECT_FALSE(collection->skipEncodingTransientState());

    const StateCollectionPtr full = StateCollection::stateCollectionFromEncodedCollectionData(collection->encodedData());
    EXPECT_TRUE(full->valueForKeyOfObjectID(QStringLiteral("elapsed"), QStringLiteral("C1")).isValid());
    EXPECT_FALSE(full->transientLooseState().isEmpty());
    // The collection was given a plain pointer to the controller, which is declared after it and
    // therefore destroyed first. Detaching it here keeps that pointer from dangling while the
    // collection is torn down.
    collection->setController(nullptr);
}

TEST(StateCollection, ProxyArchives)
{
    StateCollectionPtr collection = makeCollection();
    addCue(*collection, QStringLiteral("C1"), QStringLiteral("A"));
    // An unknown ID gives null data, and decoding empty data gives a null proxy, so neither step
    // raises an exception for an object that does not exist.
    EXPECT_TRUE(collection->encodedDataForObjectWithID(QStringLiteral("nope")).isNull());

    const ObjectProxyPtr proxy = ObjectProxy::proxyFromEncodedData(collection->encodedDataForObjectWithID(QStringLiteral("C1")));
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->className(), TestCue::className());
    EXPECT_EQ(proxy->uniqueID(), QStringLiteral("C1"));
    EXPECT_EQ(proxy->valueForStateKey(QStringLiteral("name")), QVariant(QStringLiteral("A")));
    EXPECT_FALSE(proxy->keysToPruneWhenEncoding());

    // Goes a step further than the proxy: the class name and values in the same data are turned
    // into a real object, without links to other objects.
    const StateSourcePtr copy = ObjectProxy::unlinkedCopyOfObjectFromEncodedObjectData(collection->encodedDataForObjectWithID(QStringLiteral("C1")));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->uniqueID(), QStringLiteral("C1"));
    EXPECT_FALSE(ObjectProxy::proxyFromEncodedData(QByteArray()));
}

// Proxies of one class made from the same keys share their list of keys; a value set,
// added or removed on one of them stays with that one.
TEST(StateCollection, ProxiesOfOneClassKeepTheirOwnValues)
{
    // The uniqueID inside the state is P1 for every proxy made below, whatever ID its change
    // carries. That is why the state of the second proxy, made for P2, still reads P1.
    const QVariantMap state{{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("number"), 1}, {QStringLiteral("uniqueID"), QStringLiteral("P1")}};
    const auto make = [&](const QString& id) {
        auto change = makeChange(StateChange::typeAdd(), id, state);
        return ObjectProxy::proxyForStateChange(change.get());
    };
    const ObjectProxyPtr first = make(QStringLiteral("P1"));
    const ObjectProxyPtr second = make(QStringLiteral("P2"));
    // The first proxy replaces name and gains targetID; the second loses number, because an
    // invalid QVariant removes a key. If the shared list of keys were changed in place, targetID
    // would turn up in the second proxy or number would vanish from the first.
    first->setProxyValue(QStringLiteral("b"), QStringLiteral("name"));
    first->setProxyValue(QStringLiteral("T9"), QStringLiteral("targetID"));
    second->setProxyValue(QVariant(), QStringLiteral("number"));
    EXPECT_EQ(first->state(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("b")}, {QStringLiteral("number"), 1},
                                           {QStringLiteral("targetID"), QStringLiteral("T9")}, {QStringLiteral("uniqueID"), QStringLiteral("P1")}}));
    EXPECT_EQ(second->state(), (QVariantMap{{QStringLiteral("name"), QStringLiteral("a")}, {QStringLiteral("uniqueID"), QStringLiteral("P1")}}));
    EXPECT_EQ(first->valueForStateKey(QStringLiteral("targetID")), QVariant(QStringLiteral("T9")));
    EXPECT_FALSE(second->valueForStateKey(QStringLiteral("targetID")).isValid());
    EXPECT_FALSE(second->valueForStateKey(QStringLiteral("number")).isValid());
    EXPECT_EQ(make(QStringLiteral("P3"))->state(), state) << "a third proxy starts from its own change";
}

// Proxies of one class share the values they hold alike; a value that only compares
// equal to the shared one (another number type, a null text beside an empty one, the
// other zero) reads back as it was stored, and an edit of one proxy's list leaves the
// others' as they are.
TEST(StateCollection, ProxiesReadBackEveryValueAsItWasStored)
{
    const auto make = [](const QString& id, const QVariantMap& state) {
        auto change = makeChange(StateChange::typeAdd(), id, state);
        return ObjectProxy::proxyForStateChange(change.get());
    };
    const QString list = QStringLiteral("list");
    const QVariantMap shared{
        {QStringLiteral("flag"), true},
        {QStringLiteral("level"), 0.0},
        {QStringLiteral("count"), 1},
        {QStringLiteral("text"), QString(QLatin1String(""))},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("x"), 1}, {QStringLiteral("y"), QVariantList{QString()}}}},
        {list, QStringList{QStringLiteral("a"), QString(QLatin1String(""))}},
        {QStringLiteral("none"), OrvNull::value()},
    };
    // Has the same keys as the map above, with a near twin for each value except the null marker:
    // true against 1, 0.0 against -0.0, 1 against 1.0, and empty against null text, also inside
    // the nested map and the list. If proxies shared values on == alone, this one would read back
    // the other map's.
    const QVariantMap lookalike{
        {QStringLiteral("flag"), 1},
        {QStringLiteral("level"), -0.0},
        {QStringLiteral("count"), 1.0},
        {QStringLiteral("text"), QString()},
        {QStringLiteral("nested"), QVariantMap{{QStringLiteral("x"), 1.0}, {QStringLiteral("y"), QVariantList{QString(QLatin1String(""))}}}},
        {list, QStringList{QStringLiteral("a"), QString()}},
        {QStringLiteral("none"), OrvNull::value()},
    };
    // Alike to the bit: the same type, nulls and signs, down every nested value.
    std::function<bool(const QVariant&, const QVariant&)> same = [&](const QVariant& a, const QVariant& b) {
        // QVariant's == compares numbers across types, so 1 and 1.0 would count as equal;
        // comparing the types first rules that out.
        if (a.metaType() != b.metaType()) {
            return false;
        }
        // QString's == does not tell null from empty, so nullness is compared as well.
        if (a.metaType() == QMetaType::fromType<QString>()) {
            return a.toString().isNull() == b.toString().isNull() && a == b;
        }
        // 0.0 == -0.0 holds for doubles; only the sign bit tells them apart.
        if (a.metaType() == QMetaType::fromType<double>()) {
            return std::signbit(a.toDouble()) == std::signbit(b.toDouble()) && a == b;
        }
        // Comparing the keys first means that each lookup in y finds a real entry. The function
        // calls itself for nested values, which is why it is a named std::function captured by
        // reference.
        if (a.metaType() == QMetaType::fromType<QVariantMap>()) {
            const QVariantMap x = a.toMap(), y = b.toMap();
            return x.keys() == y.keys()
                   && std::all_of(x.keyBegin(), x.keyEnd(), [&](const QString& key) { return same(x.value(key), y.value(key)); });
        }
        if (a.metaType() == QMetaType::fromType<QVariantList>()) {
            const QVariantList x = a.toList(), y = b.toList();
            // This form of std::equal reads y for as long as x lasts, so the sizes must be
            // compared first. The string lists below use the form with both ends, which checks the
            // length itself.
            return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), same);
        }
        if (a.metaType() == QMetaType::fromType<QStringList>()) {
            const QStringList x = a.toStringList(), y = b.toStringList();
            return std::equal(x.cbegin(), x.cend(), y.cbegin(), y.cend(),
                              [](const QString& p, const QString& q) { return p.isNull() == q.isNull() && p == q; });
        }
        // Two null markers count as alike without relying on ==. Other values arrive here with
        // equal types, so a bool is never compared with a number.
        return OrvNull::isNull(a) ? OrvNull::isNull(b) : a == b;
    };
    // The near twins are made after the first proxy and before the third, so the second meets
    // values that are already held, and the third must still get the original ones.
    const ObjectProxyPtr first = make(QStringLiteral("S1"), shared);
    const ObjectProxyPtr second = make(QStringLiteral("S2"), lookalike);
    const ObjectProxyPtr third = make(QStringLiteral("S3"), shared);
    // Runs once all three proxies exist, so a later one that disturbed an earlier one would be
    // noticed. Each value is read by its key and again as part of the whole state, and both ways
    // must agree.
    for (const auto& [proxy, expected] : {std::pair{first, shared}, std::pair{second, lookalike}, std::pair{third, shared}}) {
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            EXPECT_TRUE(same(proxy->valueForStateKey(it.key()), it.value())) << qPrintable(proxy->uniqueID() + u' ' + it.key());
        }
        EXPECT_TRUE(same(proxy->state(), expected)) << qPrintable(proxy->uniqueID());
    }

    // Setting a value of the shared ones, another one and back again.
    second->setProxyValue(true, QStringLiteral("flag"));
    // The second proxy held the number 1 here, which == treats as equal to true. A setter that
    // skipped equal values would leave the number in place and fail this check.
    EXPECT_TRUE(same(second->valueForStateKey(QStringLiteral("flag")), true));
    // The count goes from 1 to 2 and back to 1. Comparing the whole state afterwards shows that
    // the way back restores the integer and touches no other key.
    third->setProxyValue(2, QStringLiteral("count"));
    EXPECT_TRUE(same(third->valueForStateKey(QStringLiteral("count")), 2));
    third->setProxyValue(1, QStringLiteral("count"));
    EXPECT_TRUE(same(third->state(), shared));

    // Lists edited in place, and keys added and removed, stay with their proxy.
    third->editableStringListForKey(list)->append(QStringLiteral("b"));
    // The third proxy now holds a, the empty text and b, while the first still has two entries, so
    // editable access must give a proxy its own list before handing out the pointer.
    EXPECT_EQ(third->stringListForKey(list)->size(), 3);
    EXPECT_EQ(first->stringListForKey(list)->size(), 2);
    third->setProxyValue(QVariant(), QStringLiteral("level"));
    third->setProxyValue(7, QStringLiteral("added"));
    EXPECT_TRUE(same(first->state(), shared));
    // Repeats the edits on a plain map: level goes, added comes in as 7, and the list gains b. The
    // count needs no entry, since it was set back to 1.
    QVariantMap thirdState = shared;
    thirdState.remove(QStringLiteral("level"));
    thirdState.insert(QStringLiteral("added"), 7);
    thirdState.insert(list, QStringList{QStringLiteral("a"), QString(QLatin1String("")), QStringLiteral("b")});
    EXPECT_TRUE(same(third->state(), thirdState));
    // A proxy made after all these edits must still start from the original values, which would
    // fail if an edit had reached the shared ones.
    EXPECT_TRUE(same(make(QStringLiteral("S4"), shared)->state(), shared));
}

// Each case goes to the proxy or the collection decoder, as its flag says, and must raise that
// decoder's own reason. A bad proxy inside a collection therefore reports the collection's reason,
// not the proxy's.
TEST(StateCollection, MalformedArchivesRaiseTheNamedException)
{
    using namespace tovratest;
    struct Case {
        const char* name;
        QByteArray data;
        bool proxy;
        QString reason;
    };
    // The template number picks the class to forge: 3 gives a proxy and 2 a collection. Only the
    // listed fields are written, so a forged case differs from a bare archive by just the field it
    // names.
    auto proxyWith = [](const QList<ForgedField>& fields) { return forgedStateArchive(forgedState<3>(fields)); };
    auto collectionWith = [](const QList<ForgedField>& fields) { return forgedStateArchive(forgedState<2>(fields)); };
    const QString collectionReason = QStringLiteral("Unable to decode state data.");
    const QString proxyReason = QStringLiteral("Unable to decode proxy state data.");
    // The cases cover a wrong class at the top, a wrong type in a field, a wrong type inside a
    // field, and entries that contradict each other, such as a proxy filed under C1 whose own ID
    // is C2.
    const Case cases[] = {
        {"proxy holding a class outside the allow-list",
         proxyWith({objectField(QStringLiteral("state"), QVariantMap{{QStringLiteral("k"), forgedState<0>({})}})}), true, proxyReason},
        {"proxy state is a text", proxyWith({objectField(QStringLiteral("state"), QStringLiteral("x"))}), true, proxyReason},
        {"proxy archive is garbage", QByteArray("bplist00garbage"), true, proxyReason},
        {"proxy archive holds a collection", collectionWith({}), true, proxyReason},
        {"collection archive is garbage", QByteArray("nothing"), false, collectionReason},
        {"loose state is a list", collectionWith({objectField(QStringLiteral("looseState"), QVariantList{1})}), false, collectionReason},
        {"proxies hold a text",
         collectionWith({objectField(QStringLiteral("objectProxies"), QVariantMap{{QStringLiteral("C1"), QStringLiteral("x")}})}), false,
         collectionReason},
        {"proxy filed under another ID",
         collectionWith({objectField(QStringLiteral("objectProxies"),
                                     QVariantMap{{QStringLiteral("C1"), forgedState<3>({objectField(QStringLiteral("uniqueID"), QStringLiteral("C2"))})}})}),
         false, collectionReason},
        {"counts are a text", collectionWith({objectField(QStringLiteral("undoCountsByUndoID"), QStringLiteral("x"))}), false, collectionReason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.proxy) {
            // The call is wrapped in a lambda so that it runs inside the helper's try block;
            // decoding it as an argument would throw before the helper is entered.
            EXPECT_EQ(decodingFailure([&] { ObjectProxy::proxyFromEncodedData(c.data); }), c.reason);
        } else {
            EXPECT_EQ(decodingFailure([&] { StateCollection::stateCollectionFromEncodedCollectionData(c.data); }), c.reason);
        }
    }
    // A well-formed archive of a collection without any optional key decodes.
    const StateCollectionPtr bare = StateCollection::stateCollectionFromEncodedCollectionData(collectionWith({}));
    // The forged collection cases above add one field to this same empty base. Since the base
    // decodes, it is the added field that is refused.
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->transientLooseState().isEmpty());
    EXPECT_TRUE(bare->groupUndoByEvent());
}

// Tries the switches from narrow to wide: one key of one object, a whole object, a loose key, then
// everything. Each is released before the next is set, so no result can come from an earlier
// switch.
TEST(StateCollection, IgnoreSwitches)
{
    StateCollectionPtr collection = makeCollection();
    // The ignore key is the object ID followed directly by the state key, so ABC and name give
    // ABCname. With a null ID the state key stands alone.
    EXPECT_EQ(StateCollection::ignoreKeyForStateKey(QStringLiteral("name"), QStringLiteral("ABC")), QStringLiteral("ABCname"));
    EXPECT_EQ(StateCollection::ignoreKeyForStateKey(QStringLiteral("name"), QString()), QStringLiteral("name"));

    collection->stopStoringChangesForKey(QStringLiteral("name"), QStringLiteral("ABC"));
    EXPECT_TRUE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("name"), QStringLiteral("ABC")));
    EXPECT_FALSE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("number"), QStringLiteral("ABC")));
    // Blocking one key does not block its object. The other direction does hold: blocking the
    // object below covers any key of it, even one that was never named.
    EXPECT_FALSE(collection->shouldIgnoreChangesToObjectID(QStringLiteral("ABC")));
    collection->resumeStoringChangesForKey(QStringLiteral("name"), QStringLiteral("ABC"));
    EXPECT_FALSE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("name"), QStringLiteral("ABC")));

    collection->stopStoringChangesForObjectID(QStringLiteral("ABC"));
    EXPECT_TRUE(collection->shouldIgnoreChangesToStateKey(QStringLiteral("anything"), QStringLiteral("ABC")));
    collection->resumeStoringChangesForObjectID(QStringLiteral("ABC"));

    collection->stopStoringChangesForLooseKey(QStringLiteral("level"));
    // False reports that the value was refused; the same value is accepted once the key is
    // released.
    EXPECT_FALSE(collection->setLooseValue(1, QStringLiteral("level")));
    collection->resumeStoringChangesForLooseKey(QStringLiteral("level"));
    EXPECT_TRUE(collection->setLooseValue(1, QStringLiteral("level")));

    collection->stopStoringChanges();
    // A null object ID is not reported as ignored even while everything is stopped. Loose values
    // are refused all the same, as the setLooseValue call below shows.
    EXPECT_FALSE(collection->shouldIgnoreChangesToObjectID(QString()));
    EXPECT_TRUE(collection->shouldIgnoreChangesToObjectID(QStringLiteral("any")));
    EXPECT_FALSE(collection->setLooseValue(2, QStringLiteral("level")));
    collection->resumeStoringChanges();
    EXPECT_TRUE(collection->setLooseValue(2, QStringLiteral("level")));
}

// Four entries are stored but only three can be copied: A, B and X come back, while Y names a
// class that cannot be created.
TEST(StateCollection, CopiesOfObjects)
{
    StateCollectionPtr collection = makeCollection();
    auto a = addCue(*collection, QStringLiteral("A"), QStringLiteral("first"));
    auto b = std::make_shared<TestCue>(QStringLiteral("B"));
    // B knows its target by ID alone. Copying has to turn that ID into a pointer to the new copy
    // of A.
    b->set(QStringLiteral("targetID"), QStringLiteral("A"));
    collection->addStateForObject(b.get());
    // X enters through a state change with no live cue behind it, so its copy can come from the
    // stored state only.
    collection->performStateChange(
        makeChange(StateChange::typeAdd(), QStringLiteral("X"), {{QStringLiteral("name"), QStringLiteral("lost")}}));
    auto unknown = makeChange(StateChange::typeAdd(), QStringLiteral("Y"), {});
    unknown->setObjectClassName(QStringLiteral("NoSuchClass"));
    collection->performStateChange(unknown);

    // An unknown class and an unknown ID both give a null pointer and no exception, so callers
    // have to check the result.
    EXPECT_FALSE(collection->unlinkedCopyOfObjectWithID(QStringLiteral("Y")));
    EXPECT_FALSE(collection->unlinkedCopyOfObjectWithID(QStringLiteral("missing")));
    int called = 0;
    // The callback runs once for each object that was really created, so it counts 3 although 4
    // entries are stored.
    const StateSourcesByID copies = collection->copyOfObjectsWithPerObjectCallback([&](const StateSourcePtr&) { ++called; });
    EXPECT_EQ(called, 3);
    EXPECT_EQ(copies.size(), 3);
    EXPECT_FALSE(copies.contains(QStringLiteral("Y")));
    auto copyOfB = std::static_pointer_cast<TestCue>(copies.value(QStringLiteral("B")));
    ASSERT_TRUE(copyOfB);
    EXPECT_EQ(copyOfB->target(), copies.value(QStringLiteral("A"))) << "copies are relinked to each other";
    EXPECT_NE(copies.value(QStringLiteral("A")), a);
    EXPECT_EQ(collection->copyOfObjects().size(), 3);
    EXPECT_EQ(collection->countOfObjects(), 4);
}

// Applying state overwrites the live object key by key, and a key with nothing stored is cleared,
// not left alone. So name changes from live to stored, while number and elapsed lose the values 7
// and 2.
TEST(StateCollection, ApplyStateToSource)
{
    StateCollectionPtr collection = makeCollection();
    auto cue = addCue(*collection, QStringLiteral("C1"), QStringLiteral("stored"));
    // Stores an explicit null marker for number, whereas elapsed has no entry at all; the two
    // different cases must end in the same cleared value.
    collection->performStateChange(makeChange(StateChange::typeChange(), QStringLiteral("C1"), {{QStringLiteral("number"), OrvNull::value()}}));
    TestCue fresh(QStringLiteral("C1"));
    fresh.set(QStringLiteral("name"), QStringLiteral("live"));
    fresh.set(QStringLiteral("number"), 7);
    fresh.set(QStringLiteral("elapsed"), 2);
    collection->applyStateToSource(&fresh);
    EXPECT_EQ(fresh.get(QStringLiteral("name")), QVariant(QStringLiteral("stored")));
    EXPECT_FALSE(fresh.get(QStringLiteral("number")).isValid()) << "the null marker clears";
    EXPECT_FALSE(fresh.get(QStringLiteral("elapsed")).isValid()) << "no entry gives no value";
    EXPECT_EQ(collection->valueForKeyOfObject(QStringLiteral("name"), cue.get()), QVariant(QStringLiteral("stored")));
    // A null object or a null key is answered with an invalid QVariant, the same result as for a
    // value that was never stored.
    EXPECT_FALSE(collection->valueForKeyOfObject(QStringLiteral("name"), nullptr).isValid());
    EXPECT_FALSE(collection->valueForKeyOfObjectID(QString(), QStringLiteral("C1")).isValid());
}

// Clearing removes objects, loose values, the transaction log and all undo steps, and puts the
// transaction index back to 0. Transient loose values and the state tag outlive it.
TEST(StateCollection, ClearStateKeepsTransientValuesAndTheTag)
{
    StateCollectionPtr collection = makeCollection();
    addCue(*collection, QStringLiteral("C1"), QStringLiteral("A"));
    collection->setLooseValue(1, QStringLiteral("loose"));
    collection->setTransientLooseValue(2, QStringLiteral("transient"));
    const QString tag = collection->stateTag();
    // Makes sure that the setup has left undo steps behind; otherwise the zero counts after
    // clearing would prove nothing.
    ASSERT_GT(collection->undoManager()->undoStepCount(), 0u);

    collection->clearState();
    EXPECT_EQ(collection->countOfObjects(), 0);
    EXPECT_FALSE(collection->looseValueForKey(QStringLiteral("loose")).isValid());
    EXPECT_TRUE(collection->transientLooseValueForKey(QStringLiteral("transient")).isValid());
    EXPECT_EQ(collection->stateTag(), tag);
    EXPECT_EQ(collection->transactionLog().count(), 0);
    EXPECT_EQ(collection->transactionIndex(), 0u);
    EXPECT_EQ(collection->undoManager()->undoStepCount(), 0u);
    EXPECT_EQ(collection->undoManager()->stateUndoCount(), 0u);
}

TEST(StateCollection, TextForms)
{
    StateCollectionPtr collection = makeCollection();
    // The word is padded to the six letters of remote, which is why the local description has two
    // blanks before StateCollection and the remote one has a single blank.
    EXPECT_EQ(collection->locationDescription(), QStringLiteral("local "));
    EXPECT_EQ(collection->description(), QStringLiteral("<Local  StateCollection 'cues' in 'Show' (W1)>"));
    collection->setRemote(true);
    EXPECT_EQ(collection->description(), QStringLiteral("<Remote StateCollection 'cues' in 'Show' (W1)>"));
    EXPECT_EQ(collection->containerRole(), QStringLiteral("client"));
    ObjectProxy proxy;
    proxy.setUniqueID(QStringLiteral("C1"));
    proxy.setClassName(QStringLiteral("TestCue"));
    // The address differs from run to run, so only the text before and after it is compared.
    EXPECT_TRUE(proxy.description().startsWith(QStringLiteral("<ObjectProxy 0x")));
    EXPECT_TRUE(proxy.description().endsWith(QStringLiteral(": C1 'TestCue'>")));
}
