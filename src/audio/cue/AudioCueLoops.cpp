/*
 * Converts between the time a cue has been playing and the position in its file when segments
 * repeat, are skipped or loop without end. The static functions do the arithmetic on plain segment
 * lists and counts, and the const members feed them the cue's current slices, file play count and
 * length. Devamping goes to the audio object first, then the segment being played is stored under
 * its pass number, and the slice listing reads those snapshots for passes already finished. A
 * negative segment count is endless and a zero count skips the segment.
 */
#include "audio/cue/AudioCue.h"

#include "timeline/Timeline.h"

#include <cmath>

namespace {

struct Segment {
    double start = 0;
    double end = 0;
    std::int64_t playCount = 0;
};

// A value that is not a map, or lacks these keys, gives zeros, and a zero play count means the
// segment is skipped.
Segment segmentOf(const QVariant& value)
{
    const QVariantMap map = value.toMap();
    return {map.value(QStringLiteral("startTime")).toDouble(), map.value(QStringLiteral("endTime")).toDouble(),
            map.value(QStringLiteral("playCount")).toLongLong()};
}

}  // namespace

// Adds up lengths, pass by pass and repetition by repetition, until the next one would run past t.
// With 0-2 played twice and 2-5 once, t = 3 falls in the second repetition at file time 1, a
// repeat, and t = 4.5 gives 2 + (4.5 - 4) = 2.5.
std::optional<OrvAudioWaveformFileTime> AudioCue::fileTimeAtTimeObeyingLoops(float t, bool ignoreInfiniteLoops, const QVariantList& segments,
                                                                             std::int64_t filePlayCount, double fileLength)
{
    OrvAudioWaveformFileTime result;
    // One plain pass needs no mapping, so t comes back unchanged, even beyond the file's length.
    if (filePlayCount == 1 && segments.isEmpty()) {
        result.time = t;
        return result;
    }
    if (filePlayCount == 0) {
        return std::nullopt;
    }
    std::vector<Segment> list;
    list.reserve(std::size_t(segments.size()));
    for (const QVariant& value : segments) {
        list.push_back(segmentOf(value));
    }
    float accumulated = 0.0F;
    for (std::int64_t pass = 0; filePlayCount < 0 || pass < filePlayCount; ++pass) {
        const float atPassStart = accumulated;
        if (list.empty()) {
            const float length = float(fileLength);
            if (accumulated + length > t) {
                result.time = t - accumulated;
                result.isRepeat = pass != 0;
                return result;
            }
            accumulated += length;
        }
        for (const Segment& segment : list) {
            if (segment.playCount == 0) {
                continue;
            }
            const bool endless = segment.playCount < 0;
            const std::int64_t repetitions = endless ? 1 : segment.playCount;
            // A step of 0 holds k at 0, so an endless segment repeats until t is reached. With
            // ignoreInfiniteLoops it counts as played once and the walk moves on.
            const std::int64_t step = endless && !ignoreInfiniteLoops ? 0 : 1;
            const float length = float(segment.end - segment.start);
            for (std::int64_t k = 0; k < repetitions; k += step) {
                // Strictly greater, so a t exactly on a segment's end belongs to whatever plays
                // next.
                if (accumulated + length > t) {
                    result.time = float(segment.start) + (t - accumulated);
                    result.isRepeat = k != 0 || pass != 0;
                    return result;
                }
                const float before = accumulated;
                accumulated += length;
                // An endless segment too short to move the total on would repeat for ever
                // without reaching the time.
                if (step == 0 && accumulated == before) {
                    return std::nullopt;
                }
            }
        }
        // A pass that adds no time (every segment skipped, or an empty file) would be
        // walked for ever when the whole range loops without end.
        if (accumulated == atPassStart) {
            return std::nullopt;
        }
    }
    // A finite number of passes ended before t, so no file position matches it.
    return std::nullopt;
}

// Searched from the back because trailing segments with a zero count are not played. Without a
// playing segment the result is 0.
double AudioCue::endTimeOfSlices(const QVariantList& segments)
{
    for (qsizetype i = segments.size(); i-- > 0;) {
        const Segment segment = segmentOf(segments.at(i));
        if (segment.playCount != 0) {
            return segment.end;
        }
    }
    return 0.0;
}

// Finds when the position is first reached: earlier segments add all their repetitions, an endless
// one just one. With 0-2 twice and 2-5 once, x = 2.5 gives 4 + 0.5 = 4.5. A position past the last
// end gives the whole total.
float AudioCue::timeAtFileTimeObeyingLoops(float x, const QVariantList& segments)
{
    float total = 0.0F;
    for (const QVariant& value : segments) {
        const Segment segment = segmentOf(value);
        const std::int64_t count = segment.playCount < 0 ? 1 : segment.playCount;
        if (segment.end > double(x)) {
            // A file time inside a skipped segment maps just past the material before it.
            total += count != 0 ? float(double(x) - segment.start) : 0.001F;
            return total;
        }
        total += float(double(count) * (segment.end - segment.start));
    }
    return total;
}

QList<OrvAudioWaveformSlice> AudioCue::slicesObeyingLoops(const QVariantList& segments, std::int64_t filePlayCount,
                                                          std::int64_t currentFilePlayCount, const QVariantMap& devampedSlices)
{
    QList<OrvAudioWaveformSlice> records;
    if (segments.isEmpty()) {
        return records;
    }
    // An endless file count is laid out as a single pass, as is a count of 0 or 1.
    const std::int64_t passes = filePlayCount >= 2 ? filePlayCount : 1;
    float cumulative = 0.0F;
    for (std::int64_t pass = 1; pass <= passes; ++pass) {
        // Snapshots apply to finished passes only. Passes are keyed from 1 and segments from 0,
        // matching what snapshotDevampedSlicesOnPrimary writes.
        const QVariantMap snapshot =
            pass < currentFilePlayCount ? devampedSlices.value(QString::number(pass)).toMap() : QVariantMap();
        for (qsizetype j = 0; j < segments.size(); ++j) {
            const QString index = QString::number(j);
            const QVariantMap segment = snapshot.contains(index) ? snapshot.value(index).toMap() : segments.at(j).toMap();
            const std::int64_t own = segment.value(QStringLiteral("playCount")).toLongLong();
            const std::int64_t repetitions = own < 0 ? 1 : own;
            const std::int64_t current = segment.value(QStringLiteral("currentPlayCount")).toLongLong();
            const std::int64_t crossed = segment.value(QStringLiteral("loopsCrossed")).toLongLong();
            const double start = segment.value(QStringLiteral("startTime")).toDouble();
            const double end = segment.value(QStringLiteral("endTime")).toDouble();
            for (std::int64_t r = 1; r <= repetitions; ++r) {
                cumulative += float(end - start);
                // With one loop crossed, repetitions 1 and 2 count as played and 3 does not.
                const std::int64_t which = current < 0 ? current : r;
                // As unsigned numbers: a negative count never counts as played.
                const bool played = std::uint64_t(crossed + 1) >= std::uint64_t(which);
                records.append(OrvAudioWaveformSlice::sliceWithTime(cumulative, end, pass, own, which, played));
            }
        }
    }
    return records;
}

std::int64_t AudioCue::currentFilePlayCount() const
{
    // The 0 of a stopped cue makes slicesObeyingLoops ignore the snapshots and keeps new ones from
    // being taken.
    return isRunning() ? currentFilePlayCountOnPrimary().toLongLong() : 0;
}

std::optional<OrvAudioWaveformFileTime> AudioCue::fileTimeAtTimeObeyingLoops(float t, bool ignoreInfiniteLoops) const
{
    return fileTimeAtTimeObeyingLoops(t, ignoreInfiniteLoops, currentSlicesOnPrimary().toList(), filePlayCount(), fileLengthInSeconds());
}

float AudioCue::timeAtFileTimeObeyingLoops(float fileTime) const
{
    return timeAtFileTimeObeyingLoops(fileTime, currentSlicesOnPrimary().toList());
}

double AudioCue::actionTimeAtFileTimeObeyingLoops(double fileTime) const
{
    const float time = timeAtFileTimeObeyingLoops(float(fileTime));
    // At rate 1.5, 4.5 seconds of material take 3 seconds of action time. A rate of zero or less
    // leaves the time undivided.
    return m_rate > 0 ? double(time) / m_rate : double(time);
}

QList<OrvAudioWaveformSlice> AudioCue::slicesObeyingLoops() const
{
    return slicesObeyingLoops(currentSlicesOnPrimary().toList(), filePlayCount(), currentFilePlayCount(),
                              devampedSlicesOnPrimary().toMap());
}

void AudioCue::snapshotDevampedSlicesOnPrimary()
{
    const std::int64_t pass = currentFilePlayCount();
    if (isRemote() || pass == 0) {
        return;
    }
    const double fileTime = currentFileTimeInSeconds();
    const QVariantList segments = currentSlicesOnPrimary().toList();
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const Segment segment = segmentOf(segments.at(i));
        // Both comparisons are strict, so nothing is stored on an exact boundary. A second devamp
        // in the same segment and pass replaces the earlier entry.
        if (segment.start < fileTime && segment.end > fileTime) {
            QVariantMap devamped = devampedSlicesOnPrimary().toMap();
            QVariantMap ofPass = devamped.value(QString::number(pass)).toMap();
            ofPass.insert(QString::number(i), segments.at(i));
            devamped.insert(QString::number(pass), ofPass);
            setDevampedSlicesOnPrimary(devamped);
            return;
        }
    }
}

void AudioCue::devamp()
{
    if (m_audio) {
        m_audio->devamp();
    }
    // Taken before the two updates, so the devamped map already holds this segment when its key is
    // updated.
    snapshotDevampedSlicesOnPrimary();
    updateStateValueForKey(QStringLiteral("currentSlicesOnPrimary"));
    updateStateValueForKey(QStringLiteral("devampedSlicesOnPrimary"));
}

void AudioCue::devampCue()
{
    if (m_audio) {
        m_audio->devampFile();
    }
}

std::optional<double> AudioCue::timeAtNextSlice() const
{
    if (!m_audio) {
        return std::nullopt;
    }
    const double rate = m_audio->playbackRate();
    if (rate == 0) {
        return std::nullopt;
    }
    // The division turns file seconds into clock seconds: 4 at rate 2 are 2. That is why a zero
    // rate was turned away first.
    const double untilSlice = m_audio->timeUntilSlice() / rate;
    if (isRunning()) {
        const std::shared_ptr<Timeline> timeline = applicationTimeline();
        if (!timeline) {
            return std::nullopt;
        }
        return timeline->currentTimelineTime().seconds() + untilSlice;
    }
    if (percentPreWaitElapsed() != 0.0F) {
        const std::optional<double> started = sharedTimelineTimeInSecondsWhenActionStarted();
        if (!started) {
            return std::nullopt;
        }
        // Playback has not begun during the pre-wait, so the slice is counted from the action's
        // start plus the full pre-wait.
        return *started + preWait() + untilSlice;
    }
    return std::nullopt;
}
