#pragma once

#include "audio/engine/OrvAudioStreamDescription.h"
#include "audio/engine/OrvRenderMutex.h"
#include "audio/file/OrvAudioBuffer.h"
#include "audio/file/OrvAudioFile.h"
#include "audio/file/OrvReadFramesInfo.h"

#include "core/OrvSlice.h"

#include <QVariantList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Plays a file as a list of contiguous slices, each repeating a number of times or for
// ever, the whole list repeating too (the file play count). Two region buffers keep the
// stream seamless: the one playing, and one already filled from where playback goes on
// after the next jump; at the jump the render thread switches buffers on the exact frame,
// inside one block. A tending thread of its own makes and discards region buffers, so
// the render thread never opens a file.
//
// Locking: one mutex guards the state. The render thread waits for it a fraction of a
// millisecond at most and renders silence (counted as dropped, and made up on the next
// block) when it cannot have it; the holders never keep it through file access or
// thread joins.
class OrvAudioMetaBuffer {
public:
    static constexpr std::uint32_t regionBufferFrames = 96'000;

    static std::unique_ptr<OrvAudioMetaBuffer> create(const std::shared_ptr<OrvAlias>& alias,
                                                      const OrvAudioStreamDescription& format, std::int32_t track);
    // Null unless the reader has an alias and a length, and the format a sample rate.
    static std::unique_ptr<OrvAudioMetaBuffer> create(OrvAudioFile& file, const OrvAudioStreamDescription& format,
                                                      std::int32_t track);
    ~OrvAudioMetaBuffer();
    OrvAudioMetaBuffer(const OrvAudioMetaBuffer&) = delete;
    OrvAudioMetaBuffer& operator=(const OrvAudioMetaBuffer&) = delete;

    // Slices ({"startTime", "endTime"} in seconds, "playCount") must tile one stretch of
    // the file without gaps, each at least a minimum length.
    static bool validSlices(const QVariantList& slices, double fileDuration);
    void setSlices(const QVariantList& slices);
    QVariantList slices() const;
    std::int64_t filePlayCount() const;
    void setFilePlayCount(std::int64_t count);
    std::int64_t currentFilePlayCount() const;

    void goToTime(double seconds) { goTo(seconds, true, false); }
    void goToTimeIgnoringInfiniteLoops(double seconds) { goTo(seconds, true, true); }
    void goToFileTime(double seconds);
    void devamp();
    void devampFile();

    // Render thread: always fills `frames` frames from frame 0 of the list (silence
    // where no audio is ready) and moves the play position by as many.
    std::uint32_t readFrames(std::uint32_t frames, AudioBufferList* list, std::uint32_t offset = 0);
    // Render thread: moves on by that many frames as if they were played, through the
    // buffer's own scratch, so a skip allocates nothing.
    void skipFrames(std::uint64_t frames);
    void registerReadFramesInfo(OrvReadFramesInfo* info);

    // Render thread too: waits for the lock no longer than a read does.
    bool isReadyToPlay();
    bool isFinished() const { return m_isFinished.load(); }
    double approximateTimeOfFinish() const;

    std::int64_t elapsedFrames() const;
    double elapsedTimeInSeconds() const;
    double elapsedLogicalTime() const;
    double currentFileTime() const;
    double startTime() const;
    double endTime() const;
    double timeUntilSlice() const;
    double timeUntilJump() const;
    std::uint32_t fileChannels() const { return m_fileChannels; }
    double fileLengthInSeconds() const { return m_fileDuration.seconds(); }
    double audioLengthInSeconds() const;
    // Frames replaced by silence because audio was not ready, since creation.
    std::uint64_t underrunFrames() const { return m_underrunFrames.load(); }

    void killWorker();
    QString description() const;

private:
    OrvAudioMetaBuffer() = default;
    void goTo(double seconds, bool simulatePlayback, bool ignoreInfiniteLoops);
    // Caller holds the mutex. The buffers go to the graveyard: they are released
    // (their fillers joined) by the tending thread without the lock.
    void destroyBuffers();
    void wholeFileSlice();
    void wakeTending();
    void tend();
    std::uint32_t readLocked(std::uint32_t frames, AudioBufferList* list);
    void countDropped(std::uint32_t frames);
    double sampleRate() const { return m_format.sampleRate(); }

    std::shared_ptr<OrvAlias> m_alias;
    std::string m_aliasText;  // for the render thread's messages
    OrvAudioStreamDescription m_format;
    std::int32_t m_track = -1;
    OrvMediaTime m_fileDuration;
    std::uint32_t m_fileChannels = 0;
    std::int64_t m_filePlayCount = 1;
    std::int64_t m_fileCurrentCount = 1;
    std::vector<OrvSlice> m_slices;
    double m_totalLengthInSeconds = 0;
    std::int64_t m_elapsedFrames = 0;
    std::int64_t m_elapsedFramesSansInfLoops = 0;
    std::int64_t m_elapsedLogicalFrames = 0;
    std::int64_t m_playbackFrame = 0;
    OrvAudioBuffer* m_playbackBuffer = nullptr;
    std::unique_ptr<OrvAudioBuffer> m_bufferA;
    std::unique_ptr<OrvAudioBuffer> m_bufferB;
    OrvReadFramesInfo m_bufferAReadInfo;
    OrvReadFramesInfo m_bufferBReadInfo;
    std::vector<std::unique_ptr<OrvAudioBuffer>> m_graveyard;
    bool m_haveReadOnce = false;
    bool m_killA = false;
    bool m_killB = false;
    bool m_keepTendingBuffers = true;
    std::atomic<bool> m_isFinished{false};
    bool m_forcedReadyToPlay = false;
    double m_timeWeNoticedWeWereFinished = 0;
    std::uint32_t m_totalDroppedFrames = 0;
    double m_lastTimeWeLoggedDroppedFrames = 0;
    bool m_stateChanged = false;
    bool m_wake = false;
    // The last plan could not make its buffers (file gone or unreadable): reads stop
    // asking for new ones until the position or the slices change.
    bool m_buildFailed = false;
    // Frames of blocks rendered as silence because the lock was busy: the position
    // catches up by them on the next block.
    std::atomic<std::uint64_t> m_pendingFrames{0};
    std::atomic<std::uint64_t> m_underrunFrames{0};
    AudioBufferList* m_scratch = nullptr;  // for skips and catch-ups
    mutable OrvRenderMutex m_mutex;
    std::condition_variable_any m_condition;
    std::thread m_thread;
};
