#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The MIDI message pattern a cue's MIDI trigger listens for. The MIDI subsystem owns the
// matching of messages; the cue record needs only the value, its defaults and its
// archive, which are what this holds until that subsystem replaces it.
class MidiTrigger {
public:
    // How a data byte of a message is compared with the pattern's byte.
    enum class Comparison : std::uint8_t { Any = 0, Equal = 1, LessThan = 2, GreaterThan = 3 };

    // Note on (144), both data bytes "any", the workspace's channel.
    MidiTrigger() = default;

    // Channel-voice status with the channel bits 0.
    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }
    std::uint8_t byte1() const { return m_byte1; }
    void setByte1(std::uint8_t value) { m_byte1 = value; }
    std::uint8_t byte2() const { return m_byte2; }
    void setByte2(std::uint8_t value) { m_byte2 = value; }
    Comparison byte1Comparison() const { return m_byte1Comparison; }
    void setByte1Comparison(Comparison comparison) { m_byte1Comparison = comparison; }
    Comparison byte2Comparison() const { return m_byte2Comparison; }
    void setByte2Comparison(Comparison comparison) { m_byte2Comparison = comparison; }
    // −1 any, 0 the workspace's channel, 1 to 16.
    int channel() const { return m_channel; }
    void setChannel(int channel) { m_channel = channel; }
    bool usesWorkspaceChannel() const { return m_channel == 0; }

    bool operator==(const MidiTrigger& other) const = default;

    // Keys "status", "byte1", "byte2", "byte1Comparison", "byte2Comparison", "channel".
    // Values outside their ranges fail the decoding rather than match other messages.
    static QString archiveClassName() { return QStringLiteral("MidiTrigger"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<MidiTrigger> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    int m_status = 144;
    std::uint8_t m_byte1 = 0;
    std::uint8_t m_byte2 = 0;
    Comparison m_byte1Comparison = Comparison::Any;
    Comparison m_byte2Comparison = Comparison::Any;
    int m_channel = 0;
};
Q_DECLARE_METATYPE(MidiTrigger)
