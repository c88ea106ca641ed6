/*
 * Exercises GuiProxy on its own first, through typed setters, values by key and dictionary round
 * trips, and then inside a StateController, where the same fields pass through a transaction,
 * reach a subscriber and come back from an encoded collection. Several tests start from one filled
 * proxy, so a field that was cleared can be told from one that was never set. In the controller
 * test the order counts: container, registration, first state, tag and subscription come before
 * the edits, which are stored inside a named transaction.
 */
#include "core/OrvNull.h"
#include "state/GuiProxy.h"
#include "state/StateController.h"
#include "state/StateUndoManager.h"
#include "state/StateValue.h"
#include "support/QtPrinters.h"
#include "StateControllerDoubles.h"
#include "StateTestSupport.h"

#include <gtest/gtest.h>

using namespace statetest;

namespace {

const QString gui = QStringLiteral("gui");

// Takes its list by value, so the caller's stays as it was. Pane IDs go through it before a
// comparison, which keeps the test independent of the order in which they are returned.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Gives each of the seven fields a value unlike its default, so clearing any one of them is
// visible. The selection is entered as C2, C1, which lets the dictionary test see the stored list
// come out sorted.
std::shared_ptr<GuiProxy> filledProxy()
{
    auto proxy = std::make_shared<GuiProxy>();
    proxy->setIsPrimaryProxy(true);
    proxy->setUniqueID(QStringLiteral("gui-W1"));
    proxy->setClientID(QStringLiteral("client-7"));
    proxy->setSelectedCueIDs({QStringLiteral("C2"), QStringLiteral("C1")});
    proxy->setExpandedCueIDs({QStringLiteral("G1")});
    proxy->setSavedStateTags({{QStringLiteral("cues"), QStringLiteral("3-ABC")}});
    // Two levels: an inspector's address as text, then cue ID to pane ID. Here inspector 0x1 shows
    // C1 in the pane basics.
    proxy->setInspectedCuesByPane({{QStringLiteral("0x1"), {{QStringLiteral("C1"), QStringLiteral("basics")}}}});
    return proxy;
}

}  // namespace

TEST(GuiProxy, ANewProxyIsEmptyAndNotPrimary)
{
    const GuiProxy proxy;
    EXPECT_FALSE(proxy.isPrimaryProxy());
    // QString's == treats null and empty as equal, so this passes for both; the isNull check after
    // it pins the difference.
    EXPECT_EQ(proxy.uniqueID(), QStringLiteral(""));
    EXPECT_FALSE(proxy.uniqueID().isNull());
    EXPECT_EQ(proxy.clientID(), QStringLiteral(""));
    EXPECT_TRUE(proxy.selectedCueIDs().isEmpty());
    EXPECT_TRUE(proxy.expandedCueIDs().isEmpty());
    EXPECT_TRUE(proxy.savedStateTags().isEmpty());
    EXPECT_TRUE(proxy.inspectedCuesByPane().isEmpty());
    EXPECT_EQ(proxy.stateCollectionName(), gui);
    // The text holds an optional Primary, the unique ID, the client ID and the number of selected
    // cues. Empty IDs leave their surrounding blanks behind; the filled proxy selects C1 and C2,
    // hence the 2.
    EXPECT_EQ(proxy.description(), QStringLiteral("<GuiProxy  for  : 0>"));
    EXPECT_EQ(filledProxy()->description(), QStringLiteral("<Primary GuiProxy gui-W1 for client-7 : 2>"));
}

TEST(GuiProxy, KeysAreTheSevenFieldsAndAllTransient)
{
    const GuiProxy proxy;
    const QStringList keys{QStringLiteral("isPrimaryProxy"), QStringLiteral("uniqueID"),       QStringLiteral("clientID"),
                           QStringLiteral("selectedCueIDs"), QStringLiteral("expandedCueIDs"), QStringLiteral("savedStateTags"),
                           QStringLiteral("inspectedCuesByPane")};
    // A list comparison, so the order of the keys counts here; the transient keys are compared as
    // a set.
    EXPECT_EQ(proxy.stateKeys(), keys);
    EXPECT_EQ(proxy.transientStateKeys(), QSet<QString>(keys.cbegin(), keys.cend()));
    struct Case {
        QString key;
        QString canonical;
    };
    // The lookup is exact and case-sensitive: selectedCueIDs gives itself, while SelectedCueIDs,
    // an unknown name and a null key all give a null text.
    const Case cases[] = {
        {QStringLiteral("selectedCueIDs"), QStringLiteral("selectedCueIDs")},
        {QStringLiteral("isPrimaryProxy"), QStringLiteral("isPrimaryProxy")},
        {QStringLiteral("name"), QString()},
        {QStringLiteral("SelectedCueIDs"), QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key.toStdString());
        EXPECT_EQ(proxy.canonicalStateKeyForKey(c.key), c.canonical);
        EXPECT_EQ(proxy.canonicalStateKeyForKey(c.key).isNull(), c.canonical.isNull());
    }
    // Even a transient key has a descriptor; only its singular and plural names are empty.
    const auto descriptor = proxy.undoDescriptorForStateKey(QStringLiteral("clientID"));
    ASSERT_TRUE(descriptor);
    EXPECT_EQ(descriptor->key(), QStringLiteral("clientID"));
    EXPECT_TRUE(descriptor->singular().isEmpty());
    EXPECT_TRUE(descriptor->plural().isEmpty());
}

TEST(GuiProxy, InspectorsAndThePanesShowingACue)
{
    GuiProxy proxy;
    const TestCue c1(QStringLiteral("C1"));
    const TestCue c2(QStringLiteral("C2"));
    const TestCue c3(QStringLiteral("C3"));
    // Only the addresses of these integers are used, as the identities of three inspectors. They
    // stay alive to the end of the test, so no two can share an address.
    int first = 0;
    int second = 0;
    int third = 0;
    proxy.inspector(&first, QStringLiteral("basics"), {&c1, &c2});
    proxy.inspector(&second, QStringLiteral("levels"), {&c1});
    proxy.inspector(&third, QStringLiteral("basics"), {&c2});

    struct Case {
        const char* what;
        const TestCue* cue;
        QStringList panes;
    };
    // C2 is shown in basics by both the first and the third inspector, yet basics is expected
    // once: the result holds distinct panes, not one per inspector.
    const Case cases[] = {
        {"two inspectors in different panes", &c1, {QStringLiteral("basics"), QStringLiteral("levels")}},
        {"the same pane twice", &c2, {QStringLiteral("basics")}},
        {"not inspected", &c3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sorted(proxy.paneIDsForCue(*c.cue)), c.panes);
    }
    EXPECT_EQ(proxy.inspectedCuesByPane().value(QString::asprintf("%p", static_cast<void*>(&first))).value(QStringLiteral("C2")),
              QStringLiteral("basics")) << "keyed by the inspector's address";

    // A null pane with no cues removes the second inspector's entry. Of three entries two remain,
    // and C1 loses levels but keeps basics through the first inspector.
    proxy.inspector(&second, QString(), {});
    EXPECT_EQ(proxy.paneIDsForCue(c1), QStringList{QStringLiteral("basics")}) << "only that inspector's entry goes";
    EXPECT_EQ(proxy.inspectedCuesByPane().size(), 2);
    proxy.inspector(&first, QStringLiteral("notes"), {&c3});
    EXPECT_TRUE(proxy.paneIDsForCue(c1).isEmpty()) << "a new pane replaces the inspector's entry";
    EXPECT_EQ(proxy.paneIDsForCue(c3), QStringList{QStringLiteral("notes")});

    // The cues are asked for their IDs without the proxy's lock held, so even a proxy
    // among the cues (a state source that locks itself the same way) cannot hang it.
    proxy.setUniqueID(QStringLiteral("gui-W1"));
    // The entry is filed under the unique ID the cue has at this moment, so the ID has to be set
    // before this call for the lookup to match.
    proxy.inspector(&third, QStringLiteral("self"), {&proxy});
    EXPECT_EQ(proxy.paneIDsForCue(proxy), QStringList{QStringLiteral("self")});
}

TEST(GuiProxy, ReadFromAnotherProxysDictionary)
{
    const auto original = filledProxy();
    QVariantMap state;
    // This gives the storable form of each field rather than its typed one: the set of selected
    // cues becomes a list.
    for (const QString& key : original->stateKeys()) {
        state.insert(key, original->copyOfValueForStateKey(key));
    }
    EXPECT_EQ(state.value(QStringLiteral("selectedCueIDs")), QVariant(QStringList{QStringLiteral("C1"), QStringLiteral("C2")}))
        << "a set is stored as a sorted list";
    const auto copy = GuiProxy::initWithStateDictionary(state);
    for (const QString& key : original->stateKeys()) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_TRUE(StateValue::isEqual(copy->copyOfValueForStateKey(key), original->copyOfValueForStateKey(key)));
    }
    EXPECT_EQ(copy->selectedCueIDs(), original->selectedCueIDs());
    EXPECT_EQ(copy->inspectedCuesByPane(), original->inspectedCuesByPane());

    // Differs from the default constructor, whose unique ID is empty but not null. The next test
    // uses this result as its measure of no value.
    const auto fromNothing = GuiProxy::initWithStateDictionary({});
    EXPECT_TRUE(fromNothing->uniqueID().isNull()) << "an absent entry sets none";
    EXPECT_FALSE(fromNothing->isPrimaryProxy());
}

// Writes one value of the wrong type over a filled field and expects the field to be cleared, not
// to keep what it held before.
TEST(GuiProxy, ValuesOfTheWrongKindFromAPeerAreNoValue)
{
    struct Case {
        const char* what;
        QString key;
        QVariant value;
    };
    // Plain QVariant conversion would let some of these through: the text YES converts to true, 42
    // to the text 42, and G1 to a list of one. The cases require the stored type itself to fit,
    // inside nested lists and maps too.
    const Case cases[] = {
        {"primary flag as text", QStringLiteral("isPrimaryProxy"), QStringLiteral("YES")},
        {"unique ID as a number", QStringLiteral("uniqueID"), 42},
        {"client ID as a list", QStringLiteral("clientID"), QVariantList{QStringLiteral("a")}},
        {"selection as a dictionary", QStringLiteral("selectedCueIDs"), QVariantMap{{QStringLiteral("C1"), 1}}},
        {"selection of numbers", QStringLiteral("selectedCueIDs"), QVariantList{1, 2}},
        {"expanded as text", QStringLiteral("expandedCueIDs"), QStringLiteral("G1")},
        {"saved tags as a list", QStringLiteral("savedStateTags"), QVariantList{QStringLiteral("cues")}},
        {"saved tag as a number", QStringLiteral("savedStateTags"), QVariantMap{{QStringLiteral("cues"), 3}}},
        {"inspected as text", QStringLiteral("inspectedCuesByPane"), QStringLiteral("x")},
        {"an inspector's entry as a list", QStringLiteral("inspectedCuesByPane"), QVariantMap{{QStringLiteral("0x1"), QVariantList{}}}},
        {"the null marker", QStringLiteral("selectedCueIDs"), OrvNull::value()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh proxy for each case, because three of them write selectedCueIDs; a field cleared
        // by one would let the next pass unchecked.
        const auto proxy = filledProxy();
        proxy->setValueForStateKey(c.value, c.key);
        const QVariant none = GuiProxy::initWithStateDictionary({})->copyOfValueForStateKey(c.key);
        EXPECT_TRUE(StateValue::isEqual(proxy->copyOfValueForStateKey(c.key), none));
    }
    const auto proxy = filledProxy();
    // The filter works entry by entry: C9 stays, 5 is dropped, and the earlier C1 and C2 are
    // replaced, not merged.
    proxy->setValueForStateKey(QVariantList{QStringLiteral("C9"), 5}, QStringLiteral("selectedCueIDs"));
    EXPECT_EQ(proxy->selectedCueIDs(), QSet<QString>{QStringLiteral("C9")}) << "only the texts of a list count";
    // The flag was already true, so true afterwards means that 1 was accepted; a refused value
    // would have cleared it, as YES does above.
    proxy->setValueForStateKey(1, QStringLiteral("isPrimaryProxy"));
    EXPECT_TRUE(proxy->isPrimaryProxy()) << "a peer's number is a boolean";
}

TEST(GuiProxy, TheGuiCollectionKeepsNoUndoNoLogAndNoTag)
{
    auto container = std::make_shared<FakeContainer>(QStringLiteral("W1"), QStringLiteral("Show"));
    container->setServer(true);
    const StateControllerPtr controller = StateController::create(std::make_shared<ManualDelayedCalls>());
    controller->setContainer(container);

    // Its cue lists and maps start empty, so each edit below is a real change. On the filled
    // proxy, expanding G1 again would change nothing and updateValueForKey would return false.
    auto proxy = std::make_shared<GuiProxy>();
    proxy->setIsPrimaryProxy(true);
    proxy->setUniqueID(QStringLiteral("gui-W1"));
    proxy->setClientID(QStringLiteral("client-7"));
    controller->registerObject(proxy);
    controller->addStateForObject(proxy.get());
    const StateCollectionPtr collection = controller->getCollectionNamed(gui);
    ASSERT_TRUE(collection);
    controller->enableSingleUndoManagerForStateCollectionNamed(gui);
    controller->tagStateAt(QStringLiteral("loaded"), gui);
    auto subscriber = std::make_shared<RecordingSubscriber>();
    controller->subscribe(subscriber, gui);

    struct Case {
        const char* what;
        QString key;
        std::function<void()> edit;
    };
    int inspector = 0;
    const TestCue c1(QStringLiteral("C1"));
    // The lambdas capture by reference, so the proxy, the inspector and the cue must outlive the
    // loop. The flag goes from true to false, which the decoded copy at the end relies on.
    const Case cases[] = {
        {"selection", QStringLiteral("selectedCueIDs"), [&] { proxy->setSelectedCueIDs({QStringLiteral("C1")}); }},
        {"expanded groups", QStringLiteral("expandedCueIDs"), [&] { proxy->setExpandedCueIDs({QStringLiteral("G1")}); }},
        {"saved tags", QStringLiteral("savedStateTags"), [&] { proxy->setSavedStateTags(controller->stateTags()); }},
        {"inspected cues", QStringLiteral("inspectedCuesByPane"), [&] { proxy->inspector(&inspector, QStringLiteral("basics"), {&c1}); }},
        {"primary flag", QStringLiteral("isPrimaryProxy"), [&] { proxy->setIsPrimaryProxy(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t told = subscriber->count();
        // The edit changes the proxy alone. The collection gets the new value from
        // updateValueForKey, which returns true because the stored value still differs.
        c.edit();
        // The 2 is the user tag that is read back from the transaction below, not a count.
        ASSERT_TRUE(controller->beginTransaction(QStringLiteral("refresh local gui"), 2, gui));
        EXPECT_TRUE(controller->updateValueForKey(c.key, proxy.get()));
        controller->endTransactionForCollectionNamed(gui);
        ASSERT_EQ(subscriber->count(), told + 1);
        const StateTransactionPtr transaction = subscriber->calls().back().transaction;
        EXPECT_TRUE(transaction->isTransient());
        EXPECT_EQ(transaction->userTag(), 2);
        EXPECT_EQ(controller->stateTagForCollectionNamed(gui), QStringLiteral("loaded"));
        EXPECT_EQ(collection->transactionLog().count(), 0);
        EXPECT_EQ(collection->undoManager()->stateUndoCount(), 0u);
        EXPECT_TRUE(StateValue::isEqual(controller->valueForKey(c.key, proxy.get()), proxy->copyOfValueForStateKey(c.key)));
        EXPECT_FALSE(controller->updateValueForKey(c.key, proxy.get())) << "an unchanged field is no change";
    }

    // A client receives the collection and re-creates the other machine's proxy from it.
    const StateCollectionPtr received = StateCollection::stateCollectionFromEncodedCollectionData(collection->encodedData());
    ASSERT_TRUE(received);
    const StateSourcesByID objects = received->copyOfObjects();
    ASSERT_EQ(objects.size(), 1);
    const auto copy = std::dynamic_pointer_cast<GuiProxy>(objects.value(QStringLiteral("gui-W1")));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->clientID(), QStringLiteral("client-7"));
    EXPECT_EQ(copy->selectedCueIDs(), proxy->selectedCueIDs());
    EXPECT_EQ(copy->savedStateTags(), proxy->savedStateTags());
    EXPECT_EQ(copy->inspectedCuesByPane(), proxy->inspectedCuesByPane());
    // The proxy was registered as primary and the last case cleared the flag, so the copy shows
    // the latest stored value.
    EXPECT_FALSE(copy->isPrimaryProxy());
}
