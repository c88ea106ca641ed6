#pragma once

#include "osc/OrvOSCCrypto.h"
#include "osc/OrvOSCPacketDecrypter.h"

#include <QByteArray>
#include <QMutex>

#include <array>
#include <memory>
#include <optional>

// The cryptographic end of one encrypted OSC connection: this end's P-521 key pair,
// the peer's public key and the salt of the handshake, the 256-bit key derived from
// them, and sealing and opening of packets with ChaCha20-Poly1305.
//
// Formats (all bytes):
// - key pair data: the raw private scalar, 66 bytes, big-endian;
// - public key data: the affine X and Y of the public point, 66 bytes each, big-endian,
//   132 bytes with no leading format byte (the uncompressed SEC 1 point without 0x04);
// - salt: 160 random bytes;
// - symmetric key: HKDF-SHA512 of the ECDH shared secret (X of the shared point, 66
//   bytes) with the salt, empty info, 32 bytes;
// - sealed box: nonce (12 bytes) | ciphertext (as long as the clear data) | tag (16).
//
// The packet parser opens boxes through the decrypter interface.
//
// Key material stays in memory and is wiped when replaced or when the object goes; it
// is never logged. All members may be called from any thread: a repeated handshake may
// re-key on the socket's queue while another thread seals.
class OrvOSCEncrypt : public OrvOSCPacketDecrypter {
public:
    // Where the connection's handshake stands, as far as this end has taken part in it.
    // The handshake reads it to refuse messages out of order.
    enum class HandshakeState {
        Clear,            // nothing done yet
        RequestSent,      // client: request made, waiting for the approval
        RequestApplied,   // server: request applied, approval due, waiting for begin
        ApprovalApplied,  // client: approval applied, begin due; the client encrypts
        Begun,            // server: begin applied; the server encrypts
        Failed,           // a message came out of order; the key is gone
    };

    static constexpr qsizetype saltSize = 160;
    static constexpr qsizetype boxOverhead =
        static_cast<qsizetype>(OrvOSCCrypto::chachaNonceSize + OrvOSCCrypto::chachaTagSize);

    OrvOSCEncrypt();
    // Reads the key pair from a raw private key; data that is not one logs an error and
    // leaves the object without a key pair.
    explicit OrvOSCEncrypt(const QByteArray& keyPairData);
    ~OrvOSCEncrypt() override;
    OrvOSCEncrypt(const OrvOSCEncrypt&) = delete;
    OrvOSCEncrypt& operator=(const OrvOSCEncrypt&) = delete;

    // Makes and keeps a new key pair; its raw private key, or none when OpenSSL fails
    // (the former key pair then stays).
    std::optional<QByteArray> generateKeyPair();
    std::optional<QByteArray> keyPairData() const;
    std::optional<QByteArray> publicKeyData() const;
    bool hasKeyPair() const;

    // Replaces the salt with 160 new random bytes; none when the generator fails.
    void generateSalt();

    std::optional<QByteArray> peerKey() const;
    void setPeerKey(const std::optional<QByteArray>& peerKey);
    std::optional<QByteArray> salt() const;
    void setSalt(const std::optional<QByteArray>& salt);

    // Derives the symmetric key from the own key pair, the given peer key and the salt.
    // False, with an error logged, when anything needed is missing or wrong; a key
    // derived before then stays.
    bool beginEncryptingWithPeerKey(const QByteArray& peerKey);
    bool hasSymmetricKey() const;
    // Drops the symmetric key, so that nothing more is sealed or opened under it.
    void clearSymmetricKey();

    // The combined sealed box of the data, or none.
    std::optional<QByteArray> encryptDataWithClearData(const QByteArray& clearData) const;
    // The clear data of a combined sealed box, or none when it does not open.
    std::optional<QByteArray> decryptDataWithEncryptedData(const QByteArray& encryptedData) override;

    HandshakeState handshakeState() const;
    void setHandshakeState(HandshakeState state);

private:
    mutable QMutex m_lock;
    OrvOSCCrypto::Key m_keyPair;
    std::optional<QByteArray> m_peerKey;
    std::array<unsigned char, OrvOSCCrypto::chachaKeySize> m_symmetricKey{};
    bool m_hasSymmetricKey = false;
    std::optional<QByteArray> m_salt;
    HandshakeState m_handshakeState = HandshakeState::Clear;
};

using OrvOSCEncryptPtr = std::shared_ptr<OrvOSCEncrypt>;
