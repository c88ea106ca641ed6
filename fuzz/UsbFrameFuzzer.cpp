// The bytes of a USB channel come from a device: whatever they hold, reading them must
// end in frames, skipped payloads or an error, never a read past the bytes, an
// allocation sized by the header, or a text frame whose count overruns its payload.
#include "osc/OrvUSBFrame.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

struct Handler : OrvUSBFrameReader::Handler {
    bool shouldAcceptFrame(std::uint32_t type, std::uint32_t, std::uint32_t) override
    {
        // The types the peer server reads and the ones it passes over.
        return type == 0 || type == 100 || type == OrvUSBFrame::textFrameType || (type & 1) != 0;
    }
    void didReceiveFrame(std::uint32_t type, std::uint32_t, const QByteArray& payload) override
    {
        if (type == OrvUSBFrame::textFrameType) {
            (void)OrvUSBFrame::readTextPayload(payload);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    // Once in one piece, once cut where the first byte says, as a stream arrives.
    {
        OrvUSBFrameReader reader;
        Handler handler;
        (void)reader.feed(bytes, size, handler);
    }
    if (size > 1) {
        OrvUSBFrameReader reader;
        Handler handler;
        const std::size_t step = std::size_t(data[0] % 23) + 1;
        for (std::size_t offset = 1; offset < size; offset += step) {
            const std::size_t take = offset + step <= size ? step : size - offset;
            if (reader.feed(bytes + offset, take, handler)) {
                break;
            }
        }
    }
    (void)OrvUSBFrame::readTextPayload(QByteArray(bytes, qsizetype(size)));
    return 0;
}
