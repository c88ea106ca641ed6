/*
 * Keeps one connection's keys and uses them to seal and open packets. A key pair is loaded or
 * generated and a salt is set or generated; beginEncryptingWithPeerKey then combines both with the
 * peer's public key into the symmetric key that encryptDataWithClearData and
 * decryptDataWithEncryptedData need. Outside construction and destruction, one mutex guards the
 * members. It is not recursive, so a method that holds it must not call another public method that
 * locks.
 */
#include "osc/OrvOSCEncrypt.h"

#include "log/TLog.h"

#include <openssl/crypto.h>

#include <QMutexLocker>

namespace {

// Overwrites the bytes before letting them go, since reset() alone would free the memory with its
// contents intact. An empty optional is left as it is.
void wipe(std::optional<QByteArray>& bytes)
{
    if (bytes) {
        OrvOSCCrypto::cleanse(*bytes);
    }
    bytes.reset();
}

}  // namespace

OrvOSCEncrypt::OrvOSCEncrypt() = default;

// Takes no lock because no other thread can hold the object yet. After a failed read,
// beginEncryptingWithPeerKey refuses to run until generateKeyPair supplies a pair.
OrvOSCEncrypt::OrvOSCEncrypt(const QByteArray& keyPairData)
{
    m_keyPair = OrvOSCCrypto::p521KeyFromRawPrivateKey(OrvOSCCrypto::bytes(keyPairData));
    if (!m_keyPair) {
        TLog::error(QStringLiteral("Error reading key pair data for OrvOSC encryption"));
    }
}

OrvOSCEncrypt::~OrvOSCEncrypt()
{
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to die.
    OPENSSL_cleanse(m_symmetricKey.data(), m_symmetricKey.size());
    wipe(m_salt);
}

std::optional<QByteArray> OrvOSCEncrypt::generateKeyPair()
{
    // Generation and export work on locals without the lock, so other threads can go on sealing
    // meanwhile. The member is replaced only once both have succeeded.
    OrvOSCCrypto::Key key = OrvOSCCrypto::generateP521Key();
    const OrvOSCCrypto::SecretBytes raw = OrvOSCCrypto::rawPrivateKey(key.get());
    if (!key || raw.empty()) {
        TLog::error(QStringLiteral("Error generating key pair for OrvOSC encryption"));
        return std::nullopt;
    }
    {
        QMutexLocker locker(&m_lock);
        m_keyPair = std::move(key);
    }
    TLog::log(QStringLiteral("OrvOSC generated new key pair"));
    return QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size()));
}

std::optional<QByteArray> OrvOSCEncrypt::keyPairData() const
{
    QMutexLocker locker(&m_lock);
    const OrvOSCCrypto::SecretBytes raw = OrvOSCCrypto::rawPrivateKey(m_keyPair.get());
    // An empty export becomes nullopt, so a caller never gets an empty array as key data.
    if (raw.empty()) {
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<const char*>(raw.data()), static_cast<qsizetype>(raw.size()));
}

std::optional<QByteArray> OrvOSCEncrypt::publicKeyData() const
{
    QMutexLocker locker(&m_lock);
    return OrvOSCCrypto::rawPublicKey(m_keyPair.get());
}

bool OrvOSCEncrypt::hasKeyPair() const
{
    QMutexLocker locker(&m_lock);
    return m_keyPair != nullptr;
}

void OrvOSCEncrypt::generateSalt()
{
    QByteArray salt(saltSize, Qt::Uninitialized);
    const bool ok = OrvOSCCrypto::randomBytes({reinterpret_cast<unsigned char*>(salt.data()), static_cast<std::size_t>(salt.size())});
    QMutexLocker locker(&m_lock);
    // The former salt goes even when the generator failed, so a new handshake cannot continue with
    // an old one. A symmetric key already derived is not touched.
    wipe(m_salt);
    if (!ok) {
        // A salt that is not random must never be used: leave none, so that the key
        // derivation refuses to run.
        TLog::error(QStringLiteral("Error generating salt for OrvOSC encryption"));
        return;
    }
    m_salt = salt;
}

std::optional<QByteArray> OrvOSCEncrypt::peerKey() const
{
    QMutexLocker locker(&m_lock);
    return m_peerKey;
}

void OrvOSCEncrypt::setPeerKey(const std::optional<QByteArray>& peerKey)
{
    QMutexLocker locker(&m_lock);
    m_peerKey = peerKey;
}

std::optional<QByteArray> OrvOSCEncrypt::salt() const
{
    QMutexLocker locker(&m_lock);
    return m_salt;
}

void OrvOSCEncrypt::setSalt(const std::optional<QByteArray>& salt)
{
    QMutexLocker locker(&m_lock);
    // An equal salt, or none when none is set, leaves the member as it is. A different one takes
    // effect only at the next beginEncryptingWithPeerKey.
    if (salt == m_salt) {
        return;
    }
    wipe(m_salt);
    m_salt = salt;
}

// Holds the lock from the salt check to the stored key, so the derivation sees one consistent set
// of inputs and no other thread seals with a half-copied key.
bool OrvOSCEncrypt::beginEncryptingWithPeerKey(const QByteArray& peerKey)
{
    QMutexLocker locker(&m_lock);
    if (!m_salt) {
        TLog::error(QStringLiteral("Error, cannot begin encrypting without salt"));
        return false;
    }
    // Stored before it is parsed, so peerKey() answers the latest key offered even when the call
    // then fails.
    m_peerKey = peerKey;
    OrvOSCCrypto::Key peer = OrvOSCCrypto::p521KeyFromRawPublicKey(OrvOSCCrypto::bytes(peerKey));
    if (!peer) {
        TLog::error(QStringLiteral("Error creating public key from peer key data"));
        return false;
    }
    if (!m_keyPair) {
        // Without an own key there is no agreement; succeeding here would report an
        // encrypted connection that can neither seal nor open.
        OPENSSL_cleanse(m_symmetricKey.data(), m_symmetricKey.size());
        m_hasSymmetricKey = false;
        TLog::error(QStringLiteral("Error, cannot begin encrypting without key pair"));
        return false;
    }
    const OrvOSCCrypto::SecretBytes secret = OrvOSCCrypto::ecdhSharedSecret(m_keyPair.get(), peer.get());
    if (secret.empty()) {
        TLog::error(QStringLiteral("Error creating public key from peer key data"));
        return false;
    }
    // Derive into a buffer of its own: a failed derivation must leave the former key,
    // never a partly written one.
    OrvOSCCrypto::SecretBytes derived(OrvOSCCrypto::chachaKeySize);
    if (!OrvOSCCrypto::hkdfSha512(secret.span(), OrvOSCCrypto::bytes(*m_salt), {}, {derived.data(), derived.size()})) {
        TLog::error(QStringLiteral("Error deriving symmetric key for OrvOSC encryption"));
        return false;
    }
    // Overwrites any former key in place; the flag is raised only after the bytes are complete.
    std::copy_n(derived.data(), m_symmetricKey.size(), m_symmetricKey.begin());
    m_hasSymmetricKey = true;
    locker.unlock();
    TLog::log(QStringLiteral("OrvOSC encryption begun"));
    return true;
}

bool OrvOSCEncrypt::hasSymmetricKey() const
{
    QMutexLocker locker(&m_lock);
    return m_hasSymmetricKey;
}

void OrvOSCEncrypt::clearSymmetricKey()
{
    QMutexLocker locker(&m_lock);
    OPENSSL_cleanse(m_symmetricKey.data(), m_symmetricKey.size());
    m_hasSymmetricKey = false;
}

std::optional<QByteArray> OrvOSCEncrypt::encryptDataWithClearData(const QByteArray& clearData) const
{
    QMutexLocker locker(&m_lock);
    if (!m_hasSymmetricKey) {
        TLog::error(QStringLiteral("Error: trying to encrypt data when no key is set"));
        return std::nullopt;
    }
    // Each call draws a fresh nonce, because repeating one under the same key breaks
    // ChaCha20-Poly1305. If the generator fails, sealed stays empty and nothing is encrypted.
    std::array<unsigned char, OrvOSCCrypto::chachaNonceSize> nonce{};
    std::optional<QByteArray> sealed;
    if (OrvOSCCrypto::randomBytes(nonce)) {
        sealed = OrvOSCCrypto::chachaPolySeal(m_symmetricKey, nonce, clearData);
    }
    locker.unlock();
    if (!sealed) {
        TLog::error(QStringLiteral("Error encrypting data"));
        return std::nullopt;
    }
    // The receiver needs the nonce to open the box, so it travels in front in the clear: 100 bytes
    // of data give 12 + 100 + 16 = 128.
    sealed->prepend(reinterpret_cast<const char*>(nonce.data()), static_cast<qsizetype>(nonce.size()));
    return sealed;
}

std::optional<QByteArray> OrvOSCEncrypt::decryptDataWithEncryptedData(const QByteArray& encryptedData)
{
    QMutexLocker locker(&m_lock);
    if (!m_hasSymmetricKey) {
        TLog::error(QStringLiteral("Error: trying to decrypt data when no key is set"));
        return std::nullopt;
    }
    std::optional<QByteArray> clear;
    // A shorter input cannot hold a nonce and a tag, and slicing it would run past its end.
    // Exactly 28 bytes is a box of empty data; 40 bytes split into a 12-byte nonce and 28 bytes of
    // ciphertext and tag. Too short an input ends in the same error as a box that fails to open.
    if (encryptedData.size() >= boxOverhead) {
        const auto box = OrvOSCCrypto::bytes(encryptedData);
        const qsizetype nonceSize = static_cast<qsizetype>(OrvOSCCrypto::chachaNonceSize);
        clear = OrvOSCCrypto::chachaPolyOpen(m_symmetricKey, box.first(OrvOSCCrypto::chachaNonceSize),
                                             QByteArrayView(encryptedData).sliced(nonceSize));
    }
    locker.unlock();
    if (!clear) {
        TLog::error(QStringLiteral("Error decrypting data"));
    }
    return clear;
}

OrvOSCEncrypt::HandshakeState OrvOSCEncrypt::handshakeState() const
{
    QMutexLocker locker(&m_lock);
    return m_handshakeState;
}

// Stores any state without checking the transition, and leaves the keys alone: a caller that sets
// Failed must call clearSymmetricKey itself.
void OrvOSCEncrypt::setHandshakeState(HandshakeState state)
{
    QMutexLocker locker(&m_lock);
    m_handshakeState = state;
}
