/*
 * Drives the OSC server over real loopback sockets and checks what comes out on both sides. Most
 * tests share a fixture: a listening server reports to a recording delegate, while plain Qt
 * sockets play the clients and write raw or SLIP-framed packets. Nothing moves until the event
 * loop runs, so a test writes, pumps the loop until a condition holds, then compares messages,
 * replies, log lines and connection lists. Where something must not arrive, a harmless message is
 * often sent after it, and its arrival shows that the earlier input was dealt with. Tests outside
 * the fixture build their own server for port conflicts and for a separate queue, and the last one
 * checks address patterns without a network.
 */
#include "OscNetTestSupport.h"
#include "osc/OrvOSCBundle.h"
#include "osc/OrvOSCEncryptHandshake.h"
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

// Gives each test a fresh server, so connection indexes start at 0 and a key pair or buffer limit
// set in one test does not reach the next.
class OscServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The delegate and the reply port are set before listening starts, so that even the first
        // packet finds both in place.
        server = std::make_unique<OrvOSCServer>();
        server->setDelegate(&heard);
        server->setUdpReplyPort(replyPeer.port());
        OrvError error;
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, which
        // copes with a server that never listened.
        ASSERT_TRUE(server->startListening(&error)) << error.description().toStdString();
        // The port is read back from the TCP socket after listening, so the tests follow whatever
        // port was really bound.
        port = server->tcpSocket()->port();
        ASSERT_NE(port, 0);
    }
    // The server goes first, while the delegate it was given by raw pointer is still alive.
    void TearDown() override { server.reset(); }

    // A plain TCP peer connected to the server.
    std::unique_ptr<QTcpSocket> connectPeer()
    {
        auto peer = std::make_unique<QTcpSocket>();
        peer->connectToHost(osctest::loopback, port);
        EXPECT_TRUE(peer->waitForConnected(5000));
        return peer;
    }
    // The write only queues bytes in the Qt socket. They leave when the event loop next runs, so a
    // caller must follow up with some wait.
    static void sendFramed(QTcpSocket& peer, const OrvOSCPacketPtr& packet) { peer.write(OrvOSCParser::slipEncode(packet->packetData())); }

    // Reads SLIP frames from a peer until the count have arrived.
    QList<OrvOSCMessagePtr> readMessages(QTcpSocket& peer, qsizetype count)
    {
        // One object takes both roles, so ordinary messages and control messages such as
        // !approveEncryption end up in the same list in order of arrival.
        struct Keep : OrvOSCPacketDestination, OrvOSCControlHandler {
            void takeMessage(const OrvOSCMessagePtr& m) override { messages.append(m); }
            void handleOrvOSCControlMessage(const OrvOSCMessagePtr& m) override { messages.append(m); }
            QList<OrvOSCMessagePtr> messages;
        } keep;
        // The buffer and the state live outside the lambda because a frame may be spread over
        // several polls. Both are local to the call, so a frame still incomplete on return is lost
        // to a later call on the same peer.
        QByteArray buffer;
        OrvOSCSlipState state;
        state.socket = std::make_shared<OrvOSCSocket>();
        tovratest::runEventLoopUntil([&] {
            OrvOSCParser::translateSlipData(peer.readAll(), buffer, state, &keep, &keep);
            return keep.messages.size() >= count;
        });
        // The result of the wait is not passed on: the list can be shorter than the count after a
        // timeout, or longer if more frames came in the last read. Callers check the size before
        // they use an element.
        return keep.messages;
    }

    osctest::UdpPeer replyPeer;
    osctest::Heard heard;
    std::unique_ptr<OrvOSCServer> server;
    quint16 port = 0;
};

// Replies to UDP go to the configured reply port on the sender's host, not to the port the
// datagram came from. The sender and the reply peer are separate sockets so that the two cases can
// be told apart.
TEST_F(OscServerTest, UdpDatagramsAreAnsweredAtTheReplyPort)
{
    EXPECT_EQ(server->udpSocket()->port(), port) << "TCP and UDP listen on one port";
    QUdpSocket sender;
    sender.bind(osctest::loopback, 0);
    const OrvOSCMessagePtr request = message(QStringLiteral("/cue/1/start"), {1, QStringLiteral("two")});
    const QByteArray datagram = request->packetData();
    sender.writeDatagram(datagram, osctest::loopback, port);
    ASSERT_TRUE(heard.waitForMessages(1));
    const OrvOSCMessagePtr received = heard.messages().first();
    EXPECT_TRUE(received->isEqual(*request));
    const std::shared_ptr<OrvOSCSocket> reply = received->replySocket();
    ASSERT_NE(reply, nullptr);
    EXPECT_TRUE(reply->isUdpSocket());
    EXPECT_EQ(reply->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(reply->port(), replyPeer.port()) << "the reply port, not the sender's " << sender.localPort();
    EXPECT_EQ(server->udpSocket()->stats()->totalBytes(), double(datagram.size()));

    reply->sendPacket(message(QStringLiteral("/reply/cue/1/start"), {QStringLiteral("{}")}));
    EXPECT_EQ(replyPeer.next(), message(QStringLiteral("/reply/cue/1/start"), {QStringLiteral("{}")})->packetData());
    // The reply has already reached the reply peer at this point, so an empty sender socket means
    // it was not sent there as well.
    EXPECT_FALSE(sender.hasPendingDatagrams());

    // Each datagram gets a reply socket of its own; bundles deliver every element.
    OrvOSCBundle bundle;
    bundle.setElements(QList<QByteArray>{message(QStringLiteral("/a"))->packetData(), message(QStringLiteral("/b"))->packetData()});
    sender.writeDatagram(bundle.packetData(), osctest::loopback, port);
    // The bundle is one datagram but two messages: 1 from before plus 2 elements makes 3.
    ASSERT_TRUE(heard.waitForMessages(3));
    EXPECT_EQ(heard.addresses(), (QStringList{QStringLiteral("/cue/1/start"), QStringLiteral("/a"), QStringLiteral("/b")}));
    // The variable reply still owns the first socket, so a new socket cannot reuse its address and
    // the pointer comparison is meaningful.
    EXPECT_NE(heard.messages().at(1)->replySocket(), reply);
    // The count covers whole datagrams as received, so the bundle adds its full size, header
    // included, rather than the size of its elements.
    EXPECT_EQ(server->udpSocket()->stats()->totalBytes(), double(datagram.size() + bundle.packetData().size()));
}

TEST_F(OscServerTest, OverUdpThereIsNoHandshakeAndNoEncryption)
{
    // With a key pair set, the missing answer comes from the transport and not from a server that
    // has no key.
    server->setKeyPair(osctest::newKeyPair());
    QUdpSocket sender;
    tovratest::LogCapture log;
    OrvOSCEncrypt client;
    client.generateKeyPair();
    sender.writeDatagram(message(QStringLiteral("!requestEncryption"), {1, *client.publicKeyData()})->packetData(), osctest::loopback, port);
    sender.writeDatagram(QByteArray("*sealed"), osctest::loopback, port);
    // This plain message goes last. Once it is heard, the two before it have had their turn, and
    // the address list shows that neither was delivered.
    sender.writeDatagram(message(QStringLiteral("/after"))->packetData(), osctest::loopback, port);
    ASSERT_TRUE(heard.waitForMessages(1));
    EXPECT_EQ(heard.addresses(), QStringList{QStringLiteral("/after")});
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Received OrvOSC control message without a control handler: !requestEncryption")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: received encrypted OSC on a non-encrypted connection")));
    EXPECT_FALSE(replyPeer.hasDatagram()) << "nothing is answered";
}

// Covers the life of TCP connections: the index each one gets, frames that do not line up with
// writes, replies on the same connection, and removal on disconnect.
TEST_F(OscServerTest, TcpConnectionsAreSlipFramedBothWaysAndCountedByIndex)
{
    // connectPeer returns only once connected, so the first peer is queued ahead of the second and
    // index 0 belongs to it.
    std::unique_ptr<QTcpSocket> first = connectPeer();
    std::unique_ptr<QTcpSocket> second = connectPeer();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.connected().size() == 2; }));
    EXPECT_EQ(server->activeTcpSockets().keys(), (QList<quint64>{0, 1}));
    // This shared pointer keeps the socket object alive after the server drops it, so it can be
    // compared with the one reported at disconnect.
    const std::shared_ptr<OrvOSCSocket> firstSocket = server->activeTcpSockets().value(0);
    EXPECT_EQ(firstSocket->host(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(firstSocket->port(), first->localPort());
    EXPECT_EQ(heard.notificationThreads().first(), QCoreApplication::instance()->thread());

    // A frame split across writes, then two frames in one write.
    const QByteArray frame = OrvOSCParser::slipEncode(message(QStringLiteral("/split"), {QByteArray("\xC0\xDB", 2)})->packetData());
    // The first five bytes are the opening 0xC0 and "/spl", so the cut falls inside the address.
    // The blob holds 0xC0 and 0xDB, the two bytes SLIP must escape, to show that they come back
    // unchanged.
    first->write(frame.left(5));
    first->flush();
    // The condition is never true, so the loop runs for the whole 20 ms and the server can read
    // the first part alone. Without the pause both parts could arrive in one read and the split
    // would go untested.
    tovratest::runEventLoopUntil([] { return false; }, 20ms);
    first->write(frame.mid(5));
    first->write(OrvOSCParser::slipEncode(message(QStringLiteral("/x"))->packetData()) +
                 OrvOSCParser::slipEncode(message(QStringLiteral("/y"))->packetData()));
    ASSERT_TRUE(heard.waitForMessages(3));
    EXPECT_EQ(heard.addresses(), (QStringList{QStringLiteral("/split"), QStringLiteral("/x"), QStringLiteral("/y")}));
    EXPECT_EQ(heard.messages().first()->arguments().first().toByteArray(), QByteArray("\xC0\xDB", 2));
    // For TCP the reply socket is the connection's own socket, unlike UDP, where each datagram
    // brings a new one.
    EXPECT_EQ(heard.messages().first()->replySocket(), firstSocket);

    heard.messages().first()->replySocket()->sendPacket(message(QStringLiteral("/reply/split")));
    const QList<OrvOSCMessagePtr> replies = readMessages(*first, 1);
    ASSERT_EQ(replies.size(), 1);
    EXPECT_EQ(replies.first()->addressPattern(), QStringLiteral("/reply/split"));

    first->disconnectFromHost();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.disconnected().size() == 1; }));
    EXPECT_EQ(heard.disconnected().first(), firstSocket);
    EXPECT_EQ(server->activeTcpSockets().keys(), QList<quint64>{1});
    std::unique_ptr<QTcpSocket> third = connectPeer();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.connected().size() == 3; }));
    // Indexes are not reused: after 0 leaves, the third connection gets 2, and activeIndex holds
    // 3, the number for the next one.
    EXPECT_EQ(server->activeTcpSockets().keys(), (QList<quint64>{1, 2}));
    EXPECT_EQ(server->activeIndex(), 3u);
}

// Bad input is dropped frame by frame and leaves the stream usable, in contrast to oversized
// frames and handshake messages out of turn, which end the connection.
TEST_F(OscServerTest, GarbageIsRefusedAndTheConnectionGoesOn)
{
    std::unique_ptr<QTcpSocket> peer = connectPeer();
    tovratest::LogCapture log;
    // The seven letters between the END bytes form one frame, hence length 7 in the log. The extra
    // END bytes enclose empty frames, which must not count as messages.
    peer->write(QByteArray("\xC0garbage\xC0\xC0\xC0", 11));
    // A well-padded message of 12 bytes, 8 for the address and 4 for the type tags, whose tag q is
    // not accepted. Only /ok in the address list shows that it was refused.
    peer->write(OrvOSCParser::slipEncode(QByteArray("/bad\0\0\0\0,q\0\0", 12)));
    sendFramed(*peer, message(QStringLiteral("!somethingElse")));
    sendFramed(*peer, message(QStringLiteral("/ok")));
    ASSERT_TRUE(heard.waitForMessages(1));
    EXPECT_EQ(heard.addresses(), QStringList{QStringLiteral("/ok")});
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Unrecognized OSC message of length 7.")));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: unknown OrvOSC control message received: !somethingElse")));
    EXPECT_EQ(peer->state(), QAbstractSocket::ConnectedState);
}

// Without a limit, a peer that never sends the closing END byte would make the server buffer
// without end.
TEST_F(OscServerTest, AFrameThatNeverEndsClosesTheConnection)
{
    std::unique_ptr<QTcpSocket> peer = connectPeer();
    // Taken while connected, because Qt resets the local port once the socket disconnects, and the
    // log line is checked after that.
    const quint16 peerPort = peer->localPort();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.connected().size() == 1; }));
    tovratest::LogCapture log;
    const QByteArray chunk(1024 * 1024, 'x');
    peer->write(QByteArray(1, char(0xC0)));
    qsizetype written = 0;
    ASSERT_TRUE(tovratest::runEventLoopUntil(
        [&] {
            // Feeds the socket in steps so that the client does not queue the whole amount at
            // once: with 3 MiB waiting another 1 MiB is added, with 4 MiB it holds back. Feeding
            // stops once the amount written has passed the maximum frame size.
            if (peer->bytesToWrite() < 4 * chunk.size() && written <= OrvOSCParser::maximumSlipFrameSize) {
                peer->write(chunk);
                written += chunk.size();
            }
            return peer->state() == QAbstractSocket::UnconnectedState;
        },
        60s));
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return heard.disconnected().size() == 1; }));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvOSCServer closed the connection from 127.0.0.1:%1, which sent a frame longer than %2 bytes.")
                                 .arg(peerPort)
                                 .arg(OrvOSCParser::maximumSlipFrameSize)));
    EXPECT_TRUE(server->activeTcpSockets().isEmpty());
    EXPECT_TRUE(heard.messages().isEmpty());

    // The server takes the next connection as ever.
    std::unique_ptr<QTcpSocket> next = connectPeer();
    sendFramed(*next, message(QStringLiteral("/next")));
    EXPECT_TRUE(heard.waitForMessages(1));
}

// Unfinished frames that are each allowed but not together: one connection goes, the
// other stays, and the server takes the next connection as ever.
TEST_F(OscServerTest, UnfinishedFramesOfAllConnectionsAreCappedTogether)
{
    constexpr qsizetype limit = 1024 * 1024;
    server->setMaximumBufferedBytes(limit);
    std::unique_ptr<QTcpSocket> first = connectPeer();
    std::unique_ptr<QTcpSocket> second = connectPeer();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.connected().size() == 2; }));
    tovratest::LogCapture log;
    // 700 KiB and 600 KiB each fit under the 1024 KiB limit, but their sum of 1300 KiB does not.
    first->write(QByteArray(1, char(0xC0)) + QByteArray(700 * 1024, 'a'));
    // Zero bytes to write means that the system has taken the data, not that the server has read
    // it. The test therefore does not assume which of the two connections is closed.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return first->bytesToWrite() == 0; }));
    second->write(QByteArray(1, char(0xC0)) + QByteArray(600 * 1024, 'b'));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.disconnected().size() == 1; }, 60s));
    const QString closing = QStringLiteral("the unfinished frames of all connections would hold more than %1 bytes.").arg(limit);
    EXPECT_EQ(log.messages().filter(closing).size(), 1) << log.messages().join(QLatin1Char('\n')).toStdString();
    // Comparing two booleans for inequality works as an exclusive or: exactly one of the peers is
    // still connected.
    EXPECT_NE(first->state() == QAbstractSocket::ConnectedState, second->state() == QAbstractSocket::ConnectedState);
    EXPECT_EQ(server->activeTcpSockets().size(), 1);

    std::unique_ptr<QTcpSocket> next = connectPeer();
    sendFramed(*next, message(QStringLiteral("/next")));
    EXPECT_TRUE(heard.waitForMessages(1));
}

// Walks through the full exchange: the client requests, the server approves in the clear, the
// client begins, and from then on both directions are sealed. The order matters, since the begin
// message depends on the approval having been processed.
TEST_F(OscServerTest, TheHandshakeTurnsAConnectionEncrypted)
{
    server->setKeyPair(osctest::newKeyPair());
    std::unique_ptr<QTcpSocket> peer = connectPeer();
    auto client = std::make_shared<OrvOSCEncrypt>();
    client->generateKeyPair();
    const OrvOSCMessagePtr request = OrvOSCEncryptHandshake::handshakeWithEncrypter(client)->requestEncryptionMessage();
    sendFramed(*peer, request);
    const QList<OrvOSCMessagePtr> approvals = readMessages(*peer, 1);
    ASSERT_EQ(approvals.size(), 1);
    EXPECT_EQ(approvals.first()->addressPattern(), QStringLiteral("!approveEncryption")) << "in the clear";
    // A second handshake object takes over from the temporary one that made the request. Both use
    // the same encrypter, so the key pair sent in the request is the one the approval is checked
    // with.
    const std::unique_ptr<OrvOSCEncryptHandshake> handshake = OrvOSCEncryptHandshake::handshakeWithEncrypter(client);
    ASSERT_TRUE(handshake->processHandshakeMessage(approvals.first()));
    sendFramed(*peer, handshake->beginEncryptionMessage());
    const std::shared_ptr<OrvOSCSocket> socket = server->activeTcpSockets().value(0);
    // Waits for the server's side to switch, so the plain message below meets a connection that is
    // already encrypted.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return socket->isEncrypting(); }));

    // A plain message is now refused; a sealed one arrives.
    tovratest::LogCapture log;
    sendFramed(*peer, message(QStringLiteral("/plain")));
    // A sealed packet is an asterisk followed by the encrypted OSC data, and the SLIP framing goes
    // around both.
    peer->write(OrvOSCParser::slipEncode(QByteArray(1, '*') + *client->encryptDataWithClearData(message(QStringLiteral("/sealed"))->packetData())));
    ASSERT_TRUE(heard.waitForMessages(1));
    EXPECT_EQ(heard.addresses(), QStringList{QStringLiteral("/sealed")});
    EXPECT_TRUE(log.contains(QStringLiteral("Error: received unencrypted OSC on an encrypted connection")));

    // Replies go out sealed.
    heard.messages().first()->replySocket()->sendPacket(message(QStringLiteral("/reply/sealed")));
    QByteArray frame;
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] {
        frame.append(peer->readAll());
        // A 0xC0 inside the data would be escaped, so one at the end is a frame boundary. The size
        // check keeps the opening END byte alone from passing as a complete frame.
        return frame.size() > 2 && frame.endsWith(char(0xC0));
    }));
    // Byte 0 is the opening END, so the mark of a sealed packet stands at index 1.
    EXPECT_EQ(frame.at(1), '*');
    QByteArray box;
    OrvOSCSlipState state;
    state.socket = std::make_shared<OrvOSCSocket>();
    // The parser takes the encryption state from the socket in the SLIP state, so a stand-alone
    // socket with the client's encrypter is enough to open the reply.
    state.socket->setEncrypter(client);
    state.socket->setIsEncrypting(true);
    struct Keep : OrvOSCPacketDestination {
        void takeMessage(const OrvOSCMessagePtr& m) override { messages.append(m); }
        QList<OrvOSCMessagePtr> messages;
    } keep;
    OrvOSCParser::translateSlipData(frame, box, state, &keep, nullptr);
    ASSERT_EQ(keep.messages.size(), 1);
    EXPECT_EQ(keep.messages.first()->addressPattern(), QStringLiteral("/reply/sealed"));

    // The encryption ends with the connection.
    peer->disconnectFromHost();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.disconnected().size() == 1; }));
    EXPECT_FALSE(socket->isEncrypting());
}

// A handshake message that does not fit the current step is fatal to the connection, even though
// the server has a key pair.
TEST_F(OscServerTest, HandshakeMessagesOutOfTurnEndTheConnection)
{
    server->setKeyPair(osctest::newKeyPair());
    // Without a request first the two ends share no key: a begin, or an approval (which
    // only a client expects), closes the connection and nothing after it is taken.
    const QList<OrvOSCMessagePtr> outOfTurn{
        message(QStringLiteral("!beginEncryption"), {1}),
        message(QStringLiteral("!approveEncryption"), {1, QByteArray(132, '\1'), QByteArray(160, '\2')}),
    };
    for (const OrvOSCMessagePtr& handshakeMessage : outOfTurn) {
        SCOPED_TRACE(handshakeMessage->addressPattern().toStdString());
        std::unique_ptr<QTcpSocket> peer = connectPeer();
        // A new capture for each round, so a log line from the previous message cannot satisfy the
        // check.
        tovratest::LogCapture log;
        sendFramed(*peer, handshakeMessage);
        sendFramed(*peer, message(QStringLiteral("/after")));
        ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
        EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvOSC encryption handshake message out of order: %1").arg(handshakeMessage->addressPattern())));
        EXPECT_EQ(peer->bytesAvailable(), 0) << "nothing is answered";
    }
    // Lets deliveries still in the event queue run first, so the empty list below is not just a
    // matter of looking too early.
    tovratest::drainEventLoop();
    EXPECT_TRUE(heard.messages().isEmpty());
}

// A server without a key pair leaves the request unanswered, logs nothing, and carries on in the
// clear. A client that needs encryption gets no refusal it could react to.
TEST_F(OscServerTest, WithoutAKeyPairHandshakeMessagesAreIgnored)
{
    std::unique_ptr<QTcpSocket> peer = connectPeer();
    OrvOSCEncrypt client;
    client.generateKeyPair();
    tovratest::LogCapture log;
    // The same connection carries /plain next. TCP keeps the order, so its arrival shows that the
    // request was already handled.
    sendFramed(*peer, message(QStringLiteral("!requestEncryption"), {1, *client.publicKeyData()}));
    sendFramed(*peer, message(QStringLiteral("/plain")));
    ASSERT_TRUE(heard.waitForMessages(1));
    EXPECT_EQ(heard.addresses(), QStringList{QStringLiteral("/plain")});
    EXPECT_FALSE(heard.messages().first()->replySocket()->isEncrypting());
    EXPECT_EQ(heard.messages().first()->replySocket()->encrypter(), nullptr);
    EXPECT_EQ(peer->bytesAvailable(), 0);
    EXPECT_TRUE(log.empty());
}

// The two sides are not opened as a unit: a TCP failure keeps UDP closed, while a UDP failure
// leaves TCP listening although startListening returns false. A caller cannot take false to mean
// that nothing is open.
TEST(OscServer, APortInUseIsReportedAndTheOtherSideStaysAsItWas)
{
    // TCP taken: nothing listens, UDP included.
    QTcpServer blocker;
    ASSERT_TRUE(blocker.listen(QHostAddress::AnyIPv4, 0));
    {
        OrvOSCServer server;
        server.setPort(blocker.serverPort());
        OrvError error;
        EXPECT_FALSE(server.startListening(&error));
        EXPECT_EQ(error.domain(), QStringLiteral("OrvOSCSocketErrorDomain"));
        EXPECT_EQ(error.code(), QAbstractSocket::AddressInUseError);
        EXPECT_EQ(server.udpSocket()->stats(), nullptr) << "the UDP side stays closed";
    }
    // UDP taken: the result is false, and the TCP side listens.
    QUdpSocket udpBlocker;
    // DontShareAddress keeps another socket from binding the same port, which the conflict depends
    // on.
    ASSERT_TRUE(udpBlocker.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    OrvOSCServer server;
    server.setPort(udpBlocker.localPort());
    OrvError error;
    // The two protocols number their ports separately, so the TCP port may be taken by someone
    // else. The temporary server is destroyed at the end of the condition, which frees the port
    // again for the server under test.
    if (!QTcpServer().listen(QHostAddress::AnyIPv4, udpBlocker.localPort())) {
        GTEST_SKIP() << "the TCP port of that number is taken too";
    }
    EXPECT_FALSE(server.startListening(&error));
    EXPECT_EQ(error.code(), QAbstractSocket::AddressInUseError);
    QTcpSocket peer;
    peer.connectToHost(osctest::loopback, udpBlocker.localPort());
    EXPECT_TRUE(peer.waitForConnected(5000));
}

// With its own queue the server delivers messages on the queue's thread, while connection
// notifications still go to the main thread. A delegate therefore has to expect calls from two
// threads.
TEST(OscServer, OnAQueueOfItsOwnMessagesArriveThereAndNotificationsOnTheMainThread)
{
    const OrvOSCQueuePtr queue = OrvOSCQueue::create(QStringLiteral("test.osc.server"));
    // Declared after the queue and outside the server's scope. The recorded messages and the
    // sockets they hold are thus destroyed after the server but before the queue.
    osctest::Heard heard;
    {
        OrvOSCServer server(queue);
        server.setDelegate(&heard);
        ASSERT_TRUE(server.startListening());
        const quint16 port = server.tcpSocket()->port();
        QTcpSocket peer;
        peer.connectToHost(osctest::loopback, port);
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(OrvOSCParser::slipEncode(message(QStringLiteral("/tcp"))->packetData()));
        QUdpSocket sender;
        sender.writeDatagram(message(QStringLiteral("/udp"))->packetData(), osctest::loopback, port);
        ASSERT_TRUE(heard.waitForMessages(2));
        // Messages and notifications come through different threads, so having both messages does
        // not mean that the connect notification has run yet.
        ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return heard.connected().size() == 1; }));
        for (QThread* thread : heard.messageThreads()) {
            EXPECT_EQ(thread, queue->thread());
        }
        EXPECT_EQ(heard.notificationThreads().first(), QCoreApplication::instance()->thread());
        // Replies from the main thread go out on the connection's thread.
        const OrvOSCMessagePtr tcp = heard.addresses().first() == QStringLiteral("/tcp") ? heard.messages().first() : heard.messages().last();
        ASSERT_TRUE(tcp->replySocket()->isTcpSocket());
        tcp->replySocket()->sendPacket(message(QStringLiteral("/reply")));
        QByteArray received;
        ASSERT_TRUE(tovratest::runEventLoopUntil([&] {
            received.append(peer.readAll());
            // Waits for the byte count of the expected frame, since the reply may come in pieces,
            // and compares the content afterwards.
            return received.size() >= OrvOSCParser::slipEncode(message(QStringLiteral("/reply"))->packetData()).size();
        }));
        EXPECT_EQ(received, OrvOSCParser::slipEncode(message(QStringLiteral("/reply"))->packetData()));
    }
    // Messages kept beyond the server still hold their sockets; the queue outlives them.
    EXPECT_EQ(heard.messages().size(), 2);
}

TEST(OscPattern, AddressPatternsMatchWholeAddresses)
{
    // A pattern must cover the whole address, and wildcards stop at a slash. For /cue/12/start the
    // braces take 1, then the pattern wants a slash and finds 2, so it fails. Characters special
    // only in regular expressions, such as the dot, plus and parentheses, stand for themselves.
    // Unbalanced or misordered brackets and braces match nothing, not even the identical text.
    const struct {
        const char* pattern;
        const char* address;
        bool matches;
    } cases[] = {
        {"/cue/{1,2}/st*", "/cue/1/start", true},
        {"/cue/{1,2}/st*", "/cue/2/stop", true},
        {"/cue/{1,2}/st*", "/cue/12/start", false},
        {"/cue/{1,2}/st*", "/cue/1/start/x", false},
        {"/cue/[!0-9]", "/cue/a", true},
        {"/cue/[!0-9]", "/cue/5", false},
        {"/cue/[a-c]", "/cue/b", true},
        {"/cue/[a-c]", "/cue/d", false},
        {"/cue/?", "/cue/a", true},
        {"/cue/?", "/cue/ab", false},
        {"/cue/*", "/cue/a/b", false},
        {"/a.b", "/a.b", true},
        {"/a.b", "/axb", false},
        {"/a+b", "/a+b", true},
        {"/a(b)", "/a(b)", true},
        {"/a[b", "/a[b", false},
        {"/a{b", "/a{b", false},
        {"/a}b{", "/a}b{", false},
        {"/a]b[", "/a]b[", false},
        {"/cue/*/name", "/cue/x-1.2_$/name", true},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.pattern) + " ~ " + test.address);
        const OrvOSCPatternPredicate predicate = OrvOSCServer::predicateForAttribute(QStringLiteral("address"), QString::fromLatin1(test.pattern));
        // The same case goes through both ways in: matches takes the bare string, evaluate looks
        // the value up by attribute name.
        EXPECT_EQ(predicate.matches(QString::fromLatin1(test.address)), test.matches);
        EXPECT_EQ(predicate.evaluate({{QStringLiteral("address"), QString::fromLatin1(test.address)}}), test.matches);
    }
    const OrvOSCPatternPredicate predicate = OrvOSCServer::predicateForAttribute(QStringLiteral("address"), QStringLiteral("/cue/*"));
    EXPECT_EQ(predicate.attribute(), QStringLiteral("address"));
    // The value would match, but it is stored under another name. A missing attribute counts as no
    // match.
    EXPECT_FALSE(predicate.evaluate({{QStringLiteral("name"), QStringLiteral("/cue/1")}}));

    const QString characters = OrvOSCServer::validCharsForOSCMethod();
    for (const QChar excluded : QStringLiteral(" #*,/?[]{}")) {
        EXPECT_FALSE(characters.contains(excluded)) << excluded.toLatin1();
    }
    EXPECT_TRUE(characters.contains(u'!'));
    EXPECT_TRUE(characters.contains(u'~'));
    // Printable ASCII without the space has 94 characters, from the exclamation mark to the tilde.
    // Of the ten excluded above, the space is not among them, so nine are taken away and 85
    // remain.
    EXPECT_EQ(characters.size(), 94 - 9);
}

}  // namespace
