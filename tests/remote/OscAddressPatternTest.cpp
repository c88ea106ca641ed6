/*
 * Checks how OSC address patterns are judged against single values, from plain wildcards up to
 * patterns built to exhaust a matcher. Text becomes a pattern, or a predicate for one key, which
 * is then tried on a value or on a map of values. Whether wildcards follow the legacy rule comes
 * from an explicit argument or from a shared switch backed by the user defaults. A test that
 * changes the switch has to put it back, because others rely on it being off.
 */
#include "remote/TovraOSCAddressPattern.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSettings>

namespace {

// Passes false for the legacy argument, so the shared switch cannot alter the results of the
// tables below.
bool matches(const QString& pattern, const QString& value)
{
    return TovraOSCAddressPattern::predicateForKey(QStringLiteral("number"), pattern, false).evaluate({{QStringLiteral("number"), value}});
}

}  // namespace

TEST(OscAddressPattern, MatchesWholeValues)
{
    struct Case {
        const char* pattern;
        const char* value;
        bool matches;
    };
    // The whole value must be used up: 1* takes 1, as a star may match nothing, but not 21. A dot
    // stands for itself, so 2.5 does not take 215. A dash at either end of a set is an ordinary
    // member. {a,{b,c}}d takes cd through the inner group. The last character of the café value
    // fills two UTF-16 units in a QString, yet one question mark takes it whole.
    const Case cases[] = {
        {"1*", "1", true}, {"1*", "10", true}, {"1*", "1.5", true}, {"1*", "21", false},
        {"?", "7", true}, {"?", "12", false}, {"?", "", false},
        {"{1,3,5}", "3", true}, {"{1,3,5}", "35", false}, {"{1,3,5}", "", false},
        {"[1-3]", "2", true}, {"[1-3]", "4", false}, {"[!1-3]", "4", true}, {"[!1-3]", "2", false},
        {"[a-cx-z]", "y", true}, {"[-a]", "-", true}, {"[a-]", "-", true}, {"[ab]", "c", false},
        {"2.5", "2.5", true}, {"2.5", "215", false},
        {"a+b", "a+b", true}, {"a+b", "aab", false}, {"(a|b)", "(a|b)", true}, {"^$\\", "^$\\", true},
        {"{intro,outro}*", "outro 2", true}, {"{a,{b,c}}d", "cd", true}, {"{a,}x", "x", true},
        {"*/start", "cue/start", true}, {"cue", "Cue", false},
        {"caf\u00e9?", "caf\u00e9\U0001F3B5", true},
        // Malformed: never matches.
        {"[1-3", "[1-3", false}, {"{a,b", "{a,b", false}, {"a}b{", "a}b{", false}, {"[]", "[]", false},
        {"[3-1]", "2", false}, {"", "", false},
    };
    for (const Case& c : cases) {
        const QString pattern = QString::fromUtf8(c.pattern);
        const QString value = QString::fromUtf8(c.value);
        SCOPED_TRACE(pattern.toStdString() + " ~ " + value.toStdString());
        EXPECT_EQ(matches(pattern, value), c.matches);
    }
    // A malformed or empty pattern gives nullopt, so a caller has to check before using the
    // result.
    EXPECT_FALSE(TovraOSCAddressPattern::patternFromOSCPattern(QStringLiteral("{a,b")).has_value());
    EXPECT_FALSE(TovraOSCAddressPattern::patternFromOSCPattern(QString()).has_value());
    ASSERT_TRUE(TovraOSCAddressPattern::patternFromOSCPattern(QStringLiteral("1*")).has_value());
    EXPECT_TRUE(TovraOSCAddressPattern::patternFromOSCPattern(QStringLiteral("1*"))->matches(QStringLiteral("1/2")));

    const OrvOSCPatternPredicate predicate = TovraOSCAddressPattern::predicateForKey(QStringLiteral("number"), QStringLiteral("*"), false);
    EXPECT_FALSE(predicate.evaluate({{QStringLiteral("name"), QStringLiteral("1")}})) << "an object without the key";
}

TEST(OscAddressPattern, LegacyWildcardsStopAtNonMethodCharacters)
{
    // The star takes the 0 of "10", but in "1 0" it stops before the space and leaves the value
    // partly unmatched.
    const OrvOSCPatternPredicate legacy = TovraOSCAddressPattern::predicateForKey(QStringLiteral("id"), QStringLiteral("1*"), true);
    EXPECT_TRUE(legacy.matches(QStringLiteral("10")));
    EXPECT_FALSE(legacy.matches(QStringLiteral("1 0"))) << "a space is no method character";
    EXPECT_TRUE(TovraOSCAddressPattern::predicateForKey(QStringLiteral("id"), QStringLiteral("1*"), false).matches(QStringLiteral("1 0")));
    EXPECT_FALSE(TovraOSCAddressPattern::legacyWildcards()) << "off by default";
}

// The switch is read once and kept, but a change through the setter, or a refresh after
// the user defaults were written some other way, is seen by the very next pattern.
TEST(OscAddressPattern, ChangesOfTheLegacySwitchAreSeenAtOnce)
{
    // Leaves out the legacy argument, so each call builds its predicate under the switch as it
    // stands at that moment. True means the star crossed the space, which the legacy rule forbids.
    const auto spaceMatches = [] { return TovraOSCAddressPattern::predicateForKey(QStringLiteral("id"), QStringLiteral("1*")).matches(QStringLiteral("1 0")); };
    ASSERT_FALSE(TovraOSCAddressPattern::legacyWildcards());
    EXPECT_TRUE(spaceMatches());

    TovraOSCAddressPattern::setLegacyWildcards(true);
    EXPECT_TRUE(TovraOSCAddressPattern::legacyWildcards());
    EXPECT_TRUE(QSettings().value(TovraOSCAddressPattern::legacyWildcardsDefaultsKey()).toBool()) << "stored as the user default";
    EXPECT_FALSE(spaceMatches());

    // Written behind its back: kept until refreshed.
    QSettings().setValue(TovraOSCAddressPattern::legacyWildcardsDefaultsKey(), false);
    EXPECT_TRUE(TovraOSCAddressPattern::legacyWildcards());
    TovraOSCAddressPattern::refreshLegacyWildcards();
    EXPECT_FALSE(TovraOSCAddressPattern::legacyWildcards());
    EXPECT_TRUE(spaceMatches());

    QSettings().setValue(TovraOSCAddressPattern::legacyWildcardsDefaultsKey(), true);
    TovraOSCAddressPattern::refreshLegacyWildcards();
    EXPECT_TRUE(TovraOSCAddressPattern::legacyWildcards());

    // Removing the key, rather than storing false, covers the missing value and also leaves the
    // switch off for other tests.
    QSettings().remove(TovraOSCAddressPattern::legacyWildcardsDefaultsKey());
    TovraOSCAddressPattern::refreshLegacyWildcards();
    EXPECT_FALSE(TovraOSCAddressPattern::legacyWildcards()) << "an absent default is off";
}

// Patterns that make a backtracking matcher take exponential or high polynomial time;
// each must be decided, and correctly.
TEST(OscAddressPattern, HostilePatternsAreDecidedWithBoundedWork)
{
    const QString as = QString(1000, u'a');
    struct Case {
        const char* what;
        QString pattern;
        QString value;
        bool matches;
    };
    // Values that do not match cost a backtracking matcher most, since it tries each way of
    // splitting the letters before giving up. The optional letters match in one way alone: thirty
    // required letters use up all thirty in the value, so each of the thirty optional groups must
    // be empty, one choice out of 2^30.
    const Case cases[] = {
        {"many stars", QString(2000, u'*') + QStringLiteral("b"), as, false},
        {"star groups", QStringLiteral("*a").repeated(200) + QStringLiteral("b"), as, false},
        {"star groups that match", QStringLiteral("*a").repeated(200), as, true},
        {"optional letters", QStringLiteral("{a,}").repeated(30) + QStringLiteral("a").repeated(30), QString(30, u'a'), true},
        {"nested alternatives of stars", QStringLiteral("{*,{*,*}}").repeated(200) + QStringLiteral("!"), as, false},
        {"alternatives with a common prefix", QStringLiteral("{a,aa,aaa}").repeated(300) + QStringLiteral("b"), QString(600, u'a'), false},
        {"long set", QStringLiteral("[") + QString(3000, u'x') + QStringLiteral("a]*"), as, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(matches(c.pattern, c.value), c.matches);
    }
    // Deep nesting is refused rather than recursed into without bound.
    const QString deep = QString(100000, u'{') + QStringLiteral("a") + QString(100000, u'}');
    EXPECT_FALSE(TovraOSCAddressPattern::patternFromOSCPattern(deep).has_value());
    // Nesting of exactly the maximum depth still parses, which pins the limit from its allowed
    // side.
    const QString shallow = QString(OrvOSCPattern::maximumNesting, u'{') + QStringLiteral("a") + QString(OrvOSCPattern::maximumNesting, u'}');
    EXPECT_TRUE(matches(shallow, QStringLiteral("a")));
}
