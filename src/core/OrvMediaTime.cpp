/*
 * Adds, subtracts, scales and compares rational times. Sums and differences first bring both
 * operands to one timescale in 128-bit integers, then narrow the result to 64 bits, where a value
 * that does not fit becomes the invalid time. Comparison takes a path of its own and
 * cross-multiplies, so it needs no common timescale and does no rounding. The operators check
 * validity and epoch before any arithmetic, since the conversion helpers divide by the timescales.
 */
#include "core/OrvMediaTime.h"

#include "core/OrvInt128.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace {

OrvMediaTime fromWide(OrvInt128 value, std::int32_t timescale, std::int64_t epoch)
{
    if (!orvFitsInt64(value)) {
        return OrvMediaTime::invalid();
    }
    OrvMediaTime result = OrvMediaTime::make(static_cast<std::int64_t>(value), timescale);
    // make leaves the epoch at 0, so the operands' epoch is put back here.
    result.epoch = epoch;
    return result;
}

// value / divisor rounded to the nearest integer, halves away from zero; divisor > 0.
OrvInt128 divideRounded(OrvInt128 value, OrvInt128 divisor)
{
    const OrvInt128 quotient = value / divisor;
    const OrvInt128 remainder = value % divisor;
    // The remainder has the sign of the value, so it is made positive before the test. For -7 / 2
    // the quotient is -3 and the remainder -1; twice that reaches 2, which gives -4.
    const OrvInt128 twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    if (twice >= divisor) {
        return value < 0 ? quotient - 1 : quotient + 1;
    }
    return quotient;
}

// Both values expressed in one common timescale.
struct CommonScale {
    OrvInt128 a;
    OrvInt128 b;
    std::int32_t timescale;
};

CommonScale toCommonScale(const OrvMediaTime& a, const OrvMediaTime& b)
{
    if (a.timescale == b.timescale) {
        return {a.value, b.value, a.timescale};
    }
    // Two positive 32-bit timescales have a product below 2^62, so the multiple fits 64 bits. With
    // 600 and 1000 it is 3000, and 1/600 + 1/1000 becomes 5 + 3 = 8/3000.
    const std::int64_t lcm = std::lcm(static_cast<std::int64_t>(a.timescale), static_cast<std::int64_t>(b.timescale));
    if (lcm <= std::numeric_limits<std::int32_t>::max()) {
        return {OrvInt128(a.value) * (lcm / a.timescale), OrvInt128(b.value) * (lcm / b.timescale),
                static_cast<std::int32_t>(lcm)};
    }
    // Only the operand in the smaller timescale is rounded. 1/2 brought to timescale 2147483647 is
    // 1073741823.5 and becomes 1073741824.
    const std::int32_t larger = a.timescale > b.timescale ? a.timescale : b.timescale;
    const auto rescale = [larger](const OrvMediaTime& t) {
        return t.timescale == larger ? OrvInt128(t.value) : divideRounded(OrvInt128(t.value) * larger, t.timescale);
    };
    return {rescale(a), rescale(b), larger};
}

} // namespace

OrvMediaTime OrvMediaTime::zero(std::int32_t timescale)
{
    return make(0, timescale > 0 ? timescale : 1);
}

OrvMediaTime OrvMediaTime::make(std::int64_t value, std::int32_t timescale)
{
    if (timescale <= 0) {
        return invalid();
    }
    return OrvMediaTime{value, timescale, validFlag, 0};
}

OrvMediaTime OrvMediaTime::makeWithSeconds(double seconds, std::int32_t preferredTimescale)
{
    if (preferredTimescale <= 0 || !std::isfinite(seconds)) {
        return invalid();
    }
    // Finite seconds can still overflow to infinity in this product; the range test below turns
    // that away.
    const double scaled = std::round(seconds * preferredTimescale);
    // [-2^63, 2^63): the doubles that convert to a 64-bit value.
    if (!(scaled >= -9223372036854775808.0 && scaled < 9223372036854775808.0)) {
        return invalid();
    }
    return make(static_cast<std::int64_t>(scaled), preferredTimescale);
}

double OrvMediaTime::seconds() const
{
    if (!isValid()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return static_cast<double>(value) / static_cast<double>(timescale);
}

int OrvMediaTime::compare(const OrvMediaTime& a, const OrvMediaTime& b)
{
    const bool aValid = a.isValid();
    const bool bValid = b.isValid();
    if (!aValid || !bValid) {
        return aValid == bValid ? 0 : (aValid ? -1 : 1);
    }
    if (a.epoch != b.epoch) {
        return a.epoch < b.epoch ? -1 : 1;
    }
    // A 64-bit value times a 32-bit timescale fits 128 bits, so this is exact: 1/2 and 500/1000
    // both give 1000 and compare equal.
    const OrvInt128 left = OrvInt128(a.value) * b.timescale;
    const OrvInt128 right = OrvInt128(b.value) * a.timescale;
    return left < right ? -1 : (left > right ? 1 : 0);
}

OrvMediaTime operator+(const OrvMediaTime& a, const OrvMediaTime& b)
{
    if (!a.isValid() || !b.isValid() || a.epoch != b.epoch) {
        return OrvMediaTime::invalid();
    }
    const CommonScale common = toCommonScale(a, b);
    return fromWide(common.a + common.b, common.timescale, a.epoch);
}

OrvMediaTime operator-(const OrvMediaTime& a, const OrvMediaTime& b)
{
    if (!a.isValid() || !b.isValid() || a.epoch != b.epoch) {
        return OrvMediaTime::invalid();
    }
    const CommonScale common = toCommonScale(a, b);
    return fromWide(common.a - common.b, common.timescale, a.epoch);
}

OrvMediaTime operator*(const OrvMediaTime& time, std::int64_t factor)
{
    if (!time.isValid()) {
        return OrvMediaTime::invalid();
    }
    return fromWide(OrvInt128(time.value) * factor, time.timescale, time.epoch);
}
