// The in-place reader must read every value as the libplist parser does (archives written
// before it, by either, open as they did), and refuse what is unsound.
#include "core/OrvBinaryPlistCheck.h"
#include "core/OrvBinaryPlistReader.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvPlistNodes.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <QFile>

#include <cstdint>
#include <vector>

namespace {

using Reader = OrvBinaryPlistReader;

// A binary property list of raw objects: one-byte offsets and references; the top object
// is the first.
QByteArray rawPlist(const std::vector<QByteArray>& objects, std::uint64_t top = 0)
{
    QByteArray data("bplist00");
    std::vector<int> offsets;
    for (const QByteArray& object : objects) {
        offsets.push_back(static_cast<int>(data.size()));
        data += object;
    }
    const auto table = static_cast<std::uint64_t>(data.size());
    for (int offset : offsets) {
        data += static_cast<char>(offset);
    }
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    auto put = [&trailer](int at, std::uint64_t value) {
        for (int b = 0; b < 8; ++b) {
            trailer[at + b] = static_cast<char>((value >> (8 * (7 - b))) & 0xFF);
        }
    };
    put(8, objects.size());
    put(16, top);
    put(24, table);
    return data + trailer;
}

// The value of a parsed node as plain Qt values; containers hold their items in order
// (a dictionary as a list of key, value, key, value).
QVariant libplistValue(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return flag != 0;
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        return QVariant::fromValue<quint64>(value);
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    case PLIST_STRING:
        return orvPlistString(node);
    case PLIST_DATA:
        return orvPlistData(node);
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return QVariantList{QStringLiteral("uid"), QVariant::fromValue<quint64>(value)};
    }
    case PLIST_ARRAY: {
        QVariantList items;
        for (plist_t item : orvPlistArrayItems(node)) {
            items.append(libplistValue(item));
        }
        return items;
    }
    case PLIST_DICT: {
        QVariantList entries{QStringLiteral("dict")};
        for (const auto& [key, value] : orvPlistDictItems(node)) {
            entries.append(key);
            entries.append(libplistValue(value));
        }
        return entries;
    }
    default:
        return QStringLiteral("other");
    }
}

QVariant readerValue(const Reader& reader, Reader::Ref object)
{
    switch (reader.kind(object)) {
    case Reader::Kind::Boolean:
        return reader.boolean(object);
    case Reader::Kind::Integer:
        return QVariant::fromValue<quint64>(reader.integer(object));
    case Reader::Kind::Real:
        return reader.real(object);
    case Reader::Kind::Text:
        return reader.text(object);
    case Reader::Kind::Data:
        return reader.data(object);
    case Reader::Kind::Uid:
        return QVariantList{QStringLiteral("uid"), QVariant::fromValue<quint64>(reader.uid(object))};
    case Reader::Kind::Array: {
        QVariantList items;
        for (std::uint32_t i = 0; i < reader.count(object); ++i) {
            items.append(readerValue(reader, reader.item(object, i)));
        }
        return items;
    }
    case Reader::Kind::Dictionary: {
        QVariantList entries{QStringLiteral("dict")};
        for (std::uint32_t i = 0; i < reader.count(object); ++i) {
            entries.append(reader.text(reader.keyAt(object, i)));
            entries.append(readerValue(reader, reader.valueAt(object, i)));
        }
        return entries;
    }
    default:
        return QStringLiteral("other");
    }
}

// Both readers' view of the data; the libplist one is invalid when it does not parse.
struct BothViews {
    QVariant libplist;
    QVariant ours;
    QString problem;
};

BothViews readBoth(const QByteArray& data)
{
    BothViews views;
    plist_t root = nullptr;
    plist_from_bin(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (root != nullptr) {
        views.libplist = libplistValue(root);
        plist_free(root);
    }
    const std::optional<Reader> reader = Reader::fromData(data, &views.problem);
    if (reader) {
        views.problem = reader->structureProblem(OrvBinaryPlistCheck::maximumDepth, OrvBinaryPlistCheck::maximumExpandedObjects);
        views.ours = readerValue(*reader, reader->top());
    }
    return views;
}

// One object written by hand, read inside an array (libplist refuses some at the top).
struct RawObject {
    const char* name;
    QByteArray object;
};

BothViews readInAnArray(const RawObject& raw) { return readBoth(rawPlist({QByteArray("\xA1\x01", 2), raw.object})); }

}  // namespace

// Values at the edges of the format: texts with zero characters and broken surrogate
// pairs, integers of every width, single-precision reals, sets.
TEST(BinaryPlistReader, ScalarsReadAsTheLibplistParserReadsThem)
{
    const RawObject cases[] = {
        {"false", QByteArray("\x08", 1)},
        {"true", QByteArray("\x09", 1)},
        {"one-byte integer", QByteArray("\x10\xFF", 2)},
        {"two-byte integer", QByteArray("\x11\x01\x02", 3)},
        {"four-byte integer", QByteArray("\x12\x80\x00\x00\x01", 5)},
        {"negative integer", QByteArray("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 9)},
        {"sixteen-byte integer", QByteArray("\x14\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 17)},
        {"single-precision real", QByteArray("\x22\x3F\xC0\x00\x00", 5)},
        {"double-precision real", QByteArray("\x23\x40\x09\x21\xFB\x54\x44\x2D\x18", 9)},
        {"empty data", QByteArray("\x40", 1)},
        {"data", QByteArray("\x43\x00\x01\x02", 4)},
        {"empty text", QByteArray("\x50", 1)},
        {"text with a zero byte", QByteArray("\x53" "a\x00" "b", 4)},
        {"text of UTF-8 bytes", QByteArray("\x52\xC3\xA9", 3)},
        {"long text", QByteArray("\x5F\x10\x10" "abcdefghijklmnop", 19)},
        {"UTF-16 text", QByteArray("\x62\x00\xE9\x20\xAC", 5)},
        {"UTF-16 with a zero unit", QByteArray("\x63\x00" "a\x00\x00\x00" "b", 7)},
        {"UTF-16 surrogate pair", QByteArray("\x62\xD8\x3D\xDE\x00", 5)},
        {"UTF-16 lead, other, trail", QByteArray("\x64\xD8\x00\x00" "x\xDC\x01\xDC\x02", 9)},
        {"UTF-16 two leads and a trail", QByteArray("\x63\xD8\x00\xD8\x01\xDC\x02", 7)},
        {"UTF-16 lone trail", QByteArray("\x62\xDC\x00\x00" "a", 5)},
        {"UID", QByteArray("\x81\x01\x02", 3)},
        {"four-byte UID", QByteArray("\x83\xFF\xFF\xFF\xFF", 5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BothViews views = readInAnArray(c);
        ASSERT_TRUE(views.libplist.isValid());
        EXPECT_EQ(views.problem, QString());
        EXPECT_EQ(views.ours, views.libplist);
    }
    // A set reads as an array.
    const BothViews set = readBoth(rawPlist({QByteArray("\xC2\x01\x01", 3), QByteArray("\x10\x05", 2)}));
    EXPECT_EQ(set.ours, set.libplist);
}

// What the libplist parser refuses is refused too, with the problem named.
TEST(BinaryPlistReader, ObjectsTheParserCannotReadAreProblems)
{
    const RawObject cases[] = {
        {"null", QByteArray("\x00", 1)},
        {"fill byte", QByteArray("\x0F", 1)},
        {"empty UTF-16 text", QByteArray("\x60", 1)},
        {"UID beyond 32 bits", QByteArray("\x84\x01\x00\x00\x00\x00", 6)},
        {"ordered set", QByteArray("\xB0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BothViews views = readInAnArray(c);
        EXPECT_FALSE(views.libplist.isValid());
        EXPECT_TRUE(views.problem.contains(QStringLiteral("cannot be read"))) << views.problem.toStdString();
    }
    // An object nothing reaches does not matter.
    QString problem;
    const std::optional<Reader> unreached = Reader::fromData(rawPlist({QByteArray("\xA0", 1), QByteArray("\x00", 1)}), &problem);
    ASSERT_TRUE(unreached);
    EXPECT_EQ(unreached->structureProblem(OrvBinaryPlistCheck::maximumDepth, OrvBinaryPlistCheck::maximumExpandedObjects), QString());
}

// Lookups by key take the first of equal keys, as the parsed dictionary did, and find
// keys stored as UTF-16; a missing key, an index past the end and a reference past the
// objects (in an array nothing reaches) answer none.
TEST(BinaryPlistReader, DictionaryLookupsAndBounds)
{
    // {a: 1, a: 2, "é": 3, "b" in UTF-16: 4}, then an array with a reference to object 40.
    const QByteArray data = rawPlist({
        QByteArray("\xD4\x01\x01\x02\x03\x04\x05\x06\x07", 9),
        QByteArray("\x51" "a", 2),
        QByteArray("\x61\x00\xE9", 3),
        QByteArray("\x61\x00" "b", 3),
        QByteArray("\x10\x01", 2),
        QByteArray("\x10\x02", 2),
        QByteArray("\x10\x03", 2),
        QByteArray("\x10\x04", 2),
        QByteArray("\xA2\x04\x28", 3),
    });
    QString problem;
    const std::optional<Reader> reader = Reader::fromData(data, &problem);
    ASSERT_TRUE(reader) << problem.toStdString();
    const Reader::Ref dict = reader->top();
    EXPECT_EQ(reader->integer(reader->value(dict, "a")), 1u);
    EXPECT_EQ(reader->integer(reader->value(dict, QStringView(u"a"))), 1u);
    EXPECT_EQ(reader->integer(reader->value(dict, QStringView(u"é"))), 3u);
    EXPECT_EQ(reader->integer(reader->value(dict, "b")), 4u);
    EXPECT_EQ(reader->value(dict, "c"), Reader::none);
    EXPECT_EQ(reader->value(dict, ""), Reader::none);
    EXPECT_EQ(reader->keyAt(dict, 4), Reader::none);
    EXPECT_EQ(reader->value(8, "a"), Reader::none);
    EXPECT_EQ(reader->item(8, 0), 4u);
    EXPECT_EQ(reader->item(8, 1), Reader::none);
    EXPECT_EQ(reader->item(8, 2), Reader::none);
    EXPECT_EQ(reader->kind(Reader::none), Reader::Kind::Other);
    EXPECT_EQ(reader->count(Reader::none), 0u);
    EXPECT_EQ(reader->text(Reader::none), QString());
}

// Dictionaries share their key objects, as an archive's do: a key is judged wherever it
// stands, and a bad one is named by the first dictionary that holds it.
TEST(BinaryPlistReader, SharedDictionaryKeysAreJudgedWhereverTheyStand)
{
    const QByteArray zeroKey("\x52" "a\x00", 3);
    const QByteArray numberKey("\x10\x07", 2);
    const QByteArray goodKey("\x51" "b", 2);
    const QByteArray firstHoldsA("\xD1\x03\x05", 3);
    const QByteArray firstHoldsTheOther("\xD1\x04\x05", 3);
    const struct {
        const char* name;
        QByteArray firstDictionary;
        QByteArray otherKey;
        QString problem;
    } cases[] = {
        {"zero character after a good shared key", firstHoldsA, zeroKey, QStringLiteral("dictionary 2 has a key with a zero character")},
        {"zero character in both dictionaries", firstHoldsTheOther, zeroKey, QStringLiteral("dictionary 1 has a key with a zero character")},
        {"number after a good shared key", firstHoldsA, numberKey, QStringLiteral("dictionary 2 has a key that is not a text")},
        {"number in both dictionaries", firstHoldsTheOther, numberKey, QStringLiteral("dictionary 1 has a key that is not a text")},
        {"good keys only", firstHoldsA, goodKey, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // [first, {a: 1, other: 1}]
        const QByteArray data = rawPlist({QByteArray("\xA2\x01\x02", 3), c.firstDictionary, QByteArray("\xD2\x03\x04\x05\x05", 5),
                                          QByteArray("\x51" "a", 2), c.otherKey, QByteArray("\x10\x01", 2)});
        QString problem;
        const std::optional<Reader> reader = Reader::fromData(data, &problem);
        ASSERT_TRUE(reader) << problem.toStdString();
        EXPECT_EQ(reader->structureProblem(OrvBinaryPlistCheck::maximumDepth, OrvBinaryPlistCheck::maximumExpandedObjects), c.problem);
    }
}

namespace {

// The archives kept as data inside a value (a workspace keeps its cue lists so).
void collectNestedArchives(const QVariant& value, QList<QByteArray>& found)
{
    if (value.metaType() == QMetaType::fromType<QByteArray>() && value.toByteArray().startsWith("bplist00")) {
        found.append(value.toByteArray());
    } else if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        for (const QVariant& item : value.toList()) {
            collectNestedArchives(item, found);
        }
    }
}

}  // namespace

// Whole archives: the example workspace with the archives inside it, and one of every
// value the archiver writes, read the same through both.
TEST(BinaryPlistReader, ArchivesReadAsTheParserReadsThem)
{
    QFile example(QStringLiteral(TOVRA_EXAMPLE_WORKSPACE));
    ASSERT_TRUE(example.open(QIODevice::ReadOnly));
    const QVariantMap values{{QStringLiteral("text"), QStringLiteral("Größe \U0001F3AD")},
                             {QStringLiteral("numbers"), QVariantList{0, -1, 1.5, 1e300, qlonglong{1} << 40, true}},
                             {QStringLiteral("data"), QByteArray("\x00\x01", 2)},
                             {QStringLiteral("nested"), QVariantMap{{QStringLiteral("a"), QVariantList{}}}}};
    QList<QByteArray> archives{example.readAll(), OrvKeyedArchiver::archivedData(values)};
    for (qsizetype i = 0; i < archives.size(); ++i) {
        const BothViews views = readBoth(archives[i]);
        ASSERT_TRUE(views.libplist.isValid());
        EXPECT_EQ(views.problem, QString());
        EXPECT_EQ(views.ours, views.libplist);
        collectNestedArchives(views.libplist, archives);
    }
    EXPECT_GT(archives.size(), 2);
}
