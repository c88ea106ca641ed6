// Pasteboard data and dropped settings arrive as property lists: whatever the bytes,
// reading must end with a value or an error.
#include "FuzzLog.h"
#include "core/OrvPropertyList.h"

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
    const OrvResult<QVariant> value = OrvPropertyList::fromData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (value) {
        // What was read must write back.
        (void)OrvPropertyList::binaryData(*value);
    }
    return 0;
}
