/*
 * Checks the scale that converts between decibels, linear gain, fader position and the text shown
 * for a level. The first tests pin the conversions and their limits at default settings, then with
 * a changed minimum and maximum. The text tests run once per locale, because the scale takes its
 * number format from the default locale when it is built. The last ones cover copying, reading
 * archives with out-of-range numbers, and some small rounding helpers.
 */
#include "audio/patch/OrvAudioUtilities.h"

#include "core/OrvDecimalNumber.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// NaN is unequal to everything, itself included, so the tests feed it in and expect a definite
// value to come out.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OrvAudioUtilities, DecibelsAndGains)
{
    const OrvAudioUtilities scale;
    EXPECT_EQ(scale.minVolumeDb(), -180.0);
    EXPECT_EQ(scale.maxAbsoluteDb(), 12.0);
    // 10^(-180/20) = 1e-9. The level -180 dB itself still gives a gain of exactly 0, so silence is
    // true silence.
    EXPECT_DOUBLE_EQ(scale.minVolumeLinear(), 1e-9);
    EXPECT_EQ(scale.dbToLinear(-180.0), 0.0);
    EXPECT_EQ(scale.dbToLinear(nan), 0.0);
    EXPECT_EQ(scale.dbToLinear(0.0), 1.0);
    EXPECT_EQ(scale.dbToLinear(-200.0), 0.0);
    // Just above the minimum the gain ramps from 0 and meets the plain gain at 1.1 × min.
    const double edge = 20.0 * std::log10(1.1e-9);
    // The ramp is (gain - 1e-9) × 11. At 1.1e-9 that is 0.1e-9 × 11 = 1.1e-9, equal to the plain
    // gain, so there is no step where the ramp ends. The level is taken a hair below the edge to
    // stay on the ramp.
    EXPECT_NEAR(scale.dbToLinear(edge - 1e-9), 1.1e-9, 1e-15);
    EXPECT_NEAR(scale.dbToLinear(20.0 * std::log10(1.05e-9)), 0.05e-9 * 11.0, 1e-15);
    EXPECT_EQ(scale.linearToDb(0.0), -180.0);
    EXPECT_EQ(scale.linearToDb(-1.0), -180.0);
    EXPECT_EQ(scale.linearToDb(nan), -180.0);
    EXPECT_EQ(scale.linearToDb(1.0), 0.0);
    EXPECT_NEAR(scale.linearToDb(0.5), -6.0206, 1e-4);
}

TEST(OrvAudioUtilities, FaderScales)
{
    const OrvAudioUtilities scale;
    struct Case {
        double position;
        double db;
    };
    // With the second argument true, position 1 is 0 dB and the travel ends at 1.25, which is the
    // +12 dB maximum. Positions outside 0 to 1.25 are held to the ends.
    for (const Case& c : {Case{0.0, -180.0}, Case{-0.5, -180.0}, Case{1.0, 0.0}, Case{1.25, 12.0}, Case{2.0, 12.0}}) {
        EXPECT_NEAR(scale.sliderToDb(c.position, true), c.db, 1e-12) << c.position;
    }
    // In this direction db is the input and position the expected result, so +24 dB and -300 dB
    // land on the ends of the travel. Above unity the scale is linear in dB: +6 of 12 dB is half
    // of the last 0.25, giving 1.125.
    for (const Case& c : {Case{1.0, 0.0}, Case{1.25, 12.0}, Case{1.25, 24.0}, Case{0.0, -180.0}, Case{0.0, -300.0},
                          Case{1.125, 6.0}}) {
        EXPECT_NEAR(scale.dbToSlider(c.db, true), c.position, 1e-12) << c.db;
    }
    // Below unity the travel is linear in 10^(dB / 55), and the two directions agree.
    const double b = std::pow(10.0, -180.0 / 55.0);
    // b is about 0.00053, so the middle of the travel is 55 × log10(0.50027), about -16.5 dB.
    EXPECT_NEAR(scale.sliderToDb(0.5, true), 55.0 * std::log10(b + (1.0 - b) * 0.5), 1e-12);
    for (const double db : {-120.0, -40.0, -6.0, -0.5, 3.0, 11.0}) {
        EXPECT_NEAR(scale.sliderToDb(scale.dbToSlider(db, true), true), db, 1e-9) << db;
    }
    EXPECT_NEAR(scale.sliderToLinear(1.0, true), 1.0, 1e-12);
    EXPECT_NEAR(scale.linearToSlider(1.0, true), 1.0, 1e-12);
    EXPECT_EQ(scale.linearToSlider(0.0, true), 0.0);

    // With false, position is simply a fraction of the minimum's size: 0.5 × 180 = 90. It stops at
    // -1, but the +12 dB maximum doesn't apply, so 2.0 gives 360.
    for (const Case& c : {Case{0.5, 90.0}, Case{-1.0, -180.0}, Case{0.0, 0.0}, Case{2.0, 360.0}}) {
        EXPECT_EQ(scale.sliderToDb(c.position, false), c.db) << c.position;
    }
    for (const Case& c : {Case{-1.0, -200.0}, Case{-1.0, -180.0}, Case{0.5, 90.0}, Case{-0.5, -90.0}}) {
        EXPECT_EQ(scale.dbToSlider(c.db, false), c.position) << c.db;
    }
}

TEST(OrvAudioUtilities, TheMinimumHasAFloorAndMovesSilence)
{
    OrvAudioUtilities scale;
    scale.setMinVolumeDb(-200.0);
    // A minimum below -180 dB is raised to that floor.
    EXPECT_EQ(scale.minVolumeDb(), -180.0);
    scale.setMinVolumeDb(nan);
    EXPECT_EQ(scale.minVolumeDb(), -180.0);
    scale.setMinVolumeDb(-60.0);
    EXPECT_EQ(scale.minVolumeDb(), -60.0);
    EXPECT_EQ(scale.dbToLinear(-70.0), 0.0);
    // A gain of 1e-6 would be -120 dB; anything under the new minimum is reported as the minimum.
    EXPECT_EQ(scale.linearToDb(1e-6), -60.0);
    // The plain scale follows the minimum too: -1 now stands for -60 dB.
    EXPECT_EQ(scale.sliderToDb(-1.0, false), -60.0);
    scale.setMaxAbsoluteDb(6.0);
    EXPECT_EQ(scale.sliderToDb(1.25, true), 6.0);
}

// The level text in a locale with a full stop and in one with a comma.
class LevelText : public ::testing::TestWithParam<QLocale::Language> {
protected:
    void SetUp() override
    {
        // The default locale belongs to the whole process, so it is saved here and restored in
        // TearDown. Each test builds its scale after this point, and so gets the locale under
        // test.
        m_previous = QLocale();
        QLocale::setDefault(QLocale(GetParam()));
    }
    void TearDown() override { QLocale::setDefault(m_previous); }

    // Lets expected texts be written with a full stop and adapts them to the locale: "-6.3"
    // becomes "-6,3" in German.
    QString decimal(const char* digits) const
    {
        return QString::fromLatin1(digits).replace(u'.', QLocale().decimalPoint());
    }

private:
    QLocale m_previous;
};

TEST_P(LevelText, ShowsLevels)
{
    const OrvAudioUtilities scale;
    EXPECT_EQ(scale.formatter().locale().language(), GetParam());
    // Levels within a thousandth of a dB of the minimum already count as silence and show no text.
    EXPECT_EQ(scale.objectValueForDbLevel(-179.9995), QString());
    EXPECT_EQ(scale.objectValueForDbLevel(-180.0), QString());
    EXPECT_EQ(scale.objectValueForDbLevel(-0.0004), QStringLiteral("0"));
    EXPECT_EQ(scale.objectValueForDbLevel(3.0), QStringLiteral("+3"));
    // One decimal is kept and halves round away from zero, so ±6.25 becomes ±6.3. Positive levels
    // carry a plus sign, and a zero before the decimal point is dropped.
    EXPECT_EQ(scale.objectValueForDbLevel(-6.25), decimal("-6.3"));
    EXPECT_EQ(scale.objectValueForDbLevel(6.25), decimal("+6.3"));
    EXPECT_EQ(scale.objectValueForDbLevel(-0.5), decimal("-.5"));
    EXPECT_EQ(scale.objectValueForDbLevel(-12.04), QStringLiteral("-12"));
    // A level that rounds to zero must lose its sign as well, or it would show as "-0".
    EXPECT_EQ(scale.objectValueForDbLevel(-0.04), QStringLiteral("0"));
    EXPECT_EQ(scale.objectValueForDbLevel(9.96), QStringLiteral("+10"));
    // No grouping of thousands.
    EXPECT_EQ(scale.stringFromNumber(-1234.5), decimal("-1234.5"));
    EXPECT_EQ(scale.stringFromNumber(0.0), QStringLiteral("0"));
    EXPECT_EQ(scale.stringFromNumber(-0.01), QStringLiteral("0"));
    EXPECT_EQ(scale.positiveInfinitySymbol(), QString());
    EXPECT_EQ(scale.negativeInfinitySymbol(), QString());
}

TEST_P(LevelText, ReadsTypedLevels)
{
    const OrvAudioUtilities scale;
    struct Case {
        QString text;
        double db;
    };
    // A number typed without a sign means attenuation, so "6" is -6 dB and a boost needs the plus.
    // Text that can't be read gives the minimum, never 0 dB, which would be full level. Typed
    // "-200" is passed on as it is.
    const Case cases[] = {
        {QStringLiteral("6"), -6.0},
        {QStringLiteral("+6"), 6.0},
        {QStringLiteral("-6"), -6.0},
        {decimal("+6.5"), 6.5},
        {decimal("4.25"), -4.25},
        {decimal(".5"), -0.5},
        {QStringLiteral("-inf"), -180.0},
        {QStringLiteral("-INF"), -180.0},
        {QString(), -180.0},
        {QStringLiteral("loud"), -180.0},
        {QStringLiteral("+"), -180.0},
        {QStringLiteral("--6"), -180.0},
        {QStringLiteral("-200"), -200.0},
        {QStringLiteral("0"), 0.0},
        {QStringLiteral("-0"), 0.0},
        {QStringLiteral(" +3 "), 3.0},
    };
    for (const Case& c : cases) {
        const double db = scale.dbLevelForObjectValue(c.text);
        EXPECT_EQ(db, c.db) << c.text.toStdString();
        // Equality can't tell -0.0 from 0.0, so the sign bit is checked separately.
        EXPECT_FALSE(std::signbit(db) && db == 0.0) << c.text.toStdString();
    }
    // The other locale's separator is no decimal point here.
    const QString foreign = QLocale().decimalPoint() == u'.' ? QStringLiteral("-6,5") : QStringLiteral("-6.5");
    // The foreign separator makes the whole text unreadable. It must not be skipped, which would
    // turn "-6,5" into -65.
    EXPECT_EQ(scale.dbLevelForObjectValue(foreign), -180.0);

    EXPECT_EQ(scale.dbLevelForObjectValue(QVariant()), -180.0);
    // Unlike the typed text "-200", a numeric value is held to the minimum.
    EXPECT_EQ(scale.dbLevelForObjectValue(-200.0), -180.0);
    EXPECT_EQ(scale.dbLevelForObjectValue(3), 3.0);
    EXPECT_EQ(scale.dbLevelForObjectValue(nan), -180.0);
    const double zero = scale.dbLevelForObjectValue(-0.0);
    EXPECT_EQ(zero, 0.0);
    EXPECT_FALSE(std::signbit(zero));
    EXPECT_EQ(scale.dbLevelForObjectValue(QVariantList{1.0}), -180.0);
    EXPECT_EQ(scale.levelForObjectValue(QStringLiteral("0")), 1.0);
    EXPECT_EQ(scale.levelForObjectValue(QString()), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Locales, LevelText, ::testing::Values(QLocale::English, QLocale::German),
                         [](const ::testing::TestParamInfo<QLocale::Language>& locale) {
                             // Test names may hold only letters, digits and underscores; the
                             // language code fits that.
                             return QLocale::languageToCode(locale.param).toStdString();
                         });

TEST(OrvAudioUtilities, ACopyIsIndependentAndKeepsTheFormat)
{
    OrvAudioUtilities scale;
    scale.setMinVolumeDb(-90.0);
    scale.setMaxAbsoluteDb(10.0);
    scale.formatter().setLocale(QLocale(QLocale::German));
    const OrvAudioUtilitiesPtr copy = scale.copy();
    EXPECT_EQ(copy->minVolumeDb(), -90.0);
    EXPECT_EQ(copy->maxAbsoluteDb(), 10.0);
    EXPECT_EQ(copy->objectValueForDbLevel(-6.25), QStringLiteral("-6,3"));
    // Only the copy gets two decimals. If both shared one formatter, the original would change its
    // text as well.
    copy->formatter().setMaximumFractionDigits(2);
    copy->setMinVolumeDb(-60.0);
    EXPECT_EQ(scale.objectValueForDbLevel(-6.25), QStringLiteral("-6,3"));
    EXPECT_EQ(scale.minVolumeDb(), -90.0);
}

// Stands for a file written elsewhere, with whatever numbers it holds.
class ForeignScale : public OrvCoding {
public:
    ForeignScale(double minimum, double maximum) : m_minimum(minimum), m_maximum(maximum) {}
    // Claims the archive name of the real scale, so the reader decodes these raw numbers as an
    // OrvAudioUtilities without the setters having seen them.
    QString classNameForCoder() const override { return orvArchiveClassName<OrvAudioUtilities>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override
    {
        coder.encodeDouble(m_minimum, QStringLiteral("minVolumeDb"));
        coder.encodeDouble(m_maximum, QStringLiteral("maxAbsoluteDb"));
    }

private:
    double m_minimum;
    double m_maximum;
};

// Returns null when the archive can't be opened, so callers check the result before using it.
OrvAudioUtilitiesPtr roundTrip(const OrvCodingPtr& object)
{
    const QByteArray data = OrvKeyedArchiver::archivedData(QVariant::fromValue(object));
    OrvError error;
    std::optional<OrvKeyedUnarchiver> reader = OrvKeyedUnarchiver::forReadingFromData(data, &error);
    if (!reader) {
        return nullptr;
    }
    return orvObjectCast<OrvAudioUtilities>(reader->decodeRootObjectOfClasses(orvArchiveClasses<OrvAudioUtilities>()));
}

TEST(OrvAudioUtilities, ArchivesBothSettingsAndHoldsFileValuesToTheScale)
{
    auto scale = std::make_shared<OrvAudioUtilities>();
    scale->setMinVolumeDb(-72.5);
    scale->setMaxAbsoluteDb(6.0);
    const OrvAudioUtilitiesPtr read = roundTrip(scale);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->minVolumeDb(), -72.5);
    EXPECT_EQ(read->maxAbsoluteDb(), 6.0);

    struct Case {
        double minimum;
        double maximum;
        double readMinimum;
        double readMaximum;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    // Numbers that aren't finite fall back to -180 and 12. A minimum of -500 is raised to -180 and
    // a maximum of -3 to 0, while a maximum of 24 is kept, so 12 is the default and no upper
    // bound.
    for (const Case& c : {Case{-500.0, 12.0, -180.0, 12.0}, Case{nan, nan, -180.0, 12.0},
                          Case{-inf, inf, -180.0, 12.0}, Case{inf, -3.0, -180.0, 0.0}, Case{-30.0, 24.0, -30.0, 24.0}}) {
        const OrvAudioUtilitiesPtr clamped = roundTrip(std::make_shared<ForeignScale>(c.minimum, c.maximum));
        ASSERT_NE(clamped, nullptr);
        EXPECT_EQ(clamped->minVolumeDb(), c.readMinimum) << c.minimum;
        EXPECT_EQ(clamped->maxAbsoluteDb(), c.readMaximum) << c.maximum;
    }
}

TEST(OrvAudioUtilities, RoundingSlicesAndDecimals)
{
    struct Case {
        double value;
        double rounded;
    };
    // Levels are rounded to five decimals, with halves going away from zero on both sides:
    // 0.000015 gives 0.00002 and -0.000025 gives -0.00003.
    for (const Case& c : {Case{1.23456789, 1.23457}, Case{-6.000004, -6.0}, Case{0.000015, 0.00002},
                          Case{-0.000025, -0.00003}, Case{12.0, 12.0}}) {
        EXPECT_DOUBLE_EQ(OrvRoundLevel(c.value), c.rounded) << c.value;
    }
    // The limit lies just under 0.05, between 0.049 and 0.0499, so a duration slightly short of
    // 0.05 still passes. NaN isn't reported as invalid.
    EXPECT_TRUE(OrvAudioInvalidSliceDuration(0.049));
    EXPECT_FALSE(OrvAudioInvalidSliceDuration(0.0499));
    EXPECT_FALSE(OrvAudioInvalidSliceDuration(0.05));
    EXPECT_FALSE(OrvAudioInvalidSliceDuration(nan));

    // Only the sign flag changes; the digits and the exponent stay as they are.
    EXPECT_EQ(OrvDecimalNumber(35, -1, true).absoluteValue(), OrvDecimalNumber(35, -1, false));
    EXPECT_EQ(OrvDecimalNumber().absoluteValue(), OrvDecimalNumber());
    EXPECT_EQ(OrvDecimalNumber(2, 0, false).absoluteValue(), OrvDecimalNumber(2, 0, false));
}

}  // namespace
