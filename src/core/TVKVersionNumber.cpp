/*
 * Parses loosely written version text into three unsigned numbers and an optional build, and
 * orders the results. The text constructor splits off the build word, cuts the rest at the dots
 * and reads each piece through the clamping integer parser. The comparisons of texts parse their
 * arguments this way and then go through one compare(), which looks at the numbers first and at
 * the builds only to break a tie. They test its result against exactly -1, 0 and 1, so it must not
 * return other values.
 */
#include "core/TVKVersionNumber.h"

#include <QChar>
#include <QStringList>

#include <limits>

namespace {

// The index may point at either half of a surrogate pair. The length tells the caller how many
// units to step over, 2 for a pair and 1 otherwise, so the same test serves trimming from both
// ends.
bool isPunctuationAt(QStringView text, qsizetype index, qsizetype* length)
{
    const QChar unit = text[index];
    if (unit.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate()) {
        *length = 2;
        return QChar::isPunct(QChar::surrogateToUcs4(unit, text[index + 1]));
    }
    if (unit.isLowSurrogate() && index > 0 && text[index - 1].isHighSurrogate()) {
        *length = 2;
        return QChar::isPunct(QChar::surrogateToUcs4(text[index - 1], unit));
    }
    *length = 1;
    return unit.isPunct();
}

// Whole code points are trimmed, so a surrogate pair is never split in half.
QString trimmedOfPunctuation(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    qsizetype length = 1;
    // "(5062)" becomes "5062". Only the ends are trimmed, so punctuation inside stays, and a text
    // of nothing but punctuation becomes empty.
    while (begin < end && isPunctuationAt(text, begin, &length)) {
        begin += length;
    }
    while (end > begin && isPunctuationAt(text, end - 1, &length)) {
        end -= length;
    }
    return text.sliced(begin, end - begin).toString();
}

// A negative or missing number counts as 0.
std::uint64_t versionComponent(QStringView piece)
{
    const std::int64_t value = TVKVersionText::leadingIntegerValue(piece);
    return value < 1 ? 0 : static_cast<std::uint64_t>(value);
}

// The values are compared, not subtracted, because an unsigned difference would wrap around.
int compareNumbers(std::uint64_t a, std::uint64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool isAllAsciiDigits(QStringView text)
{
    // An empty build is not a number and is therefore compared as text.
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < u'0' || c > u'9') {
            return false;
        }
    }
    return true;
}

// A text of only zeros becomes empty, so "0" and "000" count as equal and as smaller than any
// other number.
QStringView withoutLeadingZeros(QStringView digits)
{
    qsizetype start = 0;
    while (start < digits.size() && digits[start] == u'0') {
        ++start;
    }
    return digits.sliced(start);
}

// QString's compare() promises only the sign of its result, while callers here test for exactly -1
// and 1.
int sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

// Stops at the first character that is not an ASCII digit, so "6 beta" gives 6 and "beta" gives 0.
std::int64_t TVKVersionText::leadingIntegerValue(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Accumulated as a negative number: its range reaches one further than the
    // positive one, so the smallest value needs no special case.
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        const int digit = text[i].unicode() - u'0';
        // Once clamped, further digits are skipped, so they cannot move the value away from the
        // limit.
        if (clamped) {
            continue;
        }
        // Tests whether value * 10 - digit would fall below the minimum without computing it. With
        // value at -922337203685477580, a digit of 8 just reaches the minimum, while 9 clamps.
        if (value < (lowest + digit) / 10) {
            clamped = true;
            value = lowest;
            continue;
        }
        value = value * 10 - digit;
    }
    if (negative) {
        return value;
    }
    // The minimum has no positive counterpart, so negating it would overflow. The largest positive
    // value stands in for it.
    if (value == lowest) {
        return std::numeric_limits<std::int64_t>::max();
    }
    return -value;
}

TVKVersionNumber::TVKVersionNumber(std::uint64_t majorVersion, std::uint64_t minorVersion, std::uint64_t patchVersion)
    : m_majorVersion(majorVersion), m_minorVersion(minorVersion), m_patchVersion(patchVersion)
{
}

TVKVersionNumber::TVKVersionNumber(std::uint64_t majorVersion, std::uint64_t minorVersion, std::uint64_t patchVersion,
                                   QString build)
    : m_majorVersion(majorVersion), m_minorVersion(minorVersion), m_patchVersion(patchVersion), m_build(std::move(build))
{
}

TVKVersionNumber::TVKVersionNumber(const QString& text)
{
    QString numbers = text;
    const QStringList words = text.split(u' ');
    // In "5.0.6 beta (5062)" the last word gives the build 5062 and "5.0.6 beta" remains. Its
    // third piece, "6 beta", still reads as 6.
    if (words.size() >= 2) {
        const QString& last = words.last();
        m_build = trimmedOfPunctuation(last);
        if (numbers.endsWith(last)) {
            numbers.chop(last.size());
        }
        numbers = numbers.trimmed();
    }

    const QStringList pieces = numbers.split(u'.');
    const auto component = [&pieces](qsizetype index) -> std::uint64_t {
        // Missing pieces count as 0, so "5" is 5.0.0.
        return index < pieces.size() ? versionComponent(pieces[index]) : 0;
    };
    m_majorVersion = component(0);
    m_minorVersion = component(1);
    m_patchVersion = component(2);
    if (pieces.size() >= 4) {
        m_build = trimmedOfPunctuation(pieces[3]);
    }
}

TVKVersionNumber TVKVersionNumber::versionWithString(const QString& text)
{
    return TVKVersionNumber(text);
}

QString TVKVersionNumber::stringValue() const
{
    const QString numbers = QStringLiteral("%1.%2.%3").arg(m_majorVersion).arg(m_minorVersion).arg(m_patchVersion);
    if (m_build) {
        // Both arguments are filled in by a single call, so a "%1" inside the build text is not
        // itself replaced.
        return QStringLiteral("%1 (%2)").arg(numbers, *m_build);
    }
    return numbers;
}

QString TVKVersionNumber::debugDescription() const
{
    return QStringLiteral("<TVKVersionNumber: 0x%1> \"%2\"")
        .arg(reinterpret_cast<quintptr>(this), 0, 16)
        .arg(stringValue());
}

// Stricter than compare(): builds must match as text here, so "7" and "007" differ although
// compare() returns 0 for them.
bool TVKVersionNumber::isEqual(const TVKVersionNumber& other) const
{
    return m_majorVersion == other.m_majorVersion && m_minorVersion == other.m_minorVersion
        && m_patchVersion == other.m_patchVersion && m_build == other.m_build;
}

int TVKVersionNumber::compare(const TVKVersionNumber& other, bool ignoreBuild) const
{
    if (const int c = compareNumbers(m_majorVersion, other.m_majorVersion); c != 0) {
        return c;
    }
    if (const int c = compareNumbers(m_minorVersion, other.m_minorVersion); c != 0) {
        return c;
    }
    if (const int c = compareNumbers(m_patchVersion, other.m_patchVersion); c != 0) {
        return c;
    }
    if (ignoreBuild) {
        return 0;
    }
    if (!m_build && !other.m_build) {
        return 0;
    }
    if (!other.m_build) {
        return -1;
    }
    if (!m_build) {
        return 1;
    }
    return compareBuilds(*m_build, *other.m_build);
}

int TVKVersionNumber::compareBuilds(const QString& a, const QString& b)
{
    if (isAllAsciiDigits(a) && isAllAsciiDigits(b)) {
        const QStringView da = withoutLeadingZeros(a);
        const QStringView db = withoutLeadingZeros(b);
        // Without leading zeros the longer number is the larger, so 99 sorts before 100. No
        // conversion is needed, and builds of any length can be compared.
        if (da.size() != db.size()) {
            return da.size() < db.size() ? -1 : 1;
        }
        // At equal length, the text order of ASCII digits is also their numeric order.
        return sign(da.compare(db));
    }
    return sign(a.compare(b));
}

bool TVKVersionNumber::isOlderThanVersion(const QString& text) const
{
    return compare(TVKVersionNumber(text)) == -1;
}

bool TVKVersionNumber::isEqualToVersion(const QString& text) const
{
    return compare(TVKVersionNumber(text)) == 0;
}

bool TVKVersionNumber::isNewerThanVersion(const QString& text) const
{
    return compare(TVKVersionNumber(text)) == 1;
}

int TVKVersionText::compareVersion(const QString& text, const QString& otherText, bool ignoreBuild)
{
    return TVKVersionNumber(text).compare(TVKVersionNumber(otherText), ignoreBuild);
}

bool TVKVersionText::isOlderThanVersion(const QString& text, const QString& otherText)
{
    return compareVersion(text, otherText) == -1;
}

bool TVKVersionText::isEqualToOrOlderThanVersion(const QString& text, const QString& otherText)
{
    return compareVersion(text, otherText) != 1;
}

bool TVKVersionText::isEqualToVersion(const QString& text, const QString& otherText)
{
    return compareVersion(text, otherText) == 0;
}

bool TVKVersionText::isEqualToOrNewerThanVersion(const QString& text, const QString& otherText)
{
    return compareVersion(text, otherText) != -1;
}

bool TVKVersionText::isNewerThanVersion(const QString& text, const QString& otherText)
{
    return compareVersion(text, otherText) == 1;
}
