/*
 * Tests the OSC encryption in two layers: the primitives (HKDF, ChaCha20-Poly1305, P-521
 * agreement) against fixed answers, then the cipher object built on them. A cipher needs a key
 * pair and a salt before it takes the peer's public key; that step derives the symmetric key with
 * which it seals and opens boxes. Fixed keys pin the byte formats, while freshly generated pairs
 * check that two ends agree. The remaining tests feed in malformed keys, damaged boxes and missing
 * prerequisites, and compare the captured log as well as the result.
 */
#include "osc/OrvOSCCrypto.h"
#include "osc/OrvOSCEncrypt.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Two key pairs, their raw public keys and what they agree on under a salt, computed
// with an independent implementation (Python's cryptography package): the formats of
// the raw keys, the shared secret (which begins with a zero byte, so its padding
// counts) and the derived key are pinned here.
const QByteArray privateKey1 = hex(
    "0104070a0d101316191c1f2225282b2e3134373a3d404346494c4f5255585b5e6164676a6d707376797c7f8285888b8e9194979a9da0a3a6a9acafb2b5b8bbbec1c4");
const QByteArray privateKey2 = hex(
    "00070c11161b20252a2f34393e43484d52575c61666b70757a7f84898e93989da2a7acb1b6bbc0c5cacfd4d9dee3e8edf2f7fc01060b10151a1f24292e33383d4247");
// A raw public key is X followed by Y, 66 bytes each and 132 in all, with no format byte in front.
// 521 bits need 66 bytes, which leaves the first byte of each half at 0 or 1.
const QByteArray publicKey1 = hex(
    "015b092e3e0fe0e5a35859673b53e416470c922158acd1c76ece9242fab03e8c1f4894f72534372479f235aceed980b6ffc4e373103ffa7279b6c95859e403f0cd72"
    "01e8a47757162dc8006c4b61f6613fdb1f651458a367e749f6f3d6049091422c22f59b6767d49e3a89cfc554c71e3696a48c7170e9d4549eede803fdd4b426b9bf44");
const QByteArray publicKey2 = hex(
    "003d8c436453f70f5de07c89b3b2a0b061130d118121552e9001b46b6b1c85287b15b2bc414a00027162722d257b5a1f79c4c3f7142be26d14d953de99f08a8bb0bb"
    "00a4e6f4dd49193edc23c8d1d7ac743f7f0b16e305702435286740b92b37a37b276eb4bb4c6b97e7b99f0edc5c9c544930eb2ec0058965b43194114d4c3d00b4d708");
const QByteArray sharedSecret = hex(
    "00e0677d5a5d00b8b96aa8d1fdfc6fd9557805a70473cba17c6b3c8184482ecafc42d0829384d18b0eee7789ab74e0f121aff979ba6b960f4a09a440330a6d15dddf");
const QByteArray derivedKey = hex("efaec58aa2739c61250176de6179004cbfa635a6cd4b52473f9e684089a60eac");
// "/cue/1/start" sealed under the derived key with the nonce 00 01 .. 0b.
const QByteArray pinnedBox = hex("000102030405060708090a0b1f2b53fe7330d3a16143a8caca9f7a3d037c84d459a3743ccc5187a3");

// Gives 160 bytes where byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. The derived key
// and the pinned box depend on this exact pattern; changing it means computing both anew.
QByteArray pinnedSalt()
{
    QByteArray salt;
    for (int i = 0; i < 160; ++i) {
        salt.append(static_cast<char>((i * 7) & 0xff));
    }
    return salt;
}

// Copies into unsigned bytes that the caller owns, so spans taken from the result stay valid as
// long as the vector does.
std::vector<unsigned char> toVector(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// Two ends that have each taken the other's public key under one salt.
struct KeyedPair {
    OrvOSCEncrypt server;
    OrvOSCEncrypt client;

    // The order matters: both ends need their key pair and the same salt before either takes the
    // other's public key, because beginning without a salt or a key pair is refused. Only the
    // server makes a salt and the client copies it; two separately generated salts would lead to
    // different keys. EXPECT is used because the ASSERT macros can't be used in a constructor.
    KeyedPair()
    {
        EXPECT_TRUE(server.generateKeyPair());
        EXPECT_TRUE(client.generateKeyPair());
        server.generateSalt();
        client.setSalt(server.salt());
        EXPECT_TRUE(server.beginEncryptingWithPeerKey(*client.publicKeyData()));
        EXPECT_TRUE(client.beginEncryptingWithPeerKey(*server.publicKeyData()));
    }
};

}  // namespace

TEST(OrvOSCCryptoTest, HkdfSha512KnownAnswers)
{
    // The inputs of RFC 5869's first and third cases, with SHA-512 in place of SHA-256;
    // the outputs were computed with Python's hmac and hashlib and agree with
    // `openssl kdf ... HKDF`. The last case has the shapes the cipher uses.
    struct Case {
        const char* name;
        QByteArray key;
        QByteArray salt;
        QByteArray info;
        QByteArray output;
    };
    QByteArray longSalt = pinnedSalt();
    QByteArray secret66;
    for (int i = 0; i < 66; ++i) {
        secret66.append(static_cast<char>(i));
    }
    const Case cases[] = {
        {"salt and info", QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"),
         hex("832390086cda71fb47625bb5ceb168e4c8e26a1a16ed34d9fc7fe92c1481579338da362cb8d9f925d7cb")},
        {"no salt, no info", QByteArray(22, '\x0b'), {}, {},
         hex("f5fa02b18298a72a8c23898a8703472c6eb179dc204c03425c970e3b164bf90fff22d04836d0e2343bac")},
        {"cipher shapes", secret66, longSalt, {}, hex("d73752b64fcdc1f21b4d2ff842e0e7b9996270f63f1f01e2b93a40a71704d8b2")},
        {"pinned agreement", sharedSecret, longSalt, {}, derivedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The size of the output buffer tells the derivation how many bytes to produce, so it is
        // taken from the expected answer: 42 for the first two cases, 32 for the others.
        std::vector<unsigned char> output(static_cast<std::size_t>(c.output.size()));
        ASSERT_TRUE(OrvOSCCrypto::hkdfSha512(OrvOSCCrypto::bytes(c.key), OrvOSCCrypto::bytes(c.salt), OrvOSCCrypto::bytes(c.info), output));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(output.data()), static_cast<qsizetype>(output.size())), c.output);
    }

    // HKDF can yield at most 255 blocks of the hash size, which is 255 * 64 = 16320 bytes for
    // SHA-512. This asks for 16321, the smallest length that has to be refused.
    std::vector<unsigned char> tooLong(255 * 64 + 1);
    EXPECT_FALSE(OrvOSCCrypto::hkdfSha512(OrvOSCCrypto::bytes(secret66), {}, {}, tooLong));
}

TEST(OrvOSCCryptoTest, ChaChaPolyKnownAnswer)
{
    // RFC 8439, section 2.8.2.
    const QByteArray clear =
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.";
    const QByteArray aad = hex("50515253c0c1c2c3c4c5c6c7");
    const auto key = toVector(hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
    const auto nonce = toVector(hex("070000004041424344454647"));
    // At this level the sealed form is the ciphertext followed by the 16-byte tag, 114 + 16 = 130
    // bytes. The nonce is passed separately and is not part of it, unlike in the boxes the cipher
    // object makes.
    const QByteArray expected = hex(
        "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
        "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586cec64b6116"
        "1ae10b594f09e26a7e902ecbd0600691");

    const std::optional<QByteArray> sealed = OrvOSCCrypto::chachaPolySeal(key, nonce, clear, aad);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, expected);
    EXPECT_EQ(OrvOSCCrypto::chachaPolyOpen(key, nonce, expected, aad), std::optional<QByteArray>(clear));

    QByteArray tampered = expected;
    // The last byte belongs to the tag, so the ciphertext is intact and the refusal comes from
    // authentication alone.
    tampered[tampered.size() - 1] = static_cast<char>(tampered.back() ^ 1);
    EXPECT_FALSE(OrvOSCCrypto::chachaPolyOpen(key, nonce, tampered, aad));
    // The additional data is not contained in the sealed bytes, yet the tag covers it: the right
    // box with other additional data must not open.
    EXPECT_FALSE(OrvOSCCrypto::chachaPolyOpen(key, nonce, expected, hex("50")));
    // Wrong key or nonce sizes are refused rather than read past.
    EXPECT_FALSE(OrvOSCCrypto::chachaPolySeal(std::span(key).first(31), nonce, clear));
    EXPECT_FALSE(OrvOSCCrypto::chachaPolyOpen(key, std::span(nonce).first(8), expected, aad));
}

TEST(OrvOSCEncryptTest, RawKeyFormatsMatchAnIndependentImplementation)
{
    OrvOSCEncrypt first(privateKey1);
    OrvOSCEncrypt second(privateKey2);
    EXPECT_EQ(first.keyPairData(), std::optional<QByteArray>(privateKey1));
    // The second scalar begins with a zero byte: the raw form keeps it.
    EXPECT_EQ(second.keyPairData(), std::optional<QByteArray>(privateKey2));
    EXPECT_EQ(first.publicKeyData(), std::optional<QByteArray>(publicKey1));
    EXPECT_EQ(second.publicKeyData(), std::optional<QByteArray>(publicKey2));

    // Runs the agreement by itself, so that a wrong shared secret shows up here and not merely as
    // a box that fails to open further down. The result keeps its full 66 bytes, leading zero
    // included, since the derivation takes every byte as input.
    OrvOSCCrypto::Key peer = OrvOSCCrypto::p521KeyFromRawPublicKey(OrvOSCCrypto::bytes(publicKey2));
    OrvOSCCrypto::Key own = OrvOSCCrypto::p521KeyFromRawPrivateKey(OrvOSCCrypto::bytes(privateKey1));
    const OrvOSCCrypto::SecretBytes secret = OrvOSCCrypto::ecdhSharedSecret(own.get(), peer.get());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(secret.data()), static_cast<qsizetype>(secret.size())), sharedSecret);

    // The whole chain: agreement, derivation and box layout open a box made elsewhere.
    first.setSalt(pinnedSalt());
    ASSERT_TRUE(first.beginEncryptingWithPeerKey(publicKey2));
    EXPECT_EQ(first.decryptDataWithEncryptedData(pinnedBox), std::optional<QByteArray>("/cue/1/start"));
}

TEST(OrvOSCEncryptTest, GeneratedKeyPairReadsBack)
{
    tovratest::LogCapture log;
    OrvOSCEncrypt generator;
    const std::optional<QByteArray> keyPair = generator.generateKeyPair();
    ASSERT_TRUE(keyPair);
    // The key pair data is the private scalar alone, in 66 bytes. The public key is worked out
    // from it, which is why the reader below reports the same public key without having been given
    // one.
    EXPECT_EQ(keyPair->size(), 66);
    EXPECT_EQ(generator.keyPairData(), keyPair);
    ASSERT_TRUE(generator.publicKeyData());
    EXPECT_EQ(generator.publicKeyData()->size(), 132);
    EXPECT_TRUE(log.contains(QStringLiteral("OrvOSC generated new key pair")));

    OrvOSCEncrypt reader(*keyPair);
    EXPECT_TRUE(reader.hasKeyPair());
    EXPECT_EQ(reader.publicKeyData(), generator.publicKeyData());

    // No log line may carry key material.
    for (const QString& message : log.messages()) {
        // Both hex and base64 are searched for, since a raw key could be logged in either form;
        // hex is compared without regard to case.
        EXPECT_FALSE(message.contains(QString::fromLatin1(keyPair->toHex()), Qt::CaseInsensitive));
        EXPECT_FALSE(message.contains(QString::fromLatin1(keyPair->toBase64())));
    }
}

TEST(OrvOSCEncryptTest, InvalidKeyPairDataLeavesNoKeyPair)
{
    // The P-521 group order: a scalar must be below it.
    const QByteArray order = hex(
        "01fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffa51868783bf2f966b7fcc0148f709a5d03bb5c9b8899c47aebb6fb71e91386409");
    struct Case {
        const char* name;
        QByteArray data;
    };
    // Valid scalars run from 1 to the group order minus 1, so zero and the order itself sit just
    // outside at either end. The 67-byte case has the same numeric value as a valid key with a
    // zero in front, so its length is the only ground for refusing it.
    const Case cases[] = {
        {"empty", {}},
        {"65 bytes", privateKey1.left(65)},
        {"67 bytes", QByteArray(1, '\0') + privateKey1},
        {"zero scalar", QByteArray(66, '\0')},
        {"group order", order},
        {"all ones", QByteArray(66, '\xff')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tovratest::LogCapture log;
        OrvOSCEncrypt cipher(c.data);
        EXPECT_FALSE(cipher.hasKeyPair());
        EXPECT_FALSE(cipher.keyPairData());
        EXPECT_FALSE(cipher.publicKeyData());
        // The whole list is compared: construction logs one error, and asking for the missing keys
        // afterwards adds none.
        EXPECT_EQ(log.messages(TLogLevel::Error), QStringList{QStringLiteral("Error reading key pair data for OrvOSC encryption")});
    }
}

TEST(OrvOSCEncryptTest, BothEndsDeriveTheSameKey)
{
    KeyedPair pair;
    const QByteArray packet = "/cue/1/start";
    const std::optional<QByteArray> toClient = pair.server.encryptDataWithClearData(packet);
    const std::optional<QByteArray> toServer = pair.client.encryptDataWithClearData(packet);
    ASSERT_TRUE(toClient && toServer);
    // A box is 28 bytes longer than its content, 12 for the nonce and 16 for the tag, so this
    // 12-byte packet gives 40.
    EXPECT_EQ(toClient->size(), packet.size() + 28);
    EXPECT_EQ(pair.client.decryptDataWithEncryptedData(*toClient), std::optional<QByteArray>(packet));
    EXPECT_EQ(pair.server.decryptDataWithEncryptedData(*toServer), std::optional<QByteArray>(packet));

    // A fresh nonce for every box.
    const std::optional<QByteArray> again = pair.server.encryptDataWithClearData(packet);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *toClient);
    // The first 12 bytes are the nonce. Comparing them separately shows that the nonce itself
    // changed; using one twice under the same key would break the protection ChaCha20-Poly1305
    // gives.
    EXPECT_NE(again->left(12), toClient->left(12));
    EXPECT_EQ(pair.client.decryptDataWithEncryptedData(*again), std::optional<QByteArray>(packet));
}

TEST(OrvOSCEncryptTest, EmptyDataSealsToTheShortestBox)
{
    KeyedPair pair;
    const std::optional<QByteArray> box = pair.server.encryptDataWithClearData(QByteArray());
    ASSERT_TRUE(box);
    EXPECT_EQ(box->size(), 28);
    // Success with nothing inside is an optional holding an empty array, which callers must tell
    // apart from the empty optional that means failure.
    const std::optional<QByteArray> clear = pair.client.decryptDataWithEncryptedData(*box);
    ASSERT_TRUE(clear);
    EXPECT_TRUE(clear->isEmpty());
}

TEST(OrvOSCEncryptTest, BoxesThatDoNotOpen)
{
    KeyedPair pair;
    // Has its own key pairs and salt, so its boxes are well formed but sealed under a different
    // key.
    KeyedPair other;
    const QByteArray packet = "/workspace/ABC/go";
    const QByteArray box = *pair.server.encryptDataWithClearData(packet);
    const QByteArray shortBox = *pair.server.encryptDataWithClearData(QByteArray());

    // Flips the lowest bit of one byte in a copy. The packet has 17 bytes, so the box has 45:
    // nonce at 0 to 11, ciphertext at 12 to 28, tag at 29 to 44. Indexes 0, 12 and 44 therefore
    // touch one part each.
    auto flipped = [&](qsizetype index) {
        QByteArray copy = box;
        copy[index] = static_cast<char>(copy[index] ^ 0x01);
        return copy;
    };
    struct Case {
        const char* name;
        QByteArray data;
    };
    // 27 bytes is one less than the 28 that even empty content needs, so there is no room for a
    // nonce and a complete tag.
    const Case cases[] = {
        {"empty", {}},
        {"27 bytes", shortBox.left(27)},
        {"truncated tag", box.left(box.size() - 1)},
        {"extra byte", box + '\0'},
        {"flipped nonce bit", flipped(0)},
        {"flipped ciphertext bit", flipped(12)},
        {"flipped tag bit", flipped(box.size() - 1)},
        {"sealed under another key", *other.server.encryptDataWithClearData(packet)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tovratest::LogCapture log;
        EXPECT_FALSE(pair.client.decryptDataWithEncryptedData(c.data));
        EXPECT_EQ(log.messages(TLogLevel::Error), QStringList{QStringLiteral("Error decrypting data")});
    }
    // The failures above leave the key usable.
    EXPECT_EQ(pair.client.decryptDataWithEncryptedData(box), std::optional<QByteArray>(packet));
}

TEST(OrvOSCEncryptTest, NoKeyNoSealing)
{
    tovratest::LogCapture log;
    OrvOSCEncrypt cipher;
    EXPECT_FALSE(cipher.encryptDataWithClearData("x"));
    // 40 bytes is above the 28-byte minimum, so length is no reason to refuse this box; the log
    // must name the missing key.
    EXPECT_FALSE(cipher.decryptDataWithEncryptedData(QByteArray(40, 'x')));
    EXPECT_EQ(log.messages(TLogLevel::Error), (QStringList{QStringLiteral("Error: trying to encrypt data when no key is set"),
                                                           QStringLiteral("Error: trying to decrypt data when no key is set")}));
}

TEST(OrvOSCEncryptTest, BeginEncryptingRefusals)
{
    const QByteArray goodPeer = publicKey2;
    QByteArray offCurve = publicKey2;
    // Byte 131 is the last one of Y. Changing its lowest bit leaves the length right and X
    // untouched, but the point no longer satisfies the curve equation.
    offCurve[131] = static_cast<char>(offCurve[131] ^ 0x01);
    // 66 bytes of 0xff stand for 2^528 - 1, far above the 521-bit field prime, while Y remains
    // that of a real key.
    QByteArray xTooLarge = QByteArray(66, '\xff') + publicKey2.right(66);

    struct Case {
        const char* name;
        bool keyPair;
        bool salt;
        QByteArray peer;
        const char* error;
        // Tells whether peerKey() returns the offered bytes after the refusal. Without a salt
        // nothing is kept; in the other cases the bytes are kept even when they are no valid key,
        // so a stored peer key is no sign that encryption has begun.
        bool peerKeyStored;
    };
    const Case cases[] = {
        {"no salt", true, false, goodPeer, "Error, cannot begin encrypting without salt", false},
        {"131 bytes", true, true, goodPeer.left(131), "Error creating public key from peer key data", true},
        {"133 bytes with format byte", true, true, QByteArray(1, '\x04') + goodPeer, "Error creating public key from peer key data", true},
        {"point off the curve", true, true, offCurve, "Error creating public key from peer key data", true},
        {"coordinate beyond the field", true, true, xTooLarge, "Error creating public key from peer key data", true},
        {"all zero", true, true, QByteArray(132, '\0'), "Error creating public key from peer key data", true},
        {"no key pair", false, true, goodPeer, "Error, cannot begin encrypting without key pair", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cipher = c.keyPair ? std::make_unique<OrvOSCEncrypt>(privateKey1) : std::make_unique<OrvOSCEncrypt>();
        if (c.salt) {
            cipher->setSalt(pinnedSalt());
        }
        // Capturing starts after the cipher is set up, so the list holds only what the refused
        // call logs.
        tovratest::LogCapture log;
        EXPECT_FALSE(cipher->beginEncryptingWithPeerKey(c.peer));
        // Has to come before the encrypt attempt below, which logs an error of its own and would
        // make the list longer than the one expected message.
        EXPECT_EQ(log.messages(), QStringList{QString::fromLatin1(c.error)});
        EXPECT_FALSE(cipher->hasSymmetricKey());
        EXPECT_FALSE(cipher->encryptDataWithClearData("x"));
        EXPECT_EQ(cipher->peerKey(), c.peerKeyStored ? std::optional<QByteArray>(c.peer) : std::nullopt);
    }
}

TEST(OrvOSCEncryptTest, FailedRekeyKeepsTheFormerKey)
{
    KeyedPair pair;
    // The peer key has the right length but is no valid point, so the call fails in the middle of
    // a rekey. The client's opening of the next box proves that the server still seals with the
    // old key.
    EXPECT_FALSE(pair.server.beginEncryptingWithPeerKey(QByteArray(132, '\0')));
    const std::optional<QByteArray> box = pair.server.encryptDataWithClearData("/go");
    ASSERT_TRUE(box);
    EXPECT_EQ(pair.client.decryptDataWithEncryptedData(*box), std::optional<QByteArray>("/go"));

    // A successful rekey under a new salt replaces it: old boxes no longer open.
    pair.server.generateSalt();
    ASSERT_TRUE(pair.server.beginEncryptingWithPeerKey(*pair.client.publicKeyData()));
    // The client was not told the new salt and still seals under the former key, so its box fails
    // at the server although both key pairs are unchanged. Both ends have to rekey under the same
    // salt to go on talking.
    EXPECT_FALSE(pair.server.decryptDataWithEncryptedData(*pair.client.encryptDataWithClearData("/go")));
}
