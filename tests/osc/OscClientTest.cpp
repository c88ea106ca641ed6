/*
 * Exercises the OSC client, first by itself and then over loopback against the project's server or
 * a bare TCP peer. The client keeps its settings apart from its socket, which is made when needed;
 * later changes are passed on to that socket, but a change of transport drops it. The Heard
 * objects act as delegates and record messages, connects, disconnects, read reports and threads,
 * and a test runs the event loop until the wanted count is reached. Where nothing should happen,
 * it waits a fixed time instead. With encryption on, a connect is reported only after the
 * handshake.
 */
#include "OscNetTestSupport.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvNull.h"
#include "osc/OrvOSCClient.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCServer.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace std::chrono_literals;
using osctest::message;

namespace {

TEST(OscClient, SettersKeepTheirRules)
{
    // With no socket yet, the getters answer from the client's own settings.
    OrvOSCClient client;
    EXPECT_EQ(client.host(), QStringLiteral("localhost"));
    EXPECT_EQ(client.port(), 53000);
    EXPECT_FALSE(client.useTcp());
    EXPECT_FALSE(client.isIPv6Enabled());
    EXPECT_TRUE(client.hostIsLocal());
    EXPECT_EQ(client.tcpTimeout(), -1);
    EXPECT_EQ(client.readChunkSize(), 0u);
    EXPECT_TRUE(client.interface().isNull());
    EXPECT_FALSE(client.userData().isValid());
    EXPECT_EQ(client.socket(), nullptr);
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.socketDelegateQueue(), OrvOSCQueue::mainQueue());

    // Zero and negative values both become -1, the default, so there is a single stored form for
    // them.
    const struct {
        double set;
        double stored;
    } timeouts[] = {{0, -1}, {-5, -1}, {2.5, 2.5}};
    for (const auto& test : timeouts) {
        SCOPED_TRACE(test.set);
        client.setTcpTimeout(test.set);
        EXPECT_EQ(client.tcpTimeout(), test.stored);
    }

    EXPECT_TRUE(client.isValid());
    EXPECT_EQ(client.title(), QStringLiteral("localhost : 53000"));
    EXPECT_EQ(client.description(), QStringLiteral("<OrvOSCClient localhost:53000>"));
    client.setHost(QStringLiteral("10.0.0.7"));
    EXPECT_FALSE(client.hostIsLocal());
    // An empty host is stored as null. It still counts as local yet makes the client invalid, so
    // hostIsLocal alone does not mean that there is somewhere to send.
    client.setHost(QStringLiteral(""));
    EXPECT_TRUE(client.host().isNull());
    EXPECT_TRUE(client.hostIsLocal());
    EXPECT_FALSE(client.isValid());
    EXPECT_EQ(client.title(), QStringLiteral("<invalid>"));
    client.setHost(QStringLiteral("127.0.0.1"));
    // The host is good again here, so the port of 0 is what makes the client invalid.
    client.setPort(0);
    EXPECT_FALSE(client.isValid());

    // An empty interface and a null object both mean none. The dictionary form writes them that
    // way and relies on this when it is read back.
    client.setInterface(QStringLiteral(""));
    EXPECT_TRUE(client.interface().isNull());
    client.setUserData(OrvNull::value());
    EXPECT_FALSE(client.userData().isValid());

    // Settings reach the socket once there is one.
    client.setPort(9000);
    client.createSocket();
    client.setHost(QStringLiteral("127.0.0.2"));
    client.setPort(9001);
    client.setInterface(QStringLiteral("lo"));
    EXPECT_EQ(client.socket()->host(), QStringLiteral("127.0.0.2"));
    EXPECT_EQ(client.socket()->port(), 9001);
    EXPECT_EQ(client.socket()->interface(), QStringLiteral("lo"));
    EXPECT_TRUE(client.socket()->isUdpSocket());
    client.setUseTcp(false);
    EXPECT_NE(client.socket(), nullptr) << "the same transport keeps the socket";
    // No new socket is made at this point; the next send or connect does that with the new
    // transport.
    client.setUseTcp(true);
    EXPECT_EQ(client.socket(), nullptr);
}

TEST(OscClient, TheDictionaryFormRoundTrips)
{
    OrvOSCClient client;
    const QVariantMap plain = client.state();
    // IPv6 and the read chunk size are not among the six keys, whereas the archive keeps both.
    EXPECT_EQ(plain.size(), 6);
    EXPECT_EQ(plain.value(QStringLiteral("interface")), QVariant(QStringLiteral("")));
    EXPECT_EQ(plain.value(QStringLiteral("host")), QVariant(QStringLiteral("localhost")));
    EXPECT_EQ(plain.value(QStringLiteral("port")).toInt(), 53000);
    EXPECT_EQ(plain.value(QStringLiteral("useTcp")), QVariant(false));
    EXPECT_EQ(plain.value(QStringLiteral("tcpTimeout")).toDouble(), -1);
    EXPECT_TRUE(OrvNull::isNull(plain.value(QStringLiteral("userData"))));

    OrvOSCClient other;
    // These are set first so that the plain state has to clear them; a reader that skipped empty
    // values would leave them standing.
    other.setInterface(QStringLiteral("eth0"));
    other.setUserData(QStringLiteral("x"));
    other.setState(plain);
    EXPECT_TRUE(other.interface().isNull());
    EXPECT_FALSE(other.userData().isValid());

    QVariantMap configured{{QStringLiteral("interface"), QStringLiteral("lo")},
                           {QStringLiteral("host"), QStringLiteral("10.1.2.3")},
                           {QStringLiteral("port"), 0x12345},
                           {QStringLiteral("useTcp"), true},
                           {QStringLiteral("tcpTimeout"), 3.5},
                           {QStringLiteral("userData"), QVariantMap{{QStringLiteral("k"), 1}}}};
    other.setState(configured);
    EXPECT_EQ(other.port(), 0x2345) << "kept to the low 16 bits";
    EXPECT_TRUE(other.useTcp());
    EXPECT_EQ(other.host(), QStringLiteral("10.1.2.3"));
    EXPECT_FALSE(other.hostIsLocal());
    // The state gives the port as it was stored, so the expected map takes the shortened value
    // before the comparison.
    configured[QStringLiteral("port")] = 0x2345;
    EXPECT_EQ(other.state(), configured);
}

TEST(OscClient, TheArchiveKeepsTheConfiguration)
{
    auto client = std::make_shared<OrvOSCClient>();
    // Each setting differs from its default, so one that the archive left out would show up after
    // decoding.
    client->setInterface(QStringLiteral("lo"));
    client->setHost(QStringLiteral("192.168.1.20"));
    client->setPort(53001);
    client->setIPv6Enabled(true);
    client->setUseTcp(true);
    client->setTcpTimeout(4.25);
    client->setReadChunkSize(32768);
    client->setUserData(QVariantMap{{QStringLiteral("cue"), QStringLiteral("1")}});
    bool ok = false;
    const QByteArray archive = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(client)), &ok);
    ASSERT_TRUE(ok);
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(archive, nullptr);
    ASSERT_TRUE(reader.has_value());
    const auto decoded = orvObjectCast<OrvOSCClient>(reader->decodeRootObjectOfClasses(orvArchiveClasses<OrvOSCClient>()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->interface(), QStringLiteral("lo"));
    EXPECT_EQ(decoded->host(), QStringLiteral("192.168.1.20"));
    EXPECT_EQ(decoded->port(), 53001);
    EXPECT_TRUE(decoded->isIPv6Enabled());
    EXPECT_TRUE(decoded->useTcp());
    EXPECT_EQ(decoded->tcpTimeout(), 4.25);
    EXPECT_EQ(decoded->readChunkSize(), 32768u);
    EXPECT_EQ(decoded->userData(), QVariant(QVariantMap{{QStringLiteral("cue"), QStringLiteral("1")}}));
    // A decoded client has neither socket nor delegate, so whoever reads it back has to set a
    // delegate before it can hear anything.
    EXPECT_EQ(decoded->socket(), nullptr);
    EXPECT_EQ(decoded->delegate(), nullptr);

    // None for interface and user data is written as nil and read back as none.
    auto plain = std::make_shared<OrvOSCClient>();
    std::optional<OrvKeyedUnarchiver> second =
        OrvKeyedUnarchiver::forReadingFromData(OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(plain))), nullptr);
    ASSERT_TRUE(second.has_value());
    const auto decodedPlain = orvObjectCast<OrvOSCClient>(second->decodeRootObjectOfClasses(orvArchiveClasses<OrvOSCClient>()));
    ASSERT_NE(decodedPlain, nullptr);
    EXPECT_TRUE(decodedPlain->interface().isNull());
    EXPECT_FALSE(decodedPlain->userData().isValid());
    EXPECT_EQ(decodedPlain->port(), 53000);
    EXPECT_EQ(decodedPlain->tcpTimeout(), -1);
}

// A listening server and a client aimed at it, each with its own recorder. The recorders are
// declared first and therefore outlive the two objects that report to them.
class OscClientServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.setDelegate(&serverHeard);
        ASSERT_TRUE(server.startListening());
        client.setDelegate(&clientHeard);
        client.setHost(QStringLiteral("127.0.0.1"));
        // Taken from the server once it listens, so no port is fixed in the tests. The same number
        // serves UDP too, as the first test sends to it over both transports.
        client.setPort(server.tcpSocket()->port());
    }

    osctest::Heard serverHeard;
    osctest::Heard clientHeard;
    OrvOSCServer server;
    OrvOSCClient client;
};

TEST_F(OscClientServerTest, UdpSendsAndSwitchingToTcpConnectsAnew)
{
    client.sendPacket(message(QStringLiteral("/over/udp"), {1.5f}));
    ASSERT_TRUE(serverHeard.waitForMessages(1));
    EXPECT_TRUE(serverHeard.messages().first()->replySocket()->isUdpSocket());
    EXPECT_EQ(serverHeard.messages().first()->arguments(), QVariantList{1.5f});
    EXPECT_TRUE(client.isConnected()) << "UDP needs no connection";
    EXPECT_EQ(clientHeard.clientConnects(), 0) << "never told for UDP";

    client.setUseTcp(true);
    EXPECT_EQ(client.socket(), nullptr);
    // Nobody has called connect: a send without a connection starts one, and the message is
    // delivered once it is up.
    client.sendPacket(message(QStringLiteral("/over/tcp")));
    ASSERT_TRUE(serverHeard.waitForMessages(2));
    EXPECT_TRUE(serverHeard.messages().last()->replySocket()->isTcpSocket());
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientConnects() == 1; }));
    EXPECT_TRUE(client.isConnected());
    EXPECT_FALSE(client.connect()) << "a second connect is refused";

    // Back to UDP while connected: the TCP connection ends with its socket.
    client.setUseTcp(false);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return serverHeard.disconnected().size() == 1; }));
    EXPECT_EQ(clientHeard.clientDisconnects(), 0) << "the old socket no longer reaches the client";
    client.sendPacket(message(QStringLiteral("/udp/again")));
    ASSERT_TRUE(serverHeard.waitForMessages(3));
    EXPECT_TRUE(serverHeard.messages().last()->replySocket()->isUdpSocket());
}

TEST_F(OscClientServerTest, TcpCarriesMessagesBothWays)
{
    client.setUseTcp(true);
    EXPECT_TRUE(client.connect());
    EXPECT_FALSE(client.connect()) << "refused while connecting";
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientConnects() == 1; }));
    // connect only starts the attempt. Its outcome comes later through the delegate, here on the
    // main thread.
    EXPECT_EQ(clientHeard.notificationThreads().first(), QCoreApplication::instance()->thread());
    // C0 and DB are the END and ESC bytes of SLIP framing. The argument arrives whole only if the
    // sender escapes them and the receiver undoes it.
    client.sendPacket(message(QStringLiteral("/cue/1/start"), {QByteArray("\xC0\xDB", 2)}));
    ASSERT_TRUE(serverHeard.waitForMessages(1));
    EXPECT_EQ(serverHeard.messages().first()->arguments().first().toByteArray(), QByteArray("\xC0\xDB", 2));
    serverHeard.messages().first()->replySocket()->sendPacket(message(QStringLiteral("/reply/cue/1/start"), {QStringLiteral("{}")}));
    ASSERT_TRUE(clientHeard.waitForMessages(1));
    EXPECT_EQ(clientHeard.addresses(), QStringList{QStringLiteral("/reply/cue/1/start")});
    // A message that came to the client names the client's own socket for replies.
    EXPECT_EQ(clientHeard.messages().first()->replySocket(), client.socket());
    EXPECT_TRUE(clientHeard.reads().isEmpty()) << "no read reports without a chunk size";

    // The server going away is heard; the client keeps its socket and connects again.
    server.stopListening();
    // The accepted connection is ended from the server's side, so the client has to learn of it
    // from its socket.
    serverHeard.connected().first()->disconnect();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientDisconnects() == 1; }));
    EXPECT_NE(client.socket(), nullptr);
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(server.startListening());
    // Read anew after the restart, since the client still holds the port of the earlier start.
    client.setPort(server.tcpSocket()->port());
    EXPECT_TRUE(client.connect());
    // The count goes on from the first connection, so 2 means one new connect.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientConnects() == 2; }));
}

TEST_F(OscClientServerTest, TheHandshakeSealsTrafficBetweenOurServerAndClient)
{
    // Both ends need a key pair; without one on the server the client would wait, as a later test
    // shows.
    server.setKeyPair(osctest::newKeyPair());
    client.setUseTcp(true);
    ASSERT_TRUE(client.connectEncryptedWithKeyPair(osctest::newKeyPair()));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientConnects() == 1; }));
    EXPECT_TRUE(client.socket()->isEncrypting()) << "told only once encryption has begun";
    const std::shared_ptr<OrvOSCSocket> serverSide = serverHeard.connected().first();
    // The client's report says nothing about the server's side, so that is waited for before the
    // server sends.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return serverSide->isEncrypting(); }));

    client.sendPacket(message(QStringLiteral("/secret"), {QStringLiteral("words")}));
    ASSERT_TRUE(serverHeard.waitForMessages(1));
    EXPECT_EQ(serverHeard.messages().first()->arguments(), QVariantList{QStringLiteral("words")});
    serverSide->sendPacket(message(QStringLiteral("/reply/secret")));
    ASSERT_TRUE(clientHeard.waitForMessages(1));
    EXPECT_EQ(clientHeard.addresses(), QStringList{QStringLiteral("/reply/secret")});

    // A dropped connection starts clear again, and a new handshake seals it anew.
    serverSide->disconnect();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientDisconnects() == 1; }));
    EXPECT_FALSE(client.socket()->isEncrypting());
    // A plain connect is enough now: the client still has its key pair and still means to encrypt.
    EXPECT_TRUE(client.connect());
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientConnects() == 2; }));
    EXPECT_TRUE(client.socket()->isEncrypting());
    client.sendPacket(message(QStringLiteral("/secret/again")));
    ASSERT_TRUE(serverHeard.waitForMessages(2));
}

TEST_F(OscClientServerTest, AKeyPairThatCannotBeReadFailsTheConnectionInsteadOfTalkingInTheClear)
{
    server.setKeyPair(osctest::newKeyPair());
    client.setUseTcp(true);
    tovratest::LogCapture log;
    // The call fails, but the wish to encrypt stays. That is why the send below may not fall back
    // to clear text.
    EXPECT_FALSE(client.connectEncryptedWithKeyPair(QByteArray("not a key")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvOSCClient cannot connect encrypted: the key pair data cannot be read.")));
    EXPECT_FALSE(client.isConnected());

    // A send connects, and the connection is closed before anything leaves.
    client.sendPacket(message(QStringLiteral("/meant/to/be/sealed")));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return clientHeard.clientDisconnects() == 1; }));
    // The delegate hears a disconnect with no connect before it, because the connection never got
    // as far as being usable.
    EXPECT_EQ(clientHeard.clientConnects(), 0);
    EXPECT_TRUE(log.contains(
        QStringLiteral("Error: OrvOSCClient closed its connection to 127.0.0.1 : %1: it cannot encrypt without a key pair.").arg(client.port())));
    // A message sent in the clear would need time to arrive, and its absence cannot be waited for
    // in any other way.
    tovratest::runEventLoopUntil([] { return false; }, 50ms);
    EXPECT_TRUE(serverHeard.messages().isEmpty());
}

TEST_F(OscClientServerTest, AnEncryptedClientOfAServerWithoutKeyPairWaits)
{
    client.setUseTcp(true);
    ASSERT_TRUE(client.connectEncryptedWithKeyPair(osctest::newKeyPair()));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return serverHeard.connected().size() == 1; }));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return client.isConnected(); }));
    tovratest::runEventLoopUntil([] { return false; }, 50ms);
    // isConnected speaks of the TCP connection, while the delegate is told only after the
    // handshake. A server without a key pair leaves the client between the two.
    EXPECT_EQ(clientHeard.clientConnects(), 0);
    EXPECT_FALSE(client.socket()->isEncrypting());
}

TEST(OscClient, ChunkedReadsReportThePartialPacket)
{
    osctest::TcpPeer peer;
    osctest::Heard heard;
    OrvOSCClient client;
    client.setDelegate(&heard);
    client.setUseTcp(true);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(peer.port());
    // A chunk size turns on the read reports, and it is small enough here to split one short
    // packet.
    client.setReadChunkSize(4);
    ASSERT_TRUE(client.connect());
    QTcpSocket* connection = peer.accepted();
    ASSERT_NE(connection, nullptr);
    // END, "/a" padded, "," padded, END: ten bytes, read as 4, 4 and 2.
    connection->write(OrvOSCParser::slipEncode(message(QStringLiteral("/a"))->packetData()));
    ASSERT_TRUE(heard.waitForMessages(1));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.reads().size() == 3; }));
    // The opening END is not counted, so the first four bytes leave 3 of the packet. The next four
    // make 7. The last two are the eighth byte and the closing END, which completes the packet and
    // brings the report back to 0.
    EXPECT_EQ(heard.reads(), (QList<quint64>{3, 7, 0}));
}

TEST(OscClient, ADroppedConnectionForgetsItsHalfPacket)
{
    osctest::TcpPeer peer;
    osctest::Heard heard;
    OrvOSCClient client;
    client.setDelegate(&heard);
    client.setUseTcp(true);
    client.setHost(QStringLiteral("127.0.0.1"));
    client.setPort(peer.port());
    ASSERT_TRUE(client.connect());
    QTcpSocket* connection = peer.accepted();
    ASSERT_NE(connection, nullptr);
    // Half a packet that ends in the middle of an escape.
    connection->write(QByteArray("\xC0/half\xDB", 7));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return client.readStateDanglingESC(); }));
    // The escape byte is held as a flag and not as data, since its meaning depends on the byte
    // after it.
    EXPECT_EQ(client.readData(), QByteArray("/half"));
    peer.dropConnection();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.clientDisconnects() == 1; }));
    // If either were kept, the next connection's first bytes would be joined to /half or taken for
    // the second half of the escape.
    EXPECT_TRUE(client.readData().isEmpty());
    EXPECT_FALSE(client.readStateDanglingESC());

    ASSERT_TRUE(client.connect());
    // The earlier pointer belongs to the dropped connection, so the new one has to be asked for.
    connection = peer.accepted();
    ASSERT_NE(connection, nullptr);
    connection->write(OrvOSCParser::slipEncode(message(QStringLiteral("/whole"))->packetData()));
    ASSERT_TRUE(heard.waitForMessages(1));
    EXPECT_EQ(heard.addresses(), QStringList{QStringLiteral("/whole")});
}

TEST(OscClient, FailuresAndTimeOutsAreReported)
{
    osctest::Heard heard;
    OrvOSCClient client;
    client.setDelegate(&heard);
    client.setUseTcp(true);
    client.setHost(QStringLiteral("127.0.0.1"));
    quint16 closedPort = 0;
    {
        // Listening for a moment and closing again gives a port on which nothing listens, so the
        // attempt below is refused.
        QTcpServer gone;
        gone.listen(osctest::loopback, 0);
        closedPort = gone.serverPort();
    }
    client.setPort(closedPort);
    tovratest::LogCapture log;
    EXPECT_TRUE(client.connect()) << "the attempt starts";
    // A failed attempt is reported as a disconnect, although no connect was ever reported.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.clientDisconnects() == 1; }));
    EXPECT_EQ(heard.clientConnects(), 0);
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().startsWith(QStringLiteral("Error: OrvOSCClient connection to 127.0.0.1 : %1 failed - ").arg(closedPort)));

    // A server that says nothing within the time-out ends the connection.
    osctest::TcpPeer silent;
    client.disconnect();
    client.setPort(silent.port());
    client.setTcpTimeout(0.05);
    tovratest::LogCapture timeout;
    ASSERT_TRUE(client.connect());
    // The total of 2 includes the failed attempt above. This time the connection did come up, so
    // one connect is reported before the time-out ends it.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.clientDisconnects() == 2; }));
    EXPECT_EQ(heard.clientConnects(), 1);
    EXPECT_TRUE(timeout.contains(QStringLiteral("Warning: OrvOSCClient timed out when reading data.")));
}

TEST(OscClient, OnASocketQueueOfItsOwnDeliveryStillReachesTheMainThread)
{
    const OrvOSCQueuePtr queue = OrvOSCQueue::create(QStringLiteral("test.osc.client"));
    // Both recorders are declared before the server and outside the client's block, so they
    // outlive everything that reports to them.
    osctest::Heard serverHeard;
    osctest::Heard heard;
    OrvOSCServer server;
    server.setDelegate(&serverHeard);
    ASSERT_TRUE(server.startListening());
    {
        OrvOSCClient client;
        client.setDelegate(&heard);
        client.setUseTcp(true);
        client.setHost(QStringLiteral("127.0.0.1"));
        client.setPort(server.tcpSocket()->port());
        // Starts on the main queue and is given up by the move below, so the single connect
        // counted later comes from the send.
        client.connect();
        // Moving to another queue makes a new socket there, not connected.
        client.setSocketDelegateQueue(queue);
        EXPECT_EQ(client.socketDelegateQueue(), queue);
        ASSERT_NE(client.socket(), nullptr);
        // The unfinished connection went with the old socket and is not carried over to the new
        // queue.
        EXPECT_FALSE(client.isConnected());
        client.setReadChunkSize(2);
        client.sendPacket(message(QStringLiteral("/from/worker")));
        ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.clientConnects() == 1; }));
        ASSERT_TRUE(serverHeard.waitForMessages(1));
        serverHeard.messages().first()->replySocket()->sendPacket(message(QStringLiteral("/to/worker")));
        ASSERT_TRUE(heard.waitForMessages(1));
        // Messages are handed over on the queue's own thread. It is the notifications that come on
        // the main thread, as the loop below checks, so a delegate has to expect both.
        EXPECT_EQ(heard.messageThreads().first(), queue->thread());
        // A last report of 0 marks the packet as complete, so the threads are checked after the
        // reads have been reported.
        ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !heard.reads().isEmpty() && heard.reads().last() == 0; }));
        for (QThread* thread : heard.notificationThreads()) {
            EXPECT_EQ(thread, QCoreApplication::instance()->thread());
        }
    }
    // The client is gone by now. Draining runs whatever it still had queued for the main thread
    // while the recorders and the server exist.
    tovratest::drainEventLoop();
}

}  // namespace
