/*
 * Checks an insertion-ordered dictionary through its public calls: storing, moving, inserting,
 * removing, sorting, copying and printing. Most tests start from the same three entries, make one
 * change, then compare the whole key list, so a wrong move shows even where the count is right.
 * Lookups answer with an optional, an invalid value or -1, and refused calls are judged by their
 * error lines and by the contents staying as they were. A LogCapture sees what is logged while it
 * lives, so it is created after the setup and just before the calls it judges.
 */
#include "core/OrderedDictionary.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QVariantList>

#include <memory>

using tovratest::LogCapture;

namespace {

// The text made from "" is empty but not null, whereas QString() is null. The null key test
// depends on that difference.
QString s(const char* text)
{
    return QString::fromUtf8(text);
}

// Each value is its key's index plus one, so a value that came loose from its key shows up in
// allValues().
OrderedDictionary<> abc()
{
    OrderedDictionary<> dictionary;
    dictionary.setObject(1, s("a"));
    dictionary.setObject(2, s("b"));
    dictionary.setObject(3, s("c"));
    return dictionary;
}

}  // namespace

// Storing under a known key replaces the value where it stands, while setObjectAtEnd() also moves
// the key. With a moved behind c the values read 2, 3, 11.
TEST(OrderedDictionary, StoringKeepsOrMovesPositions)
{
    OrderedDictionary<> dictionary = abc();
    dictionary.setObject(10, s("a"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("a"), s("b"), s("c")}));
    EXPECT_EQ(dictionary.objectForKey(s("a")), QVariant(10));

    dictionary.setObjectAtEnd(11, s("a"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("b"), s("c"), s("a")}));
    EXPECT_EQ(dictionary.allValues(), QVariantList({2, 3, 11}));

    dictionary.setObjectAtEnd(4, s("d"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("b"), s("c"), s("a"), s("d")}));
    EXPECT_EQ(dictionary.count(), 4);
}

// An existing key is taken out before the index is applied. For a at 2 the others are b and c, so
// 2 is the place after c, the last one allowed. For a at 1 it lands between them.
TEST(OrderedDictionary, InsertingAtAnIndex)
{
    struct Case {
        const char* key;
        qsizetype index;
        QStringList expected;
    };
    const Case cases[] = {
        {"c", 0, {s("c"), s("a"), s("b")}},        // an existing key moves to the front
        {"a", 2, {s("b"), s("c"), s("a")}},        // the index counts without the key itself
        {"a", 1, {s("b"), s("a"), s("c")}},
        {"x", 1, {s("a"), s("x"), s("b"), s("c")}},  // a new key is an insertion
        {"x", 3, {s("a"), s("b"), s("c"), s("x")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << " at " << c.index);
        OrderedDictionary<> dictionary = abc();
        dictionary.insertObject(99, s(c.key), c.index);
        EXPECT_EQ(dictionary.allKeys(), c.expected);
        EXPECT_EQ(dictionary.objectForKey(s(c.key)), QVariant(99));
        // A moved key must not be counted twice: the count is 3 for a and c, and 4 for the new key
        // x.
        EXPECT_EQ(dictionary.count(), c.expected.size());
    }
}

// The highest index allowed is the number of other keys. For a that is 2, so 3 is refused although
// the dictionary holds three entries; for x it is 3, so 4 is refused. The check has to come before
// the old entry is taken out, or a refused move would lose the key.
TEST(OrderedDictionary, InsertingBeyondTheEndIsRefusedAndKeepsTheKey)
{
    for (const auto& [key, index] : {std::pair{"a", qsizetype{3}}, std::pair{"x", qsizetype{4}}, std::pair{"b", qsizetype{-1}}}) {
        SCOPED_TRACE(testing::Message() << key << " at " << index);
        OrderedDictionary<> dictionary = abc();
        LogCapture log;
        dictionary.insertObject(99, s(key), index);
        EXPECT_EQ(dictionary.allKeys(), QStringList({s("a"), s("b"), s("c")}));
        EXPECT_EQ(dictionary.allValues(), QVariantList({1, 2, 3}));
        EXPECT_EQ(log.messages(TLogLevel::Error).size(), 1);
    }
}

TEST(OrderedDictionary, Removing)
{
    OrderedDictionary<> dictionary = abc();
    // Removing an unknown key changes nothing.
    dictionary.removeObject(s("zz"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("a"), s("b"), s("c")}));

    dictionary.removeObject(s("b"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("a"), s("c")}));
    EXPECT_FALSE(dictionary.objectForKey(s("b")).has_value());
    // Later keys close the gap, so c goes from index 2 to 1.
    EXPECT_EQ(dictionary.indexOfKey(s("c")), 1);
    EXPECT_FALSE(dictionary.containsKey(s("b")));
    EXPECT_TRUE(dictionary.containsKey(s("c")));

    // The subscript form removes on nullopt and otherwise stores, with a new key going to the end.
    dictionary.setObjectForKeyedSubscript(std::nullopt, s("a"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("c")}));
    dictionary.setObjectForKeyedSubscript(QVariant(5), s("e"));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("c"), s("e")}));

    dictionary.removeAllObjects();
    EXPECT_FALSE(dictionary.containsKey(s("c")));
    EXPECT_EQ(dictionary.count(), 0);
    EXPECT_TRUE(dictionary.allKeys().isEmpty());
    EXPECT_FALSE(dictionary.objectForKey(s("c")).has_value());
}

TEST(OrderedDictionary, PositionsAndValues)
{
    OrderedDictionary<> dictionary = abc();
    // Gives a and d the same value, so that the search by value has two positions to find.
    dictionary.setObject(1, s("d"));
    EXPECT_EQ(dictionary.keyAtIndex(1), s("b"));
    EXPECT_EQ(dictionary.objectAtIndex(2), QVariant(3));
    EXPECT_EQ(dictionary.indexOfKey(s("c")), 2);
    EXPECT_EQ(dictionary.indexOfKey(s("nope")), -1);
    EXPECT_EQ(dictionary.indexesOfObject(1), QList<qsizetype>({0, 3}));
    EXPECT_EQ(dictionary.indexesOfObject(1.0), QList<qsizetype>({0, 3}));  // equal numbers of another type
    EXPECT_TRUE(dictionary.indexesOfObject(7).isEmpty());
    EXPECT_EQ(dictionary.firstKey(), s("a"));
    EXPECT_EQ(dictionary.lastKey(), s("d"));
    EXPECT_EQ(dictionary.firstValue(), QVariant(1));
    EXPECT_EQ(dictionary.lastValue(), QVariant(1));
}

// The optional tells whether the key exists and the QVariant inside it whether the value is valid.
// Testing only the value would make this entry look absent.
TEST(OrderedDictionary, StoredInvalidValueIsNotAbsence)
{
    OrderedDictionary<> dictionary;
    dictionary.setObject(QVariant(), s("empty"));
    const std::optional<QVariant> value = dictionary.objectForKey(s("empty"));
    ASSERT_TRUE(value.has_value());
    EXPECT_FALSE(value->isValid());
    EXPECT_EQ(dictionary.count(), 1);
}

TEST(OrderedDictionary, EmptyAnswersNothingWithoutLogging)
{
    // The constructor argument adds no entries: the dictionary still answers as an empty one.
    const OrderedDictionary<> dictionary(8);
    LogCapture log;
    EXPECT_FALSE(dictionary.firstKey().has_value());
    EXPECT_FALSE(dictionary.lastKey().has_value());
    EXPECT_FALSE(dictionary.firstValue().has_value());
    EXPECT_FALSE(dictionary.lastValue().has_value());
    EXPECT_FALSE(dictionary.objectForKey(s("a")).has_value());
    EXPECT_TRUE(dictionary.allValues().isEmpty());
    EXPECT_TRUE(log.empty());
}

// The index 1 << 40 does not fit in 32 bits. Cut down to an int it would become 0 and wrongly
// return the first entry.
TEST(OrderedDictionary, PositionsOutOfRangeAreLoggedNotFatal)
{
    const OrderedDictionary<> dictionary = abc();
    for (const qsizetype index : {qsizetype{3}, qsizetype{-1}, qsizetype{1} << 40}) {
        SCOPED_TRACE(index);
        LogCapture log;
        EXPECT_TRUE(dictionary.keyAtIndex(index).isNull());
        EXPECT_FALSE(dictionary.objectAtIndex(index).isValid());
        // One line for each of the two accessors.
        EXPECT_EQ(log.messages(TLogLevel::Error).size(), 2);
    }
}

// Seven calls get a null key but five lines are expected, in call order, because indexOfKey() and
// containsKey() answer without logging.
TEST(OrderedDictionary, NullKeysAreLoggedAndChangeNothing)
{
    OrderedDictionary<> dictionary = abc();
    LogCapture log;
    dictionary.setObject(s("v1"), QString());
    dictionary.setObjectAtEnd(s("v2"), QString());
    dictionary.insertObject(s("v3"), QString(), 0);
    dictionary.removeObject(QString());
    EXPECT_FALSE(dictionary.objectForKey(QString()).has_value());
    EXPECT_EQ(dictionary.indexOfKey(QString()), -1);
    EXPECT_FALSE(dictionary.containsKey(QString()));  // asked without a log line, like indexOfKey
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList({s("Error: OrderedDictionary given a nil key when trying to store: v1"),
                           s("Error: OrderedDictionary given a nil key when trying to store: v2"),
                           s("Error: OrderedDictionary given a nil key when trying to store: v3"),
                           s("Error: OrderedDictionary given a nil key when trying to remove an object"),
                           s("Error: OrderedDictionary given a nil key when trying to retrieve an object")}));
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("a"), s("b"), s("c")}));

    // The empty text is a key like any other; only the null one is "no key".
    dictionary.setObject(4, s(""));
    // The empty key is new, so it goes behind a, b and c.
    EXPECT_EQ(dictionary.indexOfKey(s("")), 3);
    EXPECT_TRUE(dictionary.containsKey(s("")));
}

TEST(OrderedDictionary, CopiesAreIndependent)
{
    OrderedDictionary<> source = abc();
    OrderedDictionary<> copy = source;
    EXPECT_EQ(copy.allKeys(), source.allKeys());
    EXPECT_EQ(copy.allValues(), source.allValues());

    // Changes both the order and the contents of the copy, so a key list or a value table shared
    // with the source would show.
    copy.setObjectAtEnd(9, s("a"));
    copy.removeObject(s("b"));
    EXPECT_EQ(source.allKeys(), QStringList({s("a"), s("b"), s("c")}));
    EXPECT_EQ(source.allValues(), QVariantList({1, 2, 3}));
    EXPECT_EQ(copy.allKeys(), QStringList({s("c"), s("a")}));
}

// Copying the dictionary copies the shared pointers and not the integers behind them, so the 5
// written through the source is read through the copy.
TEST(OrderedDictionary, CopiesShareTypedValues)
{
    OrderedDictionary<QString, std::shared_ptr<int>> source;
    source.setObject(std::make_shared<int>(1), s("one"));
    const OrderedDictionary<QString, std::shared_ptr<int>> copy = source;
    **source.objectForKey(s("one")) = 5;
    EXPECT_EQ(**copy.objectForKey(s("one")), 5);
    EXPECT_EQ(copy.objectForKey(s("one")), source.objectForKey(s("one")));
}

TEST(OrderedDictionary, PointerKeysTreatNullAsNoKey)
{
    const auto first = std::make_shared<int>(1);
    const auto second = std::make_shared<int>(2);
    OrderedDictionary<std::shared_ptr<int>, QString> dictionary;
    // Stored in the opposite order of the numbers pointed to, so the sort below has something to
    // swap.
    dictionary.setObject(s("x"), second);
    dictionary.setObject(s("y"), first);
    EXPECT_EQ(dictionary.indexOfKey(first), 1);
    EXPECT_TRUE(dictionary.containsKey(first));
    EXPECT_FALSE(dictionary.containsKey(nullptr));
    // The comparison dereferences both keys without a check. That holds because a null key is
    // refused on storing.
    dictionary.sortKeys([](const std::shared_ptr<int>& a, const std::shared_ptr<int>& b) { return *a < *b; });
    EXPECT_EQ(dictionary.keyAtIndex(0), first);

    LogCapture log;
    dictionary.setObject(s("z"), nullptr);
    EXPECT_EQ(dictionary.count(), 2);
    EXPECT_EQ(log.messages(), QStringList({s("Error: OrderedDictionary given a nil key when trying to store: z")}));
}

TEST(OrderedDictionary, SortingReordersKeysStably)
{
    OrderedDictionary<> dictionary;
    for (const char* key : {"b2", "a1", "c1", "a2", "b1"}) {
        // The value is the digit at the end of the key, so b2 holds 2. After sorting this shows
        // whether values still belong to their keys.
        dictionary.setObject(s(key).right(1).toInt(), s(key));
    }
    // By first letter only, so keys with the same letter keep their order.
    dictionary.sortKeys([](const QString& a, const QString& b) { return a.at(0) < b.at(0); });
    // b2 stays before b1 because it was stored first; an unstable sort could swap them.
    EXPECT_EQ(dictionary.allKeys(), QStringList({s("a1"), s("a2"), s("b2"), s("b1"), s("c1")}));
    EXPECT_EQ(dictionary.allValues(), QVariantList({1, 2, 2, 1, 1}));
    EXPECT_EQ(dictionary.objectForKey(s("b2")), QVariant(2));
}

TEST(OrderedDictionary, Description)
{
    OrderedDictionary<> dictionary;
    EXPECT_EQ(dictionary.description(), s("{\n}\n"));

    dictionary.setObject(s("text"), s("name"));
    dictionary.setObject(1.5, s("level"));
    EXPECT_EQ(dictionary.description(), s("{\n    name = text;\n    level = 1.5;\n}\n"));
    // Each level adds four spaces to every line, the braces included.
    EXPECT_EQ(dictionary.description(1), s("    {\n        name = text;\n        level = 1.5;\n    }\n"));

    OrderedDictionary<> nested;
    nested.setObject(QVariantList({1, s("two")}), s("list"));
    // The list inside is printed from column zero and not indented to the depth of its entry.
    EXPECT_EQ(nested.description(), s("{\n    list = (\n    1,\n    two\n);\n}\n"));
}
