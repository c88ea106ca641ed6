#pragma once

#include "audio/engine/OrvAudioSource.h"
#include "audio/file/OrvAudioFile.h"
#include "audio/file/OrvAudioMetaBuffer.h"

#include <QVariantList>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct soxr;
namespace RubberBand {
class RubberBandStretcher;
}

// The playable source of an audio file: frames come from a meta buffer (slices, loops,
// read-ahead) made when the source is loaded; a rate plays them faster or slower,
// through varispeed (the pitch follows the rate) or through time-stretching (the pitch
// stays). The file's format and length come from a reader kept for that purpose.
//
// Main thread: file, slices, play counts, positioning, rate. Render thread: renderTo,
// which reaches the meta buffer through resolved functions and allocates nothing.
class OrvAudioFileSource : public OrvAudioSource {
public:
    static constexpr double minSliceDuration() { return 0.05; }
    // The fastest rate either converter plays; faster requests play at this rate.
    static constexpr double maximumRate = 8.0;
    static constexpr double minimumRate = 1.0 / 64;

    OrvAudioFileSource();
    ~OrvAudioFileSource() override;

    const std::shared_ptr<OrvAlias>& alias() const { return m_alias; }
    void setAlias(std::shared_ptr<OrvAlias> alias);
    std::int32_t track() const { return m_track; }
    // Takes effect with the next other file.
    void setTrack(std::int32_t track) { m_track = track; }

    // No rate (none) plays at the file's own speed with both converters off.
    const std::optional<double>& rate() const { return m_rate; }
    void setRate(std::optional<double> rate);
    double playbackRate() const override { return m_rate.value_or(0); }
    // Yes: varispeed; no or none: time-stretching.
    const std::optional<bool>& doPitchShift() const { return m_doPitchShift; }
    void setDoPitchShift(std::optional<bool> doPitchShift);

    std::int64_t filePlayCount() const { return m_filePlayCount; }
    void setFilePlayCount(std::optional<std::int64_t> count);
    QVariantList slices() const;
    void setSlices(const QVariantList& slices);
    std::int64_t currentFilePlayCount() const;

    std::uint32_t fileChannels() const { return m_fileChannels; }
    OrvMediaTime fileLength() const { return m_fileLength; }
    double fileLengthInSeconds() const { return m_fileLengthInSeconds; }
    double audioLengthInSeconds() const { return m_audioLengthInSeconds; }
    bool isValidFile() const { return m_fileChannels != 0; }
    const OrvAudioFile* file() const { return m_file.get(); }

    double elapsedLogicalTime() const;
    double timeUntilSlice() const;
    double timeUntilJump() const;
    double currentFileTime() const;
    double startTime() const;
    double endTime() const;
    void goToTime(double seconds);
    void goToFileTime(double seconds);
    void goToTimeIgnoringInfiniteLoops(double seconds);
    void devamp();
    void devampFile();

    bool finishedPlayingFile() const { return m_finishedPlayingFile.load(); }
    // Frames of the file replaced by silence because they were not read in time.
    std::uint64_t underrunFrames() const;

    // Says so when a source without a file is loaded.
    void setIsLoaded(bool loaded) override;
    std::uint32_t streamChannels() const override { return m_fileChannels; }
    bool isReadyToPlay() const override;
    QString description() const override;

protected:
    void renderTo(AudioBufferList* list, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                  std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                  std::uint32_t* flags) override;
    void configureAudioDataSource() override;
    void clearAudioDataSource() override;

private:
    enum class Converter { None, Varispeed, TimeStretch };
    Converter chosenConverter() const;
    void afterGoTo();
    static void performDevamp(void* object);
    static void performDevampFile(void* object);
    // Reads frames of the file (through the converter in use) into the list at `at`.
    void produce(AudioBufferList* list, std::uint32_t at, std::uint32_t frames);
    void pull(std::uint32_t frames);

    std::shared_ptr<OrvAlias> m_alias;
    std::unique_ptr<OrvAudioFile> m_file;
    std::uint32_t m_fileChannels = 0;
    OrvMediaTime m_fileLength = OrvMediaTime::zero();
    double m_fileLengthInSeconds = 0;
    double m_audioLengthInSeconds = 0;
    std::int32_t m_track = -1;
    std::optional<double> m_rate;
    std::optional<bool> m_doPitchShift;
    std::int64_t m_filePlayCount = 1;
    QVariantList m_slices;

    // Shared with the render thread.
    std::atomic<double> m_renderRate{1.0};
    std::atomic<int> m_renderConverter{int(Converter::None)};
    std::atomic<bool> m_finishedPlayingFile{false};

    // Made under the render lock when the stream is built.
    std::unique_ptr<OrvAudioMetaBuffer> m_buffer;
    // The device asks for readiness on its render thread outside the render lock: it
    // reaches the meta buffer through this pointer, which is cleared, and its readers
    // waited for, before the meta buffer goes.
    std::atomic<OrvAudioMetaBuffer*> m_readyBuffer{nullptr};
    mutable std::atomic<int> m_readyReaders{0};
    OrvReadFramesInfo m_readInfo;
    std::uint64_t m_retiredUnderruns = 0;
    AudioBufferList* m_scratch = nullptr;      // frames read from the meta buffer for a converter
    AudioBufferList* m_offsetScratch = nullptr;  // one block, for a start inside a block
    std::uint32_t m_scratchFrames = 0;
    std::vector<const float*> m_inPlanes;
    std::vector<float*> m_outPlanes;
    soxr* m_varispeed = nullptr;
    std::unique_ptr<RubberBand::RubberBandStretcher> m_timeStretch;
    double m_appliedVarispeedRate = 1.0;
    double m_appliedStretchRate = 1.0;
    std::uint64_t m_devampAction = 0;  // a devamp waiting in a synced-actions bracket
};
