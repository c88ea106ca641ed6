// The server driven as outside clients drive it: UDP and TCP on loopback, replies on
// "/reply/...", updates, playback events, passcodes and malformed input.
#include "ServerTestSupport.h"
#include "osc/OrvOSCParser.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

using namespace servertest;
using namespace std::chrono_literals;

namespace {

// Runs a real server, one UDP client and one workspace for each test. The two clocks belong to the
// fixture and move only when a test moves them: wallTime drives the duplicate filter and hostTime
// the limit on connect attempts.
class ServerLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override { fixture.open(show); }

    quint16 port() const { return fixture.server->defaultOSCPort(); }
    // Sends and waits for the reply on the expected address; the payload or empty.
    QVariantMap ask(UdpClient& from, const QString& address, const QVariantList& args = {})
    {
        // One request, one reply. A missing reply gives an empty map, so a caller's comparison
        // fails instead of dereferencing null.
        from.send(port(), address, args);
        const OrvOSCMessagePtr reply = from.next();
        if (reply == nullptr) {
            return {};
        }
        // The reply repeats the address as sent, so "/cue/1/name" is answered on
        // "/reply/cue/1/name" even though the payload names the full workspace address. EXPECT is
        // used because ASSERT cannot return from a function with a result.
        EXPECT_EQ(reply->addressPattern(), QStringLiteral("/reply") + address);
        return payloadOf(reply);
    }
    // Past the duplicate filter's window.
    void later() { fixture.wallTime += 1.0; }

    // Declared before the fixture, which is constructed with this client's port; members are
    // initialized in declaration order.
    UdpClient client;
    ServerFixture fixture{client.port()};
    ShowWorkspace show{QStringLiteral("W1"), QStringLiteral("Show")};
};

TEST_F(ServerLoopbackTest, AClientConnectsWithItsPasscodeAndRunsTheShow)
{
    // Without a passcode the "No Passcode" entry applies, which grants nothing.
    EXPECT_EQ(ask(client, QStringLiteral("/connect")).value(QStringLiteral("data")), QStringLiteral("ok:"));
    later();
    // Being connected is not enough: the request is answered, but as denied, and the cue must stay
    // stopped.
    EXPECT_EQ(ask(client, QStringLiteral("/cue/1/start")).value(QStringLiteral("status")), QStringLiteral("denied"));
    EXPECT_FALSE(show.cues[0]->running);
    later();
    // Connecting without a passcode counted as an attempt, and proved nothing: the next
    // passcode waits out the limit.
    EXPECT_EQ(ask(client, QStringLiteral("/connect"), {QStringLiteral("9999")}).value(QStringLiteral("status")), QStringLiteral("denied"));
    later();
    // Both clocks have to move: the wall clock because the same message is sent again, the host
    // clock because of the attempt limit. The answer changes from status "denied", where the
    // passcode was not judged, to data "badpass", where it was.
    fixture.hostTime += 1'000'000'000;
    EXPECT_EQ(ask(client, QStringLiteral("/connect"), {QStringLiteral("9999")}).value(QStringLiteral("data")), QStringLiteral("badpass"));
    later();
    // The wrong guess was an attempt too, so the right passcode has to wait as well.
    fixture.hostTime += 1'000'000'000;
    const QVariantMap connected = ask(client, QStringLiteral("/connect"), {show.fullPasscode()});
    EXPECT_EQ(connected.value(QStringLiteral("data")), QStringLiteral("ok:view|edit|control"));
    EXPECT_EQ(connected.value(QStringLiteral("workspace_id")), QStringLiteral("W1"));

    // Successes without data are silent until the client asks for every reply.
    client.send(port(), QStringLiteral("/go"));
    // With no reply to wait for, the workspace's counter shows that the request has arrived.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return show.gos == 1; }));
    EXPECT_TRUE(client.quiet());
    later();
    EXPECT_EQ(ask(client, QStringLiteral("/alwaysReply"), {1}).value(QStringLiteral("status")), QStringLiteral("ok"));
    later();
    const QVariantMap go = ask(client, QStringLiteral("/workspace/W1/go"));
    // Compares the whole map, which also proves that a success without data carries no "data" key.
    EXPECT_EQ(go, (QVariantMap{{QStringLiteral("address"), QStringLiteral("/workspace/W1/go")},
                               {QStringLiteral("status"), QStringLiteral("ok")},
                               {QStringLiteral("workspace_id"), QStringLiteral("W1")}}));
    EXPECT_EQ(show.gos, 2);

    later();
    const QVariantMap name = ask(client, QStringLiteral("/cue/1/name"));
    // The request named no workspace, yet the payload gives the address in full.
    EXPECT_EQ(name, (QVariantMap{{QStringLiteral("address"), QStringLiteral("/workspace/W1/cue/1/name")},
                                 {QStringLiteral("status"), QStringLiteral("ok")},
                                 {QStringLiteral("workspace_id"), QStringLiteral("W1")},
                                 {QStringLiteral("data"), QStringLiteral("Intro")}}));
    later();
    // The reply is not inspected, but ask takes it off the socket; left there, it would be read as
    // the answer to the next request.
    ask(client, QStringLiteral("/cue/2/name"), {QStringLiteral("Rain")});
    EXPECT_EQ(show.cues[1]->name, QStringLiteral("Rain"));
    later();
    // Picks the cue by its unique ID, C12, where the other requests use its number, 12.
    ask(client, QStringLiteral("/cue_id/C12/start"));
    EXPECT_TRUE(show.cues[2]->running);
    later();
    // The prepend makes this "/workspace/Show/cue/12/stop", so the workspace is addressed by its
    // name instead of its ID.
    ask(client, QStringLiteral("/Show/cue/12/stop").prepend(QStringLiteral("/workspace")));
    EXPECT_FALSE(show.cues[2]->running);

    // A wildcard selects every cue, and each answers.
    later();
    client.send(port(), QStringLiteral("/cue/*/number"));
    // The numbers are collected as they arrive, so the comparison also fixes the order of the
    // replies.
    QStringList numbers;
    for (int i = 0; i < 3; ++i) {
        numbers.append(payloadOf(client.next()).value(QStringLiteral("data")).toString());
    }
    EXPECT_EQ(numbers, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("12")}));
}

TEST_F(ServerLoopbackTest, TCPClientsAreAnsweredOnTheirConnection)
{
    show.openToAll();
    QTcpSocket tcp;
    tcp.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(tcp.waitForConnected(5000));
    // TCP is a byte stream without message boundaries, so the packet is SLIP-framed.
    tcp.write(OrvOSCParser::slipEncode(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/cue/2/name"), {})->packetData()));
    QByteArray received;
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] {
        received.append(tcp.readAll());
        // The reply may come in pieces. A frame opens and closes with the end byte, so the size
        // check keeps a lone opening byte from passing as a complete frame.
        return received.size() > 2 && received.endsWith(OrvOSCParser::slipEnd);
    }));
    // Drops the opening and closing end bytes: of 50 received bytes, the 48 from index 1 on go to
    // the parser.
    const OrvOSCMessagePtr reply = OrvOSCParser::parseOscMessageData(received.mid(1, received.size() - 2));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->addressPattern(), QStringLiteral("/reply/cue/2/name"));
    EXPECT_EQ(payloadOf(reply).value(QStringLiteral("data")), QStringLiteral("Storm"));
    // Nothing went to the UDP reply port.
    EXPECT_TRUE(client.quiet());
}

TEST_F(ServerLoopbackTest, SubscribedClientsGetOneUpdatePerChangedCueAndThePlaybackEventsTheyChose)
{
    ask(client, QStringLiteral("/connect"), {show.fullPasscode()});
    later();
    // Sent without waiting, since a success without data gets no reply. The argument-less
    // "/updates" below does return data and confirms the subscription.
    client.send(port(), QStringLiteral("/updates"), {1});
    later();
    ASSERT_EQ(ask(client, QStringLiteral("/updates")).value(QStringLiteral("data")), true);
    // Ten changes to the same cue in a row must merge into one update. The quiet check after the
    // first update would catch a second.
    for (int i = 0; i < 10; ++i) {
        show.cues[1]->name = QStringLiteral("n%1").arg(i);
        fixture.server->notifyOSCClientsOfChangesToCue(&show, QStringLiteral("C2"));
    }
    // Checked before the client waits for its message, while the merged update is still pending.
    EXPECT_TRUE(fixture.server->updateClientRecordsScheduled());
    const OrvOSCMessagePtr update = client.next();
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(update->addressPattern(), QStringLiteral("/update/workspace/W1/cue_id/C2"));
    EXPECT_TRUE(client.quiet());

    later();
    client.send(port(), QStringLiteral("/listen/go/number"));
    later();
    client.send(port(), QStringLiteral("/listen/cue/start"));
    // The listen requests are silent too, so the client's record is polled until both
    // subscriptions are in it. Sending GO earlier could lose the event. The empty check guards the
    // call to first().
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return !fixture.server->recentClientRecords().isEmpty() &&
                                                          fixture.server->recentClientRecords().first()->playbackEventsForWorkspaceID(QStringLiteral("W1")).size() == 2; }));
    later();
    client.send(port(), QStringLiteral("/go"));
    // Messages are read in order, so the next one being the "/listen/go/number" event also shows
    // that nothing else was sent before it.
    const OrvOSCMessagePtr event = client.next();
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->addressPattern(), QStringLiteral("/tovra/event/workspace/go/number"));
    EXPECT_EQ(event->arguments(), (QVariantList{QStringLiteral("1")}));
    later();
    client.send(port(), QStringLiteral("/cue/12/start"));
    const OrvOSCMessagePtr started = client.next();
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->addressPattern(), QStringLiteral("/tovra/event/workspace/cue/start"));
    EXPECT_EQ(started->arguments(), (QVariantList{QStringLiteral("12"), QStringLiteral("Finale"), QStringLiteral("C12"), QStringLiteral("Memo")}));
    // Starting the cue must bring the one chosen event and no further message.
    EXPECT_TRUE(client.quiet());
}

TEST_F(ServerLoopbackTest, MalformedRequestsGetTheirErrorOrAreDroppedAndTheServerKeepsServing)
{
    show.openToAll();
    EXPECT_EQ(ask(client, QStringLiteral("/")).value(QStringLiteral("status")), QStringLiteral("error"));
    later();
    EXPECT_EQ(ask(client, QStringLiteral("/workspace/W1")).value(QStringLiteral("status")), QStringLiteral("error"));
    later();
    // Text in place of a number is refused, and so is 70000 below, as a port cannot exceed 65535.
    EXPECT_EQ(ask(client, QStringLiteral("/udpReplyPort"), {QStringLiteral("seventy")}).value(QStringLiteral("status")), QStringLiteral("error"));
    later();
    EXPECT_EQ(ask(client, QStringLiteral("/udpReplyPort"), {70000}).value(QStringLiteral("status")), QStringLiteral("error"));
    later();
    // A read-only value given an argument.
    EXPECT_EQ(ask(client, QStringLiteral("/cue/1/number"), {5}).value(QStringLiteral("status")), QStringLiteral("error"));
    later();
    // No method of the workspace knows this address.
    EXPECT_EQ(ask(client, QStringLiteral("/no/such/thing")).value(QStringLiteral("status")), QStringLiteral("error"));
    // Garbage, a message truncated mid-argument and an oversized datagram are dropped.
    client.sendRaw(port(), QByteArray("\x01\x02garbage", 9));
    // The address takes 12 bytes with its padding and the type tags take 4, so 18 bytes end two
    // bytes into the string argument.
    client.sendRaw(port(), OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/cue/1/name"), {QStringLiteral("long text")})->packetData().left(18));
    // Still small enough for one UDP datagram, so it can be sent whole and it is up to the server
    // to drop it.
    client.sendRaw(port(), QByteArray(60000, '/'));
    // One wait covers the three bad datagrams, since a reply to any of them would break the
    // silence.
    EXPECT_TRUE(client.quiet());
    // A flood: the server drops what it must and answers afterwards.
    for (int i = 0; i < 2000; ++i) {
        // Each message has a different argument, so the requests are not repeats of one another.
        client.send(port(), QStringLiteral("/cue/1/name"), {QStringLiteral("x%1").arg(i)});
    }
    // Some of the flood must get through: the name starts as "Intro" and changes to an "x" name
    // once a request is handled.
    ASSERT_TRUE(tovratest::runEventLoopUntil([&] { return show.cues[0]->name.startsWith(u'x'); }));
    // The condition is never true, so this runs the event loop for the full 300 ms and lets late
    // traffic arrive. The result is ignored on purpose.
    tovratest::runEventLoopUntil([] { return false; }, 300ms);
    // Empties the socket, so that the next reply read belongs to "/version" and not to the flood.
    while (client.socket.hasPendingDatagrams()) {
        client.socket.receiveDatagram();
    }
    later();
    EXPECT_EQ(ask(client, QStringLiteral("/version")).value(QStringLiteral("status")), QStringLiteral("ok"));
}

TEST_F(ServerLoopbackTest, ClientsOnOneHostHaveRecordsOfTheirOwnButShareTheirConnectAttempts)
{
    // Clients without a passcode may look, and ask for their replies on their own port.
    show.settings.setCanViewForEntryAt(0, true);
    UdpClient other;
    UdpClient third;
    // The fixture was given the first client's port for replies, so each further program has to
    // name its own or its answers would arrive there.
    for (UdpClient* program : {&other, &third}) {
        program->send(port(), QStringLiteral("/udpReplyPort"), {program->port()});
    }
    ask(client, QStringLiteral("/connect"), {show.fullPasscode()});
    // The second program on this host has no passcode and so no rights.
    EXPECT_EQ(ask(other, QStringLiteral("/cue/1/start")).value(QStringLiteral("status")), QStringLiteral("denied"));
    // Three programs share one host address, so the records must be told apart by more than the
    // host.
    ASSERT_EQ(fixture.server->recentClientRecords().size(), 3);

    // Wrong guesses from two ports of one host count against the host.
    const QString wrong = show.fullPasscode() == QStringLiteral("1111") ? QStringLiteral("2222") : QStringLiteral("1111");
    const QString wrongToo = show.fullPasscode() == QStringLiteral("3333") ? QStringLiteral("4444") : QStringLiteral("3333");
    EXPECT_EQ(ask(other, QStringLiteral("/connect"), {wrong}).value(QStringLiteral("data")), QStringLiteral("badpass"));
    // This is the third program's first guess, yet it is held back as "denied" because of the
    // other program's attempt just before.
    EXPECT_EQ(ask(third, QStringLiteral("/connect"), {wrongToo}).value(QStringLiteral("status")), QStringLiteral("denied"));
    // The host clock ends the wait for the next attempt, and the wall clock lets the identical
    // message past the duplicate filter.
    fixture.hostTime += 300'000'000;
    later();
    EXPECT_EQ(ask(third, QStringLiteral("/connect"), {wrongToo}).value(QStringLiteral("data")), QStringLiteral("badpass"));
}

TEST_F(ServerLoopbackTest, RepliesFollowTheClientsReplyFormatAndReplyPort)
{
    show.openToAll();
    // The text before the space is the reply's address and the rest its argument, with
    // placeholders filled in: "ok" and "Intro" give "/answer/ok" with the argument "Intro".
    ask(client, QStringLiteral("/replyFormat"), {QStringLiteral("/answer/#status# #data#")});
    later();
    // Sent by hand, because ask insists on a "/reply" address, which the new format replaces.
    client.send(port(), QStringLiteral("/cue/1/name"));
    const OrvOSCMessagePtr formatted = client.next();
    ASSERT_NE(formatted, nullptr);
    EXPECT_EQ(formatted->addressPattern(), QStringLiteral("/answer/ok"));
    EXPECT_EQ(formatted->arguments(), (QVariantList{QStringLiteral("Intro")}));

    UdpClient elsewhere;
    later();
    client.send(port(), QStringLiteral("/udpReplyPort"), {elsewhere.port()});
    later();
    client.send(port(), QStringLiteral("/cue/2/name"));
    const OrvOSCMessagePtr moved = elsewhere.next();
    ASSERT_NE(moved, nullptr);
    // The bare argument shows that the format chosen earlier still applies after the reply port
    // has moved.
    EXPECT_EQ(moved->arguments(), (QVariantList{QStringLiteral("Storm")}));
}

// liblo's tools, written by others, against the server: oscsend's GO fires the cue list
// and the reply arrives at oscdump.
TEST(ServerLiblo, OscsendGoFiresTheCueListAndTheReplyReachesOscdump)
{
    // The tools are looked up on the PATH, and the test is skipped unless both are present.
    const QString oscsend = QStandardPaths::findExecutable(QStringLiteral("oscsend"));
    const QString oscdump = QStandardPaths::findExecutable(QStringLiteral("oscdump"));
    if (oscsend.isEmpty() || oscdump.isEmpty()) {
        GTEST_SKIP() << "liblo-tools are not installed";
    }
    quint16 dumpPort = 0;
    {
        // Binding to port 0 lets the system choose a free port. The probe closes at the end of
        // this scope, so that oscdump can bind the same port.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        dumpPort = probe.localPort();
    }
    QProcess dump;
    // Line buffering (-L) makes each message reach the pipe at once; otherwise the output could
    // sit in oscdump's buffer past the timeout.
    dump.start(oscdump, {QStringLiteral("-L"), QStringLiteral("osc.udp://:%1").arg(dumpPort)});
    ASSERT_TRUE(dump.waitForStarted(10000));
    ServerFixture fixture(dumpPort);
    ShowWorkspace show(QStringLiteral("W1"), QStringLiteral("Show"));
    fixture.open(show);
    show.openToAll();
    // Set on the server because a GO without data is otherwise answered with silence, and each
    // oscsend run is a new short-lived client that asks for nothing.
    fixture.server->setAlwaysReply(true);

    QByteArray output;
    // oscdump may not listen yet when the first reply leaves: GO until a reply is heard.
    ASSERT_TRUE(tovratest::runEventLoopUntil(
        [&] {
            QProcess send;
            send.start(oscsend, {QStringLiteral("osc.udp://127.0.0.1:%1").arg(fixture.server->defaultOSCPort()), QStringLiteral("/workspace/W1/go")});
            send.waitForFinished(10000);
            // Each round sends the same message, so the clock moves past the duplicate filter
            // before the next one.
            fixture.wallTime += 1.0;
            // Waiting for oscsend does not run the event loop, so the server gets its time here to
            // handle the datagram and send the reply.
            tovratest::runEventLoopUntil([] { return false; }, 100ms);
            dump.waitForReadyRead(100);
            output.append(dump.readAllStandardOutput());
            // A newline means at least one complete line has been printed; output is kept across
            // rounds, so a line may arrive in parts.
            return output.contains('\n');
        },
        20s));
    // Several rounds may have been needed, so the number of GOs has only a lower limit.
    EXPECT_GE(show.gos, 1);
    const QByteArray line = output.left(output.indexOf('\n'));
    // oscdump prints the type tags after the address; the "s" is the single string argument that
    // carries the JSON payload.
    EXPECT_TRUE(line.contains("/reply/workspace/W1/go s")) << line.toStdString();
    EXPECT_TRUE(line.contains(R"("status":"ok")")) << line.toStdString();
    // oscdump runs until it is stopped. Waiting for its end keeps the QProcess from being
    // destroyed while the program is still running.
    dump.kill();
    dump.waitForFinished(5000);
}

}  // namespace
