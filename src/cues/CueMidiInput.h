#pragma once

#include <QList>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// One incoming channel-voice MIDI message, as the MIDI input hands it on: the status
// byte with its channel bits and the two data bytes (0 where the message has fewer).
struct MidiMessage {
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;

    // The status with the channel bits cleared (0x80 note off ... 0xE0 pitch bend).
    int command() const { return status & 0xF0; }
    // 1 to 16.
    int channel() const { return (status & 0x0F) + 1; }
    // A note off, or a note on with velocity 0, which senders use for the release.
    bool isNoteRelease() const { return command() == 0x80 || (command() == 0x90 && data2 == 0); }

    bool operator==(const MidiMessage& other) const = default;
};

// What receives the MIDI messages a distribution fans out: each batch of messages that
// arrived together, in order, on the main thread.
class CueMidiDestination {
public:
    virtual ~CueMidiDestination() = default;
    virtual void receiveMidiMessages(const QList<MidiMessage>& messages) = 0;
};

// The workspace controller's fan-out of incoming MIDI messages. Destinations are held
// weakly: one that is gone is passed over and forgotten.
class CueMidiDistribution {
public:
    virtual ~CueMidiDistribution() = default;
    // Adding a destination twice keeps one entry.
    virtual void addDestination(const std::weak_ptr<CueMidiDestination>& destination) = 0;
    virtual void removeDestination(const CueMidiDestination* destination) = 0;
};

// The least fan-out: hands every batch to each registered destination. A destination
// may add or remove destinations (itself too) while it is called; such changes take
// effect from the next batch.
class CueMidiFanOut : public CueMidiDistribution {
public:
    void addDestination(const std::weak_ptr<CueMidiDestination>& destination) override
    {
        const std::shared_ptr<CueMidiDestination> added = destination.lock();
        if (!added || contains(added.get())) {
            return;
        }
        m_destinations.push_back(destination);
    }
    void removeDestination(const CueMidiDestination* destination) override
    {
        std::erase_if(m_destinations, [destination](const std::weak_ptr<CueMidiDestination>& entry) {
            const std::shared_ptr<CueMidiDestination> live = entry.lock();
            return !live || live.get() == destination;
        });
    }
    bool contains(const CueMidiDestination* destination) const
    {
        return std::any_of(m_destinations.begin(), m_destinations.end(),
                           [destination](const std::weak_ptr<CueMidiDestination>& entry) {
                               return entry.lock().get() == destination;
                           });
    }
    int destinationCount() const
    {
        return static_cast<int>(std::count_if(m_destinations.begin(), m_destinations.end(),
                                              [](const std::weak_ptr<CueMidiDestination>& entry) { return !entry.expired(); }));
    }

    void distribute(const QList<MidiMessage>& messages)
    {
        const std::vector<std::weak_ptr<CueMidiDestination>> snapshot = m_destinations;
        for (const std::weak_ptr<CueMidiDestination>& entry : snapshot) {
            if (const std::shared_ptr<CueMidiDestination> destination = entry.lock()) {
                destination->receiveMidiMessages(messages);
            }
        }
        std::erase_if(m_destinations, [](const std::weak_ptr<CueMidiDestination>& entry) { return entry.expired(); });
    }

private:
    std::vector<std::weak_ptr<CueMidiDestination>> m_destinations;
};
