/*
 * Turns the audio frames of an NDI receiver into blocks a render callback fetches by sample time.
 * Opening probes the receiver, sizes a ring from what it finds and starts a detached thread, which
 * copies frames into a staging list and then the ring. Of the two locks, the source's decides
 * which buffers are current and is taken first; the buffers' own keeps stores and fetches apart. A
 * frame too large for the staging list ends the thread, which records the size and has the main
 * thread open again. Closing waits a limited time and sets aside a thread still running.
 */
#include "audio/file/AudioNDIInputSource.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "audio/engine/OrvAudioStatus.h"

#include "core/OrvMainThread.h"
#include "core/OrvNotificationCenter.h"
#include "log/TLog.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <thread>

// The frames of one open: the ring the render thread fetches from and the list the
// capture thread copies each NDI frame into. Shared by the source and its capture thread.
struct AudioNDIInputSource::Buffers {
    Buffers(std::uint32_t channelCount, std::uint32_t frames, std::uint32_t ringFrames)
        : ring(channelCount, ringFrames), inputBufferList(OrvAudioBufferListNew(channelCount, frames, false)),
          inputBufferFrames(frames), channels(channelCount)
    {
    }
    ~Buffers() { OrvAudioBufferListDispose(inputBufferList); }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    std::shared_mutex mutex;  // stores against fetches
    OrvSampleTimeRing ring;
    AudioBufferList* inputBufferList;
    std::uint32_t inputBufferFrames;
    std::uint32_t channels;
    std::atomic<bool> receivingInput{false};
};

// What one capture thread needs, held by shared pointer on both sides. The thread reaches the
// source only through the weak owner, so it neither keeps the source alive while capturing nor
// touches it after its destruction.
struct AudioNDIInputSource::Capture {
    std::shared_ptr<OrvNDIReceiverProxy> proxy;
    std::shared_ptr<Buffers> buffers;
    std::shared_ptr<std::atomic<std::uint32_t>> maxSeen;
    std::weak_ptr<AudioNDIInputSource> owner;
    std::uint32_t timeoutMs = 0;
    std::atomic<bool> cancelled{false};
    std::mutex exitMutex;
    std::condition_variable exitCondition;
    bool exited = false;

    void signalExit()
    {
        const std::lock_guard lock(exitMutex);
        exited = true;
        exitCondition.notify_all();
    }
    bool hasExited()
    {
        const std::lock_guard lock(exitMutex);
        return exited;
    }
};

namespace {

std::int32_t renderEntry(void* target, std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t /*bus*/,
                         std::uint32_t frames, AudioBufferList* data)
{
    return static_cast<AudioNDIInputSource*>(target)->render(flags, timeStamp, frames, data);
}

constexpr std::uint32_t probeTimeoutMs = 100;
// Both limits end the probe: ten audio frames, or 20 attempts with a timeout of 100 ms, about 2
// seconds when nothing arrives. An attempt that yields no audio frame also uses one up.
constexpr int probeAttempts = 20;
constexpr int probeFrames = 10;

}  // namespace

AudioNDIInputSource::AudioNDIInputSource(std::shared_ptr<OrvNDIReceiverProxy> proxy)
    : m_proxy(std::move(proxy)), m_name(m_proxy->sourceName())
{
}

std::shared_ptr<AudioNDIInputSource> AudioNDIInputSource::create(std::shared_ptr<OrvNDIReceiverProxy> proxy)
{
    if (proxy == nullptr || proxy->runtime() == nullptr) {
        return nullptr;
    }
    // Probed once here so that inputFormat has an answer before the first open; a receiver without
    // usable audio gives no source. The caller is blocked for as long as the probe lasts.
    auto format = audioFormatForReceiverProxy(*proxy, nullptr);
    if (!format) {
        return nullptr;
    }
    std::shared_ptr<AudioNDIInputSource> source(new AudioNDIInputSource(std::move(proxy)));
    source->m_probedFormat = format;
    return source;
}

std::shared_ptr<AudioNDIInputSource> AudioNDIInputSource::createIfAvailable(void* receiver, const QString& sourceName)
{
    auto runtime = OrvNDIRuntime::load();
    if (runtime == nullptr) {
        TLog::log(QStringLiteral("NDI is unavailable: the NDI runtime was not found, so %1 cannot be heard.").arg(sourceName));
        return nullptr;
    }
    return create(std::make_shared<OrvNDIReceiverProxy>(std::move(runtime), receiver, sourceName));
}

AudioNDIInputSource::~AudioNDIInputSource() { close(); }

// Probes by capturing real frames and keeps the one with the most samples per channel, since frame
// sizes may vary: of 1601, 1602 and 1601 the second is kept and 1602 is reported. The proxy is
// engaged only for the duration, and each exit gives back that engagement and the frames held.
std::optional<OrvAudioStreamDescription> AudioNDIInputSource::audioFormatForReceiverProxy(OrvNDIReceiverProxy& proxy,
                                                                                          std::uint32_t* maxSeenSamples)
{
    if (maxSeenSamples != nullptr) {
        *maxSeenSamples = 0;
    }
    proxy.engage();
    void* receiver = proxy.receiverHandle();
    OrvNDIRuntime* runtime = proxy.runtime().get();
    if (receiver == nullptr || runtime == nullptr) {
        proxy.disengage();
        return std::nullopt;
    }
    OrvNDIAudioFrame kept;
    bool haveFrame = false;
    int audioFrames = 0;
    for (int attempt = 0; attempt < probeAttempts && audioFrames < probeFrames; ++attempt) {
        OrvNDIAudioFrame frame;
        if (runtime->captureAudio(receiver, &frame, probeTimeoutMs) != OrvNDIFrameType::Audio) {
            continue;
        }
        ++audioFrames;
        if (!haveFrame || frame.samplesPerChannel > kept.samplesPerChannel) {
            if (haveFrame) {
                runtime->freeAudio(receiver, &kept);
            }
            kept = frame;
            haveFrame = true;
        } else {
            runtime->freeAudio(receiver, &frame);
        }
    }
    if (!haveFrame) {
        proxy.disengage();
        return std::nullopt;
    }
    std::optional<OrvAudioStreamDescription> format;
    if (kept.fourCC != OrvNDIAudioFrame::planarFloat) {
        TLog::error(QStringLiteral("AudioNDIInputSource Error: unexpected NDI audio source type: %1").arg(kept.fourCC));
    } else if (kept.samplesPerChannel <= 0) {
        TLog::error(QStringLiteral("AudioNDIInputSource Error: unexpected NDI audio buffer size: 0"));
    } else if (kept.channels <= 0) {
        TLog::log(QStringLiteral("AudioNDIInputSource: NDI audio buffer had zero channels per frame"));
    } else if (kept.sampleRate <= 0) {
        TLog::error(QStringLiteral("AudioNDIInputSource Error: unexpected NDI audio sample rate: %1").arg(kept.sampleRate));
    } else {
        format = OrvAudioStreamDescription(kept.sampleRate, std::uint32_t(kept.channels), false);
        if (maxSeenSamples != nullptr) {
            *maxSeenSamples = std::uint32_t(kept.samplesPerChannel);
        }
    }
    runtime->freeAudio(receiver, &kept);
    proxy.disengage();
    return format;
}

std::optional<OrvAudioStreamDescription> AudioNDIInputSource::inputFormat() const
{
    const std::shared_lock lock(m_renderMutex);
    return m_inputFormat ? m_inputFormat : m_probedFormat;
}

void AudioNDIInputSource::engage()
{
    if (m_engaged.fetch_add(1) >= 0 && !isOpen()) {
        open();
    }
}

void AudioNDIInputSource::disengage()
{
    if (m_engaged.fetch_sub(1) <= 1) {
        m_engaged.store(0);
        if (isOpen()) {
            close();
        }
    }
}

bool AudioNDIInputSource::isOpen() const { return m_capture != nullptr; }

bool AudioNDIInputSource::receivingInput() const
{
    const std::shared_lock lock(m_renderMutex);
    return m_buffers != nullptr && m_buffers->receivingInput.load();
}

std::uint32_t AudioNDIInputSource::closeTimeoutMs() const
{
    // Four capture timeouts, but never under 100 ms: a timeout of 66 ms gives 264, one of 20 ms
    // gives 80 and so 100.
    const std::uint32_t wait = 4 * m_captureTimeoutMs;
    return wait < 101 ? 100 : wait;
}

bool AudioNDIInputSource::open()
{
    // While a thread set aside by an earlier close may still be inside the runtime, this open is
    // refused; once that thread has signalled its exit, its record can go and opening proceeds.
    if (m_hungCapture != nullptr) {
        if (!m_hungCapture->hasExited()) {
            TLog::error(QStringLiteral("Warning: %1 cannot open again while its hung NDI capture thread has not ended.")
                            .arg(m_name));
            return false;
        }
        m_hungCapture.reset();
    }
    // After a restart for larger frames m_capture is still set although its thread has ended;
    // closing gives back the old proxy engagement before a new one is taken below.
    close();
    // Probing waits on the network for up to two seconds: never under the render lock.
    m_proxy->engage();
    std::uint32_t count = 0;
    const auto format = audioFormatForReceiverProxy(*m_proxy, &count);
    if (m_proxy->receiverHandle() == nullptr || !format || count == 0) {
        m_proxy->disengage();
        return false;
    }
    // The largest size seen so far, by this probe, earlier opens or a capture thread, so buffers
    // never shrink between opens. With 1600 frames the ring gets 1600 + 1600 + 2248 = 5448.
    std::uint32_t seen = std::max(m_maxSeen->load(), count);
    m_maxSeen->store(seen);
    auto buffers = std::make_shared<Buffers>(format->channels(), seen, seen + seen + 2048 + 200);
    if (buffers->inputBufferList == nullptr) {
        m_proxy->disengage();
        return false;
    }
    auto capture = std::make_shared<Capture>();
    capture->proxy = m_proxy;
    capture->buffers = buffers;
    capture->maxSeen = m_maxSeen;
    capture->owner = weak_from_this();
    // Twice the playing time of the largest frame, so a steady source delivers before it runs out:
    // 1600 samples at 48000 give 66.7, cut to 66 ms.
    capture->timeoutMs = std::uint32_t(double(seen) / format->sampleRate() * 1000 * 2);
    {
        const std::unique_lock lock(m_renderMutex);
        m_inputFormat = format;
        m_buffers = buffers;
        m_inputBufferSizeFrames.store(seen);
        m_inputSafetyFrames = seen;
        m_captureTimeoutMs = capture->timeoutMs;
    }
    m_capture = capture;
    // Detached, with a shared pointer of its own: a join could block for ever if the runtime
    // hangs, so close waits on exitCondition instead.
    std::thread([capture] { captureToBuffer(capture); }).detach();
    return true;
}

// Cancels the thread, waits for its exit signal up to closeTimeoutMs, then drops the source's
// share of the buffers. The cancel flag is seen between captures, so the wait has to cover a
// capture in progress. On a closed source it does nothing.
void AudioNDIInputSource::close()
{
    if (m_capture == nullptr) {
        return;
    }
    std::shared_ptr<Capture> capture = std::move(m_capture);
    m_capture.reset();
    capture->cancelled.store(true);
    bool ended = false;
    {
        std::unique_lock lock(capture->exitMutex);
        ended = capture->exitCondition.wait_for(lock, std::chrono::milliseconds(closeTimeoutMs()),
                                                [&] { return capture->exited; });
    }
    if (!ended) {
        TLog::error(QStringLiteral("WARNING: AudioNDIInputSource is closing and workerThread appears hung. We can't close "
                                   "properly."));
        // The thread keeps its own hold on the buffers; this source will not open again
        // until it has ended.
        m_hungCapture = capture;
    }
    m_proxy->disengage();
    const std::unique_lock lock(m_renderMutex);
    m_inputFormat.reset();
    m_buffers.reset();
    m_inputBufferSizeFrames.store(0);
}

// Thread body. It works on the Capture record alone and numbers samples from 0 in each run, so
// after a reopen sample times start over. Frames skipped before the copy do not advance the count
// and leave no gap in the ring.
void AudioNDIInputSource::captureToBuffer(std::shared_ptr<Capture> capture)
{
    pthread_setname_np(pthread_self(), "tovra.ndi.cap");
    Buffers& buffers = *capture->buffers;
    OrvNDIRuntime* runtime = capture->proxy->runtime().get();
    std::int64_t sampleTime = 0;
    while (!capture->cancelled.load()) {
        void* receiver = capture->proxy->receiverHandle();
        if (receiver == nullptr) {
            // No receiver yet: wait as long as a capture would, not in a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::max(capture->timeoutMs, 1u)));
            continue;
        }
        OrvNDIAudioFrame frame;
        if (runtime->captureAudio(receiver, &frame, capture->timeoutMs) != OrvNDIFrameType::Audio) {
            continue;
        }
        if (frame.channels != int(buffers.channels)) {
            runtime->freeAudio(receiver, &frame);
            continue;
        }
        if (frame.timestamp == OrvNDIAudioFrame::undefinedTimestamp || frame.timestamp == 0) {
            std::printf("-- timestamp invalid, skipping (%" PRId64 ") --\n", frame.timestamp);
            runtime->freeAudio(receiver, &frame);
            continue;
        }
        const auto samples = std::uint32_t(std::max(frame.samplesPerChannel, 0));
        if (samples > buffers.inputBufferFrames || frame.data == nullptr) {
            TLog::error(QStringLiteral("Restarting NDI audio capture, unexpected data size: expected %1, actual %2\n")
                            .arg(buffers.inputBufferFrames * 4)
                            .arg(samples * 4));
            std::uint32_t seen = capture->maxSeen->load();
            // Raises the shared maximum without ever lowering it: a failed exchange reloads seen,
            // and the loop ends once the stored value is at least samples. From 1600, a frame of
            // 1920 makes it 1920.
            while (samples > seen && !capture->maxSeen->compare_exchange_weak(seen, samples)) {
            }
            runtime->freeAudio(receiver, &frame);
            // Signalled before the post, so the close inside the coming open finds the thread
            // ended and does not wait out its timeout.
            capture->signalExit();
            // The source re-opens itself on the main thread, sized for the larger frames.
            OrvMainThread::post([owner = capture->owner] {
                if (auto source = owner.lock()) {
                    if (source->isEngaged() && source->open()) {
                        source->notifyUpdateAudioNDIInputSource();
                    }
                }
            });
            return;
        }
        // The list is written and read by this thread alone, so the copy needs no lock; only the
        // store below does. Channel c starts c strides into the frame, whatever the number of
        // samples used.
        for (std::uint32_t c = 0; c < buffers.channels; ++c) {
            std::memcpy(buffers.inputBufferList->buffers[c].data,
                        frame.data + std::size_t(c) * std::size_t(frame.channelStrideInBytes), std::size_t(samples) * 4);
        }
        {
            const std::unique_lock lock(buffers.mutex);
            buffers.receivingInput.store(true);
            buffers.ring.store(buffers.inputBufferList, samples, sampleTime);
        }
        sampleTime += samples;
        runtime->freeAudio(receiver, &frame);
    }
    capture->signalExit();
}

// Several requests before the main thread gets round to it make one notification. The flag is
// cleared before the observers are called, so a request raised by one of them is queued anew.
void AudioNDIInputSource::notifyUpdateAudioNDIInputSource()
{
    if (m_notifyPending.exchange(true)) {
        return;
    }
    OrvMainThread::post([weak = weak_from_this()] {
        if (auto source = weak.lock()) {
            source->m_notifyPending.store(false);
            OrvNotificationCenter::defaultCenter().post(QString::fromLatin1(updateNotification), source.get());
        }
    });
}

// The end of the ring less the largest frame size, but not before its start: with 0 to 4800 held
// and a margin of 1600 the answer is 3200. Either lock being busy gives 0 rather than a wait.
double AudioNDIInputSource::currentSampleTime()
{
    std::shared_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock() || m_buffers == nullptr) {
        return 0;
    }
    std::shared_lock ringLock(m_buffers->mutex, std::try_to_lock);
    if (!ringLock.owns_lock()) {
        return 0;
    }
    const double start = double(m_buffers->ring.startTime());
    const double end = double(m_buffers->ring.endTime());
    return std::max(start, end - m_inputSafetyFrames);
}

void AudioNDIInputSource::registerRenderInfo(OrvRenderInfo* info)
{
    if (info != nullptr) {
        *info = OrvRenderInfo{};
        info->target = this;
        info->renderMethod = &renderEntry;
    }
}

std::int32_t AudioNDIInputSource::render(std::uint32_t* flags, const OrvAudioTimeStamp* timeStamp, std::uint32_t frames,
                                         AudioBufferList* data)
{
    std::shared_lock lock(m_renderMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        OrvAudioBufferListClear(data, 0, frames);
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    // Closed, or open with nothing arrived yet: silence, which is no miss.
    if (m_buffers == nullptr || !m_buffers->receivingInput.load()) {
        OrvAudioBufferListClear(data, 0, frames);
        return 0;
    }
    std::shared_lock ringLock(m_buffers->mutex, std::try_to_lock);
    if (!ringLock.owns_lock()) {
        OrvAudioBufferListClear(data, 0, frames);
        *flags |= OrvRenderFlagOutputIsSilence;
        return 0;
    }
    // The source's lock is still held here and close needs it exclusively, so the ring cannot go
    // away during the fetch. A fractional sample time is cut to a whole frame.
    return m_buffers->ring.fetch(data, frames, std::int64_t(timeStamp->sampleTime)) ? 0 : statusRangeUnavailable;
}
