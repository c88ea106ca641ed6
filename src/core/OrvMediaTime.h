#pragma once

#include <compare>
#include <cstdint>

// A rational media time: value / timescale seconds. Arithmetic and comparison are
// exact across timescales wherever the result can hold the exact value.
//
// Rules kept everywhere:
// - a time is valid when its valid flag is set and its timescale is positive;
// - an operation with an invalid operand, between different epochs, or whose result
//   does not fit the 64-bit value answers the invalid time (never wraps);
// - a sum or difference is expressed in the least common multiple of the two
//   timescales when that fits 32 bits, else in the larger timescale, rounded to the
//   nearest value (halves away from zero);
// - invalid times are equal to each other and later than every valid time.
struct OrvMediaTime {
    static constexpr std::uint32_t validFlag = 1u << 0;

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    std::uint32_t flags = 0;
    std::int64_t epoch = 0;

    // The zero-initialised record is the invalid time.
    static OrvMediaTime invalid() { return {}; }
    // 0 / 1 unless another timescale is asked for.
    static OrvMediaTime zero(std::int32_t timescale = 1);
    // The invalid time for a timescale of 0 or less.
    static OrvMediaTime make(std::int64_t value, std::int32_t timescale);
    // Seconds rounded to the nearest value in the timescale; the invalid time for
    // non-finite seconds, a timescale of 0 or less, or a value beyond 64 bits.
    static OrvMediaTime makeWithSeconds(double seconds, std::int32_t preferredTimescale);

    bool isValid() const { return (flags & validFlag) != 0 && timescale > 0; }
    // NaN for the invalid time.
    double seconds() const;

    // -1, 0 or 1 as a is earlier than, equal to or later than b; epochs count first.
    static int compare(const OrvMediaTime& a, const OrvMediaTime& b);

    friend OrvMediaTime operator+(const OrvMediaTime& a, const OrvMediaTime& b);
    friend OrvMediaTime operator-(const OrvMediaTime& a, const OrvMediaTime& b);
    friend OrvMediaTime operator*(const OrvMediaTime& time, std::int64_t factor);

    friend bool operator==(const OrvMediaTime& a, const OrvMediaTime& b) { return compare(a, b) == 0; }
    friend std::weak_ordering operator<=>(const OrvMediaTime& a, const OrvMediaTime& b)
    {
        const int order = compare(a, b);
        return order < 0 ? std::weak_ordering::less
                         : (order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
    }
};
