/*
 * Keeps a position as one signed count of common ticks and derives hours, minutes, seconds, frames
 * and bits from it through its own OrvFramerate. Setting a component reads the others back and
 * rebuilds the count, while frame and second totals work on the ticks directly. Text, LTC words,
 * SMPTE records and archives are converted to and from this count. Labels gain their meaning from
 * the rate, so the rate must be in place before a label is set. The LTC word is cached by frame
 * count, and setFramerate empties that cache.
 */
#include "timeline/OrvTimecode.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QStringView>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace {

// The user-bit groups spell "Orv!" (sent last character first) and bit 43 says they
// hold 8-bit characters; the drop-frame word has bit 10 set as well.
constexpr std::uint64_t ltcBaseWord = 0x40F0782070602010ULL;
constexpr std::uint64_t ltcDropFrameFlag = 1ULL << 10;
constexpr int ltcParityBit = 27;

// Reads one integer the way the text forms are scanned: at the end of the text it is 0;
// otherwise white space is skipped and an optionally signed decimal integer is read,
// clamped to the 32-bit range. A position holding no integer reads as 0 and consumes
// nothing. If text remains, one character after it is skipped as the separator.
int scanInt(QStringView text, qsizetype& position)
{
    // For "12:34" the first call returns 12 and leaves the position at 3, past the colon; the
    // second returns 34 and ends at 5; further calls return 0.
    if (position >= text.size()) {
        return 0;
    }
    // The cursor runs ahead while position stays put, so a sign or white space without digits
    // behind it is not consumed as a number.
    qsizetype cursor = position;
    while (cursor < text.size() && text[cursor].isSpace()) {
        ++cursor;
    }
    bool negative = false;
    if (cursor < text.size() && (text[cursor] == u'-' || text[cursor] == u'+')) {
        negative = text[cursor] == u'-';
        ++cursor;
    }
    const qsizetype digitsStart = cursor;
    // Kept within the 32-bit range plus one so it never overflows however many digits
    // follow.
    constexpr std::int64_t limit = std::int64_t(std::numeric_limits<int>::max()) + 1;
    std::int64_t magnitude = 0;
    while (cursor < text.size() && text[cursor] >= u'0' && text[cursor] <= u'9') {
        magnitude = std::min(limit, magnitude * 10 + (text[cursor].unicode() - u'0'));
        ++cursor;
    }
    int value = 0;
    if (cursor > digitsStart) {
        // The limit is 2^31, so -2147483648 comes through exactly, while the same digits without a
        // sign are clamped to 2147483647.
        const std::int64_t signedValue = negative ? -magnitude : magnitude;
        value = int(std::clamp<std::int64_t>(signedValue, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
        position = cursor;
    }
    if (position < text.size()) {
        ++position;
    }
    return value;
}

QString formatLabel(const OrvTimecode& timecode)
{
    // The separator is for display only: scanInt skips whichever character stands there, so
    // reading a label back does not set drop frame.
    const char* separator = timecode.framerate().dropFrame() ? ";" : ":";
    return QString::asprintf("%d:%02d:%02d%s%02d", timecode.hours(), timecode.minutes(), timecode.seconds(), separator,
                             timecode.frames());
}

}  // namespace

OrvTimecode::OrvTimecode() : m_framerate(OrvFramerate::framerateWith2997nondrop()) {}

OrvTimecode::OrvTimecode(const OrvFramerate& framerate, bool negative, int hours, int minutes, int seconds, int frames,
                         int bits)
    : m_framerate(framerate)
{
    setNegative(negative, hours, minutes, seconds, frames, bits);
}

OrvTimecode OrvTimecode::timecodeWithFramerate(const OrvFramerate& framerate, bool negative, int hours, int minutes,
                                               int seconds, int frames, int bits)
{
    return OrvTimecode(framerate, negative, hours, minutes, seconds, frames, bits);
}

OrvTimecode OrvTimecode::timecodeWithFramerate(const OrvFramerate& framerate, const QString& stringRepresentation)
{
    OrvTimecode timecode;
    // The rate comes first because the text is turned into ticks at the rate then in force.
    timecode.setFramerate(framerate);
    timecode.setStringRepresentation(stringRepresentation);
    return timecode;
}

OrvTimecode OrvTimecode::invalidTimecodeMarker()
{
    OrvTimecode timecode;
    timecode.setFramerate(OrvFramerate::invalidFramerateMarker());
    return timecode;
}

// The ticks stay as they are, so the place in time is kept while the label and frame count may
// change.
void OrvTimecode::setFramerate(const OrvFramerate& framerate)
{
    m_framerate = framerate;
    // The cached word is keyed by frame count alone, which means something else now.
    m_framesFromZeroForCachedLTCRepresentation = -1;
}

bool OrvTimecode::negative() const { return m_absoluteCommonTicks < 0; }
int OrvTimecode::hours() const { return m_framerate.hoursForAbsoluteCommonTicks(m_absoluteCommonTicks); }
int OrvTimecode::minutes() const { return m_framerate.minutesForAbsoluteCommonTicks(m_absoluteCommonTicks); }
int OrvTimecode::seconds() const { return m_framerate.secondsForAbsoluteCommonTicks(m_absoluteCommonTicks); }
int OrvTimecode::frames() const { return m_framerate.framesForAbsoluteCommonTicks(m_absoluteCommonTicks); }
int OrvTimecode::bits() const { return m_framerate.bitsForAbsoluteCommonTicks(m_absoluteCommonTicks); }

// These setters read the remaining components at the old position before the new count is stored.
// Values out of range carry over: 75 minutes on 1:00:00:00 non-drop gives 2:15:00:00.
void OrvTimecode::setNegative(bool negative) { setNegative(negative, hours(), minutes(), seconds(), frames(), bits()); }
void OrvTimecode::setHours(int hours) { setNegative(negative(), hours, minutes(), seconds(), frames(), bits()); }
void OrvTimecode::setMinutes(int minutes) { setNegative(negative(), hours(), minutes, seconds(), frames(), bits()); }
void OrvTimecode::setSeconds(int seconds) { setNegative(negative(), hours(), minutes(), seconds, frames(), bits()); }
void OrvTimecode::setBits(int bits) { setNegative(negative(), hours(), minutes(), seconds(), frames(), bits); }

void OrvTimecode::setFrames(int frames)
{
    // Frames outside the rate's range are moved as a frame count. At 25 fps, setting 25 on
    // 0:00:01:24 gives frame 49 + (25 - 24) = 50, which is 0:00:02:00. The result lies on a frame
    // boundary, so the bits are lost on this path. The difference is taken in 64 bits so that
    // extreme arguments cannot overflow it.
    if (frames < 0 || frames >= m_framerate.framesPerSecond()) {
        setFramesFromZero(framesFromZero() + (std::int64_t(frames) - this->frames()));
        return;
    }
    setNegative(negative(), hours(), minutes(), seconds(), frames, bits());
}

void OrvTimecode::setNegative(bool negative, int hours, int minutes, int seconds, int frames, int bits)
{
    m_absoluteCommonTicks = m_framerate.absoluteCommonTicksForNegative(negative, hours, minutes, seconds, frames, bits);
}

std::int64_t OrvTimecode::framesFromZero() const
{
    const std::int64_t perFrame = m_framerate.commonTicksPerFrame();
    // The division drops the bits and rounds toward zero. At 25 fps a frame is 1,920,000 ticks, so
    // 2,000,000 ticks are frame 1. Rates without ticks report -1 per frame and give 0 here.
    return perFrame > 0 ? m_absoluteCommonTicks / perFrame : 0;
}

void OrvTimecode::setFramesFromZero(std::int64_t frames)
{
    const std::int64_t perFrame = m_framerate.commonTicksPerFrame();
    if (perFrame <= 0) {
        m_absoluteCommonTicks = 0;
        return;
    }
    std::int64_t ticks = 0;
    // The builtin returns true when the product does not fit. The count then stops at the largest
    // whole number of frames, on the side of the argument's sign, so the position still lies on a
    // frame boundary.
    if (__builtin_mul_overflow(frames, perFrame, &ticks)) {
        const std::int64_t limit = (std::numeric_limits<std::int64_t>::max() / perFrame) * perFrame;
        ticks = frames < 0 ? -limit : limit;
    }
    m_absoluteCommonTicks = ticks;
}

double OrvTimecode::secondsFromZero() const
{
    return double(m_absoluteCommonTicks) / double(OrvFramerate::commonTicksPerSecond);
}

void OrvTimecode::setSecondsFromZero(double seconds)
{
    // Half a second is 24,000,000 ticks. Fractions of a tick are cut off, and the result is not
    // aligned to a frame or bit.
    const double ticks = seconds * double(OrvFramerate::commonTicksPerSecond);
    // 2^63 is exact as a double; anything at or beyond it does not convert.
    constexpr double bound = 9223372036854775808.0;
    // Not-a-number fails both range tests below and would reach the integer conversion, whose
    // result is undefined for it.
    if (std::isnan(ticks)) {
        m_absoluteCommonTicks = 0;
    } else if (ticks >= bound) {
        m_absoluteCommonTicks = std::numeric_limits<std::int64_t>::max();
    } else if (ticks <= -bound) {
        m_absoluteCommonTicks = std::numeric_limits<std::int64_t>::min();
    } else {
        m_absoluteCommonTicks = std::int64_t(ticks);
    }
}

// Each side is counted at its own rate, so across different rates this is a difference of counts,
// not of time; secondsFromTimecode compares on the common scale.
std::int64_t OrvTimecode::framesFromTimecode(const OrvTimecode& other) const
{
    return framesFromZero() - other.framesFromZero();
}

double OrvTimecode::secondsFromTimecode(const OrvTimecode& other) const
{
    return secondsFromZero() - other.secondsFromZero();
}

// Orders by ticks alone, bits included and rate ignored. It can therefore disagree with isEqual,
// which requires the same rate and ignores the bits: two values inside one frame are equal there
// but ordered here.
int OrvTimecode::compare(const OrvTimecode& other) const
{
    if (m_absoluteCommonTicks < other.m_absoluteCommonTicks) {
        return -1;
    }
    return m_absoluteCommonTicks > other.m_absoluteCommonTicks ? 1 : 0;
}

bool OrvTimecode::isEqual(const OrvTimecode& other) const
{
    return m_framerate.isEqual(other.m_framerate) && framesFromZero() == other.framesFromZero();
}

// A method that is none of the three leaves the timecode unchanged, rate included.
void OrvTimecode::convertToFramerate(const OrvFramerate& framerate, int method)
{
    switch (method) {
    case KeepLabel: {
        // The components are read before the rate changes, since the getters would otherwise split
        // the old ticks at the new rate.
        const bool isNegative = negative();
        const int h = hours();
        const int m = minutes();
        const int s = seconds();
        const int f = frames();
        const int b = bits();
        setFramerate(framerate);
        setNegative(isNegative, h, m, s, f, b);
        break;
    }
    case KeepFrameCount: {
        // Taken at the old rate: 50 frames are 0:00:02:00 at 25 fps and become 0:00:02:02 at 24
        // fps. The bits are dropped.
        const std::int64_t count = framesFromZero();
        setFramerate(framerate);
        setFramesFromZero(count);
        break;
    }
    case KeepTime: setFramerate(framerate); break;
    default: break;
    }
}

QString OrvTimecode::stringRepresentation() const { return formatLabel(*this); }

QString OrvTimecode::stringRepresentationWithBits() const
{
    return formatLabel(*this) + QString::asprintf("/%02d", bits());
}

QString OrvTimecode::stringRepresentationWithBitsAndFramerate() const
{
    return stringRepresentationWithBits() + QLatin1Char('@') + m_framerate.description();
}

void OrvTimecode::setStringRepresentation(const QString& text)
{
    // Empty text keeps the present position instead of setting it to zero.
    if (text.isEmpty()) {
        return;
    }
    const QStringView view(text);
    qsizetype position = 0;
    bool isNegative = false;
    // The leading minus is taken off here, so the first number is read without it and the packed
    // test below sees a positive value.
    if (view.front() == u'-') {
        isNegative = true;
        position = 1;
    }
    int numbers[5] = {};
    // Missing parts read as 0, so "1:02" is one hour and two minutes. Text after the fifth number,
    // such as a rate behind an @, is not read.
    for (int& number : numbers) {
        number = scanInt(view, position);
    }
    // A first number of 1000 or more is a label typed without separators, and the second number is
    // then the bits. "10203004/40" splits into 10, 20, 30 and 04 with 40 bits, and "1234" is 12
    // seconds and 34 frames. The hours wrap at 24.
    if (numbers[0] < 1000) {
        setNegative(isNegative, numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
        return;
    }
    const int packed = numbers[0];
    setNegative(isNegative, (packed / 1'000'000) % 24, (packed / 10'000) % 100, (packed / 100) % 100, packed % 100,
                numbers[1]);
}

std::uint64_t OrvTimecode::LTCRepresentation() const
{
    // A negative value or one without a position has no frame to send; checked before
    // the cache because such values can share frame count 0 (or -1) with a cached word.
    if (negative() || !m_framerate.hasCommonTicks()) {
        return 0;
    }
    const std::int64_t count = framesFromZero();
    // An empty cache holds -1, which the first test rules out. Bits need not be in the key because
    // the word carries none.
    if (m_framesFromZeroForCachedLTCRepresentation >= 0 && count == m_framesFromZeroForCachedLTCRepresentation) {
        return m_cachedLTCRepresentation;
    }

    // Stores a value as two decimal digits: frame 27 at shifts 0 and 8 gives 7 | 2 << 8 = 0x207.
    // The mask limits the tens digit to its own field, so it cannot spill into the flag bits
    // beside it.
    auto digits = [](int value, int unitsShift, int tensShift, std::uint64_t tensMask) {
        const auto units = std::uint64_t(value % 10) & 0xF;
        const auto tens = std::uint64_t(value / 10) & tensMask;
        return (units << unitsShift) | (tens << tensShift);
    };
    std::uint64_t word = ltcBaseWord;
    if (m_framerate.dropFrame()) {
        word |= ltcDropFrameFlag;
    }
    word |= digits(frames(), 0, 8, 0x3);
    word |= digits(seconds(), 16, 24, 0x7);
    word |= digits(minutes(), 32, 40, 0x7);
    word |= digits(hours() % 24, 48, 56, 0x3);
    // Runs after all other bits are set, because it counts them. An even number of ones gets one
    // more, so the 64 bits end up with an odd number.
    if (std::popcount(word) % 2 == 0) {
        word |= 1ULL << ltcParityBit;
    }
    // Written from a const method, so even two readers of the same timecode must not run at the
    // same time.
    m_cachedLTCRepresentation = word;
    m_framesFromZeroForCachedLTCRepresentation = count;
    return word;
}

OrvFramerate OrvTimecode::framerateForCASMPTEType(std::uint32_t type)
{
    // Only these types share their numbers with the rate indices. Types 6 to 10 are double rates,
    // which timecodeWithSMPTETime halves itself.
    if (type <= 5 || type == 11) {
        return OrvFramerate::framerateForIndex(int(type));
    }
    return OrvFramerate::invalidFramerateMarker();
}

std::uint32_t OrvTimecode::CASMPTETypeForFramerate(const OrvFramerate& framerate)
{
    switch (framerate.framesPerSecond()) {
    case 30:
        if (framerate.dropFrame()) {
            return framerate.videoSpeed() ? 5 : 2;
        }
        return framerate.videoSpeed() ? 4 : 3;
    // Video speed has no type of its own at 25 fps and is not carried over.
    case 25: return 1;
    case 24: return framerate.videoSpeed() ? 11 : 0;
    // Rates without ticks also land here; SMPTETime leaves the valid flag clear for them.
    default: return 4;
    }
}

OrvSMPTETime OrvTimecode::SMPTETime() const
{
    OrvSMPTETime time;
    time.subframeDivisor = OrvFramerate::bitsPerFrame;
    // Components are within their label ranges here (hours below 24, bits below 80).
    time.subframes = std::int16_t(bits());
    time.hours = std::int16_t(hours());
    time.minutes = std::int16_t(minutes());
    time.seconds = std::int16_t(seconds());
    time.frames = std::int16_t(frames());
    time.type = CASMPTETypeForFramerate(m_framerate);
    time.flags = m_framerate.hasCommonTicks() ? OrvSMPTETimeValid : 0;
    return time;
}

// Sub-frames are rescaled to 80 per frame: 40 of 100 become 40 * 80 / 100 = 32 bits. The product
// is formed in 64 bits, so it cannot overflow.
OrvTimecode OrvTimecode::timecodeWithSMPTETime(const OrvSMPTETime& time)
{
    // A divisor of 0 gives no sub-frame position rather than a division by zero.
    const int bits = time.subframeDivisor != 0
                         ? int(std::int64_t(time.subframes) * OrvFramerate::bitsPerFrame / time.subframeDivisor)
                         : 0;
    OrvFramerate framerate;
    bool doubleRate = true;
    switch (time.type) {
    case 6: framerate = OrvFramerate::framerateWith30nondrop(); break;
    case 7: framerate = OrvFramerate::framerateWith2997nondrop(); break;
    case 8: framerate = OrvFramerate::framerateWith30drop(); break;
    case 9: framerate = OrvFramerate::framerateWith2997drop(); break;
    case 10: framerate = OrvFramerate::framerateWith25fps(); break;
    // Takes both the single rates and unknown types; the latter leave with the invalid marker
    // before any label is built.
    default:
        doubleRate = false;
        if (time.type > 5 && time.type != 11) {
            return invalidTimecodeMarker();
        }
        framerate = framerateForCASMPTEType(time.type);
        break;
    }
    if (!doubleRate) {
        return OrvTimecode(framerate, false, time.hours, time.minutes, time.seconds, time.frames, bits);
    }
    // Two frames of the double rate are one frame here.
    const std::int64_t half = (std::int64_t(time.frames) * OrvFramerate::bitsPerFrame + bits) / 2;
    // Frame 31 with 40 bits at 59.94 makes half (31 * 80 + 40) / 2 = 1260, which is frame 15 with
    // 60 bits. An odd frame thus survives as 40 extra bits.
    return OrvTimecode(framerate, false, time.hours, time.minutes, time.seconds, int(half / OrvFramerate::bitsPerFrame),
                       int(half % OrvFramerate::bitsPerFrame));
}

QString OrvTimecode::archiveClassName() { return QStringLiteral("OrvTimecode"); }

void OrvTimecode::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Rate and ticks are enough to rebuild every component. The keys are part of the archive
    // format and must match those in initWithCoder.
    coder.encodeValue(m_framerate, QStringLiteral("OrvTimecodeFramerate"));
    coder.encodeInt64(m_absoluteCommonTicks, QStringLiteral("OrvTimecodeCommonTicks"));
}

namespace {

// The component form of earlier versions, under the key prefix of its version.
void decodeComponentForm(OrvKeyedUnarchiver& coder, const QString& prefix, OrvTimecode& timecode)
{
    const int hours = coder.decodeInt32(prefix + QStringLiteral("HH"));
    const int minutes = coder.decodeInt32(prefix + QStringLiteral("MM"));
    const int seconds = coder.decodeInt32(prefix + QStringLiteral("SS"));
    const int frames = coder.decodeInt32(prefix + QStringLiteral("FF"));
    const int bits = coder.decodeInt32(prefix + QStringLiteral("Bits"));
    const int framesPerSecond = coder.decodeInt32(prefix + QStringLiteral("Framerate.fps"));
    const bool videoSpeed = coder.decodeBool(prefix + QStringLiteral("Framerate.videoSpeed"));
    const bool dropFrame = coder.decodeBool(prefix + QStringLiteral("Framerate.dropFrame"));
    // Checked after all reads and before the first change, so a partly decoded label never reaches
    // the timecode.
    if (coder.hasError()) {
        return;
    }
    // Must precede setNegative, which computes the ticks at the rate in force.
    timecode.setFramerate(OrvFramerate(framesPerSecond, videoSpeed, dropFrame));
    // Out-of-range components are added in, as for a typed label; the tick arithmetic
    // saturates, so no archived value can overflow it.
    timecode.setNegative(false, hours, minutes, seconds, frames, bits);
}

}  // namespace

std::optional<OrvTimecode> OrvTimecode::initWithCoder(OrvKeyedUnarchiver& coder)
{
    OrvTimecode timecode;
    // Replaces the 29.97 default, so an archive with none of the keys below gives a timecode
    // without a usable rate, not a seemingly valid one.
    timecode.setFramerate(OrvFramerate());
    const QString framerateKey = QStringLiteral("OrvTimecodeFramerate");
    // The forms are tried in turn and the first one present wins. If the rate is there but yields
    // no value, the empty rate stays and the ticks are still read.
    if (coder.containsValueForKey(framerateKey)) {
        if (const std::optional<OrvFramerate> rate = coder.decodeValueOfClass<OrvFramerate>(framerateKey)) {
            timecode.setFramerate(*rate);
        }
        timecode.setAbsoluteCommonTicks(coder.decodeInt64(QStringLiteral("OrvTimecodeCommonTicks")));
    } else if (coder.containsValueForKey(QStringLiteral("OrvTimecodeHH"))) {
        decodeComponentForm(coder, QStringLiteral("OrvTimecode"), timecode);
    } else if (coder.containsValueForKey(QStringLiteral("CTTimecodeHH"))) {
        decodeComponentForm(coder, QStringLiteral("CTTimecode"), timecode);
    }
    // One check covers all branches, including an early return from decodeComponentForm.
    if (coder.hasError()) {
        return std::nullopt;
    }
    return timecode;
}
