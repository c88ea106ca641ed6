/*
 * Renders timecode from a provider as one channel of material and routes it to a single output of
 * the device. The setters for timecode and sample rate take the render mutex, while timecode()
 * only reads the published position. Loading passes on the sample rate and then builds the
 * routing.
 */
#include "timecode/OrvAudioLTCSource.h"

#include "audio/engine/OrvAudioDevice.h"

#include <mutex>

// The provider must stay declared before m_framerate, which is initialised from it.
OrvAudioLTCSource::OrvAudioLTCSource() : m_framerate(m_provider.timecode().framerate())
{
    setName(QStringLiteral("LTC source"));
}

OrvAudioLTCSource::~OrvAudioLTCSource()
{
    // Off the device before the provider goes.
    setDevice(nullptr);
}

OrvTimecode OrvAudioLTCSource::timecode() const
{
    OrvTimecode timecode;
    timecode.setFramerate(m_framerate);
    timecode.setCommonTicksFromZero(m_provider.publishedTicks());
    return timecode;
}

void OrvAudioLTCSource::setTimecode(const OrvTimecode& timecode)
{
    const std::lock_guard lock(renderMutex());
    // Rate and position change under one lock, so no block is rendered in between.
    m_framerate = timecode.framerate();
    m_provider.setTimecode(timecode);
}

double OrvAudioLTCSource::sampleRate() const { return m_provider.sampleRate(); }

void OrvAudioLTCSource::setSampleRate(double sampleRate)
{
    const std::lock_guard lock(renderMutex());
    m_provider.setSampleRate(sampleRate);
}

void OrvAudioLTCSource::setTimecodeOverridden(bool overridden)
{
    m_timecodeOverridden.store(overridden);
    m_provider.setTimecodeOverridden(overridden);
}

void OrvAudioLTCSource::setLtcChannel(int channel)
{
    // Values below -1 become -1; there is no upper check here.
    m_ltcChannel = channel < -1 ? -1 : channel;
    applyRouting();
}

void OrvAudioLTCSource::setIsLoaded(bool loaded)
{
    OrvAudioSource::setIsLoaded(loaded);
    if (loaded && nominalSampleRate() > 0) {
        setSampleRate(nominalSampleRate());
    }
    applyRouting();
}

void OrvAudioLTCSource::applyRouting()
{
    if (!isValid()) {
        return;  // the next load routes
    }
    // Defaults first, then every output to 0, then the chosen one to 1: another order would undo
    // the routing. Channel 2 leaves only output 2 open.
    setDefaultVolumes();
    // Out of range outputs are ignored by the setter.
    for (std::uint32_t output = 0; output < OrvAudioDevice::maxChannels; ++output) {
        setCrosspointVolume(0, 0, output);
    }
    if (m_ltcChannel >= 0) {
        setCrosspointVolume(1, 0, static_cast<std::uint32_t>(m_ltcChannel));
    }
    flashAllVolumes();
}

void OrvAudioLTCSource::renderTo(AudioBufferList* list, const OrvAudioTimeStamp*, std::uint32_t,
                                 std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                                 std::uint32_t*)
{
    // A late start: the frames that would already have sounded still move the
    // timecode on, so the position stays where the clock says.
    if (skipping > 0) {
        // Skip before reading, so the block begins with the frame due now.
        m_provider.skipFrames(skipping);
    }
    m_provider.readFrames(frameCount, 0, list, offset);
}
