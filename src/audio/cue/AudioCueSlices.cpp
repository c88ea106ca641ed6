/*
 * Turns the slice markers, start and end times and play counts of an audio cue into the ordered
 * segments that m_audio plays. The setters drop unusable or unchanged values, store the new one,
 * report its state key and then rebuild the segments with the setSlices() that takes no arguments.
 * That rebuild reads the member fields, so a field must be stored before it runs. Start and end
 * times also pass through changeTimeKeepingPlace(), which holds a running cue still while its
 * segments change.
 */
#include "audio/cue/AudioCue.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <algorithm>
#include <cmath>

namespace {

// A stretch of exactly the minimum passes. A negative duration counts as too short, which is how
// the time setters refuse an end before the start. NaN would pass, so those callers test for
// finite values first.
bool tooShort(double duration) { return duration < AudioCue::minimumSliceDuration; }

QVariantMap segment(double start, double end, std::int64_t count)
{
    return {{QStringLiteral("startTime"), start}, {QStringLiteral("endTime"), end}, {QStringLiteral("playCount"), qint64(count)}};
}

void logShortSlice(const AudioCue& cue, qsizetype number)
{
    if (OrvEnvironment::logLevel() > 0) {
        TLog::error(QStringLiteral("Warning: %1 ignoring slice %2 because it's shorter than %3 seconds.")
                        .arg(cue.description())
                        .arg(number)
                        .arg(0.05, 0, 'f', 2));
    }
}

}  // namespace

// Stores a new set of markers, then lets the overload without arguments rebuild the segments from
// it. The list has to be in order, because that rebuild walks forward and stops at the first
// marker at or past m_endTime.
void AudioCue::setSlices(const AudioSliceList& slices)
{
    AudioSliceList sorted = copyOfSlices(slices);
    std::stable_sort(sorted.begin(), sorted.end(), [](const AudioSlicePtr& a, const AudioSlicePtr& b) { return a->compare(*b) < 0; });
    m_slices = sorted;
    stateKeyDidChange(QStringLiteral("slicesForState"));
    setSlices();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
    warningsNeedRefresh();
}

// A marker closes the stretch before it and carries that stretch's count; m_lastSlice covers what
// follows the last marker. With start 0, end 10 and markers at 4 (count 2) and 7 (endless), the
// segments are 0 to 4 twice, 4 to 7 with -1, and 7 to 10 with the count of m_lastSlice.
void AudioCue::setSlices()
{
    if (!m_audio || avoidingStateUpdate()) {
        return;
    }
    m_audio->setFilePlayCount(filePlayCount());
    // This can shorten m_endTime, so it must come before the loop reads it. The shortening goes
    // through setEndTime(), which enters this method again; the nested call finds the end already
    // within the file and goes no deeper.
    confirmEndTimeFromFile();

    QVariantList segments;
    double position = m_startTime;
    bool onlyZero = !m_slices.isEmpty();
    qsizetype number = 0;
    qsizetype beforeEnd = 0;
    for (const AudioSlicePtr& slice : m_slices) {
        ++number;
        const double time = slice->time();
        if (time <= m_startTime) {
            continue;
        }
        if (time >= m_endTime) {
            break;
        }
        beforeEnd = number;
        // A short stretch is not lost: position stays where it was, so the next segment starts
        // there and takes the next marker's count.
        if (tooShort(time - position)) {
            logShortSlice(*this, number);
            continue;
        }
        const std::int64_t count = slice->infiniteLoop() ? -1 : slice->playCount();
        segments.append(segment(position, time, count));
        onlyZero = onlyZero && count == 0;
        position = time;
    }
    if (position < m_endTime) {
        if (!tooShort(m_endTime - position)) {
            // Without markers the whole range plays once per pass, whatever m_lastSlice holds.
            const std::int64_t count = m_slices.isEmpty() ? 1 : (m_lastSlice->infiniteLoop() ? -1 : m_lastSlice->playCount());
            segments.append(segment(position, m_endTime, count));
            onlyZero = onlyZero && count == 0;
        } else {
            // The number logged follows the last marker inside the range. With three markers, the
            // third past the end, beforeEnd is 2 and the final stretch is reported as slice 3.
            logShortSlice(*this, beforeEnd + 1);
        }
    }
    // A cue without markers never sets this flag, since onlyZero starts out false for it.
    m_slicedCueHasOnlyZeroCountSlices = onlyZero && !segments.isEmpty();
    m_segments = segments;
    m_audio->setSlices(segments);
    setDevampedSlicesOnPrimary(QVariant());
    updateStateValueForKey(QStringLiteral("currentFilePlayCountOnPrimary"));
    updateStateValueForKey(QStringLiteral("currentSlicesOnPrimary"));
    updateStateValueForKey(QStringLiteral("devampedSlicesOnPrimary"));
}

// Only ever pulls the end back to the file length; an end that lies earlier in the file is left as
// it is.
void AudioCue::confirmEndTimeFromFile()
{
    const OrvAliasPtr target = fileTarget();
    if (isRemote() || !target || !m_audio) {
        return;
    }
    if (m_audio->isValidFile() && m_audio->fileLengthInSeconds() < m_endTime) {
        setEndTime(m_audio->fileLengthInSeconds());
    }
}

// Takes over the markers stored in the audio file, but only while the cue's slices still equal
// those last read from a file. Slices that were changed since then are kept.
void AudioCue::updateSlicesFromFile()
{
    const OrvAliasPtr target = fileTarget();
    if (isRemote() || !target || !m_audio) {
        return;
    }
    // Owns the file opened here when m_audio has none, and must live as long as the plain pointer
    // to it is used.
    std::unique_ptr<OrvAudioFile> own;
    const OrvAudioFile* file = m_audio->file();
    if (file == nullptr) {
        own = std::make_unique<OrvAudioFile>(target, std::int32_t(m_track));
        file = own.get();
    }
    if (!file->validFile()) {
        return;
    }
    const double length = m_audio->isValidFile() ? m_audio->fileLengthInSeconds() : const_cast<OrvAudioFile*>(file)->fileLengthInSeconds();
    AudioSliceList fromFile;
    for (const QVariant& marker : file->markers()) {
        const double time = marker.toMap().value(QStringLiteral("time")).toDouble();
        // Markers closer than 0.05 seconds to either end are left out: a 10 second file keeps
        // those from 0.05 to 9.95.
        if (time >= 0.05 && time <= length - 0.05) {
            fromFile.append(AudioSlice::create(time, 1, false));
        }
    }
    // Must be worked out before m_slicesFromFile is overwritten, or the old file's markers would
    // be gone from the comparison.
    const bool untouched = slicesAreEqual(m_slices, m_slicesFromFile);
    m_slicesFromFile = fromFile;
    if (untouched && !slicesAreEqual(m_slices, fromFile)) {
        setSlices(fromFile);
        return;
    }
    setSlices();
}

void AudioCue::setStartTime(std::optional<double> time)
{
    if (!time || !std::isfinite(*time)) {
        return;
    }
    const double value = *time;
    const double sourceStart = m_audio ? m_audio->startTime() : 0.0;
    // Nothing is skipped unless both the cue and m_audio already hold this time, so setting the
    // same value again still brings a differing m_audio into line.
    if (std::abs(value - m_startTime) < 0.00001 && std::abs(value - sourceStart) < 0.00001) {
        return;
    }
    if (tooShort(m_endTime - value)) {
        return;
    }
    changeTimeKeepingPlace(QStringLiteral("startTime"), [this, value](double fileTime) {
        m_startTime = std::max(0.0, std::min(value, m_endTime));
        return fileTime;
    });
}

// A running cue pauses for the change and goes on from the same place in its file.
void AudioCue::changeTimeKeepingPlace(const QString& key, const std::function<double(double fileTime)>& change)
{
    // Noted before hardPause(), so the decision to resume does not depend on what the pause does
    // to the running state.
    const bool running = workspace() != nullptr && isRunning() && isPrimary();
    if (running) {
        hardPause();
    }
    // The change receives the file time from before it and returns the time to go on from. The new
    // segments are handed over before the jump to that time.
    const double resumeAt = change(m_audio ? m_audio->currentFileTime() : 0.0);
    stateKeyDidChange(key);
    setSlices();
    refreshFadeParameters();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
    if (m_audio) {
        m_audio->goToFileTime(resumeAt);
    }
    setCurrentLevels();
    setCurrentObjectLevels();
    if (running) {
        resume();
    }
}

void AudioCue::setEndTime(std::optional<double> time)
{
    if (!time || !std::isfinite(*time)) {
        return;
    }
    const double value = *time;
    const double sourceEnd = m_audio ? m_audio->endTime() : 0.0;
    if (std::abs(value - m_endTime) < 0.00001 && std::abs(value - sourceEnd) < 0.00001) {
        return;
    }
    if (tooShort(value - m_startTime)) {
        return;
    }
    changeTimeKeepingPlace(QStringLiteral("endTime"), [this, value](double fileTime) {
        double stored = std::max(value, m_startTime);
        if (isAudioFileValid() && stored > fileLengthInSeconds()) {
            stored = fileLengthInSeconds();
        }
        m_endTime = stored;
        // The place kept may now lie beyond the end: a cue at 8 seconds whose end moves to 6 goes
        // on from 6.
        return std::min(m_endTime, fileTime);
    });
}

void AudioCue::setPlayCount(std::optional<std::int64_t> count)
{
    if (!count) {
        return;
    }
    // Zero and negative counts become 1; endless play is asked for through setInfiniteLoop().
    const std::int64_t value = std::max<std::int64_t>(1, *count);
    if (value == m_playCount) {
        return;
    }
    m_playCount = value;
    stateKeyDidChange(QStringLiteral("playCount"));
    setSlices();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
}

void AudioCue::setInfiniteLoop(std::optional<bool> loop)
{
    if (!loop || *loop == m_infiniteLoop) {
        return;
    }
    m_infiniteLoop = *loop;
    stateKeyDidChange(QStringLiteral("infiniteLoop"));
    setSlices();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
}

// Unlike setPlayCount(), this passes the count on without a lower limit, and a zero counts towards
// m_slicedCueHasOnlyZeroCountSlices.
void AudioCue::setLastSlicePlayCount(std::optional<std::int64_t> count)
{
    if (!count || *count == m_lastSlice->playCount()) {
        return;
    }
    m_lastSlice->setPlayCount(*count);
    stateKeyDidChange(QStringLiteral("lastSlicePlayCount"));
    setSlices();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
}

void AudioCue::setLastSliceInfiniteLoop(std::optional<bool> loop)
{
    if (!loop || *loop == m_lastSlice->infiniteLoop()) {
        return;
    }
    m_lastSlice->setInfiniteLoop(*loop);
    stateKeyDidChange(QStringLiteral("lastSliceInfiniteLoop"));
    setSlices();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
}

void AudioCue::setRate(std::optional<double> rate)
{
    // A missing, infinite, zero or negative rate resets to 1.0 and is not ignored. The float test
    // also catches positive values so small that they round to zero as a float.
    double value = rate && std::isfinite(*rate) && float(*rate) > 0.0F ? *rate : 1.0;
    value = std::clamp(value, minimumRate, maximumRate);
    if (value == m_rate) {
        return;
    }
    m_rate = value;
    // Going back to 1.0 does not clear the flag, so it still tells that the rate was changed
    // earlier.
    if (value != 1.0) {
        m_rateAdjustedThisPlayback = true;
    }
    stateKeyDidChange(QStringLiteral("rate"));
    setRate();
    enqueueCueNotification(QStringLiteral("TovraCueDurationDidChangeNotification"));
}

void AudioCue::setDoPitchShift(std::optional<bool> doPitchShift)
{
    if (!doPitchShift || *doPitchShift == m_doPitchShift) {
        return;
    }
    // Sent after the early return, so this notice is always followed by its counterpart at the
    // end.
    sendImmediateCueNotification(QStringLiteral("CueWillUpdateAudioEffects"));
    const bool running = workspace() != nullptr && isRunning();
    if (running && isPrimary()) {
        hardPause();
    }
    const double fileTime = m_audio ? m_audio->currentFileTime() : 0.0;
    m_doPitchShift = *doPitchShift;
    stateKeyDidChange(QStringLiteral("doPitchShift"));
    setRate();
    if (m_audio) {
        m_audio->goToFileTime(fileTime);
    }
    setCurrentLevels();
    setCurrentObjectLevels();
    if (running && isPrimary()) {
        resume();
    }
    sendImmediateCueNotification(QStringLiteral("CueDidUpdateAudioEffects"));
}

double AudioCue::duration() const
{
    if (!m_audio) {
        return 0.0;
    }
    // A rate of zero or less counts as 1, which keeps the division valid. At rate 2, 30 seconds of
    // audio last 15.
    const double rate = m_audio->playbackRate() > 0 ? m_audio->playbackRate() : 1.0;
    return m_audio->audioLengthInSeconds() / rate;
}

bool AudioCue::isValidNewSliceTime(double time, const AudioSliceList& slices) const
{
    if (!std::isfinite(time) || tooShort(m_endTime - time) || tooShort(time - m_startTime)) {
        return false;
    }
    // The distance is taken without its sign, so the slices passed in need no particular order.
    return std::none_of(slices.cbegin(), slices.cend(), [time](const AudioSlicePtr& slice) { return tooShort(std::abs(time - slice->time())); });
}

bool AudioCue::oscAddSliceAtTime(double time, std::int64_t playCount)
{
    if (!isValidNewSliceTime(time)) {
        return false;
    }
    AudioSliceList slices = copyOfSlices(m_slices);
    slices.append(AudioSlice::create(time, playCount < 0 ? -1 : playCount, playCount < 0));
    setSlices(slices);
    return true;
}

// Moves all slices or none. Each new time is checked only against slices already moved: with
// markers at 2 and 5 shifted by 3, 5 goes to 8 first, and 2 may then take the place at 5.
void AudioCue::oscShiftSlicesByTime(double seconds)
{
    if (!std::isfinite(seconds)) {
        return;
    }
    AudioSliceList visiting = copyOfSlices(m_slices);
    if (seconds >= 0) {
        std::reverse(visiting.begin(), visiting.end());
    }
    AudioSliceList shifted;
    for (const AudioSlicePtr& slice : visiting) {
        const double time = slice->time() + seconds;
        if (!isValidNewSliceTime(time, shifted)) {
            TLog::error(QStringLiteral("Error: Invalid new time value when modifying slices: %1").arg(time, 0, 'f', 3));
            return;
        }
        shifted.append(AudioSlice::create(time, slice->playCount(), slice->infiniteLoop()));
    }
    setSlices(shifted);
}
