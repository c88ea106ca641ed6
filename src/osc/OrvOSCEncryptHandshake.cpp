/*
 * Builds the handshake messages from the keys and salt held in a connection's cipher object, and
 * applies received ones to that same object. processHandshakeMessage() checks the leading version
 * argument, then hands the message by its address to processRequest(), processApproval() or
 * processBegin(). The first two check their arguments before they look at the state, which decides
 * whether the message fits. On the server the state moves from Clear to RequestApplied to Begun,
 * on the client from RequestSent to ApprovalApplied; a message that does not fit goes to
 * refuseOutOfOrder(), which sets Failed.
 */
#include "osc/OrvOSCEncryptHandshake.h"

#include "log/TLog.h"
#include "osc/OrvOSCEncoding.h"

#include <QMetaType>
#include <QtEndian>

#include <cmath>
#include <limits>

namespace {

bool isNumber(const QVariant& value)
{
    return OrvOSCNumberAdditions::isIntegerNumber(value) || OrvOSCNumberAdditions::isFloatNumber(value);
}

// The number as a 32-bit integer: integers keep their low 32 bits, as on the wire;
// fractions are cut off and values beyond the range are held at its ends.
std::int32_t int32Value(const QVariant& number)
{
    // oscIntValue() gives the word in network byte order, so it is turned back to the host's order
    // here. 4294967297 (2^32 + 1) comes out as 1.
    if (!OrvOSCNumberAdditions::isFloatNumber(number)) {
        return static_cast<std::int32_t>(qFromBigEndian(OrvOSCNumberAdditions::oscIntValue(number)));
    }
    const double value = number.toDouble();
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) {
        return 0;
    }
    // The range is checked before the cast because converting a double that does not fit an int32
    // is undefined. 3e9 gives 2147483647, while 1.9 passes both checks and becomes 1.
    if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

// Asks for the exact type: a text argument is refused although QVariant could turn it into bytes.
bool isData(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QByteArray;
}

}  // namespace

QString OrvOSCEncryptHandshake::requestEncryptionAddress()
{
    return QStringLiteral("!requestEncryption");
}

QString OrvOSCEncryptHandshake::approveEncryptionAddress()
{
    return QStringLiteral("!approveEncryption");
}

QString OrvOSCEncryptHandshake::beginEncryptionAddress()
{
    return QStringLiteral("!beginEncryption");
}

bool OrvOSCEncryptHandshake::isEncryptHandshakeMessage(const OrvOSCMessagePtr& message)
{
    if (!message) {
        return false;
    }
    const QString address = message->addressPattern();
    return address == requestEncryptionAddress() || address == approveEncryptionAddress() || address == beginEncryptionAddress();
}

OrvOSCEncryptHandshake::OrvOSCEncryptHandshake(std::weak_ptr<OrvOSCEncrypt> encrypter) : m_encrypter(std::move(encrypter)) {}

std::unique_ptr<OrvOSCEncryptHandshake> OrvOSCEncryptHandshake::handshakeWithEncrypter(const OrvOSCEncryptPtr& encrypter)
{
    return std::make_unique<OrvOSCEncryptHandshake>(encrypter);
}

OrvOSCMessagePtr OrvOSCEncryptHandshake::requestEncryptionMessage()
{
    // The locked pointer keeps the cipher object alive until the method returns. An expired one is
    // handled like a missing public key: logged, and null is returned.
    const OrvOSCEncryptPtr encrypter = m_encrypter.lock();
    const std::optional<QByteArray> publicKey = encrypter ? encrypter->publicKeyData() : std::nullopt;
    if (!publicKey) {
        TLog::log(QStringLiteral("Error: OrvOSC cannot create request encryption message if public key is missing"));
        return nullptr;
    }
    // A request opens a new handshake on this end, whatever an earlier connection left.
    encrypter->setHandshakeState(OrvOSCEncrypt::HandshakeState::RequestSent);
    return OrvOSCMessage::messageWithAddressPattern(requestEncryptionAddress(), {QVariant::fromValue(protocolVersion), QVariant(*publicKey)});
}

// Needs the salt that processRequest() generates, so it is called after a request has been
// applied. It leaves the handshake state as it is.
OrvOSCMessagePtr OrvOSCEncryptHandshake::approveEncryptionMessage() const
{
    const OrvOSCEncryptPtr encrypter = m_encrypter.lock();
    const std::optional<QByteArray> publicKey = encrypter ? encrypter->publicKeyData() : std::nullopt;
    const std::optional<QByteArray> salt = encrypter ? encrypter->salt() : std::nullopt;
    if (!publicKey && !salt) {
        TLog::log(QStringLiteral("Error: OrvOSC cannot create encryption approval message if public key and salt are missing"));
        return nullptr;
    }
    if (!publicKey) {
        TLog::log(QStringLiteral("Error: OrvOSC cannot create encryption approval message if public key is missing"));
        return nullptr;
    }
    if (!salt) {
        TLog::log(QStringLiteral("Error: OrvOSC cannot create encryption approval message if salt is missing"));
        return nullptr;
    }
    return OrvOSCMessage::messageWithAddressPattern(approveEncryptionAddress(),
                                                    {QVariant::fromValue(protocolVersion), QVariant(*publicKey), QVariant(*salt)});
}

// Checks no state and does not touch the cipher object, so the caller decides when to send it:
// after processApproval() has answered true.
OrvOSCMessagePtr OrvOSCEncryptHandshake::beginEncryptionMessage() const
{
    return OrvOSCMessage::messageWithAddressPattern(beginEncryptionAddress(), {QVariant::fromValue(protocolVersion)});
}

bool OrvOSCEncryptHandshake::processHandshakeMessage(const OrvOSCMessagePtr& message)
{
    if (!message) {
        return false;
    }
    const QVariantList arguments = message->arguments();
    if (arguments.isEmpty()) {
        TLog::log(QStringLiteral("Error: OrvOSC handshake message lacks version information"));
        return false;
    }
    if (!isNumber(arguments.first())) {
        TLog::log(QStringLiteral("Error: OrvOSC handshake message version is not a number"));
        return false;
    }
    const std::int32_t version = int32Value(arguments.first());
    // A newer version is logged and then processed as usual; an older one passes without a log
    // line. Fractions are cut first, so 1.5 counts as version 1.
    if (version > protocolVersion) {
        TLog::log(QStringLiteral("Warning: OrvOSC handshake message with protocol %1, but we only support %2. We assume the other end "
                                 "will handle the version compatibility")
                      .arg(version)
                      .arg(protocolVersion));
    }

    const QString address = message->addressPattern();
    const bool known = isEncryptHandshakeMessage(message);
    const OrvOSCEncryptPtr encrypter = m_encrypter.lock();
    if (!known || !encrypter) {
        if (!known) {
            TLog::log(QStringLiteral("OrvOSC received unknown encryption handshake message: %1").arg(address));
        }
        return false;
    }
    if (address == requestEncryptionAddress()) {
        return processRequest(*encrypter, arguments);
    }
    if (address == approveEncryptionAddress()) {
        return processApproval(*encrypter, arguments);
    }
    return processBegin(*encrypter);
}

bool OrvOSCEncryptHandshake::processRequest(OrvOSCEncrypt& encrypter, const QVariantList& arguments)
{
    // The count includes the version, so a request holds at least two arguments: version and key.
    // Further ones are ignored.
    if (arguments.size() < 2) {
        TLog::log(QStringLiteral("Error: OrvOSC requestEncryption message has too few arguments: %1").arg(arguments.size()));
        return false;
    }
    if (!isData(arguments.at(1))) {
        TLog::log(QStringLiteral("Error: OrvOSC requestEncryption peer key argument is not data"));
        return false;
    }
    // Only a server that has not yet taken part in a handshake on this connection takes
    // a request: a second one would re-key one end while the other keeps the old key.
    if (encrypter.handshakeState() != OrvOSCEncrypt::HandshakeState::Clear) {
        return refuseOutOfOrder(encrypter, requestEncryptionAddress());
    }
    m_peerKey = arguments.at(1).toByteArray();
    // Made on the server and read back by approveEncryptionMessage(), which sends it to the
    // client. If the key setup below fails, the state is not moved on here, though m_peerKey is
    // already set.
    encrypter.generateSalt();
    if (!encrypter.beginEncryptingWithPeerKey(*m_peerKey)) {
        return false;
    }
    encrypter.setHandshakeState(OrvOSCEncrypt::HandshakeState::RequestApplied);
    m_lastProcessedMessage = 1;
    return true;
}

bool OrvOSCEncryptHandshake::processApproval(OrvOSCEncrypt& encrypter, const QVariantList& arguments)
{
    if (arguments.size() < 3) {
        TLog::log(QStringLiteral("Error: OrvOSC approveEncryption message has too few arguments: %1").arg(arguments.size()));
        return false;
    }
    if (!isData(arguments.at(1))) {
        TLog::log(QStringLiteral("Error: OrvOSC approveEncryption peer key argument is not data"));
        return false;
    }
    if (!isData(arguments.at(2))) {
        TLog::log(QStringLiteral("Error: OrvOSC approveEncryption salt argument is not data"));
        return false;
    }
    // requestEncryptionMessage() sets RequestSent, so an approval without a request from this end,
    // or a second one after ApprovalApplied, is refused.
    if (encrypter.handshakeState() != OrvOSCEncrypt::HandshakeState::RequestSent) {
        return refuseOutOfOrder(encrypter, approveEncryptionAddress());
    }
    m_peerKey = arguments.at(1).toByteArray();
    // The server's salt is taken over before the key is set up, since both ends must work from the
    // same one.
    encrypter.setSalt(arguments.at(2).toByteArray());
    if (!encrypter.beginEncryptingWithPeerKey(*m_peerKey)) {
        return false;
    }
    encrypter.setHandshakeState(OrvOSCEncrypt::HandshakeState::ApprovalApplied);
    m_lastProcessedMessage = 2;
    return true;
}

bool OrvOSCEncryptHandshake::processBegin(OrvOSCEncrypt& encrypter)
{
    // A begin switches the server to sealing: it needs the key of an applied request.
    if (encrypter.handshakeState() != OrvOSCEncrypt::HandshakeState::RequestApplied || !encrypter.hasSymmetricKey()) {
        return refuseOutOfOrder(encrypter, beginEncryptionAddress());
    }
    encrypter.setHandshakeState(OrvOSCEncrypt::HandshakeState::Begun);
    // Set on the server's side alone: the client's part ends with ApprovalApplied, where
    // handshakeComplete() is still false.
    m_handshakeComplete = true;
    m_lastProcessedMessage = 3;
    return true;
}

// Answers false so that the handlers can return its result as their own. Arguments of the wrong
// count or type do not lead here: those messages are refused with key and state left alone.
bool OrvOSCEncryptHandshake::refuseOutOfOrder(OrvOSCEncrypt& encrypter, const QString& address)
{
    TLog::log(QStringLiteral("Error: OrvOSC encryption handshake message out of order: %1").arg(address));
    encrypter.clearSymmetricKey();
    // Failed takes no further message, so an owner that keeps the connection open
    // cannot be re-keyed into a state the peer does not share.
    encrypter.setHandshakeState(OrvOSCEncrypt::HandshakeState::Failed);
    m_shouldCloseConnection = true;
    return false;
}
