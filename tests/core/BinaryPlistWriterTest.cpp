/*
 * Writes values as binary property lists and checks what readers get back. Two paths are covered:
 * variants go through OrvPropertyList in both directions, and a tree built node by node is parsed
 * by libplist, a reader independent of the writer. On both paths OrvBinaryPlistCheck looks at the
 * bytes before they are parsed, so a malformed file is reported as such and not just as a wrong
 * value.
 */
#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvBinaryPlistWriter.h"
#include "core/OrvPropertyList.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// Failures are recorded without stopping the test, because gtest's ASSERT macros need a function
// that returns void. The invalid variant returned instead then fails the caller's comparison too.
QVariant roundTrip(const QVariant& value)
{
    const OrvResult<QByteArray> data = OrvPropertyList::binaryData(value);
    if (!data) {
        ADD_FAILURE() << "not written";
        return {};
    }
    EXPECT_EQ(OrvBinaryPlistCheck::problemWith(*data), QString());
    const OrvResult<QVariant> read = OrvPropertyList::fromData(*data);
    if (!read) {
        ADD_FAILURE() << "not read back";
        return {};
    }
    return *read;
}

// The numbers are all different, so the sharing of equal values can't shrink the list:
// numbered(300) really needs more than 256 objects.
QVariantList numbered(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i) {
        list.append(i);
    }
    return list;
}

}  // namespace

// The widths the format picks change at these sizes: integer bytes, the inline length
// of a marker (15), and the sizes of references and offsets.
TEST(BinaryPlistWriter, ValuesAtEveryWidthBoundaryReadBack)
{
    // The integers sit on both sides of each step: 255 is the last that fits one byte and 256 the
    // first that needs two. The text lengths do the same for the marker, with 14 held inline and
    // 15 needing a separate length.
    const struct {
        const char* name;
        QVariant value;
    } cases[] = {
        {"zero", qlonglong{0}},
        {"one byte", qlonglong{255}},
        {"two bytes", qlonglong{256}},
        {"two bytes full", qlonglong{65535}},
        {"four bytes", qlonglong{65536}},
        {"four bytes full", qlonglong{0xFFFFFFFFLL}},
        {"eight bytes", qlonglong{0x100000000LL}},
        {"largest", std::numeric_limits<qlonglong>::max()},
        {"minus one", qlonglong{-1}},
        {"smallest", std::numeric_limits<qlonglong>::min()},
        {"real", -0.125},
        {"false", false},
        {"true", true},
        {"empty text", QString()},
        {"text of 14", QString(14, u'a')},
        {"text of 15", QString(15, u'b')},
        {"text of 300", QString(300, u'c')},
        {"unicode with surrogates", QStringLiteral("\u00e9t\u00e9 \U0001F3AD \u2014 fin")},
        {"unicode of 15 units", QString(15, QChar(0x00e9))},
        {"data of 15", QByteArray(15, '\xff')},
        {"empty data", QByteArray()},
        {"empty list", QVariantList{}},
        {"empty dictionary", QVariantMap{}},
        {"list of 15", numbered(15)},
        {"list past one-byte references", numbered(300)},
        {"list past two-byte references", numbered(70000)},
        {"nested", QVariantMap{{QStringLiteral("\u00e4"), QVariantList{QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}},
                               {QStringLiteral("k"), QStringLiteral("k")}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Inside a list the value is reached through a reference and has a neighbour, so an entry
        // that spoils the object beside it is caught as well.
        const QVariant read = roundTrip(QVariantList{entry.value, QStringLiteral("after")});
        EXPECT_EQ(read, QVariant(QVariantList{entry.value, QStringLiteral("after")}));
    }
}

TEST(BinaryPlistWriter, EqualValuesAreWrittenOnce)
{
    // Written out a thousand times, this text alone would take at least 200,000 bytes. A result
    // under 20,000 is therefore possible only if it is shared.
    const QString text(200, u'x');
    QVariantList repeated;
    for (int i = 0; i < 1000; ++i) {
        repeated.append(QVariantMap{{QStringLiteral("label"), text}, {QStringLiteral("number"), 123456789}});
    }
    const OrvResult<QByteArray> data = OrvPropertyList::binaryData(repeated);
    ASSERT_TRUE(data);
    EXPECT_LT(data->size(), 20000);
    EXPECT_EQ(roundTrip(repeated), QVariant(repeated));
}

namespace {

// Frees the whole tree. Nodes obtained from it are borrowed and must not be freed on their own.
struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};

// The value stays 0 if the item is missing or is no UID. None of the numbers expected below is 0,
// so such an item fails the comparison.
std::uint64_t uidAt(plist_t array, std::uint32_t index)
{
    std::uint64_t value = 0;
    plist_get_uid_val(plist_array_get_item(array, index), &value);
    return value;
}

}  // namespace

// Archives set a key again when a reference is resolved late, name objects by UIDs from
// zero to far past the object count, and may hold texts with a zero inside.
TEST(BinaryPlistWriter, TreeKeepsKeyPlacesUidsAndTextsAsTheFormatReadsThem)
{
    OrvBinaryPlistTree tree;
    const OrvBinaryPlistTree::Node dict = tree.dictionary();
    tree.set(dict, QStringLiteral("late"), tree.uid(0));
    // The explicit length of 7 (3 + 1 + 3) keeps the zero and what follows it. Without it the
    // conversion would stop after "cut".
    tree.set(dict, QStringLiteral("name"), tree.text(QString::fromUtf8("cut\0off", 7)));
    const OrvBinaryPlistTree::Node uids = tree.array();
    for (const std::uint64_t value : {std::uint64_t{3}, std::uint64_t{1} << 20, std::uint64_t{3}, std::uint64_t{70000}}) {
        tree.append(uids, tree.uid(value));
    }
    tree.set(dict, QStringLiteral("uids"), uids);
    // The second set must replace UID 0 by 5 in the first place of the dictionary, neither moving
    // the key to the end nor adding a fourth entry.
    tree.set(dict, QStringLiteral("late"), tree.uid(5));
    // Equal values give the same node, but an integer and a UID with the same number are different
    // objects and must not be merged.
    EXPECT_EQ(tree.uid(3), tree.uid(3));
    EXPECT_EQ(tree.text(QStringLiteral("same")), tree.text(QStringLiteral("same")));
    EXPECT_NE(tree.integer(3), tree.uid(3));

    const QByteArray data = tree.binaryData(dict);
    EXPECT_EQ(OrvBinaryPlistCheck::problemWith(data), QString());
    plist_t parsed = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &parsed);
    ASSERT_NE(parsed, nullptr);
    const std::unique_ptr<void, PlistFree> holder(parsed);
    ASSERT_EQ(plist_dict_get_size(parsed), 3u);
    plist_dict_iter iter = nullptr;
    plist_dict_new_iter(parsed, &iter);
    char* first = nullptr;
    plist_t firstValue = nullptr;
    plist_dict_next_item(parsed, iter, &first, &firstValue);
    // The iterator and the key string belong to the caller and are released with free. The value
    // still belongs to the parsed tree.
    std::free(iter);
    EXPECT_STREQ(first, "late");
    std::free(first);
    std::uint64_t late = 0;
    plist_get_uid_val(firstValue, &late);
    EXPECT_EQ(late, 5u);
    EXPECT_STREQ(plist_get_string_ptr(plist_dict_get_item(parsed, "name"), nullptr), "cut");
    plist_t read = plist_dict_get_item(parsed, "uids");
    ASSERT_EQ(plist_array_get_size(read), 4u);
    EXPECT_EQ(uidAt(read, 0), 3u);
    EXPECT_EQ(uidAt(read, 1), std::uint64_t{1} << 20);
    EXPECT_EQ(uidAt(read, 2), 3u);
    EXPECT_EQ(uidAt(read, 3), 70000u);
}
