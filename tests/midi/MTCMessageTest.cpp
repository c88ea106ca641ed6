/*
 * Tests MIDI timecode in both directions: building quarter-frame and full-frame messages from a
 * label, and parsing such bytes back into events. The tests for building and reading back run once
 * per frame rate over one table; the others feed the parser raw bytes that run backwards, are
 * interrupted or are malformed. Building a block of eight messages moves the timecode passed in on
 * by two frames, so a test that needs the first label keeps a copy. The parser reports through a
 * callback with a context pointer, which here is the vector collecting the events.
 */
#include "midi/OrvMIDITimecode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct QuarterFrameCase {
    // Becomes part of the test's name, where Google Test allows no dots and no duplicates; hence
    // "2997drop".
    const char* name;
    // A pointer to the factory function, so that building the table at start-up creates no frame
    // rate yet.
    OrvFramerate (*framerate)();
    int hours, minutes, seconds, frames;
    // The upper four bits number the piece, the lower four carry part of the label: frames,
    // seconds, minutes, hours, each with its low half first. In 12:34:56:23 the 56 seconds are
    // 0x38 and become 0x28 and 0x33. The last piece also holds the rate code, shifted left by one:
    // code 1 with hour 1 gives 0x72.
    std::array<std::uint8_t, 8> dataBytes;
    // A quarter of one frame in whole nanoseconds: at 24 frames a second it lasts 10,416,666.67,
    // cut to 10'416'666.
    std::int64_t quarterFrameNs;
    // The sixth byte joins the rate code, shifted left by five, with the hours: code 3 and 10
    // hours give 0x60 + 0x0A = 0x6A.
    Bytes fullFrame;
};

// Per frame rate: the eight data bytes of one label, the spacing of the pieces and the
// full-frame message.
const QuarterFrameCase quarterFrameCases[] = {
    {"24", &OrvFramerate::framerateWith24fps, 1, 0, 0, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x70},
     10'416'666, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0xF7}},
    {"23976", &OrvFramerate::framerateWith23976fps, 12, 34, 56, 23,
     {0x07, 0x11, 0x28, 0x33, 0x42, 0x52, 0x6C, 0x70}, 10'427'083,
     {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x0C, 0x22, 0x38, 0x17, 0xF7}},
    {"25", &OrvFramerate::framerateWith25fps, 1, 0, 0, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x72},
     10'000'000, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x00, 0x00, 0x00, 0xF7}},
    {"24975", &OrvFramerate::framerateWith24975fps, 23, 59, 59, 24,
     {0x08, 0x11, 0x2B, 0x33, 0x4B, 0x53, 0x67, 0x73}, 10'009'999,
     {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x37, 0x3B, 0x3B, 0x18, 0xF7}},
    {"30drop", &OrvFramerate::framerateWith30drop, 0, 1, 0, 2, {0x02, 0x10, 0x20, 0x30, 0x41, 0x50, 0x60, 0x74},
     8'333'333, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x40, 0x01, 0x00, 0x02, 0xF7}},
    {"2997drop", &OrvFramerate::framerateWith2997drop, 23, 59, 59, 29,
     {0x0D, 0x11, 0x2B, 0x33, 0x4B, 0x53, 0x67, 0x75}, 8'341'666,
     {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x57, 0x3B, 0x3B, 0x1D, 0xF7}},
    {"30", &OrvFramerate::framerateWith30nondrop, 10, 20, 30, 15,
     {0x0F, 0x10, 0x2E, 0x31, 0x44, 0x51, 0x6A, 0x76}, 8'333'333,
     {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x6A, 0x14, 0x1E, 0x0F, 0xF7}},
    {"2997", &OrvFramerate::framerateWith2997nondrop, 1, 0, 0, 0, {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x61, 0x76},
     8'341'666, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x61, 0x00, 0x00, 0x00, 0xF7}},
};

class MTCQuarterFrameTest : public ::testing::TestWithParam<QuarterFrameCase> {};

TEST_P(MTCQuarterFrameTest, TwoBlocksCarryTheLabelByteByByteAtTheRatesSpacing)
{
    const QuarterFrameCase& c = GetParam();
    OrvTimecode timecode(c.framerate(), false, c.hours, c.minutes, c.seconds, c.frames, 0);
    const OrvTimecode start = timecode;
    ASSERT_EQ(OrvMIDITimecode::quarterFrameNanosecondsForFramerateIndex(start.framerate().index()), c.quarterFrameNs);
    // The arguments are the time of piece 0 and the spacing, so the pieces are stamped 5000, 5100
    // and so on up to 5700.
    const auto first = OrvMIDITimecode::eightQuarterFrameMessages(timecode, 5000, 100);
    ASSERT_TRUE(first.has_value());
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ((*first)[i].bytes, (Bytes{0xF1, c.dataBytes[i]})) << "piece " << i;
        EXPECT_EQ((*first)[i].timestamp, 5000u + 100u * i);
    }
    // Eight quarter frames last two frames. The count runs on even from 23:59:59:29 and does not
    // wrap to 0 at midnight.
    EXPECT_EQ(timecode.framesFromZero(), start.framesFromZero() + 2);

    // The next block is the frame pair after: every piece of it is what the moved-on
    // label gives.
    const auto second = OrvMIDITimecode::eightQuarterFrameMessages(timecode, 9000, 100);
    ASSERT_TRUE(second.has_value());
    OrvTimecode later = start;
    later.setFramesFromZero(start.framesFromZero() + 2);
    const auto laterBytes = OrvMIDITimecode::quarterFrameDataBytes(later);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ((*second)[i].bytes, (Bytes{0xF1, (*laterBytes)[i]}));
    }

    EXPECT_EQ(OrvMIDITimecode::fullFrameMessage(start), c.fullFrame);
}

TEST_P(MTCQuarterFrameTest, TheParserReadsBackTheLabelAndTheFullFrame)
{
    const QuarterFrameCase& c = GetParam();
    const OrvTimecode start(c.framerate(), false, c.hours, c.minutes, c.seconds, c.frames, 0);
    std::vector<OrvMTCParser::Event> events;
    // Captures nothing, so it can serve as a plain function pointer; the vector comes in through
    // the context.
    const auto sink = [](void* context, const OrvMTCParser::Event& event) {
        static_cast<std::vector<OrvMTCParser::Event>*>(context)->push_back(event);
    };
    OrvMTCParser parser;
    OrvTimecode sending = start;
    const auto messages = OrvMIDITimecode::eightQuarterFrameMessages(sending, 0, 1);
    for (const OrvMIDIMessage& message : *messages) {
        // The added 77 sets the time given to the parser apart from the message's own. The event
        // must carry 77, the time of piece 0, and not 84, that of piece 7.
        parser.parse(message.bytes.data(), message.bytes.size(), message.timestamp + 77, sink, &events);
    }
    const Bytes full = OrvMIDITimecode::fullFrameMessage(start);
    parser.parse(full.data(), full.size(), 1234, sink, &events);
    ASSERT_EQ(events.size(), 2u);
    for (const OrvMTCParser::Event& event : events) {
        EXPECT_EQ(event.hours, c.hours);
        EXPECT_EQ(event.minutes, c.minutes);
        EXPECT_EQ(event.seconds, c.seconds);
        EXPECT_EQ(event.frames, c.frames);
        // Only the code can be compared, as it does not identify the rate: 24 and 23.976 share
        // code 0.
        EXPECT_EQ(event.rateCode, OrvMIDITimecode::rateCodeForFramerateIndex(start.framerate().index()));
        EXPECT_FALSE(event.backward);
    }
    EXPECT_EQ(events[0].kind, OrvMTCParser::Event::Kind::QuarterFrames);
    EXPECT_EQ(events[0].hostTime, 77u);  // piece 0
    EXPECT_EQ(events[1].kind, OrvMTCParser::Event::Kind::FullFrame);
    EXPECT_EQ(events[1].hostTime, 1234u);
}

INSTANTIATE_TEST_SUITE_P(Rates, MTCQuarterFrameTest, ::testing::ValuesIn(quarterFrameCases),
                         [](const ::testing::TestParamInfo<QuarterFrameCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(MTCMessageTest, RatesMIDITimecodeCannotCarryAreRefused)
{
    // -1 marks an index that has no MIDI timecode rate, so a caller has to check for it before
    // using the result as a duration.
    for (int index : {-2, -1, 6, 7, 8, 9, 10, 13}) {
        EXPECT_EQ(OrvMIDITimecode::rateBaseForFramerateIndex(index), -1) << index;
        EXPECT_EQ(OrvMIDITimecode::quarterFrameNanosecondsForFramerateIndex(index), -1) << index;
    }
    OrvTimecode invalid = OrvTimecode::invalidTimecodeMarker();
    EXPECT_FALSE(OrvMIDITimecode::eightQuarterFrameMessages(invalid, 0, 1).has_value());
    EXPECT_TRUE(OrvMIDITimecode::fullFrameMessage(invalid).empty());
}

// Uses a new parser for each call, so no half-read label carries over from one test to the next.
std::vector<OrvMTCParser::Event> parseAll(const Bytes& bytes)
{
    std::vector<OrvMTCParser::Event> events;
    OrvMTCParser parser;
    parser.parse(bytes.data(), bytes.size(), 0,
                 [](void* context, const OrvMTCParser::Event& event) {
                     static_cast<std::vector<OrvMTCParser::Event>*>(context)->push_back(event);
                 },
                 &events);
    return events;
}

TEST(MTCParserTest, BackwardsPiecesSevenToZeroGiveTheLabel)
{
    // Piece 7 comes first: 0x72 holds rate code 1 and no high bit for the hours, 0x61 gives hour
    // 1, and 0x05 at the end gives frame 5.
    const auto events = parseAll({0xF1, 0x72, 0xF1, 0x61, 0xF1, 0x50, 0xF1, 0x40, 0xF1, 0x30, 0xF1, 0x20, 0xF1,
                                  0x10, 0xF1, 0x05});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].backward);
    EXPECT_EQ(events[0].hours, 1);
    EXPECT_EQ(events[0].frames, 5);
    EXPECT_EQ(events[0].rateCode, 1);
}

TEST(MTCParserTest, RealTimeBytesInBetweenAndOtherMessagesChangeNothing)
{
    // 0xF8 falls between an 0xF1 and its data byte, and a whole 0xB0 message between pieces 3 and
    // 4. Neither may break the run of eight.
    const auto events = parseAll({0x90, 0x40, 0x7F, 0xF1, 0xF8, 0x00, 0xF1, 0x10, 0xFE, 0xF1, 0x20, 0xF1, 0x30,
                                  0xB0, 0x07, 0x64, 0xF1, 0x40, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].hours, 1);
}

TEST(MTCParserTest, APieceOutOfOrderStartsTheLabelOver)
{
    // Piece 2 is left out. The five pieces after the gap are in order but do not make a full run
    // of eight, so no label is reported.
    EXPECT_TRUE(parseAll({0xF1, 0x00, 0xF1, 0x10, 0xF1, 0x30, 0xF1, 0x40, 0xF1, 0x50, 0xF1, 0x61, 0xF1, 0x72})
                    .empty());
}

TEST(MTCParserTest, MalformedSystemExclusiveMessagesAreSkipped)
{
    // Too long, too short, another universal message, and one cut off by a status byte.
    Bytes bytes = {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x00, 0x00, 0x00, 0x00, 0xF7};
    bytes.insert(bytes.end(), {0xF0, 0x7F, 0x7F, 0x01, 0xF7});
    bytes.insert(bytes.end(), {0xF0, 0x7F, 0x7F, 0x06, 0x01, 0x21, 0x00, 0x00, 0x00, 0xF7});
    bytes.insert(bytes.end(), {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x00, 0x90, 0x00, 0x00, 0xF7});
    // Loose data bytes with no status byte of their own have to be passed over, however many
    // arrive.
    bytes.insert(bytes.end(), 200, 0x55);
    EXPECT_TRUE(parseAll(bytes).empty());
}

}  // namespace
