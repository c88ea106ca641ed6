// Route messages come from the kernel, but a parser that trusts lengths is one bad
// message away from reading past its buffer: whatever the bytes, parsing must end with a
// batch or an error.
#include "FuzzLog.h"
#include "core/OrvRtnetlinkParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const bool quiet = [] {
        quietFuzzLog();
        return true;
    }();
    (void)quiet;
    (void)OrvRtnetlinkParser::parse(reinterpret_cast<const std::byte*>(data), size, std::nullopt);
    (void)OrvRtnetlinkParser::parse(reinterpret_cast<const std::byte*>(data), size, 1U);
    return 0;
}
