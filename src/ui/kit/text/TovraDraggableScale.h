#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class OrvAudioUtilities;

// How the value of a draggable numeric field and the pointer's travel correspond, and the
// arithmetic of one press: the headless half of TovraDraggableTextField, which the widget
// feeds with its mouse events. Positions run from -1 (the bottom of the drag range) to +1
// (its top), whatever the values there.
//
// Every drag step is computed from the position at mouse-down and the whole movement since
// then, never from the previous step, so a drag can leave the range and come back without
// drift. Main thread.
class TovraDraggableScale {
public:
    enum ScalingType : unsigned {
        Linear = 0,
        Decibel = 1,
        DecibelSlider = 2,
        Logarithmic = 3,
        Arctangent = 4,
        Cubic = 5,
    };

    TovraDraggableScale();

    unsigned scalingType() const { return m_scalingType; }
    // Decibel fields always stop at their bottom; arctangent fields at both ends. Other
    // types leave the stop flags as they are.
    void setScalingType(unsigned type);
    float negativeScaleValue() const { return m_negativeScaleValue; }
    void setNegativeScaleValue(float value) { m_negativeScaleValue = value; }
    float positiveScaleValue() const { return m_positiveScaleValue; }
    void setPositiveScaleValue(float value) { m_positiveScaleValue = value; }
    bool stopAtNegativeScaleValue() const { return m_stopAtNegativeScaleValue; }
    void setStopAtNegativeScaleValue(bool stop) { m_stopAtNegativeScaleValue = stop; }
    bool stopAtPositiveScaleValue() const { return m_stopAtPositiveScaleValue; }
    void setStopAtPositiveScaleValue(bool stop) { m_stopAtPositiveScaleValue = stop; }
    float unityValue() const { return m_unityValue; }
    void setUnityValue(float value) { m_unityValue = value; }
    bool canBeTurnedOff() const { return m_canBeTurnedOff; }
    void setCanBeTurnedOff(bool value) { m_canBeTurnedOff = value; }
    float scaleFactor() const { return m_scaleFactor; }
    void setScaleFactor(float factor) { m_scaleFactor = factor; }
    float shiftFactor() const { return m_shiftFactor; }
    void setShiftFactor(float factor) { m_shiftFactor = factor; }
    bool roundValues() const { return m_roundValues; }
    void setRoundValues(bool round) { m_roundValues = round; }
    bool usePlusSign() const { return m_usePlusSign; }
    void setUsePlusSign(bool use) { m_usePlusSign = use; }
    bool absolute() const { return m_absolute; }
    void setAbsolute(bool absolute) { m_absolute = absolute; }

    // The level scale of the decibel types; none means a default one (-180 dB minimum,
    // +12 dB absolute maximum). Held weakly: the workspace owns it.
    void setUtilities(const std::weak_ptr<OrvAudioUtilities>& utilities) { m_utilities = utilities; }
    std::shared_ptr<OrvAudioUtilities> utilities() const;

    // Value v to its position, and a position back to a value (no stops applied).
    float normalizedValue(float value) const;
    float valueForPosition(float position) const;

    // The value of a drag step: the position change d since mouse-down applied to the
    // position at mouse-down, held at the stops. A start position that is not finite (a
    // logarithmic field at 0) lands every step at -2.
    float valueForChange(float normalizedValueAtMouseDown, float change) const;

    // What an Alt-click puts in: the bottom value when the field can be turned off and is
    // not off yet, else unity.
    float optionClickValue(float currentValue) const;

    // Rounding half away from zero, when the field rounds its values.
    float roundedIfNeeded(float value) const;
    double roundedIfNeeded(double value) const;

    // The text shown for a value: positive numbers as "+%.3f" with the plus sign rule,
    // else the plain number.
    QString textForValue(double value) const;
    // The value a text reads as: empty, "-INF" (any case) and text that is no number read
    // as the bottom value. A leading "+" is allowed.
    float floatValueForText(const QString& text) const;
    double doubleValueForText(const QString& text) const;

    // --- One press -----------------------------------------------------------------------
    // Starts a press at the current value.
    void beginPress(float currentValue);
    // A vertical pointer movement dy (positive downwards) with shift held or not. Answers
    // false for the first movement of a press when it has no vertical part (no drag
    // starts); otherwise the drag is under way (began tells whether this movement started
    // it) and value holds the new value.
    bool dragMoved(double dy, bool shiftHeld, bool* began, float* value);
    // Ends a press; answers whether a drag was under way.
    bool endPress();

    bool isDragging() const { return m_isDragging; }
    bool didDrag() const { return m_didDrag; }
    void setDidDrag(bool value) { m_didDrag = value; }
    bool didClick() const { return m_didClick; }
    void setDidClick(bool value) { m_didClick = value; }
    bool optionKeyDepressedBeforeDrag() const { return m_optionKeyDepressedBeforeDrag; }
    void setOptionKeyDepressedBeforeDrag(bool value) { m_optionKeyDepressedBeforeDrag = value; }
    // Ends a drag without a notice (losing focus, leaving the window).
    void cancelDrag() { m_isDragging = false; }
    float valueAtMouseDown() const { return m_valueAtMouseDown; }
    float normalizedValueAtMouseDown() const { return m_normalizedValueAtMouseDown; }

private:
    unsigned m_scalingType = Linear;
    float m_negativeScaleValue = 0.0f;
    float m_positiveScaleValue = 1.0f;
    bool m_stopAtNegativeScaleValue = true;
    bool m_stopAtPositiveScaleValue = true;
    float m_unityValue = 0.0f;
    bool m_canBeTurnedOff = false;
    float m_scaleFactor = 1.0f;
    float m_shiftFactor = 0.2f;
    bool m_roundValues = false;
    bool m_usePlusSign = false;
    bool m_absolute = false;
    std::weak_ptr<OrvAudioUtilities> m_utilities;

    float m_valueAtMouseDown = 0.0f;
    float m_normalizedValueAtMouseDown = 0.0f;
    double m_dragLocationY = 0.0;
    bool m_isDragging = false;
    bool m_didDrag = false;
    bool m_didClick = false;
    bool m_optionKeyDepressedBeforeDrag = false;
};

// The 32 colours by which subclasses tint live values by the index of what they belong
// to; black outside 0 to 31.
struct TovraLiveColor {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};
TovraLiveColor tovraLiveColorForIndex(long index);
