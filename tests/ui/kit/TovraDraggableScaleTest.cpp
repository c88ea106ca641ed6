/*
 * Tests the arithmetic behind a draggable number field without any widget or real mouse events. A
 * value is turned into a position between -1 and 1 by the scaling type, a drag moves that
 * position, and the result is turned back into a value. A press runs in a fixed order: beginPress
 * takes the starting value, dragMoved is called for each movement, and endPress closes it. The
 * remaining tests cover the option click, reading and writing text, the stops and the live colour
 * table.
 */
#include "ui/kit/text/TovraDraggableScale.h"

#include "audio/patch/OrvAudioUtilities.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One row configures a fresh scale and names a value and a position that must map to each other in
// both directions.
struct MappingCase {
    const char* name;
    unsigned type;
    float N;
    float P;
    bool absolute;
    float value;
    float position;
};

// Value to position and back for every scaling type.
TEST(TovraDraggableScaleTest, MapsEachScalingTypeBothWays)
{
    OrvAudioUtilities levels;
    // The factor and offset take a slider reading of 0 to -1 and one of 1.25 to 1. The unity point
    // is asked from the audio code, so this row follows its slider curve.
    const float absoluteUnity = static_cast<float>(1.6 * levels.dbToSlider(0.0, true) - 1.0);
    // A linear position is twice the share of the range, minus 1: 0 between -10 and 30 is a
    // quarter of the way, so -0.5. The cubic row takes the cube root of -1/8, also -0.5. The
    // decibel rows reach positions 1 and -1 at 0 and -180 although the limits given are 12 and
    // -60.
    const MappingCase cases[] = {
        {"linear middle", 0, 0.0f, 1.0f, false, 0.5f, 0.0f},
        {"linear top", 0, 0.0f, 1.0f, false, 1.0f, 1.0f},
        {"linear signed range", 0, -10.0f, 30.0f, false, 0.0f, -0.5f},
        {"unknown type is linear", 9, 0.0f, 1.0f, false, 0.25f, -0.5f},
        {"decibel unity at top", 1, -60.0f, 12.0f, false, 0.0f, 1.0f},
        {"decibel silence at bottom", 1, -60.0f, 12.0f, false, -180.0f, -1.0f},
        {"absolute slider unity", 2, -60.0f, 12.0f, true, 0.0f, absoluteUnity},
        {"relative slider zero", 2, -60.0f, 12.0f, false, 0.0f, 0.0f},
        {"logarithmic geometric middle", 3, 20.0f, 20000.0f, false, std::sqrt(20.0f * 20000.0f), 0.0f},
        {"logarithmic top", 3, 20.0f, 20000.0f, false, 20000.0f, 1.0f},
        {"arctangent zero", 4, -90.0f, 90.0f, false, 0.0f, 0.0f},
        {"cubic top", 5, -8.0f, 8.0f, false, 8.0f, 1.0f},
        {"cubic negative eighth", 5, -8.0f, 8.0f, false, -1.0f, -0.5f},
    };
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.name);
        TovraDraggableScale scale;
        scale.setScalingType(c.type);
        scale.setNegativeScaleValue(c.N);
        scale.setPositiveScaleValue(c.P);
        scale.setAbsolute(c.absolute);
        // The way back below starts from the expected position and not from this result, so an
        // error in one direction cannot hide an error in the other.
        EXPECT_NEAR(scale.normalizedValue(c.value), c.position, 1e-4);
        // The allowed error grows with the value, about 2 at 20000, because floats get coarser
        // there. The fixed 0.001 keeps the check usable when the value is 0.
        EXPECT_NEAR(scale.valueForPosition(c.position), c.value, std::fabs(c.value) * 1e-4 + 1e-3);
    }
}

// The curve does not quite reach its limit at the end of travel. Only the positive limit is set,
// yet position -1 must give the mirrored value.
TEST(TovraDraggableScaleTest, ArctangentFieldReachesAboutPointNineNineOfItsTopAtPositionOne)
{
    TovraDraggableScale scale;
    scale.setScalingType(TovraDraggableScale::Arctangent);
    scale.setPositiveScaleValue(100.0f);
    EXPECT_NEAR(scale.valueForPosition(1.0f), 99.15f, 0.01f);
    EXPECT_NEAR(scale.valueForPosition(-1.0f), -99.15f, 0.01f);
}

// One press of a field: movements in points (negative = up), shift held or not.
struct DragCase {
    const char* name;
    unsigned type;
    float start;
    // Each pair is one mouse event: the distance since the event before, not since the press, and
    // whether shift was held.
    std::vector<std::pair<double, bool>> moves;
    float expected;
};

// A linear field crosses its whole range in 800 points, so 200 up from 0.5 adds 0.25. Shift
// divides the step by five: after those 200 points, 400 more with shift add 0.1 and give 0.85.
// Applying shift to the whole distance would jump back to 0.65. In the out and back row the total
// has to run past the top unclamped, or the way down would start from 1.0 and end at 0.
TEST(TovraDraggableScaleTest, DragStepsCountFromMouseDownAndNeverDrift)
{
    const DragCase cases[] = {
        {"200 up", 0, 0.5f, {{-200, false}}, 0.75f},
        {"400 up reaches the top", 0, 0.5f, {{-400, false}}, 1.0f},
        {"past the top stays at the top", 0, 0.5f, {{-400, false}, {-300, false}}, 1.0f},
        {"out of range and back, no drift", 0, 0.5f, {{-1000, false}, {1000, false}}, 0.5f},
        {"many small steps add up exactly", 0, 0.5f, std::vector<std::pair<double, bool>>(200, {-1.0, false}), 0.75f},
        {"shift: 400 up gives a fifth", 0, 0.5f, {{-400, true}}, 0.6f},
        {"shift changed midway, no jump", 0, 0.5f, {{-200, false}, {-400, true}}, 0.85f},
        {"down to the bottom", 0, 0.5f, {{800, false}}, 0.0f},
    };
    for (const DragCase& c : cases) {
        SCOPED_TRACE(c.name);
        TovraDraggableScale scale;
        scale.setScalingType(c.type);
        scale.beginPress(c.start);
        float value = c.start;
        bool began = false;
        for (const auto& [dy, shift] : c.moves) {
            // A false return would mean that the movement was ignored, and the value checked below
            // would be stale.
            ASSERT_TRUE(scale.dragMoved(dy, shift, &began, &value));
        }
        EXPECT_NEAR(value, c.expected, 1e-5);
    }
}

TEST(TovraDraggableScaleTest, DecibelFieldMovesThreeTimesAsFar)
{
    // 400/3 points carry a linear field a sixth of its range of positions and a decibel
    // field half of it.
    TovraDraggableScale linear;
    linear.beginPress(0.5f);
    TovraDraggableScale decibel;
    decibel.setScalingType(TovraDraggableScale::Decibel);
    decibel.setNegativeScaleValue(-180.0f);
    decibel.setPositiveScaleValue(12.0f);
    // Starting at position -0.5 leaves room for the full step of 1.0, which ends at 0.5 without
    // touching a limit.
    const float start = decibel.valueForPosition(-0.5f);
    decibel.beginPress(start);
    float linearValue = 0.0f;
    float decibelValue = 0.0f;
    bool began = false;
    linear.dragMoved(-400.0 / 3.0, false, &began, &linearValue);
    decibel.dragMoved(-400.0 / 3.0, false, &began, &decibelValue);
    // The linear field starts at 0.5, the middle of its range, so its starting position is 0 and
    // the whole result is distance moved: 133.3 / 400 = 1/3.
    EXPECT_NEAR(linear.normalizedValue(linearValue) - 0.0f, 1.0f / 3.0f, 1e-4);
    EXPECT_NEAR(decibel.normalizedValue(decibelValue), 0.5f, 1e-3);
}

// A purely sideways first movement must not turn a click into a drag. Once a drag is running, a
// movement of 0 is accepted, but it no longer reports a beginning.
TEST(TovraDraggableScaleTest, FirstMovementWithoutVerticalPartStartsNoDrag)
{
    TovraDraggableScale scale;
    scale.beginPress(0.5f);
    bool began = true;
    float value = 0.0f;
    EXPECT_FALSE(scale.dragMoved(0.0, false, &began, &value));
    EXPECT_FALSE(scale.isDragging());
    EXPECT_FALSE(scale.didDrag());
    EXPECT_TRUE(scale.dragMoved(-1.0, false, &began, &value));
    EXPECT_TRUE(began);
    EXPECT_TRUE(scale.dragMoved(0.0, false, &began, &value));
    EXPECT_FALSE(began);
    // The true result tells the caller that this press was a drag.
    EXPECT_TRUE(scale.endPress());
    EXPECT_FALSE(scale.isDragging());
}

// The logarithm of 0 is not finite, so no distance added to that starting position can give a
// usable value. The field has to land on its lower limit instead.
TEST(TovraDraggableScaleTest, LogarithmicFieldAtZeroLandsAtTheBottom)
{
    TovraDraggableScale scale;
    scale.setScalingType(TovraDraggableScale::Logarithmic);
    scale.setNegativeScaleValue(20.0f);
    scale.setPositiveScaleValue(20000.0f);
    scale.beginPress(0.0f);
    EXPECT_FALSE(std::isfinite(scale.normalizedValueAtMouseDown()));
    float value = 0.0f;
    bool began = false;
    scale.dragMoved(-300.0, false, &began, &value);
    EXPECT_FLOAT_EQ(value, 20.0f);
    // The next press starts from that value normally.
    scale.endPress();
    scale.beginPress(value);
    scale.dragMoved(-400.0, false, &began, &value);
    // From the bottom, 400 points are one unit of position, from -1 to 0, which is the geometric
    // middle of 20 and 20000, about 632.
    EXPECT_NEAR(value, std::sqrt(20.0f * 20000.0f), 0.5f);
}

// Unity is the value 0, not the upper limit of 12, and off is the lower limit. With turning off
// allowed the click works as a switch between the two.
TEST(TovraDraggableScaleTest, AltClickPutsUnityOrSwitchesOff)
{
    struct Case {
        bool canBeTurnedOff;
        float current;
        float expected;
    };
    const Case cases[] = {
        {true, -60.0f, 0.0f},   // at the bottom: unity
        {true, -12.0f, -60.0f}, // anywhere else: off
        {true, 0.0f, -60.0f},
        {false, -60.0f, 0.0f},  // without turning off: always unity
        {false, -12.0f, 0.0f},
    };
    for (const Case& c : cases) {
        TovraDraggableScale scale;
        scale.setNegativeScaleValue(-60.0f);
        scale.setPositiveScaleValue(12.0f);
        scale.setCanBeTurnedOff(c.canBeTurnedOff);
        EXPECT_FLOAT_EQ(scale.optionClickValue(c.current), c.expected) << c.canBeTurnedOff << " " << c.current;
    }
}

TEST(TovraDraggableScaleTest, SignRoundingAndReadingText)
{
    TovraDraggableScale scale;
    scale.setNegativeScaleValue(-60.0f);
    scale.setUsePlusSign(true);
    EXPECT_EQ(scale.textForValue(2.0), QStringLiteral("+2.000"));
    EXPECT_EQ(scale.textForValue(1.5), QStringLiteral("+1.500"));
    EXPECT_EQ(scale.textForValue(0.0), QStringLiteral("0"));
    EXPECT_EQ(scale.textForValue(-3.0), QStringLiteral("-3"));
    scale.setRoundValues(true);
    // Halves go away from zero in both directions, unlike rounding to the nearest even number,
    // which would give 2 and -2.
    EXPECT_FLOAT_EQ(scale.roundedIfNeeded(2.5f), 3.0f);
    EXPECT_FLOAT_EQ(scale.roundedIfNeeded(-2.5f), -3.0f);
    EXPECT_DOUBLE_EQ(scale.roundedIfNeeded(-2.4), -2.0);

    // Text that is no number, such as "loud", gives the lower limit. Rounding is still switched on
    // here, yet 1.5 and 0.25 come back whole, so reading text does not round.
    const std::pair<const char*, float> texts[] = {
        {"", -60.0f}, {"-inf", -60.0f}, {"-INF", -60.0f}, {"loud", -60.0f}, {"+1.5", 1.5f}, {"-6", -6.0f}, {"0.25", 0.25f},
    };
    for (const auto& [text, expected] : texts) {
        EXPECT_FLOAT_EQ(scale.floatValueForText(QString::fromUtf8(text)), expected) << text;
    }
}

// Choosing a scaling type can switch stops back on: Decibel does so for the lower one and leaves
// the upper one alone, Arctangent for both. A caller who wants a stop off has to say so after
// setting the type.
TEST(TovraDraggableScaleTest, ScalingTypeSetsStops)
{
    TovraDraggableScale scale;
    scale.setStopAtNegativeScaleValue(false);
    scale.setStopAtPositiveScaleValue(false);
    scale.setScalingType(TovraDraggableScale::Decibel);
    EXPECT_TRUE(scale.stopAtNegativeScaleValue());
    EXPECT_FALSE(scale.stopAtPositiveScaleValue());
    scale.setStopAtNegativeScaleValue(false);
    scale.setScalingType(TovraDraggableScale::Arctangent);
    EXPECT_TRUE(scale.stopAtNegativeScaleValue());
    EXPECT_TRUE(scale.stopAtPositiveScaleValue());
    // Both stops are already on at this point, so this shows only that Linear does not switch them
    // off.
    scale.setScalingType(TovraDraggableScale::Linear);
    EXPECT_TRUE(scale.stopAtNegativeScaleValue());
    EXPECT_TRUE(scale.stopAtPositiveScaleValue());
}

TEST(TovraDraggableScaleTest, LiveColoursOutsideTheTableAreBlack)
{
    EXPECT_EQ(tovraLiveColorForIndex(0).red, 100);
    EXPECT_EQ(tovraLiveColorForIndex(31).blue, 35);
    // The nearest indices on either side of the table, where a missing range check would read
    // outside it.
    for (long index : {-1L, 32L}) {
        const TovraLiveColor colour = tovraLiveColorForIndex(index);
        EXPECT_EQ(colour.red + colour.green + colour.blue, 0);
    }
}

}  // namespace
