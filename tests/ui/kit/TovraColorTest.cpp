/*
 * Checks that the colour functions and the palette file agree on names, that a failed lookup stays
 * visible and logged, and that the colours can be read and told apart. The functions take no
 * palette argument: they draw on one palette shared by the whole process, which
 * loadPaletteForTesting replaces. The test that swaps it has to load a working one again before it
 * ends. The contrast tests measure the loaded colours with the helpers defined here, so an edit to
 * the palette file alone can make them fail.
 */
#include "ui/kit/TovraColor.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <cmath>

namespace {

// Every name the rest of the program asks for, by the operation that asks.
const std::pair<QColor (*)(), const char*> namedOperations[] = {
    {&TovraColor::lightGrayBackgroundColor, "lightGrayBackgroundColor"},
    {&TovraColor::mediumGrayBackgroundColor, "mediumGrayBackgroundColor"},
    {&TovraColor::darkGrayBackgroundColor, "darkGrayBackgroundColor"},
    {&TovraColor::lightRowColor, "lightRowColor"},
    {&TovraColor::darkRowColor, "darkRowColor"},
    {&TovraColor::lightLineColor, "lightLineColor"},
    {&TovraColor::mediumLineColor, "mediumLineColor"},
    {&TovraColor::mediumDarkLineColor, "mediumDarkLineColor"},
    {&TovraColor::darkLineColor, "darkLineColor"},
    {&TovraColor::veryDarkLineColor, "veryDarkLineColor"},
    {&TovraColor::veryVeryDarkLineColor, "veryVeryDarkLineColor"},
    {&TovraColor::darkestLineColor, "darkestLineColor"},
    {&TovraColor::lightTextColor, "lightTextColor"},
    {&TovraColor::buttonTextColor, "buttonTextColor"},
    {&TovraColor::mediumLightTextColor, "mediumLightTextColor"},
    {&TovraColor::mediumTextColor, "mediumTextColor"},
    {&TovraColor::lightPlaceholderTextColor, "lightPlaceholderTextColor"},
    {&TovraColor::dimmedTextColor, "dimmedTextColor"},
    {&TovraColor::extraDimmedTextColor, "extraDimmedTextColor"},
    {&TovraColor::yellowTextColor, "yellowTextColor"},
    {&TovraColor::textSelectionColor, "textSelectionColor"},
    {&TovraColor::runningGreen, "runningGreen"},
    {&TovraColor::pausedYellow, "pausedYellow"},
    {&TovraColor::stoppedRed, "stoppedRed"},
    {&TovraColor::cautionOrange, "cautionOrange"},
    {&TovraColor::remoteColor, "remoteColor"},
    {&TovraColor::listSelectedButNotMainColor, "listSelectedButNotMainColor"},
    {&TovraColor::uiFillLight, "ui-fill-light"},
    {&TovraColor::uiFillMedium, "ui-fill-medium"},
    {&TovraColor::uiFillDefault, "ui-fill-default"},
    {&TovraColor::uiFillDark, "ui-fill-dark"},
    {&TovraColor::uiFillDarker, "ui-fill-darker"},
    {&TovraColor::uiFillDarkest, "ui-fill-darkest"},
    {&TovraColor::uiStrokeLight, "ui-stroke-light"},
    {&TovraColor::uiStrokeDefault, "ui-stroke-default"},
    {&TovraColor::uiStrokeDark, "ui-stroke-dark"},
    {&TovraColor::blueDark, "blue-dark"},
    {&TovraColor::blueDefault, "blue-default"},
    {&TovraColor::blueLight, "blue-light"},
    {&TovraColor::grayDark, "gray-dark"},
    {&TovraColor::grayDefault, "gray-default"},
    {&TovraColor::grayLight, "gray-light"},
    {&TovraColor::greyDark, "gray-dark"},
    {&TovraColor::greyDefault, "gray-default"},
    {&TovraColor::greyLight, "gray-light"},
    {&TovraColor::greenDark, "green-dark"},
    {&TovraColor::greenDefault, "green-default"},
    {&TovraColor::greenLight, "green-light"},
    {&TovraColor::indigoDark, "indigo-dark"},
    {&TovraColor::indigoDefault, "indigo-default"},
    {&TovraColor::indigoLight, "indigo-light"},
    {&TovraColor::orangeDark, "orange-dark"},
    {&TovraColor::orangeDefault, "orange-default"},
    {&TovraColor::orangeLight, "orange-light"},
    {&TovraColor::purpleDark, "purple-dark"},
    {&TovraColor::purpleDefault, "purple-default"},
    {&TovraColor::purpleLight, "purple-light"},
    {&TovraColor::redDark, "red-dark"},
    {&TovraColor::redDefault, "red-default"},
    {&TovraColor::redLight, "red-light"},
    {&TovraColor::yellowDark, "yellow-dark"},
    {&TovraColor::yellowDefault, "yellow-default"},
    {&TovraColor::yellowLight, "yellow-light"},
};

// Walks the table above. The grey and gray functions are paired with the same names there, so both
// spellings must give one colour.
TEST(TovraColor, EveryOperationFindsItsNameInThePaletteFile)
{
    // Created before the first lookup, so that a miss anywhere in the loop leaves a line here and
    // fails the check for an empty log.
    tovratest::LogCapture log;
    const QStringList names = TovraColor::paletteNames();
    for (const auto& [operation, asset] : namedOperations) {
        // A failed EXPECT does not stop the loop, so the name is traced to tell which row went
        // wrong.
        SCOPED_TRACE(asset);
        EXPECT_TRUE(names.contains(QString::fromLatin1(asset)));
        EXPECT_EQ(operation(), TovraColor::colorNamed(QString::fromLatin1(asset)));
        // The equality above cannot catch an entry whose value is unreadable, since both sides
        // would then be the same orange. This check does, and it also means that no name in the
        // table may be given exactly that orange.
        EXPECT_NE(operation(), TovraColor::fallbackColor());
    }
    EXPECT_TRUE(log.empty()) << log.messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(TovraColor::greyLight(), TovraColor::grayLight());
    EXPECT_EQ(TovraColor::auditionBlueColor(), TovraColor::blueLight());
}

// A miss gives the caller a usable colour and one log line. The same name is asked for twice to
// show that a repeated miss is not silenced.
TEST(TovraColor, AMissingNameShowsOrangeAndIsLoggedEachTime)
{
    tovratest::LogCapture log;
    EXPECT_EQ(TovraColor::colorNamed(QStringLiteral("no-such-colour")), QColor::fromRgbF(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(TovraColor::colorNamed(QStringLiteral("no-such-colour")), TovraColor::fallbackColor());
    const QString line = QStringLiteral("Could not find color named: no-such-colour. Changing it to orange for visibility.");
    EXPECT_EQ(log.messages(TLogLevel::Log), (QStringList{line, line}));
}

// The expected values are computed from the loaded palette, so editing a palette colour leaves
// this test valid as long as the shares of each blend stay the same.
TEST(TovraColor, DerivedColoursBlendTheirNamedOnes)
{
    const QColor blue = TovraColor::blueLight();
    const QColor medium = TovraColor::mediumGrayBackgroundColor();
    // One tenth of the blue and nine tenths of the grey: a red of 0.4 in the first and 0.2 in the
    // second would give 0.04 + 0.18 = 0.22.
    const QColor audition = TovraColor::auditionBlueBackgroundViewColor();
    EXPECT_NEAR(audition.redF(), blue.redF() * 0.1 + medium.redF() * 0.9, 1e-3);
    EXPECT_NEAR(audition.blueF(), blue.blueF() * 0.1 + medium.blueF() * 0.9, 1e-3);
    const QColor row = TovraColor::darkRowColor();
    const QColor timeline = TovraColor::timelineBackgroundColor();
    // Scaling by 0.7 darkens towards black, so a green of 0.2 would become 0.14. Alpha must not be
    // scaled along with it, hence the next check.
    EXPECT_NEAR(timeline.greenF(), row.greenF() * 0.7, 1e-3);
    EXPECT_NEAR(timeline.alphaF(), 1.0, 1e-6);
    EXPECT_TRUE(TovraColor::selectedMenuItemColor().isValid());

    const QColor faded = TovraColor::runningGreenWithAlpha(0.25f);
    EXPECT_NEAR(faded.alphaF(), 0.25, 1e-3);
    // rgb() leaves the alpha out, so this holds although the two colours differ in opacity.
    EXPECT_EQ(faded.rgb(), TovraColor::runningGreen().rgb());
    EXPECT_NEAR(TovraColor::remoteColorWithAlpha(0.5f).alphaF(), 0.5, 1e-3);
}

// A bad entry is dropped by itself, while a file that cannot be parsed fails as a whole.
TEST(TovraColor, APaletteFileWithBadEntriesKeepsTheGoodOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("palette.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One good entry and two kinds of bad one: a string that is no colour and a value that is no
    // string. Each costs one error line, which makes the 2 counted below, and the load still
    // succeeds.
    file.write(R"({"colors": {"lightTextColor": "#102030", "darkRowColor": "not a colour", "runningGreen": 7}})");
    // Closing writes the buffered text to disk. Without it the loader could find an empty or cut
    // file.
    file.close();
    tovratest::LogCapture log;
    ASSERT_TRUE(TovraColor::loadPaletteForTesting(path));
    EXPECT_EQ(TovraColor::lightTextColor(), QColor(0x10, 0x20, 0x30));
    EXPECT_EQ(TovraColor::darkRowColor(), TovraColor::fallbackColor());
    EXPECT_EQ(TovraColor::runningGreen(), TovraColor::fallbackColor());
    // Counted before the broken file is loaded, so that messages from that load are not included.
    EXPECT_EQ(log.messages(TLogLevel::Error).size(), 2);

    QFile broken(dir.filePath(QStringLiteral("broken.json")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("{\"colors\": {");
    broken.close();
    // A failed load does not keep the palette from before: lightTextColor was found a moment ago
    // and now falls back to orange.
    EXPECT_FALSE(TovraColor::loadPaletteForTesting(broken.fileName()));
    EXPECT_EQ(TovraColor::lightTextColor(), TovraColor::fallbackColor());
    // The palette outlives this test. Without this step, later tests in the same process would run
    // on the broken one.
    ASSERT_TRUE(TovraColor::loadPaletteForTesting(QString()));
    EXPECT_NE(TovraColor::lightTextColor(), TovraColor::fallbackColor());
}

// WCAG relative luminance and contrast.
double luminance(const QColor& color)
{
    // Undoes the sRGB encoding, which is linear near black and a power curve above it. A channel
    // of 0.5 comes out at about 0.214.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so black gives 0 and white gives 1. Alpha is ignored, so the result
    // describes a colour only when it is drawn opaque.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The order of the arguments does not matter, because the lighter one is always divided by the
// darker. Adding 0.05 keeps black from dividing by zero and limits the result to 1 for equal
// colours and 21 for black on white.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Uses 4.5:1, the WCAG minimum for text of normal size, for text and 3:1 for marks. A new
// background added to the array is checked against the main text colours and the state colours,
// but not against the secondary ones, which have their own list.
TEST(TovraColor, TextReadsOnEveryBackground)
{
    const QColor backgrounds[] = {TovraColor::lightGrayBackgroundColor(), TovraColor::mediumGrayBackgroundColor(),
                                  TovraColor::darkGrayBackgroundColor(), TovraColor::lightRowColor(), TovraColor::darkRowColor()};
    const std::pair<const char*, QColor> texts[] = {
        {"light", TovraColor::lightTextColor()},   {"button", TovraColor::buttonTextColor()},
        {"mediumLight", TovraColor::mediumLightTextColor()}, {"medium", TovraColor::mediumTextColor()},
        {"yellow", TovraColor::yellowTextColor()},
    };
    for (const auto& [name, text] : texts) {
        for (const QColor& background : backgrounds) {
            EXPECT_GE(contrast(text, background), 4.5) << name << " on " << background.name().toStdString();
        }
    }
    // Secondary text and placeholders on the lists and the darker panes they sit on.
    for (const QColor& text : {TovraColor::dimmedTextColor(), TovraColor::lightPlaceholderTextColor()}) {
        // The light gray background is left out here, so this test does not promise that secondary
        // text is readable on it.
        for (const QColor& background : {TovraColor::mediumGrayBackgroundColor(), TovraColor::darkGrayBackgroundColor(),
                                         TovraColor::lightRowColor(), TovraColor::darkRowColor()}) {
            EXPECT_GE(contrast(text, background), 4.5) << text.name().toStdString() << " on " << background.name().toStdString();
        }
    }
    EXPECT_GE(contrast(TovraColor::lightTextColor(), TovraColor::textSelectionColor()), 4.5);
    // The state colours mark rows and buttons: at least the 3:1 of graphical marks.
    for (const QColor& state : {TovraColor::runningGreen(), TovraColor::pausedYellow(), TovraColor::stoppedRed(),
                                TovraColor::cautionOrange(), TovraColor::remoteColor()}) {
        for (const QColor& background : backgrounds) {
            EXPECT_GE(contrast(state, background), 3.0) << state.name().toStdString() << " on " << background.name().toStdString();
        }
    }
}

// The running, paused and stopped colours as operators with red-green colour blindness
// see them (Viénot, Brettel and Mollon's simulation), compared by luminance contrast and
// by distance: each pair must stay apart.
QColor asSeenWith(const QColor& color, bool protan)
{
    // The simulation mixes amounts of light, so the channels have to be made linear before the
    // weights are applied and encoded again afterwards.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const double r = linear(color.redF());
    const double g = linear(color.greenF());
    const double b = linear(color.blueF());
    double sr = 0;
    double sg = 0;
    double sb = 0;
    if (protan) {
        // Red and green get the same value, which removes the difference this viewer cannot see.
        // The weights of each row add up to 1, so greys come out unchanged. Pure red becomes
        // 0.11238 in both, about 0.37 once encoded.
        sr = 0.11238 * r + 0.88762 * g;
        sg = 0.11238 * r + 0.88762 * g;
        sb = 0.00401 * r - 0.00401 * g + b;
    } else {
        // The same idea with a larger share of red: pure red becomes 0.29275 in both channels,
        // about 0.58 once encoded, so it looks brighter here than in the protan case.
        sr = 0.29275 * r + 0.70725 * g;
        sg = 0.29275 * r + 0.70725 * g;
        sb = -0.02234 * r + 0.02234 * g + b;
    }
    const auto encoded = [](double c) {
        // The blue rows can leave the range. Pure red gives -0.02234 in the deutan case, and red
        // with full blue gives 1.00401 in the protan case.
        c = std::clamp(c, 0.0, 1.0);
        return static_cast<float>(c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
    };
    return QColor::fromRgbF(encoded(sr), encoded(sg), encoded(sb));
}

// Compares three pairs for each of the two kinds of colour blindness, six comparisons in all.
TEST(TovraColor, RunningPausedAndStoppedStayApartForColourBlindOperators)
{
    const QColor states[] = {TovraColor::runningGreen(), TovraColor::pausedYellow(), TovraColor::stoppedRed()};
    for (const bool protan : {false, true}) {
        for (int i = 0; i < 3; ++i) {
            // Starting at i + 1 takes each pair once and never compares a colour with itself.
            for (int j = i + 1; j < 3; ++j) {
                const QColor a = asSeenWith(states[i], protan);
                const QColor b = asSeenWith(states[j], protan);
                const double distance = std::hypot(a.redF() - b.redF(), a.greenF() - b.greenF(), a.blueF() - b.blueF());
                // Either measure is enough: two colours of equal brightness may differ in blue,
                // and two of the same tint may differ in brightness. A pair fails only when it is
                // close in both.
                EXPECT_TRUE(distance > 0.25 || contrast(a, b) > 1.5)
                    << (protan ? "protan " : "deutan ") << i << "/" << j << " distance " << distance << " contrast " << contrast(a, b);
            }
        }
    }
}

// These colours are compared with literal numbers, so changing one in the code means changing it
// here too.
TEST(OrvColors, FixedValues)
{
    EXPECT_NEAR(OrvColors::lightGrayBackgroundColor().valueF(), 0.25, 1e-3);
    EXPECT_NEAR(OrvColors::lightLineColor().redF(), 0.75, 1e-3);
    // Hue runs from 0 to 1 here, so 0.59 is about 212 degrees, a blue.
    EXPECT_NEAR(OrvColors::lightSelectedRowColor().hsvHueF(), 0.59, 1e-3);
    EXPECT_NEAR(OrvColors::lightSelectedRowColor().hsvSaturationF(), 0.67, 1e-3);
    EXPECT_NEAR(OrvColors::darkSecondarySelectedRowColor().alphaF(), 0.8, 1e-3);
    EXPECT_EQ(OrvColors::lightSecondarySelectedRowColor(), OrvColors::secondaryHighlightColor());
    EXPECT_NEAR(OrvColors::textFieldBackgroundColor().greenF(), 0.101, 1e-3);
    EXPECT_NE(OrvColors::darkGrayBackgroundColor(), TovraColor::darkGrayBackgroundColor()) << "two palettes, two colours";
}

}  // namespace
