/*
 * Decides whether a MIDI message fires a trigger or releases it, stores the trigger in an archive,
 * and turns its byte conditions into text and back. Each byte's value belongs with a comparison,
 * and matching, archiving and text handle the two as a pair. Matching first narrows by channel and
 * command and looks at the data bytes last. Both the archive reader and the text parser refuse
 * values outside their ranges.
 */
#include "cues/MidiTrigger.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "cues/CueMidiInput.h"

#include <algorithm>

void MidiTrigger::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt32(m_status, QStringLiteral("status"));
    coder.encodeInt32(m_byte1, QStringLiteral("byte1"));
    coder.encodeInt32(m_byte2, QStringLiteral("byte2"));
    coder.encodeInt32(static_cast<int>(m_byte1Comparison), QStringLiteral("byte1Comparison"));
    coder.encodeInt32(static_cast<int>(m_byte2Comparison), QStringLiteral("byte2Comparison"));
    coder.encodeInt32(m_channel, QStringLiteral("channel"));
}

std::optional<MidiTrigger> MidiTrigger::initWithCoder(OrvKeyedUnarchiver& coder)
{
    MidiTrigger trigger;
    // Each key is optional; a present value must lie in its range.
    auto read = [&coder](const char* key, int low, int high, int fallback) {
        const QString name = QString::fromLatin1(key);
        if (!coder.containsValueForKey(name)) {
            return fallback;
        }
        const std::int64_t value = coder.decodeInt64(name);
        // The range is tested on the 64-bit value, before the cast to int, so that a huge number
        // cannot wrap into the allowed range.
        if (!coder.hasError() && (value < low || value > high)) {
            coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                                QStringLiteral("MIDI trigger value %1 for key '%2' is out of range").arg(value).arg(name));
        }
        return coder.hasError() ? fallback : static_cast<int>(value);
    };
    // The fallback 144 is 0x90, the status that the matching methods below treat as a note.
    trigger.m_status = read("status", 0, 255, 144);
    trigger.m_byte1 = static_cast<std::uint8_t>(read("byte1", 0, 255, 0));
    trigger.m_byte2 = static_cast<std::uint8_t>(read("byte2", 0, 255, 0));
    trigger.m_byte1Comparison = static_cast<Comparison>(read("byte1Comparison", 0, 3, 0));
    trigger.m_byte2Comparison = static_cast<Comparison>(read("byte2Comparison", 0, 3, 0));
    trigger.m_channel = read("channel", -1, 16, 0);
    // One check after all reads is enough, since a failed read hands back its fallback and leaves
    // the error set. A partly read trigger is never returned.
    if (coder.hasError()) {
        return std::nullopt;
    }
    return trigger;
}

// --- Matching --------------------------------------------------------------------------

namespace {

bool byteMatches(std::uint8_t incoming, std::uint8_t value, MidiTrigger::Comparison comparison)
{
    switch (comparison) {
    case MidiTrigger::Comparison::Any:
        return true;
    case MidiTrigger::Comparison::Equal:
        return incoming == value;
    case MidiTrigger::Comparison::LessThan:
        return incoming < value;
    case MidiTrigger::Comparison::GreaterThan:
        return incoming > value;
    }
    // Reached only if comparison holds none of the listed values; such a condition matches
    // nothing.
    return false;
}

}  // namespace

// The workspace's channel (0) is filtered by the cue, which knows its workspace.
bool MidiTrigger::channelFits(const MidiMessage& message) const
{
    // Zero and -1 let every channel through here; a trigger set to 5 accepts channel 5 alone.
    return m_channel <= 0 || m_channel == message.channel();
}

bool MidiTrigger::isTriggerForMessage(const MidiMessage& message) const
{
    if (!channelFits(message) || message.command() != m_status) {
        return false;
    }
    // A release can arrive under the note command itself. Without this test it could fire the
    // trigger when byte 2 is set to any, and the same message would count as both on and off.
    if (m_status == 0x90 && message.isNoteRelease()) {
        return false;
    }
    return byteMatches(message.data1, m_byte1, m_byte1Comparison) && byteMatches(message.data2, m_byte2, m_byte2Comparison);
}

// Only note triggers have an off. Byte 2 is not compared, because a release need not repeat the
// value that fired the trigger: one set to >100 must still end on a release carrying 0. The
// message's command is not compared with m_status either; isNoteRelease alone decides what a
// release is.
bool MidiTrigger::isOffTriggerForMessage(const MidiMessage& message) const
{
    return m_status == 0x90 && message.isNoteRelease() && channelFits(message)
        && byteMatches(message.data1, m_byte1, m_byte1Comparison);
}

// --- Byte texts ------------------------------------------------------------------------

QString MidiTrigger::displayString(std::uint8_t value, Comparison comparison)
{
    // The texts use the forms parseDisplayString reads: 64 with LessThan becomes "<64" and parses
    // back to the same pair. Archived values above 127 can be shown but not typed in again.
    switch (comparison) {
    case Comparison::Any:
        return QStringLiteral("any");
    case Comparison::LessThan:
        return QStringLiteral("<%1").arg(value);
    case Comparison::GreaterThan:
        return QStringLiteral(">%1").arg(value);
    case Comparison::Equal:
        break;
    }
    return QString::number(value);
}

// The outputs are written only on success, so callers can pass live fields. For "any" or "all"
// only the comparison changes, and the old number stays in value.
bool MidiTrigger::parseDisplayString(const QString& text, std::uint8_t* value, Comparison* comparison)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("any"), Qt::CaseInsensitive) == 0
        || trimmed.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0) {
        *comparison = Comparison::Any;
        return true;
    }
    Comparison parsed = Comparison::Equal;
    QStringView digits(trimmed);
    if (trimmed.startsWith(QLatin1Char('<'))) {
        parsed = Comparison::LessThan;
        digits = digits.mid(1);
    } else if (trimmed.startsWith(QLatin1Char('>'))) {
        parsed = Comparison::GreaterThan;
        digits = digits.mid(1);
    }
    // Digits only: no sign, no spaces inside, at most three of them.
    if (digits.isEmpty() || digits.size() > 3
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); })) {
        return false;
    }
    // With three digits at most the conversion cannot overflow. Leading zeros are accepted, so
    // "007" gives 7.
    const int number = digits.toInt();
    // MIDI data bytes run from 0 to 127, so "<0" and ">127" could never match and are refused,
    // while "<1" and ">126" still leave one value each.
    if (number > 127 || (parsed == Comparison::LessThan && number == 0) || (parsed == Comparison::GreaterThan && number == 127)) {
        return false;
    }
    *value = static_cast<std::uint8_t>(number);
    *comparison = parsed;
    return true;
}

// Runs the real parser into throwaway variables, so a text passes here exactly when the two
// setters below would accept it.
bool MidiTrigger::validDisplayString(const QString& text)
{
    std::uint8_t value = 0;
    Comparison comparison = Comparison::Any;
    return parseDisplayString(text, &value, &comparison);
}

// On false, both the byte and its comparison keep their former values.
bool MidiTrigger::setByte1WithDisplayString(const QString& text)
{
    return parseDisplayString(text, &m_byte1, &m_byte1Comparison);
}

bool MidiTrigger::setByte2WithDisplayString(const QString& text)
{
    return parseDisplayString(text, &m_byte2, &m_byte2Comparison);
}
