/*
 * Converts between timecode components and absolute ticks, a unit fine enough that a bit at each
 * supported rate and speed is a whole number of ticks. Components become a frame label, then a
 * frame count corrected for dropped labels, then bits and ticks; the way back reverses these
 * steps. Both directions share a cache of the last result, which changing the rate empties. Const
 * conversion methods rewrite that cache, so one object must not be used by several threads at
 * once.
 */
#include "timeline/OrvFramerate.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"

#include <cstdlib>
#include <limits>

namespace {

// Ten drop-frame minutes: 10 × 1800 frames less 9 × 2 dropped labels.
constexpr std::int64_t framesPerTenDropMinutes = 17'982;
// Lets the way back count whole ten-minute blocks directly from a bit count.
constexpr std::int64_t bitsPerTenDropMinutes = framesPerTenDropMinutes * OrvFramerate::bitsPerFrame;

// The product count × unit, or the largest whole multiple of unit a signed 64-bit value
// holds, with the sign of the product, when it would not fit.
std::int64_t saturatingTicks(std::int64_t count, std::int64_t unit)
{
    // The unit must be positive; the conversion ensures this by turning away rates without ticks
    // first.
    std::int64_t ticks = 0;
    if (!__builtin_mul_overflow(count, unit, &ticks)) {
        return ticks;
    }
    // Staying on a multiple of the unit means dividing by it later leaves no remainder. For a unit
    // of 20,000 the limit is 9,223,372,036,854,760,000.
    const std::int64_t limit = (std::numeric_limits<std::int64_t>::max() / unit) * unit;
    return (count < 0) ? -limit : limit;
}

}  // namespace

OrvFramerate::OrvFramerate() = default;

OrvFramerate::OrvFramerate(int framesPerSecond, bool videoSpeed, bool dropFrame)
{
    emptyCache();
    // The setter may replace 0 with 30, so the drop-frame test below must look at the stored
    // value: 0 fps with drop-frame becomes 30 drop.
    setFramesPerSecond(framesPerSecond);
    m_videoSpeed = videoSpeed;
    if (dropFrame && m_framesPerSecond != 30) {
        TLog::error(QStringLiteral("Warning: Tried to create a framerate object at %1 fps drop-frame, which is impossible. "
                                   "Making non-drop instead.")
                        .arg(m_framesPerSecond));
        dropFrame = false;
    }
    m_dropFrame = dropFrame;
}

// Copies the rate alone; the cached result stays with the source object.
OrvFramerate::OrvFramerate(const OrvFramerate& other)
    : m_videoSpeed(other.m_videoSpeed), m_dropFrame(other.m_dropFrame), m_framesPerSecond(other.m_framesPerSecond)
{
}

OrvFramerate& OrvFramerate::operator=(const OrvFramerate& other)
{
    if (this != &other) {
        m_videoSpeed = other.m_videoSpeed;
        m_dropFrame = other.m_dropFrame;
        m_framesPerSecond = other.m_framesPerSecond;
        // The cached components were worked out at the rate just replaced.
        emptyCache();
    }
    return *this;
}

OrvFramerate OrvFramerate::framerateWith24fps() { return OrvFramerate(24, false, false); }
OrvFramerate OrvFramerate::framerateWith25fps() { return OrvFramerate(25, false, false); }
OrvFramerate OrvFramerate::framerateWith30drop() { return OrvFramerate(30, false, true); }
OrvFramerate OrvFramerate::framerateWith30nondrop() { return OrvFramerate(30, false, false); }
OrvFramerate OrvFramerate::framerateWith2997nondrop() { return OrvFramerate(30, true, false); }
OrvFramerate OrvFramerate::framerateWith2997drop() { return OrvFramerate(30, true, true); }
OrvFramerate OrvFramerate::framerateWith23976fps() { return OrvFramerate(24, true, false); }
OrvFramerate OrvFramerate::framerateWith24975fps() { return OrvFramerate(25, true, false); }
// The two markers are ordinary objects told apart by a reserved frames-per-second value, so they
// copy and compare like real rates.
OrvFramerate OrvFramerate::invalidFramerateMarker() { return OrvFramerate(invalidFramesPerSecond, false, false); }
OrvFramerate OrvFramerate::anyFramerateMarker() { return OrvFramerate(anyFramesPerSecond, false, false); }

// The inverse of index() for the named rates and the any marker. Every other number, -1 included,
// gives the invalid marker, so an unknown rate such as 24 drop does not survive a round trip
// through its index.
OrvFramerate OrvFramerate::framerateForIndex(int index)
{
    switch (index) {
    case -2: return anyFramerateMarker();
    case 0: return framerateWith24fps();
    case 1: return framerateWith25fps();
    case 2: return framerateWith30drop();
    case 3: return framerateWith30nondrop();
    case 4: return framerateWith2997nondrop();
    case 5: return framerateWith2997drop();
    case 11: return framerateWith23976fps();
    case 12: return framerateWith24975fps();
    default: return invalidFramerateMarker();
    }
}

void OrvFramerate::setFramesPerSecond(int framesPerSecond)
{
    // Zero would later be a divisor; other unusual values are stored as they come.
    if (framesPerSecond == 0) {
        TLog::error(QStringLiteral("Warning: Tried to create a 0 fps framerate. Substituting 30 fps; behavior may be unpredictable."));
        framesPerSecond = 30;
    }
    m_framesPerSecond = framesPerSecond;
    // The cached components belong to the old rate.
    emptyCache();
}

void OrvFramerate::setVideoSpeed(bool videoSpeed)
{
    // Speed changes the size of a bit, at 30 fps from 20,000 to 20,020 ticks, so cached ticks no
    // longer fit.
    m_videoSpeed = videoSpeed;
    emptyCache();
}

void OrvFramerate::setDropFrame(bool dropFrame)
{
    // Stored for any rate without the constructor's check, but the conversions act on it only at
    // 30 fps.
    m_dropFrame = dropFrame;
    emptyCache();
}

bool OrvFramerate::isEqual(const OrvFramerate& other) const
{
    return m_framesPerSecond == other.m_framesPerSecond && m_dropFrame == other.m_dropFrame
           && m_videoSpeed == other.m_videoSpeed;
}

// Looser than isEqual: speed is ignored, so 30 drop matches 29.97 drop, and the any marker matches
// every rate but the invalid one. The invalid marker is tested first because it matches nothing,
// not even itself. The relation does not chain: 24 and 25 both match the any marker but not each
// other.
bool OrvFramerate::isEquivalent(const OrvFramerate& other) const
{
    if (isInvalidFramerateMarker() || other.isInvalidFramerateMarker()) {
        return false;
    }
    if (isAnyFramerateMarker() || other.isAnyFramerateMarker()) {
        return true;
    }
    return m_framesPerSecond == other.m_framesPerSecond && m_dropFrame == other.m_dropFrame;
}

// The guard for the conversions: these are the rates for which commonTicksPerBit gives a positive
// size.
bool OrvFramerate::hasCommonTicks() const
{
    return m_framesPerSecond == 24 || m_framesPerSecond == 25 || m_framesPerSecond == 30;
}

int OrvFramerate::index() const
{
    // Markers are answered before the switch. A real rate without a number, such as 24 drop or 60
    // fps, falls through to -1 and so shares that answer with the invalid marker.
    if (isInvalidFramerateMarker()) {
        return -1;
    }
    if (isAnyFramerateMarker()) {
        return -2;
    }
    switch (m_framesPerSecond) {
    case 24:
        if (!m_dropFrame) {
            return m_videoSpeed ? 11 : 0;
        }
        break;
    case 25:
        if (!m_dropFrame) {
            return m_videoSpeed ? 12 : 1;
        }
        break;
    case 30:
        if (m_dropFrame) {
            return m_videoSpeed ? 5 : 2;
        }
        return m_videoSpeed ? 4 : 3;
    default: break;
    }
    return -1;
}

QString OrvFramerate::description() const
{
    switch (index()) {
    case 0: return QStringLiteral("24 fps");
    case 1: return QStringLiteral("25 fps");
    case 2: return QStringLiteral("30 drop");
    case 3: return QStringLiteral("30 fps");
    case 4: return QStringLiteral("29.97 non-drop");
    case 5: return QStringLiteral("29.97 drop");
    case 11: return QStringLiteral("23.976 fps");
    case 12: return QStringLiteral("24.975 fps");
    case -2: return QStringLiteral("Any framerate");
    default: break;
    }
    // Index -1 covers both the invalid marker and unlisted rates, so the two are separated here.
    if (isInvalidFramerateMarker()) {
        return QStringLiteral("Invalid framerate");
    }
    return QStringLiteral("Unknown framerate (%1 fps, %2 speed, %3drop)")
        .arg(QString::number(m_framesPerSecond), m_videoSpeed ? QStringLiteral("video") : QStringLiteral("film"),
             m_dropFrame ? QString() : QStringLiteral("non-"));
}

QString OrvFramerate::descriptionWithSpeedAmbiguity() const
{
    switch (index()) {
    case 0:
    case 11: return QStringLiteral("24 / 23.976 fps");
    case 1:
    case 12: return QStringLiteral("25 / 24.975 fps");
    case 2:
    case 5: return QStringLiteral("30 / 29.97 df");
    case 3:
    case 4: return QStringLiteral("30 / 29.97 nd");
    default: return description();
    }
}

// The film sizes make every supported rate come to 600,000 when multiplied by its frames per
// second (24 × 25,000, 25 × 24,000, 30 × 20,000), so ticks at different rates measure the same
// time.
std::int64_t OrvFramerate::commonTicksPerBit() const
{
    std::int64_t film = 0;
    switch (m_framesPerSecond) {
    case 24: film = 25'000; break;
    case 25: film = 24'000; break;
    case 30: film = 20'000; break;
    default: return -1;
    }
    // Multiplying before dividing keeps this exact: 25,000 becomes 25,025, 24,000 becomes 24,024
    // and 20,000 becomes 20,020.
    return m_videoSpeed ? film * 1001 / 1000 : film;
}

std::int64_t OrvFramerate::commonTicksPerFrame() const
{
    const std::int64_t perBit = commonTicksPerBit();
    // Passes on -1 unscaled, so callers can test for the same value as with commonTicksPerBit.
    return perBit < 0 ? -1 : perBit * bitsPerFrame;
}

double OrvFramerate::bitsPerSecond() const
{
    // Needs no tick size, so it also answers for rates that have none.
    const double nominal = double(m_framesPerSecond) * bitsPerFrame;
    return m_videoSpeed ? nominal / 1.001 : nominal;
}

std::int64_t OrvFramerate::absoluteCommonTicksForNegative(bool negative, int hours, int minutes, int seconds, int frames,
                                                          int bits) const
{
    if (!hasCommonTicks()) {
        return 0;
    }
    // The cache holds normalised components. A call with 75 seconds is stored as 1 minute 15
    // seconds, so repeating it does not match and the ticks are worked out again.
    if (m_cacheValid && (m_cachedComponents[Sign] == -1) == negative && m_cachedComponents[Hours] == hours
        && m_cachedComponents[Minutes] == minutes && m_cachedComponents[Seconds] == seconds
        && m_cachedComponents[Frames] == frames && m_cachedComponents[Bits] == bits) {
        return m_cachedAbsoluteCommonTicks;
    }

    // 64-bit throughout: with 32-bit components the bit count stays below 2^55, only
    // the final product can leave the range.
    const std::int64_t label = ((std::int64_t(hours) * 60 + minutes) * 60 + seconds) * m_framesPerSecond + frames;
    std::int64_t frameCount = label;
    if (m_dropFrame && m_framesPerSecond == 30) {
        // Two labels are dropped each minute except every tenth. Label 1802 (00:01:00;02) loses 2
        // and is frame 1800; label 18,000 (00:10:00;00) loses 18 and is frame 17,982. Subtracting
        // 2 first moves each step past the two labels at the start of a minute, which keeps 18,000
        // and 18,001 right. The dropped labels 1800 and 1801 land on the same frames as 1802 and
        // 1803.
        frameCount = label + 2 * ((label - 2) / 18'000) - 2 * ((label - 2) / 1'800);
    }
    const std::int64_t bitCount = frameCount * bitsPerFrame + bits;
    const std::int64_t ticks = saturatingTicks(bitCount, commonTicksPerBit());
    // Fills the cache, so reading the components of the returned ticks next costs no further
    // calculation.
    calculateComponentsForAbsoluteCommonTicks(ticks);
    return ticks;
}

void OrvFramerate::calculateComponentsForAbsoluteCommonTicks(std::int64_t ticks) const
{
    if (m_cacheValid && ticks == m_cachedAbsoluteCommonTicks) {
        return;
    }
    m_cacheValid = true;
    m_cachedAbsoluteCommonTicks = ticks;
    // Zero counts as positive. The sign comes from the ticks themselves, so a negative amount
    // smaller than one bit keeps -1 although its other components are all 0.
    m_cachedComponents[Sign] = ticks < 0 ? -1 : 1;
    // Without a tick size there is nothing to divide by, so such rates read as zero time.
    if (!hasCommonTicks()) {
        for (int component = Hours; component < ComponentCount; ++component) {
            m_cachedComponents[component] = 0;
        }
        return;
    }

    // Divide before taking the magnitude: |INT64_MIN| does not exist.
    const std::int64_t n = std::llabs(ticks / commonTicksPerBit());
    const std::int64_t frameCount = n / bitsPerFrame;
    std::int64_t label = frameCount;
    if (m_dropFrame && m_framesPerSecond == 30) {
        // Position within a ten-minute block, whose first minute has 1800 frames and whose other
        // nine have 1798.
        const std::int64_t inBlock = frameCount % framesPerTenDropMinutes;
        // Puts the dropped labels back: 18 for each full block and 2 for each later minute begun
        // within it. Frame 1799 stays label 1799 (00:00:59;29), while frame 1800 gives (1800 - 2)
        // / 1798 = 1 and becomes label 1802 (00:01:00;02).
        label = frameCount + 18 * (n / bitsPerTenDropMinutes) + 2 * ((inBlock - 2) / 1'798);
    }
    const std::int64_t totalSeconds = label / m_framesPerSecond;
    m_cachedComponents[Bits] = int(n % bitsPerFrame);
    m_cachedComponents[Frames] = int(label % m_framesPerSecond);
    m_cachedComponents[Seconds] = int(totalSeconds % 60);
    m_cachedComponents[Minutes] = int((totalSeconds / 60) % 60);
    // Hours wrap at a day, so 25 hours reads as 1, while the cached tick value keeps its full
    // size.
    m_cachedComponents[Hours] = int((totalSeconds / 3600) % 24);
}

// Answers -1 or 1, never 0, so the result must be compared and not used as a truth value.
int OrvFramerate::negativeForAbsoluteCommonTicks(std::int64_t ticks) const { return cachedComponent(ticks, Sign); }
int OrvFramerate::hoursForAbsoluteCommonTicks(std::int64_t ticks) const { return cachedComponent(ticks, Hours); }
int OrvFramerate::minutesForAbsoluteCommonTicks(std::int64_t ticks) const { return cachedComponent(ticks, Minutes); }
int OrvFramerate::secondsForAbsoluteCommonTicks(std::int64_t ticks) const { return cachedComponent(ticks, Seconds); }
int OrvFramerate::framesForAbsoluteCommonTicks(std::int64_t ticks) const { return cachedComponent(ticks, Frames); }
int OrvFramerate::bitsForAbsoluteCommonTicks(std::int64_t ticks) const { return cachedComponent(ticks, Bits); }

void OrvFramerate::emptyCache() const
{
    m_cacheValid = false;
    // The flag decides whether the cache counts, since -1 is also a possible tick value.
    m_cachedAbsoluteCommonTicks = -1;
    for (int& component : m_cachedComponents) {
        component = -1;
    }
}

int OrvFramerate::cachedComponent(std::int64_t ticks, Component component) const
{
    // All six readers pass through here, so reading them in turn for the same ticks divides once.
    calculateComponentsForAbsoluteCommonTicks(ticks);
    return m_cachedComponents[component];
}

QString OrvFramerate::archiveClassName() { return QStringLiteral("OrvFramerate"); }

// The key names must stay the same as those in initWithCoder. The cache is left out because it can
// be rebuilt from these three values.
void OrvFramerate::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt32(m_framesPerSecond, QStringLiteral("OrvFramerateFramesPerSecond"));
    coder.encodeBool(m_videoSpeed, QStringLiteral("OrvFramerateVideoSpeed"));
    coder.encodeBool(m_dropFrame, QStringLiteral("OrvFramerateDropFrame"));
}

std::optional<OrvFramerate> OrvFramerate::initWithCoder(OrvKeyedUnarchiver& coder)
{
    // A value that is not a number, or one beyond 32 bits, leaves an error on the coder.
    const std::int32_t framesPerSecond = coder.decodeInt32(QStringLiteral("OrvFramerateFramesPerSecond"));
    const bool videoSpeed = coder.decodeBool(QStringLiteral("OrvFramerateVideoSpeed"));
    const bool dropFrame = coder.decodeBool(QStringLiteral("OrvFramerateDropFrame"));
    // Checked once after all three reads, before any value is used.
    if (coder.hasError()) {
        return std::nullopt;
    }
    // Odd fps values are kept: such a rate has no ticks and every conversion at it is
    // guarded, so it only ever reads as an unknown rate.
    OrvFramerate rate;
    // The setters take the values without the constructor's drop-frame correction, so an archived
    // 24 drop stays as it was and reads as unknown. An archived 0 still becomes 30.
    rate.setFramesPerSecond(framesPerSecond);
    rate.setVideoSpeed(videoSpeed);
    rate.setDropFrame(dropFrame);
    return rate;
}
