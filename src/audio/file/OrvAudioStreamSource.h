#pragma once

#include "audio/engine/OrvAudioSource.h"
#include "audio/file/AudioInputSource.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

// Plays a live input (a device's inputs, an NDI source's audio) on an output device.
// Each cycle it fetches, from the input's sample-time ring, the frames whose input time
// corresponds to the output block, at an offset computed once from the latencies and
// again whenever the input reports a miss (it drifted or stalled), so the next cycle
// realigns on the newest frames. A subset of the input's channels can be used.
//
// The input's sample rate must be the output device's: converting between the two is
// the clock chase's job, which this source does not do itself.
class OrvAudioStreamSource : public OrvAudioSource {
public:
    OrvAudioStreamSource();
    ~OrvAudioStreamSource() override;

    const std::shared_ptr<AudioInputSource>& inputSource() const { return m_inputSource; }
    // Reloads with the new input when the source was loaded.
    void setInputSource(std::shared_ptr<AudioInputSource> input);
    std::uint32_t deviceInputChannels() const;
    // The channels used; 0 (the default) uses all.
    std::uint32_t micChannels() const;
    void setMicChannels(std::uint32_t channels);
    std::uint32_t micChannelOffset() const { return m_micChannelOffset; }
    void setMicChannelOffset(std::uint32_t offset);
    // Seconds of output after which playing stops; 0 or less: no limit.
    double duration() const { return m_duration; }
    void setDuration(double seconds) { m_duration = seconds; }
    bool needsCalculateTimestampOffset() const { return m_needsCalculateTimestampOffset.load(); }
    void setNeedsCalculateTimestampOffset(bool needed) { m_needsCalculateTimestampOffset.store(needed); }
    double inputTimestampOffset() const { return m_inputTimestampOffset; }

    // Loading engages the input; it runs only while the source is loaded.
    void setIsLoaded(bool loaded) override;
    // Whether the source can load, with the reason when it cannot.
    bool ableToLoad(QString* error = nullptr) const override;
    void goToTime(double seconds);

    // The device's safety offset in frames as used for the fetch lag: a reported value
    // above 200 is taken as 200; none (0) is replaced by 2.25 ms of frames.
    static std::uint32_t safetyOffsetFrames(std::uint32_t reported, double sampleRate);

    std::uint32_t streamChannels() const override;
    QString description() const override;

protected:
    void renderTo(AudioBufferList* list, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                  std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                  std::uint32_t* flags) override;
    void configureAudioDataSource() override;
    void clearAudioDataSource() override;

private:
    std::uint32_t channelsUsed() const;
    void changeChannelChoice(std::uint32_t& setting, std::uint32_t value);

    std::shared_ptr<AudioInputSource> m_inputSource;
    std::uint32_t m_micChannels = 0;
    std::uint32_t m_micChannelOffset = 0;
    double m_duration = 0;

    // Built under the render lock with the stream.
    OrvRenderInfo m_renderInfo;
    std::optional<OrvAudioStreamDescription> m_inputStreamFormat;
    AudioBufferList* m_streamBufferList = nullptr;  // all input channels, when a subset is used
    AudioBufferList* m_offsetScratch = nullptr;     // one block, for a start inside a block
    std::uint32_t m_usedChannels = 0;
    std::uint32_t m_blockFrames = 0;
    std::uint32_t m_safetyFrames = 0;
    double m_feedRate = 0;
    std::atomic<bool> m_needsCalculateTimestampOffset{true};
    double m_inputTimestampOffset = 0;
    // The duration's count: render frames at the last go-to, and the time it went to.
    std::atomic<std::uint64_t> m_elapsedAtGoTo{0};
    std::atomic<std::int64_t> m_goToFrames{0};
    std::atomic<bool> m_rateMismatchReported{false};
};
