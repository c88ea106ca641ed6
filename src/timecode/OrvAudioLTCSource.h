#pragma once

#include "audio/engine/OrvAudioSource.h"
#include "timecode/OrvAudioLTCProvider.h"
#include "timeline/OrvTimecode.h"

#include <atomic>
#include <cstdint>

// An audio source that plays linear timecode on one channel of its device's feed. Its
// material is one channel of LTC rendered by a provider; the source's routing puts that
// channel on the LTC channel only. While it does not play it is silent and its timecode
// stands still.
//
// Main thread: the setters and timecode(). Render thread: the material, under the
// source's render lock, which setTimecode takes too, so a timecode never changes in the
// middle of a block. timecode() reads the position the render thread published, never
// the value it is changing.
class OrvAudioLTCSource : public OrvAudioSource {
public:
    OrvAudioLTCSource();
    ~OrvAudioLTCSource() override;

    // The position reached so far, at the rate of the timecode last set.
    OrvTimecode timecode() const;
    void setTimecode(const OrvTimecode& timecode);
    double sampleRate() const;
    void setSampleRate(double sampleRate);
    bool timecodeOverridden() const { return m_timecodeOverridden.load(); }
    // Silent, but the timecode goes on as if it sounded.
    void setTimecodeOverridden(bool overridden);
    // The feed channel from 0; -1 (or any channel the feed does not have) sends nothing.
    int ltcChannel() const { return m_ltcChannel; }
    void setLtcChannel(int channel);

    std::uint32_t streamChannels() const override { return 1; }
    void setIsLoaded(bool loaded) override;

protected:
    void renderTo(AudioBufferList* list, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                  std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                  std::uint32_t* flags) override;

private:
    void applyRouting();

    OrvAudioLTCProvider m_provider;
    OrvFramerate m_framerate;
    int m_ltcChannel = -1;
    std::atomic<bool> m_timecodeOverridden{false};
};
