// The output patch as outside programs drive it: OSC over UDP on loopback to the
// remote-control server, which hands /settings/audio/... to the workspace's audio
// output settings and on to the patch.
#include "OutputPatchFixture.h"

#include "core/OrvEnvironment.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "remote/OSCAccessSettings.h"
#include "remote/TovraOSCActor.h"
#include "remote/TovraOSCWorkspace.h"
#include "remote/TovraServer.h"
#include "remote/TovraServerHost.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateController.h"
#include "state/StateUndoManager.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace patchtest;

namespace {

// The workspace's own table as far as these requests go: "settings/audio" leads to the
// audio output settings.
class SettingsOnlyHandler : public TovraOSCHandler {
public:
    explicit SettingsOnlyHandler(std::shared_ptr<AudioCueSettingsController> settings) : m_settings(std::move(settings)) {}
    const TovraOSCMethodTable& oscMethods() const override
    {
        // A function-local static is built on the first call and then shared by each handler of
        // this class, so the returned reference stays valid after the call ends. The table holds
        // nothing but the "settings" namespace; telling "audio" from other parts is left to
        // oscActorsForMethod().
        static const TovraOSCMethodTable table(nullptr, {TovraOSCMethod::namespaceWithKey(text("settings"))});
        return table;
    }
    QList<TovraOSCActorPtr> oscActorsForMethod(const TovraOSCMethodPtr&, TovraOSCMethodParams& params,
                                               const std::shared_ptr<TovraOSCHandler>&) override
    {
        // The key index stands on "settings" here, so the part after it decides. An address such
        // as /settings/video finds no actors and gets an empty list.
        if (params.addressPartAtIndex(params.keyIndex() + 1) != text("audio")) {
            return {};
        }
        // Steps over both "settings" and "audio". For /settings/audio/patchID/X/level the settings
        // object then starts at "patchID", as if the address began there. Without the step it
        // would look up "settings" in its own table.
        params.setKeyIndex(params.keyIndex() + 2);
        return TovraOSCActor::oscActorsFromTarget(m_settings, params);
    }

private:
    std::shared_ptr<AudioCueSettingsController> m_settings;
};

class PatchWorkspace : public TovraOSCWorkspace {
public:
    // Only the handler and the access settings are ready after construction. The state controller
    // and the port are public fields that SetUp() fills in before the server is told of this
    // workspace.
    explicit PatchWorkspace(std::shared_ptr<AudioCueSettingsController> settings)
        : handler(std::make_shared<SettingsOnlyHandler>(std::move(settings))), access(this)
    {
        // Clients without a passcode may do everything.
        access.setCanViewForEntryAt(0, true);
        access.setCanEditForEntryAt(0, true);
        access.setCanControlForEntryAt(0, true);
    }
    QString uniqueID() const override { return text("W1"); }
    bool allowsRemoteOSCConnections() const override { return access.allowRemoteConnections(); }
    std::optional<RemoteAccessMask> oscAccessMaskForPasscode(const QString& passcode) const override
    {
        // An unknown passcode gives no mask at all, which a caller can tell apart from an entry
        // whose mask grants nothing.
        const auto entry = access.passcodeEntryWithPasscode(passcode);
        return entry ? std::optional(entry->accessMask()) : std::nullopt;
    }
    quint16 oscListenerPort() const override { return port; }
    const OSCAccessSettings* oscAccessSettings() const override { return &access; }
    std::shared_ptr<TovraOSCHandler> oscHandler() override { return handler; }
    std::shared_ptr<StateController> oscStateController() override { return state; }

    std::shared_ptr<SettingsOnlyHandler> handler;
    OSCAccessSettings access;
    std::shared_ptr<StateController> state;
    // Stays 0 until SetUp() copies in the port that the server reports after initializeOSC().
    quint16 port = 0;
};

class OutputPatchOSCLoopback : public OutputPatchTest {
protected:
    void SetUp() override
    {
        OutputPatchTest::SetUp();
        // A second manual clock, apart from the one the base fixture gives the settings. Moving it
        // forward controls when changes are recorded for undo without also running the patch
        // notifications.
        commits = std::make_shared<statetest::ManualDelayedCalls>();
        state = StateController::create(commits);
        container->setServer(true);
        state->setContainer(container);
        settings->setStateController(state);
        // The ceiling in dB for device output levels. It is why a request for 12 dB on /level/0/2
        // reads back as 6 in the examples.
        settings->setMaxVolume(6);
        makePlayingPatch();
        // The workspace turns undo on for its settings collections once they exist.
        state->enableSingleUndoManagerForStateCollectionNamed(AudioOutputPatch::collectionName());
        // Closes the undo loop: a transaction on the patch collection goes to this subscriber,
        // which hands it to the settings, and they put the old levels back into the patch. The
        // fixture keeps the subscriber in a field so that it lives as long as the test.
        undoApplier = std::make_shared<PaneSubscriber>(settings.get());
        state->subscribe(undoApplier, AudioOutputPatch::collectionName());
        patch->setCueOutputNames({{text("3"), text("Sub")}});

        // Port 0 lets the system choose a free port. The bind has to come before the server
        // settings are filled in, because udpReplyPort is read from the bound socket; an unbound
        // socket would report 0.
        socket.bind(QHostAddress::LocalHost, 0);
        TovraServerSettings serverSettings;
        serverSettings.oscPort = 0;
        serverSettings.plainTextPort = 0;
        serverSettings.udpReplyPort = socket.localPort();
        serverSettings.duplicateMessageTimeout = 0.1;
        // The lambda reads the field on each call, so the server sees time move only when send()
        // adds to wallTime. A step of 1.0 against a timeout of 0.1 keeps two equal requests in a
        // row from counting as duplicates.
        serverSettings.wallClock = [this] { return wallTime; };
        server = TovraServer::create(&host, serverSettings);
        server->initializeOSC();
        workspace = std::make_unique<PatchWorkspace>(settings);
        workspace->state = state;
        // Known only once initializeOSC() has run, since the settings asked for port 0. State and
        // port are both in place before the workspace is added as a listener.
        workspace->port = server->defaultOSCPort();
        server->addOSCListenerForWorkspace(workspace.get());
        // The tests wait for an answer to requests that set something as well as to those that
        // ask, so this comes first. It also shows that the path from socket to server and back
        // works before a test relies on it.
        ASSERT_EQ(ask(text("/alwaysReply"), {1}).value(text("status")), text("ok"));
    }
    void TearDown() override
    {
        // The server was given a plain pointer to the workspace, so the listeners go while the
        // workspace still exists. OSC is shut down before the base class lets go of the settings
        // and the patch that requests would reach.
        server->removeOSCListenersForWorkspace(workspace.get());
        server->teardownOSC();
        OutputPatchTest::TearDown();
    }

    // Addresses the patch by its ID and not by its name, so the prefix still fits after an example
    // has renamed the patch.
    QString prefix() const { return text("/settings/audio/patchID/") + patch->uniqueID(); }
    // Each request comes a second after the one before, past the duplicate filter.
    QList<QVariantMap> send(const QString& address, const QVariantList& args, int replies)
    {
        wallTime += 1.0;
        socket.writeDatagram(OrvOSCMessage::messageWithAddressPattern(address, args)->packetData(), QHostAddress::LocalHost,
                             server->defaultOSCPort());
        QList<QVariantMap> payloads;
        // Stops at the expected count and does not drain the socket. A reply beyond that count
        // would be read as the answer to the next request, so the count given by the caller has to
        // be exact.
        while (payloads.size() < replies) {
            // When the wait runs out, the list comes back shorter than asked for, and the caller
            // finds the missing replies by its size.
            if (!tovratest::runEventLoopUntil([&] { return socket.hasPendingDatagrams(); })) {
                break;
            }
            const OrvOSCMessagePtr reply = OrvOSCParser::parseOscMessageData(socket.receiveDatagram().data());
            // A datagram that does not parse, or has other than one argument, is passed over
            // without counting, and the loop goes on waiting.
            if (reply != nullptr && reply->arguments().size() == 1) {
                // The single argument is JSON text. Text that is not a JSON object turns into an
                // empty map, which still counts as a reply but has no "status" and so fails the
                // status check.
                payloads.append(QJsonDocument::fromJson(reply->arguments().first().toString().toUtf8()).object().toVariantMap());
            }
        }
        return payloads;
    }
    // No answer gives an empty map. Its "status" is then an invalid value that equals neither "ok"
    // nor "error", so a lost reply fails the caller's comparison.
    QVariantMap ask(const QString& address, const QVariantList& args = {})
    {
        const QList<QVariantMap> payloads = send(address, args, 1);
        return payloads.isEmpty() ? QVariantMap() : payloads.first();
    }
    // Reads the stored level, not the live one, and turns the linear gain into dB. Row 0 holds the
    // device output levels and column 0 the main levels of the cue outputs, in the same order as
    // /level/row/column.
    double storedDb(std::uint64_t row, std::uint64_t column) const
    {
        return settings->audioUtilities()->linearToDb(patch->levels()->initialLevelEntryAtRow(row, column).level());
    }

    std::shared_ptr<statetest::ManualDelayedCalls> commits;
    std::shared_ptr<StateController> state;
    // What the workspace does for its settings panes: the pane hears its collection.
    class PaneSubscriber : public StateChangeSubscriber {
    public:
        explicit PaneSubscriber(AudioCueSettingsController* pane) : m_pane(pane) {}
        QString name() const override { return text("audio settings"); }
        void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
        {
            m_pane->handleCollection(collection, transaction);
        }

    private:
        AudioCueSettingsController* m_pane;
    };
    std::shared_ptr<PaneSubscriber> undoApplier;
    std::shared_ptr<statetest::FakeContainer> container = std::make_shared<statetest::FakeContainer>(text("W1"), text("Show"));
    QUdpSocket socket;
    // Declared before the server, which gets its address, so that it is destroyed after the
    // server.
    TovraServerHost host;
    double wallTime = 1000.0;
    std::shared_ptr<TovraServer> server;
    std::unique_ptr<PatchWorkspace> workspace;
};

// One request and what its replies say; the check looks at the patch afterwards.
struct Example {
    const char* address;  // relative to the patch; "" is the patch itself
    QVariantList args;
    const char* status;
    // Left null when the data of the reply does not matter; the status is checked either way.
    std::function<void(const QVariant& data)> data = nullptr;
    // An address with a pattern is answered once for each match, so such a row has to state its
    // count.
    int replies = 1;
};

// Levels are kept as linear gains, so a dB value makes a round trip through the conversion and may
// come back slightly off. Hence the tolerance.
std::function<void(const QVariant&)> isDb(double expected)
{
    return [expected](const QVariant& data) { EXPECT_NEAR(data.toDouble(), expected, 0.001); };
}
// Compares exactly. JSON need not return a number as an int, but QVariant compares numeric types
// by value, so 128 still matches.
std::function<void(const QVariant&)> is(const QVariant& expected)
{
    return [expected](const QVariant& data) { EXPECT_EQ(data, expected); };
}

TEST_F(OutputPatchOSCLoopback, EveryExampleIsAnsweredAsThePatchSays)
{
    OrvEnvironment::setLogLevel(1);
    const Example examples[] = {
        // A crosspoint set by its arguments, read back in dB.
        {"/level", {1, 2, -6}, "ok"},
        {"/level/1/2", {}, "ok", isDb(-6)},
        // The live routing alone, until the routing is reset.
        {"/level/1/2/live", {-12}, "ok"},
        {"/level/1/2", {}, "ok", isDb(-6)},
        {"/level/1/2/live", {}, "ok", isDb(-12)},
        {"/routing/reset", {}, "ok"},
        {"/level/1/2/live", {}, "ok", isDb(-6)},
        // Relative steps: crosspoints stop at 0 dB, device outputs rise to the maximum.
        {"/level/1/2/+", {3}, "ok"},
        {"/level/1/2", {}, "ok", isDb(-3)},
        {"/level/1/2/+", {3}, "ok"},
        {"/level/1/2/+", {3}, "ok"},
        {"/level/1/2", {}, "ok", isDb(0)},
        {"/level/0/2/+", {3}, "ok"},
        {"/level/0/2", {}, "ok", isDb(3)},
        {"/level/0/2", {12}, "ok"},
        {"/level/0/2", {}, "ok", isDb(6)},
        // A level that is not a number, or a step without one, is refused: never silence.
        {"/level/1/2", {text("loud")}, "error"},
        {"/level/1/2/-", {}, "error"},
        {"/level/1/2", {}, "ok", isDb(0)},
        {"/level/129/1", {}, "error"},
        {"/level/x/1", {}, "error"},
        {"/level/1/2/3", {-6}, "error"},
        // Patterns and names: every cue output and the main level, then one by its name.
        {"/level/*/main", {-10}, "ok", nullptr, 13},
        {"/level/0/0", {}, "ok", isDb(-10)},
        {"/level/12/0", {}, "ok", isDb(-10)},
        {"/level/Sub/0", {}, "ok", isDb(-10)},
        // Mutes and solos of device outputs.
        {"/mute", {3}, "ok", is(false)},
        {"/mute", {3, 1}, "ok"},
        {"/mute/3", {}, "ok", is(true)},
        {"/mute/3/toggle", {}, "ok"},
        {"/mute/3", {}, "ok", is(false)},
        {"/mute/4", {true}, "ok"},
        {"/mute/5", {1}, "ok"},
        {"/muteChannels", {}, "ok", is(QVariantList{4, 5})},
        {"/mute/clear", {}, "ok"},
        {"/muteChannels", {}, "ok", is(QVariantList{})},
        {"/mute/0", {}, "error"},
        {"/solo/2", {1}, "ok"},
        {"/soloChannels", {}, "ok", is(QVariantList{2})},
        {"/routing", {}, "ok", is(QVariantList{1, 2})},  // 1 reaches output 2 at 0 dB
        {"/solo/clear", {}, "ok"},
        // The cue-output count is clamped; a name must be a string.
        {"/cueOutputChannels", {300}, "ok"},
        {"/cueOutputChannels", {}, "ok", is(128)},
        {"/cueOutputChannels", {12}, "ok"},
        {"/name", {5}, "error"},
        {"/name", {text("Mains")}, "ok"},
        {"/name", {}, "ok", is(text("Mains"))},
        {"/uniqueID", {}, "ok", is(patch->uniqueID())},
        {"", {}, "ok", [this](const QVariant& data) {
             const QVariantMap dictionary = data.toMap();
             EXPECT_EQ(dictionary.value(text("uniqueID")), patch->uniqueID());
             // The dictionary gives a display name made of the patch name, the device name and its
             // 8 outputs, while patch->name() remains plain "Mains".
             EXPECT_EQ(dictionary.value(text("name")), text("Mains - Studio Interface - (8 Out)"));
             // Holds because the rows above put the count back to 12 after 300 had been clamped to
             // 128.
             EXPECT_EQ(dictionary.value(text("cueOutputChannels")), 12);
         }},
        {"/reset", {}, "ok"},
    };
    for (const Example& example : examples) {
        const QString address = prefix() + text(example.address);
        SCOPED_TRACE(address.toStdString() + " " + QVariant(example.args).toString().toStdString());
        const QList<QVariantMap> replies = send(address, example.args, example.replies);
        // Ends the test at the first missing reply. Later rows depend on this one, and a reply
        // that came late would be taken for the answer to the next row.
        ASSERT_EQ(replies.size(), example.replies);
        for (const QVariantMap& reply : replies) {
            EXPECT_EQ(reply.value(text("status")).toString(), text(example.status));
            if (example.data) {
                example.data(reply.value(text("data")));
            }
        }
    }
    OrvEnvironment::setLogLevel(0);

    // The levels reached the patch as the replies said; the live level matches the stored one.
    EXPECT_NEAR(storedDb(0, 2), 6, 0.001);
    EXPECT_NEAR(storedDb(5, 0), -10, 0.001);
    EXPECT_TRUE(patch->hasInitialLevels());
    EXPECT_EQ(patch->name(), text("Mains"));
    // The patch list of the settings, by name as well as by ID.
    const QVariantMap list = ask(text("/settings/audio/patchList"));
    ASSERT_EQ(list.value(text("data")).toList().size(), 1);
    EXPECT_EQ(list.value(text("data")).toList().first().toMap().value(text("uniqueID")), patch->uniqueID());
    // The "patch" route finds by name what "patchID" finds by ID, and depends on the rename to
    // "Mains" in the table above. A name that no patch has is answered with an error.
    EXPECT_NEAR(ask(text("/settings/audio/patch/Mains/level/0/2")).value(text("data")).toDouble(), 6, 0.001);
    EXPECT_EQ(ask(text("/settings/audio/patch/Nobody/level/0/2")).value(text("status")), text("error"));
}

TEST_F(OutputPatchOSCLoopback, ABurstOfRemoteLevelsReachesTheDeviceAtOnceAndIsOneUndoStep)
{
    const QString address = prefix() + text("/level/1/1");
    // Three requests for one crosspoint, with the commit clock standing still throughout. The last
    // value, -6 dB, is a gain of 10^(-6/20), about 0.501.
    for (const int db : {-20, -12, -6}) {
        EXPECT_EQ(ask(address, {db}).value(text("status")), text("ok"));
    }
    // Outputs count from 0 here and from 1 in addresses, so this is device output 1. The feed
    // plays 1.0, so the sample equals the gain itself.
    EXPECT_NEAR(settled(0), 0.501, 0.001) << "the device plays the last level before anything is recorded";
    // Nothing recorded until 0.3 s after the last request, then one step.
    const StateCollectionPtr collection = state->stateCollectionNamed(AudioOutputPatch::collectionName());
    ASSERT_NE(collection, nullptr);
    ASSERT_NE(collection->undoManager(), nullptr);
    EXPECT_EQ(collection->undoManager()->stateUndoCount(), 0u);
    commits->advance(std::chrono::milliseconds(300));
    EXPECT_EQ(collection->undoManager()->stateUndoCount(), 1u);
    // The undone level travels through the PaneSubscriber to the settings and the patch. The two
    // checks below look at both ends: the stored level is 0 dB again, and the device plays a gain
    // of 1.0.
    ASSERT_TRUE(collection->undoManager()->undo());
    EXPECT_NEAR(storedDb(1, 1), 0, 0.001) << "undo brings back the level before the burst";
    EXPECT_NEAR(settled(0), 1.0, 0.001);
}

}  // namespace
