#pragma once

#include "core/OrvDecimalNumber.h"

#include <optional>

// Decimals made from floating-point values at a fixed number of places.
namespace OrzScale {

// The largest number of places either way; a decimal of this system never needs more.
inline constexpr int maximumScale = 127;

// The value at `scale` decimal places (mantissa m, exponent -scale): it is first rounded
// to scale + 1 places and the last of those is then dropped, so binary representation
// error (0.29999999999999999 for 0.3) does not lose a unit while the value is otherwise
// cut, not rounded: 1.25 at 1 place is 1.2, 1.999 is 2.0, -2.718 at 2 places is -2.71.
// A result of no units is the decimal zero.
//
// None for a value that is not finite, a scale beyond ±maximumScale, or a mantissa that
// does not fit 64 bits.
std::optional<OrvDecimalNumber> decimalNumberWithDouble(double value, int scale);

}  // namespace OrzScale
