// Route messages come from the kernel, but a parser that trusts lengths is one bad
// message away from reading past its buffer: whatever the bytes, parsing must end with a
// batch or an error.
#include "core/OrvRtnetlinkParser.h"
#include "log/TLog.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        TLog::setStderrEnabled(false);
        return true;
    }();
    (void)quiet;
    (void)OrvRtnetlinkParser::parse(reinterpret_cast<const std::byte*>(data), size, std::nullopt);
    (void)OrvRtnetlinkParser::parse(reinterpret_cast<const std::byte*>(data), size, 1U);
    return 0;
}
