/*
 * Plays a file's slices by splitting the work between a render path, which copies frames out of
 * ready region buffers, and a worker loop, which builds and discards those buffers. Setters and
 * seeks change the slice counters and position under one mutex, retire the buffers and wake the
 * worker. The worker then plans from the new state, builds without the lock, and publishes its
 * result only if no one has flagged a change in the meantime. The render path cuts each block at
 * jumps, swaps the playback pointer there and leaves kill flags for the worker to act on. A block
 * that misses the lock leaves a debt of frames, which the next successful read or skip works off
 * first.
 */
#include "audio/file/OrvAudioMetaBuffer.h"

#include "audio/patch/OrvAudioUtilities.h"

#include "core/OrvEnvironment.h"
#include "core/OrvGeometry.h"
#include "log/TLog.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double shortestBuffer = 0.05;  // seconds of audio not worth a region buffer
// Caps each step through the scratch list, which is allocated at this size. A debt of 5000 frames
// is worked off as 2048, 2048 and 904.
constexpr std::uint32_t scratchFrames = 2048;

// A plain function pointer cannot carry an object, so the target registered with it is cast back
// here. The offset is passed on, but readFrames writes from frame 0 whatever it is.
std::uint32_t readEntry(void* target, std::uint32_t frames, AudioBufferList* list, std::uint32_t offset)
{
    return static_cast<OrvAudioMetaBuffer*>(target)->readFrames(frames, list, offset);
}

bool finishedEntry(void* target) { return static_cast<OrvAudioMetaBuffer*>(target)->isFinished(); }

double secondsOf(const QVariantMap& slice, const char* key)
{
    // A missing key yields 0, so a slice without an end time fails the start-before-end test in
    // validSlices.
    return slice.value(QString::fromLatin1(key)).toDouble();
}

}  // namespace

std::unique_ptr<OrvAudioMetaBuffer> OrvAudioMetaBuffer::create(const std::shared_ptr<OrvAlias>& alias,
                                                               const OrvAudioStreamDescription& format,
                                                               std::int32_t track)
{
    OrvAudioFile file(alias, -1);
    return create(file, format, track);
}

std::unique_ptr<OrvAudioMetaBuffer> OrvAudioMetaBuffer::create(OrvAudioFile& file,
                                                               const OrvAudioStreamDescription& format,
                                                               std::int32_t track)
{
    const OrvMediaTime length = file.fileLength();
    // The sample rate is a divisor in goTo and readLocked, so a format without one is refused
    // here, before an object exists.
    if (file.alias() == nullptr || format.sampleRate() <= 0 || format.channels() == 0 || !length.isValid()
        || length.seconds() <= 0) {
        return nullptr;
    }
    std::unique_ptr<OrvAudioMetaBuffer> meta(new OrvAudioMetaBuffer());
    meta->m_alias = file.alias()->copy();
    meta->m_aliasText = meta->m_alias->description().toStdString();
    meta->m_format = format;
    meta->m_track = track;
    meta->m_fileDuration = length;
    meta->m_fileChannels = file.fileChannels();
    // Allocated up front so that skips and catch-ups on the render thread need no allocation of
    // their own.
    meta->m_scratch = OrvAudioBufferListNew(format.channels(), scratchFrames, format.isInterleaved());
    if (meta->m_scratch == nullptr) {
        return nullptr;
    }
    meta->wholeFileSlice();
    meta->m_totalLengthInSeconds = length.seconds();
    // The thread starts last because tend reads the fields set above. The raw pointer stays good
    // when the unique_ptr is moved, since the object itself does not move, and the destructor
    // joins the thread before the object goes.
    OrvAudioMetaBuffer* self = meta.get();
    meta->m_thread = std::thread([self] { self->tend(); });
    return meta;
}

OrvAudioMetaBuffer::~OrvAudioMetaBuffer()
{
    killWorker();
    // Not joinable when create gave up before starting the thread.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // With the worker joined, nothing else in this class touches the buffers, so they can be
    // released here without the mutex.
    m_playbackBuffer = nullptr;
    m_bufferA.reset();
    m_bufferB.reset();
    m_graveyard.clear();
    OrvAudioBufferListDispose(m_scratch);
}

QString OrvAudioMetaBuffer::description() const
{
    return QStringLiteral("[OrvAudioMetaBuffer %1 for %2]")
        .arg(quintptr(this), 0, 16)
        .arg(QString::fromStdString(m_aliasText));
}

void OrvAudioMetaBuffer::wholeFileSlice()
{
    OrvSlice slice;
    slice.start = OrvMediaTime::zero(m_fileDuration.timescale);
    slice.end = m_fileDuration;
    slice.startFrame = 0;
    // The fraction of a frame is cut off: 1.5 s at 44100 Hz gives 66150, and a file ending between
    // two frames stops at the lower one.
    slice.endFrame = std::int64_t(sampleRate() * m_fileDuration.seconds());
    slice.playCount = 1;
    slice.remainingPlays = 1;
    slice.completedPlays = 0;
    m_slices.assign(1, slice);
}

void OrvAudioMetaBuffer::wakeTending()
{
    // Call with the mutex held. The flag is needed besides the notification: a wake that comes
    // while the worker is busy building finds no waiter, and the flag then makes the next wait
    // return at once.
    m_wake = true;
    m_condition.notify_one();
}

void OrvAudioMetaBuffer::killWorker()
{
    const std::lock_guard lock(m_mutex);
    // Only asks the worker to leave its loop; the join is left to the destructor, so this may be
    // called more than once.
    m_keepTendingBuffers = false;
    wakeTending();
}

// ---------------------------------------------------------------- slices

bool OrvAudioMetaBuffer::validSlices(const QVariantList& slices, double fileDuration)
{
    // An empty list passes, and setSlices takes it to mean the whole file. Play counts are not
    // checked here.
    double previousEnd = 0;
    for (qsizetype i = 0; i < slices.size(); ++i) {
        const QVariantMap slice = slices[i].toMap();
        const double start = secondsOf(slice, "startTime");
        const double end = secondsOf(slice, "endTime");
        // The finite tests are needed because comparisons with NaN are false and would let it
        // through. Adjoining times must be exactly equal: in a 6 s file 0–2 and 2–5 pass, while
        // 0–2 and 2.5–5 fail. The first slice may start later than 0.
        if (!std::isfinite(start) || !std::isfinite(end) || start < 0 || end > fileDuration || start >= end
            || OrvAudioInvalidSliceDuration(end - start) || (i > 0 && start != previousEnd)) {
            return false;
        }
        previousEnd = end;
    }
    return true;
}

void OrvAudioMetaBuffer::setSlices(const QVariantList& slices)
{
    // Checked before anything is touched, so a rejected list leaves the current slices playing.
    if (!validSlices(slices, fileLengthInSeconds())) {
        TLog::error(QStringLiteral("Warning: invalid slices assigned to metabuffer for \"%1\"")
                        .arg(QString::fromStdString(m_aliasText)));
        return;
    }
    const std::lock_guard lock(m_mutex);
    // The region buffers were filled for jumps of the old list, so none of them can be kept.
    destroyBuffers();
    m_isFinished.store(false);
    if (slices.isEmpty()) {
        wholeFileSlice();
        m_totalLengthInSeconds = fileLengthInSeconds();
    } else {
        m_slices.clear();
        m_totalLengthInSeconds = 0;
        const double rate = sampleRate();
        for (const QVariant& value : slices) {
            const QVariantMap map = value.toMap();
            const double start = secondsOf(map, "startTime");
            const double end = secondsOf(map, "endTime");
            OrvSlice slice;
            slice.start = OrvMediaTime::makeWithSeconds(start, std::int32_t(rate));
            slice.end = OrvMediaTime::makeWithSeconds(end, std::int32_t(rate));
            // Two slices that share a boundary time get the same frame from the same product, so
            // truncation opens no gap between them.
            slice.startFrame = std::int64_t(rate * start);
            slice.endFrame = std::int64_t(rate * end);
            slice.playCount = map.value(QStringLiteral("playCount")).toLongLong();
            slice.remainingPlays = slice.playCount;
            slice.completedPlays = 0;
            // An endless slice counts as one pass and a slice with count 0 adds nothing. A 2 s
            // slice played 3 times followed by an endless 4 s slice gives 10 s, which a file play
            // count of 2 doubles to 20 s below.
            if (slice.playCount >= 1) {
                m_totalLengthInSeconds += (end - start) * double(slice.playCount);
            } else if (slice.playCount < 0) {
                m_totalLengthInSeconds += end - start;
            }
            m_slices.push_back(slice);
        }
    }
    m_fileCurrentCount = m_filePlayCount;
    if (m_filePlayCount > 0) {
        m_totalLengthInSeconds *= double(m_filePlayCount);
    }
    // With every count at 0 there is nothing to play, so the state is finished at once.
    if (std::none_of(m_slices.cbegin(), m_slices.cend(), [](const OrvSlice& slice) { return slice.playCount != 0; })) {
        m_isFinished.store(true);
        m_timeWeNoticedWeWereFinished = get_current_time();
    }
    // Makes the worker throw away a build that it started from the old slices and is still running
    // without the lock.
    m_stateChanged = true;
    wakeTending();
}

QVariantList OrvAudioMetaBuffer::slices() const
{
    const std::lock_guard lock(m_mutex);
    QVariantList list;
    for (const OrvSlice& slice : m_slices) {
        // The last two entries are live counters. setSlices does not read them, so a returned list
        // can be passed back in and its counts start afresh.
        list.append(QVariantMap{{QStringLiteral("startTime"), slice.start.seconds()},
                                {QStringLiteral("endTime"), slice.end.seconds()},
                                {QStringLiteral("playCount"), qint64(slice.playCount)},
                                {QStringLiteral("currentPlayCount"), qint64(slice.remainingPlays)},
                                {QStringLiteral("loopsCrossed"), qint64(slice.completedPlays)}});
    }
    return list;
}

std::int64_t OrvAudioMetaBuffer::filePlayCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_filePlayCount;
}

void OrvAudioMetaBuffer::setFilePlayCount(std::int64_t count)
{
    const std::lock_guard lock(m_mutex);
    // Zero is stored as 1, so the list has at least one pass.
    m_filePlayCount = count == 0 ? 1 : count;
    m_stateChanged = true;
    wakeTending();
}

std::int64_t OrvAudioMetaBuffer::currentFilePlayCount() const
{
    const std::lock_guard lock(m_mutex);
    // The stored counter holds the passes left, the current one included. With 3 plays, a counter
    // of 3 reports pass 1 and a counter of 1 reports pass 3. For an endless file the counter is
    // returned as it is.
    return m_filePlayCount > 0 ? m_filePlayCount - m_fileCurrentCount + 1 : m_fileCurrentCount;
}

double OrvAudioMetaBuffer::audioLengthInSeconds() const
{
    const std::lock_guard lock(m_mutex);
    return m_totalLengthInSeconds;
}

// ---------------------------------------------------------------- position

void OrvAudioMetaBuffer::goToFileTime(double seconds) { goTo(seconds - startTime(), false, false); }

void OrvAudioMetaBuffer::goTo(double t, bool simulatePlayback, bool ignoreInfiniteLoops)
{
    // Negative, NaN and infinite times all become 0, the start of the first slice.
    t = std::isfinite(t) ? std::max(t, 0.0) : 0.0;
    const std::lock_guard lock(m_mutex);
    const double rate = sampleRate();
    const std::size_t count = m_slices.size();
    OrvSlice* slices = m_slices.data();
    const double s = double(StartFrameOfSlices(count, slices)) / rate;
    const double e = EndTimeOfSlicesInSeconds(count, slices);
    const bool infinite = HasInfiniteLoops(m_filePlayCount, count, slices);
    // Slices that all play zero times have nothing to play, however often the list
    // repeats: playback ends at once rather than wrap round them for ever.
    bool finished = std::none_of(slices, slices + count, [](const OrvSlice& slice) { return slice.playCount != 0; });
    if (finished) {
        t = 0;
    } else if (!simulatePlayback) {
        // Without simulated playback t is a distance along the file, so it is measured against one
        // pass over the slices. With a span of 10 s, a t of 9.97 leaves 0.03 s, which is under the
        // shortest buffer: t moves to 10 and playback counts as finished.
        const double span = e - s;
        if (span - t < shortestBuffer) {
            t = span;
            finished = true;
        }
    } else if (!infinite && m_totalLengthInSeconds - t < shortestBuffer) {
        // Here t is played time with repeats included, so the limit is the total length. Endless
        // loops have no such limit and skip this case.
        t = m_totalLengthInSeconds;
        finished = true;
    }

    // Also clears the forced-ready flag, so this has to come before the line below that may set
    // it.
    destroyBuffers();
    m_totalDroppedFrames = 0;
    // The debt belongs to the old position; keeping it would push playback past the new one.
    m_pendingFrames.store(0);
    m_lastTimeWeLoggedDroppedFrames = get_current_time();
    // A seek starts the file's passes over from the full count.
    m_fileCurrentCount = m_filePlayCount;
    double sum = 0;
    bool reached = false;
    for (OrvSlice& slice : m_slices) {
        slice.completedPlays = 0;
        slice.remainingPlays = slice.playCount;
        const double length = slice.end.seconds() - slice.start.seconds();
        if (simulatePlayback) {
            // Until the target is reached, an endless slice counts as a single pass so that the
            // seek can get beyond it. With an endless 2 s slice and then a 3 s slice played twice,
            // t = 4 passes the first (sum 2) and lands in the second (sum 8).
            if (ignoreInfiniteLoops && !reached && IsInfiniteLoopingSlice(slice)) {
                slice.remainingPlays = 1;
            }
            sum += length * double(slice.remainingPlays);
            if (t <= sum) {
                reached = true;
                // The target lies in this slice or before it, so the slice gets its endless loop
                // back.
                if (slice.playCount == -1) {
                    slice.remainingPlays = -1;
                }
            } else if (slice.playCount > 0) {
                slice.completedPlays = slice.playCount;
            }
        } else if (slice.end.seconds() < s + t) {
            // A slice that ends before the target is to be crossed once only. With 0–2 and 2–5 s
            // each played 3 times, going to 4 s leaves the first with one play and the second with
            // its 3.
            slice.remainingPlays = 1;
        }
    }
    m_elapsedFrames = 0;
    m_elapsedFramesSansInfLoops = 0;
    m_elapsedLogicalFrames = 0;
    m_playbackFrame = StartFrameOfSlices(count, slices);
    // The position is found by advancing from the start of the slices with the counters set above,
    // using the same function as rendering, so the elapsed counts come out of the same arithmetic.
    AdvanceFrame(std::int64_t(t * rate), m_playbackFrame, m_elapsedFramesSansInfLoops, m_elapsedLogicalFrames,
                 m_elapsedFrames, m_fileCurrentCount, count, slices);
    // This close to the end, tend builds no buffer for the current position, and isReadyToPlay
    // would stay false for want of a playback buffer. The flag makes it answer true; the short
    // remainder renders as silence until the jump.
    if (infinite && simulatePlayback && double(m_playbackFrame) / rate + shortestBuffer >= EndTimeOfSlicesInSeconds(count, slices)) {
        m_forcedReadyToPlay = true;
    }
    m_isFinished.store(finished);
    if (finished) {
        m_timeWeNoticedWeWereFinished = get_current_time();
    }
    m_stateChanged = true;
    wakeTending();
}

void OrvAudioMetaBuffer::devamp()
{
    const std::lock_guard lock(m_mutex);
    const std::size_t i = SliceIndexForFrame(m_playbackFrame, m_slices.size(), m_slices.data());
    // A slice with one play left is already on its last pass, and a frame outside the slices has
    // no loop to leave.
    if (i >= m_slices.size() || m_slices[i].remainingPlays == 1) {
        return;
    }
    OrvSlice& slice = m_slices[i];
    if (IsInfiniteLoopingSlice(slice)) {
        // The current pass has just become an ordinary last pass, so its frames played so far are
        // added to the count that leaves endless loops out. In a slice starting at frame 48000, a
        // position of 60000 adds 12000.
        m_elapsedFramesSansInfLoops += m_playbackFrame - slice.startFrame;
    }
    slice.remainingPlays = 1;
    // The buffer filled for the loop's next pass will not be played.
    if (m_playbackBuffer == m_bufferA.get()) {
        // Even if the jump comes before the worker has acted, readLocked sees the flag and will
        // not switch to this buffer.
        m_killB = true;
    } else {
        m_killA = true;
    }
    m_stateChanged = true;
    wakeTending();
}

void OrvAudioMetaBuffer::devampFile()
{
    const std::lock_guard lock(m_mutex);
    // Leaves one pass, the current one, whether the file was to repeat a number of times or for
    // ever.
    m_fileCurrentCount = 1;
}

void OrvAudioMetaBuffer::destroyBuffers()
{
    // The pointer does not own its buffer, so it is cleared before the buffers are moved to the
    // graveyard.
    m_playbackBuffer = nullptr;
    for (auto* buffer : {&m_bufferA, &m_bufferB}) {
        if (*buffer != nullptr) {
            (*buffer)->killWorker();
            m_graveyard.push_back(std::move(*buffer));
        }
    }
    // The read callbacks carry a target pointer, so they are reset together with the buffers they
    // were registered for.
    m_bufferAReadInfo = {};
    m_bufferBReadInfo = {};
    m_killA = false;
    m_killB = false;
    m_haveReadOnce = false;
    m_forcedReadyToPlay = false;
    // A new position or new slices may succeed where the last build failed, so reads may ask for
    // buffers again.
    m_buildFailed = false;
    wakeTending();
}

// ---------------------------------------------------------------- queries

bool OrvAudioMetaBuffer::isReadyToPlay()
{
    // The same bounded wait as a read: a bare try would answer "not ready" whenever the
    // tending thread happened to hold the lock, and hold back a synced start for it.
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!tryLockForRender(lock)) {
        return false;
    }
    // Neither state needs a buffer, so neither may hold up a start.
    if (m_forcedReadyToPlay || m_isFinished.load()) {
        return true;
    }
    return m_playbackBuffer != nullptr && m_playbackBuffer->isReadyToPlay();
}

double OrvAudioMetaBuffer::approximateTimeOfFinish() const
{
    const std::lock_guard lock(m_mutex);
    return m_timeWeNoticedWeWereFinished;
}

std::int64_t OrvAudioMetaBuffer::elapsedFrames() const
{
    const std::lock_guard lock(m_mutex);
    return m_elapsedFrames;
}

double OrvAudioMetaBuffer::elapsedTimeInSeconds() const
{
    const std::lock_guard lock(m_mutex);
    return sampleRate() > 0 ? double(m_elapsedFrames) / sampleRate() : 0;
}

double OrvAudioMetaBuffer::elapsedLogicalTime() const
{
    const std::lock_guard lock(m_mutex);
    return sampleRate() > 0 ? double(m_elapsedLogicalFrames) / sampleRate() : 0;
}

double OrvAudioMetaBuffer::currentFileTime() const
{
    const std::lock_guard lock(m_mutex);
    // The place in the file, which goes back when a loop jumps, unlike the elapsed times above.
    return sampleRate() > 0 ? double(m_playbackFrame) / sampleRate() : 0;
}

double OrvAudioMetaBuffer::startTime() const
{
    // Takes the mutex itself, which is why goToFileTime works out its argument before goTo locks.
    const std::lock_guard lock(m_mutex);
    return sampleRate() > 0 ? double(StartFrameOfSlices(m_slices.size(), m_slices.data())) / sampleRate() : 0;
}

double OrvAudioMetaBuffer::endTime() const
{
    const std::lock_guard lock(m_mutex);
    return EndTimeOfSlicesInSeconds(m_slices.size(), m_slices.data());
}

double OrvAudioMetaBuffer::timeUntilSlice() const
{
    const std::lock_guard lock(m_mutex);
    if (sampleRate() <= 0) {
        return -1;
    }
    // Clamped at 0 so that a negative result can only mean that there is no sample rate.
    return double(std::max<std::int64_t>(FramesUntilEndOfSlice(m_playbackFrame, m_slices.size(), m_slices.data()), 0))
        / sampleRate();
}

double OrvAudioMetaBuffer::timeUntilJump() const
{
    const std::lock_guard lock(m_mutex);
    if (sampleRate() <= 0) {
        return -1;
    }
    return double(std::max<std::int64_t>(FramesUntilJump(m_playbackFrame, m_slices.size(), m_slices.data()), 0))
        / sampleRate();
}

// ---------------------------------------------------------------- render thread

void OrvAudioMetaBuffer::registerReadFramesInfo(OrvReadFramesInfo* info)
{
    if (info != nullptr) {
        info->target = this;
        info->readFrames = &readEntry;
        info->isFinished = &finishedEntry;
    }
}

void OrvAudioMetaBuffer::countDropped(std::uint32_t frames)
{
    // Needs the mutex, and is reset after each logged warning. The atomic total below is never
    // reset, so the path in readFrames that fails to get the lock can add to it as well.
    m_totalDroppedFrames += frames;
    m_underrunFrames.fetch_add(frames, std::memory_order_relaxed);
}

std::uint32_t OrvAudioMetaBuffer::readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t /*offset*/)
{
    if (frames == 0) {
        return 0;
    }
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!tryLockForRender(lock)) {
        // The caller gets a full block of silence and a full count. The debt keeps the position in
        // step, since the next read that gets the lock moves through these frames first.
        OrvAudioBufferListClear(list, 0, frames);
        m_pendingFrames.fetch_add(frames);
        m_underrunFrames.fetch_add(frames, std::memory_order_relaxed);
        return frames;
    }
    // Blocks rendered while the lock was busy: play through them silently first.
    for (std::uint64_t owed = m_pendingFrames.exchange(0); owed > 0;) {
        const auto chunk = std::uint32_t(std::min<std::uint64_t>(owed, scratchFrames));
        readLocked(chunk, m_scratch);
        owed -= chunk;
    }
    readLocked(frames, list);
    return frames;
}

void OrvAudioMetaBuffer::skipFrames(std::uint64_t frames)
{
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (!tryLockForRender(lock)) {
        // No silence was rendered in place of audio, so only the debt grows and the underrun count
        // stays as it is.
        m_pendingFrames.fetch_add(frames);
        return;
    }
    frames += m_pendingFrames.exchange(0);
    while (frames > 0) {
        const auto chunk = std::uint32_t(std::min<std::uint64_t>(frames, scratchFrames));
        readLocked(chunk, m_scratch);
        frames -= chunk;
    }
}

std::uint32_t OrvAudioMetaBuffer::readLocked(std::uint32_t n, AudioBufferList* list)
{
    // Call with the mutex held. The block is filled in stretches that end at a jump or at the end
    // of the block, and the position moves by n frames whether audio was there or not. With 512
    // frames wanted and a jump 200 frames away, 200 come from the current buffer and 312 from the
    // other, written at offset 200.
    const int logLevel = OrvEnvironment::logLevel();
    if (!m_haveReadOnce) {
        m_haveReadOnce = true;
        if (logLevel > 2) {
            TLog::realtime(TLogLevel::Log, "READING first frames for %s", m_aliasText.c_str());
        }
    }
    const std::size_t count = m_slices.size();
    OrvSlice* slices = m_slices.data();
    auto advance = [&](std::uint32_t frames) {
        if (AdvanceFrame(frames, m_playbackFrame, m_elapsedFramesSansInfLoops, m_elapsedLogicalFrames, m_elapsedFrames,
                         m_fileCurrentCount, count, slices)) {
            // Tells the worker that a plan made before this move may no longer fit.
            m_stateChanged = true;
        }
    };
    auto readInfo = [&]() -> const OrvReadFramesInfo& {
        return m_playbackBuffer == m_bufferA.get() ? m_bufferAReadInfo : m_bufferBReadInfo;
    };
    // Plays `frames` frames from the playback buffer into the list at `at`.
    auto deliver = [&](std::uint32_t frames, std::uint32_t at, const char* code) {
        if (m_playbackBuffer != nullptr) {
            const OrvReadFramesInfo& info = readInfo();
            const std::uint32_t got = info.readFrames(info.target, frames, list, at);
            // A short read is filled up with silence. It counts as dropped only if the buffer
            // still had audio to come; a finished one has simply run out.
            if (got < frames) {
                if (!m_playbackBuffer->isFinished()) {
                    countDropped(frames - got);
                    if (logLevel > 1) {
                        TLog::realtime(TLogLevel::Log, "   %s dropped %u frames | %s", code, frames - got,
                                       m_aliasText.c_str());
                    }
                }
                OrvAudioBufferListClear(list, at + got, frames - got);
            }
            return;
        }
        if (m_bufferA == nullptr && m_bufferB == nullptr) {
            countDropped(frames);
            if (logLevel > 1) {
                TLog::realtime(TLogLevel::Log, "   %s dropped %u frames | %s", code[0] == '2' ? "1" : "3", frames,
                               m_aliasText.c_str());
            }
            // After a failed build no wake is sent, or an unreadable file would be tried again for
            // every block.
            if (!m_buildFailed) {
                wakeTending();
            }
        } else {
            if (!m_forcedReadyToPlay) {
                TLog::realtime(TLogLevel::Error,
                               "Warning: Unexpected state: primary buffer was not available, and rendering was not "
                               "forced.");
            }
            countDropped(frames);
        }
        OrvAudioBufferListClear(list, at, frames);
    };

    std::uint32_t done = 0;
    while (done < n) {
        const std::uint32_t rest = n - done;
        if (m_isFinished.load()) {
            OrvAudioBufferListClear(list, done, rest);
            // The position goes on moving after the end, so the elapsed counters can keep running
            // through the silence.
            advance(rest);
            break;
        }
        const std::int64_t untilJump = std::max<std::int64_t>(FramesUntilJump(m_playbackFrame, count, slices), 0);
        // No frames left before a jump means the end of playback. Leaving here also keeps the loop
        // from spinning, since a stretch of 0 frames would never advance it.
        if (untilJump == 0) {
            m_isFinished.store(true);
            m_timeWeNoticedWeWereFinished = get_current_time();
            OrvAudioBufferListClear(list, done, rest);
            advance(rest);
            break;
        }
        // The minimum is taken in 64 bits, before narrowing, because the distance to the jump may
        // not fit in 32.
        const auto first = std::uint32_t(std::min<std::int64_t>(untilJump, rest));
        deliver(first, done, done == 0 ? "2" : "4");
        // A jump exactly at the end of the block counts too, so the next block already starts on
        // the new buffer.
        if (untilJump <= rest) {
            // The jump falls in this block: frames after it come from the other buffer.
            if (m_playbackBuffer != nullptr && m_playbackBuffer == m_bufferA.get()) {
                // The render thread only flags the old buffer and moves a pointer; releasing a
                // buffer joins a thread, which is the worker's job. If the other buffer is itself
                // marked, it holds audio for an outdated jump, and silence is used until a new one
                // exists.
                m_killA = true;
                m_playbackBuffer = m_killB ? nullptr : m_bufferB.get();
            } else if (m_playbackBuffer != nullptr || (m_bufferA != nullptr && m_bufferB != nullptr)) {
                m_killB = true;
                m_playbackBuffer = m_killA ? nullptr : m_bufferA.get();
            } else {
                // Nothing was playing and at most one buffer exists. This happens when a seek
                // lands too near the end for a buffer of its own: only the one for the jump target
                // was built, and its turn comes now.
                OrvAudioBuffer* only = m_bufferA != nullptr ? m_bufferA.get() : m_bufferB.get();
                const bool killed = only == m_bufferA.get() ? m_killA : m_killB;
                m_playbackBuffer = killed ? nullptr : only;
            }
            m_stateChanged = true;
            wakeTending();
            // Must be asked before the position advances. A negative target means nothing follows
            // the jump, so the rest of the block is silent; the advance then covers all of the
            // rest, as the first stretch has not been counted yet.
            const double target = StartTimeOfNextJumpForFrameInSeconds(m_playbackFrame, m_fileCurrentCount, count, slices);
            if (target < 0) {
                OrvAudioBufferListClear(list, done + first, rest - first);
                advance(rest);
                break;
            }
        }
        advance(first);
        done += first;
    }

    if (m_totalDroppedFrames != 0) {
        const double now = get_current_time();
        // At most one warning a second, with the drops gathered since the last one: 4800 frames at
        // 48000 Hz are reported as 0.10 seconds.
        if (now - m_lastTimeWeLoggedDroppedFrames > 1.0) {
            TLog::realtime(TLogLevel::Error, "Warning: dropped %u frames (%.2f seconds of audio) : %s",
                           m_totalDroppedFrames, double(float(m_totalDroppedFrames / sampleRate())),
                           m_aliasText.c_str());
            m_totalDroppedFrames = 0;
            m_lastTimeWeLoggedDroppedFrames = now;
        }
    }
    return n;
}

// ---------------------------------------------------------------- tending thread

void OrvAudioMetaBuffer::tend()
{
    pthread_setname_np(pthread_self(), "tovra.metabuf");
    std::unique_lock lock(m_mutex);
    // Each round retires marked buffers, plans from the current state, builds without the lock,
    // publishes the result and then sleeps.
    while (m_keepTendingBuffers) {
        // Cleared before the state is read, so a wake that arrives during an unlocked stretch of
        // this round is still seen by the wait at the end.
        m_wake = false;
        if (m_killA && m_bufferA != nullptr) {
            m_bufferA->killWorker();
            m_graveyard.push_back(std::move(m_bufferA));
        }
        // Cleared even when there was no buffer to retire; otherwise the flag would condemn the
        // next one built.
        if (m_killA) {
            m_killA = false;
            m_bufferAReadInfo = {};
        }
        if (m_killB && m_bufferB != nullptr) {
            m_bufferB->killWorker();
            m_graveyard.push_back(std::move(m_bufferB));
        }
        if (m_killB) {
            m_killB = false;
            m_bufferBReadInfo = {};
        }
        // Catches a playback pointer to a buffer just moved to the graveyard, before that buffer
        // is destroyed below.
        if (m_playbackBuffer != nullptr && m_playbackBuffer != m_bufferA.get() && m_playbackBuffer != m_bufferB.get()) {
            m_playbackBuffer = nullptr;
        }
        if (!m_graveyard.empty()) {
            // Joining the fillers takes time: not under the lock.
            auto dead = std::move(m_graveyard);
            m_graveyard.clear();
            lock.unlock();
            dead.clear();
            lock.lock();
            // The state may have changed while the lock was released, so the round starts over
            // rather than planning from earlier checks.
            continue;
        }

        // Plan.
        const std::size_t count = m_slices.size();
        const OrvSlice* slices = m_slices.data();
        double startA = -1;
        double startB = -1;
        bool buildA = false;
        bool buildB = false;
        const bool starting = m_bufferA == nullptr && m_bufferB == nullptr;
        double end = 0;
        if (!m_isFinished.load() && count > 0) {
            end = EndTimeOfSlicesInSeconds(count, slices);
            const double jump = StartTimeOfNextJumpForFrameInSeconds(m_playbackFrame, m_fileCurrentCount, count, slices);
            // With an end at 10 s, a jump to 9.97 s leaves less than the shortest buffer and is
            // not prepared.
            const bool jumpWorthABuffer = jump >= 0 && end >= jump + shortestBuffer;
            if (!starting) {
                // One buffer is already there, so the free slot is filled from the next jump
                // target.
                if (jumpWorthABuffer && m_bufferA == nullptr) {
                    buildA = true;
                    startA = jump;
                } else if (jumpWorthABuffer && m_bufferB == nullptr) {
                    buildB = true;
                    startB = jump;
                }
            } else {
                // With no buffers at all, A takes the current position and B the jump target.
                // Either may be left out if too little audio follows it.
                const double here = double(m_playbackFrame) / sampleRate();
                if (end >= here + shortestBuffer) {
                    buildA = true;
                    startA = here;
                }
                if (jumpWorthABuffer) {
                    buildB = true;
                    startB = jump;
                }
            }
        }
        // Reset under the same lock that the plan was read with, so from here on a set flag means
        // the plan is outdated.
        m_stateChanged = false;
        const std::int64_t plannedFrame = m_playbackFrame;
        // Local copies give the build all it needs, so it reads no guarded state while the lock is
        // released.
        const std::shared_ptr<OrvAlias> alias = m_alias;
        const OrvAudioStreamDescription format = m_format;
        const std::int32_t track = m_track;
        std::unique_ptr<OrvAudioBuffer> newA;
        std::unique_ptr<OrvAudioBuffer> newB;
        if (buildA || buildB) {
            lock.unlock();
            if (buildA) {
                newA = OrvAudioBuffer::create(alias, startA, end, regionBufferFrames, &format, false, track);
            }
            if (buildB) {
                newB = OrvAudioBuffer::create(alias, startB, end, regionBufferFrames, &format, false, track);
            }
            lock.lock();
            if (m_stateChanged || !m_keepTendingBuffers) {
                // The plan is out of date: make a new one at once.
                m_stateChanged = false;
                // Buffers that were never published take the same way out through the graveyard:
                // the next round destroys them, or the destructor does if the loop is ending.
                for (auto* made : {&newA, &newB}) {
                    if (*made != nullptr) {
                        (*made)->killWorker();
                        m_graveyard.push_back(std::move(*made));
                    }
                }
                continue;
            }
            m_buildFailed = (buildA && newA == nullptr) || (buildB && newB == nullptr);
            if (newA != nullptr) {
                m_bufferA = std::move(newA);
                m_bufferA->registerReadFramesInfo(&m_bufferAReadInfo);
            }
            if (newB != nullptr) {
                m_bufferB = std::move(newB);
                m_bufferB->registerReadFramesInfo(&m_bufferBReadInfo);
            }
            // If only B was made, the playback pointer stays null until readLocked reaches the
            // jump and picks B up.
            if (starting && m_bufferA != nullptr) {
                m_playbackBuffer = m_bufferA.get();
                if (m_playbackFrame != plannedFrame) {
                    // Rendering went on in silence while A was being built from the planned frame.
                    // If that was 48000 and the position is now 49024, the first 1024 frames are
                    // dropped so that the audio joins at the right place.
                    m_bufferA->drop(std::uint32_t(std::max<std::int64_t>(m_playbackFrame - plannedFrame, 0)));
                }
            }
        }
        if (m_keepTendingBuffers) {
            // The predicate returns at once if a wake came during this round, and it sends
            // spurious wakeups back to sleep.
            m_condition.wait(lock, [this] { return m_wake || !m_keepTendingBuffers; });
        }
    }
}
