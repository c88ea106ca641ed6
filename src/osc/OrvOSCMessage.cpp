/*
 * Holds an OSC message as an address and a list of arguments, and converts it to wire bytes, to
 * and from a typed text line (TSC) and to and from a keyed archive. tagOf() is the common ground:
 * setArguments() drops what has no tag, and packetData(), asTSC() and argumentsEqual() branch on
 * the tag. A text line runs through addressWithString(), legalAddress() and argumentsWithString(),
 * which asks OrvOSCNumberText::parseNumber() about tokens nothing else has claimed. The address
 * parts are computed on demand and cached under a lock, so a change of address must drop the
 * cache.
 */
#include "osc/OrvOSCMessage.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "log/TLog.h"
#include "osc/OrvOSCArgumentStorage.h"
#include "osc/OrvOSCEncoding.h"
#include "osc/OrvOSCValue.h"

#include <QPartialOrdering>
#include <QVarLengthArray>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace {

// Placeholders that stand for escaped quotation marks and quoted strings while a TSC
// argument text is split at quotes and spaces.
constexpr char16_t escapedQuote = u'\u2341';
constexpr char16_t quotedString = u'\u2342';
constexpr char16_t escapedLeftQuote = u'\u2343';
constexpr char16_t escapedRightQuote = u'\u2344';
// Curly quotation marks count like straight ones in an argument text unless a backslash stands
// before them.
constexpr char16_t leftQuote = u'\u201C';
constexpr char16_t rightQuote = u'\u201D';

// The tag of an argument OSC can carry, 0 for any other value.
char tagOf(const QVariant& argument)
{
    const int type = OrvOSCNumberAdditions::typeIdOf(argument);
    switch (type) {
    case QMetaType::QString:
        return 's';
    case QMetaType::QByteArray:
        return 'b';
    case QMetaType::Float:
    // A double shares the tag of a float, so packetData() writes it in four bytes and the extra
    // precision does not reach the wire.
    case QMetaType::Double:
        return 'f';
    default:
        break;
    }
    if (OrvOSCNumberAdditions::isIntegerType(type)) {
        return 'i';
    }
    if (type == QMetaType::fromType<OrvOSCValue>().id()) {
        // Only the four payload-less values have a meaning on the wire; any other byte
        // would write a type tag that no receiver (this one included) reads.
        const char tag = static_cast<const OrvOSCValue*>(argument.constData())->oscTypeTag();
        if (tag == 'T' || tag == 'F' || tag == 'N' || tag == 'I') {
            return tag;
        }
    }
    return 0;
}

// Puts the marks back without their backslash: what was typed as \" ends up as a plain quotation
// mark in the argument.
QString restorePlaceholders(QString text)
{
    text.replace(QChar(escapedQuote), QChar(u'"'));
    text.replace(QChar(escapedLeftQuote), QChar(leftQuote));
    text.replace(QChar(escapedRightQuote), QChar(rightQuote));
    return text;
}

// Shifts each digit by its distance from the locale's zero: with the Arabic-Indic zero U+0660, '3'
// becomes U+0663. The input must hold ASCII digits and nothing else, so sign and decimal point are
// added by the caller.
QString mapDigits(const QString& asciiDigits, const QLocale& locale)
{
    const QString zero = locale.zeroDigit();
    if (zero == QStringLiteral("0")) {
        return asciiDigits;
    }
    // Works on code points because a zero digit outside the basic plane takes two QChars. A zero
    // that is not a single code point leaves the ASCII digits as they are.
    const QList<uint> zeroCode = zero.toUcs4();
    if (zeroCode.size() != 1) {
        return asciiDigits;
    }
    QString result;
    for (const QChar c : asciiDigits) {
        const char32_t code = zeroCode.first() + static_cast<char32_t>(c.unicode() - u'0');
        result.append(QString::fromUcs4(&code, 1));
    }
    return result;
}

QString integerText(const QVariant& number)
{
    const int type = OrvOSCNumberAdditions::typeIdOf(number);
    // The unsigned 64-bit types need their own path: 18446744073709551615 would come out as -1
    // through toLongLong().
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
        return QString::number(number.toULongLong());
    }
    return QString::number(number.toLongLong());
}

}  // namespace

// Writes one to six fraction digits and no group separators: 2 gives "2.0" and 0.25 gives "0.25"
// in the C locale.
QString OrvOSCNumberText::formatFloat(double value, const QLocale& locale)
{
    // Infinity and NaN have no digits to round, so the locale writes them.
    if (!std::isfinite(value)) {
        return locale.toString(value);
    }
    // Rounding works on the shortest decimal that reads back as the value, as a decimal
    // number format does, so that 1.0000005 rounds up although its double lies below.
    const QString shortest = QString::number(value, 'f', QLocale::FloatingPointShortest);
    // The sign is set aside so that rounding works on the magnitude; a half therefore goes away
    // from zero for negative values too.
    bool negative = shortest.startsWith(u'-');
    const QString unsignedText = negative ? shortest.mid(1) : shortest;
    const qsizetype point = unsignedText.indexOf(u'.');
    QString whole = point < 0 ? unsignedText : unsignedText.left(point);
    QString fraction = point < 0 ? QString() : unsignedText.mid(point + 1);
    constexpr qsizetype maximumFractionDigits = 6;
    if (fraction.size() > maximumFractionDigits) {
        // The seventh digit alone decides. 1.0000005 has the fraction "0000005": cut to "000000"
        // and rounded up, the digits "1000000" become "1000001", which is split again into 1 and
        // 000001.
        const bool roundUp = fraction.at(maximumFractionDigits) >= u'5';
        fraction.truncate(maximumFractionDigits);
        if (roundUp) {
            QString digits = whole + fraction;
            qsizetype i = digits.size() - 1;
            // Adds one to the last digit and carries to the left through nines. For 9.9999996 the
            // digits "9999999" turn into zeros.
            for (; i >= 0; --i) {
                if (digits.at(i) == u'9') {
                    digits[i] = u'0';
                } else {
                    digits[i] = QChar(digits.at(i).unicode() + 1);
                    break;
                }
            }
            // The carry ran past the first digit, so the number grows by one: "0000000" becomes
            // "10000000". The split counts six digits from the right, so this yields whole "10"
            // and fraction "000000", written as 10.0.
            if (i < 0) {
                digits.prepend(u'1');
            }
            whole = digits.left(digits.size() - maximumFractionDigits);
            fraction = digits.right(maximumFractionDigits);
        }
    }
    while (fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    if (fraction.isEmpty()) {
        fraction = QStringLiteral("0");
    }
    if (whole.isEmpty()) {
        whole = QStringLiteral("0");
    }
    // A value that rounds to zero is written without a sign.
    const auto isZero = [](const QString& digits) {
        return std::all_of(digits.cbegin(), digits.cend(), [](QChar c) { return c == u'0'; });
    };
    // Checked after rounding: -0.0000001 has the digits 0 and 0 by now and is written "0.0".
    if (isZero(whole) && isZero(fraction)) {
        negative = false;
    }
    return (negative ? locale.negativeSign() : QString()) + mapDigits(whole, locale) + locale.decimalPoint() + mapDigits(fraction, locale);
}

// An invalid QVariant means "not a number", upon which argumentsWithString() keeps the token as
// text.
QVariant OrvOSCNumberText::parseNumber(const QString& token, const QLocale& locale)
{
    // Plain decimal numbers only: no exponents and no words such as "inf" or "nan", which
    // a text argument is far more likely to be.
    for (const QChar c : token) {
        // This makes "1e5" a text as well.
        if (c.isLetter()) {
            return {};
        }
    }
    // Qt does not read back a minus sign of more than one character (Arabic locales
    // write a letter mark before it), so that sign is taken off here.
    QStringView body(token);
    bool negate = false;
    const QString minus = locale.negativeSign();
    if (minus.size() > 1 && body.startsWith(minus)) {
        body = body.mid(minus.size());
        negate = true;
    }
    QLocale format(locale);
    // Without this option "1,000" would be read as 1000 in an English locale; with it the token
    // stays text.
    format.setNumberOptions(format.numberOptions() | QLocale::RejectGroupSeparator);
    bool ok = false;
    // Integers are tried first because a double would lose digits of large ones: 9007199254740993
    // (2^53 + 1) has no exact double.
    const qlonglong integer = format.toLongLong(body, &ok);
    if (ok) {
        // A second sign after the one taken off is refused. This also leaves no negative value for
        // the negation below, which would overflow for the smallest int64.
        if (negate && integer < 0) {
            return {};
        }
        return QVariant(negate ? -integer : integer);
    }
    double real = format.toDouble(body, &ok);
    // signbit() also catches a second sign before a zero, which a comparison with 0 would miss.
    if (!ok || (negate && std::signbit(real))) {
        return {};
    }
    if (negate) {
        real = -real;
    }
    constexpr double int64Limit = 9223372036854775808.0;  // 2^63
    // Whole values become integers, so "2.0" is sent with the tag 'i'. The upper bound is
    // exclusive because 2^63 itself does not fit an int64, while -2^63 does; values beyond stay
    // doubles.
    if (std::isfinite(real) && std::floor(real) == real && real >= -int64Limit && real < int64Limit) {
        return QVariant(static_cast<qlonglong>(real));
    }
    return QVariant(real);
}

OrvOSCMessage::OrvOSCMessage() : m_addressPattern(QStringLiteral("/")) {}

// The parts cache and its lock are not copied: the copy computes its own parts when first asked.
OrvOSCMessage::OrvOSCMessage(const OrvOSCMessage& other)
    : OrvOSCPacket(other),
      OrvCoding(other),
      m_addressPattern(other.m_addressPattern),
      m_typeTagString(other.m_typeTagString),
      m_arguments(other.m_arguments),
      m_userData(other.m_userData)
{
}

OrvOSCMessage::~OrvOSCMessage()
{
    // A message built by code that alone holds its arguments holds mostly numbers and
    // literal texts, whose ends do nothing. (A decoded message's arguments are ended with
    // the storage the message lives in.)
    OrvOSCArgumentStorage::releaseArguments(m_arguments);
}

// An address that starts with neither '/' nor '!' is ignored and leaves the default "/". Arguments
// without a tag are dropped by setArguments().
std::shared_ptr<OrvOSCMessage> OrvOSCMessage::messageWithAddressPattern(const QString& address, const QVariantList& arguments,
                                                                        std::shared_ptr<OrvOSCSocket> replySocket)
{
    auto message = std::make_shared<OrvOSCMessage>();
    message->setAddressPatternOfNewMessage(address);
    message->setArguments(arguments);
    if (replySocket != nullptr) {
        message->setReplySocket(std::move(replySocket));
    }
    return message;
}

// Takes the list without the filter of setArguments(), so the caller must see to it that each
// argument has a tag. typeTagString() relies on this and writes one character per argument.
std::shared_ptr<OrvOSCMessage> OrvOSCMessage::messageWithTaggedArguments(const QString& address, QVariantList arguments)
{
    auto message = std::make_shared<OrvOSCMessage>();
    message->setAddressPatternOfNewMessage(address);
    message->m_arguments = std::move(arguments);
    return message;
}

// No other thread can see a message still being made, nor its empty parts cache.
void OrvOSCMessage::setAddressPatternOfNewMessage(const QString& address)
{
    if (!address.isEmpty() && (address.at(0) == u'/' || address.at(0) == u'!')) {
        m_addressPattern = address;
    }
}

std::shared_ptr<OrvOSCMessage> OrvOSCMessage::messageWithString(const QString& text, const std::optional<QLocale>& locale)
{
    QString argumentsText;
    const QString address = addressWithString(text, &argumentsText);
    // legalAddress() asks for a leading '/', so control messages, which start with '!', cannot be
    // made from text.
    if (!legalAddress(address)) {
        return nullptr;
    }
    QVariantList arguments;
    // A null text means that no space followed the address, and the message gets an empty list.
    if (!argumentsText.isNull()) {
        std::optional<QVariantList> parsed = argumentsWithString(argumentsText, locale);
        if (!parsed) {
            return nullptr;
        }
        arguments = std::move(*parsed);
    }
    return messageWithAddressPattern(address, arguments);
}

QString OrvOSCMessage::addressWithString(const QString& text, QString* argumentsString)
{
    if (argumentsString != nullptr) {
        *argumentsString = QString();
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    // Splits at the first space and leaves further ones in the argument text, where they give
    // empty tokens that are skipped. After trimming, something other than a space is sure to
    // follow.
    const qsizetype space = trimmed.indexOf(u' ');
    if (space < 0) {
        return trimmed;
    }
    if (argumentsString != nullptr) {
        *argumentsString = trimmed.mid(space + 1);
    }
    return trimmed.left(space);
}

std::optional<QVariantList> OrvOSCMessage::argumentsWithString(const QString& text, const std::optional<QLocale>& locale)
{
    QString working = text;
    // Escaped marks are hidden before curly marks are turned into straight ones; in the other
    // order an escaped curly mark would open or close a string.
    working.replace(QStringLiteral("\\\""), QString(QChar(escapedQuote)));
    working.replace(QStringLiteral("\\") + QChar(leftQuote), QString(QChar(escapedLeftQuote)));
    working.replace(QStringLiteral("\\") + QChar(rightQuote), QString(QChar(escapedRightQuote)));
    working.replace(QChar(leftQuote), QChar(u'"'));
    working.replace(QChar(rightQuote), QChar(u'"'));

    const QStringList pieces = working.split(u'"');
    // n marks give n + 1 pieces, so an even number of pieces means that a quotation mark was left
    // open.
    if (pieces.size() % 2 == 0) {
        return std::nullopt;
    }
    // Every quoted piece becomes one placeholder in the text that is split at spaces.
    QStringList quoted;
    QString unquoted;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // Pieces at odd positions lay between marks. For 1 "b c" 5 the pieces are "1 ", "b c" and
        // " 5", and the text to split becomes 1, one placeholder and 5, so the space inside the
        // quotes does not part the string.
        if (i % 2 == 1) {
            quoted.append(pieces.at(i));
            unquoted.append(QChar(quotedString));
        } else {
            unquoted.append(pieces.at(i));
        }
    }

    const QLocale numberLocale = locale ? *locale : QLocale();
    QVariantList arguments;
    qsizetype nextQuoted = 0;
    for (const QString& token : unquoted.split(u' ')) {
        if (token.isEmpty()) {
            continue;
        }
        if (token.contains(QChar(quotedString))) {
            // A placeholder glued to other text, or one that was in the text already and so
            // stands for no quoted string, makes the line unreadable.
            if (token.size() != 1 || nextQuoted >= quoted.size()) {
                return std::nullopt;
            }
            // Placeholders come in the order of the quoted pieces. Quoted text goes straight into
            // the list as a string, so "5" in quotes is not read as a number, nor is a quoted \T
            // read as a tag.
            arguments.append(restorePlaceholders(quoted.at(nextQuoted++)));
            continue;
        }
        if (token.size() == 1 && (token.at(0) == QChar(escapedQuote) || token.at(0) == QChar(escapedLeftQuote) ||
                                  token.at(0) == QChar(escapedRightQuote))) {
            arguments.append(restorePlaceholders(token));
            continue;
        }
        if (token.startsWith(QStringLiteral("#blob"))) {
            const QString rest = token.mid(5);
            if (rest.isEmpty()) {
                continue;
            }
            // Decoding stops at the first bad character instead of skipping it. The argument is
            // then logged and left out, while the rest of the line is still used.
            const QByteArray::FromBase64Result decoded =
                QByteArray::fromBase64Encoding(rest.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (decoded) {
                arguments.append(*decoded);
            } else {
                TLog::log(QStringLiteral("Error: OrvOSCMessage: Unable to decode base64 encoded string: %1").arg(rest));
            }
            continue;
        }
        if (token == QStringLiteral("\\T")) {
            arguments.append(QVariant::fromValue(OrvOSCValue::oscTrue()));
            continue;
        }
        if (token == QStringLiteral("\\F")) {
            arguments.append(QVariant::fromValue(OrvOSCValue::oscFalse()));
            continue;
        }
        if (token == QStringLiteral("\\N")) {
            arguments.append(QVariant::fromValue(OrvOSCValue::oscNull()));
            continue;
        }
        if (token == QStringLiteral("\\I")) {
            arguments.append(QVariant::fromValue(OrvOSCValue::oscImpulse()));
            continue;
        }
        // Comes after the special forms, so what is not a number ends up as text here, with
        // escaped marks inside it restored.
        const QVariant number = OrvOSCNumberText::parseNumber(token, numberLocale);
        arguments.append(number.isValid() ? number : QVariant(restorePlaceholders(token)));
    }
    return arguments;
}

QString OrvOSCMessage::tagForArgument(const QVariant& argument)
{
    const char tag = tagOf(argument);
    return tag == 0 ? QString() : QString(QChar::fromLatin1(tag));
}

bool OrvOSCMessage::isMethodCharacter(QChar c)
{
    const char16_t code = c.unicode();
    // The range check must come first: strchr() also finds the terminating zero, and the cast to
    // char holds for ASCII codes.
    if (code < 0x21 || code > 0x7E) {
        return false;
    }
    return std::strchr("#*,/?[]{}", static_cast<char>(code)) == nullptr;
}

bool OrvOSCMessage::isAddressCharacter(QChar c)
{
    // The method characters and the nine pattern and separator characters: every
    // printable ASCII character but space.
    const char16_t code = c.unicode();
    return code >= 0x21 && code <= 0x7E;
}

bool OrvOSCMessage::isQuotationMark(QChar c)
{
    return c == u'"' || c == QChar(leftQuote) || c == QChar(rightQuote);
}

// Pattern characters such as '*' are allowed here and in legalAddressComponent(), but not in
// legalMethod().
bool OrvOSCMessage::legalAddress(const QString& address)
{
    return !address.isEmpty() && address.startsWith(u'/') && std::all_of(address.cbegin(), address.cend(), isAddressCharacter);
}

bool OrvOSCMessage::legalAddressComponent(const QString& component)
{
    return !component.isEmpty() && std::all_of(component.cbegin(), component.cend(), isAddressCharacter);
}

bool OrvOSCMessage::legalMethod(const QString& method)
{
    return !method.isEmpty() && std::all_of(method.cbegin(), method.cend(), isMethodCharacter);
}

void OrvOSCMessage::setAddressPattern(const QString& address)
{
    // An address of another form is ignored and the old one stays, without a log line or a result
    // to tell the caller.
    if (address.isEmpty() || (address.at(0) != u'/' && address.at(0) != u'!')) {
        return;
    }
    m_addressPattern = address;
    std::lock_guard lock(m_addressPartsLock);
    // addressParts() would otherwise go on answering with the parts of the old address.
    m_addressPartsCache.reset();
}

void OrvOSCMessage::setArguments(const QVariantList& arguments)
{
    // A tag string set earlier described the old arguments.
    m_typeTagString.reset();
    // Usually every argument has a tag, and the list is shared as it is.
    const auto untagged = std::find_if(arguments.cbegin(), arguments.cend(), [](const QVariant& argument) { return tagOf(argument) == 0; });
    if (untagged == arguments.cend()) {
        m_arguments = arguments;
        return;
    }
    // The order of the remaining arguments is kept: a number, a date and a text leave the number
    // and the text.
    QVariantList kept;
    kept.reserve(arguments.size());
    for (const QVariant& argument : arguments) {
        if (tagOf(argument) != 0) {
            kept.append(argument);
        }
    }
    m_arguments = kept;
}

// A tag string set by hand wins; otherwise it is built anew on each call. The arguments 1, "a" and
// 2.5 give ",isf", the comma being the extra character in the size.
QString OrvOSCMessage::typeTagString() const
{
    if (m_typeTagString) {
        return *m_typeTagString;
    }
    QString tags(m_arguments.size() + 1, Qt::Uninitialized);
    QChar* out = tags.data();
    *out++ = u',';
    for (const QVariant& argument : m_arguments) {
        *out++ = QChar::fromLatin1(tagOf(argument));
    }
    return tags;
}

QStringList OrvOSCMessage::addressParts() const
{
    // The method is const but fills the cache, so threads that only read the message need the
    // lock. The list is returned as a copy made while the lock is held.
    std::lock_guard lock(m_addressPartsLock);
    if (!m_addressPartsCache) {
        if (m_addressPattern.startsWith(u'!')) {
            TLog::log(QStringLiteral("Error: trying to compute addressParts of an OrvOSC control message is currently unsupported"));
        }
        // "/a/b" splits into "", "a" and "b", and the empty part before the first slash is
        // removed. A control address without a slash is a single part, so its list ends up empty.
        QStringList parts = m_addressPattern.split(u'/');
        if (!parts.isEmpty()) {
            parts.removeFirst();
        }
        m_addressPartsCache = parts;
    }
    return *m_addressPartsCache;
}

QByteArray OrvOSCMessage::packetData() const
{
    // The size first, so that the bytes are written once into a buffer of their final
    // length. The tags are written as the arguments give them, so a tag string set by
    // hand can never describe payloads that are not there; each argument's tag is found
    // once, for both passes.
    const OrvOSCStringBytes address(m_addressPattern);
    QVarLengthArray<char, 16> tags;
    tags.reserve(m_arguments.size() + 1);
    tags.append(',');
    QVarLengthArray<const QVariant*, 16> tagged;
    tagged.reserve(m_arguments.size());
    QVarLengthArray<OrvOSCStringBytes, 8> strings;
    qsizetype size = address.paddedSize();
    for (const QVariant& argument : m_arguments) {
        // An argument without a tag is left out of both lists, so that tags and payloads stay in
        // step.
        const char tag = tagOf(argument);
        if (tag == 0) {
            continue;
        }
        tags.append(tag);
        // The pointers reach into m_arguments, which must not change before the second pass is
        // done.
        tagged.append(&argument);
        switch (tag) {
        case 's':
            // The cast is valid because tagOf() answers 's' for a QString and no other type. The
            // converted text is kept for the second pass, which takes the strings in the same
            // order.
            strings.emplace_back(*static_cast<const QString*>(argument.constData()));
            size += strings.back().paddedSize();
            break;
        case 'b':
            size += OrvOSCBlobAdditions::oscBlobSize(static_cast<const QByteArray*>(argument.constData())->size());
            break;
        case 'i':
        case 'f':
            size += 4;
            break;
        default:
            break;
        }
    }
    // Rounds up to a multiple of four with at least one zero byte at the end: ",if" (3) takes 4
    // bytes, ",isf" (4) takes 8.
    const qsizetype tagsSize = (tags.size() + 4) & ~qsizetype(3);
    size += tagsSize;

    // The buffer starts without defined contents and its size is the sum from the first pass. Each
    // case below must write exactly what was counted for it, or bytes stay undefined or land
    // beyond the end.
    QByteArray data(size, Qt::Uninitialized);
    char* out = address.write(data.data());
    // The last word is cleared before the tags are copied, since they may reach into it: for ",if"
    // three of the four zeros are overwritten and one stays as the end mark.
    std::memset(out + tagsSize - 4, 0, 4);
    std::memcpy(out, tags.constData(), static_cast<std::size_t>(tags.size()));
    out += tagsSize;
    const OrvOSCStringBytes* nextString = strings.cbegin();
    for (qsizetype i = 0; i < tagged.size(); ++i) {
        const QVariant& argument = *tagged[i];
        // Shifted by one because tags[0] is the comma.
        switch (tags[i + 1]) {
        case 's':
            out = (nextString++)->write(out);
            break;
        case 'b':
            out = OrvOSCBlobAdditions::writeOSCBlob(out, *static_cast<const QByteArray*>(argument.constData()));
            break;
        case 'i': {
            // The word is already in network byte order, so its bytes are copied as they are;
            // memcpy() also works at an address not aligned for an int.
            const std::uint32_t word = OrvOSCNumberAdditions::oscIntValue(argument);
            std::memcpy(out, &word, 4);
            out += 4;
            break;
        }
        case 'f': {
            const std::uint32_t word = OrvOSCNumberAdditions::oscFloatValue(argument);
            std::memcpy(out, &word, 4);
            out += 4;
            break;
        }
        default:
            break;
        }
    }
    return data;
}

// The locale affects fractions alone: in a German one 2.5 becomes "2,5", and argumentsWithString()
// needs the same locale to read it back. Without a locale both use the application's default.
QString OrvOSCMessage::asTSC(const std::optional<QLocale>& locale) const
{
    const QLocale numberLocale = locale ? *locale : QLocale();
    QString text = m_addressPattern;
    for (const QVariant& argument : m_arguments) {
        switch (tagOf(argument)) {
        case 's': {
            QString escaped = argument.toString();
            // The backslash keeps a mark inside the text from ending the string when the line is
            // read back.
            escaped.replace(QStringLiteral("\""), QStringLiteral("\\\""));
            text += QStringLiteral(" \"") + escaped + QChar(u'"');
            break;
        }
        case 'i':
            text += QChar(u' ') + integerText(argument);
            break;
        case 'f':
            text += QChar(u' ') + OrvOSCNumberText::formatFloat(argument.toDouble(), numberLocale);
            break;
        case 'b':
            text += QStringLiteral(" #blob") + QString::fromLatin1(argument.toByteArray().toBase64());
            break;
        case 'T':
            text += QStringLiteral(" \\T");
            break;
        case 'F':
            text += QStringLiteral(" \\F");
            break;
        case 'N':
            text += QStringLiteral(" \\N");
            break;
        case 'I':
            text += QStringLiteral(" \\I");
            break;
        default:
            break;
        }
    }
    return text;
}

QString OrvOSCMessage::asTSC() const { return asTSC(QLocale::c()); }

bool OrvOSCMessage::argumentsEqual(const QVariant& a, const QVariant& b)
{
    const char tagA = tagOf(a);
    const char tagB = tagOf(b);
    const bool numberA = tagA == 'i' || tagA == 'f';
    const bool numberB = tagB == 'i' || tagB == 'f';
    // Numbers are compared by value across tags, so the integer 1 equals the float 1.0. That suits
    // the text form, where "1.0" reads back as an integer. NaN is unordered and so equals nothing,
    // itself included.
    if (numberA && numberB) {
        return QVariant::compare(a, b) == QPartialOrdering::Equivalent;
    }
    if (tagA != tagB) {
        return false;
    }
    switch (tagA) {
    case 's':
        return a.toString() == b.toString();
    case 'b':
        return a.toByteArray() == b.toByteArray();
    // Values without a tag are left to QVariant's own comparison.
    case 0:
        return a == b;
    default:
        return true;  // the same payload-less value
    }
}

bool OrvOSCMessage::isEqual(const OrvOSCPacket& other) const
{
    // The exact dynamic type must match, so a subclass object does not equal a plain message
    // whichever side asks; the cast below relies on this check.
    if (typeid(other) != typeid(*this)) {
        return false;
    }
    const auto& message = static_cast<const OrvOSCMessage&>(other);
    // Equal counts also keep the index loop within both lists. User data and a tag string set by
    // hand play no part in equality.
    if (message.m_addressPattern != m_addressPattern || message.m_arguments.size() != m_arguments.size()) {
        return false;
    }
    for (qsizetype i = 0; i < m_arguments.size(); ++i) {
        if (!argumentsEqual(m_arguments.at(i), message.m_arguments.at(i))) {
            return false;
        }
    }
    return true;
}

std::shared_ptr<OrvOSCPacket> OrvOSCMessage::copy() const { return copyMessage(); }

std::shared_ptr<OrvOSCMessage> OrvOSCMessage::copyMessage() const { return std::make_shared<OrvOSCMessage>(*this); }

QString OrvOSCMessage::archiveClassName() { return QStringLiteral("OrvOSCMessage"); }

QStringList OrvOSCMessage::archiveClassChain()
{
    return {QStringLiteral("OrvOSCMessage"), QStringLiteral("OrvOSCPacket"), QStringLiteral("NSObject")};
}

void OrvOSCMessage::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    orvArchiveClassName<OrvOSCValue>();
    coder.encodeObject(m_addressPattern, QStringLiteral("addressPattern"));
    // Stores the string as typeTagString() gives it, so one set by hand goes into the archive.
    coder.encodeObject(typeTagString(), QStringLiteral("typeTagString"));
    coder.encodeObject(QVariant(m_arguments), QStringLiteral("arguments"));
}

std::shared_ptr<OrvOSCMessage> OrvOSCMessage::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const QString address = coder.decodeString(QStringLiteral("addressPattern"));
    const QString tags = coder.decodeString(QStringLiteral("typeTagString"));
    // The classes the decoder may build from the archive: the list itself and the kinds of values
    // that can stand in it.
    const QSet<QString> allowed{QStringLiteral("NSArray"), QStringLiteral("NSString"), QStringLiteral("NSNumber"), QStringLiteral("NSData"),
                                orvArchiveClassName<OrvOSCValue>()};
    const QVariant arguments = coder.decodeObjectOfClasses(allowed, QStringLiteral("arguments"));
    // One check covers the three reads above, and no message is made from an archive that failed
    // in part.
    if (coder.hasError()) {
        return nullptr;
    }
    auto message = std::make_shared<OrvOSCMessage>();
    // An address in the archive that starts with neither '/' nor '!' is ignored, and the message
    // keeps "/".
    message->setAddressPattern(address);
    message->setTypeTagString(tags);
    // Anything but a list under "arguments" (an archive is outside input) gives none.
    message->setArguments(arguments.metaType().id() == QMetaType::QVariantList ? arguments.toList() : QVariantList());
    return message;
}
