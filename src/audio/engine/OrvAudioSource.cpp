#include "audio/engine/OrvAudioSource.h"

#include "audio/engine/OrvAudioStatus.h"

#include "core/OrvEnvironment.h"
#include "log/TLog.h"

#include <algorithm>
#include <cmath>

namespace {

std::int32_t renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                         std::uint32_t frames)
{
    return static_cast<OrvAudioSource*>(target)->render(flags, timeStamp, frames);
}

std::int32_t mixEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                      AudioBufferList* to)
{
    return static_cast<OrvAudioSource*>(target)->mix(flags, timeStamp, frames, to);
}

}  // namespace

OrvAudioSource::OrvAudioSource() = default;

OrvAudioSource::~OrvAudioSource()
{
    if (m_device != nullptr) {
        m_device->cancelAction(m_lastSyncedActionIdentifier);
    }
    setDevice(nullptr);
    destroyStream();
}

void OrvAudioSource::setDevice(std::shared_ptr<AudioOutputDevice> device)
{
    if (device == m_device) {
        return;
    }
    const bool wasLoaded = m_isLoaded;
    setIsLoaded(false);
    if (m_device != nullptr) {
        m_device->cancelAction(m_lastSyncedActionIdentifier);
        m_lastSyncedActionIdentifier = 0;
        m_device->disengage();
    }
    m_device = std::move(device);
    if (m_device != nullptr) {
        m_device->engage();
    }
    if (wasLoaded) {
        setIsLoaded(true);
    }
}

void OrvAudioSource::setIsLoaded(bool loaded)
{
    if (loaded == m_isLoaded) {
        return;
    }
    if (loaded) {
        if (m_device == nullptr) {
            if (OrvEnvironment::logLevel() > 0) {
                TLog::error(QStringLiteral("Error: unable to load: %1.").arg(QStringLiteral("Output device is missing")));
            }
            return;
        }
        if (!m_device->attachAudio(this)) {
            TLog::error(
                QStringLiteral("Error: %1 unable to load because it could not attach to the device.").arg(description()));
            return;
        }
    } else {
        hardStop();
        if (m_device != nullptr) {
            m_device->detachAudio(this);
        }
    }
    m_isLoaded = loaded;
    updateStream();
}

void OrvAudioSource::destroyStream()
{
    const std::lock_guard lock(m_renderMutex);
    m_validStream = false;
    clearAudioDataSource();
    m_manualRoutingMixer.reset();
    m_mixerInChannels = 0;
    m_mixerOutChannels = 0;
    OrvAudioBufferListDispose(m_processedBufferList);
    m_processedBufferList = nullptr;
    m_streamFormat = {};
    m_nominalSampleRate = 0;
}

void OrvAudioSource::updateStream()
{
    destroyStream();
    if (!m_isLoaded || m_device == nullptr) {
        return;
    }
    const OrvAudioStreamDescription feed = m_device->feedFormat();
    const std::uint32_t frames = m_device->bufferSizeInFrames();
    const std::uint32_t channels = streamChannels();
    if (feed.channels() == 0 || feed.sampleRate() <= 0 || frames == 0 || channels == 0) {
        return;
    }
    auto mixer = std::make_unique<Sondrel>(channels, feed.channels(), frames);
    AudioBufferList* processed = mixer->matrix() != nullptr ? OrvAudioBufferListNew(channels, frames, false) : nullptr;
    if (processed == nullptr) {
        return;
    }
    const std::lock_guard lock(m_renderMutex);
    m_streamFormat = OrvAudioStreamDescription(feed.sampleRate(), channels);
    m_nominalSampleRate = feed.sampleRate();
    m_processedBufferList = processed;
    m_manualRoutingMixer = std::move(mixer);
    m_mixerInChannels = channels;
    m_mixerOutChannels = feed.channels();
    m_validStream = true;
    configureAudioDataSource();
    setDefaultVolumes();
    // Nothing has played through the new routing yet: no ramp from silence.
    flashAllVolumes();
}

// ---------------------------------------------------------------- volumes

void OrvAudioSource::setVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    if (!m_validStream || m_manualRoutingMixer == nullptr) {
        return;
    }
    SNQMatrix* matrix = m_manualRoutingMixer->matrix();
    int status = 0;
    if (row == 0 && column == 0) {
        status = SNQMatrixSetMainGain(matrix, gain);
    } else if (row == 0) {
        status = column - 1 < m_mixerOutChannels ? SNQMatrixSetOutputGain(matrix, column - 1, gain) : 0;
    } else if (column == 0) {
        status = row - 1 < m_mixerInChannels ? SNQMatrixSetInputGain(matrix, row - 1, gain) : 0;
    } else if (row - 1 < m_mixerInChannels && column - 1 < m_mixerOutChannels) {
        status = SNQMatrixSetCrosspoint(matrix, row - 1, column - 1,
                                        SNQMatrixGetCrosspointDelay(matrix, row - 1, column - 1), gain);
    }
    if (status != 0) {
        OrvAudioLogStatus(status, QStringLiteral("setVolume"), __LINE__);
    }
}

void OrvAudioSource::setDefaultVolumes()
{
    if (!m_validStream || m_manualRoutingMixer == nullptr) {
        TLog::log(QStringLiteral(
            "Warning: OrvAudioSource could not set default volumes because there was no valid stream."));
        return;
    }
    SNQMatrix* matrix = m_manualRoutingMixer->matrix();
    SNQMatrixSetMainGain(matrix, 1);
    for (std::uint32_t i = 0; i < m_mixerInChannels; ++i) {
        SNQMatrixSetInputGain(matrix, i, 1);
    }
    for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
        SNQMatrixSetOutputGain(matrix, o, 1);
    }
    for (std::uint32_t k = 0; k < m_mixerInChannels && k < m_mixerOutChannels; ++k) {
        SNQMatrixSetCrosspoint(matrix, k, k, SNQMatrixGetCrosspointDelay(matrix, k, k), 1);
    }
}

void OrvAudioSource::setSilentVolumes()
{
    if (!m_validStream || m_manualRoutingMixer == nullptr) {
        return;
    }
    SNQMatrix* matrix = m_manualRoutingMixer->matrix();
    SNQMatrixSetMainGain(matrix, 0);
    for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
        SNQMatrixSetOutputGain(matrix, o, 0);
    }
    for (std::uint32_t i = 0; i < m_mixerInChannels; ++i) {
        SNQMatrixSetInputGain(matrix, i, 0);
        for (std::uint32_t o = 0; o < m_mixerOutChannels; ++o) {
            SNQMatrixSetCrosspoint(matrix, i, o, SNQMatrixGetCrosspointDelay(matrix, i, o), 0);
        }
    }
}

void OrvAudioSource::flashAllVolumes()
{
    if (m_manualRoutingMixer != nullptr) {
        SNQMatrixAdvanceSettings(m_manualRoutingMixer->matrix());
    }
}

// ---------------------------------------------------------------- transport

void OrvAudioSource::request(OrvActionMethod action, OrvAllowedByMethod allowedBy)
{
    m_device->cancelAction(m_lastSyncedActionIdentifier);
    m_lastSyncedActionIdentifier = 0;
    m_lastSyncedActionIdentifier = m_device->performAction(action, this, allowedBy);
}

void OrvAudioSource::playFromHostTime(std::uint64_t hostTime)
{
    if (m_device == nullptr) {
        TLog::error(QStringLiteral("Error: Could not play %1; no audio device.").arg(description()));
        return;
    }
    if (isPlayingNowOrSoon()) {
        return;
    }
    setIsLoaded(true);
    if (!m_isLoaded) {
        TLog::error(QStringLiteral("Error: Could not play %1; unable to load.").arg(description()));
        return;
    }
    if (!m_validStream) {
        TLog::error(QStringLiteral("Error: Could not play %1; no valid stream.").arg(description()));
        return;
    }
    {
        const std::lock_guard lock(m_renderMutex);
        m_isPlayingNowOrSoon.store(true);
        m_isPlaying.store(false);
        m_hardStopped.store(false);
        m_anchorToStartHostTime.store(hostTime != 0);
        m_startHostTime.store(hostTime);
        m_lastRenderHostTime = 0;
        m_lastRenderSampleTime = -1;
        m_elapsedRenderFrames += m_lastRenderFrames;
        m_lastRenderFrames = 0;
        m_elapsedRenderSampleTime = 0;
        m_startedAtFrame.store(-1);
    }
    request(&OrvAudioSource::performPlay, &OrvAudioSource::readyToPlay);
}

void OrvAudioSource::stop()
{
    if (m_device != nullptr) {
        request(&OrvAudioSource::performStop, nullptr);
    }
}

void OrvAudioSource::hardStop()
{
    if (m_device != nullptr) {
        request(&OrvAudioSource::performHardStop, nullptr);
    }
}

bool OrvAudioSource::readyToPlay(void* source) { return static_cast<OrvAudioSource*>(source)->isReadyToPlay(); }

void OrvAudioSource::performPlay(void* source)
{
    auto* self = static_cast<OrvAudioSource*>(source);
    self->m_hasRenderedSourceFrames.store(false);
    self->m_isPlayingNowOrSoon.store(true);
    self->m_isPlaying.store(true);
}

void OrvAudioSource::stopped()
{
    m_isPlayingNowOrSoon.store(false);
    m_isPlaying.store(false);
    m_anchorToStartHostTime.store(false);
    m_startHostTime.store(0);
}

void OrvAudioSource::finishedPlayingMaterial() { stopped(); }

void OrvAudioSource::performStop(void* source) { static_cast<OrvAudioSource*>(source)->stopped(); }

void OrvAudioSource::performHardStop(void* source)
{
    auto* self = static_cast<OrvAudioSource*>(source);
    self->m_hardStopped.store(true);
    self->stopped();
}

// ---------------------------------------------------------------- render passes

void OrvAudioSource::registerObjectRenderInfo(OrvRenderInfo* info)
{
    *info = OrvRenderInfo{};
    info->target = this;
    info->objectRenderMethod = &renderEntry;
    info->objectMixMethod = &mixEntry;
}

std::int32_t OrvAudioSource::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames)
{
    if (!m_validStream || m_hardStopped.load()) {
        return 0;
    }
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_processedBufferList == nullptr) {
        // The stream is being rebuilt: this block is silence.
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    const bool playing = m_isPlaying.load();
    if (playing) {
        if (m_startHostTime.load() == 0) {
            // An unanchored start begins with the first block rendered.
            m_startHostTime.store(timeStamp->hostTime);
            m_elapsedRenderSampleTime = 0;
        } else if (m_lastRenderSampleTime >= 0 && timeStamp->sampleTime > m_lastRenderSampleTime) {
            m_elapsedRenderSampleTime += static_cast<std::uint64_t>(timeStamp->sampleTime - m_lastRenderSampleTime);
        }
    }
    m_elapsedRenderFrames += m_lastRenderFrames;
    m_lastRenderFrames = 0;
    m_lastRenderSampleTime = timeStamp->sampleTime;
    m_lastRenderHostTime = timeStamp->hostTime;
    m_lastRenderNanosPerFrame = timeStamp->hostNanosPerFrame;

    OrvAudioBufferListClearWholeBuffer(m_processedBufferList);
    m_processedBufferIsValid = true;
    if (OrvAudioBufferListFrameCount(m_processedBufferList) < frames) {
        *flags |= OrvRenderFlagRenderError;
        m_renderFailures.fetch_add(1, std::memory_order_relaxed);
        m_processedBufferIsValid = false;
        return static_cast<std::int32_t>(OrvRenderFlagRenderError);
    }
    // No effects yet: the chain is the final render itself.
    const std::int32_t status = finalRender(flags, timeStamp, 0, frames, m_processedBufferList);
    if (status != 0) {
        m_renderFailures.fetch_add(1, std::memory_order_relaxed);
    }
    if (OrvRenderFlagsSkipBlock(*flags)) {
        m_processedBufferIsValid = false;
    }
    return status;
}

std::int32_t OrvAudioSource::mix(std::uint32_t* flags, const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t /*frames*/,
                                 AudioBufferList* to)
{
    if (!m_validStream || m_hardStopped.load()) {
        return 0;
    }
    std::unique_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock() || !m_processedBufferIsValid || m_manualRoutingMixer == nullptr) {
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    return SNQMatrixProcess(m_manualRoutingMixer->matrix(), m_processedBufferList, to);
}

std::int32_t OrvAudioSource::finalRender(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                         std::uint32_t frames, AudioBufferList* data)
{
    if (!m_isPlaying.load() || m_hardStopped.load()) {
        OrvAudioBufferListClear(data, 0, frames);
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    std::uint64_t skip = 0;
    std::uint32_t offset = 0;
    if (m_anchorToStartHostTime.load()) {
        const std::uint64_t start = m_startHostTime.load();
        const std::uint64_t blockHost = m_lastRenderHostTime;
        if (start <= blockHost) {
            // Late: begin with what would already have played dropped.
            const double lateSeconds = double(blockHost - start) / 1e9;
            skip = static_cast<std::uint64_t>(m_nominalSampleRate * lateSeconds);
            if (skip > 0) {
                m_lateStarts.fetch_add(1, std::memory_order_relaxed);
                m_droppedFrames.fetch_add(skip, std::memory_order_relaxed);
            }
            m_elapsedRenderSampleTime += skip;
        } else {
            // Early: silence up to the sample the start time falls on. The host
            // nanoseconds per frame come from the server's clock for this cycle.
            const double nanosPerFrame =
                m_lastRenderNanosPerFrame > 0 ? m_lastRenderNanosPerFrame : 1e9 / m_nominalSampleRate;
            const double ahead = std::llround(double(start - blockHost) / nanosPerFrame);
            if (ahead >= double(frames)) {
                OrvAudioBufferListClear(data, 0, frames);
                *flags |= OrvRenderFlagOutputIsSilence;
                return 0;  // still anchored: the start falls in a later block
            }
            offset = static_cast<std::uint32_t>(ahead);
            OrvAudioBufferListClear(data, 0, offset);
        }
        m_anchorToStartHostTime.store(false);
    }
    if (!m_hasRenderedSourceFrames.load()) {
        m_startedAtFrame.store(static_cast<std::int64_t>(timeStamp->sampleTime) + offset);
    }
    m_lastRenderFrames += (frames - offset) + skip;
    renderTo(data, timeStamp, bus, frames - offset, skip, offset, flags);
    m_hasRenderedSourceFrames.store(true);
    return 0;
}

void OrvAudioSource::renderTo(AudioBufferList* list, const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t /*bus*/,
                              std::uint32_t frameCount, std::uint64_t /*skipping*/, std::uint32_t offset,
                              std::uint32_t* /*flags*/)
{
    OrvAudioBufferListClear(list, offset, frameCount);
}

void OrvAudioSource::reportRenderFailures()
{
    const std::uint64_t late = m_lateStarts.load();
    if (late > m_reportedLateStarts && OrvEnvironment::logLevel() >= 3) {
        TLog::log(QStringLiteral("%1 started late %2 times, dropping %3 frames in all to keep its start time")
                      .arg(description())
                      .arg(late - m_reportedLateStarts)
                      .arg(m_droppedFrames.load()));
    }
    m_reportedLateStarts = late;
    const std::uint64_t failures = m_renderFailures.load();
    if (failures > m_reportedFailures) {
        TLog::error(QStringLiteral("Error: %1 failed to render %2 blocks").arg(description()).arg(failures - m_reportedFailures));
        m_reportedFailures = failures;
    }
}
