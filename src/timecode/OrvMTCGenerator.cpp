/*
 * Runs a thread for one start at a time that keeps a queue of time-stamped quarter frames, wakes
 * about once a millisecond, takes out what is due and hands the newest of it to the output stream.
 * start() publishes the rate and the first frame before the thread exists; the thread then counts
 * frames up, and lastOutputMTCTimecode() joins count and rate into a timecode. The loop ends on
 * the quit flag or when the running flag drops, and stopThread() joins it.
 */
#include "timecode/OrvMTCGenerator.h"

#include "core/OrvHostClock.h"
#include "log/TLog.h"
#include "midi/OrvMIDITimecode.h"

#include <pthread.h>

#include <chrono>
#include <deque>
#include <vector>

OrvMTCGenerator::OrvMTCGenerator(HostClock clock) : m_clock(std::move(clock))
{
    if (!m_clock) {
        m_clock = [] { return OrvHostClock::now(); };
    }
}

OrvMTCGenerator::~OrvMTCGenerator() { stop(); }

void OrvMTCGenerator::setOutputStream(std::shared_ptr<OrvMIDIOutputStream> stream)
{
    const std::lock_guard lock(m_streamMutex);
    m_stream = std::move(stream);
}

std::shared_ptr<OrvMIDIOutputStream> OrvMTCGenerator::outputStream() const
{
    const std::lock_guard lock(m_streamMutex);
    return m_stream;
}

std::optional<OrvTimecode> OrvMTCGenerator::lastOutputMTCTimecode() const
{
    std::optional<OrvFramerate> rate;
    {
        const std::lock_guard lock(m_rateMutex);
        rate = m_outputRate;
    }
    if (!rate) {
        return std::nullopt;
    }
    OrvTimecode timecode;
    timecode.setFramerate(*rate);
    timecode.setFramesFromZero(m_outputFrames.load(std::memory_order_acquire));
    return timecode;
}

bool OrvMTCGenerator::start(std::uint64_t startHostTime, const OrvTimecode& startTimecode)
{
    const std::lock_guard control(m_controlMutex);
    stopThread();
    {
        const std::lock_guard lock(m_rateMutex);
        m_outputRate = startTimecode.framerate();
        m_outputFrames.store(startTimecode.framesFromZero());
    }
    // Set before the thread exists: run() tests it at the top of its loop and would otherwise
    // leave at once.
    m_running.store(true);
    const std::int64_t nanoseconds =
        OrvMIDITimecode::quarterFrameNanosecondsForFramerateIndex(startTimecode.framerate().index());
    if (nanoseconds < 0) {
        TLog::error(QStringLiteral("Error: MTC run thread: unrecognized SMPTE format"));
        return false;
    }
    {
        const std::lock_guard lock(m_waitMutex);
        // Cleared after stopThread() has joined the old thread, which might otherwise miss its
        // order to quit.
        m_quit = false;
    }
    m_thread = std::thread([this, startHostTime, startTimecode, nanoseconds] {
        run(startHostTime, startTimecode, static_cast<std::uint64_t>(nanoseconds));
    });
    pthread_setname_np(m_thread.native_handle(), "TimecodeCue.run");
    return true;
}

void OrvMTCGenerator::stop()
{
    const std::lock_guard control(m_controlMutex);
    m_running.store(false);
    stopThread();
}

void OrvMTCGenerator::stopThread()
{
    {
        const std::lock_guard lock(m_waitMutex);
        // Set under the wait mutex, so the thread cannot test the flag, miss the notification and
        // then go to sleep.
        m_quit = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void OrvMTCGenerator::run(std::uint64_t startHostTime, OrvTimecode startTimecode, std::uint64_t quarterFrame)
{
    // Thread priority: an ordinary thread here, as a real-time class needs privileges
    // the program does not ask for; the timed wait keeps it close to its due times.
    OrvTimecode next = startTimecode;
    std::deque<OrvMIDIMessage> queue;
    const auto queueBlock = [&] {
        // The due time comes from the distance to the start timecode: a block two frames in, at 25
        // frames per second, is due 0.08 s or 80,000,000 ns after the start.
        const double ahead = next.secondsFromTimecode(startTimecode);
        const auto at = startHostTime + static_cast<std::uint64_t>(ahead * 1e9);
        if (const auto block = OrvMIDITimecode::eightQuarterFrameMessages(next, at, quarterFrame)) {
            queue.insert(queue.end(), block->begin(), block->end());
        }
    };
    queueBlock();

    std::unique_lock wait(m_waitMutex);
    while (!m_quit && m_running.load()) {
        wait.unlock();
        const std::uint64_t now = m_clock();
        std::optional<OrvMIDIMessage> newest;
        while (!queue.empty() && queue.front().timestamp < now) {
            OrvMIDIMessage& due = queue.front();
            // The high four bits of the data byte number the piece (0x35 is piece 3). Eight pieces
            // span two frames, so pieces 3 and 7 complete one each.
            const int piece = due.data1() >> 4;
            if (due.status() == OrvMIDITimecode::quarterFrameStatus && (piece == 3 || piece == 7)) {
                m_outputFrames.fetch_add(1, std::memory_order_acq_rel);
            }
            due.timestamp = now;
            newest = std::move(due);
            queue.pop_front();
        }
        if (newest && m_outputEnabled.load()) {
            if (const std::shared_ptr<OrvMIDIOutputStream> stream = outputStream()) {
                const std::lock_guard streamLock(stream->mutex());
                stream->takeMIDIMessages({*newest});
            }
            m_sent.fetch_add(1);
        }
        // Refills to at least 16 messages, two blocks of eight, which is four frames of supply.
        while (queue.size() <= 15) {
            queueBlock();
        }
        const double duration = m_duration.load();
        if (duration > 0) {
            OrvTimecode reached = startTimecode;
            reached.setFramesFromZero(m_outputFrames.load());
            // The comparison is strict: with 1 s at 25 frames per second, frame 25 goes on and
            // frame 26 (1.04 s) ends the run.
            if (reached.secondsFromTimecode(startTimecode) > duration) {
                m_running.store(false);
            }
        }
        wait.lock();
        // Tested again under the lock, as a stop may have come while it was released.
        if (!m_quit && m_running.load()) {
            m_wake.wait_for(wait, std::chrono::milliseconds(1));
        }
    }
}
