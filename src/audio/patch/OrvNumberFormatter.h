#pragma once

#include <QLocale>
#include <QString>

#include <optional>

// Turns numbers into text and back the way an operator reads and types them: a sign
// prefix, digits, the locale's decimal separator. Values are rounded in decimal (the
// shortest decimal that reads back as the double), so 0.15 rounds like the 0.15 the user
// sees, not like its binary neighbour.
class OrvNumberFormatter {
public:
    enum class RoundingMode {
        // Ties to the even neighbour.
        HalfEven,
        // Ties away from zero.
        HalfUp,
    };

    OrvNumberFormatter() = default;

    QString stringFromNumber(double value) const;
    // None when the text is no number in this format. Surrounding white space is ignored.
    std::optional<double> numberFromString(const QString& text) const;

    const QLocale& locale() const { return m_locale; }
    void setLocale(const QLocale& locale) { m_locale = locale; }
    RoundingMode roundingMode() const { return m_roundingMode; }
    void setRoundingMode(RoundingMode mode) { m_roundingMode = mode; }
    bool allowsFloats() const { return m_allowsFloats; }
    void setAllowsFloats(bool allows) { m_allowsFloats = allows; }
    const QString& positivePrefix() const { return m_positivePrefix; }
    void setPositivePrefix(const QString& prefix) { m_positivePrefix = prefix; }
    const QString& negativePrefix() const { return m_negativePrefix; }
    void setNegativePrefix(const QString& prefix) { m_negativePrefix = prefix; }
    int minimumIntegerDigits() const { return m_minimumIntegerDigits; }
    void setMinimumIntegerDigits(int digits) { m_minimumIntegerDigits = digits; }
    int maximumIntegerDigits() const { return m_maximumIntegerDigits; }
    void setMaximumIntegerDigits(int digits) { m_maximumIntegerDigits = digits; }
    int minimumFractionDigits() const { return m_minimumFractionDigits; }
    void setMinimumFractionDigits(int digits) { m_minimumFractionDigits = digits; }
    int maximumFractionDigits() const { return m_maximumFractionDigits; }
    void setMaximumFractionDigits(int digits) { m_maximumFractionDigits = digits; }
    bool usesGroupingSeparator() const { return m_usesGroupingSeparator; }
    void setUsesGroupingSeparator(bool uses) { m_usesGroupingSeparator = uses; }
    const QString& positiveInfinitySymbol() const { return m_positiveInfinitySymbol; }
    void setPositiveInfinitySymbol(const QString& symbol) { m_positiveInfinitySymbol = symbol; }
    const QString& negativeInfinitySymbol() const { return m_negativeInfinitySymbol; }
    void setNegativeInfinitySymbol(const QString& symbol) { m_negativeInfinitySymbol = symbol; }

private:
    QLocale m_locale;
    RoundingMode m_roundingMode = RoundingMode::HalfEven;
    bool m_allowsFloats = true;
    QString m_positivePrefix;
    QString m_negativePrefix = QStringLiteral("-");
    int m_minimumIntegerDigits = 1;
    int m_maximumIntegerDigits = 42;
    int m_minimumFractionDigits = 0;
    int m_maximumFractionDigits = 0;
    bool m_usesGroupingSeparator = false;
    QString m_positiveInfinitySymbol = QStringLiteral("+∞");
    QString m_negativeInfinitySymbol = QStringLiteral("-∞");
};
