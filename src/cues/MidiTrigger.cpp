#include "cues/MidiTrigger.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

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
        if (!coder.hasError() && (value < low || value > high)) {
            coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                                QStringLiteral("MIDI trigger value %1 for key '%2' is out of range").arg(value).arg(name));
        }
        return coder.hasError() ? fallback : static_cast<int>(value);
    };
    trigger.m_status = read("status", 0, 255, 144);
    trigger.m_byte1 = static_cast<std::uint8_t>(read("byte1", 0, 255, 0));
    trigger.m_byte2 = static_cast<std::uint8_t>(read("byte2", 0, 255, 0));
    trigger.m_byte1Comparison = static_cast<Comparison>(read("byte1Comparison", 0, 3, 0));
    trigger.m_byte2Comparison = static_cast<Comparison>(read("byte2Comparison", 0, 3, 0));
    trigger.m_channel = read("channel", -1, 16, 0);
    if (coder.hasError()) {
        return std::nullopt;
    }
    return trigger;
}
