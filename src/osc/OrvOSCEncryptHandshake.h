#pragma once

#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCMessage.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// Agrees on a connection's symmetric key with three control messages: the client asks
// ("!requestEncryption", its public key), the server approves ("!approveEncryption",
// its public key and the salt) and the client confirms ("!beginEncryption"). Each
// message carries the protocol version (int32) first; keys and salt are blobs.
//
// A handshake object keeps nothing between messages: the receiving side makes one for
// every handshake message on the cipher object of the connection it came in on, and
// everything that lasts (keys, salt, where the handshake stands) lives in that cipher
// object. A handshake object is used on one thread only.
//
// Messages out of order (a begin before a request, a second request, an approval the
// client did not ask for, ...) are refused and end the encryption of that connection:
// the cipher's key is dropped and shouldCloseConnection() tells the owner to close it,
// since the two ends can no longer agree on a key.
class OrvOSCEncryptHandshake {
public:
    static constexpr std::int32_t protocolVersion = 1;

    static QString requestEncryptionAddress();
    static QString approveEncryptionAddress();
    static QString beginEncryptionAddress();

    // True when the address equals one of the three handshake addresses exactly.
    static bool isEncryptHandshakeMessage(const OrvOSCMessagePtr& message);

    // The encrypter is held weakly: its socket owns it.
    explicit OrvOSCEncryptHandshake(std::weak_ptr<OrvOSCEncrypt> encrypter);
    static std::unique_ptr<OrvOSCEncryptHandshake> handshakeWithEncrypter(const OrvOSCEncryptPtr& encrypter);

    // The client's request, or none (logged) without a public key. Making it starts the
    // client's side of the handshake on the encrypter.
    OrvOSCMessagePtr requestEncryptionMessage();
    // The server's approval with its public key and salt, or none (logged).
    OrvOSCMessagePtr approveEncryptionMessage() const;
    OrvOSCMessagePtr beginEncryptionMessage() const;

    // Checks the message and applies it to the encrypter; true when applied. A null
    // message is not applied.
    bool processHandshakeMessage(const OrvOSCMessagePtr& message);

    bool handshakeComplete() const { return m_handshakeComplete; }
    std::optional<QByteArray> peerKey() const { return m_peerKey; }
    // 0 none, 1 a request was applied, 2 an approval was applied, 3 a begin was processed.
    std::uint64_t lastProcessedMessage() const { return m_lastProcessedMessage; }
    // True after a message that came out of order: the connection must be closed.
    bool shouldCloseConnection() const { return m_shouldCloseConnection; }
    std::weak_ptr<OrvOSCEncrypt> encrypter() const { return m_encrypter; }

private:
    bool processRequest(OrvOSCEncrypt& encrypter, const QVariantList& arguments);
    bool processApproval(OrvOSCEncrypt& encrypter, const QVariantList& arguments);
    bool processBegin(OrvOSCEncrypt& encrypter);
    // Refuses a message the handshake's state does not allow and ends the encryption.
    bool refuseOutOfOrder(OrvOSCEncrypt& encrypter, const QString& address);

    std::weak_ptr<OrvOSCEncrypt> m_encrypter;
    std::optional<QByteArray> m_peerKey;
    std::uint64_t m_lastProcessedMessage = 0;
    bool m_handshakeComplete = false;
    bool m_shouldCloseConnection = false;
};
