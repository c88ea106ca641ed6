/*
 * Drives the USB peer server through a fake hub whose shared state lets a test play both the hub
 * and the device. Announcing a device to the hub's observer makes the server queue a connection
 * attempt, which the test completes with one end of a socket pair while it talks through the
 * other. Text frames then arrive as OSC messages at the delegate, and replies leave through the
 * socket kept in the channel's userInfo. Attempts and input are handled by the event loop, so most
 * checks wait for a condition. The last test uses the real hub instead.
 */
#include "core/OrvEnvironment.h"
#include "osc/OrvOSCOverUSBSocket.h"
#include "osc/OrvUSBPeerServer.h"
#include "osc/OrvUsbmuxdHub.h"
#include "support/EventLoop.h"
#include "support/FakeUSBHub.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using tovratest::DeviceEnd;
using tovratest::FakeHub;
using tovratest::FakeHubState;

// Keeps the text form of each message, and its reply socket.
struct Destination : OrvOSCPacketDestination {
    void takeMessage(const OrvOSCMessagePtr& message) override
    {
        messages.append(message->asTSC());
        // The cast gives null for a reply socket of another kind, so comparing with the channel's
        // socket checks the type as well.
        sockets.append(std::dynamic_pointer_cast<OrvOSCOverUSBSocket>(message->replySocket()));
    }
    QStringList messages;
    QList<std::shared_ptr<OrvOSCOverUSBSocket>> sockets;
};

OrvOSCMessagePtr message(const QString& text)
{
    // Parsing in the C locale keeps the decimal point a point whatever the machine's settings.
    return OrvOSCMessage::messageWithString(text, QLocale::c());
}

// The result of a failed attempt, given to a completion in place of a descriptor.
OrvError refusal()
{
    return OrvError(QStringLiteral("OrvUSBHubErrorDomain"), 111, QStringLiteral("Connection refused"));
}

// The server owns its hub, but the hub's state is shared with the fixture, so a test can read the
// attempts and choose the answers. The log level is global and is therefore saved and put back
// around each test.
class OrvUSBPeerServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedLogLevel = OrvEnvironment::logLevel();
        server = std::make_unique<OrvUSBPeerServer>(std::make_unique<FakeHub>(hub));
        server->setDelegate(&destination);
        // Keeps the tests with failing attempts quick; the default delay is a whole second.
        server->setRetryDelay(5ms);
    }
    void TearDown() override
    {
        // The server goes first, so that anything it logs while closing is still judged by the
        // test's own log level.
        server.reset();
        OrvEnvironment::setLogLevel(m_savedLogLevel);
    }

    // Answers the newest attempt with a fresh socket pair, the device keeping one end.
    std::unique_ptr<DeviceEnd> acceptNewestAttempt() { return tovratest::acceptAttempt(hub->attempts.last()); }
    // The count is a running total for the test: attempts already answered stay in the list.
    bool waitForAttempts(qsizetype count)
    {
        return tovratest::runEventLoopUntil([&] { return hub->attempts.size() >= count; });
    }
    // Listening, the device attached and its channel open.
    std::unique_ptr<DeviceEnd> connectDevice(std::uint32_t deviceID)
    {
        if (!server->isListening()) {
            server->startListening();
        }
        // Taken before the attach, so that the wait below is for this device's attempt and is not
        // met by an earlier one.
        const qsizetype before = hub->attempts.size();
        hub->observer->deviceAttached(deviceID);
        EXPECT_TRUE(waitForAttempts(before + 1));
        // The caller has to keep the returned end. Destroying it closes the connection, which the
        // server takes as the peer ending the channel, and it then tries again.
        std::unique_ptr<DeviceEnd> device = acceptNewestAttempt();
        EXPECT_NE(server->usbPeerChannelForDeviceID(deviceID), nullptr);
        return device;
    }

    // The hub state and the destination are declared before the server and so are destroyed after
    // it.
    std::shared_ptr<FakeHubState> hub = std::make_shared<FakeHubState>();
    Destination destination;
    std::unique_ptr<OrvUSBPeerServer> server;

private:
    int m_savedLogLevel = 0;
};

TEST_F(OrvUSBPeerServerTest, ListeningWatchesTheHub)
{
    // Level 1 is enough for the start and stop lines; at level 0, further down, neither is
    // written.
    OrvEnvironment::setLogLevel(1);
    tovratest::LogCapture log;
    EXPECT_TRUE(server->startListening());
    // Starting sets the observer and stopping clears it, so a test may announce devices only in
    // between.
    EXPECT_NE(hub->observer, nullptr);
    EXPECT_TRUE(server->usbPeerDiscoveryQueueLabel().endsWith(QStringLiteral(".usbpeerdiscovery")));
    EXPECT_FALSE(server->usbPeerDiscoveryQueueSuspended());
    EXPECT_TRUE(server->stopListening());
    EXPECT_EQ(hub->observer, nullptr);
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("[OrvUSBPeerServer] Searching for USB peers..."),
                                           QStringLiteral("[OrvUSBPeerServer] Stopped searching for USB peers...")}));

    OrvEnvironment::setLogLevel(0);
    tovratest::LogCapture quiet;
    server->startListening();
    server->stopListening();
    EXPECT_TRUE(quiet.empty());
}

TEST_F(OrvUSBPeerServerTest, AnAttachedDeviceGetsAChannelAndASocket)
{
    OrvEnvironment::setLogLevel(1);
    server->startListening();
    // Capturing begins after listening has started, which keeps the search line out of the list
    // compared at the end.
    tovratest::LogCapture log;
    hub->observer->deviceAttached(0x12345);
    // The device counts as connecting from the moment it is attached, before the event loop has
    // run.
    EXPECT_EQ(server->connectingToUSBPeerDeviceIDs(), QSet<std::uint32_t>{0x12345});
    ASSERT_TRUE(waitForAttempts(1));
    EXPECT_EQ(hub->attempts.first().deviceID, 0x12345u);
    EXPECT_EQ(hub->attempts.first().port, 53535);

    std::unique_ptr<DeviceEnd> device = acceptNewestAttempt();
    const std::shared_ptr<OrvUSBChannel> channel = server->usbPeerChannelForDeviceID(0x12345);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(server->deviceIDForUSBPeerChannel(channel.get()), 0x12345u);
    EXPECT_EQ(server->deviceIDForUSBPeerChannel(nullptr), std::nullopt);
    EXPECT_TRUE(server->connectingToUSBPeerDeviceIDs().isEmpty());
    // Connecting the device suspends the queue, although it was running right after the start with
    // no device at all.
    EXPECT_TRUE(server->usbPeerDiscoveryQueueSuspended());

    const std::shared_ptr<OrvOSCOverUSBSocket> socket = channel->userInfo();
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(socket->host(), QStringLiteral("USB"));
    EXPECT_EQ(socket->port(), 0x2345) << "the device ID's low 16 bits";
    EXPECT_TRUE(socket->isConnected());
    // connect answers true while the channel is open and false once it has gone, as
    // NothingHappensOnceListeningHasStopped shows.
    EXPECT_TRUE(socket->connect());
    EXPECT_FALSE(socket->isTcpSocket());
    EXPECT_FALSE(socket->isUdpSocket());
    EXPECT_FALSE(socket->startListening());
    // The socket shows only the low 16 bits of the ID, 0x2345 = 9029, while the log lines below
    // carry the whole of it, 0x12345 = 74565.
    EXPECT_EQ(socket->description(), QStringLiteral("<OrvOSCOverUSBSocket USB 9029 isConnected = 1>"));
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("[OrvUSBPeerServer] Device ID attached: 74565"),
                                           QStringLiteral("[OrvUSBPeerServer] Connected to device ID 74565")}));
}

TEST_F(OrvUSBPeerServerTest, TextFramesBecomeMessagesAndRepliesGoBackAsTextFrames)
{
    std::unique_ptr<DeviceEnd> device = connectDevice(7);
    device->sendText(QStringLiteral("/cue/1/start"));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !destination.messages.isEmpty(); }));
    EXPECT_EQ(destination.messages, QStringList{QStringLiteral("/cue/1/start")});
    const std::shared_ptr<OrvOSCOverUSBSocket> socket = destination.sockets.first();
    // The reply socket is the very object stored on the channel, so a reply goes back to the
    // device that asked.
    EXPECT_EQ(socket, server->usbPeerChannelForDeviceID(7)->userInfo());

    // The same text is expected on the wire, so quotes and backslashes must survive being parsed
    // and written out again.
    const QString reply = QStringLiteral("/reply/cue/1/start \"{\\\"status\\\":\\\"ok\\\"}\"");
    socket->sendPacket(message(reply));
    const QByteArray text = reply.toUtf8();
    char count[4];
    qToBigEndian(std::uint32_t(text.size()), count);
    // The text carries its own byte count inside the payload, so the size in the frame header is
    // the text's length plus 4.
    const QByteArray expected = OrvUSBFrame::encode(5353, 0, QByteArray(count, 4) + text);
    ASSERT_TRUE(device->waitForBytes(expected.size()));
    EXPECT_EQ(device->received, expected);

    tovratest::LogCapture log;
    socket->sendPacket(nullptr);
    socket->sendPacket(std::make_shared<OrvOSCPacket>());
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 1) << "a packet without text is refused, none is ignored";
}

TEST_F(OrvUSBPeerServerTest, FramesOfOtherTypesAreSkippedRefusedOrEndTheChannel)
{
    std::unique_ptr<DeviceEnd> device = connectDevice(7);
    const std::shared_ptr<OrvUSBChannel> channel = server->usbPeerChannelForDeviceID(7);
    // None of these four types delivers a message or closes the channel. The payload under type
    // 101 is well-formed text, which shows that the type alone decides. Frames are read in order,
    // so the arrival of /after means that all four have been dealt with.
    device->sendFrame(0, "ping");
    device->sendFrame(100, "ignored");
    device->sendFrame(101, OrvUSBFrame::textPayload(QStringLiteral("/not/read")));
    device->sendFrame(102, "refused");
    device->sendText(QStringLiteral("/after"));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !destination.messages.isEmpty(); }));
    EXPECT_EQ(destination.messages, QStringList{QStringLiteral("/after")});
    EXPECT_TRUE(channel->isConnected());

    tovratest::LogCapture log;
    device->sendFrame(7, "bad");
    // This frame may reach the server together with the bad one; it must not be delivered, since
    // reading ends at the unexpected type.
    device->sendText(QStringLiteral("/never"));
    ASSERT_TRUE(device->waitForClose());
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(log.contains(QStringLiteral("[OrvUSBPeerServer] Unexpected frame of type 7")));
    // The ended channel is reported and a new attempt follows at once.
    ASSERT_TRUE(waitForAttempts(2));
    // The new attempt has not been answered yet, so the device has no channel.
    EXPECT_EQ(server->usbPeerChannelForDeviceID(7), nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("[OrvUSBPeerServer] Disconnected from channel %1").arg(channel->description())));
    EXPECT_EQ(destination.messages.size(), 1);
}

TEST_F(OrvUSBPeerServerTest, NumbersTravelInThePosixFormWhateverTheUsersLocale)
{
    // A default-constructed QLocale copies the current default, which is put back below.
    const QLocale saved;
    // German writes 0,5 with a comma and groups thousands with a point, so any use of the default
    // locale would change the text in either direction.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    std::unique_ptr<DeviceEnd> device = connectDevice(7);
    device->sendText(QStringLiteral("/cue/1/level 0.5 1234"));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !destination.messages.isEmpty(); }));
    EXPECT_EQ(destination.messages, QStringList{QStringLiteral("/cue/1/level 0.5 1234")});

    destination.sockets.first()->sendPacket(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/reply"), {0.25, 12345}));
    const QByteArray text("/reply 0.25 12345");
    char count[4];
    qToBigEndian(std::uint32_t(text.size()), count);
    const QByteArray expected = OrvUSBFrame::encode(5353, 0, QByteArray(count, 4) + text);
    // The outcome is kept until the locale is back, because a failing ASSERT leaves the test at
    // once.
    const bool arrived = device->waitForBytes(expected.size());
    QLocale::setDefault(saved);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(device->received, expected);
}

TEST_F(OrvUSBPeerServerTest, UnreadableTextIsLoggedAndTheChannelStaysOpen)
{
    std::unique_ptr<DeviceEnd> device = connectDevice(7);
    tovratest::LogCapture log;
    device->sendText(QStringLiteral("not a message"));
    char count[4];
    qToBigEndian(std::uint32_t(50), count);
    // The count promises 50 bytes but only six follow. The payload is 4 + 6 = 10 bytes long, which
    // is the size named in the log.
    device->sendFrame(5353, QByteArray(count, 4) + "/short");
    // Two bytes cannot even hold the count.
    device->sendFrame(5353, "ab");
    device->sendText(QStringLiteral("/ok"));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !destination.messages.isEmpty(); }));
    EXPECT_EQ(destination.messages, QStringList{QStringLiteral("/ok")});
    EXPECT_EQ(log.messages(TLogLevel::Error),
              (QStringList{QStringLiteral("Error: Unable to parse [not a message] as an OSC message."),
                           QStringLiteral("Error: Unable to read a text frame of 10 bytes."),
                           QStringLiteral("Error: Unable to read a text frame of 2 bytes.")}));
    EXPECT_TRUE(server->usbPeerChannelForDeviceID(7)->isConnected());
}

TEST_F(OrvUSBPeerServerTest, AHugeDeclaredFrameEndsTheChannel)
{
    std::unique_ptr<DeviceEnd> device = connectDevice(7);
    // Version, type and size are filled in below and the tag at offset 8 stays zero. Only three
    // payload bytes are sent, so the channel has to end on the declared size alone; a server
    // waiting for the rest would never close it.
    QByteArray header(16, '\0');
    qToBigEndian(std::uint32_t(1), header.data());
    qToBigEndian(std::uint32_t(5353), header.data() + 4);
    qToBigEndian(std::uint32_t(0xFFFFFFF0u), header.data() + 12);
    device->send(header + "/go");
    ASSERT_TRUE(device->waitForClose());
    // The device is still attached, so ending the channel leads to a new attempt.
    ASSERT_TRUE(waitForAttempts(2));
    EXPECT_TRUE(destination.messages.isEmpty());
}

TEST_F(OrvUSBPeerServerTest, FailedAttemptsAreRetriedUntilTheDeviceListens)
{
    // A separate server with its own hub state shows the default, since SetUp has already
    // shortened the delay of the fixture's server.
    EXPECT_EQ(OrvUSBPeerServer(std::make_unique<FakeHub>(std::make_shared<FakeHubState>())).retryDelay(), 1000ms);
    OrvEnvironment::setLogLevel(3);
    server->startListening();
    int failures = 0;
    // Fails the first three attempts from within the attempt itself. The fourth gets no answer and
    // stays pending until the test accepts it, so exactly three errors are logged.
    hub->answer = [&](FakeHubState::Attempt& attempt) {
        if (failures < 3) {
            ++failures;
            attempt.completion(OrvResult<int>(refusal()));
        }
    };
    tovratest::LogCapture log;
    hub->observer->deviceAttached(9);
    ASSERT_TRUE(waitForAttempts(4));
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 3);
    EXPECT_TRUE(log.messages(TLogLevel::Error).first().startsWith(QStringLiteral("[OrvUSBPeerServer] Failed to connect to device ID 9: ")));
    // A device between retries still counts as connecting.
    EXPECT_TRUE(server->connectingToUSBPeerDeviceIDs().contains(9));
    std::unique_ptr<DeviceEnd> device = acceptNewestAttempt();
    EXPECT_NE(server->usbPeerChannelForDeviceID(9), nullptr);
    EXPECT_TRUE(server->usbPeerDiscoveryQueueSuspended());

    // Below level 3 failures are not logged.
    OrvEnvironment::setLogLevel(2);
    failures = 0;
    tovratest::LogCapture quiet;
    hub->observer->deviceAttached(10);
    // Attempts 5 and 6 belong to device 10. The sixth is made only because the fifth failed, so at
    // least one failure has passed without a log line.
    ASSERT_TRUE(waitForAttempts(6));
    EXPECT_TRUE(quiet.messages(TLogLevel::Error).isEmpty());
}

TEST_F(OrvUSBPeerServerTest, ADetachedDeviceIsClosedAndForgotten)
{
    std::unique_ptr<DeviceEnd> device = connectDevice(7);
    const std::shared_ptr<OrvUSBChannel> channel = server->usbPeerChannelForDeviceID(7);
    hub->observer->deviceDetached(7);
    // Detaching acts at once: the channel is closed and forgotten before the event loop runs
    // again.
    EXPECT_EQ(server->usbPeerChannelForDeviceID(7), nullptr);
    EXPECT_FALSE(channel->isConnected());
    EXPECT_TRUE(server->connectingToUSBPeerDeviceIDs().isEmpty());
    EXPECT_TRUE(server->usbPeerDiscoveryQueueSuspended());
    ASSERT_TRUE(device->waitForClose());
    // The condition never holds, so the loop runs for the full 30 ms. That is several times the
    // retry delay of 5 ms and would let an unwanted attempt show up.
    tovratest::runEventLoopUntil([] { return false; }, 30ms);
    EXPECT_EQ(hub->attempts.size(), 1) << "no attempt for a device that has gone";

    // A device detached while its attempts fail is not tried again.
    hub->answer = [](FakeHubState::Attempt& attempt) { attempt.completion(OrvResult<int>(refusal())); };
    hub->observer->deviceAttached(8);
    // The first attempt was device 7's, so a total of 3 means that device 8 has failed once and
    // been tried again.
    ASSERT_TRUE(waitForAttempts(3));
    hub->observer->deviceDetached(8);
    const qsizetype attempts = hub->attempts.size();
    tovratest::runEventLoopUntil([] { return false; }, 50ms);
    EXPECT_LE(hub->attempts.size(), attempts + 1) << "at most the attempt already on its way";
    EXPECT_TRUE(server->usbPeerDiscoveryQueueSuspended());

    // A connection that completes after its device went is closed, not recorded.
    hub->answer = nullptr;
    // Without an answer the attempt stays pending, which lets the device leave before it
    // completes.
    hub->observer->deviceAttached(5);
    // The size is read after the attach, so this relies on the attempt being queued to the event
    // loop and not made inside deviceAttached.
    ASSERT_TRUE(waitForAttempts(hub->attempts.size() + 1));
    hub->observer->deviceDetached(5);
    std::unique_ptr<DeviceEnd> late = acceptNewestAttempt();
    EXPECT_EQ(server->usbPeerChannelForDeviceID(5), nullptr);
    // The server was handed a descriptor it no longer wants and has to close it; the device's end
    // is where that shows.
    EXPECT_TRUE(late->waitForClose());
}

TEST_F(OrvUSBPeerServerTest, AChannelThePeerEndsIsReopened)
{
    OrvEnvironment::setLogLevel(3);
    auto device = connectDevice(7);
    // Kept now, because the channel can no longer be looked up once it has ended.
    const QString description = server->usbPeerChannelForDeviceID(7)->description();
    tovratest::LogCapture log;
    // Destroying the device's end closes the connection from the peer's side, with no detach from
    // the hub.
    device.reset();
    ASSERT_TRUE(waitForAttempts(2));
    // The line for the device comes before the line for the channel. The second attempt is still
    // pending and adds nothing.
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("[OrvUSBPeerServer] Disconnected from device ID 7"),
                                           QStringLiteral("[OrvUSBPeerServer] Disconnected from channel %1").arg(description)}));
    device = acceptNewestAttempt();
    EXPECT_NE(server->usbPeerChannelForDeviceID(7), nullptr);
}

TEST_F(OrvUSBPeerServerTest, AttachingAgainReplacesAStaleChannelWithOneAttempt)
{
    auto device = connectDevice(7);
    // An attach with no detach before it marks the open channel as stale, so it is dropped at once
    // and not kept in use.
    hub->observer->deviceAttached(7);
    EXPECT_EQ(server->usbPeerChannelForDeviceID(7), nullptr);
    ASSERT_TRUE(device->waitForClose());
    ASSERT_TRUE(waitForAttempts(2));
    // Both the attach and the closing of the old channel could ask for an attempt; the wait shows
    // that together they make only one.
    tovratest::runEventLoopUntil([] { return false; }, 30ms);
    EXPECT_EQ(hub->attempts.size(), 2);
    // While an attempt is pending a repeated attach adds none.
    hub->observer->deviceAttached(7);
    tovratest::runEventLoopUntil([] { return false; }, 30ms);
    EXPECT_EQ(hub->attempts.size(), 2);
}

TEST_F(OrvUSBPeerServerTest, NothingHappensOnceListeningHasStopped)
{
    auto device = connectDevice(7);
    // Held beyond the life of its channel, to see what a late reply does.
    const std::shared_ptr<OrvOSCOverUSBSocket> socket = server->usbPeerChannelForDeviceID(7)->userInfo();
    // Leaves one attempt pending beside the open channel, so that stopping has to deal with both.
    hub->observer->deviceAttached(8);
    ASSERT_TRUE(waitForAttempts(2));
    server->stopListening();
    EXPECT_TRUE(device->waitForClose());
    EXPECT_TRUE(server->connectedDeviceIDs().isEmpty());
    EXPECT_EQ(hub->stops, 1);

    // The attempt that was under way completes; its descriptor is closed and not recorded.
    std::unique_ptr<DeviceEnd> late = acceptNewestAttempt();
    EXPECT_TRUE(late->waitForClose());
    EXPECT_TRUE(server->connectedDeviceIDs().isEmpty());
    // Direct requests made after stopping must not reach the hub either. Draining the loop gives a
    // wrongly queued attempt the chance to appear.
    server->enqueueConnectToUSBPeerWithDeviceID(8);
    server->connectToUSBPeerWithDeviceID(8);
    tovratest::drainEventLoop();
    EXPECT_EQ(hub->attempts.size(), 2);

    tovratest::LogCapture log;
    socket->sendPacket(message(QStringLiteral("/late")));
    EXPECT_EQ(log.messages(TLogLevel::Error), QStringList{QStringLiteral("Error: OrvOSCOverUSBSocket could not send data; no channel available.")});
    EXPECT_FALSE(socket->isConnected());
    EXPECT_FALSE(socket->connect());
}

// The real hub with no daemon to reach: attempts fail and nothing hangs. The socket
// address points at a path that does not exist, so no real daemon is asked.
TEST(OrvUsbmuxdHubTest, WithoutADaemonAttemptsFail)
{
    // qgetenv returns an empty array for a variable that is unset as well as for one that is
    // empty, so whether it was set is asked separately.
    const QByteArray saved = qgetenv("USBMUXD_SOCKET_ADDRESS");
    const bool hadSaved = qEnvironmentVariableIsSet("USBMUXD_SOCKET_ADDRESS");
    qputenv("USBMUXD_SOCKET_ADDRESS", "UNIX:/nonexistent/tovra-test-usbmuxd");
    {
        // The block ends the hub before the variable is put back, so this hub never runs with the
        // machine's own setting.
        OrvUsbmuxdHub hub;
        // Stays empty until the completion runs, which tells a missing answer apart from a
        // success.
        std::optional<bool> failed;
        hub.connectToDevice(1, 53535, [&](OrvResult<int> result) {
            failed = !result.has_value();
            // A success hands over an open descriptor, and the receiver has to close it.
            if (result) {
                ::close(*result);
            }
        });
        EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return failed.has_value(); }));
        EXPECT_EQ(failed, true);
    }
    if (hadSaved) {
        qputenv("USBMUXD_SOCKET_ADDRESS", saved);
    } else {
        qunsetenv("USBMUXD_SOCKET_ADDRESS");
    }
}

}  // namespace
