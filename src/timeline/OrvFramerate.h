#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// A timecode frame rate: 24, 25 or 30 fps, optionally at video speed (1000/1001 of
// nominal) and, at 30 fps only, drop-frame counting. Two markers stand in for "no usable
// rate" (fps -1) and "matches any rate" (fps -2).
//
// Besides the rate itself the object keeps a one-entry cache of the components of the
// tick value it last converted, so that reading hours, minutes, ... of the same value
// one after the other costs one division chain. Each timecode holds its own copy of its
// rate, which makes the cache private to one value. Copying a rate gives a rate with an
// empty cache, as making a new one does.
//
// Rates whose fps is not 24, 25 or 30 (the markers, and odd values an archive may hold)
// have no ticks per bit or frame (-1). Every conversion at such a rate answers 0 instead
// of dividing by those figures: such timecodes carry no usable position.
//
// No locking: one thread at a time, like the timecode that owns it.
class OrvFramerate {
public:
    static constexpr std::int64_t commonTicksPerSecond = 48'000'000;
    static constexpr int bitsPerFrame = 80;

    static constexpr int invalidFramesPerSecond = -1;
    static constexpr int anyFramesPerSecond = -2;

    // "No frame rate": 0 fps, film speed, non-drop. An unusable rate (the 0 fps warning
    // of setFramesPerSecond does not apply, nothing was asked for).
    OrvFramerate();
    // Drop frame at any rate other than 30 fps is refused with a warning and made
    // non-drop; 0 fps becomes 30 fps with a warning (through setFramesPerSecond).
    OrvFramerate(int framesPerSecond, bool videoSpeed, bool dropFrame);

    OrvFramerate(const OrvFramerate& other);
    OrvFramerate& operator=(const OrvFramerate& other);

    static OrvFramerate framerateWith24fps();
    static OrvFramerate framerateWith25fps();
    static OrvFramerate framerateWith30drop();
    static OrvFramerate framerateWith30nondrop();
    static OrvFramerate framerateWith2997nondrop();
    static OrvFramerate framerateWith2997drop();
    static OrvFramerate framerateWith23976fps();
    static OrvFramerate framerateWith24975fps();
    static OrvFramerate invalidFramerateMarker();
    static OrvFramerate anyFramerateMarker();

    // Indices -2..12 as index() gives them; 6..10 and anything outside give the invalid
    // marker.
    static OrvFramerate framerateForIndex(int index);

    int framesPerSecond() const { return m_framesPerSecond; }
    // 0 is replaced by 30 with a warning: archives of old versions may hold it.
    void setFramesPerSecond(int framesPerSecond);
    bool videoSpeed() const { return m_videoSpeed; }
    void setVideoSpeed(bool videoSpeed);
    bool dropFrame() const { return m_dropFrame; }
    void setDropFrame(bool dropFrame);

    // fps, drop frame and video speed all equal; the cache is not part of the value.
    bool isEqual(const OrvFramerate& other) const;
    bool operator==(const OrvFramerate& other) const { return isEqual(other); }
    // Interchangeable for matching timecode: video speed is ignored, the any marker
    // matches everything but the invalid marker, which matches nothing.
    bool isEquivalent(const OrvFramerate& other) const;
    bool isInvalidFramerateMarker() const { return m_framesPerSecond == invalidFramesPerSecond; }
    bool isAnyFramerateMarker() const { return m_framesPerSecond == anyFramesPerSecond; }
    // True when ticks per bit and per frame exist (24, 25 or 30 fps).
    bool hasCommonTicks() const;

    int index() const;
    QString description() const;
    QString descriptionWithSpeedAmbiguity() const;

    // -1 for rates other than 24, 25 and 30 fps.
    std::int64_t commonTicksPerBit() const;
    std::int64_t commonTicksPerFrame() const;
    double bitsPerSecond() const;

    // The ticks of a label. Components beyond their usual range are added in; the sign
    // takes no part in the value. The arithmetic is 64-bit and the result saturates at
    // the largest whole number of bits that a signed 64-bit tick count holds, so any
    // 32-bit input gives a defined answer. 0 at a rate without ticks.
    std::int64_t absoluteCommonTicksForNegative(bool negative, int hours, int minutes, int seconds, int frames,
                                                int bits) const;
    void calculateComponentsForAbsoluteCommonTicks(std::int64_t ticks) const;
    // -1 or +1.
    int negativeForAbsoluteCommonTicks(std::int64_t ticks) const;
    int hoursForAbsoluteCommonTicks(std::int64_t ticks) const;
    int minutesForAbsoluteCommonTicks(std::int64_t ticks) const;
    int secondsForAbsoluteCommonTicks(std::int64_t ticks) const;
    int framesForAbsoluteCommonTicks(std::int64_t ticks) const;
    int bitsForAbsoluteCommonTicks(std::int64_t ticks) const;

    // Keyed archive form: the rate's three values; the cache is derived and never
    // written. Reading goes through the setters, so an archived 0 fps becomes 30 fps
    // with its warning, as a hand-made rate would.
    static QString archiveClassName();
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrvFramerate> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    enum Component { Sign, Hours, Minutes, Seconds, Frames, Bits, ComponentCount };

    void emptyCache() const;
    int cachedComponent(std::int64_t ticks, Component component) const;

    // A separate validity flag: -1 is a tick value like any other, and all -1 components
    // are a possible (if odd) input.
    mutable bool m_cacheValid = false;
    mutable int m_cachedComponents[ComponentCount] = {-1, -1, -1, -1, -1, -1};
    bool m_videoSpeed = false;
    bool m_dropFrame = false;
    int m_framesPerSecond = 0;
    mutable std::int64_t m_cachedAbsoluteCommonTicks = -1;
};

Q_DECLARE_METATYPE(OrvFramerate)
