// A peer decides what arrives after "*" and in the handshake's keys and salt: whatever
// the bytes, opening a box or applying a handshake message must end with a value, a
// refusal or a closed connection.
#include "FuzzLog.h"
#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCEncryptHandshake.h"
#include "osc/OrvOSCMessage.h"

#include <openssl/err.h>

#include <cstddef>
#include <cstdint>

namespace {

// Key pairs are made once: making one costs far more than anything an input drives, and
// a handshake only ever reads its own.
struct Keys {
    OrvOSCEncryptPtr server = std::make_shared<OrvOSCEncrypt>();
    OrvOSCEncryptPtr client = std::make_shared<OrvOSCEncrypt>();
    // Back in the state of a connection that has done nothing yet after each use (see
    // Handshaking).
    OrvOSCEncryptPtr handshaking = std::make_shared<OrvOSCEncrypt>();
    Keys()
    {
        server->generateKeyPair();
        client->generateKeyPair();
        handshaking->generateKeyPair();
        server->generateSalt();
        client->setSalt(server->salt());
        server->beginEncryptingWithPeerKey(*client->publicKeyData());
        client->beginEncryptingWithPeerKey(*server->publicKeyData());
    }
    void resetHandshaking() const
    {
        handshaking->clearSymmetricKey();
        handshaking->setPeerKey(std::nullopt);
        handshaking->setSalt(std::nullopt);
        handshaking->setHandshakeState(OrvOSCEncrypt::HandshakeState::Clear);
    }
};

Keys* keys = nullptr;

// One use of the handshaking keys. The keys, salt and peer key an input gave them are
// dropped when the use ends, so that no input leaves anything allocated for the next one
// (libFuzzer would take that for a leak and scan the heap).
class Handshaking {
public:
    Handshaking() : m_handshake(OrvOSCEncryptHandshake::handshakeWithEncrypter(keys->handshaking)) {}
    ~Handshaking()
    {
        m_handshake.reset();
        keys->resetHandshaking();
    }
    Handshaking(const Handshaking&) = delete;
    Handshaking& operator=(const Handshaking&) = delete;
    OrvOSCEncryptHandshake* operator->() const { return m_handshake.get(); }
    explicit operator bool() const { return m_handshake != nullptr; }

private:
    std::unique_ptr<OrvOSCEncryptHandshake> m_handshake;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    quietFuzzLog();
    keys = new Keys;
    keys->resetHandshaking();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    // A refused key or box leaves OpenSSL's error queue holding text for each error.
    const struct ClearErrors {
        ~ClearErrors() { ERR_clear_error(); }
    } clearErrors;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)keys->server->decryptDataWithEncryptedData(bytes);

    // The same bytes as the key and salt blobs of each handshake message.
    const QVariantList arguments{size > 0 ? static_cast<int>(data[0] % 3) : 1, bytes, bytes.left(160)};
    const auto message = [&arguments](const char* address) {
        return OrvOSCMessage::messageWithAddressPattern(QString::fromLatin1(address), arguments);
    };
    // Each message on a connection that has done nothing yet.
    for (const char* address : {"!requestEncryption", "!approveEncryption", "!beginEncryption"}) {
        const Handshaking handshake;
        if (handshake) {
            (void)handshake->processHandshakeMessage(message(address));
        }
    }
    // A server taking the request and then the begin, in the order a client sends them.
    {
        const Handshaking handshake;
        if (handshake && handshake->processHandshakeMessage(message("!requestEncryption"))) {
            (void)handshake->processHandshakeMessage(message("!beginEncryption"));
        }
    }
    // A client that sent its request, taking the approval.
    {
        const Handshaking handshake;
        if (handshake && handshake->requestEncryptionMessage()) {
            (void)handshake->processHandshakeMessage(message("!approveEncryption"));
        }
    }
    return 0;
}
