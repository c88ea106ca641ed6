/*
 * Checks two kinds of version: one made of major, minor, patch and an optional build text, and one
 * made of a single build number with an optional text and user info. Tables of texts and numbers
 * pin down parsing, printing, comparing and the behaviour at the ends of the 64-bit range. The
 * comparison table is run through several entry points, so that the object methods and the
 * functions on plain texts must agree. The last test reads the shared current version from several
 * threads and compares it with the build constants.
 */
#include "core/TVKVersionNumber.h"
#include "core/TovraVersion.h"
#include "support/QtPrinters.h"

#include "TovraBuildInfo.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cstdint>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Parsed numbers stop at the largest signed value although the fields are unsigned, so the limit
// is kept here in the unsigned type they are compared with.
constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

struct ParseCase {
    const char* text;
    std::uint64_t major;
    std::uint64_t minor;
    std::uint64_t patch;
    // No value means that the text has no build, and an empty string means that it has an empty
    // one. The two print differently: 3.0.0 against 3.0.0 ().
    std::optional<const char*> build;
    const char* printed;
};

} // namespace

TEST(TVKVersionNumber, ParsesVersionTexts)
{
    // Each dotted piece is read by its leading integer, so 7x gives 7 and a tab before 09z is
    // skipped. Missing, wordy or negative pieces give 0. A fifth piece is ignored, and the build
    // loses the punctuation around it but not within it.
    const ParseCase cases[] = {
        {"5.0.6 (5062)", 5, 0, 6, "5062", "5.0.6 (5062)"},
        {"1.2", 1, 2, 0, std::nullopt, "1.2.0"},
        {"1.2.3.4", 1, 2, 3, "4", "1.2.3 (4)"},
        {"1.-2.3", 1, 0, 3, std::nullopt, "1.0.3"},
        {"", 0, 0, 0, std::nullopt, "0.0.0"},
        {"abc", 0, 0, 0, std::nullopt, "0.0.0"},
        {"7x.+8.\t09z", 7, 8, 9, std::nullopt, "7.8.9"},
        // A leading space makes everything after it the build.
        {" 7.8", 0, 0, 0, "7.8", "0.0.0 (7.8)"},
        {"4.5.6.7.8", 4, 5, 6, "7", "4.5.6 (7)"},
        // The fourth piece wins over the word after the space.
        {"1.2.3.(9) [77]", 1, 2, 3, "9", "1.2.3 (9)"},
        // The build is the last word only; the words between are kept.
        {"2.1 beta \"b3\"", 2, 1, 0, "b3", "2.1.0 (b3)"},
        {"2.1  (12)", 2, 1, 0, "12", "2.1.0 (12)"},
        // A punctuation-only build is an empty build, which is still a build.
        {"3.0 ()", 3, 0, 0, "", "3.0.0 ()"},
        // Punctuation trimming works on whole characters, inside stays as it is.
        {"1.0 \u00AB1-2\u00BB", 1, 0, 0, "1-2", "1.0.0 (1-2)"},
        {"1.0 \xF0\x91\x81\x87x\xF0\x91\x81\x87", 1, 0, 0, "x", "1.0.0 (x)"},
        // Numbers beyond 64 bits clamp; negative ones give 0.
        {"99999999999999999999999.1.-99999999999999999999", kInt64Max, 1, 0, std::nullopt,
         "9223372036854775807.1.0"},
        {"9223372036854775807.9223372036854775808", kInt64Max, kInt64Max, 0, std::nullopt,
         "9223372036854775807.9223372036854775807.0"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        const TVKVersionNumber version = TVKVersionNumber::versionWithString(QString::fromUtf8(c.text));
        EXPECT_EQ(version.majorVersion(), c.major);
        EXPECT_EQ(version.minorVersion(), c.minor);
        EXPECT_EQ(version.patchVersion(), c.patch);
        // Stops the test on a mismatch, so the build is only dereferenced below when both sides
        // have one.
        ASSERT_EQ(version.build().has_value(), c.build.has_value());
        if (c.build) {
            EXPECT_EQ(*version.build(), QString::fromUtf8(*c.build));
        }
        EXPECT_EQ(version.stringValue(), QString::fromUtf8(c.printed));
        EXPECT_EQ(version.description(), version.stringValue());
    }
}

// Leading white space and one sign are accepted, and reading stops at the first character that is
// no digit. Text without a leading number gives 0. One step past either end, such as
// 9223372036854775808, gives the limit itself instead of wrapping round.
TEST(TVKVersionNumber, LeadingIntegerValueClampsAtBothEnds)
{
    const struct {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"", 0},
        {"-", 0},
        {"  \t42abc", 42},
        {"+17", 17},
        {"-17", -17},
        {"x5", 0},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"-9223372036854775809", std::numeric_limits<std::int64_t>::min()},
        {"123456789012345678901234567890", std::numeric_limits<std::int64_t>::max()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TVKVersionText::leadingIntegerValue(QString::fromUtf8(c.text)), c.value);
    }
}

TEST(TVKVersionNumber, ConstructorsAndEquality)
{
    const TVKVersionNumber none;
    EXPECT_EQ(none.stringValue(), QStringLiteral("0.0.0"));
    EXPECT_FALSE(none.build().has_value());

    const TVKVersionNumber plain(5, 0, 6);
    const TVKVersionNumber built(5, 0, 6, QStringLiteral("5062"));
    // Building from numbers and parsing the printed form must give equal objects, with and without
    // a build.
    EXPECT_EQ(plain, TVKVersionNumber(QStringLiteral("5.0.6")));
    EXPECT_EQ(built, TVKVersionNumber(QStringLiteral("5.0.6 (5062)")));
    EXPECT_NE(plain, built);
    EXPECT_NE(built, TVKVersionNumber(5, 0, 6, QStringLiteral("5063")));
    EXPECT_NE(plain, TVKVersionNumber(5, 0, 7));
    // An empty build is a build, unlike none.
    EXPECT_NE(plain, TVKVersionNumber(5, 0, 6, QString()));

    // The clamp at the signed limit belongs to parsing. Numbers passed to the constructor keep the
    // full unsigned range, here up to 18446744073709551615.
    const TVKVersionNumber huge(std::numeric_limits<std::uint64_t>::max(), 0, 0);
    EXPECT_EQ(huge.stringValue(), QStringLiteral("18446744073709551615.0.0"));

    // The object's address in the middle changes from run to run, so only the beginning and the
    // end are compared.
    EXPECT_TRUE(built.debugDescription().startsWith(QStringLiteral("<TVKVersionNumber: 0x")));
    EXPECT_TRUE(built.debugDescription().endsWith(QStringLiteral("> \"5.0.6 (5062)\"")));
}

TEST(TVKVersionNumber, ComparesNumbersThenBuilds)
{
    // Numbers decide first, by value: 2.0 is older than 10.0 although its text sorts later. Builds
    // matter only when the numbers are equal. Two builds of plain digits compare by value at any
    // length, so 99 is below 100 and 007 equals 7. Otherwise they compare as text, where b10 comes
    // before b9 because 1 sorts before 9. The Arabic-Indic digits for 10 and 9 also give -1, which
    // shows that only ASCII digits count as decimal.
    const struct {
        const char* a;
        const char* b;
        int result;
        // Differs from result only in rows with equal numbers, where it becomes 0.
        int resultIgnoringBuild;
    } cases[] = {
        {"2.0", "10.0", -1, -1},
        {"10.0", "9.9.9", 1, 1},
        {"1.2.3", "1.2.3", 0, 0},
        {"1.3", "1.2.9", 1, 1},
        {"1.2.3", "1.2.4 (1)", -1, -1},
        // A build counts as older than no build.
        {"5.0.6 (5062)", "5.0.6", -1, 0},
        {"5.0.6", "5.0.6 (5062)", 1, 0},
        // Decimal builds compare by value, whatever their length.
        {"1.0.0 (99)", "1.0.0 (100)", -1, 0},
        {"1.0.0 (10)", "1.0.0 (9)", 1, 0},
        {"1.0.0 (007)", "1.0.0 (7)", 0, 0},
        {"1.0.0 (0)", "1.0.0 (000)", 0, 0},
        {"1.0.0 (123456789012345678901234567890)", "1.0.0 (123456789012345678901234567891)", -1, 0},
        {"1.0.0 (99999999999999999999999)", "1.0.0 (100)", 1, 0},
        // Anything else compares as text.
        {"1.0.0 (b10)", "1.0.0 (b9)", -1, 0},
        {"1.0.0 (10a)", "1.0.0 (9)", -1, 0},
        {"1.0.0 (abc)", "1.0.0 (abc)", 0, 0},
        {"1.0.0 ()", "1.0.0 (1)", -1, 0},
        {"1.0.0 (\u0661\u0660)", "1.0.0 (\u0669)", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 vs %2").arg(QString::fromUtf8(c.a), QString::fromUtf8(c.b)).toStdString());
        const TVKVersionNumber a(QString::fromUtf8(c.a));
        const TVKVersionNumber b(QString::fromUtf8(c.b));
        EXPECT_EQ(a.compare(b), c.result);
        // Swapping the sides must flip the sign. Since exact values are compared, the results have
        // to be -1, 0 or 1, not just negative or positive.
        EXPECT_EQ(b.compare(a), -c.result);
        EXPECT_EQ(a.compare(b, true), c.resultIgnoringBuild);
        EXPECT_EQ(TVKVersionText::compareVersion(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.result);
        EXPECT_EQ(TVKVersionText::compareVersion(QString::fromUtf8(c.a), QString::fromUtf8(c.b), true),
                  c.resultIgnoringBuild);
        // Exactly one of the three predicates holds for each row, whichever way its builds
        // compare.
        EXPECT_EQ(a.isOlderThanVersion(QString::fromUtf8(c.b)), c.result == -1);
        EXPECT_EQ(a.isEqualToVersion(QString::fromUtf8(c.b)), c.result == 0);
        EXPECT_EQ(a.isNewerThanVersion(QString::fromUtf8(c.b)), c.result == 1);
    }
}

TEST(TVKVersionNumber, VersionTextPredicates)
{
    const QString v10 = QStringLiteral("1.0");
    EXPECT_TRUE(TVKVersionText::isEqualToOrOlderThanVersion(v10, QStringLiteral("1.0")));
    EXPECT_FALSE(TVKVersionText::isNewerThanVersion(v10, QStringLiteral("1.0")));
    // Missing pieces count as 0, so 1.0 and 1.0.0 are the same version.
    EXPECT_TRUE(TVKVersionText::isEqualToVersion(v10, QStringLiteral("1.0.0")));
    EXPECT_TRUE(TVKVersionText::isEqualToOrNewerThanVersion(v10, QStringLiteral("1.0")));
    EXPECT_FALSE(TVKVersionText::isOlderThanVersion(v10, QStringLiteral("1.0")));

    // Builds are considered: a build is older than none.
    const QString built = QStringLiteral("1.0 (3)");
    EXPECT_TRUE(TVKVersionText::isOlderThanVersion(built, v10));
    EXPECT_TRUE(TVKVersionText::isEqualToOrOlderThanVersion(built, v10));
    EXPECT_FALSE(TVKVersionText::isEqualToVersion(built, v10));
    EXPECT_FALSE(TVKVersionText::isEqualToOrNewerThanVersion(built, v10));
    EXPECT_TRUE(TVKVersionText::isNewerThanVersion(v10, built));
}

TEST(TovraVersion, DerivesVersionTextsFromBuildNumbers)
{
    // The last two digits are the patch, the hundreds digit the minor and the rest the major
    // number: 5123 becomes 5.1.23. A patch of 0 is left out, so 5100 prints as 5.1. Build numbers
    // below 1000, negative ones included, print as plain numbers.
    const struct {
        std::int64_t buildNumber;
        const char* text;
        // The build number cut to whole thousands, towards zero: 5123 gives 5000 and -5 gives 0.
        std::int64_t landmark;
        // The same cut to whole hundreds: 5123 gives 5100 and 999 gives 900.
        std::int64_t major;
    } cases[] = {
        {0, "0", 0, 0},
        {999, "999", 0, 900},
        {1000, "1.0", 1000, 1000},
        {5062, "5.0.62", 5000, 5000},
        {5100, "5.1", 5000, 5100},
        {5123, "5.1.23", 5000, 5100},
        {-5, "-5", 0, 0},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775.8.7", 9223372036854775000, 9223372036854775800},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808", -9223372036854775000,
         -9223372036854775800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buildNumber);
        const TovraVersion version = TovraVersion::withBuildNumber(c.buildNumber);
        EXPECT_EQ(version.buildNumber(), c.buildNumber);
        EXPECT_FALSE(version.hasExplicitVersionString());
        EXPECT_EQ(version.versionString(), QString::fromUtf8(c.text));
        EXPECT_EQ(version.landmarkBuildNumber(), c.landmark);
        EXPECT_EQ(version.majorBuildNumber(), c.major);
    }

    TovraVersion named = TovraVersion::withBuildNumber(5100);
    named.setVersionString(QStringLiteral("5.1 beta"));
    EXPECT_EQ(named.versionString(), QStringLiteral("5.1 beta"));
    EXPECT_EQ(named.description(), QStringLiteral("<TovraVersion 5100 - 5.1 beta>"));
    // A null text removes the explicit one, and the derived 5.1 shows again.
    named.setVersionString(QString());
    EXPECT_EQ(named.description(), QStringLiteral("<TovraVersion 5100 - 5.1>"));
}

TEST(TovraVersion, BuildNumberFromDottedTexts)
{
    // At least one dot is needed, so 5 alone gives no version, while x.y has two pieces that both
    // read as 0. The sum is major times 1000 plus minor times 100 plus patch, and a fourth piece
    // is ignored. The text 9223372036854775.8.7 adds up to exactly the largest value; with a patch
    // of 8 it would be one more and stays at the limit.
    const struct {
        const char* text;
        std::optional<std::int64_t> buildNumber;
    } cases[] = {
        {"5", std::nullopt},
        {"", std::nullopt},
        {"5.1", 5100},
        {"5.1.2", 5102},
        {"5.1.2.9", 5102},
        {"5.1.123", 5223},  // the patch spills into the minor digits
        {"x.y", 0},
        {"-1.0", -1000},
        // Beyond 64 bits the result sticks at the end of the range.
        {"99999999999999999.0", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775.8.7", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775.8.8", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999.0", std::numeric_limits<std::int64_t>::min()},
        {"0.0.99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775.-8.-8", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<TovraVersion> version = TovraVersion::withVersionString(QString::fromUtf8(c.text));
        ASSERT_EQ(version.has_value(), c.buildNumber.has_value());
        if (version) {
            EXPECT_EQ(version->buildNumber(), *c.buildNumber);
            // The parsed text is not kept as an explicit one. The version for 5.1.123 holds only
            // 5223 and derives its text from that.
            EXPECT_FALSE(version->hasExplicitVersionString());
        }
    }
}

TEST(TovraVersion, EqualityAndHashIgnoreTheVersionText)
{
    TovraVersion a = TovraVersion::withBuildNumber(5100);
    TovraVersion b = TovraVersion::withBuildNumber(5100);
    a.setVersionString(QStringLiteral("5.1"));
    b.setVersionString(QStringLiteral("five point one"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    // Without user info the hash is the build number itself.
    EXPECT_EQ(a.hash(), 5100U);
    EXPECT_NE(a, TovraVersion::withBuildNumber(5101));

    // No user info and an empty one differ.
    b.setUserInfo(QVariantMap());
    EXPECT_NE(a, b);
    a.setUserInfo(QVariantMap());
    EXPECT_EQ(a, b);

    a.setUserInfo(QVariantMap{{QStringLiteral("cueType"), QStringLiteral("Video")}});
    EXPECT_NE(a, b);
    b.setUserInfo(QVariantMap{{QStringLiteral("cueType"), QStringLiteral("Video")}});
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());

    // Values that compare equal across number types keep equal hashes.
    a.setUserInfo(QVariantMap{{QStringLiteral("n"), 1}});
    b.setUserInfo(QVariantMap{{QStringLiteral("n"), 1.0}});
    // QVariant treats the integer 1 and the double 1.0 as equal, so their hashes must be equal as
    // well. Otherwise the set below could hold a and b as two entries instead of one.
    ASSERT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());

    const QSet<TovraVersion> set{a, b, TovraVersion::withBuildNumber(7)};
    EXPECT_EQ(set.size(), 2);
}

TEST(TovraVersion, CurrentVersionIsMadeOnceFromTheBuildInfo)
{
    // Uses the same formula as the dotted texts, widened to 64 bits before multiplying.
    const std::int64_t expected =
        std::int64_t{TOVRA_VERSION_MAJOR} * 1000 + std::int64_t{TOVRA_VERSION_MINOR} * 100 + TOVRA_VERSION_PATCH;
    // Sized before the threads start, so each thread writes only its own element and the vector
    // never reallocates under them. No lock is needed.
    std::vector<const TovraVersion*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value, because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&seen, i] { seen[i] = &TovraVersion::currentVersion(); });
    }
    // All threads are joined before their results are read.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const TovraVersion* version : seen) {
        // Compares addresses rather than contents: calls from different threads must return the
        // same object, not equal copies.
        EXPECT_EQ(version, &TovraVersion::currentVersion());
    }
    const TovraVersion& current = TovraVersion::currentVersion();
    EXPECT_EQ(current.buildNumber(), expected);
    EXPECT_EQ(current.versionString(), QStringLiteral(TOVRA_SHORT_VERSION_STRING));
    EXPECT_FALSE(current.userInfo().has_value());
}
