// Archives arrive from files, the pasteboard and the network: every malformed one must be
// refused with an error, never crash, hang or build a broken value.
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNSKeyedUnarchiver.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <utility>

using tovratest::LogCapture;

namespace {

// Builders for hand-made property lists.
plist_t uid(uint64_t value) { return plist_new_uid(value); }
plist_t str(const char* text) { return plist_new_string(text); }
// A negative value is passed on as its 64-bit pattern, so -2 goes in as 2^64 - 2. The test with
// integer keys relies on that reading back as -2.
plist_t integer(int64_t value) { return plist_new_uint(static_cast<uint64_t>(value)); }
// Each item becomes the property of the array, as values do in dict below. A node may therefore be
// put into one container only, and freeing the root frees the whole tree.
plist_t arr(std::initializer_list<plist_t> items)
{
    plist_t array = plist_new_array();
    for (plist_t item : items) {
        plist_array_append_item(array, item);
    }
    return array;
}
plist_t dict(std::initializer_list<std::pair<const char*, plist_t>> items)
{
    plist_t d = plist_new_dict();
    for (const auto& [key, value] : items) {
        plist_dict_set_item(d, key, value);
    }
    return d;
}
// Builds the record that an object's "$class" reference points at. The chain runs from the class
// itself up to its base, and each name in it gets a string node of its own because the array takes
// ownership.
plist_t classDict(const char* name, std::initializer_list<const char*> chain)
{
    plist_t classes = plist_new_array();
    for (const char* c : chain) {
        plist_array_append_item(classes, str(c));
    }
    return dict({{"$classname", str(name)}, {"$classes", classes}});
}

// Consumes root: the tree is freed here, so the caller must not touch it or its children
// afterwards. The bytes are copied into the QByteArray before the buffer from plist_to_bin is
// released.
QByteArray toBinary(plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    QByteArray data(bytes, static_cast<qsizetype>(length));
    std::free(bytes);
    plist_free(root);
    return data;
}

// A keyed archive with the given objects (the "$null" entry comes first by itself) and a
// root reference.
QByteArray keyedArchive(std::initializer_list<plist_t> objects, plist_t rootReference = uid(1))
{
    plist_t all = plist_new_array();
    // Takes index 0, so the first object passed in is uid 1, which is also the default root, the
    // second is uid 2, and so on. The hand-written references in the tests count this way.
    plist_array_append_item(all, str("$null"));
    for (plist_t object : objects) {
        plist_array_append_item(all, object);
    }
    return toBinary(dict({{"$archiver", str("NSKeyedArchiver")},
                          {"$version", integer(100000)},
                          {"$top", dict({{"root", rootReference}})},
                          {"$objects", all}}));
}

// A binary property list written by hand: objects given as raw bytes, one-byte offsets
// and object references.
QByteArray rawBinaryPlist(const std::vector<QByteArray>& objects, uint64_t claimedCount = 0, uint64_t top = 0)
{
    QByteArray data("bplist00");
    std::vector<uint64_t> offsets;
    for (const QByteArray& object : objects) {
        // Taken before the object is appended, so it is where the object starts, counted from the
        // first header byte. The first object is at offset 8.
        offsets.push_back(static_cast<uint64_t>(data.size()));
        data += object;
    }
    const uint64_t tableOffset = static_cast<uint64_t>(data.size());
    // Picks a width that can hold tableOffset, which is larger than the offset of any object
    // before it. The case with 100000 objects puts the table at 8 + 99999 * 3 + 1 = 300006, so its
    // offsets take 4 bytes.
    const int offsetSize = tableOffset > 0xFFFF ? 4 : (tableOffset > 0xFF ? 2 : 1);
    for (uint64_t offset : offsets) {
        // Writes the high byte first: with a width of 2, offset 0x0123 becomes 01 23.
        for (int b = offsetSize - 1; b >= 0; --b) {
            data += static_cast<char>((offset >> (8 * b)) & 0xFF);
        }
    }
    // The last 32 bytes tell a reader how to find everything else: two width bytes at 6 and 7,
    // then three 8-byte numbers with the high byte first. Bytes not set below stay zero.
    QByteArray trailer(32, '\0');
    trailer[6] = static_cast<char>(offsetSize);
    // The width of an object reference follows the real number of objects, not claimedCount.
    // Callers write references into their raw bytes themselves, so they must use the same width:
    // one byte for up to 255 objects, two beyond that.
    trailer[7] = static_cast<char>(objects.size() > 0xFF ? 2 : 1);
    auto put = [&trailer](int at, uint64_t value) {
        for (int b = 0; b < 8; ++b) {
            trailer[at + b] = static_cast<char>((value >> (8 * (7 - b))) & 0xFF);
        }
    };
    // Zero stands for "use the true count", so this helper cannot make a list that claims to have
    // no objects while it holds some.
    put(8, claimedCount != 0 ? claimedCount : objects.size());
    put(16, top);
    put(24, tableOffset);
    return data + trailer;
}

// Allow list for the tests that are not about the list itself, so that a refusal there comes from
// the malformed data. "NoSuchClass" in the table below is deliberately absent from it.
const QSet<QString> plainClasses{QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSArray"),
                                 QStringLiteral("NSDictionary"), QStringLiteral("NSData"), QStringLiteral("NSDate")};

// One row of the table below. The data comes from a function, so each input is built only when its
// turn comes, and the name is what a failed check prints.
struct MalformedCase {
    const char* name;
    std::function<QByteArray()> make;
};

}  // namespace

// Sends each row through the same decode and expects the same outcome: an invalid value, a message
// in the unarchiver's error domain and exactly one logged error. A new kind of damage needs only a
// new row.
TEST(MalformedArchive, EveryMalformedInputIsRefusedWithAnError)
{
    // A well-formed archive for the truncation rows to cut pieces from. Those rows hold it by
    // reference, as others hold arrayClass, which works because the table is used up within this
    // test.
    const QByteArray valid = OrvKeyedArchiver::archivedData(QVariantMap{{QStringLiteral("a"), QVariantList{1, QStringLiteral("x")}}});
    const char* arrayClass = "NSMutableArray";
    const std::vector<MalformedCase> cases = {
        {"empty data", [] { return QByteArray(); }},
        {"text", [] { return QByteArray("not an archive at all, just words"); }},
        {"truncated to the header", [&] { return valid.left(8); }},
        {"truncated in the middle", [&] { return valid.left(valid.size() / 2); }},
        {"trailer cut by one byte", [&] { return valid.left(valid.size() - 1); }},
        {"a property list that is not an archive", [] { return toBinary(arr({str("a")})); }},
        {"objects missing", [] { return toBinary(dict({{"$top", dict({{"root", uid(1)}})}})); }},
        {"top is not a dictionary",
         [] { return toBinary(dict({{"$top", arr({})}, {"$objects", arr({str("$null")})}})); }},
        {"wrong archiver", [] { return toBinary(dict({{"$archiver", str("Other")}, {"$top", dict({})}, {"$objects", arr({})}})); }},
        {"root refers past the objects", [] { return keyedArchive({str("x")}, uid(99)); }},
        {"root is not a reference", [] { return keyedArchive({str("x")}, str("x")); }},
        {"object without a class", [] { return keyedArchive({dict({{"NS.objects", arr({})}})}); }},
        {"class reference to a string", [] { return keyedArchive({dict({{"$class", uid(1)}})}); }},
        {"class name is a number", [] { return keyedArchive({dict({{"$class", uid(2)}}), dict({{"$classname", integer(5)}})}); }},
        {"array contains itself",
         [&] { return keyedArchive({dict({{"$class", uid(2)}, {"NS.objects", arr({uid(1)})}}), classDict(arrayClass, {arrayClass, "NSArray", "NSObject"})}); }},
        {"two arrays contain each other",
         [&] {
             // uid 1 holds uid 2 and uid 2 holds uid 1, with both using the class record at uid 3.
             // The loop closes only at the second step, so comparing an object with its direct
             // parent would not find it.
             return keyedArchive({dict({{"$class", uid(3)}, {"NS.objects", arr({uid(2)})}}), dict({{"$class", uid(3)}, {"NS.objects", arr({uid(1)})}}),
                                  classDict(arrayClass, {arrayClass, "NSArray", "NSObject"})});
         }},
        {"array elements are not references",
         [&] { return keyedArchive({dict({{"$class", uid(2)}, {"NS.objects", arr({str("x")})}}), classDict(arrayClass, {arrayClass, "NSArray", "NSObject"})}); }},
        {"array elements are a string",
         [&] { return keyedArchive({dict({{"$class", uid(2)}, {"NS.objects", str("x")}}), classDict(arrayClass, {arrayClass, "NSArray", "NSObject"})}); }},
        {"dictionary keys and objects differ in count",
         [] {
             // One key stands against no objects, so pairing them by index would read past the end
             // of the shorter list.
             return keyedArchive({dict({{"$class", uid(2)}, {"NS.keys", arr({uid(3)})}, {"NS.objects", arr({})}}),
                                  classDict("NSDictionary", {"NSDictionary", "NSObject"}), str("k")});
         }},
        {"dictionary key is a real number",
         [] {
             // The real number at uid 3 serves as both key and object, so the two lists agree in
             // length and only the type of the key is wrong. Integer keys, in contrast, are
             // accepted, as a later test shows.
             return keyedArchive({dict({{"$class", uid(2)}, {"NS.keys", arr({uid(3)})}, {"NS.objects", arr({uid(3)})}}),
                                  classDict("NSDictionary", {"NSDictionary", "NSObject"}), plist_new_real(7.5)});
         }},
        {"date without a time", [] { return keyedArchive({dict({{"$class", uid(2)}}), classDict("NSDate", {"NSDate", "NSObject"})}); }},
        {"date far out of range",
         [] { return keyedArchive({dict({{"$class", uid(2)}, {"NS.time", plist_new_real(1e300)}}), classDict("NSDate", {"NSDate", "NSObject"})}); }},
        {"unknown class", [] { return keyedArchive({dict({{"$class", uid(2)}}), classDict("NoSuchClass", {"NoSuchClass", "NSObject"})}); }},
        {"property list that contains itself", [] { return rawBinaryPlist({QByteArray("\xA1\x00", 2)}); }},
        {"object count far beyond the data", [] { return rawBinaryPlist({QByteArray("\x08", 1)}, uint64_t{1} << 40); }},
        {"array claiming 2^60 elements", [] { return rawBinaryPlist({QByteArray("\xAF\x13\x10\x00\x00\x00\x00\x00\x00\x00", 10)}); }},
        {"string running past the data", [] { return rawBinaryPlist({QByteArray("\x5F\x10\xFF" "abc", 6)}); }},
        {"top object out of range", [] { return rawBinaryPlist({QByteArray("\x08", 1)}, 0, 5); }},
        {"unknown marker", [] { return rawBinaryPlist({QByteArray("\x90", 1)}); }},
        {"dictionary key with a zero byte",
         [] { return rawBinaryPlist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x53" "a\x00" "b", 4), QByteArray("\x08", 1)}); }},
        {"dictionary key that is a number",
         [] { return rawBinaryPlist({QByteArray("\xD1\x01\x02", 3), QByteArray("\x10\x07", 2), QByteArray("\x08", 1)}); }},
        {"properties nested 100000 deep",
         [] {
             std::vector<QByteArray> objects;
             const int depth = 100000;
             for (int i = 0; i < depth; ++i) {
                 if (i + 1 < depth) {
                     QByteArray object("\xA1", 1);
                     object += static_cast<char>(((i + 1) >> 8) & 0xFF);
                     object += static_cast<char>((i + 1) & 0xFF);
                     objects.push_back(object);
                 } else {
                     objects.push_back(QByteArray("\x08", 1));
                 }
             }
             return rawBinaryPlist(objects);
         }},
        {"a few objects that expand to billions",
         [] {
             // Each array holds its successor twice: 64 arrays describe 2^64 nodes once copied.
             std::vector<QByteArray> objects;
             // The 64 arrays and the closing scalar make 65 objects, so references take one byte
             // and i + 1 fits. The last array, at index 63, points at index 64, which is the
             // scalar appended after the loop. No array refers back, so a check for cycles alone
             // would let this through, although the objects fill only 193 bytes.
             for (int i = 0; i < 64; ++i) {
                 QByteArray object("\xA2", 1);
                 object += static_cast<char>(i + 1);
                 object += static_cast<char>(i + 1);
                 objects.push_back(object);
             }
             objects.push_back(QByteArray("\x08", 1));
             return rawBinaryPlist(objects);
         }},
    };

    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so that the count of errors below belongs to this row alone.
        LogCapture capture;
        OrvError error;
        const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(c.make(), plainClasses, &error);
        EXPECT_FALSE(decoded.isValid());
        EXPECT_FALSE(error.message().isEmpty());
        EXPECT_EQ(error.domain(), OrvKeyedUnarchiver::errorDomain());
        const QStringList errors = capture.messages(TLogLevel::Error);
        // Has to be an ASSERT, because first() below needs a non-empty list. A failure here ends
        // the whole test, so the rows after it are not run.
        ASSERT_EQ(errors.size(), 1) << errors.join(QLatin1Char('\n')).toStdString();
        // Either prefix will do, so the table does not fix whether a row fails while the archive
        // is opened or while its root is decoded.
        EXPECT_TRUE(errors.first().startsWith(QStringLiteral("Error: failed to create unarchiver. "))
                    || errors.first().startsWith(QStringLiteral("Error: failed to decode object. ")))
            << errors.first().toStdString();
    }
}

TEST(MalformedArchive, ObjectsNestedTooDeepAreRefused)
{
    // Each array holds the next; only the last is empty.
    const int depth = OrvKeyedUnarchiver::maximumDepth + 10;
    // Filled by hand because keyedArchive takes a braced list, whose length is fixed when
    // compiling, while this one depends on maximumDepth.
    plist_t objects = plist_new_array();
    plist_array_append_item(objects, str("$null"));
    // Index 0 is "$null" and the arrays take 1 to depth, so the class record lands at depth + 1.
    // If depth were 110, the arrays would be uid 1 to 110 and the class uid 111. The record must
    // therefore be appended directly after the loop.
    const uint64_t classUid = static_cast<uint64_t>(depth) + 1;
    for (int i = 1; i <= depth; ++i) {
        plist_t elements = i < depth ? arr({uid(static_cast<uint64_t>(i) + 1)}) : arr({});
        plist_array_append_item(objects, dict({{"$class", uid(classUid)}, {"NS.objects", elements}}));
    }
    plist_array_append_item(objects, classDict("NSArray", {"NSArray", "NSObject"}));
    const QByteArray data = toBinary(dict({{"$archiver", str("NSKeyedArchiver")}, {"$top", dict({{"root", uid(1)}})}, {"$objects", objects}}));

    OrvError error;
    EXPECT_FALSE(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, plainClasses, &error).isValid());
    // Looks for the reason too, since a mistake in the hand-made archive would also give an
    // invalid value and let the check above pass.
    EXPECT_TRUE(error.message().contains(QStringLiteral("nested"))) << error.message().toStdString();
}

TEST(MalformedArchive, DictionariesKeyedByIntegersReadWithTextKeys)
{
    // uid 1 is the dictionary and uid 2 its class. The keys at uid 3 and 4 are the integers 1 and
    // -2, and both entries point at the one string at uid 5. The integers come back as the texts
    // "1" and "-2", since a QVariantMap can only have string keys.
    const QByteArray data = keyedArchive({dict({{"$class", uid(2)}, {"NS.keys", arr({uid(3), uid(4)})}, {"NS.objects", arr({uid(5), uid(5)})}}),
                                          classDict("NSDictionary", {"NSDictionary", "NSObject"}), integer(1), integer(-2), str("v")});
    OrvError error;
    EXPECT_EQ(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, plainClasses, &error),
              QVariant(QVariantMap{{QStringLiteral("1"), QStringLiteral("v")}, {QStringLiteral("-2"), QStringLiteral("v")}}))
        << error.message().toStdString();
}

// uid 1 lists uid 3 twice, and uid 3 lists the string at uid 4. Refusing any object that was met
// before would stop cycles but also this archive, so only a reference to an object still being
// decoded may count as a cycle.
TEST(MalformedArchive, SharedObjectsAreDecodedOnce)
{
    // Two references to one array: allowed, and read back as equal values.
    const QByteArray data = keyedArchive({dict({{"$class", uid(2)}, {"NS.objects", arr({uid(3), uid(3)})}}),
                                          classDict("NSArray", {"NSArray", "NSObject"}),
                                          dict({{"$class", uid(2)}, {"NS.objects", arr({uid(4)})}}), str("shared")});
    OrvError error;
    const QVariant decoded = OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, plainClasses, &error);
    const QVariantList inner{QStringLiteral("shared")};
    EXPECT_EQ(decoded, QVariant(QVariantList{inner, inner}));
}

TEST(MalformedArchive, SecureDecodingRefusesClassesOutsideTheAllowList)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariantList{QStringLiteral("a"), QByteArray("b")});

    LogCapture capture;
    OrvError error;
    // The archived list is an NSMutableArray, as the second decode shows, yet naming NSArray here
    // is enough to admit it. Decoding then gets as far as the NSData element, so the list applies
    // to nested objects and not just to the root.
    const QSet<QString> noData{QStringLiteral("NSArray"), QStringLiteral("NSString")};
    EXPECT_FALSE(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, noData, &error).isValid());
    EXPECT_EQ(error.code(), OrvKeyedUnarchiver::UnexpectedClass);
    // Read before the next decode, which fails as well and would log an error of its own. The
    // expected text also needs the allowed names in a fixed order, which a QSet does not give by
    // itself.
    EXPECT_EQ(capture.messages(TLogLevel::Error),
              QStringList{QStringLiteral("Error: failed to decode object. value for key 'root' was of unexpected class 'NSData'. "
                                         "Allowed classes are 'NSArray, NSString'.")});

    // The root itself outside the list.
    EXPECT_FALSE(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, {QStringLiteral("NSString")}, &error).isValid());
    // The message names the class stored in the archive, not the NSArray it derives from.
    EXPECT_TRUE(error.message().contains(QStringLiteral("'NSMutableArray'")));

    // Insecure decoding takes any known class.
    EXPECT_EQ(OrvNSKeyedUnarchiver::unarchiveObjectFromData(data, false, {}, nullptr, &error),
              QVariant(QVariantList{QStringLiteral("a"), QByteArray("b")}));
}

TEST(MalformedArchive, ScalarsOfTheWrongTypeOrRangeFailTheDecoding)
{
    // Unlike MalformedCase this holds a finished node. The loop puts it into a tree that toBinary
    // frees, so each row can be used only once.
    struct ScalarCase {
        const char* name;
        plist_t value;
        std::function<void(OrvKeyedUnarchiver&)> decode;
    };
    // Each value misses what is asked for in one way. 2^40 is beyond the int32 limit of
    // 2147483647, 1e30 is beyond the int64 limit of about 9.2e18, and NaN has no integer value.
    // The others are of a different kind altogether: the string "12" is not parsed as a number,
    // and an object must be a reference, not a bare 3.
    const std::vector<ScalarCase> cases = {
        {"int32 too large", integer(int64_t{1} << 40), [](OrvKeyedUnarchiver& u) { u.decodeInt32(QStringLiteral("v")); }},
        {"int32 too small", integer(-(int64_t{1} << 40)), [](OrvKeyedUnarchiver& u) { u.decodeInt32(QStringLiteral("v")); }},
        {"int from a string", str("12"), [](OrvKeyedUnarchiver& u) { u.decodeInt64(QStringLiteral("v")); }},
        {"int from a huge real", plist_new_real(1e30), [](OrvKeyedUnarchiver& u) { u.decodeInt64(QStringLiteral("v")); }},
        {"int from not a number", plist_new_real(std::nan("")), [](OrvKeyedUnarchiver& u) { u.decodeInt64(QStringLiteral("v")); }},
        {"bool from a string", str("yes"), [](OrvKeyedUnarchiver& u) { u.decodeBool(QStringLiteral("v")); }},
        {"double from data", plist_new_data("ab", 2), [](OrvKeyedUnarchiver& u) { u.decodeDouble(QStringLiteral("v")); }},
        {"object from a scalar", integer(3), [](OrvKeyedUnarchiver& u) { u.decodeObjectOfClasses({QStringLiteral("NSNumber")}, QStringLiteral("v")); }},
    };
    for (const ScalarCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The value sits directly in "$top" under the key the row reads. The archive itself is
        // well formed, so opening it has to succeed and only the typed read can fail.
        const QByteArray data = toBinary(dict({{"$archiver", str("NSKeyedArchiver")}, {"$top", dict({{"v", c.value}})}, {"$objects", arr({str("$null")})}}));
        OrvError error;
        std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &error);
        ASSERT_TRUE(unarchiver.has_value()) << error.message().toStdString();
        // The result is dropped on purpose: a failed read is reported through hasError, as a
        // returned 0 could just as well be a stored one.
        c.decode(*unarchiver);
        EXPECT_TRUE(unarchiver->hasError());
        // Once failed, everything further yields none.
        EXPECT_EQ(unarchiver->decodeInt64(QStringLiteral("v")), 0);
    }
}

TEST(MalformedArchive, NegativeAndLargeIntegersKeepTheirValue)
{
    OrvKeyedArchiver archiver;
    archiver.encodeInt64(-1, QStringLiteral("minusOne"));
    // The two ends of the range are where a detour through an unsigned or a floating-point number
    // would show: a double has 53 bits of precision and cannot hold the largest int64 exactly.
    archiver.encodeInt64(std::numeric_limits<int64_t>::min(), QStringLiteral("min"));
    archiver.encodeInt64(std::numeric_limits<int64_t>::max(), QStringLiteral("max"));
    // Too small for 16 bits, which end at -32768, so a value cut to that width would come back
    // changed.
    archiver.encodeInt32(-70000, QStringLiteral("small"));
    archiver.encodeBool(true, QStringLiteral("flag"));
    archiver.encodeDouble(-0.25, QStringLiteral("real"));
    // Produces the bytes, so the values have to be encoded before this call. The root is an
    // invalid QVariant, which the last check reads back.
    const QByteArray data = archiver.finishEncoding(QVariant());

    OrvError error;
    std::optional<OrvKeyedUnarchiver> u = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->decodeInt64(QStringLiteral("minusOne")), -1);
    EXPECT_EQ(u->decodeInt64(QStringLiteral("min")), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(u->decodeInt64(QStringLiteral("max")), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(u->decodeInt32(QStringLiteral("small")), -70000);
    EXPECT_TRUE(u->decodeBool(QStringLiteral("flag")));
    EXPECT_DOUBLE_EQ(u->decodeDouble(QStringLiteral("real")), -0.25);
    EXPECT_FALSE(u->containsValueForKey(QStringLiteral("absent")));
    // An absent key gives 0 and sets no error, unlike a value of the wrong type. Only
    // containsValueForKey can tell it from a stored 0.
    EXPECT_EQ(u->decodeInt32(QStringLiteral("absent")), 0);
    // Stands after the reads above, so it covers them all at once, including the one for the
    // absent key.
    EXPECT_FALSE(u->hasError());
    EXPECT_FALSE(u->decodeRootObjectOfClasses(plainClasses).isValid());
}
