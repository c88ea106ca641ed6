/*
 * Checks how the parser turns bytes into messages: plain packets, bundles, control messages,
 * encrypted boxes and SLIP streams, including the storage that decoded texts and arguments share.
 * Most tests build a packet with the helpers below, send it through process() into a Collector,
 * and compare what was delivered and what was logged. Malformed input is put together by hand,
 * because the encoder helpers write well-formed packets. The switch for logging incoming messages
 * belongs to the parser as a whole, so tests that turn it on turn it off again before they end.
 */
#include "OscTestSupport.h"
#include "osc/OrvOSCBundle.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCParser.h"
#include "osc/OrvOSCSocket.h"
#include "osc/OrvOSCValue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <array>
#include <thread>
#include <vector>

using osctest::bytes;
using osctest::int32;
using osctest::oscString;

namespace {

// Serves as destination and control handler at once. The two lists stay apart so that a test can
// tell which way a message was routed.
struct Collector : OrvOSCPacketDestination, OrvOSCControlHandler {
    QList<OrvOSCMessagePtr> messages;
    QList<OrvOSCMessagePtr> controls;
    void takeMessage(const OrvOSCMessagePtr& message) override { messages.append(message); }
    void handleOrvOSCControlMessage(const OrvOSCMessagePtr& message) override { controls.append(message); }

    QStringList addresses() const
    {
        QStringList result;
        for (const OrvOSCMessagePtr& m : messages) {
            result.append(m->addressPattern());
        }
        return result;
    }
};

// A stand-in cipher: a sealed box is the byte 'K' followed by the clear bytes.
struct FakeDecrypter : OrvOSCPacketDecrypter {
    // No value means the box did not open. The single byte 'K' does open, to empty data, and the
    // parser has to treat these two outcomes differently.
    std::optional<QByteArray> decryptDataWithEncryptedData(const QByteArray& encrypted) override
    {
        if (encrypted.isEmpty() || encrypted.at(0) != 'K') {
            return std::nullopt;
        }
        return encrypted.mid(1);
    }
    // The '*' marks the packet as encrypted and is not part of what the decrypter sees: "/a" is
    // sealed as "*K/a", the decrypter gets "K/a" and returns "/a".
    static QByteArray seal(const QByteArray& clear) { return QByteArray("*K") + clear; }
};

QByteArray messageData(const QString& address, const QVariantList& arguments = {})
{
    return OrvOSCMessage::messageWithAddressPattern(address, arguments)->packetData();
}

QByteArray bundleData(const QList<QByteArray>& elements)
{
    return OrvOSCBundle::bundleWithTimeTag(OrvOSCTimeTag::immediateTimeTag(), elements)->packetData();
}

// The 16 bytes that precede the first element: the padded prefix and the time tag for
// "immediately", which is 1 as a 64-bit big-endian number. Tests append elements with sizes of
// their own, including wrong ones. The explicit lengths are needed because the literals hold zero
// bytes.
QByteArray bundleHeader() { return QByteArray("#bundle\0", 8) + QByteArray(7, '\0') + QByteArray("\x01", 1); }

// The final false says that the bytes have not been decrypted yet, so the checks for encrypted
// connections apply. Without a socket the connection counts as plain and messages carry no reply
// socket.
void process(const QByteArray& data, Collector& collector, const std::shared_ptr<OrvOSCSocket>& socket = {}, bool withHandler = true)
{
    OrvOSCParser::processOscData(data, &collector, socket, withHandler ? &collector : nullptr, false);
}

}  // namespace

TEST(OscParser, MessagesWithEveryTypeTag)
{
    Collector collector;
    const auto socket = std::make_shared<OrvOSCSocket>();
    // There is no type tag string at all here, and the packet still counts as a message without
    // arguments.
    process(QByteArray("/ping\0\0\0", 8), collector, socket);
    ASSERT_EQ(collector.messages.size(), 1);
    EXPECT_EQ(collector.messages.at(0)->addressPattern(), QStringLiteral("/ping"));
    EXPECT_TRUE(collector.messages.at(0)->arguments().isEmpty());
    EXPECT_EQ(collector.messages.at(0)->replySocket(), socket);

    // 0xFFFFFF85 is -123 in two's complement, and the bytes 43 DC 00 00 are the float 440. The
    // blob has a count of 3 and one byte of padding, which must not show up in the argument. The
    // last four tags have no payload, so the packet ends with the blob.
    const QByteArray data = oscString("/x") + oscString(",ifsbTFNI") + int32(0xFFFFFF85u) + bytes({0x43, 0xdc, 0, 0}) + oscString("hi") +
                            int32(3) + QByteArray("\x00\xC0\xDB\x00", 4);
    process(data, collector);
    ASSERT_EQ(collector.messages.size(), 2);
    const OrvOSCMessagePtr m = collector.messages.at(1);
    EXPECT_EQ(m->typeTagString(), QStringLiteral(",ifsbTFNI"));
    const QVariantList expected{-123,
                                440.0f,
                                QStringLiteral("hi"),
                                QByteArray("\x00\xC0\xDB", 3),
                                QVariant::fromValue(OrvOSCValue::oscTrue()),
                                QVariant::fromValue(OrvOSCValue::oscFalse()),
                                QVariant::fromValue(OrvOSCValue::oscNull()),
                                QVariant::fromValue(OrvOSCValue::oscImpulse())};
    ASSERT_EQ(m->arguments().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The type is compared as well as the value, so that an argument decoded as another type
        // with an equal value is noticed.
        EXPECT_EQ(m->arguments().at(i).metaType(), expected.at(i).metaType());
        EXPECT_TRUE(OrvOSCMessage::argumentsEqual(m->arguments().at(i), expected.at(i)));
    }
    EXPECT_EQ(m->replySocket(), nullptr);
    // What the parser reads back is what the encoder writes.
    EXPECT_EQ(m->packetData(), data);
}

TEST(OscParser, DecodesWhatTheEncoderWrites)
{
    const OrvOSCMessagePtr examples[] = {
        OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/oscillator/4/frequency"), {440.0f}),
        OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/foo"), {1000, -1, QStringLiteral("hello"), 1.234f, 5.678f}),
        OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/\u00e9/\u4e2d"), {QStringLiteral("\u00e9\u4e2d\U0001F600"), QByteArray(1000, 'z')}),
        // Many payload-less arguments beside a few payloads: more arguments than payload
        // words.
        OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/flags"),
                                                 [] {
                                                     // These 202 arguments come with just 8 bytes of
                                                     // payload, 4 for "x" with its padding and 4 for the
                                                     // integer, so the payload size puts no bound on the
                                                     // number of arguments.
                                                     QVariantList arguments(200, QVariant::fromValue(OrvOSCValue::oscTrue()));
                                                     arguments.append(QStringLiteral("x"));
                                                     arguments.append(7);
                                                     return arguments;
                                                 }()),
        OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/many"),
                                                 [] {
                                                     QVariantList arguments;
                                                     for (int i = 0; i < 300; ++i) {
                                                         // Cycles through an integer, a text and a tag
                                                         // without payload, giving 0, "w1", true, 3, "w4" and
                                                         // so on. The texts also vary in padded size: "w1"
                                                         // takes 4 bytes and "w100" takes 8.
                                                         arguments.append(i % 3 == 0   ? QVariant(i)
                                                                          : i % 3 == 1 ? QVariant(QStringLiteral("w%1").arg(i))
                                                                                       : QVariant::fromValue(OrvOSCValue::oscTrue()));
                                                     }
                                                     return arguments;
                                                 }()),
    };
    for (const OrvOSCMessagePtr& original : examples) {
        SCOPED_TRACE(original->asTSC().toStdString());
        const OrvOSCMessagePtr parsed = OrvOSCParser::parseOscMessageData(original->packetData());
        // Must be an ASSERT, since the lines below dereference the result.
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(parsed->isEqual(*original));
        EXPECT_EQ(parsed->typeTagString(), original->typeTagString());
    }
}

TEST(OscParser, PaddingCutOffAtTheEnd)
{
    // The string's terminator is there, its padding is not: still delivered.
    const QByteArray cut = oscString("/x") + oscString(",s") + QByteArray("abcdef\0", 7);
    Collector collector;
    // Six letters and the terminator make 7 bytes, one short of the padded 8.
    process(cut, collector);
    ASSERT_EQ(collector.messages.size(), 1);
    EXPECT_EQ(collector.messages.at(0)->arguments(), QVariantList{QStringLiteral("abcdef")});

    // Payload-less arguments after it still follow.
    process(oscString("/x") + oscString(",sTF") + QByteArray("abcdef\0", 7), collector);
    ASSERT_EQ(collector.messages.size(), 2);
    EXPECT_EQ(collector.messages.at(1)->arguments(),
              (QVariantList{QStringLiteral("abcdef"), QVariant::fromValue(OrvOSCValue::oscTrue()), QVariant::fromValue(OrvOSCValue::oscFalse())}));
    // Brings the count back to 1, so that the check after the refused blob shows that nothing was
    // added.
    collector.messages.removeLast();

    // A blob after it has nothing left to read.
    tovratest::LogCapture log;
    process(oscString("/x") + oscString(",sb") + QByteArray("abcdef\0", 7), collector);
    EXPECT_EQ(collector.messages.size(), 1);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Unable to parse blob argument for OSC method /x")));

    // Bytes after the address without a comma, and bytes after the last payload, are ignored.
    process(oscString("/y") + QByteArray("garbage"), collector);
    process(oscString("/z") + oscString(",i") + int32(9) + QByteArray("trailing"), collector);
    ASSERT_EQ(collector.messages.size(), 3);
    EXPECT_TRUE(collector.messages.at(1)->arguments().isEmpty());
    EXPECT_EQ(collector.messages.at(2)->arguments(), QVariantList{9});
}

TEST(OscParser, MalformedPacketsAreRefused)
{
    struct Case {
        const char* name;
        QByteArray data;
        const char* log;
    };
    // A valid address, so rows that start with it fail further on, and their log lines can name
    // the method.
    const QByteArray x = oscString("/x");
    const QByteArray nestedTooDeep = [] {
        QByteArray packet = bundleData({messageData(QStringLiteral("/deep"))});
        // One bundle exists before the loop and maximumBundleDepth more are wrapped around it, so
        // the packet is exactly one level over the limit: 33 bundles for a limit of 32.
        for (int level = 1; level <= OrvOSCParser::maximumBundleDepth; ++level) {
            packet = bundleData({packet});
        }
        return packet;
    }();
    const Case cases[] = {
        {"unknown first byte", QByteArray("xyz\0", 4), "Error: Unrecognized OSC message of length 4."},
        {"address without terminator", QByteArray("/abc"), "Error: Unable to parse OSC method address."},
        {"address padding cut off", QByteArray("/abc\0", 5), "Error: Unable to parse OSC method address."},
        {"address not UTF-8", QByteArray("/\xff\xfe\0", 4), "Error: Unable to parse OSC method address."},
        {"type tags without terminator", x + QByteArray(",iii"), "Error: Unable to parse type tag for OSC method /x"},
        {"double tag", x + oscString(",d") + QByteArray(8, '\0'), "Error: Unrecognized type 'd' found in type tag for OSC method /x"},
        {"64-bit integer tag", x + oscString(",h") + QByteArray(8, '\0'), "Error: Unrecognized type 'h' found in type tag for OSC method /x"},
        {"array tag", x + oscString(",[i]") + int32(1), "Error: Unrecognized type '[' found in type tag for OSC method /x"},
        {"tag beyond ASCII", x + oscString(",i\xc3\xa9") + int32(1), "Error: Unrecognized type '\u00e9' found in type tag for OSC method /x"},
        {"payload error before a tag beyond ASCII", x + oscString(",i\xc3\xa9"), "Error: Unable to parse int argument for OSC method /x"},
        {"type tags not UTF-8", x + oscString(",i\xff") + int32(1), "Error: Unable to parse type tag for OSC method /x"},
        {"address beyond ASCII in the log", oscString("/\xc3\xa9") + oscString(",d"), "Error: Unrecognized type 'd' found in type tag for OSC method /\u00e9"},
        {"int cut short", x + oscString(",i") + QByteArray(3, '\1'), "Error: Unable to parse int argument for OSC method /x"},
        {"int missing", x + oscString(",ii") + int32(1), "Error: Unable to parse int argument for OSC method /x"},
        {"many ints, one payload", x + oscString("," + QByteArray(5000, 'i')) + int32(1), "Error: Unable to parse int argument for OSC method /x"},
        {"float cut short", x + oscString(",f") + QByteArray(2, '\1'), "Error: Unable to parse float argument for OSC method /x"},
        {"string without terminator", x + oscString(",s") + QByteArray("abcd"), "Error: Unable to parse string argument for OSC method /x"},
        {"string not UTF-8", x + oscString(",s") + QByteArray("\xc3\x28\0\0", 4), "Error: Unable to parse string argument for OSC method /x"},
        {"blob of huge size", x + oscString(",b") + int32(0xFFFFFFFFu) + QByteArray(8, 'a'), "Error: Unable to parse blob argument for OSC method /x"},
        {"blob past the end", x + oscString(",b") + int32(9) + QByteArray(8, 'a'), "Error: Unable to parse blob argument for OSC method /x"},
        {"blob without count", x + oscString(",b") + QByteArray(3, '\0'), "Error: Unable to parse blob argument for OSC method /x"},
        {"bundle prefix without terminator", QByteArray("#bund"), "Error: Unable to parse OSC bundle prefix."},
        {"bundle prefix padding cut off", QByteArray("#bun\0", 5), "Error: Unable to parse OSC bundle prefix."},
        {"bundle with another prefix", oscString("#bundlx") + QByteArray(12, '\0'), "Error: Received an invalid OSC bundle message."},
        {"bundle of time tag only", bundleHeader(), "Warning: Received an empty OSC bundle message."},
        {"bundle element of size 0", bundleHeader() + int32(0) + messageData(QStringLiteral("/a")),
         "Error: Bundle contained unrecognized OSC message of length 0."},
        {"bundle element past the end", bundleHeader() + int32(13) + QByteArray("/a\0\0,\0\0\0", 8),
         "Error: A message in the OSC bundle claimed to be larger than the bundle itself."},
        {"bundle element of huge size", bundleHeader() + int32(0xFFFFFFFFu) + QByteArray("/a\0\0,\0\0\0", 8),
         "Error: A message in the OSC bundle claimed to be larger than the bundle itself."},
        {"control message in a bundle", bundleData({messageData(QStringLiteral("!requestEncryption"))}),
         "Error: Bundle contained unrecognized OSC message of length 24."},
        {"bundles nested too deep", nestedTooDeep, "Error: OrvOSCParser dropped an OSC bundle nested deeper than 32 levels."},
        {"encrypted on a plain connection", QByteArray("*Kabc"), "Error: received encrypted OSC on a non-encrypted connection"},
    };
    // The collector and the log capture are new for each row, so nothing carries over from one
    // packet to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collector collector;
        tovratest::LogCapture log;
        process(c.data, collector);
        EXPECT_TRUE(collector.messages.isEmpty());
        EXPECT_TRUE(collector.controls.isEmpty());
        // Comparing the whole list also rules out a second report for the same packet. The
        // expected text is read as UTF-8 because some rows hold characters beyond ASCII.
        EXPECT_EQ(log.messages(), QStringList{QString::fromUtf8(c.log)});
    }
}

TEST(OscParser, EmptyOrUnaddressedDataDoesNothing)
{
    Collector collector;
    tovratest::LogCapture log;
    process(QByteArray(), collector);
    // The packet itself is valid and a control handler is present, so the missing destination is
    // the one reason that nothing happens.
    OrvOSCParser::processOscData(messageData(QStringLiteral("/a")), nullptr, nullptr, &collector, false);
    EXPECT_TRUE(collector.messages.isEmpty());
    EXPECT_TRUE(collector.controls.isEmpty());
    EXPECT_TRUE(log.empty());
}

TEST(OscParser, ControlMessages)
{
    const auto socket = std::make_shared<OrvOSCSocket>();
    // The socket is not encrypting, so this request travels in the clear and reaches the handler
    // with its reply socket set.
    const QByteArray request = messageData(QStringLiteral("!requestEncryption"), {1, QByteArray(132, 'k')});
    Collector collector;
    process(request, collector, socket);
    ASSERT_EQ(collector.controls.size(), 1);
    EXPECT_TRUE(collector.messages.isEmpty());
    EXPECT_EQ(collector.controls.at(0)->addressPattern(), QStringLiteral("!requestEncryption"));
    EXPECT_EQ(collector.controls.at(0)->replySocket(), socket);
    EXPECT_EQ(collector.controls.at(0)->arguments().size(), 2);

    tovratest::LogCapture log;
    // With no handler the message is dropped and reported, so the count of controls stays at 1.
    process(request, collector, socket, false);
    EXPECT_EQ(collector.controls.size(), 1);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: Received OrvOSC control message without a control handler: !requestEncryption")});
}

TEST(OscParser, EncryptedConnections)
{
    const QByteArray plain = messageData(QStringLiteral("/cue/1/go"));
    const auto socket = std::make_shared<OrvOSCSocket>();
    // The decrypter is there from the start, yet the first step below still refuses a sealed
    // packet: the encrypting flag decides, not the presence of a decrypter.
    socket->setEncrypter(std::make_shared<FakeDecrypter>());
    Collector collector;

    struct Step {
        const char* name;
        bool encrypting;
        QByteArray data;
        // A running total, because all steps share one collector.
        int delivered;
        const char* log;  // null: nothing logged
    };
    // The order of the steps matters for the totals. A bundle of two messages takes the total from
    // 2 to 4, and a box inside a box is opened twice and adds one more. From then on it stays at
    // 5. "*" has nothing after the marker and is too short, while "*K" opens to empty data, which
    // is ignored without a log line just like an empty packet.
    const Step steps[] = {
        {"before the handshake, encrypted is refused", false, FakeDecrypter::seal(plain), 0,
         "Error: received encrypted OSC on a non-encrypted connection"},
        {"before the handshake, plain is delivered", false, plain, 1, nullptr},
        {"after it, plain is refused", true, plain, 1, "Error: received unencrypted OSC on an encrypted connection"},
        {"after it, encrypted is delivered", true, FakeDecrypter::seal(plain), 2, nullptr},
        {"a bundle inside a box", true, FakeDecrypter::seal(bundleData({plain, plain})), 4, nullptr},
        {"a box inside a box", true, FakeDecrypter::seal(FakeDecrypter::seal(plain)), 5, nullptr},
        {"the marker alone", true, QByteArray("*"), 5, "Error: encrypted OSC data is too short"},
        {"a box that does not open", true, QByteArray("*Xabc"), 5, "Error: failed to decrypt OSC data"},
        {"a box with nothing in it", true, QByteArray("*K"), 5, nullptr},
        {"a box holding garbage", true, FakeDecrypter::seal("?"), 5, "Error: Unrecognized OSC message of length 1."},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Set before every packet, since the steps run on the same socket and switch from plain to
        // encrypting midway.
        socket->setIsEncrypting(step.encrypting);
        tovratest::LogCapture log;
        process(step.data, collector, socket);
        EXPECT_EQ(collector.messages.size(), step.delivered);
        // A step without a log text demands an empty log, not merely that no particular line
        // appears.
        EXPECT_EQ(log.messages(), step.log ? QStringList{QString::fromLatin1(step.log)} : QStringList());
    }
    // The reply socket has to survive decryption, as an answer must go back over the same
    // connection.
    EXPECT_EQ(collector.messages.last()->replySocket(), socket);

    // A control message sealed on an encrypting connection reaches the handler.
    process(FakeDecrypter::seal(messageData(QStringLiteral("!beginEncryption"))), collector, socket);
    EXPECT_EQ(collector.controls.size(), 1);

    // Encrypting without an encrypter cannot open anything.
    const auto bare = std::make_shared<OrvOSCSocket>();
    bare->setIsEncrypting(true);
    tovratest::LogCapture log;
    process(FakeDecrypter::seal(plain), collector, bare);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: failed to decrypt OSC data")));
    // Bytes that were decrypted elsewhere pass on an encrypting connection.
    OrvOSCParser::processOscData(plain, &collector, bare, &collector, true);
    // The sealed packet added nothing and the plain one added one to the 5 from the steps. The
    // same plain bytes were refused in the third step; the final true argument is what lets them
    // through here.
    EXPECT_EQ(collector.messages.size(), 6);
}

TEST(OscParser, BundlesDeliverTheirElementsInOrder)
{
    // The nested bundle sits between two plain elements, so the expected order shows that it is
    // worked through completely before the element after it.
    const QByteArray nested = bundleData({messageData(QStringLiteral("/b")), messageData(QStringLiteral("/c"))});
    const QByteArray bundle = bundleData({messageData(QStringLiteral("/a")), nested, messageData(QStringLiteral("/d"))});
    const auto socket = std::make_shared<OrvOSCSocket>();
    Collector collector;
    process(bundle, collector, socket);
    EXPECT_EQ(collector.addresses(), (QStringList{QStringLiteral("/a"), QStringLiteral("/b"), QStringLiteral("/c"), QStringLiteral("/d")}));
    for (const OrvOSCMessagePtr& m : collector.messages) {
        EXPECT_EQ(m->replySocket(), socket);
    }

    // The element before a broken one stays delivered.
    Collector partial;
    tovratest::LogCapture log;
    const QByteArray first = messageData(QStringLiteral("/first"));
    // The second element claims 400 bytes where 12 remain. Elements are delivered as they are read
    // and the bundle is not checked as a whole beforehand, so the first one has already gone out.
    process(bundleHeader() + int32(first.size()) + first + int32(400) + messageData(QStringLiteral("/second")), partial);
    EXPECT_EQ(partial.addresses(), QStringList{QStringLiteral("/first")});
    EXPECT_TRUE(log.contains(QStringLiteral("Error: A message in the OSC bundle claimed to be larger than the bundle itself.")));

    // A broken nested bundle stops only itself; elements of odd size are taken as they are.
    Collector outer;
    // The inner bundle is 20 bytes long and claims an element of 99 bytes with none left. Its own
    // size in the outer bundle is right, so the outer one can still find the next element.
    const QByteArray brokenNested = bundleHeader() + int32(99);
    // 13 bytes long. The next element starts directly after them, not at the next multiple of 4;
    // rounding up to 16 would misread the size of "/first". The extra byte lies behind the message
    // and is ignored.
    const QByteArray odd = messageData(QStringLiteral("/odd")) + QByteArray("z");
    process(bundleHeader() + int32(brokenNested.size()) + brokenNested + int32(odd.size()) + odd + int32(first.size()) + first, outer);
    EXPECT_EQ(outer.addresses(), (QStringList{QStringLiteral("/odd"), QStringLiteral("/first")}));

    // Nesting up to the limit is delivered.
    QByteArray deep = bundleData({messageData(QStringLiteral("/deep"))});
    // Starts at 2 because one bundle already exists, so the packet ends up with exactly
    // maximumBundleDepth levels, one fewer than the packet refused as nested too deep.
    for (int level = 2; level <= OrvOSCParser::maximumBundleDepth; ++level) {
        deep = bundleData({deep});
    }
    Collector deepest;
    process(deep, deepest);
    EXPECT_EQ(deepest.addresses(), QStringList{QStringLiteral("/deep")});
}

TEST(OscParser, IncomingMessagesAreLoggedWhenAskedFor)
{
    OrvOSCParser::setDebugIncomingOSC(true);
    tovratest::LogCapture log;
    const OrvOSCMessagePtr parsed = OrvOSCParser::parseOscMessageData(
        messageData(QStringLiteral("/dbg"), {QStringLiteral("s"), QByteArray("\x01\x02", 2), 7, 0.5, QVariant::fromValue(OrvOSCValue::oscTrue()),
                                             QVariant::fromValue(OrvOSCValue::oscFalse()), QVariant::fromValue(OrvOSCValue::oscNull()),
                                             QVariant::fromValue(OrvOSCValue::oscImpulse())}));
    (void)OrvOSCParser::parseOscMessageData(QByteArray("/bare\0\0\0", 8));  // no type tags read: nothing logged
    (void)OrvOSCParser::parseOscMessageData(messageData(QStringLiteral("/none")));
    // Turned off before the ASSERT below, which returns from the test on failure and would
    // otherwise leave the switch on for later tests.
    OrvOSCParser::setDebugIncomingOSC(false);
    (void)OrvOSCParser::parseOscMessageData(messageData(QStringLiteral("/quiet")));
    ASSERT_NE(parsed, nullptr);
    // "/none" is logged because its type tag string was read, even though it lists no arguments.
    // "/bare" has no such string, and "/quiet" came after the switch was off, so neither appears.
    EXPECT_EQ(log.messages(),
              (QStringList{QStringLiteral("Incoming OSC message:\n  /dbg\n  arguments:\n    string: \"s\"\n    blob: <0102>\n    int: 7\n"
                                          "    float: 0.5\n    TRUE\n    FALSE\n    NULL\n    IMPLUSE"),
                           QStringLiteral("Incoming OSC message:\n  /none")}));
}

// --- SLIP framing ---

TEST(OscParser, EveryMessageOfABundleIsLoggedWhenAskedFor)
{
    const QByteArray bundle = bundleData({messageData(QStringLiteral("/one"), {1}), bundleData({messageData(QStringLiteral("/two"))})});
    // Written into the user defaults directly, as a reset does, then announced.
    QSettings().setValue(QStringLiteral("debugIncomingOSC"), true);
    // Needed after each change of the stored setting, here and after its removal below, so that
    // the parser takes up the new value.
    OrvOSCParser::refreshDebugIncomingOSC();
    tovratest::LogCapture log;
    Collector collector;
    process(bundle, collector);
    QSettings().remove(QStringLiteral("debugIncomingOSC"));
    OrvOSCParser::refreshDebugIncomingOSC();
    // The second pass delivers both messages again but must log nothing, which is why four
    // addresses are expected below and just two log lines.
    process(bundle, collector);
    EXPECT_EQ(collector.addresses(), (QStringList{QStringLiteral("/one"), QStringLiteral("/two"), QStringLiteral("/one"), QStringLiteral("/two")}));
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("Incoming OSC message:\n  /one\n  arguments:\n    int: 1"),
                                           QStringLiteral("Incoming OSC message:\n  /two")}));
}

TEST(OscSlip, EncodesEndAndEscBytes)
{
    // An END byte (C0) opens and closes the frame. Inside it C0 becomes DB DC and the ESC byte
    // (DB) becomes DB DD, so these 5 bytes grow to 9.
    EXPECT_EQ(OrvOSCParser::slipEncode(bytes({1, 0xC0, 2, 0xDB, 3})), bytes({0xC0, 1, 0xDB, 0xDC, 2, 0xDB, 0xDD, 3, 0xC0}));
    EXPECT_EQ(OrvOSCParser::slipEncode(QByteArray()), bytes({0xC0, 0xC0}));
}

TEST(OscSlip, DecodesFramesSplitAtEveryByte)
{
    // A message whose bytes hold both special values, framed, after an empty frame.
    const QByteArray packet = messageData(QStringLiteral("/slip"), {QByteArray("\xC0\xDB\xC0", 3), 0xDBC0});
    // The integer 0xDBC0 puts both special bytes into a number as well as into the blob, so
    // unescaping is tested in two kinds of payload. The extra C0 in front, followed by the opening
    // C0 of the first frame, makes the empty frame.
    const QByteArray stream = bytes({0xC0}) + OrvOSCParser::slipEncode(packet) + OrvOSCParser::slipEncode(messageData(QStringLiteral("/next")));
    // Both ends are included, so one of the two reads is empty at the first and the last split.
    // The frame and the state carry everything unfinished from the first read to the second,
    // wherever the cut falls, even between an ESC and the byte it belongs to.
    for (qsizetype split = 0; split <= stream.size(); ++split) {
        SCOPED_TRACE(split);
        Collector collector;
        QByteArray frame;
        OrvOSCSlipState state{std::make_shared<OrvOSCSocket>()};
        OrvOSCParser::translateSlipData(QByteArrayView(stream).first(split), frame, state, &collector, &collector);
        OrvOSCParser::translateSlipData(QByteArrayView(stream).sliced(split), frame, state, &collector, &collector);
        ASSERT_EQ(collector.addresses(), (QStringList{QStringLiteral("/slip"), QStringLiteral("/next")}));
        EXPECT_EQ(collector.messages.at(0)->packetData(), packet);
        EXPECT_EQ(collector.messages.at(0)->replySocket(), state.socket);
        // The stream ends with an END, so neither buffered bytes nor a pending escape may remain.
        EXPECT_TRUE(frame.isEmpty());
        EXPECT_FALSE(state.danglingESC);
    }
}

TEST(OscSlip, EscapeSplitAcrossReads)
{
    Collector collector;
    QByteArray frame;
    OrvOSCSlipState state{std::make_shared<OrvOSCSocket>()};
    // The blob announces 4 bytes but just one is here; the others arrive in the two reads that
    // follow.
    const QByteArray head = oscString("/e") + oscString(",b") + int32(4) + QByteArray("a");
    OrvOSCParser::translateSlipData(bytes({0xC0}) + head + bytes({0xDB}), frame, state, &collector, &collector);
    EXPECT_TRUE(state.danglingESC);
    // The trailing ESC is remembered in the state and not put into the frame, as its meaning
    // depends on the next byte.
    EXPECT_EQ(frame, head);
    // DC completes the pending escape to C0, then 'b' follows and another ESC is left open. The
    // next read turns that one into DB with its DD. The blob is then full with 4 bytes, and 'c' is
    // an ignored trailing byte.
    OrvOSCParser::translateSlipData(bytes({0xDC, 'b', 0xDB}), frame, state, &collector, &collector);
    OrvOSCParser::translateSlipData(bytes({0xDD, 'c', 0xC0}), frame, state, &collector, &collector);
    ASSERT_EQ(collector.messages.size(), 1);
    // The literal is split because 'b' is a hexadecimal digit and would otherwise be read as part
    // of the escape before it.
    EXPECT_EQ(collector.messages.at(0)->arguments(), QVariantList{QByteArray("a\xC0" "b\xDB", 4)});

    // An ESC before any other byte stands for that byte.
    Collector other;
    // Reuses the frame and state from above, which the last END left empty. The ESC is dropped and
    // '/' is kept, giving "/q" with its padding.
    OrvOSCParser::translateSlipData(bytes({0xC0, 0xDB, '/', 'q', 0, 0, 0, 0xC0}), frame, state, &other, &other);
    EXPECT_EQ(other.addresses(), QStringList{QStringLiteral("/q")});
}

TEST(OscSlip, EmptyFramesAndStrayBytes)
{
    Collector collector;
    QByteArray frame;
    OrvOSCSlipState state{std::make_shared<OrvOSCSocket>()};
    // The message is framed by hand without escaping, which works because its bytes contain
    // neither C0 nor DB. The two END bytes in front enclose an empty frame, which is skipped
    // without a message.
    OrvOSCParser::translateSlipData(bytes({0xC0, 0xC0}) + messageData(QStringLiteral("/one"), {1}) + bytes({0xC0}), frame, state, &collector,
                                    &collector);
    EXPECT_EQ(collector.addresses(), QStringList{QStringLiteral("/one")});

    // A broken frame is logged and the next one still arrives.
    tovratest::LogCapture log;
    // Bytes that come before an END count as a frame even if no END opened it, so "junk" is parsed
    // as a packet of length 4 and refused.
    OrvOSCParser::translateSlipData(QByteArray("junk") + bytes({0xC0}) + OrvOSCParser::slipEncode(messageData(QStringLiteral("/two"))), frame,
                                    state, &collector, &collector);
    EXPECT_EQ(collector.addresses(), (QStringList{QStringLiteral("/one"), QStringLiteral("/two")}));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: Unrecognized OSC message of length 4.")});

    // Without a socket nothing is taken in.
    OrvOSCSlipState noSocket;
    tovratest::LogCapture refused;
    OrvOSCParser::translateSlipData(OrvOSCParser::slipEncode(messageData(QStringLiteral("/three"))), frame, noSocket, &collector, &collector);
    EXPECT_EQ(collector.messages.size(), 2);
    EXPECT_TRUE(frame.isEmpty());
    EXPECT_EQ(refused.messages(), QStringList{QStringLiteral("Error: OrvOSCParser can not translate SLIP data without a socket.")});
}

TEST(OscSlip, FrameThatNeverEndsIsBounded)
{
    Collector collector;
    QByteArray frame;
    OrvOSCSlipState state{std::make_shared<OrvOSCSocket>()};
    tovratest::LogCapture log;
    const QByteArray chunk(1024 * 1024, '/');
    // The limit of 67108864 bytes is 64 chunks of 1 MiB. The loop runs while no more than the
    // limit has been sent, so it makes 65 calls, and the last one goes over. The chunks hold no
    // END, so nothing closes the frame before that.
    for (qsizetype sent = 0; sent <= OrvOSCParser::maximumSlipFrameSize; sent += chunk.size()) {
        OrvOSCParser::translateSlipData(chunk, frame, state, &collector, &collector);
        ASSERT_LE(frame.size(), OrvOSCParser::maximumSlipFrameSize);
    }
    EXPECT_TRUE(frame.isEmpty());
    // Going over the limit empties the buffer and sets this flag, so that the rest of the frame is
    // not mistaken for the start of a new one.
    EXPECT_TRUE(state.discardingFrame);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("Error: OrvOSCParser dropped a SLIP frame longer than 67108864 bytes.")});

    // The rest of the oversized frame is skipped up to its END; the next frame is delivered.
    OrvOSCParser::translateSlipData(chunk + bytes({0xC0}) + messageData(QStringLiteral("/after")) + bytes({0xC0}), frame, state, &collector,
                                    &collector);
    EXPECT_EQ(collector.addresses(), QStringList{QStringLiteral("/after")});
    EXPECT_FALSE(state.discardingFrame);
}

// Decoded texts are kept for the next decode and handed out by reference: a text that
// differs from a kept one in a single byte, at its start, middle or end and at every
// length up to past the longest kept, is still decoded as itself, in the address and in
// the arguments of one message alike.
TEST(OscParser, TextsThatDifferInOneByteDecodeAsThemselves)
{
    // The second round decodes the same texts again, when those of the first may already be kept.
    for (int round = 0; round < 2; ++round) {
        for (qsizetype length = 1; length <= 70; ++length) {
            // For length 4 the changed positions are 0, 2 and 3, giving "baaa", "aaba" and "aaab".
            // For length 1 all three are position 0.
            for (const qsizetype at : {qsizetype(0), length / 2, length - 1}) {
                const QString word(length, u'a');
                QString other = word;
                other[at] = u'b';
                const QString address = QStringLiteral("/") + other;
                // The original and the changed text stand side by side, and the original comes
                // back at the end, so a lookup that confuses the two gives a wrong argument within
                // this one message.
                const QVariantList arguments{word, other, 7, word};
                const OrvOSCMessagePtr m = OrvOSCParser::parseOscMessageData(messageData(address, arguments));
                ASSERT_NE(m, nullptr);
                EXPECT_EQ(m->addressPattern(), address);
                ASSERT_EQ(m->arguments(), arguments) << "length " << length << ", changed at " << at;
            }
        }
    }
}

// Received texts are kept across messages and threads (the listeners of several
// connections parse at once): threads that decode overlapping sets of messages, far more
// distinct texts than are kept, each get every address and argument as sent, and what
// a message decoded first holds is unchanged after all the others.
TEST(OscParser, MessagesParsedOnSeveralThreadsAtOnceKeepTheirOwnTexts)
{
    constexpr int threadCount = 4;
    constexpr int messagesPerThread = 3000;
    // Each number has its own address, while the first argument repeats after 700 numbers and
    // "main" is the same in every message. Texts seen once, now and then and constantly are thus
    // mixed.
    const auto addressOf = [](int i) { return QStringLiteral("/cue/%1/level").arg(i); };
    const auto argumentsOf = [](int i) { return QVariantList{QStringLiteral("w%1").arg(i % 700), i, QStringLiteral("main")}; };
    const OrvOSCMessagePtr first = OrvOSCParser::parseOscMessageData(messageData(addressOf(0), argumentsOf(0)));
    ASSERT_NE(first, nullptr);

    // Each thread counts in its own element, so no lock is needed. The counts are read after the
    // joins, when no thread writes any more.
    std::array<int, threadCount> wrong{};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Half of each thread's messages are another thread's too.
            for (int n = 0; n < messagesPerThread; ++n) {
                // Thread 0 takes the numbers 0 to 2999, thread 1 takes 1500 to 4499, and thread 3
                // ends at 7499. Neighbouring threads therefore decode the same 1500 messages.
                const int i = t * messagesPerThread / 2 + n;
                const OrvOSCMessagePtr m = OrvOSCParser::parseOscMessageData(messageData(addressOf(i), argumentsOf(i)));
                if (m == nullptr || m->addressPattern() != addressOf(i) || m->arguments() != argumentsOf(i)) {
                    ++wrong[static_cast<std::size_t>(t)];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, (std::array<int, threadCount>{}));
    // Decoded before the threads started and held throughout, so a change here would mean that
    // storage still in use was given to another text.
    EXPECT_EQ(first->addressPattern(), addressOf(0));
    EXPECT_EQ(first->arguments(), argumentsOf(0));
    // A text decoded once the kept ones are all taken is still its own.
    const OrvOSCMessagePtr late = OrvOSCParser::parseOscMessageData(messageData(QStringLiteral("/late"), {QStringLiteral("late")}));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->addressPattern(), QStringLiteral("/late"));
    EXPECT_EQ(late->arguments(), QVariantList{QStringLiteral("late")});
}

// A decoded message and its arguments share one piece of storage, which must last while
// either does: copies of the arguments that outlive the message, changed afterwards or
// not, a message outlived by weak pointers, arguments replaced after the decode, copies
// ended on other threads, and a decode refused after some arguments were made. The
// sanitizers see any argument ended twice, read after its end or never ended.
TEST(OscParser, DecodedArgumentsLastAsLongAsAnyHolder)
{
    const QVariantList examples[] = {
        {0, 0, -6.5F},
        {QStringLiteral("main"), 1, -6.5F, QStringLiteral("left"), 2, -12.25F, QStringLiteral("right"), 3, 0.5F, 4},
        // Texts too long or too wide to be kept, and blobs, own what they hold.
        {QString(100, u'x'), QStringLiteral("\u00e9t\u00e9"), QByteArray(40, 'b'), QVariant::fromValue(OrvOSCValue::oscTrue()), 7,
         QVariant::fromValue(OrvOSCValue::oscImpulse()), QString(65, u'y')},
    };
    for (const QVariantList& arguments : examples) {
        const QByteArray data = messageData(QStringLiteral("/holders"), arguments);
        SCOPED_TRACE(OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/holders"), arguments)->asTSC().toStdString());

        OrvOSCMessagePtr message = OrvOSCParser::parseOscMessageData(data);
        ASSERT_NE(message, nullptr);
        // The message pointer is reset next, so from then on the copy alone keeps the decoded
        // arguments alive.
        QVariantList copy = message->arguments();
        message.reset();
        EXPECT_EQ(copy, arguments);
        // Ends one decoded argument while its neighbours live on, and the append adds one that did
        // not come from the decode. One out and one in leaves the size as it was.
        copy.removeFirst();
        copy.append(QString(80, u'z'));
        EXPECT_EQ(copy.size(), arguments.size());
        EXPECT_EQ(copy.constLast(), QString(80, u'z'));

        message = OrvOSCParser::parseOscMessageData(data);
        ASSERT_NE(message, nullptr);
        // The weak pointer does not keep the message alive, so it expires although the copied
        // arguments can still be read. Here the copy ends first and the weak pointer last, so the
        // shared storage has to cope with that order too.
        std::weak_ptr<OrvOSCMessage> weak = message;
        copy = message->arguments();
        message.reset();
        EXPECT_TRUE(weak.expired());
        EXPECT_EQ(copy, arguments);
        copy.clear();
        weak.reset();

        message = OrvOSCParser::parseOscMessageData(data);
        ASSERT_NE(message, nullptr);
        // The decoded arguments are replaced while the message lives on, so they end before the
        // message they were decoded with.
        message->setArguments({QString(90, u'w')});
        EXPECT_EQ(message->arguments(), QVariantList{QString(90, u'w')});
        message.reset();

        // Copies ended on other threads while this one ends the message.
        for (int round = 0; round < 50; ++round) {
            message = OrvOSCParser::parseOscMessageData(data);
            ASSERT_NE(message, nullptr);
            // The list is copied into the thread's function here, before the message is reset, so
            // the thread holds its own copy. The assignment of an empty list ends that copy on the
            // other thread, possibly while this one ends the message. Repeating it gives the two
            // different timings.
            std::thread other([held = message->arguments(), &arguments]() mutable {
                EXPECT_EQ(held, arguments);
                held = QVariantList();
            });
            message.reset();
            // Joined within the round, since the thread refers to the arguments of this loop and
            // the message pointer is used again.
            other.join();
        }
    }

    // Refused at the last argument, after texts and a blob that own what they hold.
    tovratest::LogCapture log;
    // The two texts and the 3-byte blob are complete, but just 2 of the integer's 4 bytes are
    // there. Three arguments already exist when the decode fails, and each must be ended exactly
    // once.
    EXPECT_EQ(OrvOSCParser::parseOscMessageData(oscString("/x") + oscString(",ssbi") + oscString(QByteArray(100, 'a')) +
                                                oscString(QByteArray("\xc3\xa9", 2)) + int32(3) + QByteArray("abc\0", 4) + QByteArray(2, '\0')),
              nullptr);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Unable to parse int argument for OSC method /x")));
}
