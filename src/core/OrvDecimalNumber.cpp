#include "core/OrvDecimalNumber.h"

#include <cmath>

OrvDecimalNumber::OrvDecimalNumber(std::uint64_t mantissa, int exponent, bool negative)
    : m_mantissa(mantissa), m_exponent(mantissa == 0 ? 0 : exponent), m_negative(mantissa != 0 && negative)
{
}

double OrvDecimalNumber::toDouble() const
{
    // Dividing by a positive power rounds once where multiplying by a negative one
    // would round twice (10^-n is not exact in binary).
    const double magnitude = m_exponent < 0 ? static_cast<double>(m_mantissa) / std::pow(10.0, -m_exponent)
                                            : static_cast<double>(m_mantissa) * std::pow(10.0, m_exponent);
    return m_negative ? -magnitude : magnitude;
}

QString OrvDecimalNumber::toString() const
{
    QString digits = QString::number(m_mantissa);
    if (m_exponent > 0) {
        digits += QString(m_exponent, u'0');
    } else if (m_exponent < 0) {
        const qsizetype places = -static_cast<qsizetype>(m_exponent);
        if (digits.size() <= places) {
            digits.prepend(QString(places - digits.size() + 1, u'0'));
        }
        digits.insert(digits.size() - places, u'.');
    }
    return m_negative ? QStringLiteral("-") + digits : digits;
}
