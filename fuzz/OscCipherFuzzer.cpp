// A peer decides what arrives after "*" and in the handshake's keys and salt: whatever
// the bytes, opening a box or applying a handshake message must end with a value, a
// refusal or a closed connection.
#include "log/TLog.h"
#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCEncryptHandshake.h"
#include "osc/OrvOSCMessage.h"

#include <cstddef>
#include <cstdint>

namespace {

struct Keys {
    OrvOSCEncryptPtr server = std::make_shared<OrvOSCEncrypt>();
    OrvOSCEncryptPtr client = std::make_shared<OrvOSCEncrypt>();
    Keys()
    {
        TLog::setStderrEnabled(false);
        server->generateKeyPair();
        client->generateKeyPair();
        server->generateSalt();
        client->setSalt(server->salt());
        server->beginEncryptingWithPeerKey(*client->publicKeyData());
        client->beginEncryptingWithPeerKey(*server->publicKeyData());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Keys keys;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)keys.server->decryptDataWithEncryptedData(bytes);

    // The same bytes as the key and salt blobs of each handshake message, on a fresh cipher.
    for (const char* address : {"!requestEncryption", "!approveEncryption", "!beginEncryption"}) {
        auto cipher = std::make_shared<OrvOSCEncrypt>();
        cipher->generateKeyPair();
        auto handshake = OrvOSCEncryptHandshake::handshakeWithEncrypter(cipher);
        const QVariantList arguments{size > 0 ? static_cast<int>(data[0] % 3) : 1, bytes, bytes.left(160)};
        OrvOSCMessagePtr message = OrvOSCMessage::messageWithAddressPattern(QString::fromLatin1(address), arguments);
        if (!message || !handshake) {
            continue;
        }
        (void)handshake->processHandshakeMessage(message);
    }
    return 0;
}
