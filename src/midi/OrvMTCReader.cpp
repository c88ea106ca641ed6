/*
 * Chases MIDI timecode on a thread of its own and tells a delegate where and when to start and
 * when to stop. Bytes come in through feed, from the port's callback or by hand, and wait in a
 * queue; the thread parses them, and handle checks each label against the expected rate and the
 * last position. m_locked says that a chase is under way, m_armed that one may begin. Stopping
 * joins the thread, so it must not be called from a delegate call made on that thread.
 */
#include "midi/OrvMTCReader.h"

#include "core/OrvHostClock.h"
#include "log/TLog.h"
#include "midi/OrvMIDIEndpoints.h"
#include "midi/OrvMIDIPorts.h"

#include <pthread.h>

#include <chrono>

OrvMTCReader::OrvMTCReader(QString clientName) : m_clientName(std::move(clientName)) {}

OrvMTCReader::~OrvMTCReader() { stopReading(); }

void OrvMTCReader::setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> delegate)
{
    const std::lock_guard lock(m_delegateMutex);
    m_delegate = std::move(delegate);
}

// The strong reference keeps the delegate alive during the call that follows, and the mutex is
// already free by then.
std::shared_ptr<OrvAudioLTCReaderDelegate> OrvMTCReader::lockedDelegate() const
{
    const std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

void OrvMTCReader::arm()
{
    m_armed.store(true);
    if (const auto delegate = lockedDelegate()) {
        delegate->ltcReaderDidArm();
    }
}

void OrvMTCReader::disarm()
{
    // m_locked is left alone: handle looks at m_armed only when it would begin a chase.
    m_armed.store(false);
    if (const auto delegate = lockedDelegate()) {
        delegate->ltcReaderDidDisarm();
    }
}

bool OrvMTCReader::startReading()
{
    if (m_thread.joinable()) {
        return true;
    }
    {
        const std::lock_guard lock(m_queueMutex);
        m_quit = false;
        m_queue.clear();
    }
    // The parser belongs to the reading thread, which is not running yet, so it needs no lock
    // here.
    m_parser.reset();
    m_locked.store(false);
    m_wrongFramerate.store(false);
    m_thread = std::thread([this] { run(); });
    // Linux takes at most 15 characters for a thread name; this one has 14.
    pthread_setname_np(m_thread.native_handle(), "MTCReader.read");
    if (m_endpoint == 0) {
        return true;  // fed by hand
    }
    const QString source = OrvMIDIEndpoints::sourceNameForEndpoint(m_endpoint);
    QString error;
    m_port = OrvMIDIInputPort::openFromSource(
        m_clientName, source,
        [this](const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime) { feed(bytes, count, hostTime); },
        &error);
    if (m_port == nullptr) {
        TLog::error(QStringLiteral("OrvMTCReader: could not open MIDI source \"%1\": %2").arg(source, error));
        // The thread already runs at this point and has to be joined again.
        stopReading();
        return false;
    }
    return true;
}

bool OrvMTCReader::stopReading()
{
    // The port first: no more bytes are queued once it is closed.
    m_port.reset();
    {
        const std::lock_guard lock(m_queueMutex);
        m_quit = true;
    }
    m_queueCondition.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    m_locked.store(false);
    return true;
}

void OrvMTCReader::feed(const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime)
{
    if (bytes == nullptr || count == 0) {
        return;
    }
    {
        const std::lock_guard lock(m_queueMutex);
        // Copied, because the caller's buffer need not outlive the call.
        m_queue.push_back({std::vector<std::uint8_t>(bytes, bytes + count), hostTime});
    }
    m_queueCondition.notify_one();
}

void OrvMTCReader::run()
{
    std::unique_lock lock(m_queueMutex);
    while (!m_quit) {
        // Wakes every 5 ms even without input, since a stream that just ceases is noticed only by
        // the check below.
        m_queueCondition.wait_for(lock, std::chrono::milliseconds(5), [this] { return m_quit || !m_queue.empty(); });
        std::deque<Chunk> chunks;
        chunks.swap(m_queue);
        // Parsing and the delegate's work run unlocked, so feed is not held up by them.
        lock.unlock();
        for (const Chunk& chunk : chunks) {
            m_parser.parse(chunk.bytes.data(), chunk.bytes.size(), chunk.hostTime, &eventParsed, this);
            // Only quarter frames move the time on; other MIDI traffic does not keep a chase
            // alive.
            if (m_parser.quarterFramesSeen() != m_lastQuarterFramesSeen) {
                m_lastQuarterFramesSeen = m_parser.quarterFramesSeen();
                m_lastQuarterFrameHostTime = chunk.hostTime;
            }
        }
        if (m_locked.load()) {
            const std::uint64_t now = OrvHostClock::now();
            // A stamp later than now counts as no pause; the unsigned difference would wrap to a
            // huge one.
            const double paused = now > m_lastQuarterFrameHostTime ? double(now - m_lastQuarterFrameHostTime) / 1e9 : 0;
            if (paused > m_freewheelTime.load()) {
                stopChase();
            }
        }
        lock.lock();
    }
}

void OrvMTCReader::eventParsed(void* reader, const OrvMTCParser::Event& event)
{
    static_cast<OrvMTCReader*>(reader)->handle(event);
}

void OrvMTCReader::stopChase()
{
    m_locked.store(false);
    if (const auto delegate = lockedDelegate()) {
        delegate->ltcReaderDidStop();
    }
}

void OrvMTCReader::handle(const OrvMTCParser::Event& event)
{
    // Neither a locate nor backward running is chased; the next forward label can begin a new
    // chase while armed.
    if (event.kind == OrvMTCParser::Event::Kind::FullFrame || event.backward) {
        if (m_locked.load()) {
            stopChase();
        }
        return;
    }
    const OrvFramerate expected = OrvTimecode::framerateForCASMPTEType(m_smpteFormat.load());
    const OrvFramerate carried = OrvMIDITimecode::framerateForRateCode(event.rateCode);
    if (carried.framesPerSecond() != expected.framesPerSecond() || carried.dropFrame() != expected.dropFrame()) {
        m_wrongFramerate.store(true);
        if (m_locked.load()) {
            stopChase();
        }
        return;
    }
    m_wrongFramerate.store(false);
    // At the expected rate, so that video speed counts in the seconds.
    const OrvTimecode timecode(expected, false, event.hours, event.minutes, event.seconds, event.frames, 0);
    const std::int64_t frames = timecode.framesFromZero();
    const auto delegate = lockedDelegate();
    if (!m_locked.load()) {
        if (m_armed.load()) {
            m_locked.store(true);
            if (delegate != nullptr) {
                delegate->ltcReaderDidSetStartTime(timecode, event.hostTime);
                delegate->ltcReaderDidStart();
            }
        }
    } else if (const std::int64_t off = frames - (m_lastFrames + 2); off >= 3 || off <= -3) {
        // Labels follow two frames apart. After 100 the next should be 102; 100 to 104 are let
        // pass, 99 or 105 restarts the chase at the new place.
        if (delegate != nullptr) {
            delegate->ltcReaderDidStop();
            delegate->ltcReaderDidSetStartTime(timecode, event.hostTime);
            delegate->ltcReaderDidStart();
        }
    }
    // Taken from the label itself, so small deviations do not add up.
    m_lastFrames = frames;
}
