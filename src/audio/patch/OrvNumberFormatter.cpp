/*
 * Writes numbers as text and reads them back under configurable signs, digit limits, rounding and
 * locale separators. Writing works on decimal digits instead of on the double: the magnitude is
 * split at the point, rounded, trimmed or padded, grouped, and only then given its prefix. Reading
 * strips one prefix and rebuilds the digits with a plain point before converting, and it rejects
 * the whole text at the first character that does not fit.
 */
#include "audio/patch/OrvNumberFormatter.h"

#include <algorithm>
#include <cmath>

namespace {

// Adds one to a string of decimal digits; answers whether it carried out of the front.
bool incrementDigits(QString& digits)
{
    // "199" becomes "200" and stops at the 1; "99" becomes "00" and returns true, leaving the
    // caller to put the 1 in front.
    for (qsizetype k = digits.size() - 1; k >= 0; --k) {
        if (digits[k] == u'9') {
            digits[k] = u'0';
        } else {
            digits[k] = QChar(digits[k].unicode() + 1);
            return false;
        }
    }
    return true;
}

bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

}  // namespace

QString OrvNumberFormatter::stringFromNumber(double value) const
{
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? m_positiveInfinitySymbol : m_negativeInfinitySymbol;
    }
    const bool negative = value < 0;
    // The shortest form that reads back as the same double has no binary noise, so 6.25 or 0.05 is
    // seen as the tie it looks like. The sign is kept apart, which makes half-up rounding go away
    // from zero.
    const QString plain = QString::number(std::fabs(value), 'f', QLocale::FloatingPointShortest);
    const qsizetype point = plain.indexOf(u'.');
    QString integer = point < 0 ? plain : plain.left(point);
    QString fraction = point < 0 ? QString() : plain.mid(point + 1);

    const qsizetype places = std::max(0, m_allowsFloats ? m_maximumFractionDigits : 0);
    if (fraction.size() > places) {
        const QString rest = fraction.mid(places);
        fraction.truncate(places);
        bool up = false;
        if (rest[0] > u'5') {
            up = true;
        } else if (rest[0] == u'5') {
            const bool exactTie = std::all_of(rest.begin() + 1, rest.end(), [](QChar c) { return c == u'0'; });
            if (!exactTie || m_roundingMode == RoundingMode::HalfUp) {
                up = true;
            } else {
                // In the other rounding mode a tie goes to the even digit: at one place 6.25 stays
                // 6.2 and 6.35 becomes 6.4.
                const QChar last = fraction.isEmpty() ? integer.back() : fraction.back();
                up = (last.unicode() - u'0') % 2 == 1;
            }
        }
        if (up) {
            // Both parts are rounded as one digit string so a carry can cross the point. At one
            // place 9.96 gives "99", then "100", which splits into "10" and "0".
            QString digits = integer + fraction;
            if (incrementDigits(digits)) {
                digits.prepend(u'1');
            }
            integer = digits.left(digits.size() - places);
            fraction = digits.right(places);
        }
    }
    while (fraction.size() > std::max(0, m_minimumFractionDigits) && fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    while (fraction.size() < m_minimumFractionDigits) {
        fraction.append(u'0');
    }

    // All leading zeros go first, then the minimum is filled up again: 0.5 gives ".5" with a
    // minimum of 0 and "0.5" with 1.
    while (integer.startsWith(u'0')) {
        integer.remove(0, 1);
    }
    if (integer.size() > m_maximumIntegerDigits) {
        // Too many digits are cut from the front: 1234 limited to two digits gives "34".
        integer = integer.right(std::max(0, m_maximumIntegerDigits));
    }
    while (integer.size() < m_minimumIntegerDigits) {
        integer.prepend(u'0');
    }
    if (m_usesGroupingSeparator) {
        const QString separator = m_locale.groupSeparator();
        // Working from the right keeps the remaining positions valid after each insertion: 1234567
        // gets separators at 4 and then at 1.
        for (qsizetype k = integer.size() - 3; k > 0; k -= 3) {
            integer.insert(k, separator);
        }
    }
    QString text = integer;
    if (!fraction.isEmpty()) {
        text += m_locale.decimalPoint() + fraction;
    }
    if (text.isEmpty()) {
        text = QStringLiteral("0");
    }
    // The prefix follows the original value, not the rounded digits, so -0.04 at one place can
    // come out as a negative zero.
    return (negative ? m_negativePrefix : m_positivePrefix) + text;
}

std::optional<double> OrvNumberFormatter::numberFromString(const QString& text) const
{
    QString rest = text.trimmed();
    // Symbols are compared before prefixes are stripped, since a symbol may itself begin with a
    // sign. An unset symbol must be passed over, or empty text would read as infinity.
    if (!m_positiveInfinitySymbol.isEmpty() && rest == m_positiveInfinitySymbol) {
        return HUGE_VAL;
    }
    if (!m_negativeInfinitySymbol.isEmpty() && rest == m_negativeInfinitySymbol) {
        return -HUGE_VAL;
    }
    bool negative = false;
    if (!m_negativePrefix.isEmpty() && rest.startsWith(m_negativePrefix)) {
        negative = true;
        rest.remove(0, m_negativePrefix.size());
    } else if (!m_positivePrefix.isEmpty() && rest.startsWith(m_positivePrefix)) {
        rest.remove(0, m_positivePrefix.size());
    }
    const QString point = m_locale.decimalPoint();
    const QString group = m_locale.groupSeparator();
    QString plain;
    bool seenPoint = false;
    bool seenDigit = false;
    for (qsizetype k = 0; k < rest.size();) {
        if (isAsciiDigit(rest[k])) {
            plain.append(rest[k]);
            seenDigit = true;
            ++k;
        } else if (!seenPoint && m_allowsFloats && rest.mid(k, point.size()) == point) {
            plain.append(u'.');
            seenPoint = true;
            k += point.size();
        } else if (!seenPoint && m_usesGroupingSeparator && !group.isEmpty() && rest.mid(k, group.size()) == group) {
            // Group separators are skipped wherever they stand before the point; the size of the
            // groups is not checked.
            k += group.size();
        } else {
            return std::nullopt;
        }
    }
    // A lone sign or point, or empty text, is no number.
    if (!seenDigit) {
        return std::nullopt;
    }
    bool ok = false;
    const double magnitude = plain.toDouble(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // Negating a zero gives -0.0, so callers that care about its sign have to tidy it.
    return negative ? -magnitude : magnitude;
}
