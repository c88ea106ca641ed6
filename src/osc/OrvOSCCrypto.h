#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The OpenSSL primitives behind the OSC packet cipher, kept apart so that they can be
// checked against published test vectors. Nothing here logs: the cipher object words
// the errors, and key material never reaches a log line.
namespace OrvOSCCrypto {

// Bytes that held a key, a shared secret or a private scalar: wiped when they go.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : m_bytes(size) {}
    ~SecretBytes() { clear(); }
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) { other.m_bytes.clear(); }
    SecretBytes& operator=(SecretBytes&& other) noexcept;

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    std::span<const unsigned char> span() const { return m_bytes; }
    // Shortens to the given size, wiping what falls off.
    void truncate(std::size_t size);
    void clear();

private:
    std::vector<unsigned char> m_bytes;
};

// Wipes the bytes of a QByteArray the caller owns alone (a temporary that held a
// private key on its way in or out).
void cleanse(QByteArray& bytes);

inline std::span<const unsigned char> bytes(QByteArrayView view)
{
    return {reinterpret_cast<const unsigned char*>(view.data()), static_cast<std::size_t>(view.size())};
}

// HKDF (RFC 5869) with SHA-512: fills all of `output` from the input key material,
// salt and info. An empty salt means no salt (a string of zeros, as the RFC says).
// False when the output would be longer than HKDF allows or OpenSSL fails; the output
// is then wiped.
bool hkdfSha512(std::span<const unsigned char> inputKey, std::span<const unsigned char> salt,
                std::span<const unsigned char> info, std::span<unsigned char> output);

inline constexpr std::size_t chachaKeySize = 32;
inline constexpr std::size_t chachaNonceSize = 12;
inline constexpr std::size_t chachaTagSize = 16;

// ChaCha20-Poly1305 (RFC 8439): the ciphertext followed by the 16-byte tag, or none
// when the key or nonce has the wrong size, the text is too long for OpenSSL or
// sealing fails.
std::optional<QByteArray> chachaPolySeal(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                         QByteArrayView clearData, QByteArrayView associatedData = {});
// The clear text of a ciphertext followed by its tag, or none when the sizes are wrong
// or the tag does not verify.
std::optional<QByteArray> chachaPolyOpen(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                         QByteArrayView sealedData, QByteArrayView associatedData = {});

// P-521 key agreement with the raw key formats of the OSC cipher.
//
// Raw private key: the private scalar, big-endian, left-padded to 66 bytes.
// Raw public key: the affine X and Y coordinates of the public point, each big-endian
// and left-padded to 66 bytes, 132 bytes in all. This is the uncompressed SEC 1 point
// encoding (133 bytes) without its leading 0x04 format byte.
inline constexpr std::size_t p521ScalarSize = 66;
inline constexpr std::size_t p521PublicKeySize = 2 * p521ScalarSize;

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A new P-521 key pair, null when OpenSSL fails.
Key generateP521Key();
// The key pair of a raw private key: null unless it is exactly 66 bytes holding a
// scalar from 1 to the group order minus 1.
Key p521KeyFromRawPrivateKey(std::span<const unsigned char> rawPrivateKey);
// The public key of raw coordinates: null unless it is exactly 132 bytes naming a
// point on the curve (the point at infinity has no affine form and is refused).
Key p521KeyFromRawPublicKey(std::span<const unsigned char> rawPublicKey);
// The raw forms of a key; empty when the key lacks that part.
SecretBytes rawPrivateKey(const EVP_PKEY* key);
std::optional<QByteArray> rawPublicKey(const EVP_PKEY* key);
// The ECDH shared secret, the X coordinate of the shared point as 66 bytes; empty when
// the agreement fails.
SecretBytes ecdhSharedSecret(EVP_PKEY* ownKey, EVP_PKEY* peerKey);

// Bytes from OpenSSL's cryptographically secure generator; false when it fails.
bool randomBytes(std::span<unsigned char> output);

}  // namespace OrvOSCCrypto
