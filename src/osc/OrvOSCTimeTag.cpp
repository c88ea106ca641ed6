/*
 * Converts dates to OSC time stamps, and stamps to and from their eight-byte wire form. The free
 * functions go through the class, so both routes give the same bytes for a date.
 */
#include "osc/OrvOSCTimeTag.h"

#include <QtEndian>

#include <cmath>

std::optional<OrvOSCTimeTag> OrvOSCTimeTag::timeTagWithDate(const QDateTime& date)
{
    if (!date.isValid()) {
        return std::nullopt;
    }
    // 70 years with 17 leap days are 25567 days of 86400 seconds.
    constexpr double secondsFrom1900To1970 = 2208988800.0;
    const double t = static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 + secondsFrom1900To1970;
    // floor and a fraction in [0, 1) keep dates before 1900 well defined; for later dates
    // they are the integer and fractional parts.
    const double whole = std::floor(t);
    const double fraction = t - whole;
    constexpr double wrap = 4294967296.0;
    // fmod keeps the sign of its first operand, so a date before 1900 gives a negative rest: -1
    // becomes 4294967295. The result then fits the unsigned cast.
    double seconds = std::fmod(whole, wrap);
    if (seconds < 0) {
        seconds += wrap;
    }
    // The scaled fraction is cut off, not rounded: half a second gives 2147483647.
    return OrvOSCTimeTag(static_cast<std::uint32_t>(seconds), static_cast<std::uint32_t>(fraction * 4294967295.0));
}

std::optional<OrvOSCTimeTag> OrvOSCTimeTag::timeTagWithOSCTimeBytes(QByteArrayView bytes)
{
    if (bytes.size() < 8) {
        return std::nullopt;
    }
    return OrvOSCTimeTag(qFromBigEndian<std::uint32_t>(bytes.data()), qFromBigEndian<std::uint32_t>(bytes.data() + 4));
}

QByteArray OrvOSCTimeTag::oscTimeTagData() const
{
    QByteArray data(8, '\0');
    qToBigEndian<std::uint32_t>(m_seconds, data.data());
    qToBigEndian<std::uint32_t>(m_fraction, data.data() + 4);
    return data;
}

std::optional<OrvOSCTimeTag> OrvOSCTimeTagAdditions::oscTimeTag(const QDateTime& date) { return OrvOSCTimeTag::timeTagWithDate(date); }

QByteArray OrvOSCTimeTagAdditions::oscTimeTagData(const QDateTime& date)
{
    const std::optional<OrvOSCTimeTag> tag = OrvOSCTimeTag::timeTagWithDate(date);
    return tag ? tag->oscTimeTagData() : QByteArray();
}
