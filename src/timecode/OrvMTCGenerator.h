#pragma once

#include "midi/OrvMIDIMessage.h"
#include "timeline/OrvTimecode.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Sends MIDI timecode from a start host time and a start timecode: quarter frames built
// in blocks of eight (a frame pair each, at least four frames ahead), each stamped with
// the host time it is due at, and each sent when its time has come. A round that finds
// several due sends only the newest (no burst after a stall), while the frames reached
// are still counted. No full frame is sent.
//
// One thread per run, owned here: start() ends and joins any run before it, so a stop
// followed at once by a start never leaves two threads nor one still sending from the
// old start; stop() returns once the thread has left its loop, and nothing is sent after
// it has returned. The frame reached is published as a whole (rate fixed per run, frame
// count atomic), never changed under a reader's feet.
class OrvMTCGenerator {
public:
    using HostClock = std::function<std::uint64_t()>;

    // The host clock is the one the start times are on (the host clock by default).
    explicit OrvMTCGenerator(HostClock clock = {});
    ~OrvMTCGenerator();
    OrvMTCGenerator(const OrvMTCGenerator&) = delete;
    OrvMTCGenerator& operator=(const OrvMTCGenerator&) = delete;

    // False (nothing sent, logged) at a rate MIDI timecode cannot carry; the run still
    // counts as running until stopped, as the cue expects.
    bool start(std::uint64_t startHostTime, const OrvTimecode& startTimecode);
    void stop();
    // Set by start, cleared by stop or by the run itself once the duration has passed.
    bool isRunning() const { return m_running.load(); }

    // The frame the sent quarter frames have completed; none before the first start.
    std::optional<OrvTimecode> lastOutputMTCTimecode() const;

    // Replaced as a whole; a run sends through the stream it finds each round, holding
    // that stream's lock.
    void setOutputStream(std::shared_ptr<OrvMIDIOutputStream> stream);
    std::shared_ptr<OrvMIDIOutputStream> outputStream() const;
    // Seconds from the start timecode after which the run ends itself; 0 is endless.
    void setDuration(double seconds) { m_duration.store(seconds); }
    // The global timecode output switch: off, nothing is handed over but timing goes on.
    void setOutputEnabled(bool enabled) { m_outputEnabled.store(enabled); }

    // Quarter frames handed to the stream, for status and tests.
    std::uint64_t sentCount() const { return m_sent.load(); }

private:
    void run(std::uint64_t startHostTime, OrvTimecode startTimecode, std::uint64_t duration);
    void stopThread();

    HostClock m_clock;
    std::atomic<bool> m_running{false};
    std::atomic<double> m_duration{0};
    std::atomic<bool> m_outputEnabled{true};
    std::atomic<std::uint64_t> m_sent{0};

    mutable std::mutex m_streamMutex;
    std::shared_ptr<OrvMIDIOutputStream> m_stream;

    // The published position: the rate of the run and its frame count.
    mutable std::mutex m_rateMutex;
    std::optional<OrvFramerate> m_outputRate;
    std::atomic<std::int64_t> m_outputFrames{0};

    // Start and stop, from any one thread at a time.
    std::mutex m_controlMutex;
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    bool m_quit = false;
    std::thread m_thread;
};
