#include "audio/engine/OrvAudioDevice.h"

#include "audio/engine/OrvAudioStatus.h"

#include "log/TLog.h"

#include <cmath>

void OrvAudioDevice::startSyncedActions() { m_sync.start(description()); }

void OrvAudioDevice::endSyncedActions()
{
    OrvActionInfo* collected = nullptr;
    if (!m_sync.end(&collected)) {
        return;
    }
    const std::lock_guard lock(m_renderMutex);
    reapActions();
    m_sync.release(collected, m_open);
}

std::uint64_t OrvAudioDevice::performAction(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy)
{
    return m_sync.perform(action, object, allowedBy);
}

void OrvAudioDevice::cancelAction(std::uint64_t identifier)
{
    if (identifier == 0) {
        return;
    }
    m_sync.cancelCollected(identifier);
    const std::lock_guard lock(m_renderMutex);
    m_sync.cancelReleased(identifier);
    reapActions();
}

int OrvAudioDevice::pendingActionCount() const
{
    const int collected = m_sync.pendingCollected();
    const std::lock_guard lock(m_renderMutex);
    return collected + m_sync.pendingReleased();
}

void OrvAudioDevice::reapActions() { m_sync.reap(description(), m_counters.deadlineMisses); }

void OrvAudioDevice::runWaitingActions(const OrvAudioTimeStamp& timeStamp)
{
    m_sync.run(timeStamp, m_sampleRate, m_counters.lateStarts);
}

// ---------------------------------------------------------------- volumes

namespace {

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
        SNQMatrix* matrix = m_routingMixer->matrix();
        const std::uint16_t delay = SNQMatrixGetCrosspointDelay(matrix, input, output);
        logMixerStatus(SNQMatrixSetCrosspoint(matrix, input, output, delay, gain), "setCrosspointVolume");
    }
}

void OrvAudioDevice::setVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    if (row == 0 && column == 0) {
        setMainVolume(gain);
    } else if (row == 0) {
        setOutputVolume(gain, column - 1);
    } else if (column == 0) {
        setInputVolume(gain, row - 1);
    } else {
        setCrosspointVolume(gain, row - 1, column - 1);
    }
}

void OrvAudioDevice::setSilentCrosspoints()
{
    if (!m_open || m_routingMixer == nullptr) {
        return;
    }
    for (std::uint32_t i = 0; i < m_feedChannels; ++i) {
        for (std::uint32_t o = 0; o < routedOutputs(); ++o) {
            setCrosspointVolume(0, i, o);
        }
    }
}

void OrvAudioDevice::setSilentVolumes()
{
    if (!m_open || m_routingMixer == nullptr) {
        return;
    }
    setMainVolume(0);
    for (std::uint32_t i = 0; i < m_feedChannels; ++i) {
        setInputVolume(0, i);
    }
    for (std::uint32_t o = 0; o < routedOutputs(); ++o) {
        setOutputVolume(0, o);
    }
    setSilentCrosspoints();
}

void OrvAudioDevice::setDefaultVolumes()
{
    if (!m_open || m_routingMixer == nullptr) {
        return;
    }
    setMainVolume(1);
    for (std::uint32_t i = 0; i < m_feedChannels; ++i) {
        setInputVolume(1, i);
    }
    for (std::uint32_t o = 0; o < routedOutputs(); ++o) {
        setOutputVolume(1, o);
    }
    setSilentCrosspoints();
    for (std::uint32_t k = 0; k < m_feedChannels && k < routedOutputs(); ++k) {
        setCrosspointVolume(1, k, k);
    }
}

float OrvAudioDevice::outPostAveragePowerAtChannel(std::uint32_t channel) const
{
    return m_routingMixer != nullptr ? SNQMatrixGetPostAveragePowerLevel(m_routingMixer->matrix(), channel) : 0.0f;
}

float OrvAudioDevice::outPostPeakHoldLevelAtChannel(std::uint32_t channel) const
{
    return m_routingMixer != nullptr ? SNQMatrixGetPeakLevelForMetering(m_routingMixer->matrix(), channel) : 0.0f;
}
