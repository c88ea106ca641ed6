/*
 * Drives the OSC socket wrapper over loopback against real TCP and UDP peers, and its byte-rate
 * counter against a clock the tests control. The socket tests share one pattern: build a wrapper,
 * set host and port, send a packet, then compare the bytes the peer received with the packet's own
 * data, a SLIP encoding of it or its sealed form. TCP tests need the Qt event loop to run before a
 * connection counts as up, so they start from a common helper that waits for it. Failure paths are
 * checked through captured log lines, returned errors and delegate calls. The counter tests cover
 * when the one-second window rolls and that destroying the counter ends its ticking.
 */
#include "OscNetTestSupport.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"
#include "osc/OrvOSCStats.h"
#include "support/EventLoop.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QNetworkDatagram>

#include <atomic>
#include <thread>
#include <utility>

using namespace std::chrono_literals;
using osctest::message;

namespace {

// A message whose binary form holds END and ESC bytes (in its blob).
OrvOSCMessagePtr messageWithSpecialBytes()
{
    // The blob has one END (C0) and two ESC (DB) bytes, so SLIP adds exactly three bytes to this
    // packet. The framing test's size sums depend on that count.
    return message(QStringLiteral("/blob"), {QByteArray("\xC0\x01\xDB\xDB", 4)});
}

// Returns a wrapper whose connection is established on both ends. It uses EXPECT because gtest's
// ASSERT macros cannot return from a function with a result, so after a failure the caller still
// gets the socket and carries on.
std::shared_ptr<OrvOSCSocket> connectedTcpSocket(osctest::TcpPeer& peer)
{
    std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithTcpSocket();
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(peer.port());
    EXPECT_TRUE(socket->connect());
    EXPECT_NE(peer.accepted(), nullptr);
    // The wrapper learns of the connection through Qt events, so the loop has to run until
    // isConnected() turns true.
    EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return socket->isConnected(); }));
    return socket;
}

TEST(OscSocket, TcpOutputIsSlipFramedUnlessFramingIsOff)
{
    osctest::TcpPeer peer;
    const std::shared_ptr<OrvOSCSocket> socket = connectedTcpSocket(peer);
    const OrvOSCMessagePtr packet = messageWithSpecialBytes();
    const QByteArray data = packet->packetData();

    socket->sendPacket(packet);
    // Waits for the whole frame: the packet, two END bytes and three escape bytes. A smaller count
    // could return a partial frame and fail the comparison.
    const QByteArray framed = peer.readAtLeast(data.size() + 2 + 3);
    EXPECT_EQ(framed, OrvOSCParser::slipEncode(data));
    EXPECT_EQ(framed.size(), data.size() + 2 + 3) << "END before and after, one more byte per special byte";
    EXPECT_EQ(framed.front(), char(0xC0));
    EXPECT_EQ(framed.back(), char(0xC0));

    // Framing value 1 sends the packet's bytes as they are; 0, the default, is SLIP. The change
    // applies to the next packet on the open connection.
    socket->setTcpDataFraming(1);
    socket->sendPacket(packet);
    EXPECT_EQ(peer.readAtLeast(data.size()), data);

    // A null packet must leave the connection up, which the description then confirms with
    // isConnected = 1.
    socket->sendPacket(nullptr);
    EXPECT_EQ(socket->description(), QStringLiteral("<OrvOSCSocket TCP 127.0.0.1:%1 isConnected = 1>").arg(peer.port()));
}

TEST(OscSocket, AnEncryptingConnectionSealsEveryPacketBehindTheMarker)
{
    // One cipher of the pair seals on the sending side, and the other opens what it sealed.
    osctest::CipherPair ciphers;
    const OrvOSCMessagePtr packet = message(QStringLiteral("/cue/1/start"));

    osctest::TcpPeer peer;
    const std::shared_ptr<OrvOSCSocket> tcp = connectedTcpSocket(peer);
    tcp->setEncrypter(ciphers.a);
    tcp->setIsEncrypting(true);
    tcp->sendPacket(packet);
    // The sealed box is 28 bytes longer than the packet; escapes may add more.
    QByteArray frame = peer.readAtLeast(1 + packet->packetData().size() + 28 + 2);
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return frame.endsWith(char(0xC0)) && frame.size() > 2; }));
    QByteArray buffer;
    OrvOSCSlipState state;
    // This socket never connects. It is here to give the parser the receiving cipher and the
    // encrypting flag through the state.
    state.socket = std::make_shared<OrvOSCSocket>();
    // Collects what the parser delivers. It is passed as a plain pointer, so it has to outlive the
    // translateSlipData call.
    struct Keep : OrvOSCPacketDestination {
        void takeMessage(const OrvOSCMessagePtr& m) override { messages.append(m); }
        QList<OrvOSCMessagePtr> messages;
    } keep;
    state.socket->setEncrypter(ciphers.b);
    state.socket->setIsEncrypting(true);
    EXPECT_EQ(frame.at(0), char(0xC0));
    EXPECT_EQ(frame.at(1), '*') << "the marker comes first inside the frame";
    OrvOSCParser::translateSlipData(frame, buffer, state, &keep, nullptr);
    // One message out of one frame shows that the parser removed the framing and the marker and
    // opened the box before parsing.
    ASSERT_EQ(keep.messages.size(), 1);
    EXPECT_EQ(keep.messages.first()->addressPattern(), QStringLiteral("/cue/1/start"));

    osctest::UdpPeer udpPeer;
    const std::shared_ptr<OrvOSCSocket> udp = OrvOSCSocket::socketWithUdpSocket();
    udp->setHost(QStringLiteral("127.0.0.1"));
    udp->setPort(udpPeer.port());
    udp->setEncrypter(ciphers.a);
    udp->setIsEncrypting(true);
    // No connect() comes first: a UDP wrapper needs just its host and port to send.
    udp->sendPacket(packet);
    const QByteArray datagram = udpPeer.next();
    ASSERT_FALSE(datagram.isEmpty());
    // A datagram already marks its own bounds, so the marker is the very first byte here, where
    // the TCP frame has END before it.
    EXPECT_EQ(datagram.at(0), '*');
    EXPECT_EQ(ciphers.b->decryptDataWithEncryptedData(datagram.mid(1)), packet->packetData());

    // Without a cipher that can seal, nothing leaves in the clear.
    tovratest::LogCapture log;
    // The encrypting flag stays on, so removing the cipher must drop the packet and log an error,
    // not fall back to plain data.
    udp->setEncrypter(nullptr);
    udp->sendPacket(packet);
    EXPECT_FALSE(udpPeer.hasDatagram());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: trying to encrypt data when no key is set")));
}

TEST(OscSocket, EveryUdpSendIsOneDatagramOfItsOwn)
{
    osctest::UdpPeer peer;
    const std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithUdpSocket();
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(peer.port());
    EXPECT_TRUE(socket->connect());
    EXPECT_TRUE(socket->isConnected());
    socket->sendPacket(message(QStringLiteral("/one")));
    socket->sendPacket(message(QStringLiteral("/two")));
    // Each read must match one packet exactly; if the two sends were merged, the first comparison
    // would fail.
    EXPECT_EQ(peer.next(), message(QStringLiteral("/one"))->packetData());
    EXPECT_EQ(peer.next(), message(QStringLiteral("/two"))->packetData());
    // UDP output is never framed, whatever the framing.
    socket->setTcpDataFraming(0);
    socket->sendPacket(messageWithSpecialBytes());
    EXPECT_EQ(peer.next(), messageWithSpecialBytes()->packetData());
    EXPECT_EQ(socket->description(), QStringLiteral("<OrvOSCSocket UDP 127.0.0.1:%1>").arg(peer.port()));

    // From a thread that is no Qt thread at all.
    std::thread sender([&socket] { socket->sendPacket(message(QStringLiteral("/three"))); });
    // The join comes before the read, so the send has finished and the lambda's reference to the
    // socket cannot dangle.
    sender.join();
    EXPECT_EQ(peer.next(), message(QStringLiteral("/three"))->packetData());

    // A named host is looked up.
    socket->setHost(QStringLiteral("localhost"));
    socket->sendPacket(message(QStringLiteral("/four")));
    EXPECT_EQ(peer.next(), message(QStringLiteral("/four"))->packetData());
}

// A datagram costs one send: every wrapper, on every thread, sends through the one kept
// socket of its address family, and so from one local port; a send through an interface
// still gets a socket bound there.
TEST(OscSocket, UdpSendsWithoutAnInterfaceLeaveFromOneKeptSocket)
{
    osctest::UdpPeer peer;
    // Makes a fresh wrapper on each call, so a port shared between two of them cannot come from
    // reusing one object.
    const auto sender = [&peer] {
        std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithUdpSocket();
        socket->setHost(QStringLiteral("127.0.0.1"));
        socket->setPort(peer.port());
        return socket;
    };
    // Reads the datagram directly from the peer's socket, since the sender's port is needed along
    // with the payload.
    const auto nextFrom = [&peer] {
        EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return peer.socket().hasPendingDatagrams(); }));
        const QNetworkDatagram datagram = peer.socket().receiveDatagram();
        return std::make_pair(datagram.data(), quint16(datagram.senderPort()));
    };
    const std::shared_ptr<OrvOSCSocket> first = sender();
    const std::shared_ptr<OrvOSCSocket> second = sender();
    first->sendPacket(message(QStringLiteral("/one")));
    const auto [one, keptPort] = nextFrom();
    EXPECT_EQ(one, message(QStringLiteral("/one"))->packetData());
    EXPECT_NE(keptPort, 0);
    // This send completes before the thread starts and the thread is joined before reading, so
    // /two is expected ahead of /three.
    second->sendPacket(message(QStringLiteral("/two")));
    std::thread elsewhere([&first] { first->sendPacket(message(QStringLiteral("/three"))); });
    elsewhere.join();
    for (const char* address : {"/two", "/three"}) {
        const auto [data, port] = nextFrom();
        EXPECT_EQ(data, message(QString::fromLatin1(address))->packetData());
        EXPECT_EQ(port, keptPort) << address;
    }

    const std::shared_ptr<OrvOSCSocket> bound = sender();
    // Setting an interface takes this wrapper off the kept socket, so its datagram must show a
    // different source port.
    bound->setInterface(QStringLiteral("127.0.0.1"));
    bound->sendPacket(message(QStringLiteral("/bound")));
    const auto [data, port] = nextFrom();
    EXPECT_EQ(data, message(QStringLiteral("/bound"))->packetData());
    EXPECT_NE(port, keptPort);
}

TEST(OscSocket, AUdpInterfaceThatCannotBeBoundSendsNothingAndIsTriedAgain)
{
    osctest::UdpPeer peer;
    const std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithUdpSocket();
    socket->setHost(QStringLiteral("127.0.0.1"));
    socket->setPort(peer.port());
    // An address from the documentation range, which no interface here has.
    socket->setInterface(QStringLiteral("192.0.2.1"));
    tovratest::LogCapture log;
    socket->sendPacket(message(QStringLiteral("/lost")));
    socket->sendPacket(message(QStringLiteral("/lost")));
    EXPECT_FALSE(peer.hasDatagram());
    const QStringList warnings = log.messages();
    // Two sends give two warnings: a failed bind is not remembered, and each send tries again.
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("Warning: %1 unable to bind interface 192.0.2.1 - ").arg(socket->description())))
        << warnings.first().toStdString();

    // An interface can also be given by name. This one does not exist, so it adds a third warning
    // to the same capture.
    socket->setInterface(QStringLiteral("tovra-none0"));
    socket->sendPacket(message(QStringLiteral("/lost")));
    EXPECT_FALSE(peer.hasDatagram());
    EXPECT_EQ(log.messages().size(), 3);

    // The loopback address binds, and the datagram leaves from it.
    socket->setInterface(QStringLiteral("127.0.0.1"));
    socket->sendPacket(message(QStringLiteral("/found")));
    EXPECT_EQ(peer.next(), message(QStringLiteral("/found"))->packetData());
}

TEST(OscSocket, UnsendableDatagramsAreReported)
{
    const std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithUdpSocket();
    socket->setHost(QStringLiteral("127.0.0.1"));
    // Nothing needs to listen on this port, because the send fails locally on size: an IPv4 UDP
    // payload holds at most 65507 bytes, and the blob alone is 70000.
    socket->setPort(9);
    tovratest::LogCapture log;
    // Larger than any datagram can be.
    socket->sendPacket(message(QStringLiteral("/big"), {QByteArray(70000, 'x')}));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_TRUE(log.messages().first().startsWith(QStringLiteral("Warning: %1 unable to send UDP data - ").arg(socket->description())));

}

TEST(OscSocket, ConnectAndListenRefuseWhatTheyCannotDo)
{
    const std::shared_ptr<OrvOSCSocket> tcp = OrvOSCSocket::socketWithTcpSocket();
    EXPECT_TRUE(tcp->isTcpSocket());
    EXPECT_FALSE(tcp->isUdpSocket());
    EXPECT_EQ(tcp->host(), QStringLiteral("localhost"));
    EXPECT_EQ(tcp->port(), 0);
    EXPECT_EQ(tcp->tcpDataFraming(), 0);
    EXPECT_FALSE(tcp->connect()) << "port 0";
    // With a nonzero port set, the missing host is the one reason left for connect() to fail.
    tcp->setPort(9);
    tcp->setHost(QString());
    EXPECT_FALSE(tcp->connect()) << "no host";
    EXPECT_FALSE(tcp->isConnected());
    EXPECT_EQ(tcp->stats(), nullptr);

    // A default-constructed wrapper has neither a TCP nor a UDP socket, so it can neither listen
    // nor connect.
    OrvOSCSocket neither;
    OrvError error;
    EXPECT_FALSE(neither.startListening(&error));
    EXPECT_EQ(error.domain(), QStringLiteral("OrvOSCSocketErrorDomain"));
    EXPECT_EQ(error.code(), -1);
    EXPECT_EQ(error.message(), QStringLiteral("A TCP or UDP socket is required."));
    // The error argument is optional; the refusal is the same without it.
    EXPECT_FALSE(neither.startListening());
    EXPECT_FALSE(neither.isConnected());
    EXPECT_FALSE(neither.connect());
}

TEST(OscSocket, HostIsLocalOnlyForTheThreeSpellings)
{
    const struct {
        const char* host;
        bool local;
    } cases[] = {{"127.0.0.1", true}, {"localhost", true}, {"", true}, {"127.0.0.2", false}, {"::1", false},
                 {"LOCALHOST", false}, {"192.168.1.20", false}};
    const std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithUdpSocket();
    // Holds before any host is set, as the default is localhost.
    EXPECT_TRUE(socket->hostIsLocal());
    for (const auto& test : cases) {
        SCOPED_TRACE(test.host);
        socket->setHost(QString::fromLatin1(test.host));
        EXPECT_EQ(socket->hostIsLocal(), test.local);
    }
}

TEST(OscSocket, ListeningUdpCountsAndStoppingDropsTheCounter)
{
    const std::shared_ptr<OrvOSCSocket> socket = OrvOSCSocket::socketWithUdpSocket();
    OrvError error;
    // The port is still 0 here, so the system picks a free one, and port() reports it afterwards.
    ASSERT_TRUE(socket->startListening(&error)) << error.description().toStdString();
    EXPECT_NE(socket->port(), 0) << "the port the system chose";
    // Holding a reference keeps the counter alive after the socket drops it, so the end of the
    // test can check that it was told to stop.
    const OrvOSCStatsPtr stats = socket->stats();
    ASSERT_NE(stats, nullptr);

    // A second socket on the same port is refused rather than sharing it.
    const std::shared_ptr<OrvOSCSocket> second = OrvOSCSocket::socketWithUdpSocket();
    second->setPort(socket->port());
    EXPECT_FALSE(second->startListening(&error));
    EXPECT_EQ(error.domain(), QStringLiteral("OrvOSCSocketErrorDomain"));
    EXPECT_EQ(second->stats(), nullptr);

    socket->stopListening();
    EXPECT_EQ(socket->stats(), nullptr);
    EXPECT_TRUE(stats->stopCounting());
}

TEST(OscSocket, APeerThatDoesNotReadIsDisconnected)
{
    osctest::TcpPeer peer;
    const std::shared_ptr<OrvOSCSocket> socket = connectedTcpSocket(peer);
    struct Ends : OrvOSCSocketDelegate {
        void socketDidDisconnect(OrvOSCSocket&, const std::optional<OrvError>& e) override { error = e; ++count; }
        std::optional<OrvError> error;
        int count = 0;
    } ends;
    // The delegate is set after connecting, so it sees just the disconnect.
    socket->setDelegate(&ends);
    const OrvOSCMessagePtr big = message(QStringLiteral("/big"), {QByteArray(1024 * 1024, 'x')});
    tovratest::LogCapture log;
    // Without the event loop nothing is flushed, as with a peer that reads nothing.
    for (int i = 0; i < 70 && socket->isConnected(); ++i) {
        socket->sendPacket(big);
    }
    EXPECT_FALSE(socket->isConnected());
    // The logged description still says isConnected = 1, so the message is composed before the
    // state changes.
    EXPECT_TRUE(log.contains(QStringLiteral("Error: <OrvOSCSocket TCP 127.0.0.1:%1 isConnected = 1> closed the connection: the peer does not "
                                            "read what is sent to it.")
                                 .arg(peer.port())))
        << log.messages().join(u'\n').toStdString();
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return ends.count == 1; }));
    ASSERT_TRUE(ends.error.has_value());
    // Locals are destroyed in reverse order, so ends goes before the socket; clearing the delegate
    // keeps the socket from calling a dead object.
    socket->setDelegate(nullptr);
}

TEST(OscStats, TheWindowRollsAtTheFirstTickASecondAfterItBegan)
{
    // The clock is in nanoseconds and starts at five seconds. It is atomic because the counter's
    // own thread may read it while the test moves it.
    std::atomic<std::uint64_t> now{5'000'000'000ULL};
    OrvOSCStats stats([&now] { return now.load(); });
    EXPECT_EQ(stats.currentTime(), 5'000'000'000ULL);
    for (int i = 0; i < 10; ++i) {
        stats.addBytes(100);
    }
    EXPECT_EQ(stats.totalBytes(), 1000);
    EXPECT_EQ(stats.currentBytes(), 1000);
    EXPECT_EQ(stats.bytesPerSecond(), 0);

    now += 999'999'999ULL;
    stats.tick();
    EXPECT_EQ(stats.bytesPerSecond(), 0) << "not yet a second";
    // The window began at 5,000,000,000; this last nanosecond brings the clock to 6,000,000,000,
    // so a window of exactly one second already rolls.
    now += 1;
    stats.tick();
    EXPECT_EQ(stats.bytesPerSecond(), 1000);
    EXPECT_EQ(stats.currentBytes(), 0);
    EXPECT_EQ(stats.totalBytes(), 1000);
    EXPECT_EQ(stats.currentTime(), 6'000'000'000ULL);

    // An empty second reads as 0; the total stays.
    now += 1'200'000'000ULL;
    stats.tick();
    EXPECT_EQ(stats.bytesPerSecond(), 0);
    EXPECT_EQ(stats.totalBytes(), 1000);

    // A clock that steps back changes nothing.
    stats.addBytes(5);
    // The clock goes from 7.2 back to 4.2 seconds, before the current window began. The five bytes
    // must stay in that window, neither rolled out nor lost.
    now -= 3'000'000'000ULL;
    stats.tick();
    EXPECT_EQ(stats.currentBytes(), 5);
    stats.stop();
    EXPECT_TRUE(stats.stopCounting());
}

TEST(OscStats, TheLoopTicksOnItsOwnThread)
{
    std::atomic<int> readings{0};
    {
        // The clock always returns 0, so no window can roll; it serves to count how often the
        // counter asks for the time.
        OrvOSCStats stats([&readings] {
            ++readings;
            return std::uint64_t(0);
        });
        EXPECT_TRUE(OrvOSCStats::timerQueueLabel().endsWith(QStringLiteral(".OrvOSCStats")));
        // The first tick comes at once.
        EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return readings >= 2; }));
    }
    // Taken after the inner scope has destroyed the counter, so any later increase would mean its
    // thread was still running.
    const int afterDestruction = readings;
    // The condition is never true, so this waits out the full 30 ms and gives a leftover thread
    // time to show itself.
    tovratest::runEventLoopUntil([] { return false; }, 30ms);
    EXPECT_EQ(readings, afterDestruction) << "the thread is joined";
}

}  // namespace
