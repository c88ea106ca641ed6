/*
 * Captures a device's input into a ring indexed by sample time and serves it back to a renderer by
 * sample time. Opening builds the ring and then starts the capture; from then on the device
 * delivers blocks that are stored under the exclusive lock, and the render callback fetches them
 * under a shared one. m_renderMutex guards the ring, the format and the last time stamp. Closing
 * stops the capture before the ring is dropped.
 */
#include "audio/file/AudioDeviceInputSource.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioDevice.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/patch/AudioInputPatch.h"

#include "log/TLog.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The status a device answers when it reports no buffer size.
constexpr std::int32_t invalidPropertySizeStatus = -10851;

// The cast is unchecked, so target must be the AudioDeviceInputSource pointer that
// registerRenderInfo stored.
std::int32_t renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t /*bus*/,
                         std::uint32_t frames, AudioBufferList* data)
{
    return static_cast<AudioDeviceInputSource*>(target)->render(flags, timeStamp, frames, data);
}

bool isOpenEntry(void* target) { return static_cast<AudioDeviceInputSource*>(target)->isOpen(); }

}  // namespace

std::shared_ptr<AudioDeviceInputSource> AudioDeviceInputSource::create(std::shared_ptr<OrvAudioDevice> device)
{
    if (device == nullptr) {
        return nullptr;
    }
    return std::make_shared<AudioDeviceInputSource>(std::move(device));
}

void AudioDeviceInputSource::installAsPatchInputs()
{
    AudioInputPatch::setInputSourceFactory(
        [](const std::shared_ptr<OrvAudioDevice>& device) -> std::shared_ptr<AudioInputSource> { return create(device); });
}

AudioDeviceInputSource::AudioDeviceInputSource(std::shared_ptr<OrvAudioDevice> device)
    : m_inputDevice(std::move(device))
{
}

// Does nothing for a source that is not open, since close tests m_open first.
AudioDeviceInputSource::~AudioDeviceInputSource() { close(); }

std::optional<OrvAudioStreamDescription> AudioDeviceInputSource::inputFormat() const
{
    const std::shared_lock lock(m_renderMutex);
    return m_inputFormat;
}

QString AudioDeviceInputSource::name() const
{
    return m_inputDevice != nullptr ? m_inputDevice->name() : QString();
}

void AudioDeviceInputSource::engage()
{
    // The count rises even when open fails, so each engage still needs its disengage. A later
    // engage tries again while the source is closed.
    if (m_engaged++ >= 0 && !isOpen()) {
        open();
    }
}

void AudioDeviceInputSource::disengage()
{
    // Only the last user closes: 2 goes to 1 and stays open, 1 goes to 0 and closes. A surplus
    // call would reach -1 and is set back to 0.
    if (m_engaged-- <= 1) {
        m_engaged = 0;
        if (isOpen()) {
            close();
        }
    }
}

void AudioDeviceInputSource::registerRenderInfo(OrvRenderInfo* info)
{
    if (info == nullptr) {
        return;
    }
    *info = OrvRenderInfo{};
    // A plain pointer that keeps nothing alive: the source must outlive the use of info.
    info->target = this;
    info->renderMethod = &renderEntry;
    info->isRenderingMethod = &isOpenEntry;
}

bool AudioDeviceInputSource::open()
{
    close();
    if (m_inputDevice == nullptr) {
        return false;
    }
    const QString deviceName = m_inputDevice->name();
    const std::uint32_t channels = m_inputDevice->inputChannels();
    const double rate = m_inputDevice->nominalSampleRate();
    if (channels == 0 || rate <= 0) {
        TLog::error(QStringLiteral("Error: %1 has no inputs to capture.").arg(deviceName));
        return false;
    }
    std::uint32_t safety = m_inputDevice->inputSafetyOffset();
    if (safety == 0) {
        // Falls back to 2.25 ms, rounded up: at 44100 Hz 99.225 becomes 100 frames.
        safety = std::uint32_t(std::ceil(rate * 0.00225));
    }
    const std::uint32_t bufferFrames = m_inputDevice->bufferSizeInFrames();
    if (bufferFrames == 0) {
        OrvAudioLogStatus(invalidPropertySizeStatus, QStringLiteral("bufferFrameSize"), __LINE__);
    }
    // Allocated before the lock is taken, so capture and render are held up only for the stores
    // below.
    auto ring = std::make_unique<OrvSampleTimeRing>(channels, bufferFrames + safety + ringSlackFrames);
    {
        const std::unique_lock lock(m_renderMutex);
        m_inputFormat = OrvAudioStreamDescription(rate, channels, false);
        m_ringBuffer = std::move(ring);
        m_inputSafetyFrames = safety;
        m_nominalRate = rate;
        m_receivingInput.store(false);
        m_observedRateScalar.store(1.0);
        m_currentSampleTime.store(0);
        m_lastCapture = {};
        m_inputBufferSizeFrames.store(bufferFrames);
    }
    QString error;
    // The ring must be in place first, because captured drops blocks without one. The lock is
    // already released here, as captured takes it too.
    if (!m_inputDevice->startCapture(this, &error)) {
        TLog::error(QStringLiteral("Error: the inputs of %1 could not be captured: %2").arg(deviceName, error));
        // close would return early, since m_open is still false.
        tearDown();
        return false;
    }
    m_open.store(true);
    if (AudioOutputDeviceDelegate* delegate = m_inputDevice->delegate()) {
        delegate->audioDeviceDidOpen(m_inputDevice.get());
    }
    return true;
}

void AudioDeviceInputSource::close()
{
    // The exchange lets one caller through when several close at once.
    if (!m_open.exchange(false)) {
        return;
    }
    // No capture runs once this returns, so the ring can go.
    m_inputDevice->stopCapture(this);
    tearDown();
    if (AudioOutputDeviceDelegate* delegate = m_inputDevice->delegate()) {
        delegate->audioDeviceDidClose(m_inputDevice.get());
    }
}

void AudioDeviceInputSource::tearDown()
{
    // Waits for a running fetch to finish; later ones find no ring and give silence.
    const std::unique_lock lock(m_renderMutex);
    m_inputFormat.reset();
    m_ringBuffer.reset();
    m_receivingInput.store(false);
    m_inputBufferSizeFrames.store(0);
    m_observedRateScalar.store(1.0);
    m_currentSampleTime.store(0);
    m_lastCapture = {};
}

bool AudioDeviceInputSource::timeBounds(std::int64_t* start, std::int64_t* end) const
{
    const std::shared_lock lock(m_renderMutex);
    if (m_ringBuffer == nullptr) {
        return false;
    }
    *start = m_ringBuffer->startTime();
    *end = m_ringBuffer->endTime();
    return true;
}

std::optional<std::uint64_t> AudioDeviceInputSource::hostTimeAtSampleTime(double sampleTime)
{
    const std::shared_lock lock(m_renderMutex);
    if (m_ringBuffer == nullptr || m_lastCapture.hostTime == 0) {
        return std::nullopt;
    }
    // Prefers the measured frame length over the nominal one. At 48000 Hz nominal a frame is about
    // 20833 ns, so 480 frames past the last capture is 10 ms later.
    const double nanosPerFrame =
        m_lastCapture.hostNanosPerFrame > 0 ? m_lastCapture.hostNanosPerFrame : (m_nominalRate > 0 ? 1e9 / m_nominalRate : 0);
    if (nanosPerFrame <= 0) {
        return std::nullopt;
    }
    const double at = double(m_lastCapture.hostTime) + (sampleTime - m_lastCapture.sampleTime) * nanosPerFrame;
    // Written negated so that NaN is refused along with zero and negative times, which have no
    // valid unsigned value.
    if (!(at > 0)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(at);
}

void AudioDeviceInputSource::captured(std::uint32_t* /*flags*/, const OrvAudioTimeStamp* timeStamp,
                                      std::uint32_t frames, const AudioBufferList* inputs)
{
    if (frames == 0 || m_applicationIsTerminating.load()) {
        return;
    }
    // Held only by a fetch or by open and close for a few stores: never for long.
    const std::unique_lock lock(m_renderMutex);
    if (m_ringBuffer == nullptr) {
        return;
    }
    m_receivingInput.store(true);
    if (timeStamp->hostNanosPerFrame > 0 && m_nominalRate > 0) {
        // Above 1 the device runs slower than nominal: 20854 ns per frame at 48000 Hz gives about
        // 1.001.
        m_observedRateScalar.store(timeStamp->hostNanosPerFrame * m_nominalRate / 1e9);
    }
    // Floored as in render, so both map a fractional time to the same frame.
    m_ringBuffer->store(inputs, frames, std::int64_t(std::floor(timeStamp->sampleTime)));
    m_lastCapture = *timeStamp;
    const double start = double(m_ringBuffer->startTime());
    const double end = double(m_ringBuffer->endTime());
    // Stays the safety offset behind the newest frame but not before the oldest. With start 0 and
    // an offset of 100, end 1024 gives 924 and end 64 gives 0.
    m_currentSampleTime.store(std::max(end - m_inputSafetyFrames, start));
}

std::int32_t AudioDeviceInputSource::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                            std::uint32_t frames, AudioBufferList* data)
{
    if (frames == 0) {
        return 0;
    }
    // Never waits: if the exclusive lock is held, this block is flagged silence and still reports
    // success.
    std::shared_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        OrvAudioBufferListClear(data, 0, frames);
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    // Open but nothing arrived yet (or closed): silence, which is no miss.
    if (m_ringBuffer == nullptr || !m_receivingInput.load()) {
        OrvAudioBufferListClearWholeBuffer(data);
        return 0;
    }
    if (!m_ringBuffer->fetch(data, frames, std::int64_t(std::floor(timeStamp->sampleTime)))) {
        OrvAudioBufferListClearWholeBuffer(data);
        // The nonzero status tells a missed range apart from the silent cases above, which return
        // 0.
        return statusRangeUnavailable;
    }
    return 0;
}
