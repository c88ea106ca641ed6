/*
 * Pins down the byte layout of USB frames and how the reader takes a stream of them apart. A frame
 * is four big-endian 32-bit words, version, type, tag and payload size, followed by the payload.
 * Expected bytes are built by hand, so the encoder is compared with an independent form. The
 * reader offers each sound header to a handler, which may refuse it, and hands over the payload
 * only if it was accepted.
 */
#include "osc/OrvUSBFrame.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QtEndian>

namespace {

QByteArray be32(std::uint32_t value)
{
    char bytes[4];
    qToBigEndian(value, bytes);
    return QByteArray(bytes, 4);
}

// Unlike encode, this takes the version and the size freely, so that headers can be built which
// the reader must refuse.
QByteArray header(std::uint32_t version, std::uint32_t type, std::uint32_t tag, std::uint32_t size)
{
    return be32(version) + be32(type) + be32(tag) + be32(size);
}

// Records what the reader reports as text, so that a whole run compares with one list: type 5353,
// tag 1 and payload "one" become 5353/1/one. A type in refused still shows up in headers.
struct Collector : OrvUSBFrameReader::Handler {
    bool shouldAcceptFrame(std::uint32_t type, std::uint32_t tag, std::uint32_t payloadSize) override
    {
        headers.append(QStringLiteral("%1/%2/%3").arg(type).arg(tag).arg(payloadSize));
        return !refused.contains(type);
    }
    void didReceiveFrame(std::uint32_t type, std::uint32_t tag, const QByteArray& payload) override
    {
        frames.append(QStringLiteral("%1/%2/").arg(type).arg(tag) + QString::fromLatin1(payload));
    }
    QStringList headers;
    QStringList frames;
    QList<std::uint32_t> refused;
};

TEST(OrvUSBFrameTest, EncodesTheHeaderBigEndian)
{
    EXPECT_EQ(OrvUSBFrame::encode(5353, 7, QByteArray("abc")), header(1, 5353, 7, 3) + "abc");
    EXPECT_EQ(OrvUSBFrame::encode(0, 0, QByteArray()), header(1, 0, 0, 0));
}

TEST(OrvUSBFrameTest, TextPayloadsCarryTheirByteCount)
{
    EXPECT_EQ(OrvUSBFrame::textPayload(QStringLiteral("/go")), be32(3) + "/go");
    // The count is of UTF-8 bytes, not characters: these six characters take seven bytes.
    EXPECT_EQ(OrvUSBFrame::textPayload(QStringLiteral("/cue/\u00e9")), be32(7) + "/cue/\xc3\xa9");
    EXPECT_EQ(OrvUSBFrame::textPayload(QString::fromUtf8("/a\0/b", 5)), be32(2) + "/a") << "up to the first NUL";

    struct Case {
        const char* name;
        QByteArray payload;
        std::optional<QString> text;
    };
    // Surplus bytes are dropped, but a count above what follows gives no text. The huge count
    // guards against wrapping: 0xFFFFFFFF + 4 is 3 in 32 bits, which would pass as shorter than
    // the payload.
    const Case cases[] = {
        {"exact", be32(3) + "/go", QStringLiteral("/go")},
        {"empty text", be32(0), QStringLiteral("")},
        {"UTF-8", be32(7) + "/cue/\xc3\xa9", QStringLiteral("/cue/\u00e9")},
        {"bytes after the text", be32(3) + "/gogo", QStringLiteral("/go")},
        {"no payload", QByteArray(), std::nullopt},
        {"count cut short", QByteArray("\0\0\0", 3), std::nullopt},
        {"count above the bytes", be32(4) + "/go", std::nullopt},
        {"huge count", be32(0xFFFFFFFFu) + "/go", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OrvUSBFrame::readTextPayload(c.payload), c.text);
    }
}

TEST(OrvUSBFrameTest, ReadsFramesHoweverTheBytesArrive)
{
    const QByteArray stream = OrvUSBFrame::encode(5353, 1, "one") + OrvUSBFrame::encode(101, 2, "skipped") +
                              OrvUSBFrame::encode(0, 3, QByteArray()) + OrvUSBFrame::encode(100, 4, "four");
    const QStringList expectedFrames{QStringLiteral("5353/1/one"), QStringLiteral("0/3/"), QStringLiteral("100/4/four")};
    // Single bytes split every header word, 5 cuts at uneven places, 16 is the length of one
    // header, and the last passes everything in one call.
    for (const qsizetype chunk : {qsizetype(1), qsizetype(5), qsizetype(16), stream.size()}) {
        SCOPED_TRACE(chunk);
        OrvUSBFrameReader reader;
        Collector collector;
        collector.refused.append(101);
        for (qsizetype offset = 0; offset < stream.size(); offset += chunk) {
            const QByteArray part = stream.mid(offset, chunk);
            ASSERT_FALSE(reader.feed(part.constData(), std::size_t(part.size()), collector));
        }
        EXPECT_EQ(collector.frames, expectedFrames);
        // The refused frame of type 101 was offered too, hence four headers for three frames.
        EXPECT_EQ(collector.headers.size(), 4);
    }
}

TEST(OrvUSBFrameTest, BrokenStreamsEndAtTheHeader)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        OrvUSBFrame::ErrorCode code;
    };
    const Case cases[] = {
        {"version 2", header(2, 5353, 0, 3) + "/go", OrvUSBFrame::BadVersion},
        {"version 0", header(0, 5353, 0, 0), OrvUSBFrame::BadVersion},
        // Only the header has arrived: the reader does not wait for 4 GB.
        {"huge payload", header(1, 5353, 0, 0xFFFFFFFFu), OrvUSBFrame::PayloadTooLarge},
        {"just above the cap", header(1, 101, 0, OrvUSBFrame::maximumPayloadSize + 1), OrvUSBFrame::PayloadTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvUSBFrameReader reader;
        Collector collector;
        // One good frame goes before the broken header and one after it, in a single feed: the
        // first is delivered and the last is lost.
        const QByteArray bytes = OrvUSBFrame::encode(0, 9, "ok") + c.bytes + OrvUSBFrame::encode(0, 10, "late");
        const std::optional<OrvError> error = reader.feed(bytes.constData(), std::size_t(bytes.size()), collector);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(collector.frames, QStringList{QStringLiteral("0/9/ok")});
        EXPECT_EQ(collector.headers.size(), 1) << "the broken header reaches no handler";
        // One byte cannot complete a header, so this error can only come from the remembered
        // failure.
        EXPECT_TRUE(reader.feed("x", 1, collector)) << "stays broken";
    }
    // A frame at the cap is read.
    OrvUSBFrameReader reader;
    Collector collector;
    const QByteArray big = OrvUSBFrame::encode(100, 0, QByteArray(qsizetype(OrvUSBFrame::maximumPayloadSize), 'x'));
    EXPECT_FALSE(reader.feed(big.constData(), std::size_t(big.size()), collector));
    EXPECT_EQ(collector.frames.size(), 1);
}

}  // namespace
