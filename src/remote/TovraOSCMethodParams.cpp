/*
 * Keeps the address and arguments of one OSC request and turns the loosely typed arguments into
 * numbers, geometry, booleans, text or decoded JSON. Setting, inserting and replacing parts fold a
 * last "live" into the live flag. No address edit moves the key index, so a caller that shortens
 * or lengthens the list has to adjust it. Numeric arguments pass through numberForArg, on which
 * the list, indexed and integer readers build. The readers leave the record as it is, and those
 * that return an optional answer none when an argument does not fit.
 */
#include "remote/TovraOSCMethodParams.h"

#include "core/OrvDescription.h"
#include "core/TovraVersion.h"
#include "osc/OrvOSCValue.h"
#include "remote/TovraOSCMethod.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRegularExpression>

#include <cmath>
#include <functional>

namespace {

const QString livePart = QStringLiteral("live");

// notFound is the largest qsizetype, so it can never be below a count; the separate test merely
// names the sentinel.
bool validIndex(qsizetype index, qsizetype count) { return index >= 0 && index != TovraOSCMethodParams::notFound && index < count; }

// Numbers of any width, booleans among them, as the OSC layer hands them over.
bool isNumberType(const QVariant& value) { return OrvDescription::isNumber(value); }

bool isOSCValue(const QVariant& value) { return value.metaType() == QMetaType::fromType<OrvOSCValue>(); }

// The numbers of a point, size or rectangle text, in order, whatever the locale.
QList<double> numbersInGeometryText(const QString& text)
{
    // Compiled once and shared by later calls. Braces, commas and spaces are simply whatever lies
    // between matches: "{{10, 20}, {-3.5, 1e2}}" gives 10, 20, -3.5 and 100.
    static const QRegularExpression number(QStringLiteral("[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?"));
    QList<double> numbers;
    for (auto it = number.globalMatch(text); it.hasNext();) {
        const double value = it.next().captured(0).toDouble();
        // A number too large for a double, such as 1e999, converts to infinity and becomes 0, so
        // the numbers after it keep their places.
        numbers.append(std::isfinite(value) ? value : 0.0);
    }
    return numbers;
}

// A lone string or map is taken as the whole geometry; anything else must be exactly count numeric
// arguments. The callers index the result without a check, so it is either none or count numbers
// long. The map branch gives one number per key, which means mapKeys must have count entries.
std::optional<QList<double>> geometryArgs(const QVariantList& args, const QStringList& mapKeys, qsizetype count,
                                          const std::function<QList<double>()>& numeric)
{
    if (args.size() == 1) {
        const QVariant& arg = args.first();
        if (arg.metaType().id() == QMetaType::QString) {
            QList<double> numbers = numbersInGeometryText(arg.toString());
            // Pads with zeros and also cuts off extra numbers: for a count of 2, "{5}" gives 5 and
            // 0, and "{1, 2, 3}" gives 1 and 2.
            numbers.resize(count, 0.0);
            return numbers;
        }
        if (arg.metaType().id() == QMetaType::QVariantMap) {
            const QVariantMap map = arg.toMap();
            QList<double> numbers;
            for (const QString& key : mapKeys) {
                const double value = map.value(key).toDouble();
                numbers.append(std::isfinite(value) ? value : 0.0);
            }
            return numbers;
        }
    }
    // Asked for here and not earlier, so the argument list is not parsed when a string or map has
    // already answered.
    QList<double> numbers = numeric();
    // Both comparisons are needed, because the numeric list stops at the first unreadable
    // argument. The arguments 1, 2, "abc" give two numbers, which would pass for a point if the
    // three arguments were not counted too.
    if (numbers.size() != count || numbers.size() != args.size()) {
        return std::nullopt;
    }
    return numbers;
}

}  // namespace

QString TovraOSCMethodParams::deprecatedMessageKey() { return QStringLiteral("deprecatedMessage"); }

TovraOSCMethodParams TovraOSCMethodParams::paramsWithKey(const QString& key)
{
    TovraOSCMethodParams params;
    params.addAddressPart(key);
    return params;
}

// ---- Address parts --------------------------------------------------------------------

void TovraOSCMethodParams::setAddressParts(const QStringList& parts)
{
    m_addressParts = parts;
    // Cleared first, so a new address without "live" does not inherit the flag of the old one.
    m_live = false;
    if (!m_addressParts.isEmpty() && m_addressParts.constLast() == livePart) {
        m_addressParts.removeLast();
        m_live = true;
    }
}

std::optional<QString> TovraOSCMethodParams::addressPartAtIndex(qsizetype index) const
{
    if (!validIndex(index, m_addressParts.size())) {
        return std::nullopt;
    }
    return m_addressParts.at(index);
}

qsizetype TovraOSCMethodParams::indexOfAddressPart(const QString& part) const
{
    // The first match wins when a part occurs twice. QStringList reports absence as -1, which is
    // turned into notFound so that callers have one value to test.
    const qsizetype index = m_addressParts.indexOf(part);
    return index < 0 ? notFound : index;
}

void TovraOSCMethodParams::replaceAddressPartAtIndex(qsizetype index, const QString& part)
{
    if (!validIndex(index, m_addressParts.size())) {
        return;
    }
    // The list gets one part shorter here, so a key index that pointed at the last part now points
    // past the end and addressPartAtIndex gives none for it. A "live" at an earlier place is
    // stored as an ordinary part.
    if (index == m_addressParts.size() - 1 && part == livePart) {
        m_addressParts.removeLast();
        m_live = true;
        return;
    }
    m_addressParts[index] = part;
}

void TovraOSCMethodParams::insertAddressPart(const QString& part, qsizetype index)
{
    const qsizetype count = m_addressParts.size();
    // A negative index appends as well, and so does notFound, being larger than any count.
    if (index < 0 || index > count) {
        index = count;
    }
    if (index == count && part == livePart) {
        m_live = true;
        return;
    }
    m_addressParts.insert(index, part);
}

void TovraOSCMethodParams::addAddressPart(const QString& part) { insertAddressPart(part, m_addressParts.size()); }

void TovraOSCMethodParams::removeAddressPartAtIndex(qsizetype index)
{
    if (validIndex(index, m_addressParts.size())) {
        m_addressParts.removeAt(index);
    }
}

void TovraOSCMethodParams::removeLastAddressPart()
{
    if (!m_addressParts.isEmpty()) {
        m_addressParts.removeLast();
    }
}

// ---- Deprecation ----------------------------------------------------------------------

void TovraOSCMethodParams::populateDeprecated(const TovraOSCMethod* method)
{
    populateDeprecated(method, TovraVersion::currentVersion().buildNumber());
}

void TovraOSCMethodParams::populateDeprecated(const TovraOSCMethod* method, std::int64_t runningBuildNumber)
{
    if (method == nullptr || !method->isDeprecated()) {
        return;
    }
    // Compared as unsigned numbers: a running build of -1 becomes 2^64 - 1 and counts as newer
    // than any non-negative build. A running build equal to the deprecation build already warns.
    if (static_cast<std::uint64_t>(runningBuildNumber) < static_cast<std::uint64_t>(method->deprecatedBuildNumber())) {
        return;
    }
    // The message names the part at the key index, so that index must be set before the call. When
    // it is out of range nothing is stored and an earlier message stays.
    const std::optional<QString> key = addressPartAtIndex(m_keyIndex);
    if (!key) {
        return;
    }
    const QString version = TovraVersion::withBuildNumber(method->deprecatedBuildNumber()).versionString();
    const QString notes = method->notes().isNull() ? QString(QLatin1String("")) : method->notes();
    // The three texts go in with a single arg() call, which replaces all the markers in one pass;
    // chained calls would treat a "%3" inside the key or the version as a marker.
    m_userData.insert(deprecatedMessageKey(),
                      QStringLiteral("DEPRECATED: OSC command /%1 is deprecated as of v%2. It will be removed in a future version. %3")
                          .arg(*key, version, notes));
}

std::optional<QString> TovraOSCMethodParams::deprecatedMessage() const
{
    const auto it = m_userData.constFind(deprecatedMessageKey());
    // The type is checked because userData() hands out a writable map, where other code can put
    // any value under this key.
    if (it == m_userData.cend() || it->metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    return it->toString();
}

// ---- Argument kinds -------------------------------------------------------------------

bool TovraOSCMethodParams::isKindOfOSCArg(const QVariant& arg, TovraOSCArgType kind)
{
    // The Boolean and Wildcard kinds differ in blobs alone. A list or map decoded from JSON sets
    // none of these flags, so it matches no kind, not even Wildcard.
    const bool isString = arg.metaType().id() == QMetaType::QString;
    const bool isNumber = isNumberType(arg);
    const bool isBlob = arg.metaType().id() == QMetaType::QByteArray;
    switch (kind) {
    case TovraOSCArgType::String:
        return isString;
    case TovraOSCArgType::Number:
        return isNumber;
    case TovraOSCArgType::Boolean:
        return isString || isNumber || isOSCValue(arg);
    case TovraOSCArgType::Blob:
        return isBlob;
    case TovraOSCArgType::Wildcard:
        return isString || isNumber || isOSCValue(arg) || isBlob;
    }
    return false;
}

bool TovraOSCMethodParams::booleanValueOfOSCArg(const QVariant& arg)
{
    if (isOSCValue(arg)) {
        return arg.value<OrvOSCValue>().boolValue();
    }
    if (isNumberType(arg)) {
        const double value = arg.toDouble();
        // NaN compares unequal to zero, so without the second test it would read as true.
        return value != 0.0 && !std::isnan(value);
    }
    if (arg.metaType().id() != QMetaType::QString) {
        return false;
    }
    const QString text = arg.toString();
    qsizetype at = 0;
    // Spaces, then one sign, then zeros are skipped, and the next character decides: " -007" stops
    // at 7 and is true, "000" runs out and is false. The text "0.5" stops at the point and is
    // false, although the number 0.5 is true.
    while (at < text.size() && text.at(at).isSpace()) {
        ++at;
    }
    if (at < text.size() && (text.at(at) == u'+' || text.at(at) == u'-')) {
        ++at;
    }
    while (at < text.size() && text.at(at) == u'0') {
        ++at;
    }
    if (at >= text.size()) {
        return false;
    }
    const QChar first = text.at(at);
    return first == u'Y' || first == u'y' || first == u'T' || first == u't' || (first >= u'1' && first <= u'9');
}

// ---- Numbers --------------------------------------------------------------------------

namespace {

// None beyond the 64-bit range, so a huge remote number is refused rather than wrapped.
std::optional<std::int64_t> roundedToInteger(const std::optional<double>& number)
{
    if (!number) {
        return std::nullopt;
    }
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The number must not be NaN,
    // which would pass both range tests below; numberForArg lets just finite values through.
    const double rounded = std::round(*number);
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double limit = 9223372036854775808.0;
    // The bounds are uneven because -2^63 fits a 64-bit integer and 2^63 does not.
    if (rounded >= limit || rounded < -limit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::optional<double> TovraOSCMethodParams::numberForArg(const QVariant& arg)
{
    if (isNumberType(arg)) {
        const double value = arg.toDouble();
        return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
    }
    if (arg.metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    // The user's current locale, read at each call so that a change applies at once.
    const QLocale locale;
    QString text = arg.toString();
    // In a text with braces a comma counts as a separator in every locale and is dropped, so
    // "{1,234}" reads as 1234. Without braces the comma stays where it is the locale's decimal
    // point: "1,5" is then 1.5, and 15 elsewhere.
    if (text.contains(u'{') || text.contains(u'}')) {
        text.remove(u'{').remove(u'}').remove(u',');
    } else if (locale.decimalPoint() != QStringLiteral(",")) {
        text.remove(u',');
    }
    // Done after the braces are gone, so that "{+5}" loses its plus too.
    if (text.startsWith(locale.positiveSign())) {
        text.remove(0, locale.positiveSign().size());
    }
    bool ok = false;
    const double value = locale.toDouble(text, &ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> TovraOSCMethodParams::integerForArg(const QVariant& arg)
{
    return roundedToInteger(numberForArg(arg));
}

QList<double> TovraOSCMethodParams::numericArgs() const
{
    QList<double> numbers;
    for (const QVariant& arg : m_args) {
        const std::optional<double> value = numberForArg(arg);
        // Stopping, not skipping, keeps each number at the index of its argument. With 1, "x", 3
        // the list is just 1; skipping would move the 3 to index 1.
        if (!value) {
            break;
        }
        numbers.append(*value);
    }
    return numbers;
}

std::optional<double> TovraOSCMethodParams::numericArgAtIndex(qsizetype index) const
{
    // An index is reached only when every argument before it reads as a number too. The list is
    // rebuilt on each call, so a caller that needs several numbers does better to take
    // numericArgs() once.
    const QList<double> numbers = numericArgs();
    if (index < 0 || index >= numbers.size()) {
        return std::nullopt;
    }
    return numbers.at(index);
}

std::optional<std::int64_t> TovraOSCMethodParams::integerArgAtIndex(qsizetype index) const
{
    return roundedToInteger(numericArgAtIndex(index));
}

std::optional<QPointF> TovraOSCMethodParams::pointArgs() const
{
    const auto numbers = geometryArgs(m_args, {QStringLiteral("x"), QStringLiteral("y")}, 2, [this] { return numericArgs(); });
    return numbers ? std::optional<QPointF>(QPointF(numbers->at(0), numbers->at(1))) : std::nullopt;
}

std::optional<QSizeF> TovraOSCMethodParams::sizeArgs() const
{
    const auto numbers = geometryArgs(m_args, {QStringLiteral("width"), QStringLiteral("height")}, 2, [this] { return numericArgs(); });
    return numbers ? std::optional<QSizeF>(QSizeF(numbers->at(0), numbers->at(1))) : std::nullopt;
}

std::optional<QRectF> TovraOSCMethodParams::rectArgs() const
{
    const auto numbers = geometryArgs(m_args, {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("width"), QStringLiteral("height")},
                                      4, [this] { return numericArgs(); });
    // A negative width or height is kept as given; the rectangle is not normalized.
    return numbers ? std::optional<QRectF>(QRectF(numbers->at(0), numbers->at(1), numbers->at(2), numbers->at(3))) : std::nullopt;
}

QString TovraOSCMethodParams::localizedStringForNumber(double value)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    // Six digits are written and then trimmed: 1.5 goes from "1.500000" to "1.5", and 100 from
    // "100.000000" through "100." to "100". The decimal point stops the loop, so zeros of the
    // whole part stay.
    QString text = locale.toString(value, 'f', 6);
    const QString point = locale.decimalPoint();
    if (text.contains(point)) {
        while (text.endsWith(locale.zeroDigit())) {
            // Chops by the digit's length, since a zero digit can take two UTF-16 units in some
            // locales.
            text.chop(locale.zeroDigit().size());
        }
        if (text.endsWith(point)) {
            text.chop(point.size());
        }
    }
    // A tiny negative such as -0.0000001 rounds to "-0.000000" and is trimmed to "-0", which is
    // written as plain zero.
    if (text == locale.negativeSign() + locale.zeroDigit()) {
        text = locale.zeroDigit();
    }
    return text;
}

std::optional<std::int64_t> TovraOSCMethodParams::oscLocalizedIntegerNumber(const QString& text)
{
    QLocale locale;
    // Stricter than numberForArg: "1,234" is refused in a locale that groups with commas, as are a
    // fraction and a value beyond 64 bits.
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    bool ok = false;
    const qlonglong value = locale.toLongLong(text, &ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

// ---- Strings and JSON -----------------------------------------------------------------

std::optional<QString> TovraOSCMethodParams::stringForArgAtIndex(qsizetype index, bool localized) const
{
    if (index < 0 || index >= m_args.size()) {
        return std::nullopt;
    }
    return stringForArg(m_args.at(index), localized);
}

QString TovraOSCMethodParams::stringForArg(const QVariant& arg, bool localized)
{
    if (arg.metaType().id() == QMetaType::QString) {
        return arg.toString();
    }
    // Booleans count as numbers elsewhere but are left out here, so they come out as "true" or
    // "false" and not as a localized 1 or 0.
    if (isNumberType(arg) && arg.metaType().id() != QMetaType::Bool) {
        return localized ? localizedStringForNumber(arg.toDouble()) : arg.toString();
    }
    if (isOSCValue(arg)) {
        return QString(QLatin1Char(arg.value<OrvOSCValue>().oscTypeTag()));
    }
    return arg.toString();
}

std::optional<QVariantList> TovraOSCMethodParams::argsFromJSONStringArg() const
{
    if (m_args.size() != 1 || m_args.first().metaType().id() != QMetaType::QString) {
        return std::nullopt;
    }
    const QString text = m_args.first().toString();
    // Tested before parsing and without trimming, so " [1]" with a leading space is refused. The
    // text "[]" passes and gives an empty list, which differs from none.
    if (!text.startsWith(u'[') || !text.endsWith(u']')) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull()) {
        return std::nullopt;
    }
    if (document.isArray()) {
        return document.array().toVariantList();
    }
    return QVariantList{document.object().toVariantMap()};
}
