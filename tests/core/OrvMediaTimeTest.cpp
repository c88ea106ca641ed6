/*
 * Checks a media time kept as a whole value over a timescale, with an epoch: how it is made,
 * compared, added, subtracted and multiplied. Comparison is expected to be exact across
 * timescales, while arithmetic picks a common timescale and rounds only when none fits. Failure is
 * carried in the result as an invalid time, so the tests look at isValid() instead of expecting
 * exceptions.
 */
#include "core/OrvMediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

// gtest finds this through the argument's namespace, so it has to stay outside the anonymous
// namespace below.
inline void PrintTo(const OrvMediaTime& t, std::ostream* os)
{
    *os << t.value << '/' << t.timescale << (t.isValid() ? "" : " (invalid)") << " epoch " << t.epoch;
}

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

OrvMediaTime t(std::int64_t value, std::int32_t timescale)
{
    return OrvMediaTime::make(value, timescale);
}

} // namespace

TEST(OrvMediaTime, ConstructionAndValidity)
{
    EXPECT_FALSE(OrvMediaTime{}.isValid());
    EXPECT_FALSE(OrvMediaTime::invalid().isValid());
    EXPECT_TRUE(OrvMediaTime::zero().isValid());
    EXPECT_EQ(OrvMediaTime::zero(600).timescale, 600);
    EXPECT_EQ(OrvMediaTime::zero(600).value, 0);
    EXPECT_FALSE(t(5, 0).isValid());
    EXPECT_FALSE(t(5, -3).isValid());
    EXPECT_TRUE(std::isnan(OrvMediaTime::invalid().seconds()));
    EXPECT_DOUBLE_EQ(t(900, 600).seconds(), 1.5);

    // The value is seconds times timescale, rounded to the nearest whole number: 0.0016 at 1000 is
    // 1.6 and becomes 2. NaN, infinity, a product too large for 64 bits and a timescale of 0 give
    // an invalid time.
    const struct {
        double seconds;
        std::int32_t timescale;
        bool valid;
        std::int64_t value;
    } cases[] = {
        {1.5, 600, true, 900},
        {-0.25, 48000, true, -12000},
        {1.0 / 3.0, 3, true, 1},
        {0.0016, 1000, true, 2},
        {std::numeric_limits<double>::quiet_NaN(), 600, false, 0},
        {std::numeric_limits<double>::infinity(), 600, false, 0},
        {1e300, 600, false, 0},
        {1.0, 0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        const OrvMediaTime made = OrvMediaTime::makeWithSeconds(c.seconds, c.timescale);
        EXPECT_EQ(made.isValid(), c.valid);
        if (c.valid) {
            EXPECT_EQ(made.value, c.value);
            EXPECT_EQ(made.timescale, c.timescale);
        }
    }
}

TEST(OrvMediaTime, ComparisonIsExactAcrossTimescales)
{
    EXPECT_EQ(t(1, 2), t(24000, 48000));
    EXPECT_LT(t(1, 3), t(333334, 1000000));
    EXPECT_GT(t(1, 3), t(333333, 1000000));
    EXPECT_LT(t(-1, 1), OrvMediaTime::zero());
    // Values near the 64-bit limit in differing timescales: the cross products need
    // more than 64 bits.
    EXPECT_LT(t(int64Max - 1, int32Max), t(int64Max, int32Max));
    EXPECT_GT(t(int64Max, int32Max - 1), t(int64Max, int32Max));

    // Unlike NaN, an invalid time equals itself, and it sorts after valid ones, so the order stays
    // usable for sorting.
    EXPECT_EQ(OrvMediaTime::invalid(), OrvMediaTime::invalid());
    EXPECT_GT(OrvMediaTime::invalid(), t(int64Max, 1));
    EXPECT_LT(t(int64Max, 1), OrvMediaTime::invalid());

    OrvMediaTime later = t(0, 1);
    later.epoch = 1;
    // The epoch outranks the value: 0 seconds in epoch 1 is later than 100 seconds in epoch 0.
    EXPECT_GT(later, t(100, 1));
}

TEST(OrvMediaTime, Arithmetic)
{
    // The result is not reduced: 16000/48000 + 1/3 stays 32000/48000. For 1/3 + 1/2 the common
    // timescale is 6, giving 2/6 + 3/6 = 5/6.
    const struct {
        const char* name;
        OrvMediaTime result;
        std::int64_t value;
        std::int32_t timescale;
    } cases[] = {
        {"same timescale", t(1, 600) + t(2, 600), 3, 600},
        {"least common multiple", t(1, 3) + t(1, 2), 5, 6},
        {"multiple of the other", t(16000, 48000) + t(1, 3), 32000, 48000},
        {"difference", t(1, 2) - t(1, 3), 1, 6},
        {"negative difference", t(1, 3) - t(1, 2), -1, 6},
        {"product", t(7, 600) * 3, 21, 600},
        {"negative product", t(7, 600) * -2, -14, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.result.isValid());
        EXPECT_EQ(c.result.value, c.value);
        EXPECT_EQ(c.result.timescale, c.timescale);
    }

    // Coprime timescales whose multiple needs more than 32 bits: the larger timescale,
    // rounded to the nearest value.
    const OrvMediaTime rounded = t(1, int32Max) + t(1, int32Max - 1);
    EXPECT_TRUE(rounded.isValid());
    EXPECT_EQ(rounded.timescale, int32Max);
    EXPECT_EQ(rounded.value, 2);
}

TEST(OrvMediaTime, OverflowAndInvalidOperandsGiveTheInvalidTime)
{
    OrvMediaTime otherEpoch = t(1, 1);
    otherEpoch.epoch = 2;
    // int64Max / 2 + 1 is 2^62, so doubling it, by the factor or by rescaling to timescale 2,
    // gives 2^63, one past the maximum. Negating the minimum gives the same number.
    const struct {
        const char* name;
        OrvMediaTime result;
    } cases[] = {
        {"sum past the maximum", t(int64Max, 1) + t(1, 1)},
        {"difference past the minimum", t(int64Min, 1) - t(1, 1)},
        {"rescaled sum past the maximum", t(int64Max / 2 + 1, 1) + t(1, 2)},
        {"product past the maximum", t(int64Max / 2 + 1, 1) * 2},
        {"product of the minimum by -1", t(int64Min, 1) * -1},
        {"invalid operand", OrvMediaTime::invalid() + t(1, 1)},
        {"invalid factor operand", OrvMediaTime::invalid() * 2},
        {"different epochs", otherEpoch - t(1, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.result.isValid());
    }
    // Reaching for the limit is not an error in itself; a large operand whose result fits stays
    // valid.
    EXPECT_TRUE((t(int64Max, 1) - t(1, 1)).isValid());
}
