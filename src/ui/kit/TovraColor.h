#pragma once

#include <QColor>
#include <QString>

// The current palette of every custom-drawn view. Each colour has a name that is looked
// up in the application's palette file (":/ui/kit/NamedColors.json", loaded on first use),
// so the look changes without touching code; a few colours are derived from named ones.
// Main thread.
class TovraColor {
public:
    // The colour of that name; a name the palette lacks answers orange, so it shows, and
    // says so in the log each time it is asked for.
    static QColor colorNamed(const QString& name);
    // The platform's orange, the answer for a missing name.
    static QColor fallbackColor();

#define TOVRA_NAMED_COLOR(operation, asset) \
    static QColor operation() { return colorNamed(QStringLiteral(asset)); }
    TOVRA_NAMED_COLOR(lightGrayBackgroundColor, "lightGrayBackgroundColor")
    TOVRA_NAMED_COLOR(mediumGrayBackgroundColor, "mediumGrayBackgroundColor")
    TOVRA_NAMED_COLOR(darkGrayBackgroundColor, "darkGrayBackgroundColor")
    TOVRA_NAMED_COLOR(lightRowColor, "lightRowColor")
    TOVRA_NAMED_COLOR(darkRowColor, "darkRowColor")
    TOVRA_NAMED_COLOR(lightLineColor, "lightLineColor")
    TOVRA_NAMED_COLOR(mediumLineColor, "mediumLineColor")
    TOVRA_NAMED_COLOR(mediumDarkLineColor, "mediumDarkLineColor")
    TOVRA_NAMED_COLOR(darkLineColor, "darkLineColor")
    TOVRA_NAMED_COLOR(veryDarkLineColor, "veryDarkLineColor")
    TOVRA_NAMED_COLOR(veryVeryDarkLineColor, "veryVeryDarkLineColor")
    TOVRA_NAMED_COLOR(darkestLineColor, "darkestLineColor")
    TOVRA_NAMED_COLOR(lightTextColor, "lightTextColor")
    TOVRA_NAMED_COLOR(buttonTextColor, "buttonTextColor")
    TOVRA_NAMED_COLOR(mediumLightTextColor, "mediumLightTextColor")
    TOVRA_NAMED_COLOR(mediumTextColor, "mediumTextColor")
    TOVRA_NAMED_COLOR(lightPlaceholderTextColor, "lightPlaceholderTextColor")
    TOVRA_NAMED_COLOR(dimmedTextColor, "dimmedTextColor")
    TOVRA_NAMED_COLOR(extraDimmedTextColor, "extraDimmedTextColor")
    TOVRA_NAMED_COLOR(yellowTextColor, "yellowTextColor")
    TOVRA_NAMED_COLOR(textSelectionColor, "textSelectionColor")
    TOVRA_NAMED_COLOR(runningGreen, "runningGreen")
    TOVRA_NAMED_COLOR(pausedYellow, "pausedYellow")
    TOVRA_NAMED_COLOR(stoppedRed, "stoppedRed")
    TOVRA_NAMED_COLOR(cautionOrange, "cautionOrange")
    TOVRA_NAMED_COLOR(remoteColor, "remoteColor")
    TOVRA_NAMED_COLOR(listSelectedButNotMainColor, "listSelectedButNotMainColor")

    TOVRA_NAMED_COLOR(uiFillLight, "ui-fill-light")
    TOVRA_NAMED_COLOR(uiFillMedium, "ui-fill-medium")
    TOVRA_NAMED_COLOR(uiFillDefault, "ui-fill-default")
    TOVRA_NAMED_COLOR(uiFillDark, "ui-fill-dark")
    TOVRA_NAMED_COLOR(uiFillDarker, "ui-fill-darker")
    TOVRA_NAMED_COLOR(uiFillDarkest, "ui-fill-darkest")
    TOVRA_NAMED_COLOR(uiStrokeLight, "ui-stroke-light")
    TOVRA_NAMED_COLOR(uiStrokeDefault, "ui-stroke-default")
    TOVRA_NAMED_COLOR(uiStrokeDark, "ui-stroke-dark")

#define TOVRA_COLOR_FAMILY(family, asset)                       \
    TOVRA_NAMED_COLOR(family##Dark, asset "-dark")              \
    TOVRA_NAMED_COLOR(family##Default, asset "-default")        \
    TOVRA_NAMED_COLOR(family##Light, asset "-light")
    TOVRA_COLOR_FAMILY(blue, "blue")
    TOVRA_COLOR_FAMILY(gray, "gray")
    TOVRA_COLOR_FAMILY(grey, "gray")
    TOVRA_COLOR_FAMILY(green, "green")
    TOVRA_COLOR_FAMILY(indigo, "indigo")
    TOVRA_COLOR_FAMILY(orange, "orange")
    TOVRA_COLOR_FAMILY(purple, "purple")
    TOVRA_COLOR_FAMILY(red, "red")
    TOVRA_COLOR_FAMILY(yellow, "yellow")
#undef TOVRA_COLOR_FAMILY
#undef TOVRA_NAMED_COLOR

    // blueLight.
    static QColor auditionBlueColor() { return blueLight(); }
    // The audition blue 0.9 of the way towards the medium background.
    static QColor auditionBlueBackgroundViewColor();
    // The dark row colour 0.3 of the way towards black.
    static QColor timelineBackgroundColor();
    // The desktop's highlight colour when there is a GUI application, else the system blue.
    static QColor selectedMenuItemColor();

    static QColor runningGreenWithAlpha(float alpha) { return withAlpha(runningGreen(), alpha); }
    static QColor pausedYellowWithAlpha(float alpha) { return withAlpha(pausedYellow(), alpha); }
    static QColor stoppedRedWithAlpha(float alpha) { return withAlpha(stoppedRed(), alpha); }
    static QColor cautionOrangeWithAlpha(float alpha) { return withAlpha(cautionOrange(), alpha); }
    static QColor remoteColorWithAlpha(float alpha) { return withAlpha(remoteColor(), alpha); }

    // `fraction` of the way from `from` to `to` in RGB, alpha included.
    static QColor blended(const QColor& from, double fraction, const QColor& to);
    // Every name the palette file holds.
    static QStringList paletteNames();
    // Reads a palette file in place of the application's (null restores it); for tests.
    static bool loadPaletteForTesting(const QString& path);

private:
    static QColor withAlpha(QColor color, float alpha)
    {
        color.setAlphaF(static_cast<double>(alpha));
        return color;
    }
};

// The older palette of fixed colours, still used by drag feedback, styled text fields,
// table selection and headers, and the collaboration and OSC access panes. The same name
// here and in TovraColor names two different colours.
class OrvColors {
public:
    static QColor lightGrayBackgroundColor() { return hsb(0, 0, 0.25); }
    static QColor mediumGrayBackgroundColor() { return hsb(0, 0, 0.2); }
    static QColor darkGrayBackgroundColor() { return hsb(0, 0, 0.15); }
    static QColor veryDarkGrayBackgroundColor() { return hsb(0, 0, 0.1); }
    static QColor veryVeryDarkGrayBackgroundColor() { return hsb(0, 0, 0.07); }
    static QColor lightLineColor() { return white(0.75); }
    static QColor mediumLineColor() { return white(0.5); }
    static QColor mediumDarkLineColor() { return white(0.3); }
    static QColor mediumVeryDarkLineColor() { return white(0.25); }
    static QColor darkLineColor() { return white(0.15); }
    static QColor veryDarkLineColor() { return white(0.1); }
    static QColor veryVeryDarkLineColor() { return white(0.07); }
    static QColor darkestLineColor() { return white(0.0); }
    static QColor veryLightTextColor() { return white(0.95); }
    static QColor lightTextColor() { return white(0.9); }
    static QColor mediumLightTextColor() { return white(0.66); }
    static QColor mediumTextColor() { return white(0.5); }
    static QColor lightPlaceholderTextColor() { return white(0.4); }
    static QColor lightGrayRowColor() { return hsb(0, 0, 0.148); }
    static QColor darkGrayRowColor() { return hsb(0, 0, 0.13); }
    static QColor lightSelectedRowColor() { return hsb(0.59, 0.67, 0.84); }
    static QColor darkSelectedRowColor() { return hsb(0.59, 0.72, 0.7); }
    static QColor highlightColorWithAlpha(double alpha) { return hsb(0.59, 0.67, 0.89, alpha); }
    static QColor highlightColor() { return highlightColorWithAlpha(1.0); }
    static QColor secondaryHighlightColorWithAlpha(double alpha) { return hsb(0.64, 0.68, 0.76, alpha); }
    static QColor secondaryHighlightColor() { return secondaryHighlightColorWithAlpha(1.0); }
    static QColor lightSecondarySelectedRowColor() { return secondaryHighlightColor(); }
    static QColor darkSecondarySelectedRowColor() { return secondaryHighlightColorWithAlpha(0.8); }
    static QColor textFieldBackgroundColor() { return QColor::fromRgbF(0.105f, 0.101f, 0.101f); }
    static QColor selectedTextFieldBackgroundColor() { return QColor::fromRgbF(0.18f, 0.176f, 0.176f); }

private:
    static QColor hsb(double hue, double saturation, double brightness, double alpha = 1.0)
    {
        return QColor::fromHsvF(static_cast<float>(hue), static_cast<float>(saturation), static_cast<float>(brightness),
                                static_cast<float>(alpha));
    }
    static QColor white(double level)
    {
        const auto grey = static_cast<float>(level);
        return QColor::fromRgbF(grey, grey, grey);
    }
};
