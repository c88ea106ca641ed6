/*
 * Plays one region of an audio file through a ring buffer shared by two threads. create checks the
 * region, sizes the ring, seeks the reader and only then starts the filler thread, which moves
 * decoded frames from the file through a scratch list into the ring. readFrames takes them out on
 * the render thread and wakes the filler when the ring runs low. The threads meet only in the ring
 * and in atomic counters and flags, so rendering takes no lock. Frames missed in an underrun
 * become a debt, paid by discarding later frames.
 */
#include "audio/file/OrvAudioBuffer.h"

#include "audio/patch/OrvAudioUtilities.h"

#include "log/TLog.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::uint32_t minimumBufferSize = 512;
// A wake-up the render thread signals without the lock can be missed; the filler
// looks again after this long at the latest.
constexpr auto fillerPatience = std::chrono::milliseconds(50);

// Plain function that fits the callback slot; target is the pointer registerReadFramesInfo stored
// beside it.
std::uint32_t readEntry(void* target, std::uint32_t frames, AudioBufferList* list, std::uint32_t offset)
{
    return static_cast<OrvAudioBuffer*>(target)->readFrames(frames, list, offset);
}

}  // namespace

std::unique_ptr<OrvAudioBuffer> OrvAudioBuffer::create(const std::shared_ptr<OrvAlias>& alias, double startTime,
                                                       double endTime, std::uint32_t bufferSize,
                                                       const OrvAudioStreamDescription* format, bool matchFileChannels,
                                                       std::int32_t track)
{
    // The slice check is skipped for an end of 0 or less, because such an end is replaced by the
    // file's length further down.
    if (alias == nullptr || startTime < 0 || format == nullptr || format->sampleRate() <= 0
        || bufferSize < minimumBufferSize || (endTime > 0 && OrvAudioInvalidSliceDuration(endTime - startTime))) {
        TLog::error(QStringLiteral("Error: can't initialize OrvAudioBuffer; invalid parameter(s) for file: %1")
                        .arg(alias != nullptr ? alias->description() : QStringLiteral("(none)")));
        return nullptr;
    }
    std::unique_ptr<OrvAudioBuffer> buffer(new OrvAudioBuffer());
    buffer->m_alias = alias;
    buffer->m_bufferSize = bufferSize;
    buffer->m_file = std::make_unique<OrvAudioFile>(alias, track);
    OrvAudioFile& file = *buffer->m_file;
    if (!file.validFile()) {
        TLog::error(QStringLiteral("Error: OrvAudioBuffer given an invalid file: %1").arg(alias->description()));
        return nullptr;
    }
    buffer->m_readFormat = *format;
    if (matchFileChannels) {
        buffer->m_readFormat.setChannels(file.fileChannels());
    } else if (format->channels() != file.fileChannels()) {
        TLog::error(QStringLiteral("Error: OrvAudioBuffer format channels (%1) did not have the same number of "
                                   "channels as the file (%2): %3")
                        .arg(format->channels())
                        .arg(file.fileChannels())
                        .arg(file.description()));
        return nullptr;
    }
    file.setReadFormat(buffer->m_readFormat);
    const double length = file.fileLengthInSeconds();
    // With a 10 s file and a start of 3, an end of 0 or of 12 both become 10. A start of 10 or
    // more still fails the next test.
    if (startTime >= endTime || length < endTime) {
        endTime = length;
    }
    if (startTime >= endTime) {
        TLog::error(QStringLiteral("Error: OrvAudioBuffer end time (%1) was <= start time (%2) for file: %3")
                        .arg(endTime, 0, 'f', 6)
                        .arg(startTime, 0, 'f', 6)
                        .arg(file.description()));
        return nullptr;
    }
    buffer->m_startTime = startTime;
    buffer->m_endTime = endTime;
    // Taken from the stored format, not the argument, since matching the file may have changed the
    // channel count.
    const std::uint32_t channels = buffer->m_readFormat.channels();
    const bool interleaved = buffer->m_readFormat.isInterleaved();
    buffer->m_bufferList = OrvAudioBufferListNew(channels, bufferSize, interleaved);
    buffer->m_ringBuffer = OrvAudioRingBufferNew(channels, bufferSize, interleaved);
    if (buffer->m_bufferList == nullptr || buffer->m_ringBuffer == nullptr) {
        TLog::error(QStringLiteral("Error: can't initialize OrvAudioBuffer; invalid parameter(s) for file: %1")
                        .arg(alias->description()));
        return nullptr;
    }
    // The region's length counts frames at the read rate, but the seek below counts at the file's
    // own rate. From 2 s to 5 s, reading at 48000 from a 44100 file, this gives 144000 frames and
    // a seek to frame 88200.
    buffer->m_totalFramesToRead = std::uint64_t(buffer->m_readFormat.sampleRate() * (endTime - startTime));
    const double fileRate = file.fileFormat() ? file.fileFormat()->description.sampleRate() : 0;
    file.goToFrame(std::int64_t(fileRate * startTime));
    file.startReading();
    // The raw pointer stays valid when the unique_ptr is moved to the caller. The thread starts
    // last because from then on the filler uses the reader, the list and the ring.
    OrvAudioBuffer* self = buffer.get();
    file.onReady([self] { self->getReadyToPlay(); });
    buffer->m_thread = std::thread([self] { self->fill(); });
    return buffer;
}

OrvAudioBuffer::~OrvAudioBuffer()
{
    killWorker();
    // A buffer rejected by create has no thread yet, and joining one that was never started would
    // throw. The list and ring are freed only after the join, as the filler writes to both.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    OrvAudioBufferListDispose(m_bufferList);
    OrvAudioRingBufferDispose(m_ringBuffer);
}

void OrvAudioBuffer::fill()
{
    pthread_setname_np(pthread_self(), "tovra.buffer");
    std::unique_lock lock(m_mutex);
    while (m_keepFillingBuffer.load()) {
        // Cleared before the passes, so a wake that arrives during a slow read stays set and the
        // wait below returns at once.
        m_wake.store(false);
        // The second pass tops up what a short first read left empty or what the render thread
        // consumed meanwhile.
        for (int pass = 0; pass < 2; ++pass) {
            const std::uint32_t room = OrvAudioRingBufferRemainingCapacity(m_ringBuffer);
            if (m_atEndOfFile.load() || room == 0) {
                continue;
            }
            const std::uint32_t got = m_file->readFrames(std::min(room, m_bufferSize), m_bufferList, 0);
            if (got > 0) {
                OrvAudioRingBufferReadFromABL(m_ringBuffer, m_bufferList, 0, got);
            }
            // Set after the last frames are in the ring, so whoever sees the flag can already read
            // them.
            if (m_file->isFinished()) {
                m_atEndOfFile.store(true);
            }
            // Restores the scratch list to full size for the next read.
            OrvAudioBufferListSetFrameCount(m_bufferList, m_bufferSize);
        }
        if (m_keepFillingBuffer.load()) {
            m_condition.wait_for(lock, fillerPatience, [this] { return m_wake.load() || !m_keepFillingBuffer.load(); });
        }
    }
}

void OrvAudioBuffer::wakeFiller()
{
    m_wake.store(true);
    m_condition.notify_one();
}

void OrvAudioBuffer::getReadyToPlay() { wakeFiller(); }

void OrvAudioBuffer::killWorker()
{
    // No lock: the caller may hold the meta buffer's lock, which the render thread
    // needs, while the filler holds its own through a slow read.
    m_keepFillingBuffer.store(false);
    m_condition.notify_one();
}

// The info keeps a bare pointer to this buffer, so the buffer must outlive its use.
void OrvAudioBuffer::registerReadFramesInfo(OrvReadFramesInfo* info)
{
    if (info != nullptr) {
        info->target = this;
        info->readFrames = &readEntry;
    }
}

bool OrvAudioBuffer::isReadyToPlay()
{
    // A file shorter than the ring never fills it, so reaching the file's end counts as ready too.
    if (m_atEndOfFile.load() || OrvAudioRingBufferRemainingCapacity(m_ringBuffer) == 0) {
        return true;
    }
    wakeFiller();
    return false;
}

bool OrvAudioBuffer::isFinished() const
{
    return m_totalFramesRead.load() >= m_totalFramesToRead || m_atEndOfFile.load();
}

// Returns the frames written to the list from offset on. Fewer than asked means an underrun or the
// region's end; the rest of the list is left for the caller to handle.
std::uint32_t OrvAudioBuffer::readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t offset)
{
    const std::uint64_t read = m_totalFramesRead.load();
    if (frames == 0 || read >= m_totalFramesToRead) {
        return 0;
    }
    // Pays the debt first. Owing 1000 with 600 in the ring, a request for 512 discards the 600,
    // returns 0 and leaves 1000 + 512 - 600 = 912 owed.
    if (const std::uint32_t owed = m_totalDroppedFrames.load(); owed > 0) {
        const auto due = std::uint32_t(std::min<std::uint64_t>(owed, m_totalFramesToRead - read));
        const std::uint32_t discarded = OrvAudioRingBufferDrop(m_ringBuffer, due);
        // Discarded frames count as read, which keeps the position in step with time.
        m_totalFramesRead.fetch_add(discarded);
        if (discarded < due) {
            // Still behind: this request's frames are owed too.
            m_totalDroppedFrames.fetch_add(frames);
            m_totalDroppedFrames.fetch_sub(discarded);
            if (!m_atEndOfFile.load()) {
                wakeFiller();
            }
            return 0;
        }
        m_totalDroppedFrames.fetch_sub(discarded);
    }
    const std::uint64_t left = m_totalFramesToRead - m_totalFramesRead.load();
    const auto want = std::uint32_t(std::min<std::uint64_t>(frames, left));
    const std::uint32_t got = OrvAudioRingBufferWriteToABL(m_ringBuffer, list, offset, want);
    m_totalFramesRead.fetch_add(got);
    if (got == want) {
        // Wakes the filler once the ring holds half of m_bufferSize or less, for example 2048
        // frames of 4096, unless the file or the region has nothing more to give.
        if (!m_atEndOfFile.load() && m_totalFramesRead.load() < m_totalFramesToRead
            && double(OrvAudioRingBufferCount(m_ringBuffer)) / m_bufferSize <= 0.5) {
            wakeFiller();
        }
        return want;
    }
    // Underrun: the frames that could not be played are skipped when they arrive.
    m_totalDroppedFrames.fetch_add(want - got);
    if (!m_atEndOfFile.load()) {
        wakeFiller();
    }
    return got;
}
