#pragma once

#include <cstdint>

// The audio clock's SMPTE time record: a timecode label with a sub-frame position and
// the clock's SMPTE type (0 24, 1 25, 2 30 drop, 3 30, 4 29.97, 5 29.97 drop, 6 60,
// 7 59.94, 8 60 drop, 9 59.94 drop, 10 50, 11 23.976).
struct OrvSMPTETime {
    std::int16_t subframes = 0;
    std::int16_t subframeDivisor = 0;
    std::uint32_t counter = 0;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::int16_t hours = 0;
    std::int16_t minutes = 0;
    std::int16_t seconds = 0;
    std::int16_t frames = 0;
};

// flags: the record holds a time.
inline constexpr std::uint32_t OrvSMPTETimeValid = 1u << 0;
