/*
 * Pins down how a frame rate value names itself, corrects bad input and converts between time
 * labels and ticks, where 48'000'000 ticks make one second and 80 bits make one frame. One table
 * of expected values drives both the field checks and the saturation checks, so a new named rate
 * needs a row there. The remaining tests build odd rates through the constructor and setters, or
 * use the two markers, to fix what happens when there is no tick length. Tests that depend on log
 * output open their capture before they build a rate.
 */
#include "timeline/OrvFramerate.h"

#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

using tovratest::LogCapture;

namespace {

// The factory is held as a function pointer, not a finished rate, so each rate is built inside the
// test body, where a log capture can already be listening.
struct NamedRate {
    const char* name;
    OrvFramerate (*make)();
    int fps;
    bool videoSpeed;
    bool dropFrame;
    int index;
    const char* description;
    const char* ambiguous;
    // Length of one eightieth of a frame. At 24 fps, 24 * 80 * 25'000 gives 48'000'000 ticks per
    // second; the video-speed rows are 1.001 times longer, so 20'000 becomes 20'020. The markers
    // have no length and use -1.
    std::int64_t ticksPerBit;
};

// The ambiguous text is shared by rows that differ in speed alone: 30 drop and 29.97 drop both
// read "30 / 29.97 df". Both markers carry negative numbers, which the tests use to tell them from
// usable rates.
const NamedRate namedRates[] = {
    {"24", OrvFramerate::framerateWith24fps, 24, false, false, 0, "24 fps", "24 / 23.976 fps", 25'000},
    {"25", OrvFramerate::framerateWith25fps, 25, false, false, 1, "25 fps", "25 / 24.975 fps", 24'000},
    {"30 drop", OrvFramerate::framerateWith30drop, 30, false, true, 2, "30 drop", "30 / 29.97 df", 20'000},
    {"30", OrvFramerate::framerateWith30nondrop, 30, false, false, 3, "30 fps", "30 / 29.97 nd", 20'000},
    {"29.97", OrvFramerate::framerateWith2997nondrop, 30, true, false, 4, "29.97 non-drop", "30 / 29.97 nd", 20'020},
    {"29.97 drop", OrvFramerate::framerateWith2997drop, 30, true, true, 5, "29.97 drop", "30 / 29.97 df", 20'020},
    {"23.976", OrvFramerate::framerateWith23976fps, 24, true, false, 11, "23.976 fps", "24 / 23.976 fps", 25'025},
    {"24.975", OrvFramerate::framerateWith24975fps, 25, true, false, 12, "24.975 fps", "25 / 24.975 fps", 24'024},
    {"invalid", OrvFramerate::invalidFramerateMarker, -1, false, false, -1, "Invalid framerate", "Invalid framerate", -1},
    {"any", OrvFramerate::anyFramerateMarker, -2, false, false, -2, "Any framerate", "Any framerate", -1},
};

}  // namespace

TEST(OrvFramerate, NamedRatesHaveTheirFieldsIndicesDescriptionsAndTicks)
{
    // Opened before the loop so that the emptiness check at the end covers every factory and
    // lookup in the table.
    LogCapture capture;
    for (const NamedRate& row : namedRates) {
        SCOPED_TRACE(row.name);
        const OrvFramerate rate = row.make();
        EXPECT_EQ(rate.framesPerSecond(), row.fps);
        EXPECT_EQ(rate.videoSpeed(), row.videoSpeed);
        EXPECT_EQ(rate.dropFrame(), row.dropFrame);
        EXPECT_EQ(rate.index(), row.index);
        EXPECT_EQ(rate.description(), QString::fromUtf8(row.description));
        EXPECT_EQ(rate.descriptionWithSpeedAmbiguity(), QString::fromUtf8(row.ambiguous));
        EXPECT_EQ(rate.commonTicksPerBit(), row.ticksPerBit);
        // A missing tick length must stay -1 per frame too, not become -1 * 80.
        EXPECT_EQ(rate.commonTicksPerFrame(), row.ticksPerBit < 0 ? -1 : row.ticksPerBit * 80);
        // The lookup by index has to lead back to the same rate. This includes -2, which gives the
        // "any" marker.
        EXPECT_TRUE(OrvFramerate::framerateForIndex(row.index).isEqual(rate));
        if (row.ticksPerBit > 0) {
            // One second is a whole number of ticks at every usable rate.
            const double perSecond = double(OrvFramerate::commonTicksPerSecond) / double(row.ticksPerBit);
            // Video speed makes this fractional: 48'000'000 / 20'020 is about 2397.6 bits per
            // second, against 2400 at true 30 fps.
            EXPECT_DOUBLE_EQ(rate.bitsPerSecond(), perSecond);
        }
    }
    EXPECT_TRUE(capture.empty());
}

// Indices 6 to 10 are a gap between 29.97 drop (5) and 23.976 (11). -2 is left out of the list
// because it belongs to the "any" marker.
TEST(OrvFramerate, UnassignedIndicesGiveTheInvalidMarker)
{
    for (int index : {-1, -3, 6, 7, 8, 9, 10, 13, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(index);
        EXPECT_TRUE(OrvFramerate::framerateForIndex(index).isInvalidFramerateMarker());
    }
}

// The constructor repairs what it is given and logs at Error level, although the text starts with
// "Warning". Comparing whole message lists also proves that nothing else was logged.
TEST(OrvFramerate, ImpossibleRatesAreCorrectedWithWarnings)
{
    {
        LogCapture capture;
        // The arguments are frames per second, video speed, drop frame. Drop frame is refused at
        // 25 fps, while the frame count is kept.
        const OrvFramerate rate(25, false, true);
        EXPECT_FALSE(rate.dropFrame());
        EXPECT_EQ(rate.framesPerSecond(), 25);
        EXPECT_EQ(capture.messages(TLogLevel::Error),
                  QStringList{QStringLiteral("Warning: Tried to create a framerate object at 25 fps drop-frame, which is "
                                             "impossible. Making non-drop instead.")});
    }
    // The constructor and the setter must report a zero rate with the same text.
    const QString zeroWarning =
        QStringLiteral("Warning: Tried to create a 0 fps framerate. Substituting 30 fps; behavior may be unpredictable.");
    {
        LogCapture capture;
        const OrvFramerate rate(0, true, true);
        // Substituted before the drop-frame check, so 30 drop is kept.
        EXPECT_TRUE(rate.isEqual(OrvFramerate::framerateWith2997drop()));
        EXPECT_EQ(capture.messages(TLogLevel::Error), QStringList{zeroWarning});
    }
    {
        LogCapture capture;
        OrvFramerate rate = OrvFramerate::framerateWith25fps();
        rate.setFramesPerSecond(0);
        EXPECT_EQ(rate.framesPerSecond(), 30);
        EXPECT_EQ(capture.messages(TLogLevel::Error), QStringList{zeroWarning});
    }
}

// Setters accept combinations that the table does not list. Such a rate reports index -1, spells
// its fields out in the description and has no tick length, so it cannot place a label in time.
TEST(OrvFramerate, OddRatesDescribeThemselvesAndHaveNoTicks)
{
    OrvFramerate rate = OrvFramerate::framerateWith30nondrop();
    rate.setFramesPerSecond(60);
    EXPECT_EQ(rate.index(), -1);
    EXPECT_EQ(rate.description(), QStringLiteral("Unknown framerate (60 fps, film speed, non-drop)"));
    EXPECT_EQ(rate.descriptionWithSpeedAmbiguity(), rate.description());
    EXPECT_EQ(rate.commonTicksPerBit(), -1);
    EXPECT_EQ(rate.commonTicksPerFrame(), -1);
    rate.setVideoSpeed(true);
    rate.setDropFrame(true);
    EXPECT_EQ(rate.description(), QStringLiteral("Unknown framerate (60 fps, video speed, drop)"));

    // Drop frame forced on through the plain setter is no named rate either.
    OrvFramerate dropped25 = OrvFramerate::framerateWith25fps();
    // The constructor would turn this into non-drop; the setter leaves it as asked.
    dropped25.setDropFrame(true);
    EXPECT_EQ(dropped25.index(), -1);
    EXPECT_EQ(dropped25.description(), QStringLiteral("Unknown framerate (25 fps, film speed, drop)"));

    // "No rate" (what an archive without one gives) is unusable but not a marker.
    const OrvFramerate none;
    // Default construction keeps 0 fps, without the substitution of 30 that an explicit 0
    // receives.
    EXPECT_EQ(none.framesPerSecond(), 0);
    EXPECT_FALSE(none.isInvalidFramerateMarker());
    EXPECT_EQ(none.commonTicksPerFrame(), -1);
}

// Equality wants the same fields, while equivalence ignores the speed: 30 and 29.97 non-drop are
// equivalent but not equal. The "any" marker is equivalent to the usable rates tried and to
// itself. The invalid marker equals itself yet is equivalent to nothing here, not even itself.
TEST(OrvFramerate, EqualityAndEquivalence)
{
    struct Case {
        const char* name;
        OrvFramerate a;
        OrvFramerate b;
        bool equal;
        bool equivalent;
    };
    const Case cases[] = {
        {"30 drop / 29.97 drop", OrvFramerate::framerateWith30drop(), OrvFramerate::framerateWith2997drop(), false, true},
        {"30 / 29.97 nd", OrvFramerate::framerateWith30nondrop(), OrvFramerate::framerateWith2997nondrop(), false, true},
        {"30 drop / 30", OrvFramerate::framerateWith30drop(), OrvFramerate::framerateWith30nondrop(), false, false},
        {"24 / 25", OrvFramerate::framerateWith24fps(), OrvFramerate::framerateWith25fps(), false, false},
        {"25 / 25", OrvFramerate::framerateWith25fps(), OrvFramerate::framerateWith25fps(), true, true},
        {"any / 24", OrvFramerate::anyFramerateMarker(), OrvFramerate::framerateWith24fps(), false, true},
        {"29.97 / any", OrvFramerate::framerateWith2997drop(), OrvFramerate::anyFramerateMarker(), false, true},
        {"any / any", OrvFramerate::anyFramerateMarker(), OrvFramerate::anyFramerateMarker(), true, true},
        {"invalid / any", OrvFramerate::invalidFramerateMarker(), OrvFramerate::anyFramerateMarker(), false, false},
        {"invalid / invalid", OrvFramerate::invalidFramerateMarker(), OrvFramerate::invalidFramerateMarker(), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.isEqual(c.b), c.equal);
        // Operands are swapped here and in the last check, so both relations are shown to be
        // symmetric.
        EXPECT_EQ(c.b == c.a, c.equal);
        EXPECT_EQ(c.a.isEquivalent(c.b), c.equivalent);
        EXPECT_EQ(c.b.isEquivalent(c.a), c.equivalent);
    }
}

// A rate remembers the components it last read, even when it is const, so the result of a label
// lookup can depend on earlier calls. The order of the calls below is therefore part of the test.
TEST(OrvFramerate, ComponentCacheFollowsTheRateAndIsNotCopied)
{
    const OrvFramerate rate30 = OrvFramerate::framerateWith30nondrop();
    const std::int64_t oneHour = 3600 * OrvFramerate::commonTicksPerSecond;
    const std::int64_t twentyFive = rate30.absoluteCommonTicksForNegative(false, 25, 0, 0, 0, 0);
    EXPECT_EQ(twentyFive, 25 * oneHour);
    // 25 hours read back as 1, because hours wrap at 24. This read also links label 1 to the
    // 25-hour position for the next call.
    EXPECT_EQ(rate30.hoursForAbsoluteCommonTicks(twentyFive), 1);
    // Re-setting the label just read is free and keeps the position it came from.
    EXPECT_EQ(rate30.absoluteCommonTicksForNegative(false, 1, 0, 0, 0, 0), twentyFive);
    // A copy is a new rate: nothing cached, so the label means one hour again.
    const OrvFramerate copy = rate30;
    EXPECT_EQ(copy.absoluteCommonTicksForNegative(false, 1, 0, 0, 0, 0), oneHour);

    // Changing the rate drops components computed at the old one.
    OrvFramerate changing = OrvFramerate::framerateWith30nondrop();
    // 29 frames at 30 fps are 29 * 80 * 20'000 = 46'400'000 ticks. At 25 fps a frame is 1'920'000
    // ticks, so 24 frames use 46'080'000, and the remaining 320'000 hold 13 whole bits of 24'000.
    const std::int64_t ticks = 29 * changing.commonTicksPerFrame();
    EXPECT_EQ(changing.framesForAbsoluteCommonTicks(ticks), 29);
    changing.setFramesPerSecond(25);
    EXPECT_EQ(changing.secondsForAbsoluteCommonTicks(ticks), 0);
    EXPECT_EQ(changing.framesForAbsoluteCommonTicks(ticks), 24);  // 29/30 s is 24 frames and 13 bits at 25 fps
    EXPECT_EQ(changing.bitsForAbsoluteCommonTicks(ticks), 13);
}

TEST(OrvFramerate, RatesWithoutTicksAnswerZeroComponents)
{
    OrvFramerate odd = OrvFramerate::framerateWith30nondrop();
    // A negative frame count is neither replaced nor logged as zero is; the rate just has no
    // ticks.
    odd.setFramesPerSecond(-7);
    const OrvFramerate rates[] = {OrvFramerate(), OrvFramerate::invalidFramerateMarker(),
                                  OrvFramerate::anyFramerateMarker(), odd};
    for (const OrvFramerate& rate : rates) {
        SCOPED_TRACE(rate.description().toStdString());
        EXPECT_EQ(rate.absoluteCommonTicksForNegative(false, 1, 2, 3, 4, 5), 0);
        // The smallest 64-bit value has no positive counterpart, so code that simply negates its
        // input would overflow on it.
        for (std::int64_t ticks : {std::int64_t(123'456'789), std::int64_t(-5), std::numeric_limits<std::int64_t>::min()}) {
            // The sign comes from the ticks alone and needs no usable rate.
            EXPECT_EQ(rate.negativeForAbsoluteCommonTicks(ticks), ticks < 0 ? -1 : 1);
            EXPECT_EQ(rate.hoursForAbsoluteCommonTicks(ticks), 0);
            EXPECT_EQ(rate.minutesForAbsoluteCommonTicks(ticks), 0);
            EXPECT_EQ(rate.secondsForAbsoluteCommonTicks(ticks), 0);
            EXPECT_EQ(rate.framesForAbsoluteCommonTicks(ticks), 0);
            EXPECT_EQ(rate.bitsForAbsoluteCommonTicks(ticks), 0);
        }
    }
}

// Sums too large for 64-bit ticks must stop at a limit, not wrap round to the other sign.
TEST(OrvFramerate, ExtremeComponentsSaturateAtWholeBits)
{
    constexpr int maxInt = std::numeric_limits<int>::max();
    constexpr int minInt = std::numeric_limits<int>::min();
    for (const NamedRate& row : namedRates) {
        if (row.ticksPerBit < 0) {
            continue;
        }
        SCOPED_TRACE(row.name);
        const OrvFramerate rate = row.make();
        // The division rounds down to a whole number of bits. At 25'000 ticks per bit the limit is
        // 807 below the 64-bit maximum. The negative limit mirrors it.
        const std::int64_t limit = (std::numeric_limits<std::int64_t>::max() / row.ticksPerBit) * row.ticksPerBit;
        EXPECT_EQ(rate.absoluteCommonTicksForNegative(false, maxInt, maxInt, maxInt, maxInt, maxInt), limit);
        EXPECT_EQ(rate.absoluteCommonTicksForNegative(false, minInt, minInt, minInt, minInt, minInt), -limit);
        // Far beyond 32-bit label arithmetic, still exact in 64 bits.
        const std::int64_t thousandHours =
            rate.absoluteCommonTicksForNegative(false, 1000, 0, 0, 0, 0);
        // The plain product holds only without dropped labels; a drop-frame hour has 108 fewer
        // frames than its labels suggest.
        if (!row.dropFrame) {
            EXPECT_EQ(thousandHours, 1000LL * 3600 * row.fps * 80 * row.ticksPerBit);
        }
        EXPECT_GT(thousandHours, 0);
        // Components of the saturated value are in their label ranges.
        EXPECT_GE(rate.hoursForAbsoluteCommonTicks(-limit), 0);
        EXPECT_LT(rate.hoursForAbsoluteCommonTicks(-limit), 24);
        EXPECT_LT(rate.framesForAbsoluteCommonTicks(std::numeric_limits<std::int64_t>::min()), row.fps);
    }
}
