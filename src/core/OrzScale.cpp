#include "core/OrzScale.h"

#include <cmath>
#include <limits>

std::optional<OrvDecimalNumber> OrzScale::decimalNumberWithDouble(double value, int scale)
{
    if (!std::isfinite(value) || scale < -maximumScale || scale > maximumScale) {
        return std::nullopt;
    }
    const double scaled = std::fabs(value) * std::pow(10.0, scale + 1);
    // The largest double below 0.5: adding 0.5 itself would round some values just
    // below a half up twice.
    const double rounded = std::trunc(scaled + 0.49999999999999994);
    // 2^64 is exact as a double; a value at or beyond it (or an overflow to infinity)
    // has no 64-bit mantissa, and converting it would be undefined.
    if (!(rounded < 18446744073709551616.0)) {
        return std::nullopt;
    }
    const std::uint64_t mantissa = static_cast<std::uint64_t>(rounded) / 10;
    if (mantissa == 0) {
        return OrvDecimalNumber::zero();
    }
    return OrvDecimalNumber(mantissa, -scale, value < 0);
}
