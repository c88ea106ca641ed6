/*
 * Checks how the parts of one OSC message are read: its address, its arguments as numbers,
 * geometry, text, JSON or booleans, and the deprecation warning attached to it. Tests that need an
 * object with arguments build it through withArgs and then call a reading on it. Input that cannot
 * be read gives an empty optional or, for numericArgs, a shorter list. Number readings follow the
 * current locale, so those tests install a ScopedLocale first, while geometry text keeps one fixed
 * format.
 */
#include "RemoteTestSupport.h"
#include "osc/OrvOSCValue.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace remotetest;

namespace {

// Sets arguments and no address, because the readings tested this way look at the arguments alone.
// An empty list stands for a message without arguments.
TovraOSCMethodParams withArgs(const QVariantList& args)
{
    TovraOSCMethodParams params;
    params.setArgs(args);
    return params;
}

// The two locales swap the roles of comma and point: "1,000" is one thousand in English, while
// "1,5" is one and a half in German. A reading that ignored the locale could satisfy one of them
// but not both.
const QLocale english(QLocale::English, QLocale::UnitedStates);
const QLocale german(QLocale::German, QLocale::Germany);

}  // namespace

TEST(OscMethodParams, ATrailingLivePartBecomesTheLiveFlag)
{
    TovraOSCMethodParams params;
    params.setAddressParts({QStringLiteral("cue"), QStringLiteral("5"), QStringLiteral("level"), QStringLiteral("live")});
    EXPECT_EQ(params.addressParts(), (QStringList{QStringLiteral("cue"), QStringLiteral("5"), QStringLiteral("level")}));
    EXPECT_TRUE(params.live());

    // The object is reused while its flag is still true from the step above, so a setter that
    // could raise the flag but not lower it would fail here.
    params.setAddressParts({QStringLiteral("live"), QStringLiteral("level")});
    EXPECT_FALSE(params.live()) << "setting the parts clears the flag";
    EXPECT_EQ(params.indexOfAddressPart(QStringLiteral("live")), 0) << "in the middle it stays a part";

    // The replacement gives live, live. The trailing rule then runs again, takes off the second
    // part and raises the flag, while the first stays an ordinary part.
    params.replaceAddressPartAtIndex(1, QStringLiteral("live"));
    EXPECT_EQ(params.addressParts(), QStringList{QStringLiteral("live")});
    EXPECT_TRUE(params.live());

    const TovraOSCMethodParams key = TovraOSCMethodParams::paramsWithKey(QStringLiteral("live"));
    EXPECT_TRUE(key.addressParts().isEmpty());
    EXPECT_TRUE(key.live());

    // An insert index past the end appends: "c" at 99 gives a, c, and "b" at 1 then lands between
    // them. Replacing or removing at an index outside the list changes nothing, so the notFound
    // result of a search can be passed on without a check.
    TovraOSCMethodParams edits = TovraOSCMethodParams::paramsWithKey(QStringLiteral("a"));
    edits.insertAddressPart(QStringLiteral("c"), 99);
    edits.insertAddressPart(QStringLiteral("b"), 1);
    edits.replaceAddressPartAtIndex(TovraOSCMethodParams::notFound, QStringLiteral("x"));
    edits.replaceAddressPartAtIndex(-1, QStringLiteral("x"));
    edits.removeAddressPartAtIndex(7);
    EXPECT_EQ(edits.addressParts(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_FALSE(edits.addressPartAtIndex(3).has_value());
    EXPECT_FALSE(edits.addressPartAtIndex(TovraOSCMethodParams::notFound).has_value());
    EXPECT_EQ(edits.indexOfAddressPart(QStringLiteral("z")), TovraOSCMethodParams::notFound);
}

// numericArgs returns the leading run of arguments that read as finite numbers and does not skip a
// bad one. For 1, "2.5", "abc", 4 it gives 1, 2.5, although 4 is a number. Positions in the result
// therefore equal positions in the argument list.
TEST(OscMethodParams, NumericArgsStopAtTheFirstArgumentThatIsNoNumber)
{
    struct Case {
        const char* what;
        QLocale locale;
        QVariantList args;
        QList<double> numbers;
    };
    // Braces around one number are ignored, but "{1, 2}" holds two and is refused. A QByteArray is
    // refused even though QVariant could convert its text "1" to a number, so the type has to be
    // looked at before converting.
    const Case cases[] = {
        {"mixed", english, {1, QStringLiteral("2.5"), QStringLiteral("abc"), 4}, {1, 2.5}},
        {"leading plus", english, {QStringLiteral("+3")}, {3}},
        {"grouping commas", english, {QStringLiteral("1,000")}, {1000}},
        {"decimal comma", german, {QStringLiteral("1,5")}, {1.5}},
        {"braces", english, {QStringLiteral("{5}"), QStringLiteral("{1,000}")}, {5, 1000}},
        {"a point text is no number", english, {QStringLiteral("{1, 2}")}, {}},
        {"OSC value", english, {QVariant::fromValue(OrvOSCValue::oscTrue())}, {}},
        {"empty string", english, {QString(QLatin1String("")), 1}, {}},
        {"infinite", english, {std::numeric_limits<double>::infinity(), 1}, {}},
        {"not a number text", english, {QStringLiteral("nan")}, {}},
        {"blob", english, {QByteArray("1")}, {}},
        {"float and integer types", english, {1.5f, qint64(-7), true}, {1.5, -7, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The locale has to be in place before numericArgs runs, since text is converted when it
        // is read and not when the arguments are set.
        const ScopedLocale locale(c.locale);
        EXPECT_EQ(withArgs(c.args).numericArgs(), c.numbers);
    }
}

TEST(OscMethodParams, SingleNumbersAreRefusableWhenMissingOrOutOfRange)
{
    const ScopedLocale locale(english);
    // The lookup by index follows the same leading run, which is just 2.5 here, so the 3 at index
    // 2 cannot be reached.
    const TovraOSCMethodParams params = withArgs({QStringLiteral("2.5"), QStringLiteral("x"), 3});
    EXPECT_EQ(params.numericArgAtIndex(0), 2.5);
    EXPECT_FALSE(params.numericArgAtIndex(1).has_value()) << "not a number";
    EXPECT_FALSE(params.numericArgAtIndex(2).has_value()) << "after one that is not";
    EXPECT_FALSE(withArgs({}).numericArgAtIndex(0).has_value());
    EXPECT_FALSE(params.numericArgAtIndex(-1).has_value());

    // Halves round away from zero, on both sides of it.
    EXPECT_EQ(withArgs({2.5}).integerArgAtIndex(0), 3);
    EXPECT_EQ(withArgs({-2.5}).integerArgAtIndex(0), -3);
    // The double -2^63 is exactly the smallest 64-bit integer and is accepted, while 2^63 is one
    // above the largest. The largest integer itself becomes 2^63 when converted to double, so a
    // bound written as value <= max would let 2^63 through to an undefined cast.
    EXPECT_EQ(withArgs({-9223372036854775808.0}).integerArgAtIndex(0), std::numeric_limits<std::int64_t>::min());
    EXPECT_FALSE(withArgs({9223372036854775808.0}).integerArgAtIndex(0).has_value());
    EXPECT_FALSE(withArgs({QStringLiteral("1e300")}).integerArgAtIndex(0).has_value());
}

TEST(OscMethodParams, GeometryArguments)
{
    // German would take the comma as a decimal mark, so this locale shows that braces text is
    // parsed with a point for decimals and a comma between numbers.
    const ScopedLocale locale(german);
    EXPECT_EQ(withArgs({QStringLiteral("{1, 2}")}).pointArgs(), QPointF(1, 2)) << "locale-independent";
    EXPECT_EQ(withArgs({QStringLiteral("{1.5, -2}")}).pointArgs(), QPointF(1.5, -2));
    EXPECT_EQ(withArgs({QStringLiteral("{7}")}).pointArgs(), QPointF(7, 0)) << "a missing number counts as 0";
    // Without braces the count must fit exactly: two numbers for a point, four for a rectangle.
    // Three numbers, or one unreadable argument, refuse the whole point and give no partial
    // result.
    EXPECT_EQ(withArgs({3, QStringLiteral("4")}).pointArgs(), QPointF(3, 4));
    EXPECT_FALSE(withArgs({1, 2, 3}).pointArgs().has_value());
    EXPECT_FALSE(withArgs({1, QStringLiteral("x")}).pointArgs().has_value());
    EXPECT_FALSE(withArgs({}).pointArgs().has_value());
    // A map is read by key, and an absent "y" counts as 0 just as in the text form.
    EXPECT_EQ(withArgs({QVariantMap{{QStringLiteral("x"), 5}}}).pointArgs(), QPointF(5, 0));
    EXPECT_EQ(withArgs({QVariantMap{{QStringLiteral("width"), 4}, {QStringLiteral("height"), 3}}}).sizeArgs(), QSizeF(4, 3));
    EXPECT_EQ(withArgs({QStringLiteral("{{0, 0}, {1920, 1080}}")}).rectArgs(), QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(withArgs({1, 2, 3, 4}).rectArgs(), QRectF(1, 2, 3, 4));
    EXPECT_FALSE(withArgs({1, 2}).rectArgs().has_value());
}

TEST(OscMethodParams, StringsOfArguments)
{
    // These arguments are set before either locale is installed and are then read under both, so
    // formatting must happen at the call and not be stored.
    const TovraOSCMethodParams params = withArgs({1.25, QStringLiteral("text"), 2.0000004, 7});
    {
        const ScopedLocale locale(english);
        EXPECT_EQ(params.stringForArgAtIndex(0, true), QStringLiteral("1.25"));
        EXPECT_EQ(params.stringForArgAtIndex(2, true), QStringLiteral("2"));
    }
    const ScopedLocale locale(german);
    EXPECT_EQ(params.stringForArgAtIndex(0, true), QStringLiteral("1,25"));
    EXPECT_EQ(params.stringForArgAtIndex(0, false), QStringLiteral("1.25"));
    EXPECT_EQ(params.stringForArgAtIndex(1, true), QStringLiteral("text"));
    EXPECT_EQ(params.stringForArgAtIndex(3, true), QStringLiteral("7"));
    EXPECT_FALSE(params.stringForArgAtIndex(4, true).has_value());
    EXPECT_EQ(TovraOSCMethodParams::localizedStringForNumber(1234567.5), QStringLiteral("1234567,5")) << "no grouping";
    // A value that rounds to zero must lose its minus sign too, or the text would be "-0".
    EXPECT_EQ(TovraOSCMethodParams::localizedStringForNumber(-0.0000001), QStringLiteral("0"));

    EXPECT_EQ(TovraOSCMethodParams::oscLocalizedIntegerNumber(QStringLiteral("12")), 12);
    // In German "1,5" is a fraction and "1.000" is one thousand with grouping. Both are refused,
    // so an accepted integer has neither a decimal part nor separators.
    for (const char* text : {"1,5", "1.000", "x", ""}) {
        EXPECT_FALSE(TovraOSCMethodParams::oscLocalizedIntegerNumber(QString::fromLatin1(text)).has_value()) << text;
    }
}

TEST(OscMethodParams, ArgumentsFromAJsonString)
{
    EXPECT_EQ(withArgs({QStringLiteral("[1, \"a\"]")}).argsFromJSONStringArg(), (QVariantList{1.0, QStringLiteral("a")}));
    EXPECT_FALSE(withArgs({QStringLiteral("[1, \"a\"")}).argsFromJSONStringArg().has_value());
    // This text starts with [ and ends with ], so looking at the brackets alone is not enough; the
    // content must parse as well.
    EXPECT_FALSE(withArgs({QStringLiteral("[1,]x]")}).argsFromJSONStringArg().has_value());
    EXPECT_FALSE(withArgs({QStringLiteral("[1]"), QStringLiteral("[2]")}).argsFromJSONStringArg().has_value());
    EXPECT_FALSE(withArgs({QStringLiteral("{\"a\": 1}")}).argsFromJSONStringArg().has_value()) << "must begin with [";
    EXPECT_FALSE(withArgs({QByteArray("[1]")}).argsFromJSONStringArg().has_value());
}

// The kinds overlap: a string also counts as Boolean, and a wildcard takes strings, numbers, OSC
// values and blobs but no list or invalid variant. Being of the Boolean kind says nothing about
// the reading, as "x" is of that kind and reads false.
TEST(OscMethodParams, ArgumentKindsAndBooleanReadings)
{
    using Kind = TovraOSCArgType;
    const QVariant oscTrue = QVariant::fromValue(OrvOSCValue::oscTrue());
    struct Case {
        const char* what;
        QVariant arg;
        bool string, number, boolean, blob, wildcard;
        bool reading;
    };
    // For text, leading spaces, a sign and zeros are passed over, so "-007" gets to the 7 and
    // reads true. The number 0.5 also reads true, which cutting it to an integer first would turn
    // into false.
    const Case cases[] = {
        {"yes", QStringLiteral("yes"), true, false, true, false, true, true},
        {"true", QStringLiteral("  true"), true, false, true, false, true, true},
        {"signed zeros then 7", QStringLiteral("-007"), true, false, true, false, true, true},
        {"no", QStringLiteral("no"), true, false, true, false, true, false},
        {"zero", QStringLiteral("0"), true, false, true, false, true, false},
        {"x", QStringLiteral("x"), true, false, true, false, true, false},
        {"empty", QString(QLatin1String("")), true, false, true, false, true, false},
        {"number", 0.5, false, true, true, false, true, true},
        {"zero number", 0, false, true, true, false, true, false},
        {"OSC True", oscTrue, false, false, true, false, true, true},
        {"OSC Null", QVariant::fromValue(OrvOSCValue::oscNull()), false, false, true, false, true, false},
        {"blob", QByteArray("1"), false, false, false, true, true, false},
        {"list", QVariantList{1}, false, false, false, false, false, false},
        {"no value", QVariant(), false, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TovraOSCMethodParams::isKindOfOSCArg(c.arg, Kind::String), c.string);
        EXPECT_EQ(TovraOSCMethodParams::isKindOfOSCArg(c.arg, Kind::Number), c.number);
        EXPECT_EQ(TovraOSCMethodParams::isKindOfOSCArg(c.arg, Kind::Boolean), c.boolean);
        EXPECT_EQ(TovraOSCMethodParams::isKindOfOSCArg(c.arg, Kind::Blob), c.blob);
        EXPECT_EQ(TovraOSCMethodParams::isKindOfOSCArg(c.arg, Kind::Wildcard), c.wildcard);
        // A blob or a list reads false just like a real "no", so a caller that must tell them
        // apart has to check the kind first.
        EXPECT_EQ(TovraOSCMethodParams::booleanValueOfOSCArg(c.arg), c.reading);
    }
}

TEST(OscMethodParams, DeprecationWarningFromTheRunningBuild)
{
    const TovraOSCMethodPtr old = FakeCue::classOscMethods().find(QStringLiteral("cueTargetId"));
    TovraOSCMethodParams params = TovraOSCMethodParams::paramsWithKey(QStringLiteral("cueTargetId"));
    EXPECT_FALSE(params.deprecatedMessage().has_value());
    EXPECT_TRUE(params.userData().isEmpty());

    // Three calls that must leave no message: a build older than the deprecation, a method that is
    // not deprecated, and a null method.
    params.populateDeprecated(old.get(), 4999);
    EXPECT_FALSE(params.deprecatedMessage().has_value()) << "not yet deprecated in that build";
    params.populateDeprecated(FakeCue::classOscMethods().find(QStringLiteral("name")).get(), 5011);
    params.populateDeprecated(nullptr, 5011);
    EXPECT_FALSE(params.deprecatedMessage().has_value());

    params.populateDeprecated(old.get(), 5011);
    EXPECT_EQ(params.deprecatedMessage(),
              QStringLiteral("DEPRECATED: OSC command /cueTargetId is deprecated as of v5.0. It will be removed in a future version. "
                             "Use /cueTargetID instead."));
    // The copy is taken before the original's user data is cleared, so shared storage between the
    // two would lose the warning here.
    const TovraOSCMethodParams copy = params;
    params.userData().clear();
    EXPECT_TRUE(copy.deprecatedMessage().has_value()) << "a copy is independent";
}
