// Feeds arbitrary bytes to the OSC packet parser as a datagram or frame from a plain and
// from an encrypting connection, and as a line of the TSC text form: whatever the bytes,
// parsing must end with messages or a logged refusal.
#include "FuzzLog.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Sink : OrvOSCPacketDestination, OrvOSCControlHandler {
    void takeMessage(const OrvOSCMessagePtr& message) override { check(message); }
    void handleOrvOSCControlMessage(const OrvOSCMessagePtr& message) override { check(message); }

    // What was parsed encodes to bytes that parse again to the same tags.
    static void check(const OrvOSCMessagePtr& message)
    {
        const OrvOSCMessagePtr again = OrvOSCParser::parseOscMessageData(message->packetData());
        if (again == nullptr || again->typeTagString() != message->typeTagString() || again->addressPattern() != message->addressPattern()) {
            std::abort();
        }
        (void)message->asTSC();
        (void)message->addressParts();
    }
};

// Opens boxes of the form 'K' followed by the clear bytes.
struct Decrypter : OrvOSCPacketDecrypter {
    std::optional<QByteArray> decryptDataWithEncryptedData(const QByteArray& encrypted) override
    {
        if (encrypted.isEmpty() || encrypted.at(0) != 'K') {
            return std::nullopt;
        }
        return encrypted.mid(1);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    quietFuzzLog();
    const FuzzLogInput logInput;
    static const std::shared_ptr<OrvOSCSocket> plain = std::make_shared<OrvOSCSocket>();
    static const std::shared_ptr<OrvOSCSocket> encrypting = [] {
        auto socket = std::make_shared<OrvOSCSocket>();
        socket->setEncrypter(std::make_shared<Decrypter>());
        socket->setIsEncrypting(true);
        return socket;
    }();

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    Sink sink;
    OrvOSCParser::processOscData(bytes, &sink, plain, &sink, false);
    OrvOSCParser::processOscData(bytes, &sink, encrypting, &sink, false);
    OrvOSCParser::processOscData(bytes, &sink, nullptr, nullptr, true);

    const QString text = QString::fromUtf8(bytes);
    if (const OrvOSCMessagePtr message = OrvOSCMessage::messageWithString(text, QLocale::c())) {
        (void)OrvOSCMessage::messageWithString(message->asTSC(QLocale(QLocale::German)), QLocale(QLocale::German));
        Sink::check(message);
    }
    return 0;
}
