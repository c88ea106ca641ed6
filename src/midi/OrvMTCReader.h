#pragma once

#include "midi/OrvMIDITimecode.h"
#include "timeline/OrvAudioLTCReaderDelegate.h"
#include "timeline/OrvMTCReaderInterface.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class OrvMIDIInputPort;

// Chases MIDI timecode from one MIDI source for a timeline: at the first whole label of
// quarter frames at the expected rate it tells where the timecode was when that label
// began and that it started; a label that is three frames or more off the one expected
// (two frames after the last) is a jump: stop, start time, start; a full frame (a
// locate), backwards timecode or a pause longer than the freewheel time is a stop.
//
// Bytes arrive on the port's thread and are only queued there; a thread of the reader's
// own parses them, watches for the pause and calls the delegate, in arrival order.
class OrvMTCReader : public OrvMTCReaderInterface {
public:
    // Ports are opened as clients of this name.
    explicit OrvMTCReader(QString clientName = QStringLiteral("Tovra MTC"));
    ~OrvMTCReader() override;

    bool startReading() override;
    bool stopReading() override;
    bool isReading() const { return m_thread.joinable(); }
    void setSource(std::uint32_t endpoint) override { m_endpoint = endpoint; }
    void setSmpteFormat(std::uint32_t format) override { m_smpteFormat.store(format); }
    void setFreewheelTime(double seconds) override { m_freewheelTime.store(seconds); }
    void setDelegate(std::weak_ptr<OrvAudioLTCReaderDelegate> delegate) override;
    void arm() override;
    void disarm() override;

    bool isLocked() const { return m_locked.load(); }
    bool wrongFramerateDetected() const { return m_wrongFramerate.load(); }
    // Without a port: bytes as a port would hand them over (tests, other transports).
    // Reading must have started.
    void feed(const std::uint8_t* bytes, std::size_t count, std::uint64_t hostTime);

private:
    struct Chunk {
        std::vector<std::uint8_t> bytes;
        std::uint64_t hostTime = 0;
    };

    void run();
    static void eventParsed(void* reader, const OrvMTCParser::Event& event);
    void handle(const OrvMTCParser::Event& event);
    void stopChase();
    std::shared_ptr<OrvAudioLTCReaderDelegate> lockedDelegate() const;

    QString m_clientName;
    std::uint32_t m_endpoint = 0;
    std::atomic<std::uint32_t> m_smpteFormat{3};
    std::atomic<double> m_freewheelTime{0.25};
    std::atomic<bool> m_armed{false};
    mutable std::mutex m_delegateMutex;
    std::weak_ptr<OrvAudioLTCReaderDelegate> m_delegate;
    std::shared_ptr<OrvMIDIInputPort> m_port;

    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    std::deque<Chunk> m_queue;
    bool m_quit = false;
    std::thread m_thread;

    // The reader thread's own.
    OrvMTCParser m_parser;
    std::int64_t m_lastFrames = 0;
    std::uint64_t m_lastQuarterFrameHostTime = 0;
    std::uint64_t m_lastQuarterFramesSeen = 0;
    std::atomic<bool> m_locked{false};
    std::atomic<bool> m_wrongFramerate{false};
};
