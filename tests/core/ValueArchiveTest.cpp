/*
 * Checks that hot keys, versions and ordered dictionaries survive being archived and read back,
 * and that malformed archives are refused. Round-trip tests encode a real value and compare the
 * decoded one with it, including differences that are easily lost, such as null against empty or
 * the order of keys. The other tests build archives field by field from forged entries, so they
 * can hold types and ranges that the setters would not accept. Tables of cases drive both kinds,
 * and the tables of bad archives expect either a value or an error, never both.
 */
#include "core/ArchiveForgery.h"
#include "core/OrderedDictionary.h"
#include "core/OrvHotKey.h"
#include "core/OrvNull.h"
#include "core/TovraVersion.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>

#include <limits>

using tovratest::boolField;
using tovratest::decodeForged;
using tovratest::forged;
using tovratest::integerField;
using tovratest::objectField;
using tovratest::realField;

namespace {

// The numeric pad flag is set last, so its argument decides whatever setAllFlags did to it.
OrvHotKey hotKey(std::uint16_t keyCode, std::uint16_t keyCharacter, bool allFlags, bool numericPad)
{
    OrvHotKey key;
    key.setKeyCode(keyCode);
    key.setKeyCharacter(keyCharacter);
    key.setAllFlags(allFlags);
    key.setNumericPad(numericPad);
    return key;
}

// Takes 64-bit numbers so that a test can forge codes outside the 16 bits a key holds. Shift is
// always on and the remaining modifiers have no field at all, which lets a test see both a flag
// that is read and one that is absent.
QList<tovratest::ForgedField> hotKeyFields(std::int64_t keyCode, std::int64_t keyCharacter, bool numericPad = false)
{
    return {integerField(QStringLiteral("TVActionKeyKeyCode"), keyCode),
            integerField(QStringLiteral("TVActionKeyKeyCharacter"), keyCharacter),
            boolField(QStringLiteral("TVActionKeyShift"), true),
            boolField(QStringLiteral("TVActionKeyNumericPad"), numericPad)};
}

// Gives an empty text when there is no error, so failure messages can use it without checking
// first.
std::string errorText(const std::optional<OrvError>& error)
{
    return error ? error->message().toStdString() : std::string();
}

// Compares the keys and values as lists, so the same entries in another order count as different.
void expectSameOrder(const OrvOrderedVariantDictionary& actual, const OrvOrderedVariantDictionary& expected)
{
    EXPECT_EQ(actual.allKeys(), expected.allKeys());
    EXPECT_EQ(actual.allValues(), expected.allValues());
}

}  // namespace

// --- hot keys ---

TEST(HotKeyArchive, RoundTripKeepsEveryField)
{
    // Covers the default key, both ends of the 16-bit range and flags on and off. Key code 82 is
    // paired with the numeric pad flag because decoding adds that flag to it; without it the
    // decoded key would differ from the original.
    const OrvHotKey cases[] = {
        OrvHotKey(),
        hotKey(0, u'a', false, false),
        hotKey(122, 0xF704, true, false),
        hotKey(0xFFFF, 0xFFFF, true, true),
        hotKey(82, u'0', false, true),
    };
    for (const OrvHotKey& key : cases) {
        SCOPED_TRACE(key.hash());
        std::optional<OrvError> error;
        const std::optional<OrvHotKey> decoded = tovratest::roundTrip(key, &error);
        ASSERT_TRUE(decoded.has_value()) << errorText(error);
        EXPECT_EQ(*decoded, key);
    }
    // One flag at a time, so that no two keys are swapped.
    using Setter = void (OrvHotKey::*)(bool);
    // Swapping two flags between writing and reading would go unnoticed with all flags on or all
    // off. Turning on one setter at a time makes such a swap show.
    const Setter setters[] = {&OrvHotKey::setCapsLock, &OrvHotKey::setShift,    &OrvHotKey::setControl,   &OrvHotKey::setOption,
                              &OrvHotKey::setCommand,  &OrvHotKey::setFunction, &OrvHotKey::setNumericPad};
    for (const Setter setter : setters) {
        // A fresh key for each setter, so flags do not build up. Key code 3 is not changed by the
        // keypad rule, which would otherwise add a second flag.
        OrvHotKey key = hotKey(3, u'f', false, false);
        (key.*setter)(true);
        SCOPED_TRACE(key.hash());
        // Compares the optional with the key directly; a failed decode holds no value and so
        // counts as unequal.
        EXPECT_EQ(tovratest::roundTrip(key), key);
    }
}

TEST(HotKeyArchive, KeypadKeyCodesGetTheNumericPadFlag)
{
    // archivedPad is the flag as written in the archive, readPad the flag expected after decoding.
    struct Case {
        std::int64_t keyCode;
        bool archivedPad;
        bool readPad;
    };
    // Codes 65, 82 and 92 gain the flag although the archive says false, while their neighbours 66
    // and 93 do not. The rule only ever adds the flag in these cases: code 50 is no keypad code
    // but keeps the true it was archived with.
    const Case cases[] = {{82, false, true}, {92, false, true}, {65, false, true}, {83, true, true},
                          {0, false, false}, {66, false, false}, {93, false, false}, {50, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyCode);
        const std::optional<OrvHotKey> decoded = decodeForged<OrvHotKey>(forged(hotKeyFields(c.keyCode, u'1', c.archivedPad)));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->keyCode(), c.keyCode);
        EXPECT_EQ(decoded->numericPad(), c.readPad);
        // Shift comes from its forged field. Control has no field in the archive and reads as
        // false.
        EXPECT_TRUE(decoded->shift());
        EXPECT_FALSE(decoded->control());
    }
}

TEST(HotKeyArchive, HostileArchivesFail)
{
    struct Case {
        const char* name;
        QList<tovratest::ForgedField> fields;
        bool decodes;
    };
    // Numbers are checked before they are narrowed: 0xFFFF decodes and 0x10000 does not. A value
    // of 1 shifted left by 32 has only zeros in its low 16 bits, so plain truncation would turn it
    // into key code 0 and accept it. Absent fields are no error, but a field of the wrong type is.
    const Case cases[] = {
        {"no keys at all: the empty binding", {}, true},
        {"largest key code", hotKeyFields(0xFFFF, 0), true},
        {"key code above 16 bits", hotKeyFields(0x10000, 0), false},
        {"negative key code", hotKeyFields(-1, 0), false},
        {"key code beyond 32 bits", hotKeyFields(1LL << 32, 0), false},
        {"key character above 16 bits", hotKeyFields(1, 70'000), false},
        // Read back as 32 bits: not cut down to the 5 in its low bits.
        {"key character beyond 32 bits", hotKeyFields(1, (1LL << 32) + 5), false},
        {"key code is a string", {objectField(QStringLiteral("TVActionKeyKeyCode"), QStringLiteral("a"))}, false},
        {"key code is NaN", {realField(QStringLiteral("TVActionKeyKeyCode"), std::numeric_limits<double>::quiet_NaN())}, false},
        {"flag is an object", {objectField(QStringLiteral("TVActionKeyShift"), QVariantList{true})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OrvError> error;
        const std::optional<OrvHotKey> decoded = decodeForged<OrvHotKey>(forged(c.fields), &error);
        // Together these two checks ask for exactly one outcome: a value without an error, or an
        // error without a value.
        EXPECT_EQ(decoded.has_value(), c.decodes) << errorText(error);
        EXPECT_EQ(error.has_value(), !c.decodes);
    }
    EXPECT_TRUE(decodeForged<OrvHotKey>(forged({}))->isEmpty());
}

// --- versions ---

TEST(VersionArchive, RoundTripKeepsTextAndUserInfo)
{
    // Mixes a string, a nested map, a list of an integer, a double and a bool, and a date, so the
    // round trip has to keep both types and nesting.
    const QVariantMap info{{QStringLiteral("cueType"), QStringLiteral("Video")},
                           {QStringLiteral("nested"), QVariantMap{{QStringLiteral("list"), QVariantList{1, 2.5, true}}}},
                           {QStringLiteral("when"), QDateTime::fromMSecsSinceEpoch(1'000'000'000'000LL, QTimeZone::utc())}};
    struct Case {
        const char* name;
        std::int64_t buildNumber;
        // A null text means that the version derives its text from the build number, while an
        // empty but non-null one is an explicit text.
        QString text;
        // No value means no user info, which is kept apart from an empty map.
        std::optional<QVariantMap> userInfo;
    };
    const Case cases[] = {
        {"derived text, no info", 5062, QString(), std::nullopt},
        {"explicit text", 5100, QStringLiteral("5.1 beta"), std::nullopt},
        {"explicit empty text", 5100, QStringLiteral(""), std::nullopt},
        {"empty info is not no info", 7, QString(), QVariantMap{}},
        {"nested info", -3, QStringLiteral("x"), info},
        {"largest build", std::numeric_limits<std::int64_t>::max(), QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TovraVersion version = TovraVersion::withBuildNumber(c.buildNumber);
        version.setVersionString(c.text);
        version.setUserInfo(c.userInfo);
        std::optional<OrvError> error;
        const std::optional<TovraVersion> decoded = tovratest::roundTrip(version, &error);
        ASSERT_TRUE(decoded.has_value()) << errorText(error);
        EXPECT_EQ(decoded->buildNumber(), c.buildNumber);
        // Tests for null rather than for empty. The case with the explicit empty text would fail
        // here if the archive turned an empty string into a null one.
        EXPECT_EQ(decoded->hasExplicitVersionString(), !c.text.isNull());
        EXPECT_EQ(decoded->versionString(), version.versionString());
        EXPECT_EQ(decoded->userInfo(), c.userInfo);
    }
}

TEST(VersionArchive, HostileArchivesFail)
{
    struct Case {
        const char* name;
        QList<tovratest::ForgedField> fields;
        bool decodes;
    };
    // An archive without fields is valid and gives build 0. Otherwise each field must have its own
    // type, and that reaches inside the user info: a map holding an OrvHotKey is refused although
    // the map itself is of the right type.
    const Case cases[] = {
        {"no keys: build 0", {}, true},
        {"build number is a string", {objectField(QStringLiteral("buildNumber"), QStringLiteral("5100"))}, false},
        {"build number is NaN", {realField(QStringLiteral("buildNumber"), std::numeric_limits<double>::quiet_NaN())}, false},
        {"version text is a number", {objectField(QStringLiteral("versionString"), 5)}, false},
        {"user info is a list", {objectField(QStringLiteral("userInfo"), QVariantList{QStringLiteral("a")})}, false},
        {"user info is a string", {objectField(QStringLiteral("userInfo"), QStringLiteral("a"))}, false},
        {"user info holds a binding",
         {objectField(QStringLiteral("userInfo"), QVariantMap{{QStringLiteral("k"), QVariant::fromValue(OrvHotKey())}})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is not used. The call names the class that the last case places inside the
        // user info, and it comes before that archive is forged.
        orvArchiveClassName<OrvHotKey>();
        std::optional<OrvError> error;
        const std::optional<TovraVersion> decoded = decodeForged<TovraVersion>(forged(c.fields), &error);
        EXPECT_EQ(decoded.has_value(), c.decodes) << errorText(error);
        EXPECT_EQ(error.has_value(), !c.decodes);
    }
}

// --- ordered dictionaries ---

TEST(OrderedDictionaryArchive, RoundTripKeepsTheOrder)
{
    OrvOrderedVariantDictionary lists;
    lists.setObject(QVariantList{QStringLiteral("z")}, QStringLiteral("zeta"));
    lists.setObject(QVariantList{}, QStringLiteral("alpha"));
    lists.setObject(QVariantList{QStringLiteral("m1"), QStringLiteral("m2")}, QStringLiteral("mu"));
    lists.setObjectAtEnd(QVariantList{QStringLiteral("z2")}, QStringLiteral("zeta"));

    // The keys go in as b, a and the empty key, the reverse of the sorted order in which a
    // QVariantMap keeps its keys. A reader that took the order from the map of values would give
    // the empty key index 0 instead of the 2 expected below.
    OrvOrderedVariantDictionary mixed;
    mixed.setObject(QStringLiteral("text"), QStringLiteral("b"));
    mixed.setObject(QVariantMap{{QStringLiteral("inner"), QVariantList{QStringLiteral("x")}}}, QStringLiteral("a"));
    mixed.setObject(QStringLiteral("empty key"), QStringLiteral(""));

    const OrvOrderedVariantDictionary cases[] = {OrvOrderedVariantDictionary(), lists, mixed};
    for (const OrvOrderedVariantDictionary& dictionary : cases) {
        SCOPED_TRACE(dictionary.description().toStdString());
        std::optional<OrvError> error;
        const std::optional<OrvOrderedVariantDictionary> decoded = tovratest::roundTrip(dictionary, &error);
        ASSERT_TRUE(decoded.has_value()) << errorText(error);
        expectSameOrder(*decoded, dictionary);
    }
    // The empty key is a key like any other after reading, not the "no key".
    const std::optional<OrvOrderedVariantDictionary> decoded = tovratest::roundTrip(mixed);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->objectForKey(QStringLiteral("")), QVariant(QStringLiteral("empty key")));
    EXPECT_EQ(decoded->indexOfKey(QStringLiteral("")), 2);
}

TEST(OrderedDictionaryArchive, DisagreeingOrHostileArchivesFail)
{
    const QString dictionaryKey = QStringLiteral("dictionary");
    const QString arrayKey = QStringLiteral("array");
    const QVariantMap ab{{QStringLiteral("a"), QStringLiteral("1")}, {QStringLiteral("b"), QStringLiteral("2")}};
    // Builds the two fields of a dictionary archive: the values by key, and the list that gives
    // the order of the keys. Cases that lack one part pass an invalid QVariant for it.
    const auto form = [&](const QVariant& values, const QVariant& order) {
        return QList<tovratest::ForgedField>{objectField(dictionaryKey, values), objectField(arrayKey, order)};
    };
    // The opposite of the order in which the map ab iterates, so the check of allKeys at the end
    // can only hold if the order comes from the list.
    const QStringList ba{QStringLiteral("b"), QStringLiteral("a")};
    struct Case {
        const char* name;
        QList<tovratest::ForgedField> fields;
        bool decodes;
    };
    // The two parts must name the same keys, each once. Comparing lengths would not be enough: a,
    // a has as many entries as the two values, and so has a, c. Looking up each listed key would
    // not be enough either, since a, a with the single value a finds a value both times.
    const Case cases[] = {
        {"well formed", form(ab, ba), true},
        {"neither part: empty", {}, true},
        {"a key listed twice", form(ab, QStringList{QStringLiteral("a"), QStringLiteral("a")}), false},
        {"a key listed twice, one value missing",
         form(QVariantMap{{QStringLiteral("a"), QStringLiteral("1")}}, QStringList{QStringLiteral("a"), QStringLiteral("a")}), false},
        {"a key missing from the order", form(ab, QStringList{QStringLiteral("a")}), false},
        {"a key missing from the values", form(ab, QStringList{QStringLiteral("a"), QStringLiteral("c")}), false},
        {"order without values", form(QVariant(), ba), false},
        {"values without order", form(ab, QVariant()), false},
        {"order is a dictionary", form(ab, ab), false},
        {"values are a list", form(QVariantList{QStringLiteral("a")}, QStringList{QStringLiteral("a")}), false},
        {"a key that is a list", form(QVariantMap{{QStringLiteral("a"), QStringLiteral("1")}}, QVariantList{QVariantList{}}), false},
        {"a number, which is not among the allowed classes",
         form(QVariantMap{{QStringLiteral("a"), 1}}, QStringList{QStringLiteral("a")}), false},
        {"values are an integer, not an object", {integerField(dictionaryKey, 3), objectField(arrayKey, QStringList{})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OrvError> error;
        const std::optional<OrvOrderedVariantDictionary> decoded = decodeForged<OrvOrderedVariantDictionary>(forged(c.fields), &error);
        EXPECT_EQ(decoded.has_value(), c.decodes) << errorText(error);
        EXPECT_EQ(error.has_value(), !c.decodes);
    }
    // Decodes the well-formed case again to look at its contents, as the loop only checks whether
    // decoding succeeds.
    const std::optional<OrvOrderedVariantDictionary> decoded = decodeForged<OrvOrderedVariantDictionary>(forged(form(ab, ba)));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->allKeys(), ba);
    EXPECT_EQ(decoded->objectForKey(QStringLiteral("a")), QVariant(QStringLiteral("1")));
}
