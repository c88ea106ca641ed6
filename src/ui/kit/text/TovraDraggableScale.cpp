/*
 * Converts a control's value to a position, nominally from -1 to 1, and back, and reads and writes
 * values as text. A drag works on positions: beginPress stores the starting one, each dragMoved
 * adds its step to a running distance, and valueForChange turns start plus distance back into a
 * value. endPress closes the drag. beginPress must come first, as it resets the distance and the
 * flags the other two rely on.
 */
#include "ui/kit/text/TovraDraggableScale.h"

#include "audio/patch/OrvAudioUtilities.h"

#include <QLocale>

#include <cmath>

namespace {

constexpr double halfPi = 1.5707963267948966;

bool isDecibelType(unsigned type)
{
    return type == TovraDraggableScale::Decibel || type == TovraDraggableScale::DecibelSlider;
}

// Decimal text in the user's locale, or in the C locale ("0.5" typed on a German desktop);
// a leading "+" is allowed.
bool parseNumber(QString text, double* value)
{
    text = text.trimmed();
    if (text.startsWith(QLatin1Char('+'))) {
        text.remove(0, 1);
        // Without this, "+-5" would lose its plus and be read as -5.
        if (text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+'))) {
            return false;
        }
    }
    bool ok = false;
    // The user's locale wins, so on a German desktop "1.500" is 1500, while "0.5" fails there and
    // is read by the C locale.
    double number = QLocale::system().toDouble(text, &ok);
    if (!ok) {
        number = QLocale::c().toDouble(text, &ok);
    }
    if (!ok || !std::isfinite(number)) {
        return false;
    }
    *value = number;
    return true;
}

}  // namespace

TovraDraggableScale::TovraDraggableScale() = default;

// Only ever turns stops on; changing to another type later leaves them set. The decibel stop keeps
// positions from going below -1, where the linear gain would be negative. The arctangent stops
// keep tan() away from its poles near 1.57 and -1.57.
void TovraDraggableScale::setScalingType(unsigned type)
{
    m_scalingType = type;
    if (type == Decibel) {
        m_stopAtNegativeScaleValue = true;
    } else if (type == Arctangent) {
        m_stopAtNegativeScaleValue = true;
        m_stopAtPositiveScaleValue = true;
    }
}

// Holds no ownership, so once the shared object is gone a default one is made for the call. The
// result is never null.
std::shared_ptr<OrvAudioUtilities> TovraDraggableScale::utilities() const
{
    if (auto utilities = m_utilities.lock()) {
        return utilities;
    }
    return std::make_shared<OrvAudioUtilities>();
}

float TovraDraggableScale::normalizedValue(float v) const
{
    const float P = m_positiveScaleValue;
    const float N = m_negativeScaleValue;
    switch (m_scalingType) {
    case Decibel:
        return static_cast<float>(2.0 * utilities()->dbToLinear(v) - 1.0);
    case DecibelSlider: {
        const auto s = static_cast<float>(utilities()->dbToSlider(v, m_absolute));
        // An absolute slider of 0 gives -1, 1 gives 0.6 and 1.25 gives 1.
        return m_absolute ? 1.6f * s - 1.0f : s;
    }
    case Logarithmic:
        return std::log(v / std::sqrt(P * N)) / std::log(std::sqrt(P / N));
    case Arctangent: {
        const auto k = static_cast<float>(static_cast<double>(P) / halfPi);
        return std::atan(v / k);
    }
    case Cubic:
        // pow() with a negative base and a fractional exponent is NaN, so the sign is taken out
        // first. With a positive end of 8, the value 1 gives 0.5 and -1 gives -0.5.
        if (v >= 0.0f) {
            return static_cast<float>(std::pow(static_cast<double>(v / P), 0.3333333333333333));
        }
        return static_cast<float>(-std::pow(static_cast<double>(-v / P), 0.3333333333333333));
    default:
        return (v - (P + N) * 0.5f) / ((P - N) * 0.5f);
    }
}

// The inverse of normalizedValue, case by case. Change both together, or a value will jump as soon
// as its drag begins.
float TovraDraggableScale::valueForPosition(float x) const
{
    const float P = m_positiveScaleValue;
    const float N = m_negativeScaleValue;
    switch (m_scalingType) {
    case Decibel:
        return static_cast<float>(utilities()->linearToDb((static_cast<double>(x) + 1.0) * 0.5));
    case DecibelSlider: {
        const float s = m_absolute ? (x + 1.0f) / 1.6f : x;
        return static_cast<float>(utilities()->sliderToDb(s, m_absolute));
    }
    case Logarithmic:
        return std::pow(std::sqrt(P / N), x) * std::sqrt(P * N);
    case Arctangent: {
        const auto k = static_cast<float>(static_cast<double>(P) / halfPi);
        return std::tan(x) * k;
    }
    case Cubic:
        return static_cast<float>(std::pow(static_cast<double>(x), 3.0) * static_cast<double>(P));
    default:
        return (P - N) * 0.5f * x + (P + N) * 0.5f;
    }
}

float TovraDraggableScale::valueForChange(float a, float d) const
{
    // Decibel types move three times as far: a change of 0.1 shifts the position by 0.3.
    float x = isDecibelType(m_scalingType) ? static_cast<float>(static_cast<double>(a) + 3.0 * static_cast<double>(d))
                                           : a + d;
    if (x > 1.0f && m_stopAtPositiveScaleValue) {
        x = 1.0f;
    } else if (x < -1.0f && m_stopAtNegativeScaleValue) {
        x = -1.0f;
    }
    if (!std::isfinite(a)) {
        // A logarithmic value of 0 has a position of minus infinity. Using -2 instead drops the
        // change and, on a scale from 20 to 20000, gives about 0.63, which the negative stop below
        // raises to 20.
        x = -2.0f;
    }
    float value = valueForPosition(x);
    // Checked again as a value, because position 1 need not be the positive end. For Decibel it is
    // a gain of 1, whatever the scale's end.
    if (value > m_positiveScaleValue && m_stopAtPositiveScaleValue) {
        value = m_positiveScaleValue;
    } else if (value < m_negativeScaleValue && m_stopAtNegativeScaleValue) {
        value = m_negativeScaleValue;
    }
    return value;
}

float TovraDraggableScale::optionClickValue(float currentValue) const
{
    // An exact comparison, so a value a hair above the negative end still counts as on and is
    // turned off first.
    if (m_canBeTurnedOff && currentValue != m_negativeScaleValue) {
        return m_negativeScaleValue;
    }
    return m_unityValue;
}

float TovraDraggableScale::roundedIfNeeded(float value) const
{
    // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. dragMoved reports its value
    // unrounded.
    return m_roundValues ? std::round(value) : value;
}

double TovraDraggableScale::roundedIfNeeded(double value) const
{
    return m_roundValues ? std::round(value) : value;
}

QString TovraDraggableScale::textForValue(double value) const
{
    if (m_usePlusSign && value > 0.0) {
        return QString::asprintf("+%.3f", value);
    }
    if (std::isinf(value)) {
        return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
    }
    if (std::isnan(value)) {
        return QString();
    }
    // Seven significant digits hide float noise: 0.1f widened to double still shows as 0.1. Group
    // separators are removed, so 12345 has none.
    return QLocale::system().toString(value, 'g', 7).remove(QLocale::system().groupSeparator());
}

// Empty or unreadable text falls back to the negative end. A readable number is returned as typed,
// even outside the scale.
double TovraDraggableScale::doubleValueForText(const QString& text) const
{
    const QString upper = text.trimmed().toUpper();
    if (upper.isEmpty() || upper == QLatin1String("-INF")) {
        return m_negativeScaleValue;
    }
    double value = 0.0;
    if (!parseNumber(text, &value)) {
        return m_negativeScaleValue;
    }
    return value;
}

float TovraDraggableScale::floatValueForText(const QString& text) const
{
    return static_cast<float>(doubleValueForText(text));
}

void TovraDraggableScale::beginPress(float currentValue)
{
    m_valueAtMouseDown = currentValue;
    m_normalizedValueAtMouseDown = normalizedValue(currentValue);
    m_didClick = true;
    m_isDragging = false;
    m_didDrag = false;
    m_optionKeyDepressedBeforeDrag = false;
    m_dragLocationY = 0.0;
}

// dy is the step since the last call, not the distance from the press. It returns false, leaving
// value untouched, only while no movement has begun the drag. Each value is worked out from the
// press position, so rounding does not build up from step to step, but a pointer that overshoots a
// stop has to travel back the same distance.
bool TovraDraggableScale::dragMoved(double dy, bool shiftHeld, bool* began, float* value)
{
    *began = false;
    if (!m_isDragging) {
        if (dy == 0.0) {
            return false;
        }
        m_isDragging = true;
        *began = true;
    }
    m_didDrag = true;
    double delta = dy * static_cast<double>(m_scaleFactor);
    // Shift scales only this step, so pressing or releasing it during a drag causes no jump.
    if (shiftHeld) {
        delta *= static_cast<double>(m_shiftFactor);
    }
    // Field coordinates grow downwards here, so moving up (dy < 0) raises the value.
    m_dragLocationY += delta;
    // At a scale factor of 1, moving up by 40 changes the position by 0.1; on a linear scale from
    // 0 to 10 that takes 5 to 5.5.
    const auto change = static_cast<float>(-m_dragLocationY / 400.0);
    *value = valueForChange(m_normalizedValueAtMouseDown, change);
    return true;
}

// Tells a drag from a plain click. m_didDrag keeps its value until the next beginPress.
bool TovraDraggableScale::endPress()
{
    const bool wasDragging = m_isDragging;
    m_isDragging = false;
    m_didClick = false;
    return wasDragging;
}

TovraLiveColor tovraLiveColorForIndex(long index)
{
    static constexpr TovraLiveColor table[32] = {
        {100, 123, 93}, {80, 106, 129}, {155, 115, 161}, {150, 114, 45}, {76, 104, 44},  {114, 95, 156},
        {136, 89, 40},  {78, 105, 157}, {158, 79, 78},   {52, 82, 158},  {146, 158, 52}, {158, 70, 95},
        {70, 149, 158}, {57, 99, 45},   {80, 45, 99},    {99, 45, 46},   {45, 92, 99},   {99, 87, 45},
        {45, 62, 99},   {153, 157, 99}, {141, 136, 117}, {117, 132, 141}, {141, 117, 131}, {160, 108, 37},
        {222, 168, 60}, {82, 208, 138}, {145, 166, 215}, {44, 145, 133}, {168, 112, 133}, {233, 87, 60},
        {225, 189, 207}, {172, 14, 35},
    };
    // Indexes outside the 32 entries give black. The bound has to follow the table's size.
    if (index < 0 || index > 31) {
        return {0, 0, 0};
    }
    return table[index];
}
