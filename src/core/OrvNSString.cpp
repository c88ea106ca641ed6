/*
 * Converts between text and the values it stands for: durations, four-character codes, dotted
 * addresses, hex bytes, zero-separated number fields and file paths. The number readers are
 * lenient, taking what leads the text and ignoring the rest. Path functions all go through
 * canonicalPathComponents, which splits a path into a list where a first element of "/" marks it
 * as absolute; containment and relative paths are then worked out by comparing lists. Several
 * functions use a null string for "no answer" and an empty, non-null one for a valid empty result,
 * so callers should keep the two apart.
 */
#include "core/OrvNSString.h"

#include "core/OrvDescription.h"
#include "log/TLog.h"

#include <QDir>
#include <QUuid>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

namespace {

constexpr double kLongestFormattedSeconds = 31536000.0;  // 365 days
constexpr int kMostDecimalPlaces = 9;                    // keeps 10^places within an int

// Decimal reading as the stored texts expect it: leading white space skipped, an
// optional sign, digits with an optional fraction, anything after that ignored, and 0
// when no number starts the text.
double leadingDouble(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace()) {
        ++i;
    }
    // Collects only what std::from_chars accepts, which reads no leading plus sign; that is why
    // '+' is skipped without being copied. An exponent is not collected either, so "1e5" reads as
    // 1.
    std::string number;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        if (text.at(i) == QLatin1Char('-')) {
            number += '-';
        }
        ++i;
    }
    bool anyDigit = false;
    // std::from_chars reports the same error for too large and too small. A nonzero digit before
    // the point tells the two apart.
    bool nonZeroInteger = false;
    while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        nonZeroInteger = nonZeroInteger || text.at(i) != QLatin1Char('0');
        number += static_cast<char>(text.at(i).unicode());
        anyDigit = true;
        ++i;
    }
    if (i < n && text.at(i) == QLatin1Char('.')) {
        number += '.';
        ++i;
        while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
            number += static_cast<char>(text.at(i).unicode());
            anyDigit = true;
            ++i;
        }
    }
    // Reached by text such as "-" or ".", where a sign or point was collected but no digit.
    if (!anyDigit) {
        return 0.0;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) {
        // Too large reads as infinite, too small as zero, as the C library would.
        const bool negative = number.front() == '-';
        value = nonZeroInteger ? std::numeric_limits<double>::infinity() : 0.0;
        return negative ? -value : value;
    }
    return error == std::errc() ? value : 0.0;
}

// Integer reading of one address part: like leadingDouble without a fraction, held to
// the int range on overflow.
int leadingInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text.at(i).isSpace()) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    long long value = 0;
    while (i < n && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9')) {
        // Stopping at INT_MAX + 1 keeps any number of digits from overflowing, and still lets
        // "-2147483648" come out as INT_MIN. Without the minus sign the clamp below brings it back
        // to INT_MAX.
        value = std::min<long long>(value * 10 + (text.at(i).unicode() - u'0'), static_cast<long long>(INT_MAX) + 1);
        ++i;
    }
    if (negative) {
        value = -value;
    }
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

bool isMscCharacter(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || byte == '.';
}

void warnUnrecognizedMscByte(unsigned char byte)
{
    // The byte is logged as a signed value: 0xF7 appears as -9.
    TLog::error(QStringLiteral("Warning: stringFromMSCByteData: unrecognized byte value %1")
                    .arg(static_cast<int>(static_cast<signed char>(byte))));
}

QVariantMap mscFields(const QString& number, const QString& list, const QString& path)
{
    return QVariantMap{{QStringLiteral("Q_number"), number}, {QStringLiteral("Q_list"), list}, {QStringLiteral("Q_path"), path}};
}

// Splitting at slashes can't produce this text as an ordinary component, so it marks an absolute
// path without ambiguity.
const QString& rootComponent()
{
    static const QString root = QStringLiteral("/");
    return root;
}

}  // namespace

QString OrvNSString::stringUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString OrvNSString::stringWithAddressOfObject(const void* object)
{
    // Prints the pointer value alone; the object is not read.
    return QString::asprintf("%p", object);
}

QString OrvNSString::stringWithFourCharCode(std::uint32_t code)
{
    QString text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The highest byte comes first, so 0x61626364 gives "abcd". Each byte becomes one Latin-1
        // character, zero bytes included.
        text += QChar(QLatin1Char(static_cast<char>((code >> shift) & 0xFFu)));
    }
    return text;
}

// Fills the tokens from left to right, one argument each. Arguments beyond the last token are
// ignored and tokens beyond the last argument are removed: "# of #" with token "#" and the single
// argument "3" gives "3 of ".
QString OrvNSString::stringWithFormat(const QString& format, const QString& token, const QVariantList& arguments,
                                      const NumberFormatter& numberFormatter)
{
    // An empty token would match everywhere, and the removal loop at the end would not finish.
    if (token.isEmpty()) {
        return QString();
    }
    QString text = format;
    qsizetype from = 0;
    for (const QVariant& argument : arguments) {
        const qsizetype at = text.indexOf(token, from);
        if (at < 0) {
            return text;
        }
        QString filling;
        if (argument.typeId() == QMetaType::QString) {
            // Strings go in as they are, numbers through the formatter when there is one, and
            // everything else as its description.
            filling = argument.toString();
        } else if (numberFormatter && OrvDescription::isNumber(argument)) {
            filling = numberFormatter(argument);
        } else {
            filling = OrvDescription::forObject(argument);
        }
        text.replace(at, token.size(), filling);
        // The next search starts behind what was filled in, so a token inside an
        // argument is never taken for one of the template's.
        from = at + filling.size();
    }
    // Starts behind the last filling, so token text that came in with an argument survives.
    for (qsizetype at = text.indexOf(token, from); at >= 0; at = text.indexOf(token, at)) {
        text.remove(at, token.size());
    }
    return text;
}

QString OrvNSString::stringByFormattingSeconds(double seconds)
{
    return stringByFormattingSeconds(seconds, 2);
}

QString OrvNSString::stringByFormattingSeconds(double seconds, int decimalPlaces)
{
    // Decided on the unrounded seconds. A value just under an hour that rounds up to it still
    // shows its hour, because a nonzero hour is printed whatever this flag says.
    return stringByFormattingSeconds(seconds, decimalPlaces, seconds >= 3600.0);
}

QString OrvNSString::stringByFormattingSeconds(double seconds, int decimalPlaces, bool showHours)
{
    // With forcePositive set, a negative duration is shown as zero, not as its absolute value.
    return stringByFormattingSeconds(seconds, decimalPlaces, showHours, true);
}

QString OrvNSString::stringByFormattingSeconds(double seconds, int decimalPlaces, bool showHours, bool forcePositive)
{
    const int places = std::clamp(decimalPlaces, 0, kMostDecimalPlaces);
    QString sign;
    // NaN would pass through the comparisons below and reach the integer conversion, so it counts
    // as zero.
    double d = std::isnan(seconds) ? 0.0 : seconds;
    if (d < 0.0) {
        if (forcePositive) {
            d = 0.0;
        } else {
            d = -d;
            sign = QStringLiteral("-");
        }
    }
    // Also brings infinity into the range of the integer conversion below. The longest text
    // therefore has 8760 hours.
    d = std::min(d, kLongestFormattedSeconds);

    const double whole = std::floor(d);
    const auto wholeSeconds = static_cast<long long>(whole);
    long long hours = wholeSeconds / 3600;
    long long minutes = (wholeSeconds / 60) % 60;
    long long secs = wholeSeconds % 60;
    long long scale = 1;
    for (int i = 0; i < places; ++i) {
        scale *= 10;
    }
    // Rounding can fill a whole second, which must carry upwards. 3599.999 with 2 places gives
    // fraction 100 of 100, so it becomes 0, seconds and minutes reach 60 in turn, and the text is
    // "01:00:00.00". With 0 places the scale is 1 and the same carry rounds the seconds: 59.5
    // gives "01:00".
    long long fraction = std::llround(static_cast<double>(scale) * (d - whole));
    if (fraction >= scale) {
        fraction = 0;
        ++secs;
    }
    if (secs >= 60) {
        secs = 0;
        ++minutes;
    }
    if (minutes >= 60) {
        minutes = 0;
        ++hours;
    }

    QString text = sign;
    if (hours != 0) {
        text += (hours > 9 ? QStringLiteral("%1:") : QStringLiteral("0%1:")).arg(hours);
    } else if (showHours) {
        text += QStringLiteral("00:");
    }
    text += (minutes < 10 ? QStringLiteral("0%1:") : QStringLiteral("%1:")).arg(minutes);
    if (places > 0) {
        text += (secs < 10 ? QStringLiteral("0%1.") : QStringLiteral("%1.")).arg(secs);
        // Padded to the full number of places, or 1.05 would read as "1.5" instead of "1.05".
        text += QStringLiteral("%1").arg(fraction, places, 10, QLatin1Char('0'));
    } else {
        text += (secs < 10 ? QStringLiteral("0%1") : QStringLiteral("%1")).arg(secs);
    }
    return text;
}

// Parts are counted from the end, so "5" is seconds, "1:30" is 90 and "1:02:03.5" is 3600 + 120 +
// 3.5 = 3723.5. Anything before the hours is ignored.
double OrvNSString::secondsFromFormattedString(const QString& text)
{
    if (text.isEmpty()) {
        return 0.0;
    }
    // The sign belongs to the whole duration and is read from the text, since a first part of "-0"
    // would lose it. The parts are then taken as absolute values: "-1:30" is -(60 + 30) = -90.
    const bool negative = text.startsWith(QLatin1Char('-'));
    const QStringList parts = text.split(QLatin1Char(':'));
    const qsizetype n = parts.size();
    const double secs = std::fabs(leadingDouble(parts.at(n - 1)));
    const double minutes = n >= 2 ? std::fabs(leadingDouble(parts.at(n - 2))) : 0.0;
    const double hours = n >= 3 ? std::fabs(leadingDouble(parts.at(n - 3))) : 0.0;
    const double total = hours * 3600.0 + minutes * 60.0 + secs;
    return negative ? -total : total;
}

std::optional<QVariantMap> OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(const unsigned char* bytes,
                                                                                         qsizetype length)
{
    if (bytes == nullptr || length <= 0) {
        return std::nullopt;
    }
    QString fields[3];
    int field = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == 0) {
            // The third zero byte ends the reading, which also keeps the index within the three
            // fields. Fields that were not reached stay null: '1', '.', '2', 0, '5' gives number
            // "1.2", list "5" and no path.
            if (++field >= 3) {
                break;
            }
        } else if (isMscCharacter(byte)) {
            fields[field] += QLatin1Char(static_cast<char>(byte));
        } else {
            // The byte is left out and reading goes on with the next one.
            warnUnrecognizedMscByte(byte);
        }
    }
    return mscFields(fields[0], fields[1], fields[2]);
}

std::optional<QVariantMap> OrvNSString::stringsFromMSCByteDataRepresentingNumberListPath(const QByteArray& bytes)
{
    return stringsFromMSCByteDataRepresentingNumberListPath(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                            bytes.size());
}

std::optional<QVariantMap> OrvNSString::stringsFromMSCByteDataRepresentingList(const unsigned char* bytes,
                                                                               qsizetype length)
{
    if (bytes == nullptr || length <= 0) {
        return std::nullopt;
    }
    QString list;
    // Here the first zero byte ends the data, as there is a single field to read.
    for (qsizetype i = 0; i < length && bytes[i] != 0; ++i) {
        if (isMscCharacter(bytes[i])) {
            list += QLatin1Char(static_cast<char>(bytes[i]));
        } else {
            warnUnrecognizedMscByte(bytes[i]);
        }
    }
    // Same keys as the three-field reading, so callers can handle both results alike.
    return mscFields(QString(), list, QString());
}

std::optional<QVariantMap> OrvNSString::stringsFromMSCByteDataRepresentingList(const QByteArray& bytes)
{
    return stringsFromMSCByteDataRepresentingList(reinterpret_cast<const unsigned char*>(bytes.constData()),
                                                  bytes.size());
}

QString OrvNSString::addressInDotNotation(std::uint32_t address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFFu)
        .arg((address >> 16) & 0xFFu)
        .arg((address >> 8) & 0xFFu)
        .arg(address & 0xFFu);
}

std::uint32_t OrvNSString::addressFromDotNotation(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    // leadingInt gives 0 both for a zero and for a part without a number, so either one in first
    // place is refused. Later parts may be 0.
    if (parts.size() != 4 || leadingInt(parts.at(0)) == 0) {
        TLog::error(QStringLiteral("Error: Not an IPv4 address in dot notation: %1").arg(text));
        return 0;
    }
    // Unsigned arithmetic throughout: parts are not range-checked, and a negative or
    // oversized part must wrap rather than overflow.
    std::uint32_t address = 0;
    for (int i = 0; i < 4; ++i) {
        const auto part = static_cast<std::uint32_t>(leadingInt(parts.at(i)));
        // The first part lands in the top byte. Parts are added, not masked, so a last part of 256
        // carries one into the part before it.
        address += part << (8 * (3 - i));
    }
    return address;
}

int OrvNSString::valueForHexChar(QChar character)
{
    const char16_t c = character.unicode();
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    // A character that is no hex digit is logged and counts as 0, so callers carry on with a
    // value.
    TLog::error(QStringLiteral("Error: valueForHexChar: invalid character"));
    return 0;
}

// Works on the text alone, without looking at the disk, so links are not resolved. "/a/./b/../c"
// gives "/", "a", "c".
QStringList OrvNSString::canonicalPathComponents(const QString& path)
{
    if (path.isEmpty()) {
        return {};
    }
    QString expanded = path;
    // Only the user's own home is expanded; "~name" stays an ordinary component.
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/"))) {
        expanded.replace(0, 1, QDir::homePath());
    }
    const bool absolute = expanded.startsWith(QLatin1Char('/'));
    QStringList components;
    // Skipping empty parts makes doubled and trailing slashes disappear.
    for (const QString& part : expanded.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            // A ".." cancels the folder before it, but not an earlier ".." that a relative path
            // had to keep: "a/../../b" becomes "..", "b".
            if (!components.isEmpty() && components.last() != QLatin1String("..")) {
                components.removeLast();
                continue;
            }
            if (absolute) {
                continue;  // nothing lies above the root
            }
        }
        components.append(part);
    }
    if (absolute) {
        // Added after the loop, so that no ".." can remove the root.
        components.prepend(rootComponent());
    }
    return components;
}

QString OrvNSString::standardizedPath(const QString& path)
{
    QStringList components = canonicalPathComponents(path);
    if (components.isEmpty()) {
        return QString(QLatin1String(""));
    }
    if (components.first() == rootComponent()) {
        // Joining with the root still in the list would give two leading slashes.
        components.removeFirst();
        return rootComponent() + components.join(QLatin1Char('/'));
    }
    return components.join(QLatin1Char('/'));
}

// Compares whole components, so "/ab" is not inside "/a". A path contains itself, and a relative
// path is never inside an absolute one.
bool OrvNSString::isContainedByPath(const QString& text, const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QStringList own = canonicalPathComponents(text);
    const QStringList outer = canonicalPathComponents(path);
    // The length test must come first: std::equal reads as many components from the text's list as
    // the outer one has.
    if (own.isEmpty() || outer.isEmpty() || outer.size() > own.size()) {
        return false;
    }
    return std::equal(outer.cbegin(), outer.cend(), own.cbegin());
}

std::optional<QStringList> OrvNSString::canonicalPathComponentsRelativeTo(const QString& text, const QString& base)
{
    const QStringList own = canonicalPathComponents(text);
    const QStringList from = canonicalPathComponents(base);
    if (own.isEmpty() || from.isEmpty() || own.first() != rootComponent() || from.first() != rootComponent()) {
        return std::nullopt;
    }
    qsizetype common = 0;
    // Both lists begin with the root, so at least one component is shared. For "/a/b/c" relative
    // to "/a/d" two are shared, and the result is "..", "b", "c".
    while (common < own.size() && common < from.size() && own.at(common) == from.at(common)) {
        ++common;
    }
    // One ".." for every base component below the shared folder, then the way down.
    // This also covers a path that holds the base: it is reached by going up only.
    QStringList relative;
    for (qsizetype i = common; i < from.size(); ++i) {
        relative.append(QStringLiteral(".."));
    }
    for (qsizetype i = common; i < own.size(); ++i) {
        relative.append(own.at(i));
    }
    // Equal paths give an empty list, which is a valid answer and not the same as none.
    return relative;
}

QString OrvNSString::stringByMakingPathRelativeTo(const QString& text, const QString& base)
{
    const std::optional<QStringList> components = canonicalPathComponentsRelativeTo(text, base);
    if (!components) {
        return QString();
    }
    return components->isEmpty() ? QString(QLatin1String("")) : components->join(QLatin1Char('/'));
}

QString OrvNSString::stringByMakingPathAbsoluteWithBase(const QString& text, const QString& base)
{
    // The base is tested as written, so one that starts with "~" is refused.
    if (!base.startsWith(QLatin1Char('/'))) {
        return QString();
    }
    // Text that starts with a slash is still placed under the base: "/b" with base "/a" gives
    // "/a/b". A "~" in the text is not expanded, because it no longer leads the path.
    return standardizedPath(base + QLatin1Char('/') + text);
}

QString OrvNSString::stringWithoutTrailingZeros(const QString& text)
{
    // Without a decimal point the zeros carry value, so "100" is left alone.
    if (!text.contains(QLatin1Char('.'))) {
        return text;
    }
    qsizetype end = text.size();
    // The point stops this loop, so zeros of the integer part remain: "1.500" becomes "1.5" and
    // "10.0" becomes "10".
    while (end > 0 && text.at(end - 1) == QLatin1Char('0')) {
        --end;
    }
    if (end > 0 && text.at(end - 1) == QLatin1Char('.')) {
        --end;
    }
    return end == 0 ? QString(QLatin1String("")) : text.left(end);
}

QString OrvNSString::stringWithoutWhitespace(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        if (!c.isSpace()) {
            result += c;
        }
    }
    return result;
}

// Each check on length and capacity comes before the first write, so rejected text leaves the
// buffer as it was. Bytes beyond those given in the text are not touched either.
void OrvNSString::fillHexCodesInto(const QString& text, unsigned char* bytes, qsizetype capacity)
{
    if (bytes == nullptr) {
        TLog::error(QStringLiteral("Error: fillHexCodesInto: bytes was NULL"));
        return;
    }
    // White space may stand anywhere, even between the two digits of one byte, so the length is
    // checked only after it is gone.
    const QString digits = stringWithoutWhitespace(text);
    if (digits.isEmpty()) {
        return;
    }
    if (digits.size() % 2 != 0) {
        TLog::error(QStringLiteral("Error: fillHexCodesInto: string length was not even"));
        return;
    }
    const qsizetype count = digits.size() / 2;
    if (count > capacity) {
        TLog::error(QStringLiteral("Error: fillHexCodesInto: %1 bytes do not fit into a buffer of %2")
                        .arg(count)
                        .arg(qMax<qsizetype>(capacity, 0)));
        return;
    }
    for (qsizetype i = 0; i < count; ++i) {
        const int high = valueForHexChar(digits.at(2 * i));
        const int low = valueForHexChar(digits.at(2 * i + 1));
        // The first digit of a pair is the high half: 'A' and '5' give 10 * 16 + 5 = 0xA5.
        bytes[i] = static_cast<unsigned char>((high << 4) | low);
    }
}
