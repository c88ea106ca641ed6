/*
 * Checks text helpers for time, token substitution, MSC byte fields, IPv4 addresses, hex codes,
 * paths and identifiers, largely through tables of input and expected output. Several helpers form
 * pairs, and the tests run one's result through the other: formatted time is read back, and a
 * relative path is made absolute again. Failures come back as a null string, an empty optional or
 * 0, some with a log message; where the message matters, a LogCapture is created before the call
 * and then compared.
 */
#include "core/OrvNSString.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QUuid>

#include <array>
#include <cmath>
#include <limits>

using tovratest::LogCapture;

namespace {

QString s(const char* text)
{
    return QString::fromUtf8(text);
}

}  // namespace

TEST(OrvNSString, FormatsSecondsAsTimeText)
{
    struct Case {
        double seconds;
        int places;
        bool showHours;
        bool forcePositive;
        const char* expected;
    };
    // Rounding to the wanted places comes before the split into fields, so 3599.999 becomes
    // 3600.00 and shows hours although they were not asked for. Forcing positive turns a negative
    // time into zero, not into its absolute value. NaN counts as 0, and infinity is held to the
    // same limit as other large values, 365 * 24 = 8760 hours.
    const Case cases[] = {
        {75.5, 2, false, true, "01:15.50"},
        {75.5, 2, true, true, "00:01:15.50"},
        {3725, 0, false, true, "01:02:05"},
        {59.999, 2, false, true, "01:00.00"},       // fraction carries into seconds and minutes
        {3599.999, 2, false, true, "01:00:00.00"},  // ... and on into hours
        {0.05, 3, false, true, "00:00.050"},
        {-5.25, 2, false, false, "-00:05.25"},
        {-5.25, 2, false, true, "00:00.00"},
        {40000000, 2, false, true, "8760:00:00.00"},  // held to 365 days
        {-40000000, 0, false, false, "-8760:00:00"},
        {36000, 1, false, true, "10:00:00.0"},
        {0.125, 2, false, true, "00:00.13"},  // half rounded away from zero
        {std::nan(""), 2, false, true, "00:00.00"},
        {std::numeric_limits<double>::infinity(), 0, false, true, "8760:00:00"},
        {1.5, -3, false, true, "00:02"},        // places below 0 count as 0
        {1.5, 40, false, true, "00:01.500000000"},  // and above 9 as 9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.seconds << " s, " << c.places << " places");
        EXPECT_EQ(OrvNSString::stringByFormattingSeconds(c.seconds, c.places, c.showHours, c.forcePositive),
                  s(c.expected));
    }
}

TEST(OrvNSString, FormattingDefaultsShowHoursFromOneHourAndForcePositive)
{
    // The defaults are two places, hours hidden below one hour, and negative times forced to zero.
    EXPECT_EQ(OrvNSString::stringByFormattingSeconds(75.5), s("01:15.50"));
    EXPECT_EQ(OrvNSString::stringByFormattingSeconds(3600, 1), s("01:00:00.0"));
    EXPECT_EQ(OrvNSString::stringByFormattingSeconds(-3, 1), s("00:00.0"));
    EXPECT_EQ(OrvNSString::stringByFormattingSeconds(12, 0, true), s("00:00:12"));
}

TEST(OrvNSString, ReadsTimeText)
{
    struct Case {
        const char* text;
        double expected;
    };
    // Parts are weighted from the right: 2:01:30.5 is 2 * 3600 + 1 * 60 + 30.5 = 7290.5. A minus
    // sign at the start of the text negates the whole sum, while one inside a later part is
    // dropped.
    const Case cases[] = {
        {"", 0},
        {"1:30", 90},
        {"-1:30", -90},
        {"2:01:30.5", 7290.5},
        {"7:2:01:30", 7290},  // parts before the hours are ignored
        {"12.25", 12.25},
        {"  3:  4.5s", 184.5},  // leading white space and trailing garbage
        {"x:10", 10},           // a part without a number counts 0
        {"1:-30", 90},          // each part counts by its absolute value
        {":", 0},
        {"+2:00", 120},
        {".5", 0.5},
        {"1.:", 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(OrvNSString::secondsFromFormattedString(s(c.text)), c.expected);
    }
    // A number too large for a double reads as infinity, and one too small reads as 0, so extreme
    // input still gives a result.
    const QString huge = QString(400, QLatin1Char('9'));
    EXPECT_TRUE(std::isinf(OrvNSString::secondsFromFormattedString(huge)));
    EXPECT_EQ(OrvNSString::secondsFromFormattedString(QStringLiteral("0.") + QString(400, QLatin1Char('0')) +
                                                      QStringLiteral("1")),
              0.0);
}

TEST(OrvNSString, FormattedTimeReadsBack)
{
    // The values have at most two decimals, are not negative and lie below the 365-day limit, so
    // formatting with two places loses nothing.
    for (const double seconds : {0.0, 1.25, 59.5, 61.75, 3725.5, 86399.99}) {
        SCOPED_TRACE(seconds);
        EXPECT_DOUBLE_EQ(
            OrvNSString::secondsFromFormattedString(OrvNSString::stringByFormattingSeconds(seconds, 2)), seconds);
    }
}

TEST(OrvNSString, SubstitutesTokens)
{
    struct Case {
        const char* format;
        QVariantList arguments;
        const char* expected;
    };
    // Tokens are filled from left to right. Tokens without an argument are removed, and surplus
    // arguments are ignored. A true value is inserted as 1 and an invalid QVariant as (null).
    const Case cases[] = {
        {"# and #", {1, 2}, "1 and 2"},
        {"# and #", {1}, "1 and "},
        {"# and #", {1, 2, 3}, "1 and 2"},
        {"# and #", {}, " and "},
        {"no tokens", {1}, "no tokens"},
        {"#:#", {QStringLiteral("a"), 2.5}, "a:2.5"},
        {"[#]", {true}, "[1]"},
        {"[#]", {QVariant()}, "[(null)]"},
        {"##", {QStringLiteral("x")}, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(OrvNSString::stringWithFormat(s(c.format), QStringLiteral("#"), c.arguments), s(c.expected));
    }
}

TEST(OrvNSString, SubstitutionNeverRescansInsertedText)
{
    // An argument that holds the token must come out as it is, and must not take the
    // next argument's place.
    EXPECT_EQ(OrvNSString::stringWithFormat(s("# then #"), s("#"), {s("a#b"), s("c")}), s("a#b then c"));
    // The inserted ## must stay. Searching the result again would find a token in it and put x
    // there.
    EXPECT_EQ(OrvNSString::stringWithFormat(s("#"), s("#"), {s("##"), s("x")}), s("##"));
    // Removing unfilled tokens leaves the filled text alone too.
    EXPECT_EQ(OrvNSString::stringWithFormat(s("% %"), s("%"), {s("50%")}), s("50% "));
    // An insertion that forms a token together with the text that follows it.
    EXPECT_EQ(OrvNSString::stringWithFormat(s("{}}"), s("{}"), {s("{"), s("X")}), s("{}"));
}

TEST(OrvNSString, SubstitutionUsesTheNumberFormatterForNumbersOnly)
{
    int calls = 0;
    const OrvNSString::NumberFormatter formatter = [&calls](const QVariant& number) {
        ++calls;
        return QStringLiteral("<%1>").arg(number.toDouble(), 0, 'f', 1);
    };
    // The text "4" looks like a number but is a string, so it bypasses the formatter. That leaves
    // two calls, for 3 and 5.5.
    EXPECT_EQ(OrvNSString::stringWithFormat(s("# # #"), s("#"), {3, s("4"), 5.5}, formatter), s("<3.0> 4 <5.5>"));
    EXPECT_EQ(calls, 2);
}

TEST(OrvNSString, SubstitutionWithoutTokenHasNoAnswer)
{
    // The missing answer is a null string, which isNull() tells apart from a substitution that
    // merely came out empty.
    EXPECT_TRUE(OrvNSString::stringWithFormat(s("# x"), QString(), {1}).isNull());
    EXPECT_TRUE(OrvNSString::stringWithFormat(s("# x"), s(""), {1}).isNull());
}

TEST(OrvNSString, ReadsMscNumberListAndPath)
{
    struct Case {
        QByteArray bytes;
        const char* number;
        const char* list;
        const char* path;
    };
    // Zero bytes separate number, list and path, so the arrays need explicit lengths. The literals
    // are split after \0 because "\05" would be read as a single octal escape. Two leading zeros
    // leave number and list empty and put 7 into the path.
    const Case cases[] = {
        {QByteArray("12\0" "5", 4), "12", "5", ""},
        {QByteArray("1.5\0" "2\0" "3", 7), "1.5", "2", "3"},
        {QByteArray("1\0" "2\0" "3\0" "4", 8), "1", "2", "3"},  // a zero after the path ends the reading
        {QByteArray("\0\0" "7", 3), "", "", "7"},
        {QByteArray("9", 1), "9", "", ""},
    };
    for (const Case& c : cases) {
        // Shown in hex because the zero bytes would be lost in plain text.
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const auto fields = OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(c.bytes);
        ASSERT_TRUE(fields.has_value());
        // A field that the bytes do not supply is expected as an empty string.
        EXPECT_EQ(fields->value(s("Q_number")), QVariant(s(c.number)));
        EXPECT_EQ(fields->value(s("Q_list")), QVariant(s(c.list)));
        EXPECT_EQ(fields->value(s("Q_path")), QVariant(s(c.path)));
    }
}

TEST(OrvNSString, MscReadingLogsAndSkipsForeignBytes)
{
    LogCapture log;
    // A and the byte 0xF0 are skipped and the digits around them join to 12. The message prints
    // the byte as a signed char, so 0xF0 = 240 appears as 240 - 256 = -16.
    const auto fields = OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(QByteArray("1A2\xF0", 4));
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->value(s("Q_number")), QVariant(s("12")));
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList({s("Warning: stringFromMSCByteData: unrecognized byte value 65"),
                           s("Warning: stringFromMSCByteData: unrecognized byte value -16")}));
}

TEST(OrvNSString, MscReadingStopsAtTheLength)
{
    // The bytes beyond the length are readable memory of the test, not of the call.
    const std::array<unsigned char, 6> bytes{'1', '2', 0, '5', '6', '7'};
    // Four bytes cover 1, 2, the zero and 5. Reading past the length would give the list 567
    // instead of 5.
    const auto fields = OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(bytes.data(), 4);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->value(s("Q_list")), QVariant(s("5")));

    const auto list = OrvNSString::stringsFromMSCByteDataRepresentingList(bytes.data(), 1);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->value(s("Q_list")), QVariant(s("1")));
}

TEST(OrvNSString, MscWithoutBytesHasNoAnswer)
{
    const unsigned char byte = '1';
    // A null pointer, a length of 0 or below and an empty array all give no value. That differs
    // from data with empty fields, which does give a map.
    EXPECT_FALSE(OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(nullptr, 3).has_value());
    EXPECT_FALSE(OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(&byte, 0).has_value());
    EXPECT_FALSE(OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(&byte, -1).has_value());
    EXPECT_FALSE(OrvNSString::stringsFromMSCByteDataRepresentingList(QByteArray()).has_value());
}

TEST(OrvNSString, ReadsMscList)
{
    LogCapture log;
    // A list has no number before it, so the first zero byte ends the reading and the 9 is
    // dropped.
    const auto fields = OrvNSString::stringsFromMSCByteDataRepresentingList(QByteArray("3.x1\0" "9", 6));
    ASSERT_TRUE(fields.has_value());
    // The whole map is compared, so number and path must be present as empty strings beside the
    // list.
    EXPECT_EQ(*fields, QVariantMap({{s("Q_number"), s("")}, {s("Q_list"), s("3.1")}, {s("Q_path"), s("")}}));
    EXPECT_EQ(log.messages(), QStringList({s("Warning: stringFromMSCByteData: unrecognized byte value 120")}));
}

TEST(OrvNSString, Ipv4DotNotation)
{
    EXPECT_EQ(OrvNSString::addressInDotNotation(0xC0A80105u), s("192.168.1.5"));
    EXPECT_EQ(OrvNSString::addressFromDotNotation(s("192.168.1.5")), 0xC0A80105u);
    // Parts are not limited to 255: they are shifted and added, so 300 = 256 + 44 carries into the
    // part before it, giving the same number as 192.168.2.44.
    EXPECT_EQ(OrvNSString::addressFromDotNotation(s("192.168.1.300")), (192u << 24) + (168u << 16) + (1u << 8) + 300u);
    // Huge and negative parts wrap in unsigned arithmetic instead of overflowing.
    EXPECT_EQ(OrvNSString::addressFromDotNotation(s("1.0.0.-1")), 0x00FFFFFFu);
    // 99999999999 is 0x174876E7FF. Shifting by 24 keeps just its lowest byte, FF, within 32 bits.
    EXPECT_EQ(OrvNSString::addressFromDotNotation(s("99999999999.0.0.0")), 0xFF000000u);

    // A first part of 0 is refused, and x.1.2.3 is refused as well. The result 0 therefore means
    // failure, and the log message quotes the text.
    for (const char* bad : {"0.1.2.3", "1.2.3", "1.2.3.4.5", "", "x.1.2.3"}) {
        SCOPED_TRACE(bad);
        LogCapture log;
        EXPECT_EQ(OrvNSString::addressFromDotNotation(s(bad)), 0u);
        EXPECT_EQ(log.messages(), QStringList({s("Error: Not an IPv4 address in dot notation: %1").arg(s(bad))}));
    }
}

TEST(OrvNSString, HexCharacters)
{
    const char* digits = "0123456789abcdefABCDEF";
    const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
    LogCapture log;
    // Digits and values are paired by index, so both lists must keep the same length of 22.
    for (int i = 0; digits[i] != 0; ++i) {
        EXPECT_EQ(OrvNSString::valueForHexChar(QLatin1Char(digits[i])), values[i]) << digits[i];
    }
    EXPECT_TRUE(log.empty());
    // g, G and / sit directly beside the valid ranges in character order. The result for a bad
    // character is 0, the same as for the digit 0, so just the message tells them apart.
    for (const QChar bad : {QChar(u'g'), QChar(u'G'), QChar(u' '), QChar(u'\u00e9'), QChar(u'/')}) {
        LogCapture badLog;
        EXPECT_EQ(OrvNSString::valueForHexChar(bad), 0);
        EXPECT_EQ(badLog.messages(), QStringList({s("Error: valueForHexChar: invalid character")}));
    }
}

TEST(OrvNSString, FillsHexCodes)
{
    // The filler 0x11 makes untouched bytes visible: white space is skipped, two bytes are written
    // and the last two keep the filler.
    std::array<unsigned char, 4> bytes{0x11, 0x11, 0x11, 0x11};
    OrvNSString::fillHexCodesInto(s(" 0a\tFF\n"), bytes.data(), static_cast<qsizetype>(bytes.size()));
    EXPECT_EQ(bytes, (std::array<unsigned char, 4>{0x0A, 0xFF, 0x11, 0x11}));
}

TEST(OrvNSString, HexCodesThatCannotBeWrittenWriteNothing)
{
    struct Case {
        const char* text;
        qsizetype capacity;
        const char* message;  // null for no message
    };
    // Length and capacity are checked before the first write. Three bytes for a buffer of two
    // leave it unchanged instead of filling it partly. Text without digits is not an error and
    // logs nothing.
    const Case cases[] = {
        {"", 4, nullptr},
        {"  ", 4, nullptr},
        {"0a1", 4, "Error: fillHexCodesInto: string length was not even"},
        {"0a1b2c", 2, "Error: fillHexCodesInto: 3 bytes do not fit into a buffer of 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::array<unsigned char, 4> bytes{0x11, 0x11, 0x11, 0x11};
        LogCapture log;
        OrvNSString::fillHexCodesInto(s(c.text), bytes.data(), c.capacity);
        EXPECT_EQ(bytes, (std::array<unsigned char, 4>{0x11, 0x11, 0x11, 0x11}));
        EXPECT_EQ(log.messages(), c.message ? QStringList({s(c.message)}) : QStringList());
    }
    LogCapture log;
    OrvNSString::fillHexCodesInto(s("0a"), nullptr, 1);
    EXPECT_EQ(log.messages(), QStringList({s("Error: fillHexCodesInto: bytes was NULL")}));
}

TEST(OrvNSString, CanonicalPathComponents)
{
    struct Case {
        const char* path;
        QStringList expected;
    };
    // A leading slash becomes the first component. Going up from the root stays at the root, while
    // a relative path keeps a leading .. because there is nothing to remove.
    const Case cases[] = {
        {"/Users/a/show", {s("/"), s("Users"), s("a"), s("show")}},
        {"//Users///a/./show/", {s("/"), s("Users"), s("a"), s("show")}},
        {"/Users/a/../b/..", {s("/"), s("Users")}},
        {"/../..", {s("/")}},
        {"/", {s("/")}},
        {"a/./b/../c", {s("a"), s("c")}},
        {"../a", {s(".."), s("a")}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OrvNSString::canonicalPathComponents(s(c.path)), c.expected);
    }
    // The home folder is split by the same function, so the expectation holds on any machine. A
    // tilde is expanded just at the start of a path, as the last check shows.
    QStringList home = OrvNSString::canonicalPathComponents(QDir::homePath());
    EXPECT_EQ(OrvNSString::canonicalPathComponents(s("~")), home);
    home.append(s("x"));
    EXPECT_EQ(OrvNSString::canonicalPathComponents(s("~/y/../x")), home);
    EXPECT_EQ(OrvNSString::canonicalPathComponents(s("/a/~")), QStringList({s("/"), s("a"), s("~")}));
}

TEST(OrvNSString, PathContainment)
{
    struct Case {
        const char* path;
        const char* container;
        bool expected;
    };
    // Whole components are compared after . and .. are resolved, so showtime does not count as
    // inside show. A path is contained by itself, and an empty path or container gives false.
    const Case cases[] = {
        {"/Users/a/show/x.wav", "/Users/a/show", true},
        {"/Users/a/show", "/Users/a/show/", true},
        {"/Users/a/show/x.wav", "/Users/a/Show", false},  // file names are case-sensitive
        {"/Users/a/showtime", "/Users/a/show", false},
        {"/Users/a", "/Users/a/show", false},
        {"/Users/a/show", "", false},
        {"", "/Users", false},
        {"/Users/b/../a/show", "/Users/a", true},
        {"/anything", "/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " in " << c.container);
        EXPECT_EQ(OrvNSString::isContainedByPath(s(c.path), s(c.container)), c.expected);
    }
}

TEST(OrvNSString, RelativePaths)
{
    struct Case {
        const char* path;
        const char* base;
        const char* expected;  // null for no answer
    };
    // The components shared at the start are dropped, and one .. is added for each base component
    // that remains. From /Users/a/other/deeper two remain, which gives ../../show. Equal paths
    // give an empty string, which is an answer, while a path or base that is not absolute gives
    // none.
    const Case cases[] = {
        {"/Users/a/show/audio/x.wav", "/Users/a/show", "audio/x.wav"},
        {"/Users/a/show/audio/x.wav", "/Users/a/other", "../show/audio/x.wav"},
        {"/Users/a/show/audio/x.wav", "/Users/a/other/deeper", "../../show/audio/x.wav"},
        {"/Users/a/Show/x.wav", "/Users/a/show", "../Show/x.wav"},  // case matters
        {"/Users/a/show", "/Users/a/show", ""},
        {"/Users/a", "/Users/a/show/cues", "../.."},  // a folder above the base
        {"/x", "/", "x"},
        {"show/x.wav", "/Users/a", nullptr},
        {"/Users/a/x.wav", "Users/a", nullptr},
        {"", "/Users/a", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " from " << c.base);
        const QString relative = OrvNSString::stringByMakingPathRelativeTo(s(c.path), s(c.base));
        if (c.expected == nullptr) {
            EXPECT_TRUE(relative.isNull());
            EXPECT_FALSE(OrvNSString::canonicalPathComponentsRelativeTo(s(c.path), s(c.base)).has_value());
            // Without a relative path there is nothing to lead back, so the check below is
            // skipped.
            continue;
        }
        EXPECT_EQ(relative, s(c.expected));
        // The relative path leads back to the path from the base.
        EXPECT_EQ(OrvNSString::stringByMakingPathAbsoluteWithBase(relative, s(c.base)),
                  OrvNSString::standardizedPath(s(c.path)));
    }
}

TEST(OrvNSString, AbsolutePaths)
{
    EXPECT_EQ(OrvNSString::stringByMakingPathAbsoluteWithBase(s("audio/x.wav"), s("/Users/a/show")),
              s("/Users/a/show/audio/x.wav"));
    EXPECT_EQ(OrvNSString::stringByMakingPathAbsoluteWithBase(s("../other/./y"), s("/Users/a/show/")),
              s("/Users/a/other/y"));
    // A leading slash does not make the first argument win: it is still placed under the base.
    EXPECT_EQ(OrvNSString::stringByMakingPathAbsoluteWithBase(s("/x"), s("/base")), s("/base/x"));
    // More steps up than the base has components end at the root.
    EXPECT_EQ(OrvNSString::stringByMakingPathAbsoluteWithBase(s("../../.."), s("/a")), s("/"));
    EXPECT_TRUE(OrvNSString::stringByMakingPathAbsoluteWithBase(s("x"), s("relative/base")).isNull());
    EXPECT_TRUE(OrvNSString::stringByMakingPathAbsoluteWithBase(s("x"), QString()).isNull());
}

TEST(OrvNSString, TrailingZerosAndWhitespace)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // Zeros go only after a decimal point, so 100 keeps its own. The point goes too when no
    // decimals remain, which leaves nothing of ".0".
    const Case zeros[] = {
        {"1.500", "1.5"}, {"2.000", "2"}, {".0", ""}, {"100", "100"}, {"10.0", "10"}, {"1.05", "1.05"}, {"0.", "0"},
    };
    for (const Case& c : zeros) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OrvNSString::stringWithoutTrailingZeros(s(c.text)), s(c.expected));
    }
    // Covers the Unicode line separator and the no-break space besides the ASCII white space.
    EXPECT_EQ(OrvNSString::stringWithoutWhitespace(s(" a b\tc\r\nd\u2028e\u00a0 ")), s("abcde"));
    EXPECT_EQ(OrvNSString::stringWithoutWhitespace(s("  ")), s(""));
}

TEST(OrvNSString, IdentityTexts)
{
    const QString uuid = OrvNSString::stringUUID();
    // 32 hex digits and 4 hyphens make 36, so the braces that QUuid adds by default must be
    // absent.
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
    EXPECT_NE(uuid, OrvNSString::stringUUID());

    // The highest byte comes first: 0x61, 0x75, 0x66, 0x75 spell aufu.
    EXPECT_EQ(OrvNSString::stringWithFourCharCode(0x61756675u), s("aufu"));
    // A zero byte stays in the text as a character. The explicit length 4 is needed because the
    // literal would otherwise end at it.
    EXPECT_EQ(OrvNSString::stringWithFourCharCode(0x41420043u), QString(QLatin1String("AB\0C", 4)));

    int object = 0;
    EXPECT_EQ(OrvNSString::stringWithAddressOfObject(&object), QString::asprintf("%p", static_cast<void*>(&object)));
}
