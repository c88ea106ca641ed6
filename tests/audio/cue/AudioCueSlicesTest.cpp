/*
 * Checks how an audio cue cuts its slice markers into segments and how its setters bound times,
 * counts and rates. The cue tests start from cueEndingAt, which sets the end time by hand so that
 * no workspace or media file is involved, and segmentsOf turns the cue's variant maps into structs
 * that compare directly. The last test leaves the cue aside and takes the slice record through
 * display, equality, ordering and an archive round trip.
 */
#include "AudioCueTestSupport.h"

#include "core/OrvEnvironment.h"
#include "support/LogCapture.h"

namespace {

using namespace audiocuetest;

struct Segment {
    double start;
    double end;
    std::int64_t count;
    bool operator==(const Segment&) const = default;
};

// A key missing from a map converts to 0 here, so a renamed key shows up as a mismatch in the
// comparison, not as an error of its own.
std::vector<Segment> segmentsOf(const AudioCue& cue)
{
    std::vector<Segment> segments;
    for (const QVariant& value : cue.segments()) {
        const QVariantMap map = value.toMap();
        segments.push_back({map.value(QStringLiteral("startTime")).toDouble(), map.value(QStringLiteral("endTime")).toDouble(),
                            map.value(QStringLiteral("playCount")).toLongLong()});
    }
    return segments;
}

std::shared_ptr<AudioCue> cueEndingAt(double end)
{
    registerAudioCueClasses();
    auto cue = Cue::create<AudioCue>();
    cue->setEndTime(end);
    return cue;
}

// The markers arrive unsorted. 12.0 lies past the end at 10 and 0.03 is too close to the start, so
// 4 and 7 remain and cut three segments. A marker's count belongs to the segment that ends at it:
// 0-4 plays twice, 4-7 reads -1 because its marker loops, and 7-10 takes the last-slice count of
// 3.
TEST(AudioCueSlices, TheWorkedExample)
{
    auto cue = cueEndingAt(10.0);
    EXPECT_EQ(segmentsOf(*cue), (std::vector<Segment>{{0, 10, 1}}));

    const int level = OrvEnvironment::logLevel();
    OrvEnvironment::setLogLevel(1);
    tovratest::LogCapture log;
    cue->setLastSlicePlayCount(3);
    cue->setSlices({AudioSlice::create(12.0, 1, false), AudioSlice::create(7.0, 1, true), AudioSlice::create(0.03, 1, false),
                    AudioSlice::create(4.0, 2, false)});
    // Put back before the expectations, so later tests meet the level they would have had without
    // this one.
    OrvEnvironment::setLogLevel(level);

    EXPECT_EQ(segmentsOf(*cue), (std::vector<Segment>{{0, 4, 2}, {4, 7, -1}, {7, 10, 3}}));
    const QStringList messages = log.messages();
    // The number in the message counts from 1 in time order: 0.03 was passed third but is slice 1
    // once sorted.
    EXPECT_TRUE(std::any_of(messages.cbegin(), messages.cend(), [](const QString& m) {
        return m.startsWith(QStringLiteral("Warning: ")) && m.endsWith(QStringLiteral(" ignoring slice 1 because it's shorter than 0.05 seconds."));
    })) << messages.join(QLatin1Char('\n')).toStdString();
    // The ignored marker stays with the cue.
    EXPECT_EQ(cue->slices().size(), 4);
    EXPECT_EQ(cue->slices().first()->time(), 0.03);
    EXPECT_FALSE(cue->slicedCueHasOnlyZeroCountSlices());
}

// The last segment counts too. With the marker at 5 and the last slice both at 0 nothing would
// play; raising the last count to 1 is enough to clear the report.
TEST(AudioCueSlices, ZeroCountSlicesAreReported)
{
    auto cue = cueEndingAt(10.0);
    EXPECT_FALSE(cue->slicedCueHasOnlyZeroCountSlices());
    cue->setLastSlicePlayCount(0);
    cue->setSlices({AudioSlice::create(5.0, 0, false)});
    EXPECT_TRUE(cue->slicedCueHasOnlyZeroCountSlices());
    cue->setLastSlicePlayCount(1);
    EXPECT_FALSE(cue->slicedCueHasOnlyZeroCountSlices());
}

// The shortest range is 0.05 seconds, limit included. In doubles 2.05 - 2.0 comes out slightly
// below 0.05, so a bare subtraction compared with 0.05 would refuse the end time accepted here.
TEST(AudioCueSlices, TimesKeepTheShortestRange)
{
    auto cue = cueEndingAt(10.0);
    cue->setStartTime(2.0);
    cue->setEndTime(2.04);
    EXPECT_EQ(cue->endTime(), 10.0);
    cue->setEndTime(2.05);
    EXPECT_EQ(cue->endTime(), 2.05);

    auto other = cueEndingAt(10.0);
    // 12.0 is past the end and 9.96 leaves 0.04 seconds; both are refused outright, not moved to
    // the nearest valid start.
    for (const double refused : {12.0, 9.96}) {
        other->setStartTime(refused);
        EXPECT_EQ(other->startTime(), 0.0) << refused;
    }
    other->setStartTime(9.95);
    EXPECT_EQ(other->startTime(), 9.95);
    // The start was 9.95 before this call, so reading 0 shows that a negative time is clamped, not
    // refused.
    other->setStartTime(-5.0);
    EXPECT_EQ(other->startTime(), 0.0);
}

TEST(AudioCueSlices, CountsAndRatesAreClamped)
{
    auto cue = cueEndingAt(10.0);
    const std::vector<std::pair<std::int64_t, std::int64_t>> counts = {{0, 1}, {-3, 1}, {4, 4}};
    for (const auto& [given, stored] : counts) {
        cue->setPlayCount(given);
        EXPECT_EQ(cue->playCount(), stored) << given;
    }
    // An empty count keeps the stored 4, unlike an empty rate below, which resets to 1.0.
    cue->setPlayCount(std::nullopt);
    EXPECT_EQ(cue->playCount(), 4);

    // The order matters: -1.0 follows a stored 33.0 and the empty value follows 2.5, so their 1.0
    // is a real reset.
    const std::vector<std::pair<std::optional<double>, double>> rates = {
        {0.01, 0.033}, {50.0, 33.0}, {-1.0, 1.0}, {2.5, 2.5}, {std::nullopt, 1.0}, {0.0, 1.0}, {std::nan(""), 1.0}};
    for (const auto& [given, stored] : rates) {
        cue->setRate(given);
        EXPECT_EQ(cue->rate(), stored) << given.value_or(-99);
    }
    EXPECT_TRUE(cue->rateAdjustedThisPlayback());
}

// The 0.05-second spacing holds against both ends of the cue and between markers: 0.02, 9.97 and
// 2.03 beside 2.0 each leave too little room. A negative count is taken as an endless loop.
TEST(AudioCueSlices, RemoteSliceEdits)
{
    auto cue = cueEndingAt(10.0);
    EXPECT_FALSE(cue->oscAddSliceAtTime(0.02, 1));
    EXPECT_FALSE(cue->oscAddSliceAtTime(9.97, 1));
    EXPECT_TRUE(cue->oscAddSliceAtTime(2.0, 1));
    EXPECT_FALSE(cue->oscAddSliceAtTime(2.03, 1));
    EXPECT_TRUE(cue->oscAddSliceAtTime(1.0, -5));
    ASSERT_EQ(cue->slices().size(), 2);
    EXPECT_EQ(cue->slices().first()->time(), 1.0);
    EXPECT_TRUE(cue->slices().first()->infiniteLoop());
    EXPECT_EQ(cue->slices().first()->playCount(), -1);

    tovratest::LogCapture log;
    // The shift is all or nothing: 1.0 could move to 9.0, but 2.0 would land on the end at 10.0,
    // so both markers stay.
    cue->oscShiftSlicesByTime(8.0);
    EXPECT_TRUE(log.contains(QStringLiteral("Error: Invalid new time value when modifying slices: 10.000")));
    EXPECT_EQ(cue->slices().at(0)->time(), 1.0);
    EXPECT_EQ(cue->slices().at(1)->time(), 2.0);
    cue->oscShiftSlicesByTime(-0.5);
    EXPECT_EQ(cue->slices().at(0)->time(), 0.5);
    EXPECT_EQ(cue->slices().at(1)->time(), 1.5);
}

TEST(AudioSliceRecord, DisplayEqualityOrderAndArchive)
{
    registerAudioCueClasses();
    auto slice = AudioSlice::create();
    EXPECT_EQ(slice->displayString(), QStringLiteral("1"));
    slice->setInfiniteLoop(true);
    // Setting a count after the flag doesn't clear the flag, and the display still prefers the
    // infinity sign to 7.
    slice->setPlayCount(7);
    EXPECT_EQ(slice->displayString(), QStringLiteral("\u221E"));
    EXPECT_TRUE(slice->copy()->isEqual(*slice));
    EXPECT_FALSE(AudioSlice::create(1.0, 7, false)->isEqual(*slice));

    AudioSliceList list{AudioSlice::create(2.0), AudioSlice::create(0.5), AudioSlice::create(1.25)};
    std::sort(list.begin(), list.end(), [](const AudioSlicePtr& a, const AudioSlicePtr& b) { return a->compare(*b) < 0; });
    EXPECT_EQ(list.at(0)->time(), 0.5);
    EXPECT_EQ(list.at(2)->time(), 2.0);

    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(AudioSlice::create(3.5, 4, true))));
    auto unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, nullptr);
    ASSERT_TRUE(unarchiver);
    const auto read = orvObjectCast<AudioSlice>(unarchiver->decodeRootObjectOfClasses({AudioSlice::archiveClassName()}));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(*AudioSlice::create(3.5, 4, true)));
    EXPECT_EQ(read->description(), QStringLiteral("[AudioSlice @ 3.5 | \u221E]"));
}

}  // namespace
