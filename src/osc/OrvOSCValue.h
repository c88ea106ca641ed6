#pragma once

#include <QMetaType>
#include <QString>

#include <cstddef>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// One of the OSC values that have a type tag and no payload (True, False, Null,
// Impulse): a boxed byte whose value is the tag itself. Held by value in a QVariant
// among a message's arguments.
class OrvOSCValue {
public:
    OrvOSCValue() = default;
    explicit OrvOSCValue(char tag) : m_tag(tag) {}
    // The boxed form: one byte read from `value` (tag 0 when it is null), described by a
    // type code that must be "c"; any other code throws OrvOSCException "Invalid parameter".
    OrvOSCValue(const void* value, const char* typeCode);

    static const OrvOSCValue& oscTrue();
    static const OrvOSCValue& oscFalse();
    static const OrvOSCValue& oscNull();
    static const OrvOSCValue& oscImpulse();

    char oscTypeTag() const { return m_tag; }
    // False for F, N and the digit 0; otherwise true for any non-zero tag.
    bool boolValue() const;
    // Copies the tag byte into the buffer; nothing when it is null or its size is 0.
    void getValue(void* buffer, std::size_t size) const;

    bool operator==(const OrvOSCValue& other) const { return m_tag == other.m_tag; }

    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrvOSCValue> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    char m_tag = 0;
};
Q_DECLARE_METATYPE(OrvOSCValue)

inline std::size_t qHash(const OrvOSCValue& value, std::size_t seed = 0)
{
    return static_cast<std::size_t>(static_cast<unsigned char>(value.oscTypeTag())) ^ seed;
}
