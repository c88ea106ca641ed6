#pragma once

#include "audio/engine/OrvAudioRingBuffer.h"
#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/file/OrvAudioFile.h"
#include "audio/file/OrvReadFramesInfo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// One region of one track of a file, from a start time to an end time, read ahead into
// a frame ring by a filler thread of its own, so that the render thread only copies
// memory. The filler reads on past the region's end until the ring is full or the file
// ends; only the render side stops at the region's length. An underrun never blocks or
// repeats frames: the frames that could not be played are skipped as soon as they
// arrive, so the region stays in time.
//
// Threads: the filler owns the reader and the scratch list; the render thread owns the
// consumer side and the read counters. Release the last reference off the render
// thread: the destructor ends and joins the filler.
class OrvAudioBuffer {
public:
    // Null, with the reason logged, for a missing alias or format, a negative start, a
    // buffer below 512 frames, a region shorter than a slice may be, an unreadable file,
    // channels that differ from the file's (unless they are to match it), or a region
    // that starts at or past the file's end. An end of 0 or less reads to the file's end.
    static std::unique_ptr<OrvAudioBuffer> create(const std::shared_ptr<OrvAlias>& alias, double startTime,
                                                  double endTime, std::uint32_t bufferSize,
                                                  const OrvAudioStreamDescription* format, bool matchFileChannels,
                                                  std::int32_t track);
    ~OrvAudioBuffer();
    OrvAudioBuffer(const OrvAudioBuffer&) = delete;
    OrvAudioBuffer& operator=(const OrvAudioBuffer&) = delete;

    // Render thread: no lock, no allocation.
    std::uint32_t readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t offset);
    void registerReadFramesInfo(OrvReadFramesInfo* info);
    // Frames to discard on later reads, to catch up with the play position.
    void drop(std::uint32_t frames) { m_totalDroppedFrames.fetch_add(frames); }

    std::uint32_t count() const { return OrvAudioRingBufferCount(m_ringBuffer); }
    std::uint64_t framesRead() const { return m_totalFramesRead.load(); }
    std::uint64_t totalFramesToRead() const { return m_totalFramesToRead; }
    std::uint32_t droppedFramesOwed() const { return m_totalDroppedFrames.load(); }
    void getReadyToPlay();
    // Ready when the ring is full or the file's end has been read; otherwise wakes the filler.
    bool isReadyToPlay();
    bool isFinished() const;
    void killWorker();

    double startTime() const { return m_startTime; }
    double endTime() const { return m_endTime; }
    const OrvAudioStreamDescription& readFormat() const { return m_readFormat; }
    std::uint32_t fileChannels() const { return m_file->fileChannels(); }
    double fileLengthInSeconds() const { return m_file->fileLengthInSeconds(); }
    QString description() const { return m_alias != nullptr ? m_alias->description() : QString(); }

private:
    OrvAudioBuffer() = default;
    void fill();
    // Any thread: the filler runs its passes at its next chance.
    void wakeFiller();

    std::shared_ptr<OrvAlias> m_alias;
    std::uint32_t m_bufferSize = 0;
    std::unique_ptr<OrvAudioFile> m_file;
    AudioBufferList* m_bufferList = nullptr;
    OrvAudioRingBuffer* m_ringBuffer = nullptr;
    std::uint64_t m_totalFramesToRead = 0;
    std::atomic<std::uint64_t> m_totalFramesRead{0};
    std::atomic<std::uint32_t> m_totalDroppedFrames{0};
    std::atomic<bool> m_keepFillingBuffer{true};
    std::atomic<bool> m_atEndOfFile{false};
    std::atomic<bool> m_wake{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::thread m_thread;
    double m_startTime = 0;
    double m_endTime = 0;
    OrvAudioStreamDescription m_readFormat;
};
