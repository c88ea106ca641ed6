/*
 * Checks the arithmetic TovraOSCActor uses for relative changes: plain add or subtract, stepping
 * around a closed range, and switching a boolean. Numbers are changed in place through a pointer
 * and the return value tells whether the change was accepted; a refused one leaves the number as
 * it was. The boolean form instead hands the new value to a callback and returns its answer. Many
 * cases sit at the edges of 64 bits, where a simple signed sum would overflow.
 */
#include "remote/TovraOSCActor.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

const QString plus = QStringLiteral("+");
const QString minus = QStringLiteral("-");
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

}  // namespace

TEST(OscRelativeChange, AddsOrSubtractsAndRefusesWhatWouldNotFit)
{
    struct Case {
        const char* what;
        QString type;
        std::int64_t delta;
        std::int64_t value;
        bool applied;
        std::int64_t after;
    };
    const Case cases[] = {
        {"plus", plus, 3, 4, true, 7},
        {"minus", minus, 3, 4, true, 1},
        {"other type", QStringLiteral("*"), 3, 4, false, 4},
        {"null type", QString(), 3, 4, false, 4},
        {"overflow", plus, 1, int64Max, false, int64Max},
        {"underflow", minus, 1, int64Min, false, int64Min},
        {"minus the smallest", minus, int64Min, 0, false, 0},
        {"minus the smallest from -1", minus, int64Min, -1, true, int64Max},
        {"to the edge", plus, int64Max, 0, true, int64Max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t value = c.value;
        EXPECT_EQ(TovraOSCActor::applyRelativeChange(c.type, c.delta, &value), c.applied);
        EXPECT_EQ(value, c.after);
    }
    EXPECT_FALSE(TovraOSCActor::applyRelativeChange(plus, std::int64_t{1}, static_cast<std::int64_t*>(nullptr)));

    // 1e308 + 1e308 is beyond the largest double and would become infinite, so the result must be
    // tested before it is stored. A NaN delta is refused as well, since it would spoil the level
    // for good.
    double level = 1e308;
    EXPECT_FALSE(TovraOSCActor::applyRelativeChange(plus, 1e308, &level));
    EXPECT_EQ(level, 1e308);
    EXPECT_FALSE(TovraOSCActor::applyRelativeChange(plus, std::numeric_limits<double>::quiet_NaN(), &level));
    EXPECT_TRUE(TovraOSCActor::applyRelativeChange(minus, 0.5, &level));
    // The sum 6e38 fits a double but not a float, so the limit has to be that of the stored type.
    float gain = 3e38f;
    EXPECT_FALSE(TovraOSCActor::applyRelativeChange(plus, 3e38f, &gain));
    EXPECT_EQ(gain, 3e38f);
    EXPECT_TRUE(TovraOSCActor::applyRelativeChange(minus, 1.5f, &gain));
    EXPECT_FALSE(TovraOSCActor::applyRelativeChange(plus, 1.0, static_cast<double*>(nullptr)));
    EXPECT_TRUE(TovraOSCActor::isValidRelativeChangeType(minus));
    EXPECT_FALSE(TovraOSCActor::isValidRelativeChangeType(QStringLiteral("++")));
}

// The value moves by its offset from min, modulo the number of values in the range. For 0 to 2
// there are three: 2 plus 4 gives offset 6, and 6 modulo 3 is 0. A value already outside the range
// is refused, not pulled in.
TEST(OscRelativeChange, RolloverStepsThroughAClosedRange)
{
    struct Case {
        const char* what;
        QString type;
        std::int64_t delta, min, max, value;
        bool applied;
        std::int64_t after;
    };
    // The full 64-bit range has 2^64 values, a count that wraps to 0 in 64 bits, and so does the
    // empty range from int64Min + 1 to int64Min. One must work and the other be refused, so min >
    // max needs its own test before any modulo.
    const Case cases[] = {
        {"up past the end", plus, 1, 0, 2, 2, true, 0},
        {"down past the start", minus, 1, 0, 2, 0, true, 2},
        {"a delta larger than the range", plus, 4, 0, 2, 2, true, 0},
        {"a whole turn", plus, 3, 0, 2, 1, true, 1},
        {"a negative delta", plus, -1, 0, 2, 0, true, 2},
        {"a value outside the range", plus, 1, 0, 2, 5, false, 5},
        {"another change type", QStringLiteral("x"), 1, 0, 2, 1, false, 1},
        {"zero delta with another type", QStringLiteral("x"), 0, 0, 2, 1, true, 1},
        {"a single value", plus, 5, 7, 7, 7, true, 7},
        {"an empty range", plus, 1, 3, 2, 3, false, 3},
        {"an empty range of zero size", plus, 1, int64Min + 1, int64Min, int64Min, false, int64Min},
        {"the full 64-bit range", plus, 1, int64Min, int64Max, int64Max, true, int64Min},
        {"the full range backwards", minus, 1, int64Min, int64Max, int64Min, true, int64Max},
        {"the smallest delta", minus, int64Min, -5, 5, 0, true, -3},
        {"the largest delta", plus, int64Max, -5, 5, 0, true, -4},
        {"near the top of 64 bits", plus, 3, int64Max - 2, int64Max, int64Max, true, int64Max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t value = c.value;
        EXPECT_EQ(TovraOSCActor::applyRelativeChangeWithRollover(c.type, c.delta, c.min, c.max, &value), c.applied);
        EXPECT_EQ(value, c.after);
    }
    // A zero delta succeeds before the pointer is looked at, and likewise before the change type,
    // as the case with type "x" above shows.
    EXPECT_TRUE(TovraOSCActor::applyRelativeChangeWithRollover(plus, 0, 0, 2, nullptr)) << "nothing to change";
    EXPECT_FALSE(TovraOSCActor::applyRelativeChangeWithRollover(plus, 1, 0, 2, nullptr));
}

TEST(OscRelativeChange, BooleanChanges)
{
    std::vector<bool> applied;
    const auto apply = [&](bool value) {
        applied.push_back(value);
        return true;
    };
    // Only toggle depends on the current value, turning true into false. The other two arguments
    // set their own reading whatever the current value is.
    EXPECT_TRUE(TovraOSCActor::setBooleanWithArgument(QStringLiteral("toggle"), true, apply));
    EXPECT_TRUE(TovraOSCActor::setBooleanWithArgument(QStringLiteral("1"), false, apply));
    EXPECT_TRUE(TovraOSCActor::setBooleanWithArgument(0, true, apply));
    EXPECT_EQ(applied, (std::vector<bool>{false, true, false}));
    // Both would read as false, so refusing them keeps an unusable argument from switching
    // something off.
    EXPECT_FALSE(TovraOSCActor::setBooleanWithArgument(QByteArray("1"), false, apply));
    EXPECT_FALSE(TovraOSCActor::setBooleanWithArgument(QVariant(), false, apply));
    EXPECT_EQ(applied.size(), 3u) << "not called for a blob or a missing argument";
    EXPECT_FALSE(TovraOSCActor::setBooleanWithArgument(true, false, [](bool) { return false; })) << "the callback's answer";
}
