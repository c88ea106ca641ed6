/*
 * Pulls audio from a device input on a thread of its own, decodes it in short blocks and turns the
 * timecode words found into start, rate and stop calls on a delegate. startReading() prepares the
 * state and launches readLoop(), which hands each block to processBlock(). The decoder calls
 * frameDecoded() back from inside decode(), so handleFrame() and frameWork() finish before the
 * level and freewheel checks of the same block. The decoding state has no lock: it is touched
 * before the thread starts, by the thread, or after stopReading() has joined it. A change of
 * device or channel therefore stops and restarts the reader.
 */
#include "timecode/OrvAudioLTCReader.h"

#include "audio/engine/OrvAudioBufferList.h"
#include "audio/file/AudioInputSource.h"
#include "core/OrvHostClock.h"
#include "log/TLog.h"
#include "timecode/OrvLTCInputs.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

// Peaks at or below this count as silence: peakLevel() reports them as 0 and they never become the
// minimum of a level window.
constexpr double signalThreshold = 0.03;
// Blocks are decoded at most this long (frames) so a block's host time stays close.
constexpr std::uint32_t blockFrames = 256;
// Fewer transitions than this in a block: no signal.
constexpr std::uint32_t signalTransitions = 4;
constexpr auto pollInterval = std::chrono::milliseconds(2);

}  // namespace

std::shared_ptr<OrvAudioLTCReader> OrvAudioLTCReader::create()
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<OrvAudioLTCReader>(new OrvAudioLTCReader());
}

OrvAudioLTCReader::~OrvAudioLTCReader() { stopReading(); }

void OrvAudioLTCReader::setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> delegate)
{
    const std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

// Hands out a strong reference and drops the mutex before the caller uses it, so the delegate
// stays alive during a call and may itself call setDelegate() without a deadlock.
std::shared_ptr<OrvAudioLTCReaderDelegate> OrvAudioLTCReader::lockedDelegate() const
{
    const std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

bool OrvAudioLTCReader::isReading() const { return m_reading; }

// Returns false, with the reader still stopped, when the device has no input or the input has no
// usable format. Each failure after engage() gives the input back with disengage().
bool OrvAudioLTCReader::startReading()
{
    if (m_reading) {
        return true;
    }
    std::shared_ptr<AudioInputSource> input = OrvLTCInputs::current()->inputForDevice(m_deviceID);
    if (input == nullptr) {
        TLog::error(QStringLiteral("OrvAudioLTCReader: no live input for audio device %1").arg(m_deviceID));
        return false;
    }
    // A device's live input knows its format only once it is open, which engaging does.
    input->engage();
    const auto format = input->inputFormat();
    if (!format || !(format->sampleRate() > 0) || format->channels() == 0) {
        input->disengage();
        TLog::error(QStringLiteral("OrvAudioLTCReader: the input %1 has no format").arg(input->name()));
        return false;
    }
    const std::uint32_t channels = format->channels();
    // A missing channel still counts as reading, only without a thread. stopReading() then has
    // nothing to join, and setAudioChannel() sees a running reader and starts it again on the new
    // channel.
    m_reading = true;
    if (m_channel >= channels) {
        input->disengage();
        // Reading another channel instead would chase timecode nobody asked for.
        m_noSuchChannel.store(true);
        TLog::error(QStringLiteral("OrvAudioLTCReader: no such channel %1 on %2 (%3 channels)")
                        .arg(m_channel + 1)
                        .arg(input->name())
                        .arg(channels));
        return true;
    }
    m_noSuchChannel.store(false);
    // From here to the thread's start the order matters: once readLoop() runs, the decoder and the
    // state belong to it.
    m_sampleRate.store(format->sampleRate());
    m_decoder.setSampleRate(format->sampleRate());
    m_decoder.reset();
    resetState();
    m_input = input;
    {
        const std::lock_guard lock(m_threadMutex);
        // The last stopReading() left this true, and the new loop would end at its first test.
        m_quit = false;
    }
    // The thread holds its own reference to the input but only a plain pointer to the reader,
    // which is enough because the destructor joins it.
    m_thread = std::thread([this, input, channels] { readLoop(input, channels); });
    // Linux allows thread names of 15 characters at most; a longer one is refused.
    pthread_setname_np(m_thread.native_handle(), "LTCReader.read");
    return true;
}

// Must not be reached from a delegate call made on the reader thread, since a thread cannot join
// itself.
bool OrvAudioLTCReader::stopReading()
{
    if (!m_reading) {
        return true;
    }
    {
        const std::lock_guard lock(m_threadMutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // Join before the input is disengaged and the state cleared, because the loop uses both until
    // it returns.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_input != nullptr) {
        m_input->disengage();
        m_input.reset();
    }
    m_reading = false;
    m_noSuchChannel.store(false);
    resetState();
    m_decoder.reset();
    return true;
}

void OrvAudioLTCReader::setAudioDevice(std::uint32_t deviceID)
{
    const bool wasReading = m_reading;
    if (wasReading) {
        stopReading();
    }
    // Written only while stopped. If the new device has no input, startReading() fails and the
    // reader stays stopped.
    m_deviceID = deviceID;
    if (wasReading) {
        startReading();
    }
}

void OrvAudioLTCReader::setAudioChannel(std::uint32_t channel)
{
    const bool wasReading = m_reading;
    if (wasReading) {
        stopReading();
    }
    // The loop indexes the buffer list with this value and startReading() checks it against the
    // channel count, so it must not change under a running thread.
    m_channel = channel;
    if (wasReading) {
        startReading();
    }
}

// Arming only opens the way from handleFrame() to frameWork(). Reading, decoding and the level
// checks go on either way.
void OrvAudioLTCReader::arm()
{
    m_armed.store(true);
    if (const auto delegate = lockedDelegate()) {
        delegate->ltcReaderDidArm();
    }
}

void OrvAudioLTCReader::disarm()
{
    // The flag changes before the delegate is told; a frame already past the test in handleFrame()
    // can still reach the delegate afterwards.
    m_armed.store(false);
    if (const auto delegate = lockedDelegate()) {
        delegate->ltcReaderDidDisarm();
    }
}

float OrvAudioLTCReader::peakLevel() const
{
    const double level = m_lastMaxLevel.load();
    return level > signalThreshold ? static_cast<float>(level) : 0.0f;
}

float OrvAudioLTCReader::interferenceRatio() const
{
    // The stored ratio is updated by the first suspicious window already, but it shows only once a
    // second one in a row has raised the flag.
    return m_interference.load() ? static_cast<float>(m_interferenceRatio.load()) : 0.0f;
}

// Unlisted formats, among them the member's default of 3, expect 30 frames without drop.
void OrvAudioLTCReader::expectedRateForFormat(std::uint32_t format, int* fps, bool* drop)
{
    *drop = false;
    switch (format) {
    case 0:
    case 11:
        *fps = 24;
        return;
    case 1:
    case 12:
        *fps = 25;
        return;
    case 2:
    case 5:
        *fps = 30;
        *drop = true;
        return;
    default:
        *fps = 30;
        return;
    }
}

std::optional<OrvTimecode> OrvAudioLTCReader::timecodeForStruct(const TimecodeStruct& timecode) const
{
    // Zero means that no wrap of the frame count has shown the rate yet, and without a rate a
    // label has no position in time.
    if (timecode.framesPerSecond == 0) {
        return std::nullopt;
    }
    // Drop frame is passed on at 30 only, so a drop flag left beside 24 or 25 has no effect.
    const OrvFramerate rate(timecode.framesPerSecond, m_expectingVideoSpeed.load(),
                            timecode.dropFrame && timecode.framesPerSecond == 30);
    return OrvTimecode(rate, false, timecode.hours, timecode.minutes, timecode.seconds, timecode.frames, 0);
}

OrvAudioLTCReader::TimecodeStruct OrvAudioLTCReader::structForTimecode(const OrvTimecode& timecode)
{
    TimecodeStruct result;
    result.hours = static_cast<std::uint8_t>(timecode.hours());
    result.minutes = static_cast<std::uint8_t>(timecode.minutes());
    result.seconds = static_cast<std::uint8_t>(timecode.seconds());
    result.frames = static_cast<std::uint8_t>(timecode.frames());
    result.framesPerSecond = static_cast<std::uint8_t>(std::max(0, timecode.framerate().framesPerSecond()));
    result.dropFrame = timecode.framerate().dropFrame();
    return result;
}

// Compares the frame count and drop frame only. Video speed comes from the setting, not from the
// signal, so it could not reveal a mismatch.
bool OrvAudioLTCReader::isRateCorrect(const OrvTimecode& timecode) const
{
    int fps = 0;
    bool drop = false;
    expectedRateForFormat(m_smpteFormat.load(), &fps, &drop);
    return timecode.framerate().framesPerSecond() == fps && timecode.framerate().dropFrame() == drop;
}

// Call it only while no reader thread runs. The armed flag, the skip count and the missing channel
// flag are left alone.
void OrvAudioLTCReader::resetState()
{
    m_locked.store(false);
    m_framesReceived = 0;
    m_framesSinceStop = 0;
    m_sampleTimeAtLastRateUpdate = 0;
    m_sampleTimeExpectedBasedOnLastRateUpdate = 0;
    m_realTimeAtLastRateUpdate = 0;
    m_incomingRate = 1.0;
    m_freewheelTimeElapsed = 0;
    m_bypassFrameRateCheck = false;
    m_previousFrames = 0;
    m_lastReceivedTimecode = {};
    m_lastReceivedTimecodeWithoutFreewheel = {};
    m_lastReceivedTimecodeFramesFromZero = 0;
    m_previousTimecodeFramesFromZero = 0;
    m_sampleTimeAtLastLevelCheck = 0;
    m_nonTimecodeDetectedOnLastCheck = false;
    m_interferenceDetectedOnLastCheck = false;
    m_levelCheckMax = 0;
    m_levelCheckMin = 1.0;
    m_framesReceivedAtLastLevelCheck = 0;
    m_nonTimecode.store(false);
    m_interference.store(false);
    m_wrongFramerate.store(false);
    m_lastMaxLevel.store(0);
    m_interferenceRatio.store(0);
}

void OrvAudioLTCReader::readLoop(std::shared_ptr<AudioInputSource> input, std::uint32_t channels)
{
    OrvRenderInfo info;
    input->registerRenderInfo(&info);
    AudioBufferList* list = OrvAudioBufferListNew(channels, blockFrames, false);
    if (info.renderMethod == nullptr || list == nullptr) {
        OrvAudioBufferListDispose(list);
        return;
    }
    const double rate = m_sampleRate.load();
    // Negative means nothing has been read yet; the first pass then only takes up its position at
    // the newest frame.
    double next = -1;
    std::unique_lock lock(m_threadMutex);
    while (!m_quit) {
        // Unlocked while decoding, so stopReading() can set m_quit without waiting for the audio
        // work.
        lock.unlock();
        const double newest = input->currentSampleTime();
        // The newest frame's capture time from the device's clock where it tells us, else
        // about now.
        const std::uint64_t hostNow = input->hostTimeAtSampleTime(newest).value_or(OrvHostClock::now());
        // At 48 kHz, being at 50000 with the newest at 100000 is a gap of more than 48000 frames
        // and forces a skip; a gap of 40000 is read through in full.
        if (next < 0 || newest < next || newest - next > rate) {
            // First read, the input restarted, or more than a second behind: from now.
            if (next >= 0 && newest - next > rate) {
                m_inputSkips.fetch_add(1);
                TLog::log(QStringLiteral("OrvAudioLTCReader: %1 s behind the input; reading on from its newest audio")
                              .arg((newest - next) / rate, 0, 'f', 1));
            }
            next = newest;
        }
        while (newest - next >= 1) {
            // Whole frames only: a gap of 600 becomes blocks of 256, 256 and 88, and a fraction of
            // a frame waits for the next pass.
            const auto count = static_cast<std::uint32_t>(std::min<double>(blockFrames, std::floor(newest - next)));
            OrvAudioTimeStamp at;
            at.sampleTime = next;
            std::uint32_t flags = 0;
            OrvAudioBufferListSetFrameCount(list, count);
            const std::int32_t status = info.renderMethod(info.target, &flags, &at, 0, count, list);
            // The input no longer or not yet holds these frames, so the rest of this pass is given
            // up.
            if (status == AudioInputSource::statusRangeUnavailable) {
                next = newest;
                break;
            }
            // Nanoseconds from the block's first frame to the newest one: 600 frames at 48 kHz put
            // the block 12.5 ms before hostNow. The result stops at 0, as the unsigned time would
            // wrap.
            const double ahead = (newest - next) * 1e9 / rate;
            const std::uint64_t hostAtBlock = hostNow > ahead ? hostNow - static_cast<std::uint64_t>(ahead) : 0;
            m_nanosPerSample = 1e9 / rate;
            processBlock(OrvAudioBufferSamples(list->buffers[m_channel]), count, next, hostAtBlock);
            next += count;
        }
        lock.lock();
        // stopReading() may notify while the lock is free and nobody waits; the timeout limits
        // that delay to one poll interval.
        m_wake.wait_for(lock, pollInterval);
    }
    lock.unlock();
    OrvAudioBufferListDispose(list);
}

void OrvAudioLTCReader::processBlock(const float* samples, std::uint32_t count, double firstSampleTime,
                                     std::uint64_t hostTime)
{
    const double rate = m_sampleRate.load();
    // Set before decode(), because handleFrame() runs inside it and dates its frames from these
    // two values.
    m_blockHostTime = hostTime;
    m_blockSampleTime = firstSampleTime;
    const OrvLTCDecoder::BlockResult result = m_decoder.decode(samples, count, 1, firstSampleTime, &frameDecoded, this);
    const bool signal = result.transitions >= signalTransitions;

    // Level analysis over half-second windows.
    if (firstSampleTime > m_sampleTimeAtLastLevelCheck + 0.5 * rate) {
        bool nonTimecode = false;
        bool interference = false;
        m_sampleTimeAtLastLevelCheck = firstSampleTime;
        bool testInterference = true;
        // Half a second of 24 frame timecode holds about 12 words, so 7 or fewer with an audible
        // level is suspect. Two such windows in a row are needed before the flag rises.
        if (m_levelCheckMax > signalThreshold && m_framesReceived - m_framesReceivedAtLastLevelCheck <= 7) {
            if (m_nonTimecodeDetectedOnLastCheck) {
                nonTimecode = true;
                m_interferenceDetectedOnLastCheck = false;
                testInterference = false;
            } else {
                m_nonTimecodeDetectedOnLastCheck = true;
            }
        } else {
            m_nonTimecodeDetectedOnLastCheck = false;
        }
        if (testInterference) {
            // Compares the loudest and the quietest audible block peaks: 0.50 against 0.40 gives
            // 1.25, above the limit of 1.05. With no audible block the minimum is still 1.0, and
            // the ratio stays small.
            const float ratio = static_cast<float>(m_levelCheckMax / m_levelCheckMin);
            if (ratio > 1.05f) {
                interference = m_interferenceDetectedOnLastCheck;
                m_interferenceDetectedOnLastCheck = true;
                m_interferenceRatio.store(ratio);
            } else {
                m_interferenceDetectedOnLastCheck = false;
            }
        }
        m_nonTimecode.store(nonTimecode);
        m_interference.store(interference);
        m_lastMaxLevel.store(m_levelCheckMax);
        m_levelCheckMax = 0;
        m_levelCheckMin = 1.0;
        m_framesReceivedAtLastLevelCheck = m_framesReceived;
    }
    const double peak = result.peak;
    m_levelCheckMax = std::max(m_levelCheckMax, peak);
    if (peak > signalThreshold && peak < m_levelCheckMin) {
        m_levelCheckMin = peak;
    }

    // Signal loss and freewheel.
    if (signal) {
        m_freewheelTimeElapsed = 0;
        return;
    }
    // Adds up the length of the blocks without signal; 256 frames at 48 kHz add 5.3 ms. With a
    // freewheel time of 0 the first such block already stops a locked reader.
    m_freewheelTimeElapsed += static_cast<double>(count) / rate;
    if (!m_locked.load()) {
        return;
    }
    if (m_freewheelTimeElapsed > m_freewheelTime.load()) {
        m_sampleTimeAtLastRateUpdate = 0;
        m_sampleTimeAtLastLevelCheck = 0;
        if (const auto delegate = lockedDelegate()) {
            delegate->ltcReaderDidStop();
        }
        m_levelCheckMax = 0;
        m_levelCheckMin = 1.0;
        m_locked.store(false);
        m_framesReceived = 0;
        m_framesSinceStop = 0;
        m_freewheelTimeElapsed = 0;
        m_bypassFrameRateCheck = false;
        // Only the label is cleared. The frame rate stays known, so returning timecode can lock
        // without waiting for another wrap.
        for (TimecodeStruct* timecode : {&m_lastReceivedTimecode, &m_lastReceivedTimecodeWithoutFreewheel}) {
            timecode->hours = timecode->minutes = timecode->seconds = timecode->frames = 0;
        }
        m_lastReceivedTimecodeFramesFromZero = 0;
        m_previousTimecodeFramesFromZero = 0;
        return;
    }
    // Each pass starts again from the last label really read and adds the whole elapsed time, so
    // rounding does not build up over a long gap.
    if (auto timecode = timecodeForStruct(m_lastReceivedTimecodeWithoutFreewheel)) {
        timecode->setFramesFromZero(timecode->framesFromZero() + 2);
        timecode->setSecondsFromZero(timecode->secondsFromZero() + m_freewheelTimeElapsed);
        m_lastReceivedTimecode = structForTimecode(*timecode);
        m_lastReceivedTimecodeFramesFromZero = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timecode->framesFromZero()));
        // Returning timecode is compared with the freewheeled position, so a short gap is not
        // taken for a jump.
        m_previousTimecodeFramesFromZero = m_lastReceivedTimecodeFramesFromZero;
    }
    // Bits from before the gap must not be joined with bits from after it. The wrap test is off
    // too, since frame 23 before a gap and 0 after it would pass for 24 frames per second.
    m_decoder.clearBits();
    m_bypassFrameRateCheck = true;
}

void OrvAudioLTCReader::frameDecoded(void* reader, const OrvLTCDecodedFrame& frame)
{
    static_cast<OrvAudioLTCReader*>(reader)->handleFrame(frame);
}

void OrvAudioLTCReader::handleFrame(const OrvLTCDecodedFrame& frame)
{
    TimecodeStruct& timecode = m_lastReceivedTimecodeWithoutFreewheel;
    const int previous = timecode.frames;
    timecode.hours = frame.hours;
    timecode.minutes = frame.minutes;
    timecode.seconds = frame.seconds;
    timecode.frames = frame.frames;
    m_previousFrames = previous;
    // The rate shows at the wrap of the frame count: forwards to 0, backwards from 0.
    if (!m_bypassFrameRateCheck) {
        // Going forwards, 24 followed by 0 gives 25; backwards, 0 followed by 29 gives 30. A jump
        // such as 12 to 0 gives 13 and is ignored.
        int fps = 0;
        if (!frame.reverse && frame.frames == 0 && previous != 0) {
            fps = previous + 1;
        } else if (frame.reverse && previous == 0 && frame.frames != 0) {
            fps = frame.frames + 1;
        }
        if (fps == 24 || fps == 25 || fps == 30) {
            timecode.framesPerSecond = static_cast<std::uint8_t>(fps);
            if (fps == 30 && frame.dropFrameFlag) {
                timecode.dropFrame = true;
            }
        }
    }
    if (timecode.framesPerSecond != 0) {
        ++m_framesReceived;
        // Backwards timecode is read (it is timecode) but never chased: a clock only
        // runs forwards.
        if (m_armed.load() && !frame.reverse) {
            // The first frame after a stop is only counted; work starts with the second.
            if (m_framesSinceStop > 0) {
                // Moves the block's host time to the frame's end: 100 samples in at 48 kHz is
                // about 2.08 ms later.
                const double delta = (frame.sampleTime - m_blockSampleTime) * m_nanosPerSample;
                const auto hostTime = static_cast<std::uint64_t>(static_cast<double>(m_blockHostTime) + delta);
                frameWork(hostTime, frame.sampleTime, timecode);
            }
            ++m_framesSinceStop;
        }
    }
    // Copied only after frameWork(), which relies on finding the frame before this one here.
    m_lastReceivedTimecode = timecode;
}

// Decides on lock, rate and jumps for one forward frame, in that order, and makes the delegate
// calls on the reader thread.
void OrvAudioLTCReader::frameWork(std::uint64_t hostTime, double sampleTime, const TimecodeStruct& read)
{
    auto maybe = timecodeForStruct(read);
    if (!maybe) {
        return;
    }
    // The frame that starts at the end of the sync word.
    OrvTimecode timecode = *maybe;
    timecode.setFramesFromZero(timecode.framesFromZero() + 1);
    m_lastReceivedTimecodeFramesFromZero = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timecode.framesFromZero()));
    const auto delegate = lockedDelegate();

    if (!m_locked.load()) {
        if (isRateCorrect(timecode)) {
            m_wrongFramerate.store(false);
            m_locked.store(true);
            if (delegate != nullptr) {
                delegate->ltcReaderDidSetStartTime(timecode, hostTime);
                delegate->ltcReaderDidStart();
            }
        } else {
            m_wrongFramerate.store(true);
        }
    }

    const double rate = m_sampleRate.load();
    // This is still the previous frame, so the test passes once a second, on the frame after label
    // 0. Measuring at the same label each time makes the fixed offset in the reached time cancel
    // out.
    if (m_lastReceivedTimecode.frames == 0 && m_lastReceivedTimecode.framesPerSecond != 0) {
        const double reached = timecode.secondsFromZero() + 1.0 / m_lastReceivedTimecode.framesPerSecond;
        // The first measurement after a reset or stop has no earlier point to compare with and
        // only records one.
        if (m_sampleTimeAtLastRateUpdate > 1) {
            // Timecode seconds per second of audio: one second of timecode over 48480 samples at
            // 48 kHz gives about 0.99. A backward jump gives a negative value, which is not
            // reported.
            m_incomingRate = (reached - m_realTimeAtLastRateUpdate) / ((sampleTime - m_sampleTimeAtLastRateUpdate) / rate);
            if (std::fabs(sampleTime - m_sampleTimeExpectedBasedOnLastRateUpdate) > 0.001 * rate && delegate != nullptr
                && std::isfinite(m_incomingRate) && m_incomingRate > 0) {
                delegate->ltcReaderDidChangeRate(m_incomingRate);
            }
            m_sampleTimeExpectedBasedOnLastRateUpdate = rate * m_incomingRate + sampleTime;
        }
        m_sampleTimeAtLastRateUpdate = sampleTime;
        m_realTimeAtLastRateUpdate = reached;
    }

    // Zero means there is no earlier position, as on the first frame after a stop, so no jump can
    // be measured.
    if (m_locked.load() && m_previousTimecodeFramesFromZero != 0) {
        if (isRateCorrect(timecode)) {
            m_wrongFramerate.store(false);
            const auto jump = static_cast<std::int64_t>(m_lastReceivedTimecodeFramesFromZero)
                - static_cast<std::int64_t>(m_previousTimecodeFramesFromZero);
            // Steady timecode moves by 1. From 1000 to 1002 is tolerated, while 1003 or 997
            // restarts the chase at the new position.
            if (jump >= 3 || jump <= -3) {
                if (delegate != nullptr) {
                    delegate->ltcReaderDidStop();
                    delegate->ltcReaderDidSetStartTime(timecode, hostTime);
                    delegate->ltcReaderDidStart();
                }
            }
        } else {
            m_wrongFramerate.store(true);
            // Unlocking lets the next frame try the lock again, so the chase resumes by itself
            // once the rate fits.
            m_locked.store(false);
            if (delegate != nullptr) {
                delegate->ltcReaderDidStop();
            }
        }
    }
    m_previousTimecodeFramesFromZero = m_lastReceivedTimecodeFramesFromZero;
}
