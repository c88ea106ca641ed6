#pragma once

#include <QStringView>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One MIDI message with the host time (monotonic nanoseconds) it is due at or arrived at.
struct OrvMIDIMessage {
    std::uint64_t timestamp = 0;
    std::vector<std::uint8_t> bytes;

    std::uint8_t status() const { return bytes.empty() ? 0 : bytes[0]; }
    std::uint8_t data1() const { return bytes.size() > 1 ? bytes[1] : 0; }
};

// Where MIDI goes: a port, or a test's recorder. send may be called from any thread the
// caller owns; implementations do their own locking.
class OrvMIDIDestination {
public:
    virtual ~OrvMIDIDestination() = default;
    virtual void send(const OrvMIDIMessage& message) = 0;
    virtual QStringView description() const { return {}; }
};

// A set of destinations that messages go to, replaced as a whole. Whoever hands it
// messages holds its lock, so a set is never changed in the middle of a hand-over.
class OrvMIDIOutputStream {
public:
    std::mutex& mutex() { return m_mutex; }
    // Call with the lock held.
    void setDestinations(std::vector<std::shared_ptr<OrvMIDIDestination>> destinations)
    {
        m_destinations = std::move(destinations);
    }
    const std::vector<std::shared_ptr<OrvMIDIDestination>>& destinations() const { return m_destinations; }
    // Sends each message to every destination. Call with the lock held.
    void takeMIDIMessages(const std::vector<OrvMIDIMessage>& messages)
    {
        for (const OrvMIDIMessage& message : messages) {
            for (const std::shared_ptr<OrvMIDIDestination>& destination : m_destinations) {
                destination->send(message);
            }
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<OrvMIDIDestination>> m_destinations;
};
