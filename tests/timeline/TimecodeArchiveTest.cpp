/*
 * Checks how timecodes and framerates come back from an archive, both from archives the current
 * code writes and from ones built by hand, field by field. Round trips compare the decoded value
 * with the original, while forged archives supply older key layouts, absent keys and bad values.
 * The helpers produce the fields, forged packs them into a root, and decodeForged gives back a
 * value or an error. Positions are counted in ticks, 48'000'000 to the second, so a frame lasts
 * 2'000'000 ticks at 24 fps and 1'601'600 at 29.97 fps.
 */
#include "timeline/OrvTimecode.h"

#include "core/ArchiveForgery.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using tovratest::boolField;
using tovratest::decodeForged;
using tovratest::forged;
using tovratest::integerField;
using tovratest::objectField;
using tovratest::realField;

namespace {

// The tests compare this text word for word with what the log captured, so a change to the wording
// in the framerate code has to be made here as well.
const QString kZeroFpsWarning =
    QStringLiteral("Warning: Tried to create a 0 fps framerate. Substituting 30 fps; behavior may be unpredictable.");

// The result goes into objectField as the nested rate of a forged timecode. The numbers are
// written as given, without passing through OrvFramerate, so combinations such as drop frame at 25
// fps can be put into an archive.
QVariant forgedRate(int fps, bool videoSpeed, bool dropFrame)
{
    return forged<1>({integerField(QStringLiteral("OrvFramerateFramesPerSecond"), fps),
                      boolField(QStringLiteral("OrvFramerateVideoSpeed"), videoSpeed),
                      boolField(QStringLiteral("OrvFramerateDropFrame"), dropFrame)});
}

// The component form of earlier versions under one of its two key prefixes.
QList<tovratest::ForgedField> componentForm(const QString& prefix, int hh, int mm, int ss, int ff, int bits, int fps,
                                            bool videoSpeed, bool dropFrame)
{
    // The prefix is joined to each name, so the rate sits in flat keys such as
    // "OrvTimecodeFramerate.fps". That differs from the key "OrvTimecodeFramerate", which holds a
    // rate object in the current form, and so both forms can be present in one archive.
    return {integerField(prefix + QStringLiteral("HH"), hh),
            integerField(prefix + QStringLiteral("MM"), mm),
            integerField(prefix + QStringLiteral("SS"), ss),
            integerField(prefix + QStringLiteral("FF"), ff),
            integerField(prefix + QStringLiteral("Bits"), bits),
            integerField(prefix + QStringLiteral("Framerate.fps"), fps),
            boolField(prefix + QStringLiteral("Framerate.videoSpeed"), videoSpeed),
            boolField(prefix + QStringLiteral("Framerate.dropFrame"), dropFrame)};
}

}  // namespace

// Encodes and decodes timecodes whose rate and ticks were set directly. Rate and ticks are
// compared exactly, and the full label is compared with that of the original, so no expected label
// has to be written down here.
TEST(TimecodeArchive, RoundTripKeepsRateAndTicks)
{
    struct Case {
        const char* name;
        OrvFramerate rate;
        std::int64_t ticks;
    };
    // The tick counts sit on edges. Ten minutes of drop frame are 17'982 frames because two labels
    // are skipped in nine of the ten minutes: 18'000 - 18. At 24 fps one bit is an eightieth of a
    // 2'000'000 tick frame, hence 25'000. The two ends of the 64-bit range show that ticks are not
    // narrowed or passed through a double on the way, and the two markers show that rates which
    // are no real speed survive too.
    const Case cases[] = {
        {"29.97 drop, ten minutes", OrvFramerate::framerateWith2997drop(), 17'982LL * 1'601'600},
        {"24 fps, one bit past zero", OrvFramerate::framerateWith24fps(), 25'000},
        {"25 fps, negative", OrvFramerate::framerateWith25fps(), -48'000'000},
        {"23.976, largest ticks", OrvFramerate::framerateWith23976fps(), std::numeric_limits<std::int64_t>::max()},
        {"30 nd, smallest ticks", OrvFramerate::framerateWith30nondrop(), std::numeric_limits<std::int64_t>::min()},
        {"invalid marker", OrvFramerate::invalidFramerateMarker(), 0},
        {"any marker", OrvFramerate::anyFramerateMarker(), 0},
        {"odd fps", OrvFramerate(48, true, false), 1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvTimecode timecode;
        timecode.setFramerate(c.rate);
        timecode.setCommonTicksFromZero(c.ticks);
        (void)timecode.LTCRepresentation();  // caches are not part of the archive
        std::optional<OrvError> error;
        const std::optional<OrvTimecode> decoded = tovratest::roundTrip(timecode, &error);
        // The error is streamed only when decoding failed, and it may itself be empty, so it is
        // tested before its message is read.
        ASSERT_TRUE(decoded.has_value()) << (error ? error->message().toStdString() : "");
        EXPECT_EQ(decoded->framerate(), c.rate);
        EXPECT_EQ(decoded->commonTicksFromZero(), c.ticks);
        EXPECT_EQ(decoded->stringRepresentationWithBitsAndFramerate(), timecode.stringRepresentationWithBitsAndFramerate());
    }
}

// A rate is also archived as a root of its own, not just inside a timecode. The description is
// compared next to equality so that the text shown for the rate is covered as well.
TEST(TimecodeArchive, FramerateArchivesOnItsOwn)
{
    // The range starts below zero on purpose: whatever rate the lookup gives for a negative index
    // has to survive the round trip too.
    for (int index = -2; index <= 12; ++index) {
        SCOPED_TRACE(index);
        const OrvFramerate rate = OrvFramerate::framerateForIndex(index);
        const std::optional<OrvFramerate> decoded = tovratest::roundTrip(rate);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, rate);
        EXPECT_EQ(decoded->description(), rate.description());
    }
}

// Reads the component form under both prefixes and settles which keys count when an archive holds
// more than one form. The order is current keys first, then Orv component keys, then CT component
// keys.
TEST(TimecodeArchive, OlderComponentFormsAreRead)
{
    struct Case {
        const char* name;
        QList<tovratest::ForgedField> fields;
        OrvFramerate rate;
        const char* label;
    };
    // Each mixed archive holds two complete and different readings, so the label tells which one
    // was used: 1:02:03:04/05 at 25 fps comes from the Orv keys, and nines at 24 fps would come
    // from the CT keys.
    QList<tovratest::ForgedField> both = componentForm(QStringLiteral("OrvTimecode"), 1, 2, 3, 4, 5, 25, false, false);
    both += componentForm(QStringLiteral("CTTimecode"), 9, 9, 9, 9, 9, 24, false, false);
    QList<tovratest::ForgedField> currentAndOld = componentForm(QStringLiteral("OrvTimecode"), 9, 9, 9, 9, 9, 24, false, false);
    // Here the older keys carry the nines and the current ones hold 48'000'000 ticks at 30 fps,
    // which is 30 frames and reads 0:00:01:00.
    currentAndOld += {objectField(QStringLiteral("OrvTimecodeFramerate"), forgedRate(30, false, false)),
                      integerField(QStringLiteral("OrvTimecodeCommonTicks"), 48'000'000)};
    // Drop frame skips labels 00 and 01 at the start of minute one, so 0:00:59;29 is frame 1799
    // and 0:01:00;02 is frame 1800. The absent label 0:01:00;00 also stands for 1800 frames and
    // therefore comes back as ;02. The 25 fps case uses the last frame and the last bit, 24 and
    // 79, to catch a carry that happens too early.
    const Case cases[] = {
        {"Orv component keys, 29.97 drop", componentForm(QStringLiteral("OrvTimecode"), 0, 1, 0, 2, 7, 30, true, true),
         OrvFramerate::framerateWith2997drop(), "0:01:00;02/07"},
        {"CT component keys, 25 fps", componentForm(QStringLiteral("CTTimecode"), 10, 20, 30, 24, 79, 25, false, false),
         OrvFramerate::framerateWith25fps(), "10:20:30:24/79"},
        // A label that does not exist in drop frame reads as the frame count it gives.
        {"dropped label", componentForm(QStringLiteral("OrvTimecode"), 0, 1, 0, 0, 0, 30, true, true),
         OrvFramerate::framerateWith2997drop(), "0:01:00;02/00"},
        {"Orv keys win over CT keys", both, OrvFramerate::framerateWith25fps(), "1:02:03:04/05"},
        {"current keys win over older ones", currentAndOld, OrvFramerate::framerateWith30nondrop(), "0:00:01:00/00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OrvError> error;
        // OrvFramerate is named beside OrvTimecode because one of these archives nests a rate
        // object. Tests whose forged timecode holds no such object name OrvTimecode alone.
        const std::optional<OrvTimecode> decoded = decodeForged<OrvTimecode, OrvFramerate>(forged(c.fields), &error);
        ASSERT_TRUE(decoded.has_value()) << (error ? error->message().toStdString() : "");
        EXPECT_EQ(decoded->framerate(), c.rate);
        EXPECT_EQ(decoded->stringRepresentationWithBits(), QString::fromUtf8(c.label));
    }
}

// An archive without any known key is not an error. It gives zero ticks and a rate of 0 fps, and
// framesFromZero must answer 0 for it instead of dividing by a frame length that does not exist.
TEST(TimecodeArchive, NoKnownKeysReadsAsZeroWithoutRate)
{
    const std::optional<OrvTimecode> decoded =
        decodeForged<OrvTimecode>(forged({integerField(QStringLiteral("SomethingElse"), 7)}));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->commonTicksFromZero(), 0);
    EXPECT_EQ(decoded->framerate().framesPerSecond(), 0);
    EXPECT_FALSE(decoded->framerate().hasCommonTicks());
    EXPECT_EQ(decoded->framesFromZero(), 0);
}

// Decoded rates go through the same check as rates set in code: 0 fps turns into 30 and the
// warning is logged. This holds for a rate archived alone and for the flat keys of the component
// form.
TEST(TimecodeArchive, DecodingRunsTheRateSetters)
{
    {
        SCOPED_TRACE("0 fps becomes 30 with the warning");
        tovratest::LogCapture log;
        const std::optional<OrvFramerate> rate = decodeForged<OrvFramerate>(forged({
            integerField(QStringLiteral("OrvFramerateFramesPerSecond"), 0),
            boolField(QStringLiteral("OrvFramerateVideoSpeed"), true),
            boolField(QStringLiteral("OrvFramerateDropFrame"), true),
        }));
        ASSERT_TRUE(rate.has_value());
        // Only the number is replaced. Video speed and drop frame were both set and stay set,
        // which makes the result 29.97 drop and not plain 30.
        EXPECT_EQ(*rate, OrvFramerate::framerateWith2997drop());
        // The list is compared whole, so setting three fields one after the other may warn only
        // once.
        EXPECT_EQ(log.messages(), QStringList{kZeroFpsWarning});
    }
    {
        SCOPED_TRACE("a rate with no keys at all is 30 fps too");
        tovratest::LogCapture log;
        const std::optional<OrvFramerate> rate = decodeForged<OrvFramerate>(forged({}));
        ASSERT_TRUE(rate.has_value());
        EXPECT_EQ(*rate, OrvFramerate::framerateWith30nondrop());
        EXPECT_TRUE(log.contains(kZeroFpsWarning));
    }
    {
        SCOPED_TRACE("a 0 fps rate of the component form");
        tovratest::LogCapture log;
        const std::optional<OrvTimecode> decoded =
            decodeForged<OrvTimecode>(forged(componentForm(QStringLiteral("CTTimecode"), 0, 0, 1, 0, 0, 0, false, false)));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->framerate(), OrvFramerate::framerateWith30nondrop());
        // The rate has to be repaired before the label is turned into ticks. 0:00:01:00 at the
        // substituted 30 fps is 30 frames of 1'600'000 ticks, or 48'000'000; counted at 0 fps the
        // second would hold no frames.
        EXPECT_EQ(decoded->commonTicksFromZero(), 48'000'000);
        EXPECT_TRUE(log.contains(kZeroFpsWarning));
    }
}

// Malformed archives must either fail with an error or decode to a value that can still be used.
// Numbers outside 32 bits, NaN, infinity and wrong types fail; odd values that fit, a fraction and
// a nil rate are accepted.
TEST(TimecodeArchive, HostileArchivesFailOrStayDefined)
{
    struct Case {
        const char* name;
        QVariant root;
        bool decodes;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QString fpsKey = QStringLiteral("OrvFramerateFramesPerSecond");
    const QString rateKey = QStringLiteral("OrvTimecodeFramerate");
    const QString ticksKey = QStringLiteral("OrvTimecodeCommonTicks");
    // Wraps a single bad fps field in an otherwise plausible timecode with one tick, so that a
    // failure can come only from that field.
    const auto rateWith = [&](const tovratest::ForgedField& fps) {
        return forged({objectField(rateKey, forged<1>({fps})), integerField(ticksKey, 1)});
    };
    // The hours alone would come to about 3.7e20 ticks at 29.97 fps, far more than 64 bits hold,
    // and the seconds pull the other way. No particular result is expected, only that the sum is
    // handled without undefined overflow.
    QList<tovratest::ForgedField> hugeComponents = componentForm(QStringLiteral("OrvTimecode"), std::numeric_limits<int>::max(),
                                                                 std::numeric_limits<int>::max(), std::numeric_limits<int>::min(),
                                                                 std::numeric_limits<int>::max(), std::numeric_limits<int>::max(),
                                                                 30, true, true);
    // Where a field is appended with <<, its key is already in the list with an ordinary value, so
    // the expected failure has to come from the appended one. The fps limits are tested from both
    // sides: 1LL << 40 is refused, while the smallest int is accepted although it makes no
    // sensible rate.
    const Case cases[] = {
        {"fps is not a number", rateWith(objectField(fpsKey, QStringLiteral("thirty"))), false},
        {"fps is NaN", rateWith(realField(fpsKey, nan)), false},
        {"fps is infinite", rateWith(realField(fpsKey, std::numeric_limits<double>::infinity())), false},
        {"fps beyond 32 bits", rateWith(integerField(fpsKey, 1LL << 40)), false},
        {"fps is a fraction", rateWith(realField(fpsKey, 29.97)), true},
        {"fps is huge but 32-bit", rateWith(integerField(fpsKey, std::numeric_limits<int>::min())), true},
        {"rate is a string", forged({objectField(rateKey, QStringLiteral("30 fps")), integerField(ticksKey, 1)}), false},
        {"rate is an integer, not an object", forged({integerField(rateKey, 30), integerField(ticksKey, 1)}), false},
        {"rate is nil", forged({objectField(rateKey, QVariant()), integerField(ticksKey, 5)}), true},
        {"ticks are a string", forged({objectField(rateKey, forgedRate(25, false, false)), objectField(ticksKey, QStringLiteral("1"))}), false},
        {"ticks are NaN", forged({objectField(rateKey, forgedRate(25, false, false)), realField(ticksKey, nan)}), false},
        {"drop frame at 25 fps", forged({objectField(rateKey, forgedRate(25, false, true)), integerField(ticksKey, 1'921'920 * 3)}), true},
        {"component beyond 32 bits", forged(componentForm(QStringLiteral("OrvTimecode"), 0, 0, 0, 0, 0, 30, false, false)
                                            << integerField(QStringLiteral("OrvTimecodeFF"), 1LL << 33)), false},
        {"components at the 32-bit limits", forged(hugeComponents), true},
        {"component form with a text fps", forged(componentForm(QStringLiteral("CTTimecode"), 1, 0, 0, 0, 0, 30, false, false)
                                                  << objectField(QStringLiteral("CTTimecodeFramerate.fps"), QStringLiteral("x"))), false},
        {"flag is a string", forged(componentForm(QStringLiteral("CTTimecode"), 1, 0, 0, 0, 0, 30, false, false)
                                    << objectField(QStringLiteral("CTTimecodeFramerate.dropFrame"), QStringLiteral("yes"))), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<OrvError> error;
        const std::optional<OrvTimecode> decoded = decodeForged<OrvTimecode, OrvFramerate>(c.root, &error);
        EXPECT_EQ(decoded.has_value(), c.decodes);
        // Value and error exclude each other: a failed decode has to say why, and a successful one
        // must leave the error empty.
        EXPECT_EQ(error.has_value(), !c.decodes);
        if (decoded) {
            // Every reading of a decoded value stays defined, whatever it holds.
            (void)decoded->stringRepresentationWithBitsAndFramerate();
            (void)decoded->LTCRepresentation();
            (void)decoded->framesFromZero();
            (void)decoded->SMPTETime();
            // Works on a copy because the decoded value is const. Editing and converting do more
            // arithmetic on extreme ticks than reading does, such as adding one frame at the edge
            // of the range.
            OrvTimecode copy = *decoded;
            copy.setFrames(copy.frames() + 1);
            copy.convertToFramerate(OrvFramerate::framerateWith2997drop(), OrvTimecode::KeepLabel);
        }
    }
}
