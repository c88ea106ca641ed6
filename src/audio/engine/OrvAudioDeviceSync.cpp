/*
 * Forwards two groups of device calls. The action calls go to m_sync, which is handed the device
 * state it needs on each call, such as the description, render mutex, sample rate and counters.
 * The gain and meter calls reach the matrix owned through m_routingMixer; without a mixer, a gain
 * change is dropped silently and a meter reads 0. Whole-matrix presets go through
 * OrvMatrixVolumes, which is given the device itself.
 */
#include "audio/engine/OrvAudioDevice.h"

#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvMatrixVolumes.h"

#include "log/TLog.h"

#include <cmath>

void OrvAudioDevice::startSyncedActions() { m_sync.start(description()); }

void OrvAudioDevice::endSyncedActions()
{
    m_sync.endBracket(m_renderMutex, m_open, description(), m_counters.deadlineMisses);
}

std::uint64_t OrvAudioDevice::performAction(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy)
{
    return m_sync.perform(action, object, allowedBy);
}

void OrvAudioDevice::cancelAction(std::uint64_t identifier)
{
    m_sync.cancel(identifier, m_renderMutex, description(), m_counters.deadlineMisses);
}

int OrvAudioDevice::pendingActionCount() const { return m_sync.pending(m_renderMutex); }

void OrvAudioDevice::reapActions() { m_sync.reap(description(), m_counters.deadlineMisses); }

// Needs the sample rate as well as the time stamp, and hands over the late-start counter where
// cancelling, reaping and ending a bracket hand over the deadline-miss counter.
void OrvAudioDevice::runWaitingActions(const OrvAudioTimeStamp& timeStamp)
{
    m_sync.run(timeStamp, m_sampleRate, m_counters.lateStarts);
}

// ---------------------------------------------------------------- volumes

namespace {

// The logged line number is this helper's own, the same for every caller, so the operation name is
// what tells one failed setter from another.
void logMixerStatus(int status, const char* operation)
{
    if (status != 0) {
        OrvAudioLogStatus(status, QString::fromUtf8(operation), __LINE__);
    }
}

}  // namespace

void OrvAudioDevice::setMainVolume(float gain)
{
    if (m_routingMixer != nullptr) {
        logMixerStatus(SNQMatrixSetMainGain(m_routingMixer->matrix(), gain), "setMainVolume");
    }
}

void OrvAudioDevice::setInputVolume(float gain, std::uint32_t channel)
{
    if (m_routingMixer != nullptr) {
        logMixerStatus(SNQMatrixSetInputGain(m_routingMixer->matrix(), channel, gain), "setInputVolume");
    }
}

void OrvAudioDevice::setOutputVolume(float gain, std::uint32_t channel)
{
    if (m_routingMixer != nullptr) {
        logMixerStatus(SNQMatrixSetOutputGain(m_routingMixer->matrix(), channel, gain), "setOutputVolume");
    }
}

void OrvAudioDevice::setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output)
{
    if (m_routingMixer != nullptr) {
        // The crosspoint setter takes delay and gain together, so the current delay is read first
        // and passed back; a constant here would reset the delay at each volume change.
        SNQMatrix* matrix = m_routingMixer->matrix();
        const std::uint16_t delay = SNQMatrixGetCrosspointDelay(matrix, input, output);
        logMixerStatus(SNQMatrixSetCrosspoint(matrix, input, output, delay, gain), "setCrosspointVolume");
    }
}

void OrvAudioDevice::setVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    OrvMatrixVolumes::setVolume(*this, gain, row, column);
}

void OrvAudioDevice::setSilentCrosspoints()
{
    // The grid covers m_feedChannels inputs by routedOutputs() outputs, and the preset is skipped
    // unless the device is open and has a mixer.
    if (m_open && m_routingMixer != nullptr) {
        OrvMatrixVolumes::setSilentCrosspoints(*this, m_feedChannels, routedOutputs());
    }
}

void OrvAudioDevice::setSilentVolumes()
{
    if (m_open && m_routingMixer != nullptr) {
        OrvMatrixVolumes::setAllGains(*this, 0, m_feedChannels, routedOutputs());
    }
}

void OrvAudioDevice::setDefaultVolumes()
{
    if (m_open && m_routingMixer != nullptr) {
        OrvMatrixVolumes::setDefaultVolumes(*this, m_feedChannels, routedOutputs());
    }
}

float OrvAudioDevice::outPostAveragePowerAtChannel(std::uint32_t channel) const
{
    // A 0 here can mean either silence or no mixer; the caller cannot tell the two apart.
    return m_routingMixer != nullptr ? SNQMatrixGetPostAveragePowerLevel(m_routingMixer->matrix(), channel) : 0.0f;
}

float OrvAudioDevice::outPostPeakHoldLevelAtChannel(std::uint32_t channel) const
{
    return m_routingMixer != nullptr ? SNQMatrixGetPeakLevelForMetering(m_routingMixer->matrix(), channel) : 0.0f;
}
