/*
 * Plays both ends of the encryption handshake in one process and checks what each message does to
 * the cipher behind it. The client asks with its public key, the server approves with its own key
 * and a salt, and the client answers with begin; after that both ciphers hold the same key.
 * Handshake objects are short-lived and the progress is kept in the OrvOSCEncrypt they share, so
 * order matters across objects. Further tests send malformed, misplaced, repeated and underivable
 * messages, and the last one takes a sealed packet through the parser.
 */
#include "osc/OrvOSCEncrypt.h"
#include "osc/OrvOSCEncryptHandshake.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using State = OrvOSCEncrypt::HandshakeState;

// The addresses begin with "!" and not with the "/" of an ordinary OSC address, which is one of
// the things that keeps the two apart.
const QString request = QStringLiteral("!requestEncryption");
const QString approve = QStringLiteral("!approveEncryption");
const QString begin = QStringLiteral("!beginEncryption");

OrvOSCMessagePtr message(const QString& address, const QVariantList& arguments)
{
    return OrvOSCMessage::messageWithAddressPattern(address, arguments);
}

// The message as the other end reads it off the connection: its binary form, parsed.
OrvOSCMessagePtr overTheWire(const OrvOSCMessagePtr& sent)
{
    // A null message gives null here and fails the expectation below, so a message that could not
    // be made is noticed in the test that sent it.
    OrvOSCMessagePtr received = sent ? OrvOSCParser::parseOscMessageData(sent->packetData()) : nullptr;
    EXPECT_TRUE(received);
    return received;
}

// One connection's two ends in one process: the client's cipher, and the server's,
// made from the server's key pair as the server does for every connection. Messages
// go from one end to the other by hand; each is processed by a new handshake object,
// as the receiving side does.
struct Connection {
    // Kept so that a test can make a second server cipher with the same keys, as for another
    // connection.
    QByteArray serverKeyPair;
    OrvOSCEncryptPtr client = std::make_shared<OrvOSCEncrypt>();
    OrvOSCEncryptPtr server;

    Connection()
    {
        // This cipher only produces the key pair. The server's own cipher is built from the bytes,
        // so reading them back is exercised as well.
        OrvOSCEncrypt maker;
        serverKeyPair = maker.generateKeyPair().value_or(QByteArray());
        server = std::make_shared<OrvOSCEncrypt>(serverKeyPair);
        // EXPECT and not ASSERT, because a constructor cannot return early the way ASSERT needs
        // to.
        EXPECT_TRUE(client->generateKeyPair());
    }

    OrvOSCMessagePtr clientRequest()
    {
        // The handshake object is gone after this line, but the client's cipher remembers that a
        // request was made. Without that an approval would count as out of order, so some tests
        // call this just for its effect.
        OrvOSCMessagePtr made = OrvOSCEncryptHandshake(client).requestEncryptionMessage();
        EXPECT_TRUE(made);
        return made;
    }

    // Runs the handshake to its end; the last handshake objects of each side are kept.
    void complete()
    {
        OrvOSCEncryptHandshake onServer(server);
        ASSERT_TRUE(onServer.processHandshakeMessage(clientRequest()));
        // The number of the last message taken: 1 for the request, 2 for the approval, 3 for
        // begin, and 0 as long as none was.
        ASSERT_EQ(onServer.lastProcessedMessage(), 1U);
        // Made only after the request was processed, since that is when the server's salt comes
        // into being.
        const OrvOSCMessagePtr approval = onServer.approveEncryptionMessage();
        ASSERT_TRUE(approval);

        OrvOSCEncryptHandshake onClient(client);
        ASSERT_TRUE(onClient.processHandshakeMessage(approval));
        ASSERT_EQ(onClient.lastProcessedMessage(), 2U);

        // A new object on the same cipher. It accepts begin only because the cipher knows that a
        // request came before.
        OrvOSCEncryptHandshake beginOnServer(server);
        ASSERT_TRUE(beginOnServer.processHandshakeMessage(onClient.beginEncryptionMessage()));
        ASSERT_EQ(beginOnServer.lastProcessedMessage(), 3U);
        ASSERT_TRUE(beginOnServer.handshakeComplete());
    }
};

QByteArray blob(int size)
{
    // Filler of a chosen length, for arguments that must be data but whose contents are not looked
    // at or not meant to fit.
    return QByteArray(size, '\x5a');
}

}  // namespace

TEST(OrvOSCEncryptHandshakeTest, FullHandshakeBetweenClientAndServer)
{
    // Every message goes through its binary form, as on a connection.
    Connection connection;

    const OrvOSCMessagePtr requestMessage = connection.clientRequest();
    ASSERT_TRUE(requestMessage);
    EXPECT_EQ(requestMessage->addressPattern(), request);
    EXPECT_EQ(requestMessage->typeTagString(), QStringLiteral(",ib"));
    const QVariantList requestArguments = requestMessage->arguments();
    ASSERT_EQ(requestArguments.size(), 2);
    EXPECT_EQ(requestArguments[0].toInt(), 1);
    // The key travels as it is, and at 132 bytes; a key that is one byte shorter is refused in a
    // later test.
    EXPECT_EQ(requestArguments[1].toByteArray(), *connection.client->publicKeyData());
    EXPECT_EQ(requestArguments[1].toByteArray().size(), 132);

    OrvOSCEncryptHandshake onServer(connection.server);
    ASSERT_TRUE(onServer.processHandshakeMessage(overTheWire(requestMessage)));
    EXPECT_EQ(onServer.lastProcessedMessage(), 1U);
    EXPECT_FALSE(onServer.handshakeComplete());
    // The key is kept in two places, the handshake object and the cipher. The cipher's copy is the
    // one that outlasts the object.
    EXPECT_EQ(onServer.peerKey(), connection.client->publicKeyData());
    EXPECT_EQ(connection.server->peerKey(), connection.client->publicKeyData());

    const OrvOSCMessagePtr approval = onServer.approveEncryptionMessage();
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->addressPattern(), approve);
    EXPECT_EQ(approval->typeTagString(), QStringLiteral(",ibb"));
    const QVariantList approvalArguments = approval->arguments();
    ASSERT_EQ(approvalArguments.size(), 3);
    EXPECT_EQ(approvalArguments[0].toInt(), 1);
    EXPECT_EQ(approvalArguments[1].toByteArray(), *connection.server->publicKeyData());
    EXPECT_EQ(approvalArguments[2].toByteArray().size(), 160);

    OrvOSCEncryptHandshake onClient(connection.client);
    ASSERT_TRUE(onClient.processHandshakeMessage(overTheWire(approval)));
    EXPECT_EQ(onClient.lastProcessedMessage(), 2U);
    // Both ends must use the same salt to arrive at the same key. The server makes it and the
    // approval carries it over.
    EXPECT_EQ(connection.client->salt(), connection.server->salt());

    const OrvOSCMessagePtr beginMessage = onClient.beginEncryptionMessage();
    EXPECT_EQ(beginMessage->addressPattern(), begin);
    EXPECT_EQ(beginMessage->typeTagString(), QStringLiteral(",i"));
    // Begin carries the version and nothing else, as both sides have what they need by now.
    EXPECT_EQ(beginMessage->arguments(), QVariantList{QVariant(1)});

    OrvOSCEncryptHandshake beginOnServer(connection.server);
    ASSERT_TRUE(beginOnServer.processHandshakeMessage(overTheWire(beginMessage)));
    EXPECT_EQ(beginOnServer.lastProcessedMessage(), 3U);
    EXPECT_TRUE(beginOnServer.handshakeComplete());
    EXPECT_FALSE(beginOnServer.shouldCloseConnection());

    // Both ends hold the same key now: packets travel both ways.
    const QByteArray toServer = "/workspace/ABC/go";
    const QByteArray toClient = "/reply/workspace/ABC/go";
    // One direction proves little, so each end opens what the other has sealed.
    EXPECT_EQ(connection.server->decryptDataWithEncryptedData(*connection.client->encryptDataWithClearData(toServer)),
              std::optional<QByteArray>(toServer));
    EXPECT_EQ(connection.client->decryptDataWithEncryptedData(*connection.server->encryptDataWithClearData(toClient)),
              std::optional<QByteArray>(toClient));
}

TEST(OrvOSCEncryptHandshakeTest, RecognisesOnlyTheThreeAddresses)
{
    // The address must match as a whole and with its case: a capital R, a small e or a space at
    // the end is enough to make it an ordinary message.
    const struct {
        QString address;
        bool expected;
    } cases[] = {
        {request, true},
        {approve, true},
        {begin, true},
        {QStringLiteral("!RequestEncryption"), false},
        {QStringLiteral("!requestencryption"), false},
        {QStringLiteral("/requestEncryption"), false},
        {QStringLiteral("!requestEncryption "), false},
        {QStringLiteral("!"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        // Only the address decides here. The approval has just its version and is recognised all
        // the same, though processing would refuse it for having too few arguments.
        EXPECT_EQ(OrvOSCEncryptHandshake::isEncryptHandshakeMessage(message(c.address, {1})), c.expected);
    }
}

TEST(OrvOSCEncryptHandshakeTest, MalformedMessagesAreRefusedAndChangeNothing)
{
    struct Case {
        const char* name;
        OrvOSCMessagePtr message;
        QString log;
    };
    // The checks run from the front: first that there is a version, then that it is a number, then
    // the count of arguments, then the type of each. The count in the log includes the version, so
    // a request with only that reports 1, and an approval without its salt reports 2.
    const Case cases[] = {
        {"begin without arguments", message(begin, {}), QStringLiteral("Error: OrvOSC handshake message lacks version information")},
        {"request without arguments", message(request, {}), QStringLiteral("Error: OrvOSC handshake message lacks version information")},
        {"version as string", message(request, {QStringLiteral("1"), blob(132)}), QStringLiteral("Error: OrvOSC handshake message version is not a number")},
        {"version as blob", message(request, {QByteArray("1"), blob(132)}), QStringLiteral("Error: OrvOSC handshake message version is not a number")},
        {"request with only the version", message(request, {1}), QStringLiteral("Error: OrvOSC requestEncryption message has too few arguments: 1")},
        {"request key as string", message(request, {1, QStringLiteral("key")}), QStringLiteral("Error: OrvOSC requestEncryption peer key argument is not data")},
        {"approval with two arguments", message(approve, {1, blob(132)}), QStringLiteral("Error: OrvOSC approveEncryption message has too few arguments: 2")},
        {"approval key as number", message(approve, {1, 7, blob(160)}), QStringLiteral("Error: OrvOSC approveEncryption peer key argument is not data")},
        {"approval salt as string", message(approve, {1, blob(132), QStringLiteral("salt")}), QStringLiteral("Error: OrvOSC approveEncryption salt argument is not data")},
        {"unknown address", message(QStringLiteral("!endEncryption"), {1}), QStringLiteral("OrvOSC received unknown encryption handshake message: !endEncryption")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cipher = std::make_shared<OrvOSCEncrypt>();
        // The cipher gets keys and a salt first, so that the checks below can tell whether a
        // refused message has replaced the salt or moved the state.
        cipher->generateKeyPair();
        cipher->setSalt(QByteArray("salt"));
        tovratest::LogCapture log;
        OrvOSCEncryptHandshake handshake(cipher);
        EXPECT_FALSE(handshake.processHandshakeMessage(c.message));
        EXPECT_EQ(log.messages(), QStringList{c.log});
        EXPECT_EQ(handshake.lastProcessedMessage(), 0U);
        EXPECT_FALSE(handshake.handshakeComplete());
        // A malformed message is refused without ending the connection, unlike one that comes out
        // of order, and the state stays Clear.
        EXPECT_FALSE(handshake.shouldCloseConnection());
        EXPECT_FALSE(handshake.peerKey());
        EXPECT_FALSE(cipher->peerKey());
        EXPECT_EQ(cipher->salt(), std::optional<QByteArray>("salt"));
        EXPECT_EQ(cipher->handshakeState(), State::Clear);
    }
}

TEST(OrvOSCEncryptHandshakeTest, VersionsAboveOursWarnAndGoOn)
{
    const struct {
        const char* name;
        QVariant version;
        bool warns;
        // The version as a 32-bit integer, which is what the warning prints. The fraction of 2.5
        // is dropped, 4294967299 keeps its low half and becomes 3, 1e300 is held at the largest
        // value, and nan becomes 0.
        int shown;
    } cases[] = {
        {"version 2", 2, true, 2},
        {"version 0", 0, false, 0},
        {"negative", -5, false, 0},
        {"float 2.5", 2.5, true, 2},
        {"64-bit integer keeps its low 32 bits", QVariant::fromValue<qlonglong>((1LL << 32) + 3), true, 3},
        {"huge double", 1e300, true, 2147483647},
        {"nan", std::nan(""), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        QVariantList arguments = connection.clientRequest()->arguments();
        // Only the version is replaced in a genuine request, so the key stays valid and the
        // handshake can go on.
        arguments[0] = c.version;
        tovratest::LogCapture log;
        OrvOSCEncryptHandshake onServer(connection.server);
        EXPECT_TRUE(onServer.processHandshakeMessage(message(request, arguments)));
        EXPECT_EQ(onServer.lastProcessedMessage(), 1U);
        const QString warning = QStringLiteral("Warning: OrvOSC handshake message with protocol %1, but we only support 1. "
                                               "We assume the other end will handle the version compatibility")
                                    .arg(c.shown);
        EXPECT_EQ(log.contains(warning), c.warns);
        // Counts warnings of any wording, so a version of 1 or less must pass without one.
        EXPECT_EQ(log.messages().filter(QStringLiteral("Warning")).size(), c.warns ? 1 : 0);
    }
}

TEST(OrvOSCEncryptHandshakeTest, MessagesOutOfOrderEndTheEncryption)
{
    struct Case {
        const char* name;
        // Run on a fresh connection before the offending message.
        bool completeFirst;
        // Which end gets the message: the server's cipher if true, the client's if not.
        bool toServer;
        QString address;
    };
    const Case cases[] = {
        {"begin before any request", false, true, begin},
        {"approval sent to the server", false, true, approve},
        {"second request after the handshake", true, true, request},
        {"second begin", true, true, begin},
        {"approval the client did not ask for", false, false, approve},
        {"second approval at the client", true, false, approve},
        {"request sent to the client", true, false, request},
        {"begin sent to the client", true, false, begin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection connection;
        if (c.completeFirst) {
            connection.complete();
            // An ASSERT that fails inside complete() returns from complete() only, so the test has
            // to look for it here before it goes on with half a handshake.
            if (HasFatalFailure()) {
                return;
            }
        }
        // A proper key from a third party, so that the refusal can only come from the order and
        // not from the key.
        OrvOSCEncrypt helper;
        helper.generateKeyPair();
        QVariantList arguments{1};
        // Begin takes nothing beside the version. The request gets the salt as a surplus argument,
        // which draws no complaint of its own: the log below holds the message about the order
        // alone.
        if (c.address != begin) {
            arguments << *helper.publicKeyData() << blob(160);
        }
        const OrvOSCEncryptPtr& receiver = c.toServer ? connection.server : connection.client;

        tovratest::LogCapture log;
        OrvOSCEncryptHandshake handshake(receiver);
        EXPECT_FALSE(handshake.processHandshakeMessage(message(c.address, arguments)));
        EXPECT_TRUE(handshake.shouldCloseConnection());
        EXPECT_FALSE(handshake.handshakeComplete());
        EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: OrvOSC encryption handshake message out of order: %1").arg(c.address)});
        // Nothing is sealed under a key the other end may not share.
        EXPECT_FALSE(receiver->hasSymmetricKey());
        EXPECT_EQ(receiver->handshakeState(), State::Failed);

        // And nothing more is taken on this connection, not even a proper request.
        OrvOSCEncryptHandshake later(receiver);
        // Failed is a state of the cipher, so a new handshake object does not help. At the client
        // the request is refused as well, being a message for the server.
        EXPECT_FALSE(later.processHandshakeMessage(connection.clientRequest()));
        EXPECT_FALSE(receiver->hasSymmetricKey());
    }
}

TEST(OrvOSCEncryptHandshakeTest, RequestRepeatedBeforeBeginDoesNotSplitTheKeys)
{
    // The client's two requests would otherwise leave the server with the second
    // salt and the client with the first.
    Connection connection;
    const OrvOSCMessagePtr first = connection.clientRequest();
    OrvOSCEncryptHandshake onServer(connection.server);
    ASSERT_TRUE(onServer.processHandshakeMessage(first));
    OrvOSCEncryptHandshake again(connection.server);
    // The very same message, with the same key, is refused the second time; a repeat is not
    // treated as harmless.
    EXPECT_FALSE(again.processHandshakeMessage(first));
    EXPECT_TRUE(again.shouldCloseConnection());
    // The begin that would have finished the first request finds the handshake already failed, so
    // the server ends up without a key and can seal nothing.
    EXPECT_FALSE(OrvOSCEncryptHandshake(connection.server).processHandshakeMessage(OrvOSCEncryptHandshake(connection.client).beginEncryptionMessage()));
    EXPECT_FALSE(connection.server->encryptDataWithClearData("/go"));
}

TEST(OrvOSCEncryptHandshakeTest, NewConnectionOfTheClientStartsAfresh)
{
    // The client's cipher outlives a connection; its next request opens a new handshake.
    Connection connection;
    connection.complete();
    // The server starts with a fresh cipher from the same key pair, while the client goes on with
    // the old one, its finished handshake included.
    connection.server = std::make_shared<OrvOSCEncrypt>(connection.serverKeyPair);
    connection.complete();
    EXPECT_EQ(connection.server->decryptDataWithEncryptedData(*connection.client->encryptDataWithClearData("/go")),
              std::optional<QByteArray>("/go"));
}

TEST(OrvOSCEncryptHandshakeTest, KeyDerivationFailuresReportFailure)
{
    {
        SCOPED_TRACE("request with a 131-byte key");
        Connection connection;
        // Still data, so it passes the checks on the arguments and fails only when the key is
        // derived, one byte short of 132.
        const QByteArray shortKey = connection.client->publicKeyData()->left(131);
        tovratest::LogCapture log;
        OrvOSCEncryptHandshake onServer(connection.server);
        EXPECT_FALSE(onServer.processHandshakeMessage(message(request, {1, shortKey})));
        EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error creating public key from peer key data")});
        EXPECT_EQ(onServer.lastProcessedMessage(), 0U);
        // What the processing did before the derivation stays.
        EXPECT_EQ(onServer.peerKey(), std::optional<QByteArray>(shortKey));
        EXPECT_EQ(connection.server->peerKey(), std::optional<QByteArray>(shortKey));
        // The salt is made before the derivation is tried, so it is there although the request
        // failed.
        ASSERT_TRUE(connection.server->salt());
        EXPECT_EQ(connection.server->salt()->size(), 160);
        EXPECT_FALSE(connection.server->hasSymmetricKey());
    }
    {
        SCOPED_TRACE("server without a key pair");
        Connection connection;
        // A cipher made without key data has no key pair until generateKeyPair() is called, so
        // there is nothing to derive with.
        connection.server = std::make_shared<OrvOSCEncrypt>();
        OrvOSCEncryptHandshake onServer(connection.server);
        EXPECT_FALSE(onServer.processHandshakeMessage(connection.clientRequest()));
        EXPECT_EQ(onServer.lastProcessedMessage(), 0U);
        EXPECT_FALSE(connection.server->hasSymmetricKey());
    }
    {
        SCOPED_TRACE("approval with a key off the curve");
        Connection connection;
        // Called only to bring the client to the point where it expects an approval; the message
        // itself is not needed.
        connection.clientRequest();
        QByteArray badKey = *connection.server->publicKeyData();
        // One flipped bit leaves the length right but moves the point off the curve, so a check of
        // the size alone would let it through.
        badKey[100] = static_cast<char>(badKey[100] ^ 0x10);
        tovratest::LogCapture log;
        OrvOSCEncryptHandshake onClient(connection.client);
        EXPECT_FALSE(onClient.processHandshakeMessage(message(approve, {1, badKey, blob(160)})));
        EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error creating public key from peer key data")});
        EXPECT_EQ(onClient.lastProcessedMessage(), 0U);
        // As at the server, the salt from the message is taken over before the derivation fails;
        // what must not exist afterwards is a key to seal with.
        EXPECT_EQ(connection.client->salt(), std::optional<QByteArray>(blob(160)));
        EXPECT_FALSE(connection.client->encryptDataWithClearData("/go"));
    }
}

TEST(OrvOSCEncryptHandshakeTest, MessagesThatCannotBeMade)
{
    struct Case {
        const char* name;
        bool keyPair;
        bool salt;
        QString approvalLog;
    };
    // Each combination has its own log message, so the log tells whether the key, the salt or both
    // were missing.
    const Case cases[] = {
        {"neither", false, false, QStringLiteral("Error: OrvOSC cannot create encryption approval message if public key and salt are missing")},
        {"no key pair", false, true, QStringLiteral("Error: OrvOSC cannot create encryption approval message if public key is missing")},
        {"no salt", true, false, QStringLiteral("Error: OrvOSC cannot create encryption approval message if salt is missing")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cipher = std::make_shared<OrvOSCEncrypt>();
        if (c.keyPair) {
            cipher->generateKeyPair();
        }
        if (c.salt) {
            cipher->generateSalt();
        }
        tovratest::LogCapture log;
        EXPECT_FALSE(OrvOSCEncryptHandshake(cipher).approveEncryptionMessage());
        EXPECT_EQ(log.messages(), QStringList{c.approvalLog});
    }

    // A client whose key pair data does not read has no request to send.
    auto client = std::make_shared<OrvOSCEncrypt>(QByteArray(66, '\0'));
    tovratest::LogCapture log;
    EXPECT_FALSE(OrvOSCEncryptHandshake(client).requestEncryptionMessage());
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: OrvOSC cannot create request encryption message if public key is missing")});
    // A request that could not be made does not count as sent, and the client is not left waiting
    // for an approval.
    EXPECT_EQ(client->handshakeState(), State::Clear);

    // A handshake whose cipher is gone makes and takes nothing.
    OrvOSCEncryptHandshake orphan{std::weak_ptr<OrvOSCEncrypt>()};
    EXPECT_FALSE(orphan.requestEncryptionMessage());
    EXPECT_FALSE(orphan.processHandshakeMessage(message(begin, {1})));
    // A null message is refused like any other unusable one, both here and by the address check
    // below.
    EXPECT_FALSE(OrvOSCEncryptHandshake(client).processHandshakeMessage(nullptr));
    EXPECT_FALSE(OrvOSCEncryptHandshake::isEncryptHandshakeMessage(nullptr));
}

TEST(OrvOSCEncryptHandshakeTest, SealedPacketsReachTheParserOfTheOtherEnd)
{
    struct Collect : OrvOSCPacketDestination {
        QList<OrvOSCMessagePtr> messages;
        void takeMessage(const OrvOSCMessagePtr& message) override { messages.append(message); }
    };
    Connection connection;
    connection.complete();
    auto socket = std::make_shared<OrvOSCSocket>();
    // The parser finds the cipher through the socket, so the socket needs the receiving end's
    // cipher and has to be marked as encrypting.
    socket->setEncrypter(connection.server);
    socket->setIsEncrypting(true);

    const OrvOSCMessagePtr sent = message(QStringLiteral("/cue/1/start"), {QStringLiteral("now"), 3});
    // The sealed data goes to the parser with a "*" in front, which is not part of what was
    // encrypted.
    const QByteArray packet = "*" + *connection.client->encryptDataWithClearData(sent->packetData());
    Collect destination;
    OrvOSCParser::processOscData(packet, &destination, socket, nullptr, false);
    ASSERT_EQ(destination.messages.size(), 1);
    // Compared by content, since the parser builds a new message from the decrypted bytes.
    EXPECT_TRUE(destination.messages.first()->isEqual(*sent));

    QByteArray tampered = packet;
    // Byte 20 of the packet is byte 19 of the sealed data, because of the leading "*". One changed
    // bit there must make the packet vanish: the count stays at 1, and no garbled message is
    // delivered.
    tampered[20] = static_cast<char>(tampered[20] ^ 0x40);
    OrvOSCParser::processOscData(tampered, &destination, socket, nullptr, false);
    EXPECT_EQ(destination.messages.size(), 1);
}
