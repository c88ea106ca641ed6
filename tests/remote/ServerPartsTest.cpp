// The server's pieces without the network: reply formats, passcodes and access
// settings, connect attempts, routing rules and payloads.
#include "ServerTestSupport.h"
#include "osc/OrvOSCParser.h"
#include "remote/TovraOSCListener.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>
#include <optional>

using namespace servertest;

namespace {

// A marker is a pair of # signs with a key between them. Each row shows the three results of one
// template: the raw text gains a leading slash when it starts with neither a slash nor a marker,
// the format shrinks each marker to a single #, and the keys are trimmed and lowercased, so both
// "#Data#" and "# data #" give "data".
TEST(ClientReplyFormat, TemplatesParseToAFormatAndKeys)
{
    struct Case {
        const char* text;
        const char* raw;
        const char* format;
        QStringList keys;
    } cases[] = {
        {"reply/#status#", "/reply/#status#", "/reply/#", {QStringLiteral("status")}},
        {"#address# #data#", "#address# #data#", "# #", {QStringLiteral("address"), QStringLiteral("data")}},
        {"/done #Data# #STATUS#", "/done #Data# #STATUS#", "/done # #", {QStringLiteral("data"), QStringLiteral("status")}},
        {"/x # data #", "/x # data #", "/x #", {QStringLiteral("data")}},
    };
    for (const Case& c : cases) {
        const TovraClientReplyFormatPtr format = TovraClientReplyFormat::replyFormatWithString(QString::fromLatin1(c.text));
        ASSERT_NE(format, nullptr) << c.text;
        EXPECT_EQ(format->rawFormat(), QString::fromLatin1(c.raw));
        EXPECT_EQ(format->format(), QString::fromLatin1(c.format));
        EXPECT_EQ(format->keys(), c.keys);
    }
    // A marker that is never closed and a template with no marker at all both give null, so a
    // caller has to check the result before using it.
    EXPECT_EQ(TovraClientReplyFormat::replyFormatWithString(QStringLiteral("/reply #data")), nullptr);
    EXPECT_EQ(TovraClientReplyFormat::replyFormatWithString(QStringLiteral("/reply data")), nullptr);
}

TEST(ClientReplyFormat, PayloadsFillTheMarkersKeepingKindsOfWholeArguments)
{
    // The result of the parse is used at once, so the templates passed here must be ones that
    // parse.
    const auto message = [](const char* text, const QVariantMap& payload) {
        return TovraClientReplyFormat::replyFormatWithString(QString::fromLatin1(text))->messageForPayload(payload);
    };
    const QVariantMap intro{{QStringLiteral("address"), QStringLiteral("/cue/5/name")}, {QStringLiteral("status"), QStringLiteral("ok")},
                            {QStringLiteral("data"), QStringLiteral("Intro")}};
    // The marker sits inside the address, so its value becomes part of the address and no argument
    // is made.
    OrvOSCMessagePtr made = message("reply/#status#", intro);
    EXPECT_EQ(made->addressPattern(), QStringLiteral("/reply/ok"));
    EXPECT_TRUE(made->arguments().isEmpty());
    made = message("#address# #data#", intro);
    EXPECT_EQ(made->addressPattern(), QStringLiteral("/cue/5/name"));
    EXPECT_EQ(made->arguments(), (QVariantList{QStringLiteral("Intro")}));
    // A marker that is a whole argument hands over the value itself, so 2.5 stays a number.
    made = message("/x #data#", {{QStringLiteral("data"), 2.5}});
    EXPECT_EQ(made->arguments(), (QVariantList{2.5}));
    // Next to other text the value is written into a string, so 2.5 becomes "v=2.5". Quotes group
    // an argument and are not part of it.
    made = message("/x v=#data# \"s:#status#\"", {{QStringLiteral("data"), 2.5}, {QStringLiteral("status"), QStringLiteral("ok")}});
    EXPECT_EQ(made->arguments(), (QVariantList{QStringLiteral("v=2.5"), QStringLiteral("s:ok")}));
    // The unknown key takes no value, so the status moves forward to the first marker.
    made = message("/x #foo# #status#", intro);
    EXPECT_EQ(made->arguments(), (QVariantList{QStringLiteral("ok")}));
    // A missing field is the empty string, which adds no argument.
    made = message("/x #warning#", intro);
    EXPECT_TRUE(made->arguments().isEmpty());
    // An address that becomes illegal gives nothing, without error.
    OrvError error;
    // The space ends the address, so whatever fills the marker belongs to an argument and the
    // address stays /a.
    EXPECT_EQ(TovraClientReplyFormat::replyFormatWithString(QStringLiteral("/a b#data#"))->messageForPayload({}, &error)->addressPattern(),
              QStringLiteral("/a"));
    // The filled address would be "/a b". It is not split again into an address and an argument:
    // the whole message is given up.
    EXPECT_EQ(TovraClientReplyFormat::replyFormatWithString(QStringLiteral("/#data#"))->messageForPayload({{QStringLiteral("data"), QStringLiteral("a b")}}),
              nullptr);
    // Lists cannot be one argument.
    EXPECT_EQ(TovraClientReplyFormat::replyFormatWithString(QStringLiteral("/x #data#"))->messageForPayload({{QStringLiteral("data"), QVariantList{1, 2}}}, &error),
              nullptr);
    // Unlike an illegal address, a value that cannot be an argument is reported through the error.
    EXPECT_EQ(error.domain(), QStringLiteral("TovraErrorDomain"));
    EXPECT_EQ(error.code(), -1);
}

TEST(PasscodeEntry, PasscodesAreFourDigitsAndRightsAreSingleBits)
{
    // The check takes the text as it stands: three digits, five digits, a letter, a leading space
    // and no text at all are refused, and nothing is trimmed first.
    for (const char* bad : {"123", "12345", "12a4", " 123", ""}) {
        EXPECT_FALSE(RemoteAccessPasscodeEntry::isValidPasscodeString(QString::fromLatin1(bad))) << bad;
    }
    EXPECT_TRUE(RemoteAccessPasscodeEntry::isValidPasscodeString(QStringLiteral("0000")));
    // These are the Arabic-Indic digits 1 to 4. Decimal digits outside ASCII count as digits too.
    EXPECT_TRUE(RemoteAccessPasscodeEntry::isValidPasscodeString(QString::fromUtf8("\u0661\u0662\u0663\u0664")));
    // The passcode is random, so one draw could pass by luck; fifty make a badly formed one much
    // more likely to show.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(RemoteAccessPasscodeEntry::isValidPasscodeString(RemoteAccessPasscodeEntry::randomPasscodeString()));
    }
    RemoteAccessPasscodeEntry entry(QStringLiteral("1234"), 6);
    // The mask 6 lacks the view bit, whose value is 1. Clearing a right that is not there must
    // leave the mask alone, where a toggle or a subtraction would change it.
    entry.setCanView(false);
    EXPECT_EQ(entry.accessMask(), 6u);
    // From 7 the same call takes away just the 1, which leaves 6 and the right to edit untouched.
    entry.setAccessMask(7);
    entry.setCanView(false);
    EXPECT_EQ(entry.accessMask(), 6u);
    EXPECT_TRUE(entry.canEdit());
    EXPECT_FALSE(entry.canView());
    // Entries compare by their contents, so a copy is equal until one of its fields changes.
    RemoteAccessPasscodeEntry copy = entry;
    EXPECT_EQ(copy, entry);
    copy.setAccessMask(1);
    EXPECT_NE(copy, entry);
    // The record that holds the defaults for new clients is still recognised after a rename, so
    // its name is not what marks it. Its mask of 1 lets a new client view and no more.
    auto defaults = RemoteAccessClientRecord::clientRecordForNewClientDefaults();
    defaults->setName(QStringLiteral("Renamed"));
    EXPECT_TRUE(defaults->isClientRecordForNewClientDefaults());
    EXPECT_EQ(defaults->accessMask(), 1u);
}

TEST(OSCAccessSettings, PasscodeEditsAreCleanedCheckedAndKeptOutOfUndoTexts)
{
    OSCAccessSettings settings;
    QStringList undoTexts;
    // Each undoable change hands its text to this recorder. The texts are collected over the whole
    // test and searched for passcodes at the end.
    settings.setChangeRecorder([&](const QString& text) { undoTexts.append(text); });
    // New settings start with two entries: the No Passcode entry at index 0 and one with full
    // access at index 1. The indexes used below rely on this order.
    ASSERT_EQ(settings.passcodeEntries().size(), 2);
    EXPECT_TRUE(settings.passcodeEntries()[0].isNoPasscodeEntry());
    EXPECT_EQ(settings.passcodeEntries()[1].accessMask(), RemoteAccess::fullMask);

    // The new passcode has to differ from the one entry 1 already holds, because setting the same
    // passcode again is refused and the third case below would then fail.
    const QString other = settings.passcodeEntries()[1].passcode() == QStringLiteral("4321") ? QStringLiteral("8765") : QStringLiteral("4321");
    // The cases run in order on the same entry, and the last depends on the one before it. With
    // 4321, the third types " 432199" and a return: the white space goes, the first four digits
    // are kept and 4321 is stored. The fourth then offers 4321 again and is refused.
    struct Case {
        QString typed;
        bool accepted;
    } cases[] = {
        {QStringLiteral("\t1 2\n3"), false},  // three digits after clean-up
        {QStringLiteral("12ab"), false},
        {QStringLiteral(" ") + other + QStringLiteral("99\r"), true},
        {other, false},  // already its passcode
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings.setPasscodeForEntryAt(1, c.typed), c.accepted) << c.typed.toStdString();
    }
    EXPECT_EQ(settings.passcodeEntries()[1].passcode(), other);
    // The new entry lands at index 2, and the call returns its passcode, which is needed for the
    // search through the undo texts.
    const std::optional<QString> added = settings.addPasscodeEntry();
    ASSERT_TRUE(added);
    EXPECT_FALSE(settings.setPasscodeForEntryAt(2, other)) << "another entry has it";
    EXPECT_FALSE(settings.setPasscodeForEntryAt(0, QStringLiteral("5555"))) << "the No Passcode entry takes none";
    EXPECT_FALSE(settings.deletePasscodeEntryAt(0));
    // The No Passcode entry can be neither deleted nor given a passcode, but its rights can be
    // changed. This is what gives a client without a passcode the view right checked at the end.
    EXPECT_TRUE(settings.setCanViewForEntryAt(0, true));
    EXPECT_TRUE(settings.deletePasscodeEntryAt(2));
    for (const QString& text : undoTexts) {
        EXPECT_FALSE(text.contains(other) || text.contains(*added)) << text.toStdString();
    }
    // Changing the passcode of entry 1 left its rights as they were, so the new passcode still
    // gives full access.
    EXPECT_EQ(settings.accessMaskForPasscode(other), RemoteAccess::fullMask);
    EXPECT_EQ(settings.accessMaskForPasscode(QStringLiteral("")), RemoteAccess::viewMask);
}

TEST(OSCAccessSettings, DrawingAPasscodeWhenAllAreTakenFailsCleanly)
{
    OSCAccessSettings settings;
    QVariantList entries{QVariantMap{{QStringLiteral("passcode"), QString(QLatin1String(""))}, {QStringLiteral("accessMask"), 0}}};
    // The numbers are padded to four digits, so the loop adds 0000 to 9999, which is every
    // passcode of ASCII digits. With the one entry before them there are 10001, and passcode n
    // sits at index n + 1.
    for (int i = 0; i < 10000; ++i) {
        entries.append(QVariantMap{{QStringLiteral("passcode"), QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'))}, {QStringLiteral("accessMask"), 7}});
    }
    settings.setState({{QStringLiteral("passcodeEntries"), entries}});
    ASSERT_EQ(settings.passcodeEntries().size(), 10001);
    // With nothing left to draw, the search has to end with no value instead of drawing for ever,
    // and adding an entry has to fail in the same way.
    EXPECT_EQ(settings.uniqueUnusedPasscodeString(), std::nullopt);
    EXPECT_EQ(settings.addPasscodeEntry(), std::nullopt);
    // Index 4243 holds 4242 because of the entry in front. It is now the single free passcode, so
    // the random draw has just one possible result.
    settings.deletePasscodeEntryAt(4243);
    EXPECT_EQ(settings.uniqueUnusedPasscodeString(), QStringLiteral("4242"));
}

TEST(OSCAccessSettings, PortsAreCheckedAgainstEachOtherAndTheServersReservedPorts)
{
    OSCAccessSettings settings;
    OrvError error;
    // 53535 is in range but is the plain-text port of these same settings, so the message names
    // the use it clashes with.
    EXPECT_FALSE(settings.setOscListenerPort(53535, &error));
    EXPECT_EQ(error.message(), QStringLiteral("Port 53535 is already used by this workspace for Plain Text UDP. Please select another number."));
    // 54000 is refused for another reason, a port the server keeps for itself, and has its own
    // message.
    EXPECT_FALSE(settings.setOscListenerPort(54000, &error));
    EXPECT_EQ(error.message(), QStringLiteral("Port 54000 is reserved for use by Tovra. Please select another number."));
    EXPECT_FALSE(settings.setUdpPlainTextPort(80, &error));
    EXPECT_EQ(error.message(), QStringLiteral("Port 80 is out of range. Please select a number between 1024 and 65535."));
    EXPECT_TRUE(settings.setOscListenerPort(9000));
    // Zero is accepted although it is out of range: it drops the custom port, and the listener
    // port reads as the default 53000 again.
    EXPECT_TRUE(settings.setOscListenerPort(0));
    EXPECT_EQ(settings.oscListenerPort(), 53000);
    // Both ends of the range are allowed, and so is 53002, the first port after the reserved pair
    // 53000 and 53001.
    for (long long port : {1024LL, 65535LL, 53002LL}) {
        EXPECT_TRUE(TovraServer::customPortIsValidForOSC(port)) << port;
    }
    // One below and one above the range fail. The wide type matters for 65536, which would wrap to
    // 0 in sixteen bits before it could be checked. The default 53000 is refused as a custom port
    // too.
    for (long long port : {1023LL, 65536LL, 53000LL, 53001LL, 53535LL, 54000LL}) {
        EXPECT_FALSE(TovraServer::customPortIsValidForOSC(port)) << port;
    }
}

TEST(OSCAccessSettings, OldBuildsPasscodeStateMigrates)
{
    OSCAccessSettings settings;
    const QVariantMap old{{QStringLiteral("OSC Controls"),
                           QVariantMap{{QStringLiteral("useOSC"), true}, {QStringLiteral("usePasscode"), true}, {QStringLiteral("passcode"), QStringLiteral("2468")}}}};
    // The second argument is the build that wrote the state. 4999 is the last one whose state is
    // converted.
    const QVariantMap migrated = settings.migratedSettingsState(old, 4999).value(QStringLiteral("OSC Access")).toMap();
    const QVariantList entries = migrated.value(QStringLiteral("passcodeEntries")).toList();
    // One old passcode becomes two entries: since a passcode was required, the No Passcode entry
    // gets no rights, and the old passcode gets all of them, mask 7.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].value<RemoteAccessPasscodeEntry>().accessMask(), 0u);
    EXPECT_EQ(entries[1].value<RemoteAccessPasscodeEntry>().passcode(), QStringLiteral("2468"));
    EXPECT_EQ(entries[1].value<RemoteAccessPasscodeEntry>().accessMask(), 7u);
    // From build 5000 on nothing is converted, and the empty map tells the caller so.
    EXPECT_TRUE(settings.migratedSettingsState(old, 5000).isEmpty());
}

TEST(ClientRecord, WrongPasscodesWaitLongerAndLongerWhileRetriesAndTheConnectedOneNeverWait)
{
    // The clock is in nanoseconds and is captured by reference below, so adding to this variable
    // is what makes time pass for the record.
    std::uint64_t now = 1'000'000'000;
    TovraClientRecord record;
    record.setPasscodeAttempts(std::make_shared<TovraPasscodeAttempts>([&] { return now; }));
    const QString w = QStringLiteral("W1");
    const auto ms = [](std::uint64_t value) { return value * 1'000'000; };
    EXPECT_TRUE(record.canAttemptConnectWithPasscode(QStringLiteral("0001"), w));
    EXPECT_TRUE(record.canAttemptConnectWithPasscode(QStringLiteral("0001"), w)) << "a retry is never limited";
    // A second, different passcode at the same moment has to wait, unlike the retry above.
    EXPECT_FALSE(record.canAttemptConnectWithPasscode(QStringLiteral("0002"), w));
    // After the first wrong passcode, 201 ms is long enough.
    now += ms(201);
    EXPECT_TRUE(record.canAttemptConnectWithPasscode(QStringLiteral("0002"), w));
    // After the second the wait is longer: 790 ms is still too short, and 20 ms more, 810 in all,
    // is enough. The refused try in between does not start the wait afresh, or the next one would
    // fail.
    now += ms(790);
    EXPECT_FALSE(record.canAttemptConnectWithPasscode(QStringLiteral("0003"), w));
    now += ms(20);
    EXPECT_TRUE(record.canAttemptConnectWithPasscode(QStringLiteral("0003"), w));
    // Reporting the success does two things: the connected passcode needs no more checks, and the
    // waits for other passcodes begin again from nothing.
    record.didConnectWithPasscode(QStringLiteral("0003"), w);
    EXPECT_FALSE(record.needsRateLimitCheckForPasscode(QStringLiteral("0003"), w));
    EXPECT_TRUE(record.canAttemptConnectWithPasscode(QStringLiteral("0004"), w)) << "the count starts again after a success";
}

TEST(ClientRecord, PlaybackEventSubscriptionsNeedAReplySocket)
{
    EXPECT_EQ(TovraPlaybackEvent::allSubscriptions().size(), 31);
    // The address parts name an event, or an event and one of its fields, and each such path has
    // its own subscription number. A path that stops short, as "cue" does, or asks for a field the
    // event lacks, as "stopAll/name" does, gives an empty set.
    EXPECT_EQ(TovraPlaybackEvent::subscriptionsForAddressParts({QStringLiteral("go"), QStringLiteral("number")}), QSet<unsigned>{1001});
    EXPECT_EQ(TovraPlaybackEvent::subscriptionsForAddressParts({QStringLiteral("cue"), QStringLiteral("stop"), QStringLiteral("type")}), QSet<unsigned>{4011});
    EXPECT_EQ(TovraPlaybackEvent::subscriptionsForAddressParts({QStringLiteral("stopAll")}), QSet<unsigned>{6});
    EXPECT_TRUE(TovraPlaybackEvent::subscriptionsForAddressParts({QStringLiteral("cue")}).isEmpty());
    EXPECT_TRUE(TovraPlaybackEvent::subscriptionsForAddressParts({QStringLiteral("stopAll"), QStringLiteral("name")}).isEmpty());

    // A plain-text sender cannot be answered, so its wish to listen is dropped and leaves nothing
    // behind.
    TovraClientRecord plainText(std::make_shared<TovraOSCPlainTextSenderSocket>(QStringLiteral("127.0.0.1"), 4000));
    plainText.listenForPlaybackEvents({1}, QStringLiteral("W1"));
    EXPECT_TRUE(plainText.playbackEventsForWorkspaceID(QStringLiteral("W1")).isEmpty());
    TovraClientRecord udp(std::make_shared<TovraOSCUDPPeerSocket>(QStringLiteral("127.0.0.1"), 53001, 4000), 4000);
    udp.listenForPlaybackEvents({1, 1001}, QStringLiteral("W1"));
    udp.ignorePlaybackEvents({1, 1001}, QStringLiteral("W1"));
    EXPECT_TRUE(udp.playbackEventsForWorkspaceID(QStringLiteral("W1")).isEmpty());
}

// The input switches, as the application object gives them.
class SwitchHost : public TovraServerHost {
public:
    bool networkLocalInputEnabled() const override { return localInput; }
    bool networkExternalInputEnabled() const override { return externalInput; }
    // Just "go" is known as a workspace method here. Without a workspace the server can thus tell
    // /go, which deserves an error, from an address nobody knows.
    bool isWorkspaceOSCMethodKey(const QString& key) const override { return key == QStringLiteral("go"); }
    bool localInput = true;
    bool externalInput = true;
};

// Each test passes messages straight to the server together with the workspaces that are open, and
// reads the returned payloads and the go counters. No network is involved.
class ServerRoutingTest : public ::testing::Test {
protected:
    // The sender's address stands for the client. Tests use different addresses where an earlier
    // message should not affect a later one, and the same address to get a duplicate.
    OrvOSCMessagePtr from(const QString& sender, const QString& address, const QVariantList& args = {})
    {
        const auto message = OrvOSCMessage::messageWithAddressPattern(address, args);
        message->setReplySocket(std::make_shared<TovraOSCPlainTextSenderSocket>(sender, 4000));
        return message;
    }
    // The server is created with a pointer to the host, so the host has to be declared first:
    // members are built in this order and destroyed in the reverse one.
    SwitchHost host;
    std::shared_ptr<TovraServer> server = TovraServer::create(&host, clocks());
    // Both clocks stand still, so any two messages of one test arrive at the same moment. It is
    // static because it runs while the fixture's members are still being built.
    static TovraServerSettings clocks()
    {
        TovraServerSettings settings;
        settings.wallClock = [] { return 5.0; };
        settings.hostClock = [] { return std::uint64_t(1); };
        return settings;
    }
    ShowWorkspace show{QStringLiteral("W1"), QStringLiteral("Show")};
    ShowWorkspace other{QStringLiteral("W2"), QStringLiteral("Other")};
    void SetUp() override
    {
        // The workspaces' handlers send their notifications through this pointer, so it has to be
        // set before a message reaches them.
        show.server = server;
        other.server = server;
        show.openToAll();
        other.openToAll();
    }
};

TEST_F(ServerRoutingTest, PlainTextFromAnotherMachineObeysTheExternalInputSwitch)
{
    host.externalInput = false;
    // The message is dropped before anything is noted: no payload, no go and not even a client
    // record.
    EXPECT_TRUE(server->processMessage(from(QStringLiteral("10.1.2.3"), QStringLiteral("/go")), {&show}).isEmpty());
    EXPECT_EQ(show.gos, 0);
    EXPECT_TRUE(server->recentClientRecords().isEmpty());
    // Switching the input back on still passes; it reaches the overrides, which this
    // application has none of.
    server->processMessage(from(QStringLiteral("10.1.2.3"), QStringLiteral("/overrides/networkExternalInputEnabled"), {1}), {&show});
    // There is no payload to look at, so the new client record is the proof that this message got
    // past the switch.
    EXPECT_EQ(server->recentClientRecords().size(), 1);
    // A local plain-text sender passes, and is never answered.
    server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/go")), {&show});
    // The external switch is still off here, so this go counts because the sender is on this
    // machine.
    EXPECT_EQ(show.gos, 1);
    EXPECT_FALSE(server->recentClientRecords().last()->hasReplySocket());
}

TEST_F(ServerRoutingTest, RequestsReachTheWorkspacesTheyAddress)
{
    // An address without a workspace part goes to each workspace in the list.
    server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/go")), {&show, &other});
    EXPECT_EQ(show.gos, 1);
    EXPECT_EQ(other.gos, 1);
    // The ID, the name and the name with its file extension all lead to the second workspace. Its
    // count goes from 1 to 1 + 3 = 4, while the first stays at 1.
    for (const char* address : {"/workspace/W2/go", "/workspace/Other/go", "/workspace/Other.tovra/go"}) {
        server->processMessage(from(QStringLiteral("127.0.0.2"), QString::fromLatin1(address)), {&show, &other});
    }
    EXPECT_EQ(show.gos, 1);
    EXPECT_EQ(other.gos, 4);
    const QList<QVariantMap> names = server->processMessage(from(QStringLiteral("127.0.0.3"), QStringLiteral("/cue/1/name")), {&show, &other});
    // Each workspace gives its own payload, in the order of the list that was passed in.
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[1].value(QStringLiteral("workspace_id")), QStringLiteral("W2"));
    other.remote = true;
    const QList<QVariantMap> denied = server->processMessage(from(QStringLiteral("127.0.0.4"), QStringLiteral("/workspace/W2/go")), {&show, &other});
    ASSERT_EQ(denied.size(), 1);
    // A refused request is answered with a payload that says so, not with silence.
    EXPECT_EQ(denied[0].value(QStringLiteral("status")), QStringLiteral("denied"));
}

// A name without wildcards is compared as text, a pattern is matched: either way the
// whole ID or name must match, letter case included, and the first kind of name that
// matches anything decides.
TEST_F(ServerRoutingTest, AWorkspaceNameOrPatternReachesTheWorkspacesItMatchesWhole)
{
    // The counts are the gos expected from one message. "W?" fits both IDs; "*.tovra" fits no ID
    // and no plain name, but both names with the extension. "W1]" and "Other,Show" hold no
    // complete wildcard, so they are plain text that equals nothing.
    struct Case {
        const char* name;
        int showGos;
        int otherGos;
    } cases[] = {
        {"W1", 1, 0},        {"Other", 0, 1},   {"Other.tovra", 0, 1}, {"Show.tovra", 1, 0}, {"w1", 0, 0},
        {"W", 0, 0},         {"Othe", 0, 0},    {"W?", 1, 1},          {"{Show,Other}", 1, 1}, {"*.tovra", 1, 1},
        {"S*", 1, 0},        {"W1]", 0, 0},     {"Other,Show", 0, 0},
    };
    int client = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        show.gos = 0;
        other.gos = 0;
        server->processMessage(from(QStringLiteral("127.0.0.%1").arg(client++), QStringLiteral("/workspace/%1/go").arg(QString::fromLatin1(c.name))),
                               {&show, &other});
        EXPECT_EQ(show.gos, c.showGos);
        EXPECT_EQ(other.gos, c.otherGos);
    }
}

TEST_F(ServerRoutingTest, WithoutWorkspacesConnectIsAnErrorAndTheApplicationStillAnswers)
{
    const QList<QVariantMap> connect = server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/connect"), {QStringLiteral("1234")}), {});
    ASSERT_EQ(connect.size(), 1);
    EXPECT_EQ(connect[0].value(QStringLiteral("status")), QStringLiteral("error"));
    const QList<QVariantMap> go = server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/go")), {});
    ASSERT_EQ(go.size(), 1);
    // The host knows "go" as a workspace method, so the sender learns that it could not be carried
    // out. The unknown address below gets nothing at all.
    EXPECT_EQ(go[0], TovraServer::oscErrorPayloadWithAddress(QStringLiteral("/go"), QString()));
    EXPECT_TRUE(server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/nothing")), {}).isEmpty());
    const QList<QVariantMap> version = server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/version")), {});
    ASSERT_EQ(version.size(), 1);
    // The version comes from the application and not from a workspace, so the payload names none.
    EXPECT_FALSE(version[0].contains(QStringLiteral("workspace_id")));
}

TEST_F(ServerRoutingTest, DuplicatesWithinTheWindowAreDroppedAndTheWorkingDirectoryCannotBeChanged)
{
    server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/go")), {&show});
    // The clock has not moved, so the same message from the same sender falls within the window
    // and the count stays at 1.
    server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/go")), {&show});
    EXPECT_EQ(show.gos, 1);
    // The working directory belongs to the whole process, so a change would reach the other tests
    // as well. It is kept here to compare with after the attempt.
    const QString before = QDir::currentPath();
    const QList<QVariantMap> cd = server->processMessage(from(QStringLiteral("127.0.0.1"), QStringLiteral("/workingDirectory"), {QStringLiteral("/")}), {&show});
    ASSERT_EQ(cd.size(), 1);
    EXPECT_EQ(cd[0].value(QStringLiteral("status")), QStringLiteral("error"));
    EXPECT_EQ(QDir::currentPath(), before);
    // Asked by the program itself it reads, with no client and no reply.
    const auto query = OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/workingDirectory"), {});
    // The user data marks the query as the program's own; it carries no reply socket, yet the
    // payload is still returned to the caller.
    query->setUserData(QStringLiteral("INTERNAL-QUERY"));
    const QList<QVariantMap> read = server->processMessage(query, {&show});
    ASSERT_EQ(read.size(), 1);
    EXPECT_EQ(read[0].value(QStringLiteral("data")), before);
}

TEST(ServerPayloads, AddressesAndResultsBecomePayloads)
{
    // The workspace prefix is added when the parts lack it, and not a second time when they
    // already start with it.
    EXPECT_EQ(TovraServer::payloadAddressWithAddressParts({QStringLiteral("cue"), QStringLiteral("1"), QStringLiteral("start")}, QStringLiteral("W")),
              QStringLiteral("/workspace/W/cue/1/start"));
    EXPECT_EQ(TovraServer::payloadAddressWithAddressParts({QStringLiteral("workspace"), QStringLiteral("W"), QStringLiteral("go")}, QStringLiteral("W")),
              QStringLiteral("/workspace/W/go"));
    TovraServerHost host;
    const auto server = TovraServer::create(&host);
    // A plain success with no value is normally not worth a reply, so the payload is empty. With
    // replies always on, the same result gives a full one.
    EXPECT_TRUE(server->payloadWithResult(TovraOSCResult::ok(), QStringLiteral("/go"), QStringLiteral("W"), std::nullopt).isEmpty());
    server->setAlwaysReply(true);
    EXPECT_EQ(server->payloadWithResult(TovraOSCResult::ok(), QStringLiteral("/go"), QStringLiteral("W"), std::nullopt),
              (QVariantMap{{QStringLiteral("address"), QStringLiteral("/go")}, {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("workspace_id"), QStringLiteral("W")}}));
    // A deprecation text adds two fields, the flag and the text itself as the warning.
    const QVariantMap deprecated = server->payloadWithResult(TovraOSCResult::withValue(3), QStringLiteral("/x"), QString(), QStringLiteral("old"));
    EXPECT_EQ(deprecated.value(QStringLiteral("deprecated")), true);
    EXPECT_EQ(deprecated.value(QStringLiteral("warning")), QStringLiteral("old"));
    // A raw status value has no JSON form, so the text is missing altogether and not partly
    // written.
    EXPECT_EQ(TovraServer::jsonStringForPayload({{QStringLiteral("data"), QVariant::fromValue(TovraOSCReplyStatus::OK)}}), std::nullopt);
    const auto version = TovraOSCListener::bonjourTXTRecord(QStringLiteral("M"), 5000).value(QStringLiteral("version"));
    // The version is eight bytes, lowest first: 5000 is 0x1388, so 88 comes before 13. The length
    // is given because the array would otherwise end at the first zero byte.
    EXPECT_EQ(version, QByteArray("\x88\x13\0\0\0\0\0\0", 8));
}

// Replies are written as JSON without going through Qt's JSON objects; the text must be
// the one Qt writes, whatever the payload holds.
TEST(ServerPayloads, JsonTextIsTheOneQtWrites)
{
    // Qt's own compact output is the reference, so the expected texts need not be written out by
    // hand.
    const auto qtText = [](const QVariantMap& payload) {
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(payload)).toJson(QJsonDocument::Compact));
    };
    // Maps and lists inside each other check the nesting, and the map has to come out sorted by
    // key, with "a" before "b". The null string in the list is there on purpose.
    const QVariantMap nested{{QStringLiteral("b"), QVariantList{1, QStringLiteral("two"), QVariantMap{{QStringLiteral("z"), false}}}},
                             {QStringLiteral("a"), QStringList{QStringLiteral("x"), QString()}}};
    struct Case {
        const char* what;
        QVariant data;
    };
    // The numbers sit where a shortcut would show. -9007199254740993 is one past 2^53 in size, so
    // passing it through a double would change its last digit, and the largest unsigned value does
    // not fit a signed one. Not a number and infinity have no JSON form of their own.
    const Case cases[] = {
        {"text", QStringLiteral("Intro")},
        {"empty and null text", QString()},
        {"escapes", QStringLiteral("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f end")},
        {"non-ASCII", QStringLiteral("caf\u00e9 \u2014 \U0001F3B5")},
        {"a lone surrogate", QString(QChar(0xD800)) + QStringLiteral("x")},
        {"true", true},
        {"false", false},
        {"int", -42},
        {"uint", 4000000000u},
        {"long long", qlonglong(-9007199254740993LL)},
        {"unsigned long long", qulonglong(18446744073709551615ULL)},
        {"whole double", 3.0},
        {"negative zero", -0.0},
        {"fraction", 0.1},
        {"third", 1.0 / 3.0},
        {"large", 1e300},
        {"small", -2.5e-8},
        {"2^53", 9007199254740992.0},
        {"beyond 2^53", 9007199254740994.0},
        {"1e20", 1e20},
        {"not a number", std::nan("")},
        {"infinity", std::numeric_limits<double>::infinity()},
        {"float", 0.1f},
        {"invalid", QVariant()},
        {"nullptr", QVariant::fromValue(nullptr)},
        {"list and map", nested},
        {"empty list", QVariantList{}},
        {"empty map", QVariantMap{}},
        {"byte array", QByteArray("bytes")},
        {"date", QDateTime::fromSecsSinceEpoch(0, Qt::UTC)},
        {"non-ASCII key", QVariantMap{{QStringLiteral("\u00e9"), 1}, {QStringLiteral("z"), 2}, {QStringLiteral("\u0100"), 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keys are written in sorted order, so "data" falls between "address" and "status", and
        // the separators on both sides of each value are checked too.
        const QVariantMap payload{{QStringLiteral("address"), QStringLiteral("/cue/1/name")}, {QStringLiteral("status"), QStringLiteral("ok")},
                                  {QStringLiteral("data"), c.data}, {QStringLiteral("workspace_id"), QStringLiteral("W")}};
        const std::optional<QString> ours = TovraServer::jsonStringForPayload(payload);
        ASSERT_TRUE(ours.has_value());
        EXPECT_EQ(*ours, qtText(payload));
    }
    EXPECT_EQ(TovraServer::jsonStringForPayload({}), QStringLiteral("{}"));
}

// Texts are scanned several characters at a time while none needs escaping: a character
// that needs a look (an escape, a surrogate, anything non-ASCII) at every place of a
// longer text, before and after the blocks, still comes out as Qt writes it.
TEST(ServerPayloads, JsonTextOfLongerTextsIsTheOneQtWrites)
{
    const auto qtText = [](const QVariantMap& payload) {
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(payload)).toJson(QJsonDocument::Compact));
    };
    // The values lie at the edges of the classes: 0x1f is the last control character, 0x7f comes
    // right after the printable ASCII ones, and 0x7fff and 0x8000 differ in the top bit, which
    // matters if a unit is compared as signed. The last two are surrogates.
    const char16_t specials[] = {u'"', u'\\', u'\n', 0x01, 0x1f, 0x7f, 0xe9, 0x7fff, 0x8000, 0xffff, 0xd800, 0xdc00};
    // The special character moves from place 0 to place 20. With 12 specials, single or paired,
    // that makes 21 * 12 * 2 = 504 texts.
    for (qsizetype before = 0; before <= 20; ++before) {
        for (const char16_t special : specials) {
            for (const bool pair : {false, true}) {
                QString text = QString(before, u'a') + QChar(special);
                if (pair) {
                    // A high surrogate with its low one is one character; any other
                    // special is just doubled.
                    text += QChar(special == 0xd800 ? char16_t(0xdc00) : special);
                }
                // The tail grows from 0 to 8 characters and then starts over, so at place 10 it is
                // one character long. The special thus also appears at the very end and shortly
                // before it.
                text += QString(before % 9, u'b');
                SCOPED_TRACE(text.toStdString());
                const QVariantMap payload{{QStringLiteral("address"), QStringLiteral("/cue/1/name")}, {QStringLiteral("data"), text}};
                if (const std::optional<QString> ours = TovraServer::jsonStringForPayload(payload)) {
                    EXPECT_EQ(*ours, qtText(payload));
                } else {
                    // This marks the failure without leaving the test, so the remaining texts are
                    // still tried.
                    ADD_FAILURE() << "no JSON text";
                }
            }
        }
    }
}

// Replies leave on the OSC library's sending thread, not on the thread that answers:
// still every datagram of a peer arrives, in the order it was sent, at the port the peer
// had when it was sent, even when the port changes while earlier ones wait.
TEST(UDPPeerSocket, RepliesArriveInTheirOrderAtThePortTheyWereSentTo)
{
    QUdpSocket first;
    QUdpSocket second;
    // Port 0 lets the system choose a free port, so the test cannot clash with one already in use.
    ASSERT_TRUE(first.bind(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(second.bind(QHostAddress::LocalHost, 0));
    // Nothing is read until everything has been sent, and UDP drops what does not fit the buffer,
    // so a large one is asked for.
    first.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4 * 1024 * 1024);
    const auto peer = std::make_shared<TovraOSCUDPPeerSocket>(QStringLiteral("127.0.0.1"), first.localPort(), 4000);
    constexpr int count = 100;
    for (int i = 0; i < count; ++i) {
        // The argument is the message's place in the sequence, which later shows both a lost
        // datagram and a swapped one.
        peer->sendPacket(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/reply/n"), {i}));
    }
    // Some of the hundred may still be waiting to go out. They have to keep the port they were
    // sent with; if the port were looked up when they leave, they would end up at the second
    // socket.
    peer->setPort(second.localPort());
    peer->sendPacket(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/reply/last"), {}));

    // Each wait may take up to five seconds, after which the list comes back shorter than wanted.
    // The inner loop takes all that is pending, so the list can also be longer; the callers
    // therefore compare its exact size.
    const auto read = [](QUdpSocket& socket, int wanted) {
        QList<OrvOSCMessagePtr> messages;
        while (messages.size() < wanted && tovratest::runEventLoopUntil([&] { return socket.hasPendingDatagrams(); }, std::chrono::seconds(5))) {
            while (socket.hasPendingDatagrams()) {
                messages.append(OrvOSCParser::parseOscMessageData(socket.receiveDatagram().data()));
            }
        }
        return messages;
    };
    const QList<OrvOSCMessagePtr> numbered = read(first, count);
    ASSERT_EQ(numbered.size(), count);
    for (int i = 0; i < count; ++i) {
        // A datagram that does not parse gives null, so this has to be checked before the
        // arguments are read.
        ASSERT_NE(numbered[i], nullptr);
        ASSERT_EQ(numbered[i]->arguments(), QVariantList{i}) << "datagram " << i;
    }
    const QList<OrvOSCMessagePtr> last = read(second, 1);
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.first()->addressPattern(), QStringLiteral("/reply/last"));
    // The message sent after the change went to the new port alone, and no stray copy reached the
    // old one.
    EXPECT_FALSE(first.hasPendingDatagrams());
}

}  // namespace
