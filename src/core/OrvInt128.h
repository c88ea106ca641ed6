#pragma once

#include <cstdint>
#include <limits>

// 128-bit intermediates let 64-bit counts be multiplied and compared without
// overflow; results are brought back to 64 bits explicitly.
__extension__ typedef __int128 OrvInt128;

inline bool orvFitsInt64(OrvInt128 value)
{
    return value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max();
}

// The nearest 64-bit value: clamps instead of wrapping.
inline std::int64_t orvSaturateInt64(OrvInt128 value)
{
    if (value > std::numeric_limits<std::int64_t>::max()) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < std::numeric_limits<std::int64_t>::min()) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}
