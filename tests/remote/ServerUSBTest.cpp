// OSC over USB as a mobile device speaks it to the server: text frames in, replies back
// on the same channel, through a stand-in for the device multiplexing service.
#include "ServerTestSupport.h"
#include "remote/TovraOSCOverUSBListener.h"
#include "support/FakeUSBHub.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace servertest;

namespace {

// Each test gets a real TovraServer whose USB side is a FakeHub. The test holds the state behind
// that hub, so it plays the multiplexing service itself: it announces devices through
// hub->observer and answers the server's connection attempts from hub->attempts.
class ServerUSBTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TovraServerSettings settings;
        // Port 0 leaves the choice to the system, so a run never collides with a port already in
        // use.
        settings.oscPort = 0;
        settings.plainTextPort = 0;
        settings.duplicateMessageTimeout = 0.1;
        settings.wallClock = [this] { return wallTime; };
        // The server owns the hub it gets here, but the state behind it is shared, so a test can
        // still look at it after the server has let its hub go. The counter shows how often a hub
        // was asked for.
        settings.usbHub = [this] {
            ++hubsMade;
            return std::make_unique<tovratest::FakeHub>(hub);
        };
        server = TovraServer::create(&host, settings);
        server->initializeOSC();
        show.server = server;
        // The device sends no passcode, so the entry for clients without one needs the rights to
        // view, edit and control.
        show.openToAll();
    }
    void TearDown() override
    {
        // The reset below drops just the fixture's reference, as show.server holds another until
        // show is destroyed. It is teardownOSC that ends the listening here.
        server->teardownOSC();
        server.reset();
    }

    // The device attached and its channel open.
    std::unique_ptr<tovratest::DeviceEnd> attach(std::uint32_t deviceID)
    {
        // Counted before the device is announced, so that an attempt left from an earlier device
        // is not taken for this one's.
        const qsizetype before = hub->attempts.size();
        hub->observer->deviceAttached(deviceID);
        EXPECT_TRUE(tovratest::runEventLoopUntil([&] { return hub->attempts.size() > before; }));
        // An ASSERT cannot be used in a function that returns a value, so the failure is noted
        // above and the caller asserts on the null.
        if (hub->attempts.size() <= before) {
            return nullptr;
        }
        return tovratest::acceptAttempt(hub->attempts.last());
    }

    // The next text frame the device receives, as a message; none when none came.
    OrvOSCMessagePtr nextReply(tovratest::DeviceEnd& device)
    {
        // The payload's size stands in the header, so the header has to be complete before it is
        // known how much more to wait for.
        if (!device.waitForBytes(qsizetype(OrvUSBFrame::headerSize))) {
            return nullptr;
        }
        // This points into the receive buffer, so the fields are read before the next wait, which
        // may let the buffer grow and move.
        const auto* header = reinterpret_cast<const uchar*>(device.received.constData());
        EXPECT_EQ(qFromBigEndian<quint32>(header), OrvUSBFrame::version);
        EXPECT_EQ(qFromBigEndian<quint32>(header + 4), OrvUSBFrame::textFrameType);
        EXPECT_EQ(qFromBigEndian<quint32>(header + 8), 0u);
        // The size leaves out the header: a payload of 20 bytes makes a frame of headerSize + 20.
        const auto size = qsizetype(qFromBigEndian<quint32>(header + 12));
        if (!device.waitForBytes(qsizetype(OrvUSBFrame::headerSize) + size)) {
            return nullptr;
        }
        const QByteArray payload = device.received.mid(qsizetype(OrvUSBFrame::headerSize), size);
        // Only this frame is taken out, so the start of a following one stays for the next call.
        device.received.remove(0, qsizetype(OrvUSBFrame::headerSize) + size);
        const std::optional<QString> text = OrvUSBFrame::readTextPayload(payload);
        EXPECT_TRUE(text.has_value());
        return text ? OrvOSCMessage::messageWithString(*text, QLocale::c()) : nullptr;
    }

    // This and the members down to hubsMade are declared before the server and the show, so they
    // are destroyed after them and the server's callbacks never outlive what they use.
    std::shared_ptr<tovratest::FakeHubState> hub = std::make_shared<tovratest::FakeHubState>();
    TovraServerHost host;
    double wallTime = 1000.0;
    int hubsMade = 0;
    std::shared_ptr<TovraServer> server;
    ShowWorkspace show{QStringLiteral("W1"), QStringLiteral("Show")};
};

TEST_F(ServerUSBTest, ADeviceRunsTheShowAndItsRepliesComeBackOverUSB)
{
    // No OSC port: the workspace still hears its USB devices.
    show.port = 0;
    EXPECT_FALSE(server->addOSCListenerForWorkspace(&show));
    ASSERT_NE(server->oscOverUSBListener(), nullptr);
    EXPECT_EQ(server->oscOverUSBListener()->subscribedWorkspaces(), QList<TovraOSCWorkspace*>{&show});
    EXPECT_EQ(server->oscOverUSBListener()->port(), 0);

    const std::unique_ptr<tovratest::DeviceEnd> device = attach(7);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(hub->attempts.last().port, OrvUSBPeerServer::devicePort);

    device->sendText(QStringLiteral("/go"));
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return show.gos == 1; }));

    // The clock moves only by hand; a step of 1 is well past the duplicate timeout of 0.1.
    wallTime += 1;
    device->sendText(QStringLiteral("/cue/1/name"));
    const OrvOSCMessagePtr reply = nextReply(*device);
    ASSERT_NE(reply, nullptr);
    // The reply's address is the one that was sent with /reply in front, while the payload names
    // the full path with the workspace.
    EXPECT_EQ(reply->addressPattern(), QStringLiteral("/reply/cue/1/name"));
    EXPECT_EQ(payloadOf(reply), (QVariantMap{{QStringLiteral("address"), QStringLiteral("/workspace/W1/cue/1/name")},
                                             {QStringLiteral("status"), QStringLiteral("ok")},
                                             {QStringLiteral("workspace_id"), QStringLiteral("W1")},
                                             {QStringLiteral("data"), QStringLiteral("Intro")}}));

    // The device is one client, known by its USB socket, and goes with its channel.
    ASSERT_EQ(server->recentClientRecords().size(), 1);
    EXPECT_EQ(server->recentClientRecords().first()->socket()->host(), QStringLiteral("USB"));
    // The port of a USB socket is the device's ID, the 7 given to attach.
    EXPECT_EQ(server->recentClientRecords().first()->socket()->port(), 7);
    hub->observer->deviceDetached(7);
    server->pruneClients();
    EXPECT_TRUE(server->recentClientRecords().isEmpty());
}

TEST_F(ServerUSBTest, AWorkspaceLeavesTheUSBListenerWithItsOSCListenersAndACollaboratorsCopyNeverJoins)
{
    show.port = 0;
    server->addOSCListenerForWorkspace(&show);
    ShowWorkspace copy{QStringLiteral("W2"), QStringLiteral("Copy")};
    copy.remote = true;
    server->addOSCListenerForWorkspace(&copy);
    EXPECT_EQ(server->oscOverUSBListener()->subscribedWorkspaces(), QList<TovraOSCWorkspace*>{&show});

    server->removeOSCListenersForWorkspace(&show);
    EXPECT_TRUE(server->oscOverUSBListener()->subscribedWorkspaces().isEmpty());

    // Unsubscribed, a device's message still reaches the server, but no workspace.
    const std::unique_ptr<tovratest::DeviceEnd> device = attach(3);
    ASSERT_NE(device, nullptr);
    device->sendText(QStringLiteral("/go"));
    // Nothing should come, so a passing run waits the full 200 ms.
    EXPECT_FALSE(tovratest::runEventLoopUntil([&] { return show.gos > 0; }, std::chrono::milliseconds(200)));
}

TEST_F(ServerUSBTest, ThereIsOnlyEverOneUSBListener)
{
    const auto first = server->oscOverUSBListener();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(server->addOSCOverUSBListener(), first);
    EXPECT_EQ(hubsMade, 1);

    tovratest::LogCapture log;
    EXPECT_EQ(TovraOSCOverUSBListener::listenerForPort(53535), nullptr);
    EXPECT_EQ(TovraOSCOverUSBListener::listenerForPort(0), nullptr);
    // Both calls are refused whatever port they name, and each logs the error once, hence two
    // equal lines.
    EXPECT_EQ(log.messages(TLogLevel::Error),
              QStringList(2, QStringLiteral("Error: Cannot create OSC listener. Only one USB listener can exist at a time.")));
}

TEST_F(ServerUSBTest, TearingDownStopsWatchingForDevicesAndClosesTheirChannels)
{
    const std::unique_ptr<tovratest::DeviceEnd> device = attach(9);
    ASSERT_NE(device, nullptr);
    // Without this check the null observer after the teardown would prove nothing.
    ASSERT_NE(hub->observer, nullptr);
    // TearDown calls teardownOSC again on the same server, so it has to bear a second call.
    server->teardownOSC();
    EXPECT_EQ(server->oscOverUSBListener(), nullptr);
    EXPECT_EQ(hub->observer, nullptr);
    EXPECT_TRUE(device->waitForClose());
}

}  // namespace
