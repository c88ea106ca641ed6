/*
 * Checks a timecode as a tick position paired with a frame rate, from which labels, frame counts,
 * LTC words and SMPTE records are derived. Most tests set a position in one form, read it back in
 * another and compare ticks, since ticks stay exact where labels wrap at 24 hours or round down to
 * a bit. The rate has to be set before any value that is counted in frames, because the conversion
 * uses the rate of that moment. Small helpers build timecodes from text or frame counts and supply
 * lists of usable and unusable rates. The later tests push extreme numbers, unknown types and
 * rates without ticks through the same paths.
 */
#include "timeline/OrvTimecode.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr std::int64_t ticksPerSecond = OrvFramerate::commonTicksPerSecond;

OrvTimecode at(const OrvFramerate& rate, const char* text)
{
    return OrvTimecode::timecodeWithFramerate(rate, QString::fromUtf8(text));
}

// A new timecode counts at 29.97 non-drop, so the rate goes in first; the frame count is then
// turned into ticks at the wanted rate.
OrvTimecode fromFrames(const OrvFramerate& rate, std::int64_t frames)
{
    OrvTimecode timecode;
    timecode.setFramerate(rate);
    timecode.setFramesFromZero(frames);
    return timecode;
}

// Holds a finished rate by value. The unnamed namespace keeps this type apart from others of the
// same name in the test program.
struct NamedRate {
    const char* name;
    OrvFramerate rate;
};

// The rates with a tick length. Markers are left out because a round trip through text needs real
// positions.
std::vector<NamedRate> namedRates()
{
    return {
        {"24", OrvFramerate::framerateWith24fps()},          {"25", OrvFramerate::framerateWith25fps()},
        {"30 drop", OrvFramerate::framerateWith30drop()},    {"30", OrvFramerate::framerateWith30nondrop()},
        {"29.97", OrvFramerate::framerateWith2997nondrop()}, {"29.97 drop", OrvFramerate::framerateWith2997drop()},
        {"23.976", OrvFramerate::framerateWith23976fps()},   {"24.975", OrvFramerate::framerateWith24975fps()},
    };
}

// Four ways to have no tick length: no rate at all, the two markers, and a frame count that
// matches no named rate.
std::vector<OrvFramerate> ratesWithoutTicks()
{
    OrvFramerate odd = OrvFramerate::framerateWith30nondrop();
    odd.setFramesPerSecond(60);
    return {OrvFramerate(), OrvFramerate::invalidFramerateMarker(), OrvFramerate::anyFramerateMarker(), odd};
}

}  // namespace

TEST(OrvTimecode, NewTimecodeIsZeroAt2997NonDrop)
{
    const OrvTimecode timecode;
    EXPECT_TRUE(timecode.framerate().isEqual(OrvFramerate::framerateWith2997nondrop()));
    EXPECT_EQ(timecode.commonTicksFromZero(), 0);
    EXPECT_FALSE(timecode.negative());
    EXPECT_EQ(timecode.description(), QStringLiteral("0:00:00:00/00@29.97 non-drop"));

    // The marker is recognised by its rate; its ticks are zero, like those of an ordinary new
    // timecode.
    const OrvTimecode marker = OrvTimecode::invalidTimecodeMarker();
    EXPECT_TRUE(marker.framerate().isInvalidFramerateMarker());
    EXPECT_EQ(marker.commonTicksFromZero(), 0);
}

// Drop-frame counting skips labels ;00 and ;01 at the start of each minute, except minutes
// divisible by ten. No frames are lost, only label numbers.
TEST(OrvTimecode, DropFrameLabels)
{
    const OrvFramerate rate = OrvFramerate::framerateWith2997drop();
    struct Case {
        std::int64_t frames;
        const char* label;
    };
    // Values sit on both sides of the jumps. Minute 1 starts at frame 1800 with label ;02. Ten
    // minutes are 18'000 - 9 * 2 = 17'982 frames, so minute 10 starts on ;00. A day is 24 * 6 *
    // 17'982 = 2'589'408 frames, which makes 2589407 the last one before the label wraps.
    const Case cases[] = {
        {0, "0:00:00;00"},     {1799, "0:00:59;29"},  {1800, "0:01:00;02"},   {1801, "0:01:00;03"},
        {3597, "0:01:59;29"},  {3598, "0:02:00;02"},  {17981, "0:09:59;29"},  {17982, "0:10:00;00"},
        {17983, "0:10:00;01"}, {17984, "0:10:00;02"}, {19782, "0:11:00;02"},  {107892, "1:00:00;00"},
        {2589407, "23:59:59;29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OrvTimecode timecode = fromFrames(rate, c.frames);
        EXPECT_EQ(timecode.stringRepresentation(), QString::fromUtf8(c.label));
        // The reverse direction, from label to frame count, must agree with the forward one.
        EXPECT_EQ(at(rate, c.label).framesFromZero(), c.frames);
    }

    // Labels that drop-frame counting skips land on the next frame that exists.
    const OrvTimecode skipped0 = OrvTimecode::timecodeWithFramerate(rate, false, 0, 1, 0, 0, 0);
    const OrvTimecode skipped1 = OrvTimecode::timecodeWithFramerate(rate, false, 0, 1, 0, 1, 0);
    // The labels 0:01:00;00 and 0:01:00;02 both mean frame 1800, so reading a skipped label back
    // gives a different text.
    EXPECT_EQ(skipped0.framesFromZero(), 1800);
    EXPECT_EQ(skipped1.framesFromZero(), 1801);
    EXPECT_EQ(skipped0.stringRepresentation(), QStringLiteral("0:01:00;02"));
    EXPECT_EQ(skipped1.stringRepresentation(), QStringLiteral("0:01:00;03"));
}

// The same label covers the same 108'000 frames at both rates, but each frame lasts 1.001 times
// longer at 29.97. The hour on the label is then 3603.6 real seconds.
TEST(OrvTimecode, OneHourInTicks)
{
    const OrvTimecode at30 = at(OrvFramerate::framerateWith30nondrop(), "1:00:00:00");
    EXPECT_EQ(at30.framesFromZero(), 108'000);
    EXPECT_EQ(at30.commonTicksFromZero(), 172'800'000'000);
    EXPECT_DOUBLE_EQ(at30.secondsFromZero(), 3600.0);

    const OrvTimecode at2997 = at(OrvFramerate::framerateWith2997nondrop(), "1:00:00:00");
    EXPECT_EQ(at2997.framesFromZero(), 108'000);
    EXPECT_EQ(at2997.commonTicksFromZero(), 172'972'800'000);
    EXPECT_DOUBLE_EQ(at2997.secondsFromZero(), 3600.0 * 1.001);
}

// The day is lost in the text alone, so two positions 24 hours apart can show the same label.
TEST(OrvTimecode, HoursWrapInTheLabelButNotInTheTicks)
{
    const OrvTimecode timecode = at(OrvFramerate::framerateWith30nondrop(), "25:00:00:00");
    EXPECT_EQ(timecode.stringRepresentation(), QStringLiteral("1:00:00:00"));
    EXPECT_EQ(timecode.commonTicksFromZero(), 25 * 3600 * ticksPerSecond);
}

TEST(OrvTimecode, ParsesText)
{
    const OrvFramerate rate = OrvFramerate::framerateWith30nondrop();
    struct Case {
        const char* text;
        const char* withBits;
    };
    // Digits without separators are read in pairs from the right, so "1000" is 10 seconds and 00
    // frames. Separated numbers fill the places from hours downwards. Out-of-range parts are
    // summed, not rejected: 45 frames at 30 fps become 1 second and 15 frames, and -1 minute after
    // 1 hour gives 0:59. In the clamped row, hours 2147 mod 24 are 11, and the 47 frames carry one
    // second, giving 37:17.
    const Case cases[] = {
        {"1:02:03:04", "1:02:03:04/00"},
        {"01020304", "1:02:03:04/00"},         // packed HHMMSSFF
        {"01020304/07", "1:02:03:04/07"},      // packed, then the bits
        {"1000", "0:00:10:00/00"},
        {"-0:00:01:00", "0:00:01:00/00"},      // the sign is no part of the value
        {"1.2.3.4", "1:02:03:04/00"},
        {"1:2:3:4:5", "1:02:03:04/05"},
        {"1 2x3;4", "1:02:03:04/00"},          // any one character separates
        {" 1: 2:  3", "1:02:03:00/00"},        // white space before a number is skipped
        {"1:2", "1:02:00:00/00"},              // missing numbers read as 0
        {"0:0:0:45", "0:00:01:15/00"},         // out-of-range components are added in
        {"0:0:0:0:80", "0:00:00:01/00"},
        {"1:-1:0:0", "0:59:00:00/00"},
        {"abc", "0:00:00:00/00"},
        {"1::3", "1:00:03:00/00"},             // a place without a number reads as 0
        {"99999999999", "11:48:37:17/00"},     // clamped to 2147483647, packed 11:48:36 and 47 frames
        {"26000000", "2:00:00:00/00"},         // packed hours are taken mod 24
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const OrvTimecode timecode = at(rate, c.text);
        // Checked on each row because a leading minus in the text must not make the position
        // negative.
        EXPECT_FALSE(timecode.negative());
        EXPECT_EQ(timecode.stringRepresentationWithBits(), QString::fromUtf8(c.withBits));
    }

    // The packed and the separated forms are the same value, hours and all.
    EXPECT_EQ(at(rate, "23595929").commonTicksFromZero(), at(rate, "23:59:59:29").commonTicksFromZero());

    OrvTimecode unchanged = at(rate, "1:00:00:00");
    // An empty string leaves the value alone, unlike "abc", which has no numbers and reads as
    // zero.
    unchanged.setStringRepresentation(QString());
    EXPECT_EQ(unchanged.stringRepresentation(), QStringLiteral("1:00:00:00"));
    unchanged.setStringRepresentationWithBits(QStringLiteral("2:00:00:00/10"));
    EXPECT_EQ(unchanged.stringRepresentationWithBits(), QStringLiteral("2:00:00:00/10"));
}

// Two separate limits apply: each number in the text is cut to the 32-bit range, and the sum of
// the parts then stops at the last whole bit that 64-bit ticks can hold.
TEST(OrvTimecode, HugeNumbersAreClampedAndSaturate)
{
    const OrvFramerate rate = OrvFramerate::framerateWith2997drop();
    const std::int64_t limit = (std::numeric_limits<std::int64_t>::max() / rate.commonTicksPerBit()) * rate.commonTicksPerBit();
    auto ticks = [&rate](const char* text) { return at(rate, text).commonTicksFromZero(); };

    // Numbers in text are clamped to 32 bits.
    EXPECT_EQ(ticks("0:99999999999999999999999"), ticks("0:2147483647"));
    EXPECT_GT(ticks("0:2147483647"), 0);
    EXPECT_EQ(ticks("0:-99999999999999999999999"), ticks("0:-2147483648"));
    EXPECT_LT(ticks("0:-2147483648"), 0);
    // The largest minute count is about 6.2e18 ticks, still below the 64-bit maximum of about
    // 9.2e18. Neither side has saturated, so the extra hours, seconds, frames and bits must show
    // up as a larger value.
    EXPECT_GT(ticks("999:2147483647:2147483647:2147483647:2147483647"), ticks("0:2147483647"));
    // A second "-" makes the hours themselves negative, beyond what 64-bit ticks hold.
    EXPECT_EQ(ticks("--99999999999"), -limit);

    OrvTimecode timecode = at(rate, "0:00:00;00");
    timecode.setHours(std::numeric_limits<int>::max());
    // 2'147'483'647 hours are far more ticks than 64 bits hold, so the setter stops at the limit,
    // and the components read from it stay in their label ranges.
    EXPECT_EQ(timecode.commonTicksFromZero(), limit);
    EXPECT_LT(timecode.hours(), 24);
    EXPECT_LT(timecode.frames(), 30);
    EXPECT_LT(timecode.bits(), 80);
}

// A semicolon before the frames marks a drop-frame rate and a colon a non-drop one.
TEST(OrvTimecode, TextFormsSeparateFramesByDropFrame)
{
    const OrvTimecode drop = OrvTimecode::timecodeWithFramerate(OrvFramerate::framerateWith2997drop(), false, 1, 2, 3, 4, 5);
    EXPECT_EQ(drop.stringRepresentation(), QStringLiteral("1:02:03;04"));
    EXPECT_EQ(drop.stringRepresentationWithBits(), QStringLiteral("1:02:03;04/05"));
    EXPECT_EQ(drop.stringRepresentationWithBitsAndFramerate(), QStringLiteral("1:02:03;04/05@29.97 drop"));
    EXPECT_EQ(drop.description(), drop.stringRepresentationWithBitsAndFramerate());

    // The sign argument is true here, yet the text carries no minus.
    const OrvTimecode film = OrvTimecode::timecodeWithFramerate(OrvFramerate::framerateWith24fps(), true, 13, 0, 9, 23, 79);
    EXPECT_EQ(film.description(), QStringLiteral("13:00:09:23/79@24 fps"));
}

// Converts frame counts to text and back at each usable rate, with and without bits, to show that
// no label is lost or shared within one day.
TEST(OrvTimecode, FramesToTextAndBackIsTheIdentityAtEveryNamedRate)
{
    for (const NamedRate& named : namedRates()) {
        SCOPED_TRACE(named.name);
        const OrvFramerate& rate = named.rate;
        const std::int64_t fps = rate.framesPerSecond();
        const bool drop = rate.dropFrame();
        // Counts must stay below one day, since hours wrap in the label and a later frame could
        // not be recovered from its text.
        const std::int64_t perDay = drop ? 24 * 6 * 17'982 : 24 * 3600 * fps;

        std::vector<std::int64_t> counts;
        for (std::int64_t minute = 0; minute <= 60; ++minute) {
            // The first frame of each minute: drop-frame minutes not divisible by ten
            // start two labels late.
            const std::int64_t start = drop ? minute * 1800 - 2 * (minute - minute / 10) : minute * 60 * fps;
            // Three frames either way cover the label jump. At drop-frame minute 1 they span 1795
            // to 1801, which includes 1799 (0:00:59;29) and 1800 (0:01:00;02).
            for (std::int64_t offset = -3; offset <= 3; ++offset) {
                // Minute 0 would otherwise add negative counts, whose sign the text cannot carry.
                if (start + offset >= 0) {
                    counts.push_back(start + offset);
                }
            }
        }
        // 997 is prime and divides none of the frame, second or minute lengths, so the samples
        // drift through all parts of a minute and do not hit the same label position each time.
        for (std::int64_t count = 0; count < perDay; count += 997) {
            counts.push_back(count);
        }
        counts.push_back(perDay - 1);

        for (std::int64_t count : counts) {
            const OrvTimecode timecode = fromFrames(rate, count);
            const QString text = timecode.stringRepresentation();
            const OrvTimecode parsed = OrvTimecode::timecodeWithFramerate(rate, text);
            // A failed ASSERT leaves the whole test, so one broken rate does not print thousands
            // of failures. The text is added because the trace names just the rate.
            ASSERT_EQ(parsed.framesFromZero(), count) << text.toStdString();
            ASSERT_TRUE(parsed == timecode) << text.toStdString();

            // With bits, the tick value itself comes back.
            OrvTimecode withBits = timecode;
            // Adds 0 to 79 bits, which stays inside the same frame and varies with the count.
            withBits.setCommonTicksFromZero(timecode.commonTicksFromZero() + (count % 80) * rate.commonTicksPerBit());
            const OrvTimecode parsedBits =
                OrvTimecode::timecodeWithFramerate(rate, withBits.stringRepresentationWithBits());
            ASSERT_EQ(parsedBits.commonTicksFromZero(), withBits.commonTicksFromZero())
                << withBits.stringRepresentationWithBits().toStdString();
        }
    }
}

// The new number replaces the frame part and whatever exceeds a second is carried. From
// 0:00:01:05, setting 95 gives 1 second plus 95 frames, which is 0:00:04:05; the old 5 is not
// added. Negative numbers borrow in the same way.
TEST(OrvTimecode, SettingFramesCarriesIntoSeconds)
{
    const OrvFramerate rate = OrvFramerate::framerateWith30nondrop();
    struct Case {
        const char* start;
        int frames;
        const char* result;
    };
    const Case cases[] = {
        {"0:00:00:29", 30, "0:00:01:00"}, {"0:00:01:00", -1, "0:00:00:29"}, {"0:00:00:10", 12, "0:00:00:12"},
        {"0:00:01:05", 95, "0:00:04:05"}, {"0:00:02:00", -31, "0:00:00:29"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        OrvTimecode timecode = at(rate, c.start);
        timecode.setFrames(c.frames);
        EXPECT_EQ(timecode.stringRepresentation(), QString::fromUtf8(c.result));
    }

    // Across a dropped minute start the carry counts frames, not labels.
    OrvTimecode drop = at(OrvFramerate::framerateWith2997drop(), "0:00:59;29");
    // Frame 29 is number 1799 from zero; asking for 30 moves on to 1800, which is labelled ;02.
    drop.setFrames(30);
    EXPECT_EQ(drop.stringRepresentation(), QStringLiteral("0:01:00;02"));

}

// Each setter must leave the parts set before it untouched, so the final label shows all five new
// values.
TEST(OrvTimecode, ComponentSettersChangeOneComponent)
{
    OrvTimecode timecode = at(OrvFramerate::framerateWith25fps(), "1:02:03:04/05");
    timecode.setHours(7);
    timecode.setMinutes(8);
    timecode.setSeconds(9);
    timecode.setFrames(10);
    timecode.setBits(11);
    EXPECT_EQ(timecode.stringRepresentationWithBits(), QStringLiteral("7:08:09:10/11"));
    // The call leaves both the sign and the ticks as they were: a positive position stays
    // positive.
    timecode.setNegative(true);
    EXPECT_FALSE(timecode.negative());
    // Worked out from the label without the class's own conversion, using 24'000 ticks per bit at
    // 25 fps.
    EXPECT_EQ(timecode.commonTicksFromZero(), ((7 * 60 + 8) * 60 + 9) * ticksPerSecond + (10 * 80 + 11) * 24'000);
}

// Labels show the distance from zero without a sign, so one second before and one second after
// read the same. The LTC word for a negative position is 0, meaning there is nothing to send.
TEST(OrvTimecode, NegativeSecondsHaveThePositiveLabelAndNoLTCWord)
{
    for (const NamedRate& named : namedRates()) {
        SCOPED_TRACE(named.name);
        OrvTimecode negative;
        negative.setFramerate(named.rate);
        negative.setSecondsFromZero(-1.0);
        // The copy brings the rate along, so the two differ in position alone.
        OrvTimecode positive = negative;
        positive.setSecondsFromZero(1.0);

        EXPECT_TRUE(negative.negative());
        EXPECT_EQ(negative.commonTicksFromZero(), -ticksPerSecond);
        EXPECT_DOUBLE_EQ(negative.secondsFromZero(), -1.0);
        EXPECT_EQ(negative.LTCRepresentation(), 0u);
        EXPECT_EQ(negative.stringRepresentationWithBits(), positive.stringRepresentationWithBits());
    }

    // A value just below zero shares frame 0 with a cached word but still sends nothing.
    OrvTimecode timecode = at(OrvFramerate::framerateWith30nondrop(), "0:00:00:00");
    // This read comes first on purpose: it stores a word for frame 0. One tick below zero is also
    // frame 0 after truncation, so a cache looked up by frame alone would return the stored word.
    EXPECT_NE(timecode.LTCRepresentation(), 0u);
    timecode.setCommonTicksFromZero(-1);
    EXPECT_EQ(timecode.framesFromZero(), 0);
    EXPECT_EQ(timecode.LTCRepresentation(), 0u);
}

// Compares complete 64-bit words. The digits sit in separate fields, units and tens apart: in
// 0x41F27B2475662213 the low byte pair 0x2213 holds frame units 3 in bits 0 to 3 and tens 2 in
// bits 8 and 9, giving 23.
TEST(OrvTimecode, LTCWords)
{
    struct Case {
        const char* name;
        OrvFramerate rate;
        const char* label;
        std::uint64_t word;
    };
    // The last row writes 26 hours as 2. That adds a single one to the odd base word, so bit 27 is
    // switched on to make the number of ones odd again.
    const Case cases[] = {
        // The base word holds an odd number of ones: no polarity bit.
        {"zero at 30", OrvFramerate::framerateWith30nondrop(), "0:00:00:00", 0x40F0782070602010ULL},
        // Bit 10 makes the count even: the polarity bit (27) is set.
        {"zero at 29.97 drop", OrvFramerate::framerateWith2997drop(), "0:00:00;00", 0x40F0782078602410ULL},
        {"12:34:56:23 at 30", OrvFramerate::framerateWith30nondrop(), "12:34:56:23", 0x41F27B2475662213ULL},
        {"12:34:56;23 at 29.97 drop", OrvFramerate::framerateWith2997drop(), "12:34:56;23", 0x41F27B247D662613ULL},
        {"23:59:59:24 at 25", OrvFramerate::framerateWith25fps(), "23:59:59:24", 0x42F37D297D692214ULL},
        {"hours mod 24", OrvFramerate::framerateWith24fps(), "26:00:00:00", 0x40F2782078602010ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrvTimecode timecode = at(c.rate, c.label);
        const std::uint64_t word = timecode.LTCRepresentation();
        EXPECT_EQ(word, c.word) << std::hex << word;
        // Holds for any correct word: the polarity bit is chosen to make the total odd.
        EXPECT_EQ(std::popcount(word) % 2, 1);
        EXPECT_EQ(timecode.LTCRepresentation(), word);  // served from the cache
    }
}

// The word is cached, so each change of frame or rate must lead to a new one. Going to frame 1 and
// back to 0 also shows that a word made again is identical to the first.
TEST(OrvTimecode, LTCWordFollowsFrameAndRateChanges)
{
    OrvTimecode timecode = at(OrvFramerate::framerateWith30nondrop(), "0:00:00:00");
    const std::uint64_t zero = timecode.LTCRepresentation();
    timecode.setFrames(1);
    EXPECT_EQ(timecode.LTCRepresentation() & 0xF, 1u);
    timecode.setFrames(0);
    EXPECT_EQ(timecode.LTCRepresentation(), zero);
    // Same frame count, other rate: the cached word must not be reused.
    timecode.setFramerate(OrvFramerate::framerateWith2997drop());
    // Set again after the rate change so that the position is frame 0 once more, with the rate as
    // the one difference from the earlier word.
    timecode.setFramesFromZero(0);
    EXPECT_EQ(timecode.LTCRepresentation(), 0x40F0782078602410ULL);

    // Every word of a run of frames is odd and carries the label's digits.
    const OrvFramerate rate = OrvFramerate::framerateWith2997drop();
    // 40'000 frames are a little over 22 minutes, so the run passes ordinary minute starts as well
    // as minutes 10 and 20, where no labels are dropped.
    for (std::int64_t count = 0; count < 40'000; count += 37) {
        const OrvTimecode frame = fromFrames(rate, count);
        const std::uint64_t word = frame.LTCRepresentation();
        SCOPED_TRACE(frame.stringRepresentation().toStdString());
        EXPECT_EQ(std::popcount(word) % 2, 1);
        // Cuts one digit field out of the word. Tens of frames and hours need two bits, since they
        // reach 2; tens of seconds and minutes need three, since they reach 5.
        auto field = [word](int shift, std::uint64_t mask) { return int((word >> shift) & mask); };
        EXPECT_EQ(field(8, 0x3) * 10 + field(0, 0xF), frame.frames());
        EXPECT_EQ(field(24, 0x7) * 10 + field(16, 0xF), frame.seconds());
        EXPECT_EQ(field(40, 0x7) * 10 + field(32, 0xF), frame.minutes());
        EXPECT_EQ(field(56, 0x3) * 10 + field(48, 0xF), frame.hours());
        // Bit 10 is set in the drop-frame words and clear in the others tested above.
        EXPECT_EQ(field(10, 0x1), 1);
    }
}

// Ordering and equality use different measures, so compare can return 0 for two timecodes that ==
// calls different. Choose the one that fits when using timecodes as keys or sorting them.
TEST(OrvTimecode, CompareEqualityAndDifferences)
{
    const OrvFramerate rate = OrvFramerate::framerateWith25fps();
    const OrvTimecode early = at(rate, "0:00:01:00");
    const OrvTimecode late = at(rate, "0:00:02:12");
    EXPECT_EQ(early.compare(late), -1);
    EXPECT_EQ(late.compare(early), 1);
    EXPECT_EQ(early.compare(early), 0);
    // At 25 fps the later label is 2 * 25 + 12 = 62 frames and the earlier one 25, which leaves 37
    // frames, or 1.48 seconds.
    EXPECT_EQ(late.framesFromTimecode(early), 37);
    EXPECT_EQ(early.framesFromTimecode(late), -37);
    EXPECT_DOUBLE_EQ(late.secondsFromTimecode(early), 1.48);

    // Equality is by rate and whole frames: bits within the frame do not count.
    EXPECT_TRUE(at(rate, "0:00:01:00/10") == early);
    EXPECT_FALSE(at(OrvFramerate::framerateWith24975fps(), "0:00:01:00") == early);
    // compare looks at ticks alone, across rates.
    EXPECT_EQ(at(OrvFramerate::framerateWith24fps(), "0:00:01:00").compare(early), 0);

    OrvTimecode copy = late;
    copy.setHours(3);
    EXPECT_EQ(late.hours(), 0);  // copies are independent values
}

// The three methods keep the label, the number of whole frames, or the ticks. Starting half a
// frame past the hour makes it visible which of them keep the bits.
TEST(OrvTimecode, ConvertsBetweenRates)
{
    struct Case {
        const char* name;
        int method;
        const char* label;
        std::int64_t ticks;
    };
    const OrvFramerate from = OrvFramerate::framerateWith2997nondrop();
    const OrvFramerate to = OrvFramerate::framerateWith25fps();
    const std::int64_t original = at(from, "1:00:00:00/40").commonTicksFromZero();
    // By frame count, 108'000 frames at 25 fps last 4320 seconds, or 1:12:00:00, and the 40 bits
    // are dropped. By time, the 172'973'600'800 ticks contain 90'090 whole frames of 1'920'000,
    // which is 1:00:03:15. The 800'800 left over show as 33 bits, but the ticks themselves stay
    // exact.
    const Case cases[] = {
        {"keep label", OrvTimecode::KeepLabel, "1:00:00:00/40", 3600 * ticksPerSecond + 40 * 24'000},
        {"keep frame count", OrvTimecode::KeepFrameCount, "1:12:00:00/00", 108'000 * 1'920'000LL},
        {"keep time", OrvTimecode::KeepTime, "1:00:03:15/33", original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvTimecode timecode = at(from, "1:00:00:00/40");
        timecode.convertToFramerate(to, c.method);
        EXPECT_TRUE(timecode.framerate().isEqual(to));
        EXPECT_EQ(timecode.stringRepresentationWithBits(), QString::fromUtf8(c.label));
        EXPECT_EQ(timecode.commonTicksFromZero(), c.ticks);
    }
    // An unknown method changes nothing: neither the new rate nor a new position is taken over.
    for (int method : {0, 4, -1}) {
        OrvTimecode timecode = at(from, "1:00:00:00/40");
        timecode.convertToFramerate(to, method);
        EXPECT_TRUE(timecode.framerate().isEqual(from));
        EXPECT_EQ(timecode.commonTicksFromZero(), original);
    }
}

// Ticks can be stored without a usable rate, but nothing can be derived from them. Setters that go
// through labels or frame counts therefore end at zero and lose the ticks that were there.
TEST(OrvTimecode, RatesWithoutTicksGiveNoPosition)
{
    for (const OrvFramerate& rate : ratesWithoutTicks()) {
        SCOPED_TRACE(rate.description().toStdString());
        OrvTimecode timecode;
        timecode.setFramerate(rate);
        timecode.setSecondsFromZero(12.5);  // ticks alone still hold a time
        EXPECT_EQ(timecode.commonTicksFromZero(), 600'000'000);
        EXPECT_EQ(timecode.framesFromZero(), 0);
        EXPECT_EQ(timecode.stringRepresentationWithBits(), QStringLiteral("0:00:00:00/00"));
        EXPECT_EQ(timecode.LTCRepresentation(), 0u);
        // Without the valid flag the receiver of the record knows that its fields hold no time.
        EXPECT_EQ(timecode.SMPTETime().flags, 0u);

        OrvTimecode copy = timecode;
        copy.setFrames(3);
        EXPECT_EQ(copy.commonTicksFromZero(), 0);
        // Puts a non-zero position back first, otherwise the check after setHours would pass on
        // the zero left by the call before.
        copy.setSecondsFromZero(1.0);
        copy.setHours(5);
        EXPECT_EQ(copy.commonTicksFromZero(), 0);
        copy.setFramesFromZero(100);
        EXPECT_EQ(copy.commonTicksFromZero(), 0);
        copy.setStringRepresentation(QStringLiteral("1:00:00:00"));
        EXPECT_EQ(copy.commonTicksFromZero(), 0);

        // Converting out of such a rate by label or frame count gives zero; by time it
        // keeps the ticks.
        OrvTimecode byLabel = timecode;
        byLabel.convertToFramerate(OrvFramerate::framerateWith30nondrop(), OrvTimecode::KeepLabel);
        EXPECT_EQ(byLabel.commonTicksFromZero(), 0);
        OrvTimecode byFrames = timecode;
        byFrames.convertToFramerate(OrvFramerate::framerateWith30nondrop(), OrvTimecode::KeepFrameCount);
        EXPECT_EQ(byFrames.commonTicksFromZero(), 0);
        OrvTimecode byTime = timecode;
        byTime.convertToFramerate(OrvFramerate::framerateWith30nondrop(), OrvTimecode::KeepTime);
        EXPECT_EQ(byTime.stringRepresentation(), QStringLiteral("0:00:12:15"));

        // And into one.
        OrvTimecode into = at(OrvFramerate::framerateWith30nondrop(), "1:00:00:00");
        // The frame count has no tick length to be multiplied by, so the old position is not kept.
        into.convertToFramerate(rate, OrvTimecode::KeepFrameCount);
        EXPECT_EQ(into.commonTicksFromZero(), 0);
    }
}

TEST(OrvTimecode, ExtremePositionsSaturate)
{
    const OrvFramerate rate = OrvFramerate::framerateWith23976fps();
    const std::int64_t perFrame = rate.commonTicksPerFrame();
    // Frame counts stop at the last whole frame, a coarser step than the whole bits used when
    // labels saturate.
    const std::int64_t frameLimit = (std::numeric_limits<std::int64_t>::max() / perFrame) * perFrame;
    OrvTimecode timecode;
    timecode.setFramerate(rate);

    timecode.setFramesFromZero(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(timecode.commonTicksFromZero(), frameLimit);
    timecode.setFramesFromZero(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(timecode.commonTicksFromZero(), -frameLimit);
    EXPECT_TRUE(timecode.negative());

    struct Seconds {
        double seconds;
        std::int64_t ticks;
    };
    // Seconds use the full 64-bit range, not a multiple of a frame, and infinities end at the same
    // limits. NaN becomes 0. -0.5e-8 seconds are -0.24 ticks, which truncates to 0, where rounding
    // down would give -1.
    const Seconds cases[] = {
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
        {INFINITY, std::numeric_limits<std::int64_t>::max()},
        {-INFINITY, std::numeric_limits<std::int64_t>::min()},
        {NAN, 0},
        {-0.5e-8, 0},  // truncated toward zero
        {1.5, 72'000'000},
    };
    for (const Seconds& c : cases) {
        SCOPED_TRACE(c.seconds);
        timecode.setSecondsFromZero(c.seconds);
        EXPECT_EQ(timecode.commonTicksFromZero(), c.ticks);
        // Reading the components and the carry path stay defined at the extremes.
        EXPECT_LT(timecode.hours(), 24);
        // No result is compared here; the calls must simply finish from an extreme start. The
        // position they leave does not matter, as the next pass sets it anew.
        timecode.setFrames(std::numeric_limits<int>::min());
        timecode.setFrames(std::numeric_limits<int>::max());
        timecode.setHours(std::numeric_limits<int>::max());
    }
    timecode.setCommonTicksFromZero(std::numeric_limits<std::int64_t>::min());
    OrvTimecode other;
    other.setCommonTicksFromZero(std::numeric_limits<std::int64_t>::max());
    // The true distance between these two does not fit in 64 bits, so a plain subtraction would
    // overflow and could report the wrong order or sign.
    EXPECT_EQ(timecode.compare(other), -1);
    EXPECT_LT(timecode.framesFromTimecode(other), 0);
}

// For the rates with a type of their own, the mapping must work in both directions. Types 6 to 10
// count as invalid here, although timecodes can still be read from records that carry them.
TEST(OrvTimecode, SMPTETypesMapToRates)
{
    struct Case {
        std::uint32_t type;
        OrvFramerate rate;
    };
    const Case cases[] = {
        {0, OrvFramerate::framerateWith24fps()},       {1, OrvFramerate::framerateWith25fps()},
        {2, OrvFramerate::framerateWith30drop()},      {3, OrvFramerate::framerateWith30nondrop()},
        {4, OrvFramerate::framerateWith2997nondrop()}, {5, OrvFramerate::framerateWith2997drop()},
        {11, OrvFramerate::framerateWith23976fps()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_TRUE(OrvTimecode::framerateForCASMPTEType(c.type).isEqual(c.rate));
        EXPECT_EQ(OrvTimecode::CASMPTETypeForFramerate(c.rate), c.type);
    }
    for (std::uint32_t type : {6u, 7u, 8u, 9u, 10u, 12u, 13u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(OrvTimecode::framerateForCASMPTEType(type).isInvalidFramerateMarker());
    }
    // There is no type for 24.975, so it is sent as 25 and its speed is lost. Both markers fall
    // back to 4, which is 29.97 non-drop, so the type alone does not show that the rate was
    // unusable.
    EXPECT_EQ(OrvTimecode::CASMPTETypeForFramerate(OrvFramerate::framerateWith24975fps()), 1u);
    EXPECT_EQ(OrvTimecode::CASMPTETypeForFramerate(OrvFramerate::invalidFramerateMarker()), 4u);
    EXPECT_EQ(OrvTimecode::CASMPTETypeForFramerate(OrvFramerate::anyFramerateMarker()), 4u);
}

// Bits travel as sub-frames with divisor 80, so no scaling is needed and the way back restores the
// same ticks.
TEST(OrvTimecode, MakesSMPTETimes)
{
    const OrvTimecode drop = OrvTimecode::timecodeWithFramerate(OrvFramerate::framerateWith2997drop(), false, 1, 2, 3, 4, 5);
    const OrvSMPTETime time = drop.SMPTETime();
    EXPECT_EQ(time.type, 5u);
    EXPECT_EQ(time.flags, OrvSMPTETimeValid);
    EXPECT_EQ(time.subframeDivisor, 80);
    EXPECT_EQ(time.subframes, 5);
    EXPECT_EQ(time.hours, 1);
    EXPECT_EQ(time.minutes, 2);
    EXPECT_EQ(time.seconds, 3);
    EXPECT_EQ(time.frames, 4);

    const OrvSMPTETime slow25 = at(OrvFramerate::framerateWith24975fps(), "0:00:00:01").SMPTETime();
    EXPECT_EQ(slow25.type, 1u);
    EXPECT_EQ(slow25.flags, OrvSMPTETimeValid);

    // Through the clock's record and back.
    const OrvTimecode back = OrvTimecode::timecodeWithSMPTETime(time);
    EXPECT_EQ(back.commonTicksFromZero(), drop.commonTicksFromZero());
    EXPECT_TRUE(back.framerate().isEqual(drop.framerate()));
}

TEST(OrvTimecode, ReadsSMPTETimes)
{
    // Fixes the time at 1:02:03 and varies the parts that need conversion. The narrowing casts
    // match the 16-bit fields of the record.
    auto record = [](std::uint32_t type, int frames, int subframes, int divisor) {
        OrvSMPTETime time;
        time.type = type;
        time.flags = OrvSMPTETimeValid;
        time.hours = 1;
        time.minutes = 2;
        time.seconds = 3;
        time.frames = std::int16_t(frames);
        time.subframes = std::int16_t(subframes);
        time.subframeDivisor = std::int16_t(divisor);
        return time;
    };
    struct Case {
        const char* name;
        OrvSMPTETime time;
        OrvFramerate rate;
        const char* label;
    };
    // Sub-frames are scaled to eightieths and truncated: 1 of 3 gives 26. A divisor of 0 counts as
    // no sub-frames. Types 6 to 10 have twice the frame rate, so frame and sub-frame are halved
    // together: frame 58 with 40/80 is 58.5, half of that is 29.25, and the label ends in 29/20.
    const Case cases[] = {
        {"30 in eightieths", record(3, 4, 40, 80), OrvFramerate::framerateWith30nondrop(), "1:02:03:04/40"},
        {"hundredths", record(0, 4, 50, 100), OrvFramerate::framerateWith24fps(), "1:02:03:04/40"},
        {"truncated", record(11, 4, 1, 3), OrvFramerate::framerateWith23976fps(), "1:02:03:04/26"},
        {"divisor 0", record(1, 4, 50, 0), OrvFramerate::framerateWith25fps(), "1:02:03:04/00"},
        {"60", record(6, 59, 0, 80), OrvFramerate::framerateWith30nondrop(), "1:02:03:29/40"},
        {"59.94", record(7, 58, 40, 80), OrvFramerate::framerateWith2997nondrop(), "1:02:03:29/20"},
        {"60 drop", record(8, 10, 0, 80), OrvFramerate::framerateWith30drop(), "1:02:03;05/00"},
        {"59.94 drop", record(9, 11, 0, 80), OrvFramerate::framerateWith2997drop(), "1:02:03;05/40"},
        {"50", record(10, 3, 0, 80), OrvFramerate::framerateWith25fps(), "1:02:03:01/40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OrvTimecode timecode = OrvTimecode::timecodeWithSMPTETime(c.time);
        EXPECT_TRUE(timecode.framerate().isEqual(c.rate));
        EXPECT_EQ(timecode.stringRepresentationWithBits(), QString::fromUtf8(c.label));
        EXPECT_FALSE(timecode.negative());
    }
    // Types without a rate give the marker with zero ticks, and the hours and frames in the record
    // are ignored.
    for (std::uint32_t type : {12u, 99u}) {
        SCOPED_TRACE(type);
        const OrvTimecode marker = OrvTimecode::timecodeWithSMPTETime(record(type, 4, 0, 80));
        EXPECT_TRUE(marker.framerate().isInvalidFramerateMarker());
        EXPECT_EQ(marker.commonTicksFromZero(), 0);
    }
    // Extreme sub-frame fields stay defined.
    const OrvTimecode extreme = OrvTimecode::timecodeWithSMPTETime(record(3, -32768, -32768, -1));
    EXPECT_LT(extreme.hours(), 24);
}
