#pragma once

#include "audio/engine/AudioBufferList.h"
#include "core/OrvArchiveRegistry.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// What the waveform needs of a file reader: the file's format and length, and frames as
// the reader's own worker buffers them (32-bit float, non-interleaved).
class OrvAudioWaveformReader {
public:
    virtual ~OrvAudioWaveformReader() = default;
    virtual double sampleRate() const = 0;
    virtual std::uint32_t channels() const = 0;
    virtual double fileLengthInSeconds() const = 0;
    virtual void getReadyToPlay() {}
    // Frames buffered and ready to read.
    virtual std::uint64_t count() const = 0;
    // Reads up to that many frames into the list; answers the frames read.
    virtual std::uint32_t readFrames(std::uint32_t frames, AudioBufferList* list) = 0;
    // The whole file has been read.
    virtual bool isFinished() const = 0;
    virtual void killWorker() {}
};

// The overview of one file track for drawing: for each run of frames the largest and
// the smallest sample. Computed once per file, track and channel on a worker of its own
// while the file is read, published as it grows with "OrvAudioWaveformProgress", cached
// per machine (a collaborating machine's waveforms arrive as archives) and archived whole.
class OrvAudioWaveform : public OrvCoding {
    struct PrivateTag {};

public:
    static constexpr const char* progressNotification = "OrvAudioWaveformProgress";
    // Files shorter than this get one sample per frame.
    static constexpr double shortFileSeconds = 10;
    static constexpr float defaultFramesPerSample = 30;

    using ReaderFactory =
        std::function<std::unique_ptr<OrvAudioWaveformReader>(const QString& path, std::int32_t track)>;
    // How waveforms open files (the file reader of the engine, or a test's reader).
    static void setReaderFactory(ReaderFactory factory);

    OrvAudioWaveform(PrivateTag);
    ~OrvAudioWaveform() override;

    // None (logged) when the file cannot be read. Computation starts at once.
    static std::shared_ptr<OrvAudioWaveform> waveformWithPath(const QString& path, std::int32_t track,
                                                              std::int64_t channel, float framesPerSample);

    // --- The shared caches, on the main thread. An empty machine ID is this machine.
    static QString keyForPath(const QString& path, std::int32_t track, std::int64_t channel);
    // This machine's waveform is made when missing; another machine's stays none.
    static std::shared_ptr<OrvAudioWaveform> audioWaveformForPath(const QString& path, std::int32_t track,
                                                                  std::int64_t channel,
                                                                  const QString& machineID = QString());
    static void cacheAudioWaveform(const std::shared_ptr<OrvAudioWaveform>& waveform,
                                   const QString& machineID = QString());
    static void invalidateWaveformForPath(const QString& path, std::int32_t track, std::int64_t channel,
                                          const QString& machineID = QString());
    // Each machine's cache keeps at most this many bytes of samples, dropping the least
    // recently asked for first.
    static void setCacheCostLimit(std::uint64_t bytes);
    static std::uint64_t cacheCostLimit();
    static void clearCachesForTesting();

    // --- The waveform
    bool live() const { return m_live.load(); }
    // False pauses computation at the next sample; true resumes it.
    void setLive(bool live);
    QString path() const { return m_path; }
    std::int32_t track() const { return m_track; }
    std::int64_t channel() const { return m_channel; }
    float framesPerSecond() const { return m_framesPerSecond; }
    float framesPerSample() const { return m_framesPerSample; }
    std::uint32_t totalSamples() const { return m_totalSamples; }
    std::uint32_t validSamples() const { return m_validSamples.load(std::memory_order_acquire); }
    std::uint64_t completionTime() const { return m_completionTime.load(); }
    // Waits for the worker to stop (tests, and before archiving a finished waveform).
    void waitForWorker();

    // The waveform sample of a time in seconds; -1 before 0.
    std::int64_t sampleAtTime(float seconds) const;
    // Of the samples computed so far; 0 when none or a time is negative. The peak is
    // capped at 1.
    float maxValueBetweenStartTime(float start, float end) const;
    float minValueBetweenStartTime(float start, float end) const;

    // --- Archive
    QString classNameForCoder() const override { return orvArchiveClassName<OrvAudioWaveform>(); }
    static QString archiveClassName() { return QStringLiteral("OrvAudioWaveform"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    // Refuses a stored form whose sample data is shorter or longer than its count says.
    static std::shared_ptr<OrvAudioWaveform> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    QVariantMap keyDictionary() const;
    void postProgress() const;
    void startWorker();
    void workerLoop();
    // One pass over what the reader holds; true when the worker should pass again.
    bool initWaveform();

    QString m_path;
    std::int32_t m_track = 0;
    std::int64_t m_channel = -1;
    float m_framesPerSecond = 0;
    float m_framesPerSample = 0;
    std::uint32_t m_totalSamples = 0;
    std::atomic<std::uint32_t> m_validSamples{0};
    std::atomic<std::uint64_t> m_completionTime{0};
    std::atomic<bool> m_live{true};
    std::vector<float> m_waveformMax;
    std::vector<float> m_waveformMin;
    mutable std::mutex m_lock;  // archiving, unarchiving and the arrays' lifetime

    std::unique_ptr<OrvAudioWaveformReader> m_reader;
    AudioBufferList* m_audioBufferList = nullptr;
    std::thread m_worker;
    std::mutex m_workerMutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_pending = false;
    bool m_idle = true;
    std::condition_variable m_idleChanged;
};
