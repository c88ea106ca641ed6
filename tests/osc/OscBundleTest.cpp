/*
 * Checks OSC bundles and time tags against bytes and numbers written out by hand. A bundle's
 * packet is the #bundle mark, an eight-byte time tag and then the elements, each after its 32-bit
 * size; elements are held as finished packet bytes, not as messages. Asking a bundle for a text
 * form, or making one from text, logs an error and gives nothing. Time tags count seconds from
 * 1900 with a 32-bit fraction.
 */
#include "OscTestSupport.h"
#include "osc/OrvOSCBundle.h"
#include "osc/OrvOSCMessage.h"
#include "osc/OrvOSCSocket.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using osctest::bytes;

namespace {

const QString noTSCForm = QStringLiteral("Error: OrvOSCBundle does not yet support conversion of OSC bundles to/from a TSC form.");

}  // namespace

TEST(OscBundle, EncodesItsTimeTagAndElements)
{
    // A new bundle has no elements and the immediate time tag, 0 and 1. The explicit length keeps
    // the zero bytes in the literal.
    EXPECT_EQ(OrvOSCBundle().packetData(), QByteArray("#bundle\0\0\0\0\0\0\0\0\x01", 16));

    const QByteArray element = OrvOSCMessage::messageWithAddressPattern(QStringLiteral("/foo"), {1000, 1.5})->packetData();
    // "/foo" takes 8 bytes with its padding, ",if" takes 4, and the two arguments 4 each. The
    // bundle adds 8 + 8 + 4 before them, which gives the 40 below.
    ASSERT_EQ(element.size(), 20);
    const OrvOSCTimeTag when(0xE0000000u, 0x80000000u);
    const OrvOSCBundlePtr bundle = OrvOSCBundle::bundleWithTimeTag(when, QList<QByteArray>{element});
    const QByteArray expected = QByteArray("#bundle\0", 8) + bytes({0xE0, 0, 0, 0, 0x80, 0, 0, 0}) + osctest::int32(20) + element;
    EXPECT_EQ(bundle->packetData(), expected);
    EXPECT_EQ(bundle->packetData().size(), 40);

    // An element that is not a whole number of words is padded like a blob.
    const OrvOSCBundlePtr odd = OrvOSCBundle::bundleWithTimeTag(OrvOSCTimeTag::immediateTimeTag(), QList<QByteArray>{QByteArray("abcde")});
    // The size states the true length of 5, while three zero bytes fill the data up to 8.
    EXPECT_EQ(odd->packetData().mid(16), osctest::int32(5) + QByteArray("abcde\0\0\0", 8));
}

TEST(OscBundle, KeepsOnlyByteElementsAndLogsEachOther)
{
    tovratest::LogCapture log;
    OrvOSCBundle bundle;
    // Byte arrays keep their order around the skipped entries, and an invalid QVariant is named
    // nil in the log.
    bundle.setElements(QVariantList{QByteArray("one"), QStringLiteral("text"), QByteArray("two"), QVariant()});
    EXPECT_EQ(bundle.elements(), (QList<QByteArray>{QByteArray("one"), QByteArray("two")}));
    EXPECT_EQ(log.messages(),
              (QStringList{QStringLiteral("Encountered an unknown bundle element of class QString. Bundles can only contain NSData elements. Skipping."),
                           QStringLiteral("Encountered an unknown bundle element of class nil. Bundles can only contain NSData elements. Skipping.")}));
}

TEST(OscBundle, HasNoTextFormAndCopiesKeepEverything)
{
    tovratest::LogCapture log;
    OrvOSCBundle bundle;
    EXPECT_TRUE(bundle.asTSC().isNull());
    EXPECT_TRUE(bundle.asTSC(QLocale::c()).isNull());
    EXPECT_EQ(OrvOSCBundle::bundleWithString(QStringLiteral("/a 1")), nullptr);
    EXPECT_EQ(log.messages(), (QStringList{noTSCForm, noTSCForm, noTSCForm}));

    const auto socket = std::make_shared<OrvOSCSocket>();
    bundle.setReplySocket(socket);
    bundle.setTimeTag(OrvOSCTimeTag(7, 9));
    bundle.setElements(QList<QByteArray>{QByteArray("x")});
    const auto copy = std::dynamic_pointer_cast<OrvOSCBundle>(bundle.copy());
    ASSERT_NE(copy, nullptr);
    // The copy shares the reply socket with the original; it does not get one of its own.
    EXPECT_EQ(copy->replySocket(), socket);
    EXPECT_EQ(copy->timeTag(), OrvOSCTimeTag(7, 9));
    EXPECT_EQ(copy->elements(), bundle.elements());
    EXPECT_EQ(copy->packetData(), bundle.packetData());
}

TEST(OscTimeTag, FromDates)
{
    struct Case {
        const char* name;
        qint64 msecsSinceEpoch;
        quint32 seconds;
        quint32 fraction;
    };
    // 1970 lies 2208988800 seconds after 1900. The fractions match a scale of 4294967295 with the
    // rest cut off: 0.5 gives 2147483647. A quarter second before 1900 is second -1, which wraps
    // to 4294967295, plus 0.75. In 2036 the sum reaches 2^32 and wraps to 0.
    const Case cases[] = {
        {"half a second after 1970", 500, 2208988800u, 2147483647u},
        {"1970", 0, 2208988800u, 0},
        {"1900", -2208988800000LL, 0, 0},
        {"a quarter second before 1900", -2208988800250LL, 4294967295u, 3221225471u},
        {"2036 wraps", 2085978496000LL, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tag = OrvOSCTimeTag::timeTagWithDate(QDateTime::fromMSecsSinceEpoch(c.msecsSinceEpoch, QTimeZone::utc()));
        ASSERT_TRUE(tag.has_value());
        EXPECT_EQ(tag->seconds(), c.seconds);
        EXPECT_EQ(tag->fraction(), c.fraction);
    }
    EXPECT_FALSE(OrvOSCTimeTag::timeTagWithDate(QDateTime()).has_value());
    EXPECT_TRUE(OrvOSCTimeTagAdditions::oscTimeTagData(QDateTime()).isEmpty());
    EXPECT_EQ(OrvOSCTimeTagAdditions::oscTimeTagData(QDateTime::fromMSecsSinceEpoch(500, QTimeZone::utc())),
              bytes({0x83, 0xAA, 0x7E, 0x80, 0x7F, 0xFF, 0xFF, 0xFF}));
}

TEST(OscTimeTag, BytesRoundTrip)
{
    // Eight different bytes show any swap in order, and the high ones any loss through sign
    // extension.
    const OrvOSCTimeTag tag(0x01020304u, 0xFFFEFDFCu);
    EXPECT_EQ(tag.oscTimeTagData(), bytes({1, 2, 3, 4, 0xFF, 0xFE, 0xFD, 0xFC}));
    EXPECT_EQ(OrvOSCTimeTag::timeTagWithOSCTimeBytes(tag.oscTimeTagData()), tag);
    EXPECT_EQ(OrvOSCTimeTag::immediateTimeTag(), OrvOSCTimeTag(0, 1));
    EXPECT_FALSE(OrvOSCTimeTag::timeTagWithOSCTimeBytes(QByteArrayView()).has_value());
    EXPECT_FALSE(OrvOSCTimeTag::timeTagWithOSCTimeBytes(QByteArray(7, '\0')).has_value());
}
