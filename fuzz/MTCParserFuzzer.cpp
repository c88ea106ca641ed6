// Feeds arbitrary MIDI bytes to the MIDI timecode parser, cut into reads at places the
// data choose. Every timecode told must be a label the quarter frames or the full-frame
// message can carry.
#include "midi/OrvMIDITimecode.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void checkEvent(void*, const OrvMTCParser::Event& event)
{
    if (event.frames > 127 || event.seconds > 127 || event.minutes > 127 || event.hours > 31 || event.rateCode > 3
        || event.rateCode < 0) {
        std::abort();
    }
    (void)OrvMTCParser::timecodeForEvent(event).stringRepresentation();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    OrvMTCParser parser;
    std::size_t at = 1;
    std::size_t cut = 1 + data[0] % 16;
    std::uint64_t hostTime = 0;
    while (at < size) {
        const std::size_t count = std::min(cut, size - at);
        parser.parse(data + at, count, hostTime, &checkEvent, nullptr);
        at += count;
        hostTime += 1'000'000;
        cut = 1 + (cut * 5 + 3) % 32;
    }
    return 0;
}
