#pragma once

#include "timecode/OrvLTCDecoder.h"
#include "timeline/OrvAudioLTCReaderDelegate.h"
#include "timeline/OrvLTCReaderInterface.h"
#include "timeline/OrvTimecode.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class AudioInputSource;
struct AudioBufferList;

// Reads linear timecode from one channel of an audio device's live input (found through
// OrvLTCInputs) and drives its delegate, the timeline of a cue list that chases it: a
// start time and a start at lock-up, rate changes once a second, a stop when the signal
// has been gone longer than the freewheel time, and stop, start time and start again at
// a jump of three frames or more. It also watches the signal: no signal, a signal that
// is not timecode, interference, a frame rate other than the expected one, and a
// channel the input does not have.
//
// The reader thread of its own fetches the input's frames as they arrive (the input
// keeps them in a ring addressed by sample time), decodes them and does all delegate
// work, in the order the frames were completed; it never blocks the input. The status
// answers are atomics, read from any thread; start, stop and the setters come from the
// main thread.
class OrvAudioLTCReader : public OrvLTCReaderInterface, public std::enable_shared_from_this<OrvAudioLTCReader> {
public:
    // The last timecode read or reached, as the frame work keeps it.
    struct TimecodeStruct {
        std::uint8_t hours = 0;
        std::uint8_t minutes = 0;
        std::uint8_t seconds = 0;
        std::uint8_t frames = 0;
        std::uint8_t framesPerSecond = 0;
        bool dropFrame = false;
    };

    static std::shared_ptr<OrvAudioLTCReader> create();
    ~OrvAudioLTCReader() override;

    bool startReading() override;
    bool stopReading() override;
    bool isReading() const;

    std::uint32_t audioDevice() const { return m_deviceID; }
    void setAudioDevice(std::uint32_t deviceID) override;
    std::uint32_t audioChannel() const { return m_channel; }
    void setAudioChannel(std::uint32_t channel) override;
    std::uint32_t smpteFormat() const { return m_smpteFormat.load(); }
    void setSmpteFormat(std::uint32_t format) override { m_smpteFormat.store(format); }
    bool expectingVideoSpeed() const { return m_expectingVideoSpeed.load(); }
    void setExpectingVideoSpeed(bool videoSpeed) override { m_expectingVideoSpeed.store(videoSpeed); }
    double freewheelTime() const { return m_freewheelTime.load(); }
    void setFreewheelTime(double seconds) override { m_freewheelTime.store(seconds); }
    void setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> delegate) override;

    void arm() override;
    void disarm() override;
    bool isArmed() const { return m_armed.load(); }
    bool isLocked() const { return m_locked.load(); }

    double sampleRate() const { return m_sampleRate.load(); }
    float peakLevel() const override;
    bool nonTimecodeDetected() const override { return m_nonTimecode.load(); }
    bool interferenceDetected() const override { return m_interference.load(); }
    bool wrongFramerateDetected() const override { return m_wrongFramerate.load(); }
    float interferenceRatio() const override;
    bool noSuchChannelDetected() const override { return m_noSuchChannel.load(); }
    // Times the reader fell more than a second behind its input and went on from the
    // newest audio (a jump in what it reads, so the chase restarts).
    std::uint64_t inputSkips() const { return m_inputSkips.load(); }

    // The rate of a label: fps and drop from the signal, video speed as expected.
    std::optional<OrvTimecode> timecodeForStruct(const TimecodeStruct& timecode) const;
    static TimecodeStruct structForTimecode(const OrvTimecode& timecode);
    // The rate the SMPTE format expects: fps and drop frame.
    static void expectedRateForFormat(std::uint32_t format, int* fps, bool* drop);

private:
    OrvAudioLTCReader() = default;

    void readLoop(std::shared_ptr<AudioInputSource> input, std::uint32_t channels);
    void processBlock(const float* samples, std::uint32_t count, double firstSampleTime, std::uint64_t hostTime);
    static void frameDecoded(void* reader, const OrvLTCDecodedFrame& frame);
    void handleFrame(const OrvLTCDecodedFrame& frame);
    void frameWork(std::uint64_t hostTime, double sampleTime, const TimecodeStruct& timecode);
    bool isRateCorrect(const OrvTimecode& timecode) const;
    void resetState();
    std::shared_ptr<OrvAudioLTCReaderDelegate> lockedDelegate() const;

    // Configuration, main thread.
    std::uint32_t m_deviceID = 0;
    std::uint32_t m_channel = 0;
    std::atomic<std::uint32_t> m_smpteFormat{3};
    std::atomic<bool> m_expectingVideoSpeed{false};
    std::atomic<double> m_freewheelTime{0};
    std::atomic<bool> m_armed{false};
    std::atomic<std::uint64_t> m_inputSkips{0};
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<OrvAudioLTCReaderDelegate> m_delegate;

    // The reader thread.
    std::mutex m_threadMutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_thread;
    std::shared_ptr<AudioInputSource> m_input;
    bool m_reading = false;

    // Decoding state, the reader thread's alone while it runs.
    OrvLTCDecoder m_decoder;
    std::atomic<double> m_sampleRate{0};
    std::uint64_t m_blockHostTime = 0;
    double m_blockSampleTime = 0;
    double m_nanosPerSample = 0;
    std::atomic<bool> m_locked{false};
    std::int32_t m_framesReceived = 0;
    std::int32_t m_framesSinceStop = 0;
    double m_sampleTimeAtLastRateUpdate = 0;
    double m_sampleTimeExpectedBasedOnLastRateUpdate = 0;
    double m_realTimeAtLastRateUpdate = 0;
    double m_incomingRate = 1.0;
    double m_freewheelTimeElapsed = 0;
    bool m_bypassFrameRateCheck = false;
    int m_previousFrames = 0;
    TimecodeStruct m_lastReceivedTimecode;
    TimecodeStruct m_lastReceivedTimecodeWithoutFreewheel;
    std::uint64_t m_lastReceivedTimecodeFramesFromZero = 0;
    std::uint64_t m_previousTimecodeFramesFromZero = 0;

    // Level analysis.
    double m_sampleTimeAtLastLevelCheck = 0;
    bool m_nonTimecodeDetectedOnLastCheck = false;
    bool m_interferenceDetectedOnLastCheck = false;
    double m_levelCheckMax = 0;
    double m_levelCheckMin = 1.0;
    std::int32_t m_framesReceivedAtLastLevelCheck = 0;

    // Status, read from any thread.
    std::atomic<bool> m_nonTimecode{false};
    std::atomic<bool> m_interference{false};
    std::atomic<bool> m_wrongFramerate{false};
    std::atomic<bool> m_noSuchChannel{false};
    std::atomic<double> m_lastMaxLevel{0};
    std::atomic<double> m_interferenceRatio{0};
};
