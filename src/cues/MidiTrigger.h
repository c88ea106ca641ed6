#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

struct MidiMessage;

// The MIDI message pattern a cue's MIDI trigger listens for: its value, defaults and
// archive, the matching of incoming messages, and the byte texts the inspector edits.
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

    // --- Matching ------------------------------------------------------------------------
    // The channel fits (the workspace's channel is the caller's filter), the command is
    // the pattern's and both data bytes pass their comparisons. A note-on pattern never
    // matches a note on with velocity 0: senders use that for the release, which must
    // not fire the cue a second time.
    bool isTriggerForMessage(const MidiMessage& message) const;
    // For a note-on pattern: the release of the note (note off, or note on with velocity
    // 0) on a fitting channel with a matching first data byte.
    bool isOffTriggerForMessage(const MidiMessage& message) const;

    // --- Byte texts ----------------------------------------------------------------------
    // "any", "<n", ">n" or the number.
    QString displayStringForByte1() const { return displayString(m_byte1, m_byte1Comparison); }
    QString displayStringForByte2() const { return displayString(m_byte2, m_byte2Comparison); }
    // "any" or "all" (any case) compare nothing and keep the value; "<n" and ">n" set the
    // comparison and the value; a plain number compares equal. A text that
    // validDisplayString refuses changes nothing and answers false.
    bool setByte1WithDisplayString(const QString& text);
    bool setByte2WithDisplayString(const QString& text);
    // Trimmed of white space: "any" or "all" in any case, 0 to 127, or "<" or ">" with
    // such a number; "<0" and ">127" can match nothing and are refused.
    static bool validDisplayString(const QString& text);
    // -1 to 16.
    static bool validListenChannel(int channel) { return channel >= -1 && channel <= 16; }

    // Keys "status", "byte1", "byte2", "byte1Comparison", "byte2Comparison", "channel".
    // Values outside their ranges fail the decoding rather than match other messages.
    static QString archiveClassName() { return QStringLiteral("MidiTrigger"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<MidiTrigger> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    static QString displayString(std::uint8_t value, Comparison comparison);
    static bool parseDisplayString(const QString& text, std::uint8_t* value, Comparison* comparison);
    bool channelFits(const MidiMessage& message) const;

    int m_status = 144;
    std::uint8_t m_byte1 = 0;
    std::uint8_t m_byte2 = 0;
    Comparison m_byte1Comparison = Comparison::Any;
    Comparison m_byte2Comparison = Comparison::Any;
    int m_channel = 0;
};
Q_DECLARE_METATYPE(MidiTrigger)
