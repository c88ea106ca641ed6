// Feeds arbitrary bytes to the SLIP decoder of a TCP connection, split into reads at
// places the first bytes choose, then checks that a packet framed by the encoder comes
// back whole.
#include "FuzzLog.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Sink : OrvOSCPacketDestination, OrvOSCControlHandler {
    QList<OrvOSCMessagePtr> messages;
    void takeMessage(const OrvOSCMessagePtr& message) override { messages.append(message); }
    void handleOrvOSCControlMessage(const OrvOSCMessagePtr& message) override { messages.append(message); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    static const bool quiet = [] {
        quietFuzzLog();
        return true;
    }();
    (void)quiet;
    if (size < 2) {
        return 0;
    }
    const QByteArrayView stream(reinterpret_cast<const char*>(data) + 2, static_cast<qsizetype>(size - 2));
    const qsizetype cuts[] = {qsizetype(data[0]) % (stream.size() + 1), qsizetype(data[1]) % (stream.size() + 1)};
    const qsizetype first = std::min(cuts[0], cuts[1]);
    const qsizetype second = std::max(cuts[0], cuts[1]);

    Sink sink;
    QByteArray frame;
    OrvOSCSlipState state{std::make_shared<OrvOSCSocket>()};
    OrvOSCParser::translateSlipData(stream.first(first), frame, state, &sink, &sink);
    OrvOSCParser::translateSlipData(stream.sliced(first, second - first), frame, state, &sink, &sink);
    OrvOSCParser::translateSlipData(stream.sliced(second), frame, state, &sink, &sink);

    // The stream as one packet: framed and decoded, a message comes back with its bytes.
    const QByteArray packet = stream.toByteArray();
    const OrvOSCMessagePtr direct = packet.startsWith('/') ? OrvOSCParser::parseOscMessageData(packet) : nullptr;
    Sink framed;
    QByteArray fresh;
    OrvOSCSlipState freshState{std::make_shared<OrvOSCSocket>()};
    OrvOSCParser::translateSlipData(OrvOSCParser::slipEncode(packet), fresh, freshState, &framed, &framed);
    if (direct != nullptr && (framed.messages.size() != 1 || framed.messages.first()->packetData() != direct->packetData())) {
        std::abort();
    }
    if (!fresh.isEmpty() || freshState.danglingESC) {
        std::abort();
    }
    return 0;
}
