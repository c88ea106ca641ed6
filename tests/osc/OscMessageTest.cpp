/*
 * Pins down how OSC messages behave as values, as archives, as packet bytes and as TSC text.
 * Arguments enter as a QVariantList, lose whatever has no type tag, and the tag string is derived
 * from what remains; packetData() turns the result into padded big-endian bytes, while asTSC() and
 * messageWithString() carry it to text and back under a locale. The payload decoders are tested
 * directly on raw buffers, including short and malformed ones. Tests that change process-wide
 * state, such as the default locale, must put it back before they can return early.
 */
#include "OscTestSupport.h"
#include "core/ArchiveForgery.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "osc/OrvOSCEncoding.h"
#include "osc/OrvOSCException.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCSocket.h"
#include "osc/OrvOSCValue.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QPointF>

#include <cstring>
#include <limits>
#include <memory>

using osctest::bytes;

namespace {

// Payload-less values travel in a QVariantList like other arguments, so they are boxed in a
// QVariant first.
QVariant oscValue(const OrvOSCValue& value) { return QVariant::fromValue(value); }

// Goes through the same factory as production callers, so the address rules and the dropping of
// untagged arguments apply to what the tests build here.
OrvOSCMessagePtr message(const QString& address, const QVariantList& arguments)
{
    return OrvOSCMessage::messageWithAddressPattern(address, arguments);
}

}  // namespace

// --- payload-less values ---

TEST(OscValue, SharedValuesCarryTheirTagAndTruth)
{
    struct Case {
        const OrvOSCValue& value;
        char tag;
        bool truth;
    };
    const Case cases[] = {{OrvOSCValue::oscTrue(), 'T', true},
                          {OrvOSCValue::oscFalse(), 'F', false},
                          {OrvOSCValue::oscNull(), 'N', false},
                          {OrvOSCValue::oscImpulse(), 'I', true}};
    // A value built from the bare tag must equal the shared one and hash the same, since a hash
    // container finds a key only when equal values have equal hashes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(c.value.oscTypeTag(), c.tag);
        EXPECT_EQ(c.value.boolValue(), c.truth);
        EXPECT_EQ(c.value, OrvOSCValue(c.tag));
        EXPECT_EQ(qHash(c.value), qHash(OrvOSCValue(c.tag)));
    }
    // Truth is not simply a nonzero byte: the character '0' (code 48) is false as well as byte 0,
    // while an unrelated tag such as 'x' counts as true.
    EXPECT_FALSE(OrvOSCValue('0').boolValue());
    EXPECT_FALSE(OrvOSCValue(0).boolValue());
    EXPECT_TRUE(OrvOSCValue('x').boolValue());
    EXPECT_NE(OrvOSCValue::oscTrue(), OrvOSCValue::oscFalse());
}

// This constructor reads the tag through a pointer and takes a type code saying what the pointer
// refers to. A null pointer with the right code gives tag 0, but a wrong, longer, empty or null
// code throws before a value exists.
TEST(OscValue, BoxedFormAcceptsOnlyTheCharacterCode)
{
    const char tag = 'N';
    EXPECT_EQ(OrvOSCValue(&tag, "c").oscTypeTag(), 'N');
    EXPECT_EQ(OrvOSCValue(nullptr, "c").oscTypeTag(), 0);
    for (const char* code : {"i", "cc", "", static_cast<const char*>(nullptr)}) {
        // A null code must be replaced by a word here, because the trace would otherwise be built
        // from a null C string.
        SCOPED_TRACE(code ? code : "null");
        try {
            OrvOSCValue refused(&tag, code);
            ADD_FAILURE() << "accepted " << refused.oscTypeTag();
        } catch (const OrvOSCException& e) {
            EXPECT_EQ(e.name(), QStringLiteral("Invalid parameter"));
            EXPECT_TRUE(e.reason().contains(QStringLiteral("\"c\"")));
        }
    }

    // getValue() treats its second argument as the room available. With size 0 the buffer stays
    // 'x', a null destination is tolerated even with a size of 4, and with room for two bytes one
    // is written, so 'y' survives.
    char buffer[2] = {'x', 'y'};
    OrvOSCValue::oscImpulse().getValue(buffer, 0);
    EXPECT_EQ(buffer[0], 'x');
    OrvOSCValue::oscImpulse().getValue(nullptr, 4);
    OrvOSCValue::oscImpulse().getValue(buffer, 2);
    EXPECT_EQ(buffer[0], 'I');
    EXPECT_EQ(buffer[1], 'y');
}

// The tag is archived as an integer, which is wider than the char that holds it. Decoding must
// therefore check the range and report an error instead of cutting the number down.
TEST(OscValue, ArchiveKeepsTheTagAndRefusesOneTooLargeForACharacter)
{
    std::optional<OrvError> error;
    const std::optional<OrvOSCValue> back = tovratest::roundTrip(OrvOSCValue::oscImpulse(), &error);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, OrvOSCValue::oscImpulse());

    // A forged archive with an in-range integer decodes normally, which shows that the refusals
    // below come from the value and not from the forging.
    EXPECT_EQ(tovratest::decodeForged<OrvOSCValue>(tovratest::forged({tovratest::integerField(QStringLiteral("oscTypeTag"), 'F')})),
              OrvOSCValue::oscFalse());
    // 128 and -129 lie one step outside a signed char's range of -128 to 127. 70000 would be cut
    // to 112, the letter 'p', if the decoder merely truncated it, and so would pass for a real
    // tag.
    for (const std::int64_t tag : {std::int64_t(128), std::int64_t(70000), std::int64_t(-129)}) {
        SCOPED_TRACE(tag);
        const auto refused =
            tovratest::decodeForged<OrvOSCValue>(tovratest::forged({tovratest::integerField(QStringLiteral("oscTypeTag"), tag)}), &error);
        EXPECT_FALSE(refused.has_value());
        ASSERT_TRUE(error.has_value());
        EXPECT_TRUE(error->message().contains(QStringLiteral("too large for a character")));
    }
}

// --- the message model ---

TEST(OscMessage, DefaultsAndAddressRules)
{
    // A message is valid from the start: the address is "/" and the tag string is a lone comma,
    // the form that stands for no arguments.
    OrvOSCMessage fresh;
    EXPECT_EQ(fresh.addressPattern(), QStringLiteral("/"));
    EXPECT_EQ(fresh.typeTagString(), QStringLiteral(","));
    EXPECT_TRUE(fresh.arguments().isEmpty());
    EXPECT_EQ(fresh.replySocket(), nullptr);

    // An address must begin with "/" or, for control messages, with "!". The factory does not fail
    // on another one; the message keeps the default "/", so callers get no null pointer to check.
    EXPECT_EQ(message(QStringLiteral("cue/1"), {})->addressPattern(), QStringLiteral("/"));
    EXPECT_EQ(message(QString(), {})->addressPattern(), QStringLiteral("/"));
    EXPECT_EQ(message(QStringLiteral("!requestEncryption"), {})->addressPattern(), QStringLiteral("!requestEncryption"));

    // A refused address leaves the earlier one in place and does not reset it to the default, so
    // "/go" outlives both "go" and a null string.
    OrvOSCMessage kept;
    kept.setAddressPattern(QStringLiteral("/go"));
    kept.setAddressPattern(QStringLiteral("go"));
    kept.setAddressPattern(QString());
    EXPECT_EQ(kept.addressPattern(), QStringLiteral("/go"));
}

// An argument without a tag could not be described in the packet, so it is removed from the
// argument list itself. Tags and arguments therefore stay the same length and in step, and later
// arguments move down to lower indexes.
TEST(OscMessage, ArgumentsWithoutATagAreDropped)
{
    // Three of these five go: the point, the invalid variant and the value tagged 'q', which is
    // none of T, F, N or I. What is left is 1 and "x", so "x" is found at index 1.
    const OrvOSCMessagePtr m = message(QStringLiteral("/a"), {1, QVariant::fromValue(QPointF(1, 2)), QStringLiteral("x"), QVariant(),
                                                              oscValue(OrvOSCValue('q'))});
    EXPECT_EQ(m->typeTagString(), QStringLiteral(",is"));
    ASSERT_EQ(m->arguments().size(), 2);
    EXPECT_EQ(m->arguments().at(1), QVariant(QStringLiteral("x")));

    // A null tag marks an argument that has none; the loop turns it into a null QString for the
    // comparison.
    struct Case {
        QVariant argument;
        const char* tag;
    };
    // A plain C++ bool is sent as an integer, not as T or F; those tags need an OrvOSCValue.
    // Doubles share "f" with floats, as the packet holds single precision, and a nested list has
    // no tag.
    const Case cases[] = {
        {QStringLiteral("s"), "s"},          {QVariant(true), "i"},        {QVariant::fromValue('c'), "i"},
        {QVariant(qulonglong(7)), "i"},      {QVariant(qint16(-3)), "i"},  {QVariant(1.5f), "f"},
        {QVariant(2.5), "f"},                {QByteArray("b"), "b"},       {oscValue(OrvOSCValue::oscTrue()), "T"},
        {oscValue(OrvOSCValue::oscFalse()), "F"}, {oscValue(OrvOSCValue::oscNull()), "N"}, {oscValue(OrvOSCValue::oscImpulse()), "I"},
        {QVariantList{1}, nullptr},          {QVariant(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.typeName() ? c.argument.typeName() : "invalid");
        EXPECT_EQ(OrvOSCMessage::tagForArgument(c.argument), c.tag ? QString::fromLatin1(c.tag) : QString());
    }
}

// Splitting drops the leading slash but keeps empty parts. "/" thus gives one empty part and
// "/cue/" gives "cue" followed by an empty one, so the number of parts is never a sign that each
// has text.
TEST(OscMessage, AddressParts)
{
    struct Case {
        const char* address;
        QStringList parts;
    };
    const Case cases[] = {{"/", {QString()}},
                          {"/cue/1/start", {QStringLiteral("cue"), QStringLiteral("1"), QStringLiteral("start")}},
                          {"/cue/", {QStringLiteral("cue"), QString()}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // A fresh capture per address ties any logged line to the case that caused it; ordinary
        // addresses must log nothing.
        tovratest::LogCapture log;
        EXPECT_EQ(message(QString::fromLatin1(c.address), {})->addressParts(), c.parts);
        EXPECT_TRUE(log.empty());
    }

    // A control address has no slash-separated parts, so asking for them returns an empty list and
    // logs an error. An empty list therefore tells a control message from "/", whose list holds
    // one empty string.
    tovratest::LogCapture log;
    const OrvOSCMessagePtr control = message(QStringLiteral("!requestEncryption"), {});
    EXPECT_TRUE(control->addressParts().isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Error: trying to compute addressParts of an OrvOSC control message is currently unsupported")));

    // The cache follows the address.
    const OrvOSCMessagePtr m = message(QStringLiteral("/a/b"), {});
    // This read has to come before the address changes. Without it no parts would have been
    // computed yet, and a setter that forgot to discard them would still pass the check for 3.
    EXPECT_EQ(m->addressParts().size(), 2);
    m->setAddressPattern(QStringLiteral("/a/b/c"));
    EXPECT_EQ(m->addressParts().size(), 3);
}

TEST(OscMessage, EqualityCopiesAndTheArchive)
{
    // The explicit length matters: the blob starts with a zero byte, and the constructor without a
    // length would stop there and give an empty array.
    const QVariantList arguments{QStringLiteral("hello"), 5, 1.5, QByteArray("\x00\xC0", 2), oscValue(OrvOSCValue::oscNull())};
    const auto socket = std::make_shared<OrvOSCSocket>();
    const OrvOSCMessagePtr original = OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/cue/1/name"), arguments, socket);
    original->setUserData(QStringLiteral("INTERNAL-QUERY"));

    const OrvOSCMessagePtr copy = original->copyMessage();
    EXPECT_TRUE(copy->isEqual(*original));
    // The copy holds the same socket object, not a duplicate, so a reply to the copy goes out the
    // same way as a reply to the original.
    EXPECT_EQ(copy->replySocket(), socket);
    EXPECT_EQ(copy->userData(), original->userData());
    // copy() returns a more general pointer type, hence the cast back before the arguments can be
    // counted.
    EXPECT_EQ(std::dynamic_pointer_cast<OrvOSCMessage>(original->copy())->arguments().size(), arguments.size());

    // Integer 5 and float 5.0 are the same number; tags and user data are not compared.
    EXPECT_TRUE(*message(QStringLiteral("/a"), {5}) == *message(QStringLiteral("/a"), {5.0}));
    // Numbers compare by value across integer and float, but a number never equals its text.
    // Address and argument count must match too, and a plain packet is not equal to a message even
    // when the message is empty.
    EXPECT_FALSE(*message(QStringLiteral("/a"), {5}) == *message(QStringLiteral("/a"), {QStringLiteral("5")}));
    EXPECT_FALSE(*message(QStringLiteral("/a"), {5}) == *message(QStringLiteral("/b"), {5}));
    EXPECT_FALSE(*message(QStringLiteral("/a"), {5}) == *message(QStringLiteral("/a"), {5, 5}));
    EXPECT_FALSE(message(QStringLiteral("/a"), {})->isEqual(OrvOSCPacket()));

    bool ok = false;
    const QByteArray archive = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(original)), &ok);
    ASSERT_TRUE(ok);
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(archive, nullptr);
    ASSERT_TRUE(reader.has_value());
    // Decoding names the classes it will accept, so the root object must be one that belongs to a
    // message's archive.
    const auto decoded = orvObjectCast<OrvOSCMessage>(reader->decodeRootObjectOfClasses(orvArchiveClasses<OrvOSCMessage>()));
    ASSERT_NE(decoded, nullptr) << (reader->error() ? reader->error()->message().toStdString() : std::string());
    // Equality holds even though the checks below find the reply socket and user data gone.
    // isEqual() looks at neither, so it cannot be used to prove that they were kept.
    EXPECT_TRUE(decoded->isEqual(*original));
    // The five arguments give one tag each in order: text s, 5 i, 1.5 f, the two bytes b, and Null
    // N.
    EXPECT_EQ(decoded->typeTagString(), QStringLiteral(",sifbN"));
    EXPECT_EQ(decoded->replySocket(), nullptr);
    EXPECT_FALSE(decoded->userData().isValid());
}

// What an archive says about itself is not believed: the address passes the usual rules again and
// the tags are worked out from the decoded arguments. A wrong tag string thus cannot disagree with
// the arguments written to a packet.
TEST(OscMessage, ArchiveRecomputesTagsAndIgnoresWhatItCannotUse)
{
    using tovratest::objectField;
    // A forged archive whose tag string lies and whose address is refused.
    const QVariant root = tovratest::forged({objectField(QStringLiteral("addressPattern"), QStringLiteral("no-slash")),
                                             objectField(QStringLiteral("typeTagString"), QStringLiteral(",bbbb")),
                                             objectField(QStringLiteral("arguments"), QVariantList{7, QVariantList{1}})});
    const QByteArray data = OrvKeyedArchiver::archivedData(root);
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    ASSERT_TRUE(reader.has_value());
    // The archive names the forging helper's class, so the reader is told to build a message
    // wherever that name appears. This must be set before the root object is decoded.
    reader->setClassForClassName(orvArchiveClassName<OrvOSCMessage>(), tovratest::ForgedObject<0>::archiveClassName());
    const auto decoded = orvObjectCast<OrvOSCMessage>(reader->decodeRootObjectOfClasses(orvArchiveClasses<OrvOSCMessage>()));
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->addressPattern(), QStringLiteral("/"));
    // The stored ",bbbb" is ignored. Of the two arguments 7 has the tag i, and the nested list has
    // none and is dropped.
    EXPECT_EQ(decoded->typeTagString(), QStringLiteral(",i"));
    // Twelve bytes in three words: "/" with three zeros, ",i" with two, then 7 as a big-endian
    // 32-bit integer.
    EXPECT_EQ(decoded->packetData(), QByteArray("/\0\0\0,i\0\0\0\0\0\x07", 12));

    // Arguments that are not a list give no arguments.
    const QVariant notAList = tovratest::forged({objectField(QStringLiteral("addressPattern"), QStringLiteral("/x")),
                                                 objectField(QStringLiteral("arguments"), QStringLiteral("text"))});
    std::optional<OrvKeyedUnarchiver> second = OrvKeyedUnarchiver::forReadingFromData(OrvKeyedArchiver::archivedData(notAList), nullptr);
    ASSERT_TRUE(second.has_value());
    second->setClassForClassName(orvArchiveClassName<OrvOSCMessage>(), tovratest::ForgedObject<0>::archiveClassName());
    const auto plain = orvObjectCast<OrvOSCMessage>(second->decodeRootObjectOfClasses(orvArchiveClasses<OrvOSCMessage>()));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->addressPattern(), QStringLiteral("/x"));
    EXPECT_TRUE(plain->arguments().isEmpty());
}

// --- binary encoding ---

TEST(OscMessageEncoding, OscSpecificationExamples)
{
    // The 23 address characters and their terminator fill 24 bytes exactly, so no further padding
    // follows. Then come ",f" with two zeros and 440 as a single, 43 dc 00 00.
    const QByteArray frequency = bytes({0x2f, 0x6f, 0x73, 0x63, 0x69, 0x6c, 0x6c, 0x61, 0x74, 0x6f, 0x72, 0x2f, 0x34, 0x2f, 0x66, 0x72,
                                        0x65, 0x71, 0x75, 0x65, 0x6e, 0x63, 0x79, 0x00, 0x2c, 0x66, 0x00, 0x00, 0x43, 0xdc, 0x00, 0x00});
    EXPECT_EQ(message(QStringLiteral("/oscillator/4/frequency"), {440.0f})->packetData(), frequency);
    // A double is narrowed to single precision, so 440.0 and 440.0f must give identical bytes.
    EXPECT_EQ(message(QStringLiteral("/oscillator/4/frequency"), {440.0})->packetData(), frequency);

    // "/foo" is four characters long and still needs a terminator, so it takes 8 bytes. ",iisff"
    // also takes 8, the two integers 8, "hello" 8 and the two floats 8, which makes 40 in total.
    const QByteArray foo = bytes({0x2f, 0x66, 0x6f, 0x6f, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x69, 0x69, 0x73, 0x66, 0x66, 0x00, 0x00,
                                  0x00, 0x00, 0x03, 0xe8, 0xff, 0xff, 0xff, 0xff, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x00, 0x00, 0x00,
                                  0x3f, 0x9d, 0xf3, 0xb6, 0x40, 0xb5, 0xb2, 0x2d});
    EXPECT_EQ(message(QStringLiteral("/foo"), {1000, -1, QStringLiteral("hello"), 1.234f, 5.678f})->packetData(), foo);
}

// Each case is sent alone in a message to "/x", so the packet is a fixed head with a one-letter
// tag, followed by the payload under test.
TEST(OscMessageEncoding, EveryKindOfArgument)
{
    struct Case {
        const char* name;
        QVariant argument;
        const char* tag;
        QByteArray payload;
    };
    const Case cases[] = {
        {"2^32 + 1 keeps its low 32 bits", QVariant(qlonglong(4294967297LL)), "i", bytes({0, 0, 0, 1})},
        {"negative", QVariant(-2), "i", bytes({0xff, 0xff, 0xff, 0xfe})},
        {"unsigned beyond int64", QVariant(qulonglong(0xFFFFFFFF00000005ULL)), "i", bytes({0, 0, 0, 5})},
        {"boolean", QVariant(true), "i", bytes({0, 0, 0, 1})},
        {"double 0.1 as the nearest single", QVariant(0.1), "f", bytes({0x3d, 0xcc, 0xcc, 0xcd})},
        {"double beyond a single", QVariant(1e300), "f", bytes({0x7f, 0x80, 0, 0})},
        {"negative double beyond a single", QVariant(-1e300), "f", bytes({0xff, 0x80, 0, 0})},
        {"blob of 5", QVariant(QByteArray("12345")), "b", bytes({0, 0, 0, 5, '1', '2', '3', '4', '5', 0, 0, 0})},
        {"blob of 4", QVariant(QByteArray("1234")), "b", bytes({0, 0, 0, 4, '1', '2', '3', '4'})},
        {"empty blob", QVariant(QByteArray()), "b", bytes({0, 0, 0, 0})},
        {"string of 3", QVariant(QStringLiteral("abc")), "s", bytes({'a', 'b', 'c', 0})},
        {"string of 4", QVariant(QStringLiteral("abcd")), "s", bytes({'a', 'b', 'c', 'd', 0, 0, 0, 0})},
        {"empty string", QVariant(QString()), "s", bytes({0, 0, 0, 0})},
        {"UTF-8", QVariant(QStringLiteral("é")), "s", bytes({0xc3, 0xa9, 0, 0})},
        {"string ends at a zero character", QVariant(QString(QStringLiteral("ab") + QChar(0) + QStringLiteral("cd"))), "s",
         bytes({'a', 'b', 0, 0})},
        {"True", oscValue(OrvOSCValue::oscTrue()), "T", {}},
        {"False", oscValue(OrvOSCValue::oscFalse()), "F", {}},
        {"Null", oscValue(OrvOSCValue::oscNull()), "N", {}},
        {"Impulse", oscValue(OrvOSCValue::oscImpulse()), "I", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two zeros are right after the tag because the comma and a one-character tag leave half a
        // word to fill. A case with a longer tag string would need different padding here.
        const QByteArray expected = QByteArray("/x\0\0,", 5) + QByteArray(c.tag) + QByteArray(2, '\0') + c.payload;
        EXPECT_EQ(message(QStringLiteral("/x"), {c.argument})->packetData(), expected);
    }
    // Without arguments the comma is still written, as its own padded word.
    EXPECT_EQ(message(QStringLiteral("/"), {})->packetData(), QByteArray("/\0\0\0,\0\0\0", 8));
}

// Padding depends on the UTF-8 byte count, not on the number of characters. "aé" is two characters
// but three bytes and fits one word with its terminator; "abé" is four bytes and needs a second
// word.
TEST(OscMessageEncoding, TextsBeyondAsciiAreWrittenAsTheirUtf8)
{
    const QChar zero(0);
    const QChar loneHigh(0xD83D);
    const QChar loneLow(0xDE00);
    struct Case {
        const char* name;
        QString text;
        // Holds the text up to its first zero character; osctest::oscString() adds the terminator
        // and padding.
        QByteArray utf8;  // before the zero bytes
    };
    // Unpaired surrogates have no UTF-8 form of their own, so the expected bytes come from Qt's
    // toUtf8(): the encoder must replace them just as Qt does. The zero-character cases put the
    // cut before and after a wide character, and at the very start.
    const Case cases[] = {
        {"last ASCII character", QString(QChar(0x7F)), bytes({0x7f})},
        {"first character beyond ASCII", QString(QChar(0x80)), bytes({0xc2, 0x80})},
        {"three bytes fill one word", QStringLiteral("aé"), bytes({'a', 0xc3, 0xa9})},
        {"four bytes take two words", QStringLiteral("abé"), bytes({'a', 'b', 0xc3, 0xa9})},
        {"character outside the basic plane", QStringLiteral("😀"), bytes({0xf0, 0x9f, 0x98, 0x80})},
        {"byte-order mark kept", QString(QChar(0xFEFF)) + QStringLiteral("a"), bytes({0xef, 0xbb, 0xbf, 'a'})},
        {"zero after a wide character ends the text", QStringLiteral("é") + zero + QStringLiteral("x"), bytes({0xc3, 0xa9})},
        {"zero before a wide character ends the text", QStringLiteral("ab") + zero + QStringLiteral("é"), QByteArray("ab")},
        {"zero first", zero + QStringLiteral("é"), QByteArray()},
        {"lone high surrogate at the end", QStringLiteral("a") + loneHigh, (QStringLiteral("a") + loneHigh).toUtf8()},
        {"lone low surrogate inside", QStringLiteral("a") + loneLow + QStringLiteral("b"), (QStringLiteral("a") + loneLow + QStringLiteral("b")).toUtf8()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray field = osctest::oscString(c.utf8);
        EXPECT_EQ(OrvOSCStringAdditions::oscStringData(c.text), field);
        // In an address, as an argument, and with more arguments after it.
        EXPECT_EQ(message(QStringLiteral("/") + c.text, {})->packetData(), osctest::oscString("/" + c.utf8) + QByteArray(",\0\0\0", 4));
        // The second text and the 7 follow directly, so a wrong size for the first text would
        // shift them and show up in the comparison. ",ssi" fills a word by itself and therefore
        // takes four more zeros.
        EXPECT_EQ(message(QStringLiteral("/x"), {c.text, c.text, 7})->packetData(),
                  QByteArray("/x\0\0,ssi\0\0\0\0", 12) + field + field + osctest::int32(7));
    }
}

// The tag string is normally derived from the arguments. Setting it by hand replaces only what
// typeTagString() reports, copies take it along, and the next setArguments() discards it.
TEST(OscMessage, TagStringFollowsTheArgumentsUnlessSetByHand)
{
    // The point in second place has no tag, so four of the five arguments remain and the double
    // directly follows the text.
    const OrvOSCMessagePtr m = message(QStringLiteral("/x"), {QStringLiteral("s"), QVariant(QPointF(1, 2)), 1.5, QVariant::fromValue(OrvOSCValue::oscNull()), QVariant(short(3))});
    EXPECT_EQ(m->typeTagString(), QStringLiteral(",sfNi"));
    m->setTypeTagString(QStringLiteral(",zz"));
    EXPECT_EQ(m->typeTagString(), QStringLiteral(",zz"));
    EXPECT_EQ(m->copyMessage()->typeTagString(), QStringLiteral(",zz"));
    // New arguments bring their own tags again.
    m->setArguments({QByteArray("b"), QVariant::fromValue(OrvOSCValue::oscImpulse())});
    EXPECT_EQ(m->typeTagString(), QStringLiteral(",bI"));
    m->setArguments({});
    EXPECT_EQ(m->typeTagString(), QStringLiteral(","));
    // An OrvOSCValue whose byte is no payload-less tag is dropped like any untagged value.
    m->setArguments({QVariant::fromValue(OrvOSCValue('x')), 4});
    EXPECT_EQ(m->typeTagString(), QStringLiteral(",i"));
    EXPECT_EQ(m->arguments(), QVariantList{4});
}

// The packet takes its tags from the arguments and not from the string set by hand. Were ",iiii"
// written, a receiver would look for four integers where there is only the text "s".
TEST(OscMessageEncoding, TagStringSetByHandDoesNotCorruptThePacket)
{
    const OrvOSCMessagePtr m = message(QStringLiteral("/x"), {QStringLiteral("s")});
    m->setTypeTagString(QStringLiteral(",iiii"));
    EXPECT_EQ(m->packetData(), QByteArray("/x\0\0,s\0\0s\0\0\0", 12));
}

// Texts decoded again and again (a console's addresses and words) may be shared between
// decodes; each decode must still be a text of its own, whatever a holder does with it.
TEST(OscMessageEncoding, RepeatedTextsDecodeAsIndependentTexts)
{
    using OrvOSCStringAdditions::stringWithOSCStringBytes;
    qsizetype read = 0;
    // Adds one to four zeros, never none, so there is always a terminator: the 9 characters of
    // "/cue/1/go" get 3, and an empty text gets 4.
    const auto decode = [&read](const QByteArray& text) {
        const QByteArray padded = text + QByteArray(4 - text.size() % 4, '\0');
        return stringWithOSCStringBytes(padded.constData(), padded.size(), &read).value();
    };
    // The text is both lengthened and changed in place, since either could reach a shared buffer.
    // Decoding the same bytes afterwards must still give the original.
    QString first = decode("/cue/1/go");
    first.append(QStringLiteral("!"));
    first[1] = u'X';
    EXPECT_EQ(decode("/cue/1/go"), QStringLiteral("/cue/1/go")) << "a change to one decoded text reaches no other";

    // Many distinct texts in turn, short and long, each decoded twice: never another's text.
    for (int round = 0; round < 2; ++round) {
        // Every third text is 76 to 78 characters long and the others are short. The second round
        // meets each text again after many different ones, which would expose a stored text being
        // returned for the wrong bytes.
        for (int i = 0; i < 200; ++i) {
            const QByteArray text = "/cue/" + QByteArray::number(i) + (i % 3 == 0 ? QByteArray(70, 'x') : QByteArray("/level"));
            ASSERT_EQ(decode(text), QString::fromLatin1(text)) << text.constData();
        }
    }
    // Null and empty are different QStrings, and callers can rely on an empty OSC string giving
    // the latter. It still takes up one word, hence the 4 read at the end.
    const QString empty = decode(QByteArray());
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_FALSE(empty.isNull()) << "an empty OSC string is a text, not none";
    EXPECT_EQ(read, 4);
}

// On success the decoders report the padded size through the last argument, and on failure they
// report 0 and return no value. That lets a caller step from one argument to the next without
// computing the padding itself.
TEST(OscMessageEncoding, PayloadDecoders)
{
    using namespace OrvOSCStringAdditions;
    using namespace OrvOSCBlobAdditions;
    using namespace OrvOSCNumberAdditions;
    qsizetype read = -1;

    // The length is given explicitly so that the padding zeros become part of the array.
    const QByteArray hello("hello\0\0\0", 8);
    EXPECT_EQ(stringWithOSCStringBytes(hello.constData(), hello.size(), &read), QStringLiteral("hello"));
    EXPECT_EQ(read, 8);
    // The terminator is there but the padding is cut off: the padded length is still told.
    EXPECT_EQ(stringWithOSCStringBytes(hello.constData(), 6, &read), QStringLiteral("hello"));
    // The count can be larger than the bytes handed in, here 8 out of 6. A caller that advances by
    // it must compare it with what is left.
    EXPECT_EQ(read, 8);
    // The first five bytes are just "hello". Without a zero among them the end of the string is
    // unknown, so nothing is returned instead of a text that may be cut short.
    EXPECT_FALSE(stringWithOSCStringBytes(hello.constData(), 5, &read).has_value());
    EXPECT_EQ(read, 0);
    EXPECT_FALSE(stringWithOSCStringBytes(hello.constData(), 0, &read).has_value());
    // The terminator is present, but ff and fe can never occur in UTF-8. The whole string is
    // refused, with no replacement characters put in.
    const QByteArray invalid("\xff\xfe\0\0", 4);
    EXPECT_FALSE(stringWithOSCStringBytes(invalid.constData(), invalid.size(), &read).has_value());
    // The literal is split after \xbf because the following 'a' is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    const QByteArray bom("\xef\xbb\xbf" "a\0\0\0\0", 8);
    EXPECT_EQ(stringWithOSCStringBytes(bom.constData(), bom.size(), &read), QString(QChar(0xFEFF)) + QStringLiteral("a"));

    // A length of 3, the three bytes, and one byte of padding. Seven bytes are enough, as only the
    // padding is missing, but six lose the last data byte and the blob is refused.
    const QByteArray blob = bytes({0, 0, 0, 3, 'a', 'b', 'c', 0});
    EXPECT_EQ(dataWithOSCBlobBytes(blob.constData(), blob.size(), &read), QByteArray("abc"));
    EXPECT_EQ(read, 8);
    EXPECT_EQ(dataWithOSCBlobBytes(blob.constData(), 7, &read), QByteArray("abc"));
    EXPECT_FALSE(dataWithOSCBlobBytes(blob.constData(), 6, &read).has_value());
    EXPECT_EQ(read, 0);
    // The length field has all its bits set, far more than the four bytes that follow. It must be
    // checked against the readable size before any data is copied.
    const QByteArray huge = bytes({0xff, 0xff, 0xff, 0xff, 1, 2, 3, 4});
    EXPECT_FALSE(dataWithOSCBlobBytes(huge.constData(), huge.size(), &read).has_value());
    // Three bytes cannot even hold the length field.
    EXPECT_FALSE(dataWithOSCBlobBytes(blob.constData(), 3, &read).has_value());

    const QByteArray word = bytes({0xff, 0xff, 0xff, 0xfe});
    EXPECT_EQ(numberWithOSCIntBytes(word.constData(), 4), QVariant(-2));
    // The number decoders return an invalid QVariant for fewer than four bytes, not zero, so a
    // short packet cannot be taken for a real value.
    EXPECT_FALSE(numberWithOSCIntBytes(word.constData(), 3).isValid());
    const QByteArray single = bytes({0x43, 0xdc, 0, 0});
    EXPECT_EQ(numberWithOSCFloatBytes(single.constData(), 4), QVariant(440.0f));
    EXPECT_FALSE(numberWithOSCFloatBytes(single.constData(), 2).isValid());
}

// Strings are read several bytes at a time: wherever the terminator falls against those
// steps and against the end of the readable bytes, whatever follows it (padding that is
// not zero, a byte beyond ASCII), and at every length up to past the longest kept text,
// the text and the padded length are those of a reading byte by byte, and nothing past
// the readable bytes is read (they end where their allocation does).
TEST(OscMessageEncoding, StringsEndAtTheirFirstZeroByteWhereverItFalls)
{
    using namespace OrvOSCStringAdditions;
    for (int length = 0; length <= 72; ++length) {
        QByteArray text;
        for (int i = 0; i < length; ++i) {
            // Neighbouring letters differ and the pattern shifts with the length, so a text read
            // from the wrong offset or mixed up with another length does not match by chance.
            text.append(static_cast<char>('a' + (i * 7 + length) % 26));
        }
        for (const char after : {'\0', '\x01', '\x80', '\xff'}) {
            // Ten bytes follow the text: its terminator and nine copies of the chosen byte. That
            // lets the readable size run well beyond the terminator, whatever the alignment.
            const QByteArray buffer = text + '\0' + QByteArray(9, after);
            for (qsizetype readable = 1; readable <= buffer.size(); ++readable) {
                SCOPED_TRACE(testing::Message() << "length " << length << ", readable " << readable << ", then " << int(uchar(after)));
                // The copy is exactly as large as the readable part, so a read past the end leaves
                // the allocation, where a memory checker can see it. Reading from the larger
                // buffer would hide this.
                const auto bytes = std::make_unique<char[]>(static_cast<std::size_t>(readable));
                std::memcpy(bytes.get(), buffer.constData(), static_cast<std::size_t>(readable));
                qsizetype read = -1;
                const std::optional<QString> decoded = stringWithOSCStringBytes(bytes.get(), readable, &read);
                const StringExtent extent = oscStringExtent(bytes.get(), readable);
                // The terminator sits at index length, so at least length + 1 bytes must be
                // readable. With fewer, both functions must report that they found no end.
                if (readable <= length) {
                    EXPECT_FALSE(decoded.has_value());
                    EXPECT_EQ(read, 0);
                    EXPECT_EQ(extent.length, -1);
                    continue;
                }
                ASSERT_TRUE(decoded.has_value());
                EXPECT_EQ(*decoded, QString::fromLatin1(text));
                // Rounds the length and its terminator up to a whole word: 0 gives 4, 3 gives 4, 4
                // gives 8 and 5 gives 8.
                EXPECT_EQ(read, (length + 4) & ~3);
                EXPECT_EQ(extent.length, length);
                // Bytes after the terminator do not count, so the text is plain ASCII even when
                // \x80 or \xff follows it.
                EXPECT_TRUE(extent.plainASCII);
            }
        }
    }
    // A byte beyond ASCII anywhere in the text takes it through the UTF-8 decoder.
    for (int at = 0; at < 12; ++at) {
        // One of the twelve letters is replaced by the two bytes of "é", giving 13 bytes that are
        // padded to 16. Moving it through all twelve places covers each position within a
        // multi-byte step.
        QByteArray text(12, 'x');
        text.replace(at, 1, "\xc3\xa9");
        const QByteArray padded = osctest::oscString(text);
        qsizetype read = 0;
        EXPECT_EQ(stringWithOSCStringBytes(padded.constData(), padded.size(), &read), QString::fromUtf8(text)) << "at " << at;
        EXPECT_EQ(read, padded.size());
        EXPECT_FALSE(oscStringExtent(padded.constData(), padded.size()).plainASCII);
    }
}

// --- the TSC text form ---

TEST(OscMessageText, WritesEveryKindOfArgument)
{
    // Unlike the packet, the text form keeps integers whole: 4294967297 is written in full, while
    // the binary form would hold only 1. Straight quotes inside a text are escaped and curly ones
    // are not, and the blob is written in base64 after #blob, so 01 02 03 becomes AQID.
    const OrvOSCMessagePtr m = message(QStringLiteral("/cue/1/name"),
                                       {QStringLiteral("say \"hi\" \u201Cthere\u201D \\"), qlonglong(4294967297LL), 1.0f, 1.23456789, -2.5,
                                        QByteArray("\x01\x02\x03", 3), oscValue(OrvOSCValue::oscTrue()), oscValue(OrvOSCValue::oscFalse()),
                                        oscValue(OrvOSCValue::oscNull()), oscValue(OrvOSCValue::oscImpulse()), 5});
    EXPECT_EQ(m->asTSC(), QStringLiteral("/cue/1/name \"say \\\"hi\\\" \u201Cthere\u201D \\\" 4294967297 1.0 1.234568 -2.5 #blobAQID \\T \\F \\N \\I 5"));
    EXPECT_EQ(m->description(), m->asTSC());
    EXPECT_EQ(message(QStringLiteral("/go"), {})->asTSC(), QStringLiteral("/go"));
}

TEST(OscMessageText, FloatsFollowTheLocale)
{
    struct Case {
        double value;
        const char* posix;
        const char* german;
    };
    // At least one decimal is written, so a float stays recognisable in the text, and at most six.
    // Rounding can carry into the whole part, as 0.9999996 becomes 1.0, and a negative number that
    // rounds to zero loses its minus sign.
    const Case cases[] = {
        {1.0, "1.0", "1,0"},
        {0.1, "0.1", "0,1"},
        {1.23456789, "1.234568", "1,234568"},
        {1.0000005, "1.000001", "1,000001"},  // half up from the shortest decimal
        {0.9999996, "1.0", "1,0"},
        {-999999.9999999, "-1000000.0", "-1000000,0"},
        {1234567.5, "1234567.5", "1234567,5"},  // no grouping
        {-0.0000001, "0.0", "0,0"},
        {1e20, "100000000000000000000.0", "100000000000000000000,0"},
    };
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.posix);
        EXPECT_EQ(OrvOSCNumberText::formatFloat(c.value, QLocale::c()), QString::fromLatin1(c.posix));
        EXPECT_EQ(OrvOSCNumberText::formatFloat(c.value, german), QString::fromLatin1(c.german));
    }
    EXPECT_EQ(message(QStringLiteral("/a"), {2.5})->asTSC(german), QStringLiteral("/a 2,5"));

    // No locale means the user's current one.
    const QLocale saved;
    // The default locale belongs to the whole process, so everything that depends on it happens
    // between this line and the restore below.
    QLocale::setDefault(german);
    EXPECT_EQ(message(QStringLiteral("/a"), {2.5})->asTSC(std::nullopt), QStringLiteral("/a 2,5"));
    // Leaving the argument out is not the same as passing std::nullopt: without it the decimal
    // point is written even while the default locale is German.
    EXPECT_EQ(message(QStringLiteral("/a"), {2.5})->asTSC(), QStringLiteral("/a 2.5"));
    // Reading without a locale does follow the current default, so this has to run before the
    // default is restored.
    const OrvOSCMessagePtr read = OrvOSCMessage::messageWithString(QStringLiteral("/a 2,5"));
    // The restore comes before the fatal assertion. That assertion returns from the test when it
    // fails, and the German default would then leak into later tests.
    QLocale::setDefault(saved);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->arguments(), QVariantList{2.5});
}

// Twelve tokens go in and eleven arguments come out, because a #blob without data adds nothing.
// Quoting decides the meaning: a bare \T is the True value, while "\T" in quotes is a text of two
// characters.
TEST(OscMessageText, ReadsArguments)
{
    const QLocale posix = QLocale::c();
    const std::optional<QVariantList> arguments = OrvOSCMessage::argumentsWithString(
        QStringLiteral("\"a \\\"quoted\\\" word\" 3 1.5 \\T #blob \"\\T\" #blobAQID   -7 2.0 word \u201Ccurly text\u201D \\\""), posix);
    ASSERT_TRUE(arguments.has_value());
    // 2.0 is expected as the integer 2, since a number with no fraction is read as an integer.
    // Curly quotes delimit a text like straight ones, and an escaped quote standing alone is a
    // text of one character.
    const QVariantList expected{QStringLiteral("a \"quoted\" word"), qlonglong(3), 1.5, oscValue(OrvOSCValue::oscTrue()),
                                QStringLiteral("\\T"), QByteArray("\x01\x02\x03", 3), qlonglong(-7), qlonglong(2),
                                QStringLiteral("word"), QStringLiteral("curly text"), QStringLiteral("\"")};
    ASSERT_EQ(arguments->size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // The tags are compared as well because argumentsEqual() treats 2 and 2.0 as equal and
        // would not notice an integer read as a float.
        EXPECT_EQ(OrvOSCMessage::tagForArgument(arguments->at(i)), OrvOSCMessage::tagForArgument(expected.at(i)));
        EXPECT_TRUE(OrvOSCMessage::argumentsEqual(arguments->at(i), expected.at(i))) << arguments->at(i).toString().toStdString();
    }

    // Each payload-less value and the escaped curly quotes.
    const std::optional<QVariantList> values =
        OrvOSCMessage::argumentsWithString(QStringLiteral("\\F \\N \\I \\\u201C \\\u201D"), posix);
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(*values, (QVariantList{oscValue(OrvOSCValue::oscFalse()), oscValue(OrvOSCValue::oscNull()), oscValue(OrvOSCValue::oscImpulse()),
                                     QStringLiteral("\u201C"), QStringLiteral("\u201D")}));
}

TEST(OscMessageText, NumbersAndWordsInTokens)
{
    struct Case {
        const char* token;
        QVariant value;  // a QString when the token stays text
    };
    // The largest 64-bit integer stays an integer and the next number up becomes a double.
    // Exponents, inf, nan and digits mixed with letters are left as text, and so is anything with
    // a comma, which in the C locale is not a decimal sign.
    const Case cases[] = {
        {"42", qlonglong(42)},
        {"-0", qlonglong(0)},
        {"9223372036854775807", qlonglong(9223372036854775807LL)},
        {"9223372036854775808", 9223372036854775808.0},
        {"0.25", 0.25},
        {"-.5", -0.5},
        {"1,5", QStringLiteral("1,5")},
        {"1,000", QStringLiteral("1,000")},
        {"1e5", QStringLiteral("1e5")},
        {"inf", QStringLiteral("inf")},
        {"nan", QStringLiteral("nan")},
        {"-", QStringLiteral("-")},
        {"12abc", QStringLiteral("12abc")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        const std::optional<QVariantList> read = OrvOSCMessage::argumentsWithString(QString::fromLatin1(c.token), QLocale::c());
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->size(), 1);
        // Comparing the values alone is not enough, as QVariant converts between numeric types and
        // finds 42 equal to 42.0.
        EXPECT_EQ(read->first().metaType(), c.value.metaType());
        EXPECT_EQ(read->first(), c.value);
    }
    // German swaps the roles: the comma is now the decimal sign, and "1.5" is no number in that
    // locale and stays text.
    const std::optional<QVariantList> german = OrvOSCMessage::argumentsWithString(QStringLiteral("1,5 1.5"), QLocale(QLocale::German));
    ASSERT_TRUE(german.has_value());
    EXPECT_EQ(german->at(0), QVariant(1.5));
    EXPECT_EQ(german->at(1), QVariant(QStringLiteral("1.5")));
}

// A line is read as a whole or not at all: one bad part gives a null message, not one with fewer
// arguments. The exception is a blob that does not decode, which is skipped.
TEST(OscMessageText, UnreadableLines)
{
    // Ends in a zero because QString::fromUtf16() is called without a length. A line with this
    // character is refused whether or not it also holds a quoted string.
    const char16_t placeholder[] = {0x2342, 0};
    struct Case {
        const char* name;
        QString line;
    };
    const Case cases[] = {
        {"empty", QString()},
        {"spaces", QStringLiteral("   \n")},
        {"no leading slash", QStringLiteral("cue/1 3")},
        {"tab in the address", QStringLiteral("/cue\t1")},
        {"non-ASCII address", QStringLiteral("/cüe")},
        {"control address", QStringLiteral("!requestEncryption")},
        {"odd number of quotes", QStringLiteral("/a \"one\" \"two")},
        {"quoted string glued to text", QStringLiteral("/a x\"one\"")},
        {"placeholder character without a quoted string", QStringLiteral("/a ") + QString::fromUtf16(placeholder)},
        {"placeholder character beside a quoted string", QStringLiteral("/a \"q\" ") + QString::fromUtf16(placeholder)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvOSCMessage::messageWithString(c.line, QLocale::c()), nullptr);
    }
}

TEST(OscMessageText, SplitsAddressAndArguments)
{
    // Starts with some text so that the null check below proves the function cleared it.
    QString rest = QStringLiteral("unchanged");
    EXPECT_EQ(OrvOSCMessage::addressWithString(QStringLiteral("  /cue/1/go  \n"), &rest), QStringLiteral("/cue/1/go"));
    EXPECT_TRUE(rest.isNull());
    EXPECT_EQ(OrvOSCMessage::addressWithString(QStringLiteral("/a  1 2"), &rest), QStringLiteral("/a"));
    // Only the one space that ends the address is removed. Further spaces stay in the rest, and
    // the argument reader must cope with them.
    EXPECT_EQ(rest, QStringLiteral(" 1 2"));
    EXPECT_TRUE(OrvOSCMessage::addressWithString(QStringLiteral(" \t "), &rest).isNull());

    // Runs of spaces between arguments collapse, but those inside the quotes are kept, so the
    // second argument still has two.
    const OrvOSCMessagePtr read = OrvOSCMessage::messageWithString(QStringLiteral("/a  1   \"two  words\"  "), QLocale::c());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->typeTagString(), QStringLiteral(",is"));
    EXPECT_EQ(read->arguments().at(1), QVariant(QStringLiteral("two  words")));
    EXPECT_EQ(read->replySocket(), nullptr);
}

// A bad blob costs only itself: the numbers on either side are still read, and the log names the
// text that failed. Arguments after it move down by one index.
TEST(OscMessageText, BlobThatDoesNotDecodeIsLoggedAndSkipped)
{
    tovratest::LogCapture log;
    const std::optional<QVariantList> read = OrvOSCMessage::argumentsWithString(QStringLiteral("1 #blob!!!* 2"), QLocale::c());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (QVariantList{qlonglong(1), qlonglong(2)}));
    EXPECT_TRUE(log.contains(QStringLiteral("Error: OrvOSCMessage: Unable to decode base64 encoded string: !!!*")));
}

// Text written in a locale must be read back in the same one, since the decimal sign differs. The
// message as a whole is not compared, because floats are rounded to six decimals on the way.
TEST(OscMessageText, RoundTripInEachLocale)
{
    const OrvOSCMessagePtr original =
        message(QStringLiteral("/cue/{1,2}/name*"), {QStringLiteral("it's \"fine\""), QStringLiteral(""), 12, -3.25, 1.23456789, 2.0,
                                                       QByteArray("\xC0\xDB\x00", 3), oscValue(OrvOSCValue::oscNull()), QStringLiteral("7")});
    // German and French write a decimal comma, and the Arabic locale can bring its own digits and
    // signs, so reading must not assume ASCII numbers.
    for (const QLocale& locale : {QLocale::c(), QLocale(QLocale::German), QLocale(QLocale::French, QLocale::France),
                                  QLocale(QLocale::Arabic, QLocale::Egypt)}) {
        SCOPED_TRACE(locale.name().toStdString());
        const QString text = original->asTSC(locale);
        const OrvOSCMessagePtr back = OrvOSCMessage::messageWithString(text, locale);
        ASSERT_NE(back, nullptr) << text.toStdString();
        EXPECT_EQ(back->addressPattern(), original->addressPattern());
        // The sixth tag changes from f to i, as 2.0 has no fraction when read back. The last one
        // stays s: a text made of digits must be written in quotes to survive.
        EXPECT_EQ(back->typeTagString(), QStringLiteral(",ssiffibNs"));
        EXPECT_EQ(back->arguments().at(4), QVariant(1.234568));
        EXPECT_EQ(back->arguments().at(5), QVariant(qlonglong(2)));  // an integral float comes back as an integer
        EXPECT_EQ(back->arguments().at(8), QVariant(QStringLiteral("7")));
        EXPECT_TRUE(OrvOSCMessage::argumentsEqual(back->arguments().at(0), original->arguments().at(0)));
        EXPECT_TRUE(OrvOSCMessage::argumentsEqual(back->arguments().at(6), original->arguments().at(6)));
    }
}

TEST(OscMessageText, CharacterClasses)
{
    int methodCharacters = 0;
    for (char16_t code = 0; code < 0x100; ++code) {
        methodCharacters += OrvOSCMessage::isMethodCharacter(QChar(code)) ? 1 : 0;
    }
    // Printable ASCII has 95 characters, and OSC reserves ten of them in method names: the space
    // and # * , / ? [ ] { }. That leaves 85, and the loop up to 0xFF also shows that nothing
    // beyond ASCII is counted.
    EXPECT_EQ(methodCharacters, 85);
    EXPECT_TRUE(OrvOSCMessage::legalMethod(QStringLiteral("start")));
    // A method name is literal, so the wildcard is refused and so is an empty name. Address
    // components and whole addresses may hold patterns such as [1-3] or *, but no spaces, and an
    // address needs its leading slash.
    EXPECT_FALSE(OrvOSCMessage::legalMethod(QStringLiteral("st*rt")));
    EXPECT_FALSE(OrvOSCMessage::legalMethod(QString()));
    EXPECT_TRUE(OrvOSCMessage::legalAddressComponent(QStringLiteral("[1-3]")));
    EXPECT_FALSE(OrvOSCMessage::legalAddressComponent(QStringLiteral("a b")));
    EXPECT_TRUE(OrvOSCMessage::legalAddress(QStringLiteral("/cue/*/start")));
    EXPECT_FALSE(OrvOSCMessage::legalAddress(QStringLiteral("cue")));
    // The closing curly quote counts as a quotation mark and the apostrophe does not, so a word
    // like it's needs no special care.
    EXPECT_TRUE(OrvOSCMessage::isQuotationMark(QChar(0x201D)));
    EXPECT_FALSE(OrvOSCMessage::isQuotationMark(QChar(u'\'')));
}
