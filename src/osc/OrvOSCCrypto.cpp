/*
 * Implements the key agreement, key derivation, authenticated encryption and random bytes of the
 * packet cipher on top of OpenSSL's EVP interface. Raw keys enter through the two import
 * functions, which check them and build an EVP key; the export functions turn such a key back into
 * fixed-width bytes. An own key and a peer key give a shared secret, and HKDF can stretch input
 * such as that into key bytes of the size the ChaCha20-Poly1305 functions demand. No state is kept
 * between calls, and failure comes back as a null key, empty bytes, none or false, with OpenSSL's
 * reason not passed on.
 */
#include "osc/OrvOSCCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

namespace OrvOSCCrypto {

namespace {

// RAII for the OpenSSL objects used below.
struct Free {
    // Number and point are cleared as they are freed, because they may hold a private scalar or
    // something computed from one.
    void operator()(BIGNUM* p) const { BN_clear_free(p); }
    void operator()(BN_CTX* p) const { BN_CTX_free(p); }
    void operator()(EC_GROUP* p) const { EC_GROUP_free(p); }
    void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
    void operator()(OSSL_PARAM_BLD* p) const { OSSL_PARAM_BLD_free(p); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
};
// A unique_ptr does not call its deleter on null, so a failed OpenSSL allocation can be wrapped
// first and tested afterwards.
template <typename T>
using Owned = std::unique_ptr<T, Free>;

constexpr char groupName[] = "P-521";
// The format byte plus X and Y: 1 + 132 = 133 bytes.
constexpr std::size_t uncompressedPointSize = 1 + p521PublicKeySize;

// A key of the named group from the given parameters (a key pair or a public key).
Key keyFromParams(const OSSL_PARAM* params, int selection)
{
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) {
        return {};
    }
    // Must start as null: OpenSSL then allocates the key, and the caller takes over the one
    // reference.
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, const_cast<OSSL_PARAM*>(params)) <= 0) {
        return {};
    }
    return Key(key);
}

// Writes big-endian with leading zeros to exactly the given size, so the number 1 in 66 bytes is
// 65 zero bytes and then 01. A number too large for the size fails instead of being cut.
bool padded(const BIGNUM* number, unsigned char* out, std::size_t size)
{
    return number && BN_bn2binpad(number, out, static_cast<int>(size)) == static_cast<int>(size);
}

}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Moving onto itself would otherwise wipe the very bytes to be kept. The old content is wiped
    // before the vector is replaced, since the vector frees its memory without clearing it.
    if (this != &other) {
        clear();
        m_bytes = std::move(other.m_bytes);
        other.m_bytes.clear();
    }
    return *this;
}

// The tail is wiped before the resize, while it still belongs to the vector: going from 64 to 32
// wipes bytes 32 to 63. Shrinking does not reallocate, so no second copy is left behind. A size at
// or above the present one changes nothing.
void SecretBytes::truncate(std::size_t size)
{
    if (size < m_bytes.size()) {
        OPENSSL_cleanse(m_bytes.data() + size, m_bytes.size() - size);
        m_bytes.resize(size);
    }
}

void SecretBytes::clear()
{
    if (!m_bytes.empty()) {
        // A plain memset just before the memory is given up could be optimised away;
        // OPENSSL_cleanse is not.
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    m_bytes.clear();
}

// When the bytes are shared, only this array's detached copy is wiped and the other holders keep
// theirs, which is why the caller must be the sole owner.
void cleanse(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        // data() detaches, so a copy shared with someone else is never wiped under them.
        OPENSSL_cleanse(bytes.data(), static_cast<std::size_t>(bytes.size()));
    }
    bytes.clear();
}

void KeyDeleter::operator()(EVP_PKEY* key) const
{
    EVP_PKEY_free(key);
}

bool hkdfSha512(std::span<const unsigned char> inputKey, std::span<const unsigned char> salt,
                std::span<const unsigned char> info, std::span<unsigned char> output)
{
    // HKDF yields at most 255 blocks of the hash; the empty output is meaningless.
    if (output.empty() || output.size() > 255 * 64) {
        return false;
    }
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    Owned<EVP_KDF_CTX> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) {
        return false;
    }
    char digest[] = "SHA512";
    // OpenSSL needs somewhere to point at for an empty key.
    unsigned char none = 0;
    // Room for the most there can be: digest, key, salt, info and the end marker. Absent salt or
    // info takes no slot, so the end marker goes wherever the count has got to.
    std::array<OSSL_PARAM, 5> params{};
    std::size_t count = 0;
    params[count++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[count++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, inputKey.empty() ? &none : const_cast<unsigned char*>(inputKey.data()), inputKey.size());
    if (!salt.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()), salt.size());
    }
    if (!info.empty()) {
        params[count++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()), info.size());
    }
    params[count] = OSSL_PARAM_construct_end();
    // The parameters only point at the caller's spans and the locals above, all of which must stay
    // alive until this call returns.
    if (EVP_KDF_derive(ctx.get(), output.data(), output.size(), params.data()) <= 0) {
        OPENSSL_cleanse(output.data(), output.size());
        return false;
    }
    return true;
}

std::optional<QByteArray> chachaPolySeal(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                         QByteArrayView clearData, QByteArrayView associatedData)
{
    // OpenSSL takes lengths as int. The text limit leaves room for the tag, so a sealed result
    // never exceeds the INT_MAX that chachaPolyOpen accepts.
    if (key.size() != chachaKeySize || nonce.size() != chachaNonceSize || clearData.size() > INT_MAX - static_cast<qsizetype>(chachaTagSize)
        || associatedData.size() > INT_MAX) {
        return std::nullopt;
    }
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    int length = 0;
    // A null output marks the input as associated data: authenticated but not part of the result.
    // It has to go in before the text, and the length it reports is not added to the written
    // count.
    if (!associatedData.isEmpty()
        && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData).data(), static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    // Text and tag share one buffer: 5 bytes of text give 21 sealed bytes, with the tag at offset
    // 5.
    QByteArray sealed(clearData.size() + static_cast<qsizetype>(chachaTagSize), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int written = 0;
    if (!clearData.isEmpty()) {
        if (EVP_EncryptUpdate(ctx.get(), out, &length, bytes(clearData).data(), static_cast<int>(clearData.size())) != 1) {
            return std::nullopt;
        }
        written = length;
    }
    // The tag can be fetched only after finalising, even when there was no text at all.
    if (EVP_EncryptFinal_ex(ctx.get(), out + written, &length) != 1) {
        return std::nullopt;
    }
    written += length;
    if (written != clearData.size()
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(chachaTagSize), out + written) != 1) {
        return std::nullopt;
    }
    return sealed;
}

// Mirrors chachaPolySeal and needs the same key, nonce and associated data. A box of exactly 16
// bytes is valid and opens to an empty text, which differs from none.
std::optional<QByteArray> chachaPolyOpen(std::span<const unsigned char> key, std::span<const unsigned char> nonce,
                                         QByteArrayView sealedData, QByteArrayView associatedData)
{
    if (key.size() != chachaKeySize || nonce.size() != chachaNonceSize || sealedData.size() < static_cast<qsizetype>(chachaTagSize)
        || sealedData.size() > INT_MAX || associatedData.size() > INT_MAX) {
        return std::nullopt;
    }
    const qsizetype textSize = sealedData.size() - static_cast<qsizetype>(chachaTagSize);
    const unsigned char* in = bytes(sealedData).data();
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.data(), nonce.data()) != 1) {
        return std::nullopt;
    }
    int length = 0;
    if (!associatedData.isEmpty()
        && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(associatedData).data(), static_cast<int>(associatedData.size())) != 1) {
        return std::nullopt;
    }
    QByteArray clear(textSize, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(clear.data());
    int written = 0;
    if (textSize > 0) {
        // This decrypts before anything has been verified, so the output must not leave the
        // function until the final call has accepted the tag.
        if (EVP_DecryptUpdate(ctx.get(), out, &length, in, static_cast<int>(textSize)) != 1) {
            return std::nullopt;
        }
        written = length;
    }
    // OpenSSL takes the expected tag through a non-const pointer; hand it a copy.
    std::array<unsigned char, chachaTagSize> tag{};
    std::copy_n(in + textSize, chachaTagSize, tag.begin());
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(chachaTagSize), tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), out + written, &length) != 1) {
        // The clear text of a box that does not verify must not be used by anyone.
        cleanse(clear);
        return std::nullopt;
    }
    written += length;
    if (written != textSize) {
        cleanse(clear);
        return std::nullopt;
    }
    return clear;
}

Key generateP521Key()
{
    return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", groupName));
}

Key p521KeyFromRawPrivateKey(std::span<const unsigned char> rawPrivateKey)
{
    // The size must be exact: a scalar with its leading zeros stripped is refused, not padded.
    if (rawPrivateKey.size() != p521ScalarSize) {
        return {};
    }
    Owned<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_secp521r1));
    // The scalar and the temporaries of the multiplication come from OpenSSL's secure heap where
    // one has been set up, and from ordinary memory otherwise.
    Owned<BN_CTX> bnContext(BN_CTX_secure_new());
    Owned<BIGNUM> scalar(BN_secure_new());
    if (!group || !bnContext || !scalar
        || !BN_bin2bn(rawPrivateKey.data(), static_cast<int>(rawPrivateKey.size()), scalar.get())) {
        return {};
    }
    // Asks OpenSSL for its constant-time paths, so that timing does not depend on the secret
    // scalar.
    BN_set_flags(scalar.get(), BN_FLG_CONSTTIME);
    const BIGNUM* order = EC_GROUP_get0_order(group.get());
    // 66 bytes hold 528 bits while the order has 521, so the size check alone lets out-of-range
    // values through. The order belongs to the group and is not freed here.
    if (!order || BN_is_zero(scalar.get()) || BN_cmp(scalar.get(), order) >= 0) {
        return {};
    }
    // The platform's raw private key carries only the scalar; the public point is
    // computed from it.
    Owned<EC_POINT> point(EC_POINT_new(group.get()));
    if (!point || EC_POINT_mul(group.get(), point.get(), scalar.get(), nullptr, nullptr, bnContext.get()) != 1) {
        return {};
    }
    std::array<unsigned char, uncompressedPointSize> encoded{};
    if (EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, encoded.data(), encoded.size(), bnContext.get())
        != encoded.size()) {
        return {};
    }
    // The builder keeps pointers to the scalar and the encoded point until OSSL_PARAM_BLD_to_param
    // copies them, so both must outlive that step.
    Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!builder || OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0) != 1
        || OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar.get()) != 1
        || OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()) != 1) {
        return {};
    }
    Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    if (!params) {
        return {};
    }
    // The import makes its own copy of the values, so the parameters can be wiped straight after.
    // The result is returned only after the wipe, which therefore also happens when the import
    // failed.
    Key key = keyFromParams(params.get(), EVP_PKEY_KEYPAIR);
    // The builder copied the scalar into the parameters; OSSL_PARAM_free does not wipe.
    for (OSSL_PARAM* param = params.get(); param->key; ++param) {
        if (param->data && param->data_size > 0) {
            OPENSSL_cleanse(param->data, param->data_size);
        }
    }
    return key;
}

Key p521KeyFromRawPublicKey(std::span<const unsigned char> rawPublicKey)
{
    if (rawPublicKey.size() != p521PublicKeySize) {
        return {};
    }
    std::array<unsigned char, uncompressedPointSize> encoded{};
    encoded[0] = POINT_CONVERSION_UNCOMPRESSED;
    // The raw form has no format byte, so X and Y start at index 1, after the 0x04.
    std::copy(rawPublicKey.begin(), rawPublicKey.end(), encoded.begin() + 1);
    char name[] = "P-521";
    // These parameters point at the two local arrays without copying, which is enough because the
    // key is built before the function returns.
    std::array<OSSL_PARAM, 3> params{
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, name, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, encoded.data(), encoded.size()),
        OSSL_PARAM_construct_end(),
    };
    Key key = keyFromParams(params.data(), EVP_PKEY_PUBLIC_KEY);
    if (!key) {
        return {};
    }
    // The peer's point is outside input: it must lie on the curve and in the group.
    Owned<EVP_PKEY_CTX> check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) {
        return {};
    }
    return key;
}

// A key holding only a public part has no scalar and gives empty bytes. Padding keeps the size at
// 66, so the result fits p521KeyFromRawPrivateKey again.
SecretBytes rawPrivateKey(const EVP_PKEY* key)
{
    BIGNUM* scalar = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1) {
        return {};
    }
    Owned<BIGNUM> owned(scalar);
    SecretBytes raw(p521ScalarSize);
    if (!padded(owned.get(), raw.data(), raw.size())) {
        return {};
    }
    return raw;
}

std::optional<QByteArray> rawPublicKey(const EVP_PKEY* key)
{
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    if (!key || EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_X, &x) != 1) {
        return std::nullopt;
    }
    // Owned before Y is fetched, so that X is freed if that fetch fails.
    Owned<BIGNUM> ownedX(x);
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_EC_PUB_Y, &y) != 1) {
        return std::nullopt;
    }
    Owned<BIGNUM> ownedY(y);
    QByteArray raw(static_cast<qsizetype>(p521PublicKeySize), Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(raw.data());
    // X fills bytes 0 to 65 and Y bytes 66 to 131, the layout p521KeyFromRawPublicKey reads.
    if (!padded(ownedX.get(), out, p521ScalarSize) || !padded(ownedY.get(), out + p521ScalarSize, p521ScalarSize)) {
        return std::nullopt;
    }
    return raw;
}

SecretBytes ecdhSharedSecret(EVP_PKEY* ownKey, EVP_PKEY* peerKey)
{
    if (!ownKey || !peerKey) {
        return {};
    }
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, ownKey, nullptr));
    std::size_t size = 0;
    // The last argument of the set-peer call has OpenSSL validate the peer key. The derive with a
    // null output only reports the size, which is 66 for this curve; a key on a curve of another
    // size is turned away here.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peerKey, 1) != 1
        || EVP_PKEY_derive(ctx.get(), nullptr, &size) != 1 || size != p521ScalarSize) {
        return {};
    }
    SecretBytes secret(size);
    // On failure the buffer's destructor wipes whatever was written to it.
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &size) != 1 || size != p521ScalarSize) {
        return {};
    }
    return secret;
}

bool randomBytes(std::span<unsigned char> output)
{
    // Nothing asked for counts as success, without touching the generator.
    if (output.empty()) {
        return true;
    }
    if (output.size() > INT_MAX) {
        return false;
    }
    return RAND_bytes(output.data(), static_cast<int>(output.size())) == 1;
}

}  // namespace OrvOSCCrypto
