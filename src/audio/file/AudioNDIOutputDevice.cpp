/*
 * Mixes attached audio objects into blocks of planar float samples and sends them through an NDI
 * sender. Opening builds a mixer and its buffers from the destination's rate, channels and block
 * size; each ndiRenderAudio call then runs the synced actions, mixes slice by slice and sends the
 * gathered planes. The send lock is taken before the render lock: the first covers the planes
 * until the send has read them, the second what the mix uses. During a rebuild the attached slots
 * are kept across close and open, and the delegate hears nothing.
 */
#include "audio/file/AudioNDIOutputDevice.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioStatus.h"
#include "audio/engine/OrvMatrixVolumes.h"
#include "audio/engine/OrvRenderThread.h"

#include "log/TLog.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The mixer renders at most this many frames at once when the destination names no
// block size.
constexpr std::uint32_t defaultFramesPerSlice = 1024;

QString describe(const OrvAudioAttachable* object)
{
    return object != nullptr ? object->description() : QStringLiteral("(null)");
}

}  // namespace

std::shared_ptr<AudioNDIOutputDevice> AudioNDIOutputDevice::create(
    std::shared_ptr<OrvVideoOutputDestinationNDI> destination)
{
    if (destination == nullptr) {
        return nullptr;
    }
    return std::shared_ptr<AudioNDIOutputDevice>(new AudioNDIOutputDevice(std::move(destination)));
}

std::shared_ptr<AudioNDIOutputDevice> AudioNDIOutputDevice::createIfAvailable(
    std::shared_ptr<OrvVideoOutputDestinationNDI> destination)
{
    if (OrvNDIRuntime::load() == nullptr) {
        return nullptr;
    }
    return create(std::move(destination));
}

AudioNDIOutputDevice::AudioNDIOutputDevice(std::shared_ptr<OrvVideoOutputDestinationNDI> destination)
    : m_destination(std::move(destination)), m_deviceUID(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      m_name(m_destination->name()), m_outputChannels(m_destination->audioChannels())
{
}

AudioNDIOutputDevice::~AudioNDIOutputDevice()
{
    // The delegate goes first, so close cannot call out with a half-destroyed device; with the
    // rebuilding flag down, close also releases the slots instead of keeping them for a reopen.
    m_rebuildingStream = false;
    m_delegate = nullptr;
    close();
}

std::uint32_t AudioNDIOutputDevice::bufferSizeInFrames() const { return m_destination->audioBufferSize(); }

void AudioNDIOutputDevice::engage()
{
    if (m_engaged++ >= 0 && !isOpen()) {
        open();
    }
}

void AudioNDIOutputDevice::disengage()
{
    if (m_engaged-- <= 1) {
        m_engaged = 0;
        if (isOpen()) {
            close();
        }
    }
}

// ---------------------------------------------------------------- open and close

bool AudioNDIOutputDevice::open()
{
    close();
    // Each failure below returns before m_senderProxy is set, and a null m_senderProxy is what
    // close takes for closed.
    auto sender = m_destination->enableNDISender();
    if (sender == nullptr || sender->runtime() == nullptr) {
        TLog::error(QStringLiteral("Error: %1 has no NDI sender to send its audio with").arg(m_name));
        return false;
    }
    const double rate = m_destination->audioSampleRate();
    const std::uint32_t outputs = std::min(m_destination->audioChannels(), feedChannelCount);
    if (outputs == 0 || rate <= 0) {
        TLog::error(QStringLiteral("Error: %1 has no audio channels to send").arg(m_name));
        return false;
    }
    const std::uint32_t blockSize = m_destination->audioBufferSize();
    // A block size of 0 counts as none named. The mixer's own limit caps a slice; longer blocks
    // are split in ndiRenderAudio, so a large destination block is no reason to fail.
    m_maxFramesPerSlice = std::min<std::uint32_t>(blockSize > 0 ? blockSize : defaultFramesPerSlice,
                                                  std::uint32_t(SNQ_MAX_BLOCK_SIZE));
    auto mixer = std::make_unique<Sondrel>(feedChannelCount, outputs, m_maxFramesPerSlice);
    if (mixer->matrix() == nullptr) {
        TLog::error(QStringLiteral("Error: %1 cannot mix blocks of %2 frames").arg(m_name).arg(m_maxFramesPerSlice));
        return false;
    }
    m_sourceBufferList = OrvAudioBufferListNew(feedChannelCount, m_maxFramesPerSlice, false);
    m_feedBufferList = OrvAudioBufferListNew(feedChannelCount, m_maxFramesPerSlice, false);
    m_outputBufferList = OrvAudioBufferListNew(outputs, m_maxFramesPerSlice, false);
    if (m_sourceBufferList == nullptr || m_feedBufferList == nullptr || m_outputBufferList == nullptr) {
        TLog::error(QStringLiteral("Error: %1 could not allocate its mix buffers").arg(m_name));
        freeBuffers();
        return false;
    }
    {
        const std::lock_guard sendLock(m_sendMutex);
        // Room for a full destination block even when slices are shorter: 2 outputs with blocks of
        // 1600 frames take 3200 floats. Sizing it here spares the render call an allocation for
        // blocks of that length.
        m_planes.assign(std::size_t(outputs) * std::max(blockSize, m_maxFramesPerSlice), 0.0f);
    }
    m_senderProxy = std::move(sender);
    m_name = m_senderProxy->name().isEmpty() ? m_destination->name() : m_senderProxy->name();
    m_outputChannels = outputs;
    m_destinationStreamDescription = OrvAudioStreamDescription(rate, outputs, false);
    m_mixerStreamDescription = OrvAudioStreamDescription(rate, feedChannelCount, false);
    m_inputLevels.assign(feedChannelCount, 0.0f);
    m_outputLevels.assign(outputs, 0.0f);
    m_crosspointLevels.assign(std::size_t(feedChannelCount) * outputs, 0.0f);
    {
        const std::lock_guard lock(m_renderMutex);
        m_mixer = std::move(mixer);
        // On a rebuild the slots are left as they are, so attached objects need not attach again.
        if (!m_rebuildingStream) {
            m_slots.reset();
        }
        m_isFullyOpen = true;
    }
    // Comes after the mixer is in place, because the gain setters do nothing without one. It runs
    // on a rebuild too, so gains return to the defaults.
    setDefaultVolumes();
    // Nothing plays yet: the first block starts at the default gains.
    SNQMatrixAdvanceSettings(m_mixer->matrix());
    if (!m_rebuildingStream && m_delegate != nullptr) {
        m_delegate->audioDeviceDidOpen(this);
    }
    return true;
}

void AudioNDIOutputDevice::close()
{
    if (m_senderProxy == nullptr) {
        return;
    }
    {
        // Same order as in ndiRenderAudio; the reverse could deadlock with a block under way. The
        // send lock makes this wait until a send in progress has finished with m_planes and the
        // sender, which the render lock does not cover.
        const std::lock_guard sendLock(m_sendMutex);
        const std::lock_guard lock(m_renderMutex);
        m_isFullyOpen = false;
        m_senderProxy.reset();
        m_mixer.reset();
        m_mixerStreamDescription = OrvAudioStreamDescription();
        freeBuffers();
        m_planes.clear();
        m_planes.shrink_to_fit();
        if (!m_rebuildingStream) {
            m_slots.release();
            m_sync.clearCollected();
            m_sync.clearReleased();
        }
    }
    // Told after both locks are released, so a delegate that calls back into the device does not
    // meet a lock this thread holds.
    if (!m_rebuildingStream && m_delegate != nullptr) {
        m_delegate->audioDeviceDidClose(this);
    }
}

void AudioNDIOutputDevice::freeBuffers()
{
    for (AudioBufferList** list : {&m_sourceBufferList, &m_feedBufferList, &m_outputBufferList}) {
        OrvAudioBufferListDispose(*list);
        *list = nullptr;
    }
}

// ---------------------------------------------------------------- attaching

bool AudioNDIOutputDevice::attachAudio(OrvAudioAttachable* object)
{
    if (!isOpen()) {
        TLog::error(QStringLiteral("Error: %1 is not open, so it can't attach %2").arg(description(), describe(object)));
        return false;
    }
    // The object must name this device already, since attaching does not set that: assign first,
    // attach second.
    if (object == nullptr || object->attachedDevice() != this) {
        TLog::error(QStringLiteral("Error: %1 is not the assigned device for %2").arg(description(), describe(object)));
        return false;
    }
    return m_slots.attachObject(object, description(), m_renderMutex);
}

void AudioNDIOutputDevice::detachAudio(OrvAudioAttachable* object)
{
    if (object == nullptr || !isOpen()) {
        return;
    }
    m_slots.detachObject(object, description(), m_renderMutex);
}

void AudioNDIOutputDevice::refreshUsedBusList()
{
    const std::lock_guard lock(m_renderMutex);
    m_slots.refreshUsedList();
}

// ---------------------------------------------------------------- synced actions

void AudioNDIOutputDevice::startSyncedActions() { m_sync.start(description()); }

void AudioNDIOutputDevice::endSyncedActions()
{
    m_sync.endBracket(m_renderMutex, m_isFullyOpen, description(), m_deadlineMisses);
}

std::uint64_t AudioNDIOutputDevice::performAction(OrvActionMethod action, void* object, OrvAllowedByMethod allowedBy)
{
    return m_sync.perform(action, object, allowedBy);
}

void AudioNDIOutputDevice::cancelAction(std::uint64_t identifier)
{
    m_sync.cancel(identifier, m_renderMutex, description(), m_deadlineMisses);
}

int AudioNDIOutputDevice::pendingActionCount() const { return m_sync.pending(m_renderMutex); }

// ---------------------------------------------------------------- volumes

bool AudioNDIOutputDevice::logMixerStatus(int status, const char* operation, int line) const
{
    if (status != 0) {
        OrvAudioLogStatus(status, QString::fromUtf8(operation), line);
    }
    return status == 0;
}

void AudioNDIOutputDevice::setMainVolume(float gain)
{
    if (m_mixer != nullptr && logMixerStatus(SNQMatrixSetMainGain(m_mixer->matrix(), gain), "setMainVolume", __LINE__)) {
        m_mainLevel = gain;
    }
}

void AudioNDIOutputDevice::setInputVolume(float gain, std::uint32_t channel)
{
    // The mixer judges the channel first; the array is indexed only after it answered 0, so a
    // channel it refuses is never used as an index.
    if (m_mixer != nullptr
        && logMixerStatus(SNQMatrixSetInputGain(m_mixer->matrix(), channel, gain), "setInputVolume", __LINE__)) {
        m_inputLevels[channel] = gain;
    }
}

void AudioNDIOutputDevice::setOutputVolume(float gain, std::uint32_t channel)
{
    if (m_mixer != nullptr
        && logMixerStatus(SNQMatrixSetOutputGain(m_mixer->matrix(), channel, gain), "setOutputVolume", __LINE__)) {
        m_outputLevels[channel] = gain;
    }
}

void AudioNDIOutputDevice::setCrosspointVolume(float gain, std::uint32_t input, std::uint32_t output)
{
    if (m_mixer == nullptr) {
        return;
    }
    const int status = SNQMatrixSetCrosspoint(m_mixer->matrix(), input, output, 0, gain);
    if (status != 0) {
        TLog::error(QStringLiteral("Error: %1 [%2] %3 | %4 [line %5]\n")
                        .arg(status)
                        .arg(OrvAudioFourCharacters(status), QStringLiteral("input=%1, output=%2").arg(input).arg(output),
                             QStringLiteral("setCrosspointVolume"))
                        .arg(__LINE__));
        return;
    }
    // Ordered by input, then output: with 2 outputs, input 3 and output 1 land at 3 * 2 + 1 = 7.
    // volumesAsString reads with the same formula.
    m_crosspointLevels[std::size_t(input) * m_outputChannels + output] = gain;
}

void AudioNDIOutputDevice::setVolume(float gain, std::uint32_t row, std::uint32_t column)
{
    OrvMatrixVolumes::setVolume(*this, gain, row, column);
}

void AudioNDIOutputDevice::setSilentCrosspoints()
{
    if (isOpen()) {
        OrvMatrixVolumes::setSilentCrosspoints(*this, feedChannelCount, m_outputChannels);
    }
}

void AudioNDIOutputDevice::setSilentVolumes()
{
    if (isOpen()) {
        OrvMatrixVolumes::setAllGains(*this, 0, feedChannelCount, m_outputChannels);
    }
}

void AudioNDIOutputDevice::setDefaultVolumes()
{
    if (isOpen()) {
        OrvMatrixVolumes::setDefaultVolumes(*this, feedChannelCount, m_outputChannels);
    }
}

// Builds a text table from the noted levels, not from the mixer: one row per input with its gain
// and then its crosspoints, and a last row of output gains. A closed device gives a single line
// break.
QString AudioNDIOutputDevice::volumesAsString() const
{
    QString text = QStringLiteral("\n");
    if (!isOpen()) {
        return text;
    }
    const auto level = [](float value) { return QString::asprintf("%.3f", double(value)); };
    text += QStringLiteral("\tInput Channels = %1, Output Channels = %2\n").arg(feedChannelCount).arg(m_outputChannels);
    text += QStringLiteral("\tGlobal Volume: %1\n").arg(level(m_mainLevel));
    for (std::uint32_t i = 0; i < feedChannelCount; ++i) {
        text += QStringLiteral("\t%1   ").arg(level(m_inputLevels[i]));
        for (std::uint32_t o = 0; o < m_outputChannels; ++o) {
            text += QStringLiteral("(%1) ").arg(level(m_crosspointLevels[std::size_t(i) * m_outputChannels + o]));
        }
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("\t        ");
    for (std::uint32_t o = 0; o < m_outputChannels; ++o) {
        text += QStringLiteral(" %1  ").arg(level(m_outputLevels[o]));
    }
    text += QLatin1Char('\n');
    return text;
}

void AudioNDIOutputDevice::printVolumes() const
{
    std::fputs(volumesAsString().toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// ---------------------------------------------------------------- rendering

std::int32_t AudioNDIOutputDevice::mixerRenderCallback(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                                       std::uint32_t /*bus*/, std::uint32_t frames,
                                                       AudioBufferList* data)
{
    // The whole buffer, not only the frames asked for: the list is reused, and a short last chunk
    // would otherwise leave the tail of an earlier slice for the mixer to read.
    OrvAudioBufferListClearWholeBuffer(data);
    // renderAll runs to its end before mixAll starts. Both are given the failure count and the
    // last status to write to, while the return stays 0, so the caller learns of no object failure
    // from it.
    m_slots.renderAll(*flags, timeStamp, frames, &m_objectFailures, &m_lastObjectStatus);
    m_slots.mixAll(*flags, timeStamp, frames, m_sourceBufferList, data, &m_objectFailures, &m_lastObjectStatus);
    return 0;
}

// Renders one block, split into slices where needed, and sends it. Answers 0 or the last mixer
// failure, and -1 without sending when closed. A slice that fails to mix is sent as silence, so
// the frame keeps its length.
std::int32_t AudioNDIOutputDevice::ndiRenderAudio(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp,
                                                  std::uint32_t /*bus*/, std::uint32_t frames)
{
    // Held until the send returns: frame.data points into m_planes, which a second call would
    // overwrite and a close would free.
    const std::lock_guard sendLock(m_sendMutex);
    std::int32_t status = 0;
    OrvNDIAudioFrame frame;
    {
        std::unique_lock lock(m_renderMutex);
        if (m_senderProxy == nullptr || !m_isFullyOpen) {
            return -1;
        }
        if (m_planes.size() < std::size_t(m_outputChannels) * frames) {
            // Longer than any block before: the only allocation here.
            m_planes.assign(std::size_t(m_outputChannels) * frames, 0.0f);
        }
        const OrvRenderThread::Scope rendering;
        m_sync.run(*timeStamp, m_mixerStreamDescription.sampleRate(), m_lateStarts);

        const auto rate = int(m_mixerStreamDescription.sampleRate());
        frame.sampleRate = rate;
        frame.channels = int(m_outputChannels);
        frame.samplesPerChannel = int(frames);
        // Sample time as a count of 10,000,000 per second, fraction dropped: 1600 at 48000 gives
        // 333333.
        frame.timecode = std::int64_t(std::trunc(10'000'000.0 * timeStamp->sampleTime / double(rate)));
        frame.fourCC = OrvNDIAudioFrame::planarFloat;
        // The stride follows this block's length, not the size of m_planes, which may be larger;
        // the channel planes lie directly one after another.
        frame.channelStrideInBytes = int(frames * sizeof(float));
        frame.timestamp = 0;
        // Set after m_planes can have grown, since assign may move its storage.
        frame.data = reinterpret_cast<const std::uint8_t*>(m_planes.data());

        for (std::uint32_t done = 0; done < frames;) {
            // With 2500 frames and slices of 1024 the chunks are 1024, 1024 and 452.
            const std::uint32_t chunk = std::min(m_maxFramesPerSlice, frames - done);
            OrvAudioTimeStamp at = *timeStamp;
            at.sampleTime = timeStamp->sampleTime + done;
            // Host time advances in nanoseconds: 1024 frames at 48000 add 21333333. It is worked
            // out from done each time, so rounding does not add up over the chunks.
            at.hostTime = timeStamp->hostTime + std::uint64_t(std::llround(double(done) * 1e9 / double(rate)));
            // A fresh copy for each chunk, so flags raised in one do not carry into the next or
            // back to the caller.
            std::uint32_t chunkFlags = *flags;
            mixerRenderCallback(&chunkFlags, &at, 0, chunk, m_feedBufferList);
            // The mixer always takes a whole slice; past the chunk the feed is silence.
            const int mixed = SNQMatrixProcess(m_mixer->matrix(), m_feedBufferList, m_outputBufferList);
            if (mixed != 0) {
                m_mixerFailures.fetch_add(1, std::memory_order_relaxed);
                status = mixed;
            }
            for (std::uint32_t c = 0; c < m_outputChannels; ++c) {
                // Plane c starts at c * frames, and the chunk goes in at done: for 2500 frames,
                // channel 1 and done 1024, that is index 3524.
                float* plane = m_planes.data() + std::size_t(c) * frames + done;
                const AudioBuffer& buffer = m_outputBufferList->buffers[c];
                if (mixed == 0 && buffer.data != nullptr) {
                    std::memcpy(plane, buffer.data, std::size_t(chunk) * sizeof(float));
                } else {
                    std::memset(plane, 0, std::size_t(chunk) * sizeof(float));
                }
            }
            done += chunk;
        }
    }
    // The send may wait on the network: never under the render lock.
    m_senderProxy->runtime()->sendAudio(m_senderProxy->senderHandle(), frame);
    return status;
}
