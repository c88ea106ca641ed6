#pragma once

#include "timeline/OrvFramerate.h"
#include "timeline/OrvSMPTETime.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

// A timecode value: one signed count of common ticks (48,000,000 per second) from
// 00:00:00:00 at a frame rate of its own. Hours, minutes, seconds, frames and bits
// (eightieths of a frame) are derived from the ticks through the rate's cache. Labels
// wrap at 24 hours while the ticks keep the whole position.
//
// At a rate without ticks per frame (the markers, or no rate at all) the value has no
// usable position: components, frame counts and the LTC word are 0, and setting a
// label or a frame count gives 0 ticks.
//
// No locking: a thread that needs a timecode another thread changes works on a copy.
class OrvTimecode {
public:
    // Conversion methods of convertToFramerate.
    enum ConversionMethod {
        KeepLabel = 1,
        KeepFrameCount = 2,
        KeepTime = 3,
    };

    // 0 ticks at 29.97 non-drop.
    OrvTimecode();
    // The sign takes no part in the value: a label is never negative.
    OrvTimecode(const OrvFramerate& framerate, bool negative, int hours, int minutes, int seconds, int frames, int bits);

    static OrvTimecode timecodeWithFramerate(const OrvFramerate& framerate, bool negative, int hours, int minutes,
                                             int seconds, int frames, int bits);
    static OrvTimecode timecodeWithFramerate(const OrvFramerate& framerate, const QString& stringRepresentation);
    // A zero timecode at the invalid frame-rate marker.
    static OrvTimecode invalidTimecodeMarker();

    const OrvFramerate& framerate() const { return m_framerate; }
    // Keeps the ticks (only the rate changes).
    void setFramerate(const OrvFramerate& framerate);

    // Kept for its accessor pair only; not part of the value.
    int bitsFromZero() const { return m_bitsFromZero; }
    void setBitsFromZero(int bitsFromZero) { m_bitsFromZero = bitsFromZero; }

    bool negative() const;
    int hours() const;
    int minutes() const;
    int seconds() const;
    int frames() const;
    int bits() const;
    void setNegative(bool negative);
    void setHours(int hours);
    void setMinutes(int minutes);
    void setSeconds(int seconds);
    // A value below 0 or not below the fps moves the frame count by the difference to
    // the current frames, so that frames carry into seconds.
    void setFrames(int frames);
    void setBits(int bits);
    void setNegative(bool negative, int hours, int minutes, int seconds, int frames, int bits);

    std::int64_t commonTicksFromZero() const { return m_absoluteCommonTicks; }
    void setCommonTicksFromZero(std::int64_t ticks) { m_absoluteCommonTicks = ticks; }
    std::int64_t absoluteCommonTicks() const { return m_absoluteCommonTicks; }
    void setAbsoluteCommonTicks(std::int64_t ticks) { m_absoluteCommonTicks = ticks; }
    // Whole frames, truncated toward zero.
    std::int64_t framesFromZero() const;
    // Saturates at the largest whole number of frames the ticks hold.
    void setFramesFromZero(std::int64_t frames);
    double secondsFromZero() const;
    // Truncated toward zero; beyond the tick range it saturates, NaN gives 0.
    void setSecondsFromZero(double seconds);
    // Self minus the other.
    std::int64_t framesFromTimecode(const OrvTimecode& other) const;
    double secondsFromTimecode(const OrvTimecode& other) const;

    // By ticks: -1 when this one is earlier, 0 when at the same tick, 1 when later.
    int compare(const OrvTimecode& other) const;
    // Equal rates and equal frame counts from zero.
    bool isEqual(const OrvTimecode& other) const;
    bool operator==(const OrvTimecode& other) const { return isEqual(other); }

    // Other methods change nothing.
    void convertToFramerate(const OrvFramerate& framerate, int method);

    // "1:02:03;04": the separator before the frames is ";" at a drop-frame rate.
    QString stringRepresentation() const;
    // "1:02:03;04/05" with the bits.
    QString stringRepresentationWithBits() const;
    // "1:02:03;04/05@29.97 drop" with the rate's description.
    QString stringRepresentationWithBitsAndFramerate() const;
    QString description() const { return stringRepresentationWithBitsAndFramerate(); }
    // Five integers with one separator character after each, whatever it is: hours,
    // minutes, seconds, frames, bits. A first number of 1000 or more is the packed form
    // HHMMSSFF followed by the bits. A leading "-" is skipped; empty text changes
    // nothing; numbers beyond 32 bits are clamped to the 32-bit range.
    void setStringRepresentation(const QString& text);
    void setStringRepresentationWithBits(const QString& text) { setStringRepresentation(text); }

    // The 64 data bits of the LTC frame of this label, bit 0 sent first; 0 for a
    // negative value and at a rate without ticks. Computed once per frame.
    std::uint64_t LTCRepresentation() const;

    static OrvFramerate framerateForCASMPTEType(std::uint32_t type);
    static std::uint32_t CASMPTETypeForFramerate(const OrvFramerate& framerate);
    OrvSMPTETime SMPTETime() const;
    static OrvTimecode timecodeWithSMPTETime(const OrvSMPTETime& time);

    // Keyed archive form: the rate object and the ticks. Archives of earlier versions
    // hold the label's components and the rate's values under one of two older key
    // sets, which are still read. An archive with none of them reads as 0 ticks with no
    // frame rate (fps 0).
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrvTimecode> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    int m_bitsFromZero = 0;
    std::int64_t m_absoluteCommonTicks = 0;
    OrvFramerate m_framerate;
    mutable std::uint64_t m_cachedLTCRepresentation = 0;
    mutable std::int64_t m_framesFromZeroForCachedLTCRepresentation = -1;
};

Q_DECLARE_METATYPE(OrvTimecode)
