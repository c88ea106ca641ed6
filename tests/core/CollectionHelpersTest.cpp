/*
 * Runs helpers for lists, property list data, decimals and error domains, mostly over tables of
 * cases. The list helpers that change something work in place on the list they are given, so those
 * tests build a new list for each case and compare it afterwards. Lookups and conversions answer
 * with an optional, which lets the tables tell an empty but valid result from a refusal. The error
 * tests use two small families to show which class decides the domain.
 */
#include "core/OrvErrorDomain.h"
#include "core/OrvNSArray.h"
#include "core/OrvNSData.h"
#include "core/OrzScale.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// Makes one string per character, so letters("ABCD") is a list of four and an expected order can
// be written as a single word. Characters are taken as Latin-1.
QStringList letters(const char* text)
{
    QStringList list;
    for (const char* c = text; *c != '\0'; ++c) {
        list.append(QString(QLatin1Char(*c)));
    }
    return list;
}

}  // namespace

// --- lists ---

TEST(OrvNSArray, MoveObjectAtDropsIntoTheGapBeforeTheTarget)
{
    // The target counts gaps in the list as it is before the move. From 0 to 2 puts A in front of
    // C and gives BACD, not BCAD. A target equal to the count or beyond it means the end.
    struct Case {
        qsizetype from;
        qsizetype to;
        const char* result;
    };
    // Gaps directly before and after the element leave it in place, as in 2 to 2 and 1 to 2. A
    // source outside the list or a negative target changes nothing.
    const Case cases[] = {
        {0, 2, "BACD"}, {3, 1, "ADBC"}, {1, 9, "ACDB"}, {9, 0, "ABCD"}, {2, 2, "ABCD"}, {1, 2, "ABCD"},
        {0, 4, "BCDA"}, {3, 0, "DABC"}, {0, 1, "ABCD"}, {-1, 0, "ABCD"}, {1, -1, "ABCD"}, {4, 4, "ABCD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        QStringList list = letters("ABCD");
        OrvNSArray::moveObjectAt(list, c.from, c.to);
        EXPECT_EQ(list, letters(c.result));
    }

    QStringList list = letters("ABCD");
    // This form finds the element by value: D is at index 3, so the call equals a move from 3 to
    // 1. A value that is not in the list moves nothing.
    OrvNSArray::moveObject(list, QStringLiteral("D"), 1);
    EXPECT_EQ(list, letters("ADBC"));
    OrvNSArray::moveObject(list, QStringLiteral("X"), 0);
    EXPECT_EQ(list, letters("ADBC"));
    QStringList empty;
    OrvNSArray::moveObjectAt(empty, 0, 0);
    OrvNSArray::moveObjectAt(empty, 0, 1);
    EXPECT_TRUE(empty.isEmpty());
}

TEST(OrvNSArray, NeighboursOfTheFirstEqualElement)
{
    // B occurs twice, which shows that the search starts at the front. After B comes C, although
    // the last B has no successor, and before B comes A, not C.
    const QStringList list = letters("ABCB");
    EXPECT_EQ(OrvNSArray::objectAfter(list, QStringLiteral("A")), QStringLiteral("B"));
    EXPECT_EQ(OrvNSArray::objectAfter(list, QStringLiteral("B")), QStringLiteral("C"));
    EXPECT_EQ(OrvNSArray::objectBefore(list, QStringLiteral("B")), QStringLiteral("A"));
    EXPECT_EQ(OrvNSArray::objectBefore(list, QStringLiteral("C")), QStringLiteral("B"));
    // The ends do not wrap around: the last element has no successor and the first no predecessor.
    // An absent value gives the same empty answer.
    EXPECT_EQ(OrvNSArray::objectAfter(letters("ABC"), QStringLiteral("C")), std::nullopt);
    EXPECT_EQ(OrvNSArray::objectBefore(list, QStringLiteral("A")), std::nullopt);
    EXPECT_EQ(OrvNSArray::objectAfter(list, QStringLiteral("X")), std::nullopt);
    EXPECT_EQ(OrvNSArray::objectBefore(list, QStringLiteral("X")), std::nullopt);
    EXPECT_EQ(OrvNSArray::objectAfter(QStringList(), QStringLiteral("A")), std::nullopt);
}

TEST(OrvNSArray, IdentityIsTheObjectNotAnEqualOne)
{
    // The first two hold equal text in separate objects, so a comparison by content would confuse
    // them and one by address does not.
    const auto first = std::make_shared<QString>(QStringLiteral("same"));
    const auto twin = std::make_shared<QString>(QStringLiteral("same"));
    const auto other = std::make_shared<QString>(QStringLiteral("other"));
    QList<std::shared_ptr<QString>> list{other, first};
    EXPECT_TRUE(OrvNSArray::containsObjectIdenticalTo(list, first));
    EXPECT_TRUE(OrvNSArray::containsObjectIdenticalTo(list, first.get()));
    EXPECT_FALSE(OrvNSArray::containsObjectIdenticalTo(list, twin));
    EXPECT_FALSE(OrvNSArray::containsObjectIdenticalTo(list, static_cast<const QString*>(nullptr)));

    // The twin is not in the list, so this call must leave the order alone. Only the next one,
    // with the object itself, brings it to the front.
    OrvNSArray::moveObjectIdenticalTo(list, twin.get(), 0);
    EXPECT_EQ(list.first(), other);
    OrvNSArray::moveObjectIdenticalTo(list, first.get(), 0);
    EXPECT_EQ(list.first(), first);
}

TEST(OrvNSArray, MapInsertAndAppendFromIndex)
{
    const QList<int> numbers{1, 2, 3};
    // The result's element type comes from the function, here text made from integers, and need
    // not be that of the input.
    EXPECT_EQ(OrvNSArray::map(numbers, [](int n) { return QString::number(n * 10); }), (QStringList{QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30")}));
    EXPECT_TRUE(OrvNSArray::map(QList<int>(), [](int n) { return n; }).isEmpty());

    // Both tables below use this type, but the index means a place in the target for the first and
    // a start in the source for the second. Only the insert loop reads the inserted flag.
    struct Case {
        const char* name;
        qsizetype index;
        bool inserted;
        const char* result;
    };
    // Valid places run from 0 to the count inclusive, so 3 appends to a list of three. Index 4 or
    // -1 is refused as a whole: the answer is false and the list keeps its content.
    const Case inserts[] = {
        {"front", 0, true, "xyABC"}, {"middle", 2, true, "ABxyC"}, {"end", 3, true, "ABCxy"},
        {"past the end", 4, false, "ABC"}, {"negative", -1, false, "ABC"},
    };
    for (const Case& c : inserts) {
        SCOPED_TRACE(c.name);
        QStringList list = letters("ABC");
        EXPECT_EQ(OrvNSArray::insertObjectsFromArray(list, letters("xy"), c.index), c.inserted);
        EXPECT_EQ(list, letters(c.result));
    }
    // Source and target are the same list here. The inserted elements must be those from before
    // the call: A, then AB, then B gives AABB.
    QStringList self = letters("AB");
    OrvNSArray::insertObjectsFromArray(self, self, 1);
    EXPECT_EQ(self, letters("AABB"));

    // From 1, the source xyz gives only y and z. A start at or past its count adds nothing, and a
    // negative one adds nothing either instead of being taken as 0.
    const Case appends[] = {
        {"from 0", 0, true, "Axyz"}, {"from 1", 1, true, "Ayz"}, {"from the last", 2, true, "Az"},
        {"from the count", 3, true, "A"}, {"far past", 99, true, "A"}, {"negative", -2, true, "A"},
    };
    for (const Case& c : appends) {
        SCOPED_TRACE(c.name);
        QStringList list = letters("A");
        OrvNSArray::addObjectsFromArray(list, letters("xyz"), c.index);
        EXPECT_EQ(list, letters(c.result));
    }
}

TEST(OrvNSArray, ShuffleIsAPermutationThatReachesEveryOrder)
{
    // The fixed seed makes the draws the same on each run, so the checks below can't fail by
    // chance on one run and pass on the next.
    QRandomGenerator generator(12345);
    QStringList one = letters("A");
    OrvNSArray::shuffle(one, generator);
    EXPECT_EQ(one, letters("A"));
    QStringList none;
    OrvNSArray::shuffle(none, generator);
    EXPECT_TRUE(none.isEmpty());

    QList<int> many;
    for (int i = 0; i < 200; ++i) {
        many.append(i);
    }
    // With 200 elements an unchanged order is practically impossible, so equality would mean that
    // nothing was shuffled. Sorting back to the original then shows that no element was lost or
    // doubled.
    QList<int> shuffled = many;
    OrvNSArray::shuffle(shuffled, generator);
    EXPECT_NE(shuffled, many);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, many);

    // Every order of three, the unchanged one included: a draw that never leaves an
    // element in place, or never reaches the first index, misses some.
    QSet<QString> seen;
    // There are 3 * 2 * 1 = 6 orders, so 600 rounds give about 100 of each. A fair shuffle is
    // practically certain to show them all.
    for (int round = 0; round < 600; ++round) {
        QStringList list = letters("ABC");
        OrvNSArray::shuffle(list, generator);
        seen.insert(list.join(QString()));
    }
    EXPECT_EQ(seen.size(), 6);
}

// --- data ---

TEST(OrvNSData, Base64IsReadAsAPropertyListDataElement)
{
    // No bytes means that the text is refused. An empty array means valid text that holds no data,
    // as for input made only of white space.
    struct Case {
        const char* name;
        const char* text;
        std::optional<QByteArray> bytes;
    };
    const QByteArray hello("Hello, world!");
    // White space is dropped before the length is judged, wherever it stands. What remains must be
    // whole groups of four: QUI has three characters and QQ=== has five, so both are refused. A
    // length of four isn't enough by itself, since ==== holds no data characters.
    const Case cases[] = {
        {"unbroken", "SGVsbG8sIHdvcmxkIQ==", hello},
        {"over several lines", "SGVs\nbG8s\r\nIHdv\tcmxk IQ==\n", hello},
        {"white space inside the padding", "SGVsbG8sIHdvcmxkIQ= =", hello},
        {"one padding character", "QUI=", QByteArray("AB")},
        {"no padding needed", "QUJD", QByteArray("ABC")},
        {"every byte value", "AP8A/w==", QByteArray("\x00\xff\x00\xff", 4)},
        {"empty", "", QByteArray()},
        {"only white space", " \n\t", QByteArray()},
        {"missing padding", "QUI", std::nullopt},
        {"too much padding", "QQ===", std::nullopt},
        {"padding in the middle", "QQ==QUJD", std::nullopt},
        {"a lone character", "Q", std::nullopt},
        {"URL alphabet", "-_==", std::nullopt},
        {"other punctuation", "QU*D", std::nullopt},
        {"only padding", "====", std::nullopt},
        {"vertical tab is not XML white space", "QUJD\v", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvNSData::dataWithBase64String(QString::fromUtf8(c.text)), c.bytes);
    }
    // The first character lies within Latin-1 and the second, a wide space, beyond it. Neither may
    // be skipped as white space or lost in a conversion to bytes, which would leave the valid
    // QUJD.
    EXPECT_EQ(OrvNSData::dataWithBase64String(QStringLiteral("QUJD\u00e9")), std::nullopt);
    EXPECT_EQ(OrvNSData::dataWithBase64String(QStringLiteral("QUJD\u3000")), std::nullopt);

    // Whatever Qt writes, this reads back.
    QByteArray all;
    // 256 is 85 * 3 + 1, so the encoded text also ends in a group with two padding characters.
    for (int i = 0; i < 256; ++i) {
        all.append(static_cast<char>(i));
    }
    EXPECT_EQ(OrvNSData::dataWithBase64String(QString::fromLatin1(all.toBase64())), all);
}

TEST(OrvNSData, UTF8StringStopsAtTheFirstZeroAndRefusesInvalidText)
{
    // No text means that the bytes are refused, while leading zeros and empty data give a valid
    // empty text.
    struct Case {
        const char* name;
        QByteArray data;
        std::optional<QString> text;
    };
    // Arrays with a zero inside are given their length, or the constructor would cut them there.
    // Only bytes before the first zero are judged: an invalid byte after it does no harm, but a
    // sequence broken off by it is refused.
    const Case cases[] = {
        {"plain", QByteArray("Cue 1"), QStringLiteral("Cue 1")},
        {"terminated", QByteArray("Cue\0", 4), QStringLiteral("Cue")},
        {"stops at the first zero", QByteArray("ab\0cd", 5), QStringLiteral("ab")},
        {"leading zero", QByteArray("\0ab", 3), QStringLiteral("")},
        {"empty", QByteArray(), QStringLiteral("")},
        {"multi-byte", QByteArray("\xc2\xab\xe2\x80\x94\xf0\x9f\x8e\xad"), QStringLiteral("\u00ab\u2014\U0001F3AD")},
        {"invalid byte", QByteArray("a\xff"), std::nullopt},
        {"overlong zero", QByteArray("\xc0\x80"), std::nullopt},
        {"surrogate", QByteArray("\xed\xa0\x80"), std::nullopt},
        {"beyond U+10FFFF", QByteArray("\xf4\x90\x80\x80"), std::nullopt},
        {"cut off at the end", QByteArray("ok\xe2\x82"), std::nullopt},
        {"invalid before the zero", QByteArray("\xe2\x82\0", 3), std::nullopt},
        {"invalid only after the zero", QByteArray("ok\0\xff", 4), QStringLiteral("ok")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> text = OrvNSData::UTF8String(c.data);
        EXPECT_EQ(text, c.text);
        if (text) {
            // A null string equals an empty one in Qt, so the comparison above can't tell them
            // apart. This makes sure that a valid empty text is not null.
            EXPECT_FALSE(text->isNull());
        }
    }
}

// --- decimals ---

TEST(OrzScale, DecimalAtAScaleCutsAfterRoundingOneMorePlace)
{
    // The value is mantissa times ten to the exponent, with the sign kept apart. For a result
    // other than zero the exponent is the negated scale.
    struct Case {
        double value;
        int scale;
        std::uint64_t mantissa;
        int exponent;
        bool negative;
        const char* text;
    };
    // 1.999 at scale 1 is first rounded to 2.00 and then cut to 2.0, while 1.96 keeps its second
    // place in the rounding and is cut to 1.9. The rounding matters because the double nearest to
    // 0.3 lies just below it, and a plain cut would give 0.2. A negative scale works to the left
    // of the point: 1234 at -2 becomes 1230, then 12 hundreds. A result of zero loses its sign and
    // exponent.
    const Case cases[] = {
        {1.25, 1, 12, -1, false, "1.2"},     {0.3, 1, 3, -1, false, "0.3"},    {-2.718, 2, 271, -2, true, "-2.71"},
        {1.999, 1, 20, -1, false, "2.0"},    {0.004, 2, 0, 0, false, "0"},     {-1.96, 1, 19, -1, true, "-1.9"},
        {0.05, 1, 0, 0, false, "0"},         {0.05, 2, 5, -2, false, "0.05"},  {-0.004, 2, 0, 0, false, "0"},
        {0.0, 3, 0, 0, false, "0"},          {12.0, 0, 12, 0, false, "12"},    {1234.0, -2, 12, 2, false, "1200"},
        {0.29999999999999999, 1, 3, -1, false, "0.3"}, {2.675, 2, 267, -2, false, "2.67"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " at " << c.scale);
        const std::optional<OrvDecimalNumber> decimal = OrzScale::decimalNumberWithDouble(c.value, c.scale);
        ASSERT_TRUE(decimal.has_value());
        EXPECT_EQ(decimal->mantissa(), c.mantissa);
        EXPECT_EQ(decimal->exponent(), c.exponent);
        EXPECT_EQ(decimal->isNegative(), c.negative);
        EXPECT_EQ(decimal->toString(), QString::fromUtf8(c.text));
    }
    EXPECT_EQ(*OrzScale::decimalNumberWithDouble(0.004, 2), OrvDecimalNumber::zero());
    EXPECT_DOUBLE_EQ(OrzScale::decimalNumberWithDouble(-2.718, 2)->toDouble(), -2.71);
}

TEST(OrzScale, ValuesWithoutADecimalAnswerNone)
{
    // Multiplied by ten to the tenth, the largest double overflows to infinity, although it is
    // finite itself.
    const double huge = std::numeric_limits<double>::max();
    struct Case {
        const char* name;
        double value;
        int scale;
    };
    // 1e19 would still fit 64 bits, but one decimal place makes the mantissa 1e20, above the limit
    // of about 1.8e19. The smallest int has no positive counterpart, so it can't become an
    // exponent by a change of sign.
    const Case cases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), 2},
        {"infinity", std::numeric_limits<double>::infinity(), 0},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 0},
        {"scaled beyond the double range", huge, 10},
        {"mantissa beyond 64 bits", 1e19, 1},
        {"scale too large", 1.0, 1000},
        {"scale too small", 1.0, std::numeric_limits<int>::min()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrzScale::decimalNumberWithDouble(c.value, c.scale), std::nullopt);
    }
    // Just inside the range still answers.
    EXPECT_TRUE(OrzScale::decimalNumberWithDouble(1e18, 0).has_value());
    // Only the presence of an answer is checked, since the digits left of so small a value depend
    // on the maximum scale.
    EXPECT_TRUE(OrzScale::decimalNumberWithDouble(1e-300, OrzScale::maximumScale).has_value());
}

// --- error domains ---

namespace {

// The class passes itself to the family template, so the inherited static functions can find the
// domain given here.
class TestAudioErrors : public OrvErrorDomainFamily<TestAudioErrors> {
public:
    // Static functions can't be virtual, so this one hides the inherited function of the same
    // name. Renaming it would make the family fall back to the base domain.
    static QString domain() { return QStringLiteral("TestAudio.ErrorDomain"); }
};

// A family that gives no domain of its own keeps the base one.
class TestPlainErrors : public OrvErrorDomainFamily<TestPlainErrors> {};

}  // namespace

TEST(OrvErrorDomain, ErrorsCarryTheDomainOfTheClassAskedForThem)
{
    EXPECT_EQ(OrvErrorDomain::domain(), QStringLiteral("org.tovra.Tovra.ErrorDomain"));

    // Without user info the error still has its domain and code, and its message is empty.
    const OrvError base = OrvErrorDomain::errorWithErrorCode(-7);
    EXPECT_EQ(base.domain(), OrvErrorDomain::domain());
    EXPECT_EQ(base.code(), -7);
    EXPECT_TRUE(base.message().isEmpty());

    // The message is taken from the NSLocalizedDescription entry of the user info.
    const OrvError audio = TestAudioErrors::errorWithErrorCode(
        3, {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("The device went away.")}});
    EXPECT_EQ(audio.domain(), QStringLiteral("TestAudio.ErrorDomain"));
    EXPECT_EQ(audio.code(), 3);
    EXPECT_EQ(audio.message(), QStringLiteral("The device went away."));

    EXPECT_EQ(TestPlainErrors::errorWithErrorCode(1).domain(), OrvErrorDomain::domain());

    // The instance's domain is its class's, also through a base reference.
    const TestAudioErrors family;
    // The static type is now the base, so the right answer can only come from a call resolved by
    // the object's own class.
    const OrvErrorDomain& asBase = family;
    EXPECT_EQ(asBase.domainOfClass(), QStringLiteral("TestAudio.ErrorDomain"));
    EXPECT_EQ(OrvErrorDomain().domainOfClass(), OrvErrorDomain::domain());
}
