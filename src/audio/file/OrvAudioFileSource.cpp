/*
 * Plays an audio file through a meta buffer, with an optional varispeed or time-stretch stage on
 * the way to the device. Setting the alias opens a reader for format and length; building the
 * stream makes the meta buffer, both converters and the scratch lists, and clearing it takes them
 * down. The main thread passes rate and converter choice to the render thread through atomics, and
 * renderTo picks them up block by block. Readiness queries and devamps can come from another
 * thread, so they reach the meta buffer through a counted pointer that teardown waits on.
 */
#include "audio/file/OrvAudioFileSource.h"

#include "log/TLog.h"

#include <rubberband/RubberBandStretcher.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace {

// The least room for converter input. At rate 8 a block of 256 frames needs about 2048 input
// frames, which is two rounds of this size.
constexpr std::uint32_t converterChunk = 1024;

// Planes of a non-interleaved list, from frame `at`.
void planesOf(AudioBufferList* list, std::uint32_t at, std::vector<float*>& planes)
{
    for (std::size_t c = 0; c < planes.size(); ++c) {
        planes[c] = c < list->bufferCount ? list->buffers[c].data + at : nullptr;
    }
}

}  // namespace

OrvAudioFileSource::OrvAudioFileSource() = default;

OrvAudioFileSource::~OrvAudioFileSource()
{
    // Unload while this class still exists, so the meta buffer goes with the stream.
    if (device() != nullptr && m_devampAction != 0) {
        // The waiting action holds a plain pointer to this object, so it has to be withdrawn
        // before the object goes.
        device()->cancelAction(m_devampAction);
    }
    setIsLoaded(false);
    setDevice(nullptr);
}

QString OrvAudioFileSource::description() const
{
    if (m_alias != nullptr) {
        const QString deviceName = device() != nullptr ? device()->name() : QStringLiteral("no device");
        return QStringLiteral("<OrvAudioFileSource: %1 played to %2 - %3>")
            .arg(m_alias->description(), deviceName)
            .arg(quintptr(this), 0, 16);
    }
    if (device() != nullptr) {
        return OrvAudioSource::description();
    }
    return QStringLiteral("<empty OrvAudioFileSource - %1>").arg(quintptr(this), 0, 16);
}

void OrvAudioFileSource::setAlias(std::shared_ptr<OrvAlias> alias)
{
    // Setting the same alias and track again keeps the open reader and leaves the stream alone. A
    // null alias does not take this exit, so it unloads the file.
    if (alias != nullptr && m_alias != nullptr && (alias == m_alias || alias->isEqual(m_alias)) && m_file != nullptr
        && m_file->trackID() == m_track) {
        return;
    }
    m_alias = std::move(alias);
    m_file.reset();
    m_fileChannels = 0;
    m_fileLength = OrvMediaTime::zero();
    m_fileLengthInSeconds = 0;
    if (m_alias != nullptr) {
        m_file = std::make_unique<OrvAudioFile>(m_alias, m_track);
        if (m_file->validFile()) {
            m_fileChannels = m_file->fileChannels();
            m_fileLength = m_file->fileLength();
            m_fileLengthInSeconds = m_file->fileLengthInSeconds();
            // The reader may have rebuilt the alias from its last known path, so its copy replaces
            // the one passed in.
            m_alias = m_file->alias();
        }
    }
    setSlices(m_slices);
    updateStream();
}

// ---------------------------------------------------------------- stream

void OrvAudioFileSource::setIsLoaded(bool loaded)
{
    OrvAudioSource::setIsLoaded(loaded);
    if (loaded && isLoaded() && !isValid() && device() != nullptr && m_alias == nullptr) {
        TLog::log(QStringLiteral("Cannot play an OrvAudioFileSource without a file."));
    }
}

void OrvAudioFileSource::configureAudioDataSource()
{
    if (m_file == nullptr || m_fileChannels == 0 || device() == nullptr) {
        return;
    }
    // A rebuild for new effects keeps the reader, its place in the file and its buffers.
    if (m_buffer != nullptr) {
        return;
    }
    // Frames are asked for at the device's rate but with the file's channels. Sample rate
    // conversion is thus done before the converters, which deal only with the playback rate.
    const OrvAudioStreamDescription format(device()->feedFormat().sampleRate(), m_fileChannels);
    const std::uint32_t block = device()->bufferSizeInFrames();
    m_buffer = OrvAudioMetaBuffer::create(*m_file, format, m_track);
    if (m_buffer == nullptr) {
        return;
    }
    // Play count and slices go in first, as both shape the length that is read a few lines below.
    m_buffer->setFilePlayCount(m_filePlayCount);
    m_buffer->setSlices(m_slices);
    m_buffer->goToTime(0);
    m_audioLengthInSeconds = m_buffer->audioLengthInSeconds();
    m_buffer->registerReadFramesInfo(&m_readInfo);
    // Published only after the buffer has its slices and position, since another thread may use it
    // from here on.
    m_readyBuffer.store(m_buffer.get());

    m_scratchFrames = std::max(block, converterChunk);
    m_scratch = OrvAudioBufferListNew(m_fileChannels, m_scratchFrames, false);
    m_offsetScratch = OrvAudioBufferListNew(m_fileChannels, std::max(block, 1u), false);
    m_inPlanes.assign(m_fileChannels, nullptr);
    m_outPlanes.assign(m_fileChannels, nullptr);
    soxr_error_t error = nullptr;
    // Split format, one plane per channel, to match the non-interleaved lists.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    // Variable-rate mode lets the ratio change while playing. In this mode the rates given to
    // soxr_create set the highest ratio, hence maximumRate to 1.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_VR);
    m_varispeed = soxr_create(maximumRate, 1.0, m_fileChannels, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        TLog::error(QStringLiteral("Error: varispeed unavailable for %1: %2").arg(description(), QString::fromUtf8(error)));
        // With no varispeed converter, produce falls through to the direct read and the file plays
        // at its own speed.
        m_varispeed = nullptr;
    } else {
        soxr_set_io_ratio(m_varispeed, 1.0, 0);
    }
    m_appliedVarispeedRate = 1.0;
    // Real-time mode allows the time ratio to change between process calls, which produce relies
    // on.
    m_timeStretch = std::make_unique<RubberBand::RubberBandStretcher>(
        std::size_t(format.sampleRate()), m_fileChannels,
        RubberBand::RubberBandStretcher::OptionProcessRealTime | RubberBand::RubberBandStretcher::OptionPitchHighConsistency,
        1.0, 1.0);
    // No pull exceeds the scratch size, so the stretcher can reserve its room here and not on the
    // render thread.
    m_timeStretch->setMaxProcessSize(m_scratchFrames);
    m_appliedStretchRate = 1.0;
    m_finishedPlayingFile.store(false);
}

void OrvAudioFileSource::clearAudioDataSource()
{
    OrvAudioSource::clearAudioDataSource();
    if (m_buffer != nullptr) {
        // Taken over before the buffer goes, so that the total in underrunFrames does not fall
        // back when the stream is rebuilt.
        m_retiredUnderruns += m_buffer->underrunFrames();
    }
    m_readInfo = {};
    m_readyBuffer.store(nullptr);
    // Readers raise the count before they load the pointer. One that got the old buffer is
    // therefore counted and waited for here, and one that comes later loads null.
    while (m_readyReaders.load() > 0) {
        std::this_thread::yield();
    }
    m_buffer.reset();
    OrvAudioBufferListDispose(m_scratch);
    OrvAudioBufferListDispose(m_offsetScratch);
    m_scratch = nullptr;
    m_offsetScratch = nullptr;
    if (m_varispeed != nullptr) {
        soxr_delete(m_varispeed);
        m_varispeed = nullptr;
    }
    m_timeStretch.reset();
}

bool OrvAudioFileSource::isReadyToPlay() const
{
    // A finished source has nothing left to read ahead, so it counts as ready without asking the
    // buffer.
    if (m_finishedPlayingFile.load()) {
        return true;
    }
    m_readyReaders.fetch_add(1);
    OrvAudioMetaBuffer* buffer = m_readyBuffer.load();
    const bool ready = buffer != nullptr ? buffer->isReadyToPlay() : OrvAudioSource::isReadyToPlay();
    m_readyReaders.fetch_sub(1);
    return ready;
}

std::uint64_t OrvAudioFileSource::underrunFrames() const
{
    return m_retiredUnderruns + (m_buffer != nullptr ? m_buffer->underrunFrames() : 0);
}

// ---------------------------------------------------------------- rate

OrvAudioFileSource::Converter OrvAudioFileSource::chosenConverter() const
{
    // A rate of exactly 1 needs no converter and takes the direct path, like no rate at all.
    if (!m_rate || *m_rate == 1.0 || !std::isfinite(*m_rate) || *m_rate <= 0) {
        return Converter::None;
    }
    return m_doPitchShift.value_or(false) ? Converter::Varispeed : Converter::TimeStretch;
}

void OrvAudioFileSource::setRate(std::optional<double> rate)
{
    if (rate == m_rate) {
        return;
    }
    if (rate && (!std::isfinite(*rate) || *rate <= 0)) {
        TLog::error(QStringLiteral("Warning: a playback rate must be above 0; %1 keeps its rate.").arg(description()));
        return;
    }
    m_rate = rate;
    // Only the render copy is clamped: after a request for 20, rate() answers 20 while the render
    // thread plays at 8.
    m_renderRate.store(std::clamp(rate.value_or(1.0), minimumRate, maximumRate));
    // Stored after the rate, while produce loads the converter first: a block that sees a newly
    // chosen converter also sees the rate that goes with it.
    m_renderConverter.store(int(chosenConverter()));
}

void OrvAudioFileSource::setDoPitchShift(std::optional<bool> doPitchShift)
{
    if (doPitchShift == m_doPitchShift) {
        return;
    }
    m_doPitchShift = doPitchShift;
    m_renderConverter.store(int(chosenConverter()));
}

// ---------------------------------------------------------------- slices and position

void OrvAudioFileSource::setFilePlayCount(std::optional<std::int64_t> count)
{
    // None and 0 both become 1. Negative counts are kept, and setSlices then leaves the length at
    // one pass.
    m_filePlayCount = count.value_or(1);
    if (m_filePlayCount == 0) {
        m_filePlayCount = 1;
    }
    if (m_buffer != nullptr) {
        m_buffer->setFilePlayCount(m_filePlayCount);
    }
    setSlices(m_slices);
}

QVariantList OrvAudioFileSource::slices() const { return m_buffer != nullptr ? m_buffer->slices() : m_slices; }

void OrvAudioFileSource::setSlices(const QVariantList& slices)
{
    m_slices = slices;
    // Stays 0 when the slices turn out invalid for this file.
    m_audioLengthInSeconds = 0;
    if (m_buffer != nullptr) {
        m_buffer->setSlices(slices);
        m_audioLengthInSeconds = m_buffer->audioLengthInSeconds();
        return;
    }
    if (!OrvAudioMetaBuffer::validSlices(slices, m_fileLengthInSeconds)) {
        return;
    }
    double length = 0;
    if (slices.isEmpty()) {
        length = m_fileLengthInSeconds;
    }
    for (const QVariant& value : slices) {
        const QVariantMap slice = value.toMap();
        const double span = slice.value(QStringLiteral("endTime")).toDouble() - slice.value(QStringLiteral("startTime")).toDouble();
        const qint64 count = slice.value(QStringLiteral("playCount")).toLongLong();
        // A negative play count adds one pass, and 0 adds nothing. Slices 0 to 10 played twice and
        // 10 to 15 with count -1 give 20 + 5 = 25 seconds; a file play count of 3 makes that 75.
        length += count < 0 ? span : span * double(count);
    }
    if (m_filePlayCount > 0) {
        length *= double(m_filePlayCount);
    }
    m_audioLengthInSeconds = length;
}

std::int64_t OrvAudioFileSource::currentFilePlayCount() const
{
    return m_buffer != nullptr ? m_buffer->currentFilePlayCount() : 0;
}

double OrvAudioFileSource::elapsedLogicalTime() const
{
    if (m_alias != nullptr && m_buffer != nullptr) {
        return m_buffer->elapsedLogicalTime();
    }
    // Without a meta buffer the time comes from the frames rendered so far, at the device's rate.
    return device() != nullptr && device()->feedFormat().sampleRate() > 0
        ? double(elapsedRenderFrames()) / device()->feedFormat().sampleRate()
        : 0;
}

double OrvAudioFileSource::timeUntilSlice() const
{
    return m_alias == nullptr || m_buffer == nullptr ? -1 : m_buffer->timeUntilSlice();
}

double OrvAudioFileSource::timeUntilJump() const
{
    return m_alias == nullptr || m_buffer == nullptr ? -1 : m_buffer->timeUntilJump();
}

double OrvAudioFileSource::currentFileTime() const { return m_buffer != nullptr ? m_buffer->currentFileTime() : 0; }
double OrvAudioFileSource::startTime() const { return m_buffer != nullptr ? m_buffer->startTime() : 0; }
double OrvAudioFileSource::endTime() const { return m_buffer != nullptr ? m_buffer->endTime() : 0; }

// Jumping back from the end clears the flag, so the next ending is reported again. A jump that
// lands on the end sets it, and renderTo then does not report that ending.
void OrvAudioFileSource::afterGoTo() { m_finishedPlayingFile.store(m_buffer != nullptr && m_buffer->isFinished()); }

void OrvAudioFileSource::goToTime(double seconds)
{
    if (m_buffer != nullptr) {
        m_buffer->goToTime(seconds);
    }
    afterGoTo();
}

void OrvAudioFileSource::goToFileTime(double seconds)
{
    if (m_buffer != nullptr) {
        m_buffer->goToFileTime(seconds);
    }
    afterGoTo();
}

void OrvAudioFileSource::goToTimeIgnoringInfiniteLoops(double seconds)
{
    if (m_buffer != nullptr) {
        m_buffer->goToTimeIgnoringInfiniteLoops(seconds);
    }
    afterGoTo();
}

// Devamps go through the device's synced actions, so that inside a bracket they take
// effect with the other actions of the same GO (then on the render thread).
void OrvAudioFileSource::devamp()
{
    if (device() == nullptr) {
        performDevamp(this);
        return;
    }
    m_devampAction = device()->performAction(&OrvAudioFileSource::performDevamp, this);
}

void OrvAudioFileSource::devampFile()
{
    if (device() == nullptr) {
        performDevampFile(this);
        return;
    }
    m_devampAction = device()->performAction(&OrvAudioFileSource::performDevampFile, this);
}

void OrvAudioFileSource::performDevamp(void* object)
{
    auto* self = static_cast<OrvAudioFileSource*>(object);
    // Counted as a reader because this may run on the render thread while the stream is being torn
    // down. If the buffer is already gone, the devamp does nothing.
    self->m_readyReaders.fetch_add(1);
    if (OrvAudioMetaBuffer* buffer = self->m_readyBuffer.load()) {
        buffer->devamp();
    }
    self->m_readyReaders.fetch_sub(1);
}

void OrvAudioFileSource::performDevampFile(void* object)
{
    auto* self = static_cast<OrvAudioFileSource*>(object);
    self->m_readyReaders.fetch_add(1);
    if (OrvAudioMetaBuffer* buffer = self->m_readyBuffer.load()) {
        buffer->devampFile();
    }
    self->m_readyReaders.fetch_sub(1);
}

// ---------------------------------------------------------------- render thread

void OrvAudioFileSource::pull(std::uint32_t frames)
{
    // Callers keep `frames` within m_scratchFrames, the capacity of the scratch list.
    m_readInfo.readFrames(m_readInfo.target, frames, m_scratch, 0);
}

void OrvAudioFileSource::produce(AudioBufferList* list, std::uint32_t at, std::uint32_t frames)
{
    // Converter and rate are loaded once, so a change from the main thread takes effect at a block
    // boundary.
    const auto converter = Converter(m_renderConverter.load());
    const double rate = m_renderRate.load();
    if (converter == Converter::Varispeed && m_varispeed != nullptr) {
        if (rate != m_appliedVarispeedRate) {
            // The ratio is input over output, so the rate goes in as it is. It glides to the new
            // value over this block's frames, which avoids a jump in pitch.
            soxr_set_io_ratio(m_varispeed, rate, frames);
            m_appliedVarispeedRate = rate;
        }
        std::uint32_t produced = 0;
        // The converter holds a few frames of latency: a bounded number of top-ups.
        for (int round = 0; produced < frames && round < 8; ++round) {
            // Asks for just the input that the missing output needs, plus 16 frames on top-ups to
            // get past the latency. For 512 frames at rate 1.5 that is 768; if 500 come out, the
            // next round asks for 18 + 16 = 34.
            const auto wanted = std::uint32_t(std::ceil(double(frames - produced) * rate)) + (round > 0 ? 16 : 0);
            const std::uint32_t in = std::min(wanted, m_scratchFrames);
            pull(in);
            for (std::size_t c = 0; c < m_inPlanes.size(); ++c) {
                m_inPlanes[c] = m_scratch->buffers[c].data;
            }
            planesOf(list, at + produced, m_outPlanes);
            std::size_t used = 0;
            std::size_t done = 0;
            soxr_process(m_varispeed, m_inPlanes.data(), in, &used, m_outPlanes.data(), frames - produced, &done);
            produced += std::uint32_t(done);
        }
        // Whatever the rounds could not fill becomes silence, so the list never keeps old samples.
        OrvAudioBufferListClear(list, at + produced, frames - produced);
        return;
    }
    if (converter == Converter::TimeStretch && m_timeStretch != nullptr) {
        if (rate != m_appliedStretchRate) {
            // Rubber Band's ratio is output length over input length, the inverse of the rate:
            // rate 2 gives 0.5.
            m_timeStretch->setTimeRatio(1.0 / rate);
            m_appliedStretchRate = rate;
        }
        for (int round = 0; m_timeStretch->available() < int(frames) && round < 16; ++round) {
            // At least one frame is fed even when the stretcher asks for none, and no more than
            // the scratch list holds. The limit of 16 rounds bounds the time spent on the render
            // thread.
            const auto in = std::uint32_t(std::clamp<std::size_t>(m_timeStretch->getSamplesRequired(), 1, m_scratchFrames));
            pull(in);
            for (std::size_t c = 0; c < m_inPlanes.size(); ++c) {
                m_inPlanes[c] = m_scratch->buffers[c].data;
            }
            // Never marked as the final block, so the stretcher goes on accepting input after a
            // loop or a jump.
            m_timeStretch->process(m_inPlanes.data(), in, false);
        }
        planesOf(list, at, m_outPlanes);
        // Output beyond this block stays in the stretcher for the next one. available() can be
        // negative, hence the floor of 0.
        const std::size_t got = m_timeStretch->retrieve(m_outPlanes.data(), std::min<std::size_t>(
                                                                               frames, std::max(m_timeStretch->available(), 0)));
        OrvAudioBufferListClear(list, at + std::uint32_t(got), frames - std::uint32_t(got));
        return;
    }
    if (at == 0) {
        m_readInfo.readFrames(m_readInfo.target, frames, list, 0);
        return;
    }
    // A start inside a block is read into its own list and then copied to its place. That list
    // holds one device block, which `frames` must not exceed.
    m_readInfo.readFrames(m_readInfo.target, frames, m_offsetScratch, 0);
    OrvAudioBufferListCopy(m_offsetScratch, 0, list, at, frames);
}

void OrvAudioFileSource::renderTo(AudioBufferList* list, const OrvAudioTimeStamp* /*timeStamp*/, std::uint32_t /*bus*/,
                                  std::uint32_t frameCount, std::uint64_t skipping, std::uint32_t offset,
                                  std::uint32_t* /*flags*/)
{
    if (m_readInfo.target == nullptr || m_buffer == nullptr) {
        OrvAudioBufferListClear(list, offset, frameCount);
        return;
    }
    if (skipping > 0) {
        // Skipped frames are counted in output time, while the buffer counts frames before
        // conversion: skipping 1000 at rate 2 moves it on by 2000.
        const double rate = Converter(m_renderConverter.load()) == Converter::None ? 1.0 : m_renderRate.load();
        m_buffer->skipFrames(std::uint64_t(double(skipping) * rate));
    }
    if (frameCount > 0) {
        produce(list, offset, frameCount);
    }
    // Checked after producing, so the last frames are in the list before the end is reported, and
    // also after a skip with nothing to render. The flag is set first, and keeps later blocks from
    // reporting the same ending.
    if (!m_finishedPlayingFile.load() && m_readInfo.isFinished(m_readInfo.target)) {
        m_finishedPlayingFile.store(true);
        finishedPlayingMaterial();
    }
}
