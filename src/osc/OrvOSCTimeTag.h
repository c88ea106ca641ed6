#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <cstdint>
#include <optional>

// The 64-bit OSC (NTP) time stamp: seconds since 1900-01-01 00:00 UTC and a 32-bit
// fraction of a second. Received time tags are read but nothing schedules by them.
class OrvOSCTimeTag {
public:
    OrvOSCTimeTag() = default;
    OrvOSCTimeTag(std::uint32_t seconds, std::uint32_t fraction) : m_seconds(seconds), m_fraction(fraction) {}

    // None for an invalid date. The seconds wrap modulo 2^32 (in February 2036).
    static std::optional<OrvOSCTimeTag> timeTagWithDate(const QDateTime& date);
    // Seconds 0, fraction 1: "now", as OSC 1.0 defines it.
    static OrvOSCTimeTag immediateTimeTag() { return OrvOSCTimeTag(0, 1); }
    // The big-endian seconds, then the big-endian fraction; none with fewer than 8 bytes.
    static std::optional<OrvOSCTimeTag> timeTagWithOSCTimeBytes(QByteArrayView bytes);

    std::uint32_t seconds() const { return m_seconds; }
    std::uint32_t fraction() const { return m_fraction; }
    QByteArray oscTimeTagData() const;

    bool operator==(const OrvOSCTimeTag& other) const = default;

private:
    std::uint32_t m_seconds = 0;
    std::uint32_t m_fraction = 0;
};

namespace OrvOSCTimeTagAdditions {
std::optional<OrvOSCTimeTag> oscTimeTag(const QDateTime& date);
// Empty for an invalid date.
QByteArray oscTimeTagData(const QDateTime& date);
}  // namespace OrvOSCTimeTagAdditions
