#include "app/RemoteControlRunner.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace tovratest;

namespace {

QString text(const char* latin1) { return QString::fromLatin1(latin1); }
// Reply fields as text, so that failures read plainly.
std::string field(const QVariantMap& payload, const char* key) { return payload.value(text(key)).toString().toStdString(); }
std::string str(const QString& value) { return value.toStdString(); }

// The runner serving a workspace of four long wait cues whose "No Passcode" entry may
// only view, with passcodes for every other mix of rights; the test's UDP client sits on
// the runner's reply port. Cue 1 runs from the launch GO, so the playhead is on cue 2.
class RemoteControlEndToEnd : public ::testing::Test {
protected:
    static QList<RemotePasscode> defaultPasscodes()
    {
        return {{QString(), RemoteAccess::viewMask},
                {text("1234"), RemoteAccess::viewMask | RemoteAccess::editMask | RemoteAccess::controlMask},
                {text("2468"), RemoteAccess::viewMask | RemoteAccess::controlMask},
                {text("1357"), RemoteAccess::viewMask | RemoteAccess::editMask},
                {text("0420"), RemoteAccess::editMask}};
    }

    void serve(const QList<RemotePasscode>& passcodes = defaultPasscodes())
    {
        ASSERT_TRUE(home.isValid());
        OrvError error;
        const auto written = writeRemoteWorkspace(home.filePath(text("Remote.tovra5")), 4, passcodes, &error);
        ASSERT_TRUE(written) << error.message().toStdString();
        file = *written;
        runner = std::make_unique<HeadlessRunnerProcess>(home.path());
        ASSERT_TRUE(runner->start(udp.port(), file.path)) << runner->log().toStdString();
        udp.setServerPort(runner->oscPort);
    }

    QString workspaceAddress(const QString& rest) const { return QStringLiteral("/workspace/") + file.uniqueID + rest; }
    QString cueIDAddress(int number, const QString& rest) const { return QStringLiteral("/cue_id/") + file.cueIDs.at(number - 1) + rest; }

    // The payload of the reply to a request from the UDP client; empty when none came.
    QVariantMap ask(const QString& address, const QVariantList& arguments = {})
    {
        const auto reply = udp.request(address, arguments);
        return reply ? reply->payload() : QVariantMap();
    }
    // Connects with the passcode, waiting out the attempt limit: a passcode that grants
    // nothing leaves the attempts counted so far. The number and its text are the same
    // passcode, and alternating them keeps the retries from being taken for duplicates.
    QVariantMap connectThroughLimit(const QVariant& passcode)
    {
        const QVariant other = passcode.typeId() == QMetaType::QString ? QVariant(passcode.toString().toInt())
                                                                       : QVariant(QStringLiteral("%1").arg(passcode.toInt(), 4, 10, QLatin1Char('0')));
        QVariantMap payload;
        for (int attempt = 0; attempt < 100000; ++attempt) {
            payload = ask(text("/connect"), {attempt % 2 == 0 ? passcode : other});
            if (field(payload, "status") != "denied") {
                break;
            }
        }
        return payload;
    }
    // A client with full rights that hears replies to successes without data too.
    void connectWithFullRights()
    {
        ASSERT_EQ(field(ask(text("/connect"), {text("1234")}), "data"), "ok:view|edit|control");
        ASSERT_EQ(field(ask(text("/alwaysReply"), {1}), "status"), "ok");
    }

    QTemporaryDir home;
    RemoteWorkspaceFile file;
    UdpRemoteClient udp;
    std::unique_ptr<HeadlessRunnerProcess> runner;
};

TEST_F(RemoteControlEndToEnd, PasscodesGrantTheirRightsAndAViewOnlyClientCannotGo)
{
    serve();
    // Without a passcode the client gets the "No Passcode" rights: view.
    QVariantMap payload = ask(text("/connect"));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_EQ(field(payload, "data"), "ok:view");
    EXPECT_EQ(field(payload, "workspace_id"), str(file.uniqueID));
    EXPECT_EQ(field(payload, "address"), str(workspaceAddress(text("/connect"))));
    ASSERT_EQ(field(ask(text("/alwaysReply"), {1}), "status"), "ok");

    payload = ask(text("/go"));
    EXPECT_EQ(field(payload, "status"), "denied");
    EXPECT_FALSE(payload.contains(text("data")));
    EXPECT_EQ(ask(text("/cue/2/isRunning")).value(text("data")), false) << "a refused GO fired the list";

    // Each passcode grants exactly its rights: stopping a cue needs control, writing its
    // pre-wait needs edit, and neither works without view.
    struct Case {
        QVariant passcode;
        double preWait;
        const char* connected;
        const char* stopStatus;
        const char* preWaitStatus;
    };
    const Case cases[] = {
        {text("2468"), 1.0, "ok:view|control", "ok", "denied"},
        {text("1357"), 2.0, "ok:view|edit", "denied", "ok"},
        {text("0420"), 3.0, "ok:", "denied", "denied"},
        // A whole number is the passcode written with four digits.
        {1234, 4.0, "ok:view|edit|control", "ok", "ok"},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.passcode.toString().toStdString());
        EXPECT_EQ(field(connectThroughLimit(entry.passcode), "data"), entry.connected);
        EXPECT_EQ(field(ask(text("/cue/4/stop")), "status"), entry.stopStatus);
        EXPECT_EQ(field(ask(text("/cue/4/preWait"), {entry.preWait}), "status"), entry.preWaitStatus);
    }
    EXPECT_EQ(ask(text("/cue/4/preWait")).value(text("data")).toDouble(), 4.0) << "a refused write changed the cue";

    payload = ask(text("/go"));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_TRUE(runner->waitForLog(text("Triggered 2 "))) << runner->log().toStdString();
    EXPECT_EQ(ask(text("/cue/2/isRunning")).value(text("data")), true);

    // A wrong passcode is refused and takes back the rights of the one before.
    payload = connectThroughLimit(text("9999"));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_EQ(field(payload, "data"), "badpass");
    EXPECT_EQ(field(ask(text("/go")), "status"), "denied");
    EXPECT_EQ(runner->countInLog(text("Triggered 3 ")), 0);
}

TEST_F(RemoteControlEndToEnd, CuesAreStartedStoppedReadAndWrittenByNumberIDAndPattern)
{
    serve();
    connectWithFullRights();

    QVariantMap payload = ask(text("/cue/3/start"));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_EQ(field(payload, "address"), str(workspaceAddress(text("/cue/3/start"))));
    EXPECT_TRUE(runner->waitForLog(text("Triggered 3 "))) << runner->log().toStdString();
    EXPECT_EQ(ask(cueIDAddress(3, text("/isRunning"))).value(text("data")), true);

    payload = ask(cueIDAddress(3, text("/stop")));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_EQ(field(payload, "workspace_id"), str(file.uniqueID));
    EXPECT_EQ(ask(text("/cue/3/isRunning")).value(text("data")), false);

    // A reply with data carries exactly the payload keys, with the method's own address.
    payload = ask(text("/cue/2/name"));
    EXPECT_EQ(payload.keys(), (QStringList{text("address"), text("data"), text("status"), text("workspace_id")})) << payload.size();
    EXPECT_EQ(field(payload, "workspace_id"), str(file.uniqueID));
    EXPECT_EQ(field(payload, "address"), str(workspaceAddress(text("/cue/2/name"))));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_EQ(field(payload, "data"), "Wait 2");
    EXPECT_EQ(field(ask(cueIDAddress(4, text("/number"))), "data"), "4");

    EXPECT_EQ(field(ask(text("/cue/2/name"), {text("Overture")}), "status"), "ok");
    EXPECT_EQ(field(ask(cueIDAddress(2, text("/name"))), "data"), "Overture");

    // A pattern over numbers (one character: not the list, which has none) answers once
    // per matching cue, each with its own address.
    udp.send(text("/cue/?/name"));
    std::vector<std::string> names;
    for (int heard = 0; heard < 4; ++heard) {
        const auto reply = udp.take(text("/reply/cue/?/name"));
        ASSERT_TRUE(reply) << "only " << heard << " replies to the pattern";
        names.push_back(field(reply->payload(), "address") + '=' + field(reply->payload(), "data"));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{str(workspaceAddress(text("/cue/1/name=Wait 1"))), str(workspaceAddress(text("/cue/2/name=Overture"))),
                                               str(workspaceAddress(text("/cue/3/name=Wait 3"))), str(workspaceAddress(text("/cue/4/name=Wait 4")))}));

    // A pattern that sets: both cues take the name; the others keep theirs.
    udp.send(text("/cue/[34]/name"), {text("Finale")});
    EXPECT_TRUE(udp.take(text("/reply/cue/[34]/name")));
    EXPECT_EQ(field(ask(text("/cue/3/name")), "data"), "Finale");
    EXPECT_EQ(field(ask(text("/cue/4/name")), "data"), "Finale");
    EXPECT_EQ(field(ask(text("/cue/1/name")), "data"), "Wait 1");

    // The workspace is reached by its unique ID too; the reply keeps the request's address.
    const auto byID = udp.request(workspaceAddress(text("/cue/1/number")));
    ASSERT_TRUE(byID);
    EXPECT_EQ(field(byID->payload(), "data"), "1");
}

TEST_F(RemoteControlEndToEnd, ClientsThatAskForUpdatesHearOneUpdatePerChangedCue)
{
    serve();
    connectWithFullRights();
    EXPECT_EQ(field(ask(text("/updates"), {1}), "status"), "ok");
    EXPECT_EQ(ask(text("/updates")).value(text("data")), true);
    // A client that asked for updates but never addressed the workspace hears none.
    TcpRemoteClient stranger;
    ASSERT_TRUE(stranger.connectTo(runner->oscPort));
    stranger.send(text("/updates"), {1});

    // One message renames three cues; each changed cue is reported once.
    udp.send(text("/cue/[1-3]/name"), {text("Renamed")});
    const QString prefix = QStringLiteral("/update/workspace/") + file.uniqueID + QStringLiteral("/cue_id/");
    for (int number = 1; number <= 3; ++number) {
        EXPECT_TRUE(udp.take(prefix + file.cueIDs.at(number - 1))) << "no update for cue " << number;
    }
    // A later change of another cue closes the first batch: whatever that batch sent is
    // heard before this update.
    EXPECT_EQ(field(ask(text("/cue/4/name"), {text("Last")}), "status"), "ok");
    ASSERT_TRUE(udp.take(prefix + file.cueIDs.at(3)));
    for (const HeardMessage& message : udp.heard()) {
        EXPECT_FALSE(message.address.startsWith(QStringLiteral("/update/"))) << "a second update: " << str(message.address);
    }

    // Starting a cue changes its status, which is reported too.
    EXPECT_EQ(field(ask(text("/cue/3/start")), "status"), "ok");
    EXPECT_TRUE(udp.take(prefix + file.cueIDs.at(2)));

    // The stranger's replies come on its connection in order, after anything sent before.
    EXPECT_TRUE(stranger.request(text("/version")));
    for (const HeardMessage& message : stranger.heard()) {
        EXPECT_FALSE(message.address.startsWith(QStringLiteral("/update/"))) << str(message.address);
    }
}

TEST_F(RemoteControlEndToEnd, ListeningClientsHearThePlaybackEventsOfTheCuesThatFire)
{
    serve();
    connectWithFullRights();
    EXPECT_EQ(field(ask(text("/listen")), "status"), "ok");

    // GO fires cue 2: the event with all four values, then each value on its own.
    EXPECT_EQ(field(ask(text("/go")), "status"), "ok");
    const QVariantList cue2{text("2"), text("Wait 2"), file.cueIDs.at(1), text("Wait")};
    const QString events = QStringLiteral("/tovra/event/workspace");
    for (const QString& event : {QStringLiteral("/go"), QStringLiteral("/cue/start")}) {
        SCOPED_TRACE(str(event));
        const auto all = udp.take(events + event);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->arguments, cue2);
        const char* details[] = {"/number", "/name", "/uniqueID", "/type"};
        for (qsizetype index = 0; index < 4; ++index) {
            const auto detail = udp.take(events + event + text(details[index]));
            ASSERT_TRUE(detail) << details[index];
            EXPECT_EQ(detail->arguments, QVariantList{cue2.at(index)}) << details[index];
        }
    }

    // Only what is listened to: the stop of a cue, with its number alone.
    EXPECT_EQ(field(ask(text("/ignore")), "status"), "ok");
    EXPECT_EQ(field(ask(text("/listen/cue/stop/number")), "status"), "ok");
    udp.clear();
    EXPECT_EQ(field(ask(cueIDAddress(2, text("/stop"))), "status"), "ok");
    const auto stopped = udp.take(events + text("/cue/stop/number"));
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->arguments, QVariantList{text("2")});
    EXPECT_TRUE(udp.request(text("/version")));
    for (const HeardMessage& message : udp.heard()) {
        EXPECT_FALSE(message.address.startsWith(events)) << "not listened to: " << str(message.address);
    }

    // "cue" needs "start" or "stop".
    EXPECT_EQ(field(ask(text("/listen/cue")), "status"), "error");
}

TEST_F(RemoteControlEndToEnd, ATcpClientIsAClientOfItsOwnWithRepliesInSlipFramesOnItsConnection)
{
    serve();
    TcpRemoteClient tcp;
    ASSERT_TRUE(tcp.connectTo(runner->oscPort));
    QVariantMap payload = tcp.request(text("/connect"), {text("1234")}).value_or(HeardMessage{}).payload();
    EXPECT_EQ(field(payload, "data"), "ok:view|edit|control");
    EXPECT_EQ(field(payload, "workspace_id"), str(file.uniqueID));
    EXPECT_EQ(field(tcp.request(text("/alwaysReply"), {1}).value_or(HeardMessage{}).payload(), "status"), "ok");

    // The UDP client did not connect: its rights stay those of "No Passcode".
    EXPECT_EQ(field(ask(text("/go")), "status"), "denied");
    EXPECT_EQ(field(tcp.request(text("/go")).value_or(HeardMessage{}).payload(), "status"), "ok");
    EXPECT_TRUE(runner->waitForLog(text("Triggered 2 "))) << runner->log().toStdString();

    // Bytes that need escaping travel both ways: the float 1.5 holds an END byte and the
    // name's Arabic letter an ESC byte.
    const QString name = QString::fromUtf8("\xDB\x80 Finale");
    EXPECT_EQ(field(tcp.request(text("/cue/3/preWait"), {1.5f}).value_or(HeardMessage{}).payload(), "status"), "ok");
    EXPECT_EQ(field(tcp.request(text("/cue/3/name"), {name}).value_or(HeardMessage{}).payload(), "status"), "ok");
    EXPECT_EQ(tcp.request(text("/cue/3/preWait")).value_or(HeardMessage{}).payload().value(text("data")).toDouble(), 1.5);
    EXPECT_EQ(field(tcp.request(text("/cue/3/name")).value_or(HeardMessage{}).payload(), "data"), str(name));

    // A frame that is no OSC is dropped; the next frame on the connection is answered.
    tcp.sendRaw(TcpRemoteClient::slipFrame(QByteArray("not osc at all")) + TcpRemoteClient::slipFrame(QByteArray(9, char(0xFF))));
    EXPECT_TRUE(tcp.request(text("/version")));

    // Once the connection closes, the UDP client is still served.
    tcp.close();
    EXPECT_FALSE(ask(text("/version")).isEmpty());
}

TEST_F(RemoteControlEndToEnd, APlainTextGoFiresTheListAndUnreadableTextIsDropped)
{
    // Plain text has no sender to answer and no passcode: "No Passcode" must control.
    serve({{QString(), RemoteAccess::viewMask | RemoteAccess::controlMask}});
    EXPECT_EQ(field(ask(text("/connect")), "data"), "ok:view|control");
    EXPECT_EQ(field(ask(text("/alwaysReply"), {1}), "status"), "ok");
    EXPECT_EQ(field(ask(text("/listen/go/number")), "status"), "ok");
    EXPECT_EQ(field(ask(text("/listen/cue/start/number")), "status"), "ok");
    const QString goEvent = text("/tovra/event/workspace/go/number");

    udp.sendPacket(QByteArray("/go"), runner->plainTextPort);
    auto fired = udp.take(goEvent);
    ASSERT_TRUE(fired);
    EXPECT_EQ(fired->arguments, QVariantList{text("2")});

    // Text with an odd number of quotes is refused; a binary packet is read up to its
    // first zero byte, so only its address arrives.
    udp.sendPacket(QByteArray("/cue/4/name \"Half"), runner->plainTextPort);
    EXPECT_TRUE(runner->waitForLog(text("Unable to parse"))) << runner->log().toStdString();
    udp.sendPacket(OrvOSCMessage::messageWithAddressPattern(text("/cue/4/start"), {text("ignored")})->packetData(), runner->plainTextPort);
    EXPECT_TRUE(udp.take([](const HeardMessage& message) {
        return message.address == text("/tovra/event/workspace/cue/start/number") && message.arguments == QVariantList{text("4")};
    }));
    EXPECT_EQ(field(ask(text("/cue/4/name")), "data"), "Wait 4");
}

TEST_F(RemoteControlEndToEnd, MalformedRequestsAreAnsweredWithErrorsOrDroppedAndTheShowGoesOn)
{
    serve();
    connectWithFullRights();

    // Requests the server understands enough to refuse, each answered on its own address.
    struct Case {
        const char* address;
        QVariantList arguments;
        const char* replyAddress;
    };
    const Case refused[] = {
        {"/udpReplyPort", {text("soon")}, "/reply/udpReplyPort"},
        {"/udpReplyPort", {70000}, "/reply/udpReplyPort"},
        {"/alwaysReply", {QByteArray("blob")}, "/reply/alwaysReply"},
        {"/cue/1/preWait", {text("later")}, "/reply/cue/1/preWait"},
        {"/replyFormat", {text("/reply #data")}, "/reply/replyFormat"},
        {"/workspace", {}, "/reply/workspace"},
        {"/", {}, "/reply/"},
        {"/cue/99/start", {}, "/reply/cue/99/start"},
        {"/no/such/method", {}, "/reply/no/such/method"},
    };
    for (const Case& entry : refused) {
        SCOPED_TRACE(entry.address);
        udp.send(text(entry.address), entry.arguments);
        const auto reply = udp.take(text(entry.replyAddress));
        ASSERT_TRUE(reply);
        EXPECT_EQ(field(reply->payload(), "status"), "error");
        EXPECT_FALSE(reply->payload().contains(text("data")));
    }

    // Packets that are no request at all are dropped without an answer: bytes that are no
    // OSC, a message cut short, a bundle whose element runs past its end, and a datagram
    // of the largest size UDP carries.
    QByteArray truncated = OrvOSCMessage::messageWithAddressPattern(text("/cue/1/name"), {text("Lost")})->packetData();
    truncated.chop(4);
    QByteArray bundle("#bundle\0", 8);
    bundle.append(QByteArray(8, '\0')).append(QByteArray::fromHex("0000ffff")).append("/go\0", 4);
    for (const QByteArray& packet : {QByteArray("hello"), truncated, bundle, QByteArray(65507, char(0xFF))}) {
        udp.sendPacket(packet);
    }
    // A long but well-formed request is served like any other.
    EXPECT_EQ(field(ask(text("/cue/2/notes"), {QString(60000, QLatin1Char('n'))}), "status"), "ok");
    EXPECT_EQ(field(ask(text("/cue/2/name")), "data"), "Wait 2");

    // A flood of a few thousand datagrams, good and bad mixed, neither stops nor stalls
    // the runner: a request after it is answered. The sets are silent, so that replies do
    // not flood the client in turn; a request that the full socket dropped is asked again
    // in the other form (the same message twice in a row would be taken for a duplicate).
    udp.send(text("/alwaysReply"), {0});
    EXPECT_EQ(ask(text("/alwaysReply")).value(text("data")), false);
    for (int index = 0; index < 3000; ++index) {
        udp.send(QStringLiteral("/cue/1/notes"), {index});
        udp.sendPacket(QByteArray::number(index));
    }
    std::optional<HeardMessage> after;
    for (int attempt = 0; attempt < 6 && !after; ++attempt) {
        const QString address = attempt % 2 == 0 ? text("/cue/1/number") : cueIDAddress(1, text("/number"));
        udp.send(address);
        after = udp.take([&](const HeardMessage& message) { return message.address == QStringLiteral("/reply") + address; }, std::chrono::seconds(5));
    }
    ASSERT_TRUE(after);
    EXPECT_EQ(field(after->payload(), "data"), "1");
    EXPECT_TRUE(runner->isRunning());
    EXPECT_EQ(runner->countInLog(text("Triggered 1 ")), 1) << "the show restarted";
    EXPECT_TRUE(runner->terminate()) << runner->log().toStdString();
}

}  // namespace

namespace {

// The reply payload of a request from a TCP client; empty when none came.
QVariantMap askOver(TcpRemoteClient& client, const QString& address, const QVariantList& arguments = {})
{
    const auto reply = client.request(address, arguments);
    return reply ? reply->payload() : QVariantMap();
}

TEST_F(RemoteControlEndToEnd, AWaitCuesPostWaitIsItsDurationForReadingAndWriting)
{
    serve();
    connectWithFullRights();
    EXPECT_EQ(ask(text("/cue/3/postWait")).value(text("data")).toDouble(), 600.0);
    EXPECT_EQ(field(ask(text("/cue/3/postWait"), {12.5}), "status"), "ok");
    EXPECT_EQ(ask(text("/cue/3/duration")).value(text("data")).toDouble(), 12.5);
    EXPECT_EQ(ask(text("/cue/3/postWait")).value(text("data")).toDouble(), 12.5);
    // A relative change starts from the value the cue really has.
    EXPECT_EQ(field(ask(text("/cue/3/postWait/+"), {2.5}), "status"), "ok");
    EXPECT_EQ(ask(text("/cue/3/duration")).value(text("data")).toDouble(), 15.0);
}

TEST_F(RemoteControlEndToEnd, EveryMoveOfThePlaybackPositionIsAnEventAndAnUpdateAtOnce)
{
    serve();
    connectWithFullRights();
    ASSERT_EQ(field(ask(text("/updates"), {1}), "status"), "ok");
    ASSERT_EQ(field(ask(text("/listen/playhead")), "status"), "ok");
    ASSERT_EQ(field(ask(text("/listen/playhead/number")), "status"), "ok");
    const QString event = text("/tovra/event/workspace/playhead");
    const QString update = QStringLiteral("/update/workspace/") + file.uniqueID + QStringLiteral("/cueList/") + file.cueListID +
                           QStringLiteral("/playbackPosition");

    struct Move {
        const char* address;
        QVariantList arguments;
        int newPosition;
    };
    const Move moves[] = {
        {"/go", {}, 3},
        {"/playhead", {text("1")}, 1},
        {"/playhead/next", {}, 2},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.address);
        udp.send(text(move.address), move.arguments);
        const QString id = file.cueIDs.at(move.newPosition - 1);
        const auto all = udp.take(event);
        ASSERT_TRUE(all);
        EXPECT_EQ(all->arguments, (QVariantList{QString::number(move.newPosition), QStringLiteral("Wait %1").arg(move.newPosition), id, text("Wait")}));
        const auto number = udp.take(event + text("/number"));
        ASSERT_TRUE(number);
        EXPECT_EQ(number->arguments, QVariantList{QString::number(move.newPosition)});
        const auto position = udp.take(update);
        ASSERT_TRUE(position);
        EXPECT_EQ(position->arguments, QVariantList{id});
    }
}

TEST_F(RemoteControlEndToEnd, BadAddressesAndAddressesOfNoWorkspaceAreAnsweredWithoutAWorkspace)
{
    serve();
    connectWithFullRights();
    for (const char* address : {"/", "/workspace/NO-SUCH/cue/1/name", "/workspace/NO-SUCH/go"}) {
        SCOPED_TRACE(address);
        udp.send(text(address));
        const auto reply = udp.take(QStringLiteral("/reply") + text(address));
        ASSERT_TRUE(reply);
        EXPECT_EQ(field(reply->payload(), "status"), "error");
        EXPECT_EQ(field(reply->payload(), "address"), address);
        EXPECT_FALSE(reply->payload().contains(text("workspace_id")));
    }
}

TEST_F(RemoteControlEndToEnd, AWorkspaceClosedToRemoteControlIsNotOnThePortItShares)
{
    ASSERT_TRUE(home.isValid());
    OrvError error;
    const auto open = writeRemoteWorkspace(home.filePath(text("Open.tovra5")), 2, defaultPasscodes(), &error);
    ASSERT_TRUE(open) << error.message().toStdString();
    const auto closed = writeRemoteWorkspace(home.filePath(text("Closed.tovra5")), 2, defaultPasscodes(), &error, false);
    ASSERT_TRUE(closed) << error.message().toStdString();
    file = *open;
    runner = std::make_unique<HeadlessRunnerProcess>(home.path());
    ASSERT_TRUE(runner->start(udp.port(), {open->path, closed->path}, false)) << runner->log().toStdString();
    udp.setServerPort(runner->oscPort);

    QVariantMap payload = ask(text("/cue/1/name"));
    EXPECT_EQ(field(payload, "status"), "ok");
    EXPECT_EQ(field(payload, "workspace_id"), str(open->uniqueID));
    // Addressed by its ID, the closed workspace is no candidate either.
    payload = ask(QStringLiteral("/workspace/") + closed->uniqueID + QStringLiteral("/cue/1/name"));
    EXPECT_EQ(field(payload, "status"), "error");
    EXPECT_FALSE(payload.contains(text("workspace_id")));
    ASSERT_TRUE(udp.request(text("/version")));
    for (const HeardMessage& message : udp.heard()) {
        ADD_FAILURE() << "a second reply: " << str(message.address) << ' ' << field(message.payload(), "workspace_id");
    }
}

TEST_F(RemoteControlEndToEnd, WithoutWorkspacesTheRunnerWaitsAndAnswersWorkspaceRequestsWithErrors)
{
    ASSERT_TRUE(home.isValid());
    runner = std::make_unique<HeadlessRunnerProcess>(home.path());
    ASSERT_TRUE(runner->start(udp.port(), QStringList{}, false)) << runner->log().toStdString();
    udp.setServerPort(runner->oscPort);
    EXPECT_TRUE(runner->waitForLog(text("No workspace files given: waiting for remote control"))) << runner->log().toStdString();

    for (const char* address : {"/cue/1/start", "/go", "/connect"}) {
        SCOPED_TRACE(address);
        const auto reply = udp.request(text(address));
        ASSERT_TRUE(reply);
        EXPECT_EQ(field(reply->payload(), "status"), "error");
        EXPECT_EQ(field(reply->payload(), "address"), address);
        EXPECT_FALSE(reply->payload().contains(text("workspace_id")));
    }
    EXPECT_EQ(field(ask(text("/version")), "status"), "ok");
    EXPECT_TRUE(runner->terminate()) << runner->log().toStdString();
}

// A client that guesses passcodes gains nothing from what it puts between its guesses:
// connects without a passcode, with a passcode that grants nothing, from another port.
TEST_F(RemoteControlEndToEnd, ABruteForceClientIsHeldBackByTheAttemptLimitWhateverItInterleaves)
{
    serve();
    TcpRemoteClient guesser;
    ASSERT_TRUE(guesser.connectTo(runner->oscPort));
    const auto status = [](const QVariantMap& payload) { return field(payload, "status"); };
    // Connects again until the limit lets one through (a refused connect is not
    // counted), varying the form so that no two are taken for duplicates.
    const auto connectOnceHeard = [&](const QVariantList& forms) {
        QVariantMap payload;
        for (int attempt = 0; attempt < 100000 && status(payload) != "ok"; ++attempt) {
            const QVariant form = forms.at(attempt % forms.size());
            payload = askOver(guesser, text("/connect"), form.isValid() ? QVariantList{form} : QVariantList{});
            if (payload.isEmpty()) {
                return payload;
            }
        }
        return payload;
    };

    EXPECT_EQ(field(askOver(guesser, text("/connect"), {text("1111")}), "data"), "badpass");
    EXPECT_EQ(status(askOver(guesser, text("/connect"), {text("2222")})), "denied");

    // "No Passcode" grants view, but says nothing about the passcodes guessed.
    EXPECT_EQ(field(connectOnceHeard({QVariant(), text("")}), "data"), "ok:view");
    EXPECT_EQ(status(askOver(guesser, text("/connect"), {text("3333")})), "denied");

    // A passcode without view grants nothing either.
    EXPECT_EQ(field(connectOnceHeard({text("0420"), 420}), "data"), "ok:");
    EXPECT_EQ(status(askOver(guesser, text("/connect"), {text("4444")})), "denied");
    // Retrying it is never limited, and still lifts nothing.
    EXPECT_EQ(field(askOver(guesser, text("/connect"), {420}), "data"), "ok:");
    EXPECT_EQ(status(askOver(guesser, text("/connect"), {text("5555")})), "denied");

    // Another connection, and a UDP port, of the same host share the limit.
    TcpRemoteClient second;
    ASSERT_TRUE(second.connectTo(runner->oscPort));
    EXPECT_EQ(status(askOver(second, text("/connect"), {text("6666")})), "denied");
    EXPECT_EQ(status(ask(text("/connect"), {text("7777")})), "denied");
}

TEST_F(RemoteControlEndToEnd, PlainTextSendersHaveRecordsOfTheirOwnAndNoPasscodeIsLogged)
{
    serve();
    connectWithFullRights();
    QUdpSocket connected;
    QUdpSocket stranger;
    ASSERT_TRUE(connected.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(stranger.bind(QHostAddress::LocalHost, 0));
    const auto sendText = [&](QUdpSocket& socket, const char* line) {
        socket.writeDatagram(QByteArray(line), QHostAddress::LocalHost, runner->plainTextPort);
    };
    sendText(connected, "/connect 1234");
    // The stranger on the same host holds only "No Passcode" rights: view, no GO.
    sendText(stranger, "/go");
    sendText(connected, "/go");
    EXPECT_TRUE(runner->waitForLog(text("Triggered 2 "))) << runner->log().toStdString();
    EXPECT_EQ(ask(text("/cue/2/isRunning")).value(text("data")), true);
    EXPECT_EQ(ask(text("/cue/3/isRunning")).value(text("data")), false) << "the stranger's GO fired";

    // A connect line that cannot be read is logged without its passcode.
    sendText(connected, "/connect \"7q3z");
    sendText(connected, "/workspace/x/connect 86420 \"");
    EXPECT_TRUE(runner->waitForLog(text("Unable to parse [/workspace/x/connect (arguments not shown)]"))) << runner->log().toStdString();
    EXPECT_TRUE(runner->log().contains(text("Unable to parse [/connect (arguments not shown)]"))) << runner->log().toStdString();
    EXPECT_FALSE(runner->log().contains(text("7q3z")));
    EXPECT_FALSE(runner->log().contains(text("86420")));
}

// Junk arriving faster than the runner's threads take it waits in the kernel's buffer
// instead of pushing the valid requests beside it out.
TEST_F(RemoteControlEndToEnd, RequestsAmongAJunkFloodAreStillAnswered)
{
    serve();
    connectWithFullRights();
    QUdpSocket junk;
    ASSERT_TRUE(junk.bind(QHostAddress::LocalHost, 0));
    const QByteArray noise(120, char(0xA5));
    constexpr int requests = 100;
    for (int index = 0; index < requests; ++index) {
        for (int burst = 0; burst < 40; ++burst) {
            junk.writeDatagram(noise, QHostAddress::LocalHost, runner->oscPort);
        }
        udp.send(QStringLiteral("/cue/%1/name").arg(index % 4 + 1));
        udp.send(QStringLiteral("/cue/%1/number").arg(index % 4 + 1));
    }
    int answered = 0;
    while (udp.take([](const HeardMessage& message) { return message.address.startsWith(QStringLiteral("/reply/cue/")); }, std::chrono::seconds(5))) {
        ++answered;
    }
    EXPECT_EQ(answered, 2 * requests);
    EXPECT_TRUE(runner->isRunning());
}

TEST_F(RemoteControlEndToEnd, TcpConnectionsAreCappedInNumber)
{
    serve();
    std::vector<std::unique_ptr<TcpRemoteClient>> held;
    for (int index = 0; index < 64; ++index) {
        held.push_back(std::make_unique<TcpRemoteClient>());
        ASSERT_TRUE(held.back()->connectTo(runner->oscPort));
        ASSERT_FALSE(askOver(*held.back(), text("/version")).isEmpty()) << "connection " << index;
    }
    TcpRemoteClient refused;
    ASSERT_TRUE(refused.connectTo(runner->oscPort));
    EXPECT_TRUE(refused.waitForClosedByPeer());
    EXPECT_TRUE(runner->waitForLog(text("64 connections are open already"))) << runner->log().toStdString();
    // Another request than the one before: on a fast machine the same one again would
    // come within the duplicate window and be dropped as the duplicate it is.
    EXPECT_FALSE(askOver(*held.front(), text("/workspaces")).isEmpty());
    // A place that comes free is taken by the next peer, once the runner has seen the
    // closing (a peer that comes before that is refused, and tries again).
    held.back()->close();
    held.pop_back();
    std::unique_ptr<TcpRemoteClient> next;
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        next = std::make_unique<TcpRemoteClient>();
        ASSERT_TRUE(next->connectTo(runner->oscPort));
        next->send(text("/version"));
        served = next->take([](const HeardMessage& message) { return message.address == QStringLiteral("/reply/version"); },
                            std::chrono::seconds(2))
                     .has_value();
    }
    EXPECT_TRUE(served);
    held.clear();
    // What the connections may buffer together is tested on the server itself, with a
    // small limit and both sides of every connection in the test's hands.
}

TEST_F(RemoteControlEndToEnd, APeerSendingSizePrefixedFramesIsToldOnceThatSlipIsExpected)
{
    serve();
    TcpRemoteClient peer;
    ASSERT_TRUE(peer.connectTo(runner->oscPort));
    const QByteArray packet = OrvOSCMessage::messageWithAddressPattern(text("/version"), {})->packetData();
    QByteArray size(4, '\0');
    qToBigEndian<quint32>(quint32(packet.size()), size.data());
    peer.sendRaw(size + packet + size + packet);
    EXPECT_TRUE(runner->waitForLog(text("expects SLIP-framed OSC over TCP"))) << runner->log().toStdString();
    // The runner goes on serving, and says it once per connection.
    EXPECT_FALSE(ask(text("/version")).isEmpty());
    peer.sendRaw(size + packet);
    EXPECT_FALSE(ask(text("/cue/1/number")).isEmpty());
    // SLIP peers, with frames ended only or begun and ended, are not taken for it.
    TcpRemoteClient slip;
    ASSERT_TRUE(slip.connectTo(runner->oscPort));
    slip.sendRaw(TcpRemoteClient::slipFrame(OrvOSCMessage::messageWithAddressPattern(text("/cue/2/number"), {})->packetData()).mid(1));
    EXPECT_TRUE(slip.take(text("/reply/cue/2/number")));
    EXPECT_FALSE(askOver(slip, text("/version")).isEmpty());
    EXPECT_EQ(runner->countInLog(text("expects SLIP-framed OSC over TCP")), 1);
}

}  // namespace
