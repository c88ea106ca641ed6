/*
 * Exercises the audio object and the collection that holds it. Archive tests write with `archived`
 * and read with `readBack` against a list of allowed classes; hand-made coders that borrow a real
 * class's archive name feed the decoders sparse or foreign content. Collection tests start from
 * `named`, which makes IDs and positions predictable, and count change notifications with
 * `Reports`, attached after the setup so that only the edits under test are counted. The
 * notification center and the environment are reached statically and so outlive a test, which is
 * why the quitting flag is cleared again after use.
 */
#include "audio/spatial/AudioObjectCollection.h"

#include "core/OrvEnvironment.h"
#include "core/OrvError.h"
#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNotificationCenter.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

// Taking the base pointer makes a derived pointer convert at the call, so the variant holds an
// `OrvCodingPtr` whatever class is archived.
QByteArray archived(const OrvCodingPtr& object) { return OrvKeyedArchiver::archivedData(QVariant::fromValue(object)); }

// Null stands for both failures, data that does not open as an archive and a root that does not
// come out as a T; the error itself is dropped, so a test can only tell that reading failed.
template <typename T>
std::shared_ptr<T> readBack(const QByteArray& data, const QSet<QString>& classes)
{
    OrvError error;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    return unarchiver ? orvObjectCast<T>(unarchiver->decodeRootObjectOfClasses(classes)) : nullptr;
}

// An object archive as another build may write it: only the keys given.
class PartialObjectArchive : public OrvCoding {
public:
    // Borrowing the class name makes the unarchiver build a real OrvAudioObject from these keys.
    QString classNameForCoder() const override { return orvArchiveClassName<OrvAudioObject>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            coder.encodeObject(it.value(), it.key());
        }
    }
    // Read only while encoding, so a test may assign new values between two archivings of the same
    // instance.
    QVariantMap values;
};

std::shared_ptr<OrvAudioObject> readObject(const QByteArray& data)
{
    return readBack<OrvAudioObject>(data, {orvArchiveClassName<OrvAudioObject>()});
}

TEST(OrvAudioObject, ANewObjectIsUnplacedUnnamedAndWithoutColour)
{
    const OrvAudioObject object;
    const OrvAudioObject other;
    // Unplaced means an invalid point here, whereas an archive without a position decodes to the
    // origin.
    EXPECT_TRUE(OrvIsInvalidPoint(object.position()));
    EXPECT_EQ(object.name(), QString());
    EXPECT_EQ(object.spread(), 0.0);
    EXPECT_TRUE(object.color().isEmpty());
    EXPECT_FALSE(object.uniqueID().isEmpty());
    EXPECT_NE(object.uniqueID(), other.uniqueID());
    // No colour is stored as an empty text but goes out over OSC as the word "none".
    EXPECT_EQ(object.dictionaryForOSC().value(QStringLiteral("colorName")).toString(), QStringLiteral("none"));
}

TEST(OrvAudioObject, AnyLetterCaseOfNoneClearsTheColour)
{
    OrvAudioObject object;
    object.setColor(QStringLiteral("Red"));
    EXPECT_EQ(object.color(), QStringLiteral("Red"));
    for (const char* none : {"NONE", "None", "nOnE", "none"}) {
        // Red is set again in each round; otherwise the first spelling would leave the colour
        // empty and the later ones would pass without clearing anything.
        object.setColor(QStringLiteral("Red"));
        object.setColor(QString::fromLatin1(none));
        EXPECT_TRUE(object.color().isEmpty()) << none;
    }
}

// Two objects with one ID may differ in content and still share a hash, so a hash match says
// nothing about the name, colour or position.
TEST(OrvAudioObject, EqualityNeedsEveryFieldWhileTheHashFollowsTheID)
{
    const OrvAudioObject a(QStringLiteral("ID"), QStringLiteral("A"), {1.0, 2.0}, 3.0);
    auto b = a.copy();
    EXPECT_TRUE(a.isEqual(*b));
    EXPECT_EQ(b->uniqueID(), QStringLiteral("ID"));
    b->setName(QStringLiteral("B"));
    EXPECT_FALSE(a.isEqual(*b));
    EXPECT_EQ(a.hash(), b->hash());
    b->setColor(QStringLiteral("Blue"));
    // Name and colour both differ by now, so neither counts as an algorithm property. The position
    // does, and without a tolerance: a shift of 1e-9 in x is already a difference.
    EXPECT_TRUE(a.audioAlgorithmPropertiesAreEqual(*b));
    b->setPosition({1.0 + 1e-9, 2.0});
    EXPECT_FALSE(a.audioAlgorithmPropertiesAreEqual(*b));
}

TEST(OrvAudioObject, TheArchiveRoundTripsAndAMissingPositionIsTheOrigin)
{
    OrvAudioObject object(QStringLiteral("OBJ"), QStringLiteral("Violin"), {12.25, -3.5}, 40.0);
    object.setColor(QStringLiteral("purple"));
    // The object lives on the stack and the archiver wants a shared pointer, hence the copy, which
    // keeps the ID and so can equal the original after reading.
    const auto read = readObject(archived(object.copy()));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(object));

    auto partial = std::make_shared<PartialObjectArchive>();
    partial->values = {{QStringLiteral("name"), QStringLiteral("Cello")}};
    const auto sparse = readObject(archived(partial));
    ASSERT_TRUE(sparse);
    EXPECT_EQ(sparse->name(), QStringLiteral("Cello"));
    EXPECT_TRUE(OrvPointsAreIdentical(sparse->position(), QPointF(0.0, 0.0)));
    // The archive held no ID, so the decoder has to supply one.
    EXPECT_FALSE(sparse->uniqueID().isEmpty());
    EXPECT_TRUE(sparse->color().isEmpty());

    // A position that is no point is the origin too; a name of another kind is refused.
    partial->values = {{QStringLiteral("position"), QStringLiteral("{nan, 4}")}};
    // The readable y of 4 is not kept: one bad coordinate discards the whole point.
    const auto odd = readObject(archived(partial));
    ASSERT_TRUE(odd);
    EXPECT_TRUE(OrvPointsAreIdentical(odd->position(), QPointF(0.0, 0.0)));
    // Assigning the whole map drops the odd position, so the number given as name is the only
    // reason left for the null result.
    partial->values = {{QStringLiteral("name"), 7}};
    EXPECT_FALSE(readObject(archived(partial)));
}

TEST(OrvAudioObject, AnOSCUpdateSetsWhatDiffersAndReportsIt)
{
    OrvAudioObject object(QStringLiteral("OBJ"), QStringLiteral("A"), {1.0, 2.0}, 3.0);
    // Integers stand in for the stored doubles here (3 for 3.0, 1 for 1.0). Values are compared as
    // numbers, so nothing differs and the update answers false.
    EXPECT_FALSE(object.updatePropertiesWithOSCDictionary(
        {{QStringLiteral("name"), QStringLiteral("A")}, {QStringLiteral("spread"), 3}, {QStringLiteral("position"), QVariantMap{{QStringLiteral("x"), 1}, {QStringLiteral("y"), 2.0}}}}));
    // A position given without y takes 0 for it and does not keep the old one: (1, 2) becomes (5,
    // 0), not (5, 2).
    EXPECT_TRUE(object.updatePropertiesWithOSCDictionary({{QStringLiteral("position"), QVariantMap{{QStringLiteral("x"), 5.0}}},
                                                          {QStringLiteral("colorName"), QStringLiteral("Green")}}));
    EXPECT_TRUE(OrvPointsAreIdentical(object.position(), QPointF(5.0, 0.0)));
    EXPECT_EQ(object.color(), QStringLiteral("Green"));

    // A key no field answers to is logged when read and when written, and counts.
    tovratest::LogCapture log;
    // The old value is read for comparison before the new one is written, so a single unknown key
    // leaves two different messages.
    EXPECT_TRUE(object.updatePropertiesWithOSCDictionary({{QStringLiteral("loudness"), 1}}));
    EXPECT_EQ(log.messages().count(QStringLiteral("ERROR: undefined key in OrvAudioObject: valueForUndefinedKey: 'loudness'")), 1);
    EXPECT_EQ(log.messages().count(QStringLiteral("ERROR: undefined key in OrvAudioObject: setValue:forUndefinedKey: 'loudness'")), 1);

    // Equality covers the ID, so the OSC dictionary must carry it along with the other fields. An
    // empty dictionary yields an object with an ID of its own.
    const auto made = OrvAudioObject::initWithOSCDictionary(object.dictionaryForOSC());
    EXPECT_TRUE(made->isEqual(object));
    EXPECT_NE(OrvAudioObject::initWithOSCDictionary({})->uniqueID(), object.uniqueID());
}

TEST(OrvAudioObject, ThePasteboardCarriesTheObjectExceptWhileQuitting)
{
    const OrvAudioObject object(QStringLiteral("OBJ"), QStringLiteral("Horn"), {4.0, 5.0}, 6.0);
    const QByteArray data = object.pasteboardDataForType(OrvAudioObject::pasteboardType());
    ASSERT_FALSE(data.isEmpty());
    const auto pasted = OrvAudioObject::objectFromPasteboardData(data);
    ASSERT_TRUE(pasted);
    EXPECT_TRUE(pasted->isEqual(object));
    // Another pasteboard type is answered with empty data, and bytes that are no archive with a
    // null object, so callers have to check both directions.
    EXPECT_TRUE(object.pasteboardDataForType(QStringLiteral("public.text")).isEmpty());
    EXPECT_FALSE(OrvAudioObject::objectFromPasteboardData(QByteArray("not an archive")));

    // The flag is held by the environment, not by the object, so the same object that gave data
    // above now gives none.
    OrvEnvironment::setObject(true, QStringLiteral("applicationWillTerminate"));
    EXPECT_TRUE(object.pasteboardDataForType(OrvAudioObject::pasteboardType()).isEmpty());
    // An invalid variant takes the flag away again; left set, it would empty the pasteboard data
    // for later tests in this process.
    OrvEnvironment::setObject(QVariant(), QStringLiteral("applicationWillTerminate"));
}

// --- Collections -------------------------------------------------------------------------------

QStringList texts(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items) {
        list.append(QString::fromUtf8(item));
    }
    return list;
}

// Object i gets its name as ID, the position (i, 0) and spread 1. `addAudioObject` leaves ID and
// name as given, unlike `insertAudioObjects`, so tests can look for "B" by either. Repeating a
// name would also repeat an ID.
std::shared_ptr<AudioObjectCollection> named(const QStringList& names)
{
    auto collection = std::make_shared<AudioObjectCollection>();
    for (qsizetype i = 0; i < names.size(); ++i) {
        collection->addAudioObject(std::make_shared<OrvAudioObject>(names.at(i), names.at(i), QPointF(double(i), 0.0), 1.0));
    }
    return collection;
}

QStringList namesOf(const AudioObjectCollection& collection)
{
    QStringList names;
    for (const OrvAudioObjectPtr& object : collection.audioObjects()) {
        names.append(object->name());
    }
    return names;
}

// Counts the change reports of one collection.
struct Reports {
    // The observer is bound to this one collection's address, so changes to copies or other
    // collections are not counted. The callback holds `this`, so a Reports must stay where it was
    // built.
    explicit Reports(const AudioObjectCollection& collection)
        : observer(OrvNotificationCenter::defaultCenter().addObserver(TovraUpdateAudioObjectCollectionNotification, &collection,
                                                                     [this](const OrvNotification&) { ++count; }))
    {
    }
    // Declared before the observer so that it is initialised before a callback can run and is
    // still there while the observer is destroyed.
    int count = 0;
    OrvNotificationObserver observer;
};

// Both naming schemes look for the greatest letter name in use and take the next, without filling
// gaps: A and C give D. Past Z they fall back to "Object" and the number of objects.
TEST(AudioObjectCollection, NewObjectsAreNamedAfterTheGreatestLetter)
{
    struct Case {
        QStringList names;
        const char* single;
        const char* doubled;
    };
    // Twenty-six numeric names raise the count without being letter names. With Z added there are
    // 27 objects, hence "Object 27"; with ZZ, x, y and q there are 30, hence "Object 30".
    QStringList many;
    for (int i = 0; i < 26; ++i) {
        many.append(QString::number(i));
    }
    // Case is ignored for a single letter, so b leads to C, and aa counts like AA and leads to BB.
    // Mixed Aa is no double letter and leaves AA free. A1, 7 and AB count for neither scheme.
    const std::vector<Case> cases = {
        {{}, "A", "AA"},
        {texts({"A", "B"}), "C", "AA"},
        {texts({"A", "C"}), "D", "AA"},
        {texts({"b"}), "C", "AA"},
        {many + texts({"Z"}), "Object 27", "AA"},
        {texts({"A1", "7", "AB"}), "A", "AA"},
        {texts({"AA"}), "A", "BB"},
        {texts({"aa"}), "A", "BB"},
        {texts({"Aa"}), "A", "AA"},
        {many + texts({"ZZ", "x", "y", "q"}), "Z", "Object 30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names.join(QLatin1Char(',')).toStdString());
        const auto collection = named(c.names);
        EXPECT_EQ(collection->nextSingleLetterObjectName(), QString::fromLatin1(c.single));
        EXPECT_EQ(collection->nextDoubleLetterObjectName(), QString::fromLatin1(c.doubled));
    }
}

TEST(AudioObjectCollection, InsertedObjectsGetNewIDsAndFreeNames)
{
    const auto collection = named({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    Reports reports(*collection);
    auto a1 = std::make_shared<OrvAudioObject>(QStringLiteral("OLD"), QStringLiteral("A"));
    // An index past the end is cut to the end, so 99 becomes 3. The given object itself is stored
    // and renamed, not a copy, which is why `a1` shows the new ID and name.
    collection->insertAudioObjects({a1}, 99);
    EXPECT_EQ(collection->audioObjectAtIndex(3), a1);
    EXPECT_NE(a1->uniqueID(), QStringLiteral("OLD"));
    // The plain "A" is taken each time. The first insertion became "A copy", so the following two
    // go on with "A 2" and "A 3".
    for (const char* expected : {"A 2", "A 3"}) {
        collection->insertAudioObjects({std::make_shared<OrvAudioObject>(QStringLiteral("X"), QStringLiteral("A"))}, 0);
        EXPECT_EQ(collection->audioObjectAtIndex(0)->name(), QString::fromLatin1(expected));
    }
    EXPECT_EQ(a1->name(), QStringLiteral("A copy"));
    // Unnamed objects keep no name; two of a name not yet present both keep it.
    collection->insertAudioObjects({std::make_shared<OrvAudioObject>(), std::make_shared<OrvAudioObject>(QStringLiteral("1"), QStringLiteral("Q")),
                                    std::make_shared<OrvAudioObject>(QStringLiteral("2"), QStringLiteral("Q"))},
                                   1);
    // Names are checked against those already in the collection, not within the inserted batch, so
    // both Q objects pass unchanged.
    EXPECT_EQ(namesOf(*collection).mid(1, 3), (QStringList{QString(), QStringLiteral("Q"), QStringLiteral("Q")}));
    // The set is as large as the list only if no ID repeats, although two objects came in with the
    // same ID "X".
    EXPECT_EQ(collection->uniqueIDsForAllObjects().size(), collection->count());
    collection->insertAudioObjects({}, 0);
    // Three single insertions and one batch make four; the empty insertion reports nothing.
    EXPECT_EQ(reports.count, 4);

    const OrvAudioObjectPtr added = collection->addAudioObjectAtPoint({3.0, 4.0});
    EXPECT_EQ(collection->audioObjectAtIndex(collection->count() - 1), added);
    EXPECT_TRUE(added->name().isEmpty());
    EXPECT_EQ(reports.count, 5);
}

TEST(AudioObjectCollection, MovingPutsTheObjectsAfterTheLastOneStaying)
{
    // The index counts positions in the list before the move. Moved objects land behind the last
    // staying object that precedes it: with A and C moved to 2 in A B C D, that is B, giving B A C
    // D. If none stays before the index, they go to the front.
    struct Case {
        QStringList start;
        QStringList moved;
        qsizetype index;
        QStringList result;
    };
    const std::vector<Case> cases = {
        {texts({"A", "B", "C"}), texts({"C"}), 0, texts({"C", "A", "B"})},
        {texts({"A", "B", "C"}), texts({"A"}), 3, texts({"B", "C", "A"})},
        {texts({"A", "B", "C", "D"}), texts({"A", "C"}), 2, texts({"B", "A", "C", "D"})},
        {texts({"A", "B", "C"}), texts({"A", "B"}), 2, texts({"A", "B", "C"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moved.join(QLatin1Char(',')).toStdString());
        const auto collection = named(c.start);
        QList<OrvAudioObjectPtr> moving;
        for (const QString& name : c.moved) {
            // Copies are passed on purpose: the collection has to recognise its objects by content
            // such as the ID, not by pointer.
            moving.append(collection->audioObjectNamed(name)->copy());
        }
        Reports reports(*collection);
        collection->moveAudioObjects(moving, c.index);
        EXPECT_EQ(namesOf(*collection), c.result);
        // Taking out and putting back is one report, even in the last case, where the order ends
        // as it began.
        EXPECT_EQ(reports.count, 1);
    }
}

TEST(AudioObjectCollection, RemovalAndReplacementReportOnlyWhatTheyDo)
{
    const auto collection = named({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    Reports reports(*collection);
    // Index 7 lies outside the three objects and is skipped, while B at index 1 still goes.
    collection->removeAudioObjectsAtIndexes({1, 7});
    EXPECT_EQ(namesOf(*collection), (QStringList{QStringLiteral("A"), QStringLiteral("C")}));
    EXPECT_EQ(reports.count, 1);
    collection->removeAudioObjectsAtIndexes({});
    // The object to replace is found by ID, so an unknown ID changes nothing, answers false and
    // sends no report.
    EXPECT_FALSE(collection->replaceAudioObjectWithObject(std::make_shared<OrvAudioObject>(QStringLiteral("NOBODY"), QStringLiteral("N"))));
    EXPECT_EQ(reports.count, 1);
    // Same ID as the object now at index 1 but another name; the new pointer takes over that
    // place.
    auto replacement = std::make_shared<OrvAudioObject>(QStringLiteral("C"), QStringLiteral("C2"));
    EXPECT_TRUE(collection->replaceAudioObjectWithObject(replacement));
    EXPECT_EQ(collection->audioObjectAtIndex(1), replacement);
    EXPECT_EQ(reports.count, 2);
    // Edits that only move objects report once, also for no index; flashing never does.
    collection->translateAudioObjectsAtIndexes({0, 5}, 2.0, -1.0);
    EXPECT_TRUE(OrvPointsAreIdentical(collection->pointForAudioObjectAtIndex(0), QPointF(2.0, -1.0)));
    collection->scaleAudioObjectsAtIndexes({}, 2.0, 2.0, {});
    // Two reports from before, one for the translation, whose index 5 is skipped, and one for the
    // scaling without an index.
    EXPECT_EQ(reports.count, 4);
    tovratest::LogCapture log;
    collection->flashAudioObjects(std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: flashAudioObjects: audioObjects were nil")));
    // An empty list is not the same as none: nothing is logged for it here, and the collection
    // holds no objects afterwards, still without a report.
    collection->flashAudioObjects(QList<OrvAudioObjectPtr>{});
    EXPECT_EQ(collection->count(), 0);
    EXPECT_EQ(reports.count, 4);
}

TEST(AudioObjectCollection, PatternsMatchWholeNamesOrIndexes)
{
    const auto collection = named({QStringLiteral("A"), QStringLiteral("Bass"), QString(), QStringLiteral("a")});
    // The unnamed object is left out even for a pattern that matches everything, so three of four
    // are found.
    EXPECT_EQ(collection->objectsWithNamesMatchingOSCPattern(QStringLiteral("*")).size(), 3);
    // Matching ignores case but needs the whole name, so "a" finds A and a but not Bass, and "Ba"
    // finds nothing.
    EXPECT_EQ(collection->objectNamesMatchingOSCPattern(QStringLiteral("a")), (QStringList{QStringLiteral("A"), QStringLiteral("a")}));
    EXPECT_EQ(collection->objectsWithNamesMatchingOSCPattern(QStringLiteral("Ba")).size(), 0);
    const auto second = collection->objectsAtIndexesMatchingOSCPattern(QStringLiteral("1"), 0);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(second.first()->name(), QStringLiteral("Bass"));
    EXPECT_TRUE(collection->objectsAtIndexesMatchingOSCPattern(QStringLiteral("1"), 3).isEmpty());
    tovratest::LogCapture log;
    // An empty pattern and one with an unclosed bracket both answer an empty list, quietly, as the
    // log check below demands.
    EXPECT_TRUE(collection->objectsWithNamesMatchingOSCPattern(QString()).isEmpty());
    EXPECT_TRUE(collection->objectsWithNamesMatchingOSCPattern(QStringLiteral("[ab")).isEmpty());
    EXPECT_TRUE(log.empty());
}

TEST(AudioObjectCollection, TheBoundingRectangleSkipsUnplacedObjects)
{
    AudioObjectCollection collection;
    collection.addAudioObject(std::make_shared<OrvAudioObject>());
    // With only an unplaced object there is no point to enclose, so the answer is an invalid
    // rectangle, not one at the origin.
    EXPECT_TRUE(OrvIsInvalidRect(collection.boundingRectForAllPoints()));
    collection.addAudioObject(std::make_shared<OrvAudioObject>(QStringLiteral("P"), QStringLiteral("P"), QPointF(10.0, 10.0)));
    // An extent of zero is widened to 1 around the point: 10 becomes 9.5 to 10.5 on both axes.
    // With a second point at x = 14 the width is a true 4, and only the flat height is still
    // widened.
    EXPECT_EQ(collection.boundingRectForAllPoints(), QRectF(9.5, 9.5, 1.0, 1.0));
    collection.addAudioObject(std::make_shared<OrvAudioObject>(QStringLiteral("Q"), QStringLiteral("Q"), QPointF(14.0, 10.0)));
    EXPECT_EQ(collection.boundingRectForAllPoints(), QRectF(10.0, 9.5, 4.0, 1.0));
    // Unplaced objects still take up an index, so Q is at 2. A point 5e-6 away still hits it and
    // one 2e-5 away misses, so the tolerance lies between.
    EXPECT_EQ(collection.indexOfAudioObjectAtPoint({14.0 + 5e-6, 10.0}), 2);
    EXPECT_EQ(collection.indexOfAudioObjectAtPoint({14.0 + 2e-5, 10.0}), AudioObjectCollection::notFound);
}

TEST(AudioObjectCollection, PositionsAndSpreadsAreTakenByIndex)
{
    const auto three = named({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    const auto five = named({QStringLiteral("V"), QStringLiteral("W"), QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Z")});
    // No ID in `five` occurs in `three`, so only the index can pair them. At index 1 the position
    // differs, (7, 7) against (1, 0); the extra Y and Z have no partner.
    five->audioObjectAtIndex(1)->setPosition({7.0, 7.0});
    five->audioObjectAtIndex(2)->setSpread(9.0);
    Reports reports(*three);
    // The answer names the receiver's own changed objects, B and not W. When nothing changes, as
    // on the second call, it is no set at all rather than an empty one.
    EXPECT_EQ(three->setPositionsFromCollectionObjects(*five), std::optional<QSet<QString>>(QSet<QString>{QStringLiteral("B")}));
    EXPECT_EQ(three->setPositionsFromCollectionObjects(*five), std::nullopt);
    three->setSpreadsFromCollectionObjects(*five);
    EXPECT_EQ(three->audioObjectAtIndex(2)->spread(), 9.0);
    // Neither setter sends a report, even though B moved and C got a new spread.
    EXPECT_EQ(reports.count, 0);
    EXPECT_EQ(AudioObjectCollection().setPositionsFromCollectionObjects(*five), std::nullopt);
}

TEST(AudioObjectCollection, CopiesKeepTheIdentityAndDecodedCollectionsGetANewOne)
{
    const auto collection = named({QStringLiteral("A"), QStringLiteral("B")});
    collection->audioObjectAtIndex(0)->setColor(QStringLiteral("Red"));
    const auto copied = collection->copy();
    // Equality of collections includes the collection ID, which a plain copy keeps, while the
    // objects inside are separate instances.
    EXPECT_TRUE(copied->isEqual(*collection));
    EXPECT_NE(copied->audioObjectAtIndex(0), collection->audioObjectAtIndex(0));
    const auto renewed = collection->copyWithNewUniqueIDs();
    // Only the objects get new IDs here, the collection keeps its own; since object equality
    // counts the ID, the contents no longer compare equal.
    EXPECT_EQ(renewed->collectionID(), collection->collectionID());
    EXPECT_FALSE(renewed->audioObjectsAreEqualToCollectionObjects(*collection));
    EXPECT_TRUE(renewed->uniqueIDsForAllObjects().intersect(collection->uniqueIDsForAllObjects()).isEmpty());

    // Only the collection's class is allowed here, yet its objects come back too, so the caller
    // need not list them.
    const auto read = readBack<AudioObjectCollection>(archived(collection), {orvArchiveClassName<AudioObjectCollection>()});
    ASSERT_TRUE(read);
    // The contents match, so the difference is the collection's own ID, which decoding does not
    // restore.
    EXPECT_FALSE(read->isEqual(*collection));
    EXPECT_TRUE(read->audioObjectsAreEqualToCollectionObjects(*collection));
    EXPECT_TRUE(AudioObjectCollection().audioObjectsAreEqualToCollectionObjects(AudioObjectCollection()));
}

// A collection archive whose list holds what is no audio object.
class ForeignCollectionArchive : public OrvCoding {
public:
    // The borrowed name sends this list through the real collection's decoder.
    QString classNameForCoder() const override { return orvArchiveClassName<AudioObjectCollection>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override { coder.encodeObject(objects, QStringLiteral("audioObjects")); }
    QVariantList objects;
};

TEST(AudioObjectCollection, ADecodedListTakesOnlyAudioObjects)
{
    auto foreign = std::make_shared<ForeignCollectionArchive>();
    // The text and the number are skipped one by one instead of failing the whole list, so three
    // entries give a count of 1.
    foreign->objects = {QStringLiteral("stray"), 4, QVariant::fromValue(OrvCodingPtr(std::make_shared<OrvAudioObject>(QStringLiteral("K"), QStringLiteral("Keep"))))};
    const auto read = readBack<AudioObjectCollection>(archived(foreign), {orvArchiveClassName<AudioObjectCollection>()});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->count(), 1);
    EXPECT_EQ(read->audioObjectAtIndex(0)->name(), QStringLiteral("Keep"));
}

}  // namespace
