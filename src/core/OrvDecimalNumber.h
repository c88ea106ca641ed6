#pragma once

#include <QString>

#include <cstdint>

// A decimal value: mantissa × 10^exponent with a sign. It keeps the exponent it was
// made with, so 2.0 made at one decimal place reads "2.0", not "2". Zero is never
// negative.
class OrvDecimalNumber {
public:
    // The decimal zero.
    OrvDecimalNumber() = default;
    OrvDecimalNumber(std::uint64_t mantissa, int exponent, bool negative);

    static OrvDecimalNumber zero() { return {}; }

    std::uint64_t mantissa() const { return m_mantissa; }
    int exponent() const { return m_exponent; }
    bool isNegative() const { return m_negative; }
    bool isZero() const { return m_mantissa == 0; }

    // The nearest double.
    double toDouble() const;
    // Plain decimal notation with as many places as a negative exponent gives:
    // "-2.71", "0.05", "1200", "0".
    QString toString() const;

    // The magnitude, with the same exponent.
    OrvDecimalNumber absoluteValue() const { return {m_mantissa, m_exponent, false}; }

    // The same fields; 2.0 and 2 are different decimals here.
    bool operator==(const OrvDecimalNumber& other) const = default;

private:
    std::uint64_t m_mantissa = 0;
    int m_exponent = 0;
    bool m_negative = false;
};
