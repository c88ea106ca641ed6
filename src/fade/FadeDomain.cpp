/*
 * Converts values between linear gain and the scale a fade curve is drawn in, picking the
 * conversion by mode and the slider variant by the absolute flag.
 */
#include "fade/FadeDomain.h"

double FadeDomain::fadeValueForLinearValue(double linear) const
{
    // An unrecognised mode, such as 7, passes values through unchanged and needs no utilities.
    if (m_mode != SliderMode && m_mode != DecibelMode) {
        return linear;
    }
    // The strong reference keeps the utilities alive until the conversion returns.
    const std::shared_ptr<const FadeLevelUtilities> utilities = m_utilities.lock();
    if (!utilities) {
        return 0.0;
    }
    return m_mode == SliderMode ? utilities->linearToSlider(linear, m_absolute) : utilities->linearToDb(linear);
}

double FadeDomain::linearValueForFadeValue(double value) const
{
    if (m_mode != SliderMode && m_mode != DecibelMode) {
        return value;
    }
    const std::shared_ptr<const FadeLevelUtilities> utilities = m_utilities.lock();
    if (!utilities) {
        return 0.0;
    }
    return m_mode == SliderMode ? utilities->sliderToLinear(value, m_absolute) : utilities->dbToLinear(value);
}

QString FadeDomain::description() const
{
    switch (m_mode) {
    case SliderMode:
        return QStringLiteral("[slider domain]");
    case DecibelMode:
        return QStringLiteral("[decibel domain]");
    default:
        return QStringLiteral("[linear domain]");
    }
}
