/*
 * Builds, reads and archives a value that is nothing but its one-byte type tag. The tag is written
 * to an archive as an integer under a single key and is checked for range when read back, before
 * it is narrowed to a byte.
 */
#include "osc/OrvOSCValue.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "osc/OrvOSCException.h"

#include <cstring>
#include <limits>

OrvOSCValue::OrvOSCValue(const void* value, const char* typeCode)
{
    // The whole string must equal "c", so "C" and "cc" are refused as well, before the value is
    // looked at.
    if (typeCode == nullptr || std::strcmp(typeCode, "c") != 0) {
        throw OrvOSCException(QStringLiteral("Invalid parameter"),
                              QStringLiteral("OrvOSCValue cannot hold a value of type code '%1'; it needs the one-character code \"c\".")
                                  .arg(typeCode == nullptr ? QStringLiteral("(null)") : QString::fromUtf8(typeCode)));
    }
    if (value != nullptr) {
        std::memcpy(&m_tag, value, 1);
    }
}

const OrvOSCValue& OrvOSCValue::oscTrue()
{
    // Built at the first call and shared from then on, so the returned reference stays valid after
    // the call.
    static const OrvOSCValue value('T');
    return value;
}

const OrvOSCValue& OrvOSCValue::oscFalse()
{
    static const OrvOSCValue value('F');
    return value;
}

const OrvOSCValue& OrvOSCValue::oscNull()
{
    static const OrvOSCValue value('N');
    return value;
}

const OrvOSCValue& OrvOSCValue::oscImpulse()
{
    static const OrvOSCValue value('I');
    return value;
}

bool OrvOSCValue::boolValue() const
{
    if (m_tag == 'F' || m_tag == 'N' || m_tag == '0') {
        return false;
    }
    return m_tag != 0;
}

void OrvOSCValue::getValue(void* buffer, std::size_t size) const
{
    if (buffer != nullptr && size > 0) {
        // One byte is copied whatever the size, and the rest of the buffer is left as it was.
        std::memcpy(buffer, &m_tag, 1);
    }
}

QString OrvOSCValue::archiveClassName() { return QStringLiteral("OrvOSCValue"); }

void OrvOSCValue::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt32(static_cast<std::int32_t>(m_tag), QStringLiteral("oscTypeTag"));
}

std::optional<OrvOSCValue> OrvOSCValue::initWithCoder(OrvKeyedUnarchiver& coder)
{
    // Read wider than it was written, so that an oversized number reaches the range check whole:
    // 300 is refused there rather than cut down to 44.
    const std::int64_t tag = coder.decodeInt64(QStringLiteral("oscTypeTag"));
    if (coder.hasError()) {
        return std::nullopt;
    }
    // An archive is outside input: a tag that does not fit the byte is a decoding error on
    // the unarchiver, not an exception thrown through it.
    if (tag > std::numeric_limits<signed char>::max() || tag < std::numeric_limits<signed char>::min()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                            QStringLiteral("Invalid value: the decoded OrvOSCValue type tag %1 is too large for a character").arg(tag));
        return std::nullopt;
    }
    return OrvOSCValue(static_cast<char>(tag));
}
