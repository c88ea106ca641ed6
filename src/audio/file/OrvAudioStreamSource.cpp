/*
 * Feeds a live input to an output device, block by block. Loading engages the input, and
 * configuring the stream has the input fill a render record through which renderTo later fetches
 * frames, without holding any position in the input itself. The first block after a configuration
 * fixes the distance between output time and input time; later blocks reuse it until a fetch
 * misses. The buffers, the render record and the rates are shared between configuring, clearing
 * and rendering, so a change of channels rebuilds the stream instead of altering them in place.
 */
#include "audio/file/OrvAudioStreamSource.h"

#include "audio/engine/OrvAudioDevice.h"

#include "log/TLog.h"

#include <algorithm>
#include <cmath>

OrvAudioStreamSource::OrvAudioStreamSource() = default;

OrvAudioStreamSource::~OrvAudioStreamSource()
{
    // Virtual calls made here still reach this class's setIsLoaded, which disengages the input;
    // from the base destructor they no longer would.
    setIsLoaded(false);
    setDevice(nullptr);
}

QString OrvAudioStreamSource::description() const
{
    if (device() != nullptr) {
        return OrvAudioSource::description();
    }
    return QStringLiteral("<empty OrvAudioStreamSource - %1>").arg(quintptr(this), 0, 16);
}

void OrvAudioStreamSource::setInputSource(std::shared_ptr<AudioInputSource> input)
{
    // Setting the same input again must not interrupt a loaded source.
    if (input == m_inputSource) {
        return;
    }
    const bool wasLoaded = isLoaded();
    // Unloads while m_inputSource is still the old input, so the disengage goes to the input that
    // was engaged. With a null new input the reload below is refused by ableToLoad, and the source
    // stays unloaded.
    setIsLoaded(false);
    m_inputSource = std::move(input);
    if (wasLoaded) {
        setIsLoaded(true);
    }
}

bool OrvAudioStreamSource::ableToLoad(QString* error) const
{
    if (m_inputSource == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("Input source is missing");
        }
        return false;
    }
    if (device() == nullptr) {
        if (error != nullptr) {
            *error = QStringLiteral("Output device is missing");
        }
        return false;
    }
    return true;
}

void OrvAudioStreamSource::setIsLoaded(bool loaded)
{
    if (loaded == isLoaded()) {
        return;
    }
    if (loaded) {
        QString reason;
        if (!ableToLoad(&reason)) {
            TLog::error(QStringLiteral("Error: unable to load: %1.").arg(reason));
            return;
        }
        // The input is engaged before the base loads. The base may still decline, so the state is
        // read again and the engagement undone; each engage thus keeps exactly one matching
        // disengage.
        m_inputSource->engage();
        OrvAudioSource::setIsLoaded(true);
        if (!isLoaded()) {
            m_inputSource->disengage();
        }
        return;
    }
    OrvAudioSource::setIsLoaded(false);
    if (m_inputSource != nullptr) {
        m_inputSource->disengage();
    }
}

std::uint32_t OrvAudioStreamSource::deviceInputChannels() const
{
    // Without an input, or while it reports no format, the count is 0.
    const auto format = m_inputSource != nullptr ? m_inputSource->inputFormat() : std::nullopt;
    return format ? format->channels() : 0;
}

std::uint32_t OrvAudioStreamSource::micChannels() const
{
    // The setting is returned unclamped, so it can exceed what the input has; channelsUsed gives
    // the count that is really rendered.
    return m_micChannels != 0 ? m_micChannels : deviceInputChannels();
}

void OrvAudioStreamSource::setMicChannels(std::uint32_t channels) { changeChannelChoice(m_micChannels, channels); }

void OrvAudioStreamSource::setMicChannelOffset(std::uint32_t offset) { changeChannelChoice(m_micChannelOffset, offset); }

// Another choice of channels rebuilds the stream and goes on playing.
void OrvAudioStreamSource::changeChannelChoice(std::uint32_t& setting, std::uint32_t value)
{
    if (value == setting) {
        return;
    }
    // The playing state is read before the rebuild, since updateStream may change it. `setting`
    // refers to one of the two channel members, so it is written before the stream is built from
    // it.
    const bool wasPlaying = isPlayingNowOrSoon();
    setting = value;
    updateStream();
    if (wasPlaying) {
        play();
    }
}

std::uint32_t OrvAudioStreamSource::channelsUsed() const
{
    // For an input of 8 channels, a setting of 2 gives 2, while 0 or 12 gives 8.
    const std::uint32_t all = deviceInputChannels();
    if (m_micChannels == 0 || m_micChannels >= all) {
        return all;
    }
    return m_micChannels;
}

std::uint32_t OrvAudioStreamSource::streamChannels() const { return channelsUsed(); }

std::uint32_t OrvAudioStreamSource::safetyOffsetFrames(std::uint32_t reported, double sampleRate)
{
    if (reported == 0) {
        // At 48000 Hz this is 108 frames.
        return std::uint32_t(std::ceil(sampleRate * 0.00225));
    }
    return std::min<std::uint32_t>(reported, 200);
}

void OrvAudioStreamSource::goToTime(double seconds)
{
    // Only the duration's count moves; the live input has no position to seek. At 48000 Hz, 2.5
    // seconds gives 120000 frames, which renderTo adds to the frames rendered since this call.
    // Without a device the rate is 0 and so is the count.
    const double rate = device() != nullptr ? device()->feedFormat().sampleRate() : 0;
    m_elapsedAtGoTo.store(elapsedRenderFrames());
    m_goToFrames.store(std::int64_t(std::max(seconds, 0.0) * rate));
}

void OrvAudioStreamSource::configureAudioDataSource()
{
    if (m_inputSource == nullptr || device() == nullptr) {
        return;
    }
    const auto format = m_inputSource->inputFormat();
    if (!format || format->channels() == 0) {
        return;
    }
    m_feedRate = device()->feedFormat().sampleRate();
    if (format->sampleRate() != m_feedRate) {
        // The exchange lets the warning through once in the life of the source, however often the
        // stream is rebuilt.
        if (!m_rateMismatchReported.exchange(true)) {
            TLog::error(QStringLiteral("Warning: %1 runs at %2 Hz and the output at %3 Hz; it stays silent.")
                            .arg(m_inputSource->name())
                            .arg(format->sampleRate())
                            .arg(m_feedRate));
        }
        return;
    }
    // At least one frame, so the scratch buffers are never sized for an empty block.
    m_blockFrames = std::max(device()->bufferSizeInFrames(), 1u);
    // A device of another type reports no safety offset here; the 0 then selects the 2.25 ms
    // replacement.
    const auto* hardware = dynamic_cast<const OrvAudioDevice*>(device().get());
    m_safetyFrames = safetyOffsetFrames(hardware != nullptr ? hardware->outputSafetyOffset() : 0, m_feedRate);
    m_usedChannels = channelsUsed();
    m_inputStreamFormat = *format;
    m_inputStreamFormat->setChannels(m_usedChannels);
    // A new effect chain rebuilds the stream of a loaded source without clearing it
    // first: the buffers of the last configuration go here (the render lock is held).
    OrvAudioBufferListDispose(m_streamBufferList);
    OrvAudioBufferListDispose(m_offsetScratch);
    // Must be null when all channels are used, because renderTo picks its fetch path by this
    // pointer. The scratch list needs no reset, as it is replaced below in every case.
    m_streamBufferList = nullptr;
    if (m_usedChannels < format->channels()) {
        // Room for the largest fetch: one output block.
        m_streamBufferList = OrvAudioBufferListNew(format->channels(),
                                                   std::max(m_inputSource->inputBufferSizeFrames(), m_blockFrames), false);
    }
    m_offsetScratch = OrvAudioBufferListNew(m_usedChannels, m_blockFrames, false);
    m_renderInfo = {};
    m_inputSource->registerRenderInfo(&m_renderInfo);
    // The latencies may have changed with the configuration, so the first block rendered works out
    // the offset anew.
    m_needsCalculateTimestampOffset.store(true);
    m_inputTimestampOffset = 0;
}

void OrvAudioStreamSource::clearAudioDataSource()
{
    OrvAudioSource::clearAudioDataSource();
    m_renderInfo = {};
    m_inputStreamFormat.reset();
    OrvAudioBufferListDispose(m_streamBufferList);
    OrvAudioBufferListDispose(m_offsetScratch);
    m_streamBufferList = nullptr;
    m_offsetScratch = nullptr;
    m_needsCalculateTimestampOffset.store(true);
    m_inputTimestampOffset = 0;
}

void OrvAudioStreamSource::renderTo(AudioBufferList* list, const OrvAudioTimeStamp* timeStamp, std::uint32_t bus,
                                    std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                                    std::uint32_t* flags)
{
    std::uint32_t n = frameCount;
    std::uint64_t s = skipping;
    const std::uint32_t o = offset;
    // No input has filled the record, so there is nothing to call: the block is silent and playing
    // goes on.
    if (m_renderInfo.renderMethod == nullptr) {
        OrvAudioBufferListClear(list, o, n);
        return;
    }
    // The frames of this block are already counted by the base.
    const auto elapsed = std::int64_t(elapsedRenderFrames() - m_elapsedAtGoTo.load()) - std::int64_t(n + s)
        + m_goToFrames.load();
    const bool limited = m_duration > 0;
    const auto limit = std::int64_t(m_duration * m_feedRate);
    // Cuts the block at the duration. With a limit of 48000 frames, 47800 elapsed, no skip and a
    // block of 512, n becomes 200 and the cleared remainder stays silent. In each branch n and s
    // are set so that the test at the end sees the limit reached.
    if (limited) {
        if (elapsed >= limit) {
            OrvAudioBufferListClear(list, o, n);
            n = 0;
            s = 0;
        } else if (elapsed + std::int64_t(s) >= limit) {
            OrvAudioBufferListClear(list, o, n);
            n = 0;
            s = std::uint64_t(limit - elapsed);
        } else if (elapsed + std::int64_t(s + n) > limit) {
            OrvAudioBufferListClear(list, o, n);
            n = std::uint32_t(limit - std::int64_t(s) - elapsed);
        }
    }
    // Places the fetch one input block plus the safety margin behind the input's newest time, and
    // one more block behind when the input's buffer size differs. With now at 100000, a block of
    // 512, a margin of 108 and equal buffers, the fetch starts at 99380. For an output time of
    // 5000 the stored offset is -94380, and later blocks subtract it from their own times.
    if (m_needsCalculateTimestampOffset.load()) {
        const double now = m_inputSource->currentSampleTime();
        const double inputRate = m_inputStreamFormat->sampleRate();
        const double safetyIn = std::ceil(inputRate * m_safetyFrames / m_feedRate);
        const double blockIn = std::ceil(inputRate * m_blockFrames / m_feedRate);
        const double extra = double(m_inputSource->inputBufferSizeFrames()) == blockIn ? 0 : blockIn;
        m_inputTimestampOffset = timeStamp->sampleTime - (now - blockIn - safetyIn - extra);
        m_needsCalculateTimestampOffset.store(false);
    }
    // A skip needs no fetch: the ring is addressed by time, so later frames are simply
    // fetched at their own times.
    (void)s;
    if (n > 0) {
        OrvAudioTimeStamp at;
        at.sampleTime = timeStamp->sampleTime - m_inputTimestampOffset;
        std::int32_t status = 0;
        // The input delivers all its channels, so they land in the wide list first and the chosen
        // ones are copied out from the channel offset on. Clearing beforehand silences output
        // channels that receive no copy.
        if (m_streamBufferList != nullptr) {
            status = m_renderInfo.renderMethod(m_renderInfo.target, flags, &at, bus, n, m_streamBufferList);
            OrvAudioBufferListClear(list, o, n);
            OrvAudioBufferListCopyChannels(m_streamBufferList, 0, list, o, m_micChannelOffset, 0, m_usedChannels, n);
        } else if (o > 0) {
            // The render method takes no start offset, so a block beginning inside the list goes
            // through the scratch buffer.
            status = m_renderInfo.renderMethod(m_renderInfo.target, flags, &at, bus, n, m_offsetScratch);
            OrvAudioBufferListCopy(m_offsetScratch, 0, list, o, n);
        } else {
            status = m_renderInfo.renderMethod(m_renderInfo.target, flags, &at, bus, n, list);
        }
        // This block keeps what the fetch left; the next one realigns on the input's current time.
        if (status == AudioInputSource::statusRangeUnavailable) {
            m_needsCalculateTimestampOffset.store(true);
        }
    }
    // An input that offers no such method counts as still rendering.
    const bool rendering =
        m_renderInfo.isRenderingMethod == nullptr || m_renderInfo.isRenderingMethod(m_renderInfo.target);
    if ((limited && (elapsed + std::int64_t(n + s) >= limit || !rendering)) || (!limited && !rendering)) {
        finishedPlayingMaterial();
    }
}
