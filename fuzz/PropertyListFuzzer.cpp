// Pasteboard data and dropped settings arrive as property lists: whatever the bytes,
// reading must end with a value or an error.
#include "core/OrvPropertyList.h"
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
    const OrvResult<QVariant> value = OrvPropertyList::fromData(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (value) {
        // What was read must write back.
        (void)OrvPropertyList::binaryData(*value);
    }
    return 0;
}
