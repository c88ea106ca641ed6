#pragma once

#include "cues/OrvColor.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class CueColor;
using CueColorPtr = std::shared_ptr<CueColor>;

// The palette, in the order of its operations: operation, the name users see, and the
// base of the three asset names ("<base>-dark", "<base>-default", "<base>-light").
#define TOVRA_CUE_COLOR_PALETTE(X)                             \
    X(defaultColor, "default", "gray")                         \
    X(grayColor, "gray", "gray")                               \
    X(greyColor, "grey", "gray")                               \
    X(redColor, "red", "red")                                  \
    X(orangeColor, "orange", "orange")                         \
    X(yellowColor, "yellow", "yellow")                         \
    X(greenColor, "green", "green")                            \
    X(blueColor, "blue", "blue")                               \
    X(indigoColor, "indigo", "indigo")                         \
    X(violetColor, "violet", "purple")                         \
    X(purpleColor, "purple", "purple")                         \
    X(lavenderColor, "Lavender", "lavender")                   \
    X(berryColor, "berry", "berry")                            \
    X(crimsonColor, "crimson", "crimson")                      \
    X(cyanColor, "cyan", "cyan")                               \
    X(forestColor, "forest", "forest")                         \
    X(magentaColor, "magenta", "magenta")                      \
    X(midnightColor, "midnight", "midnight")                   \
    X(oliveColor, "olive", "olive")                            \
    X(plumColor, "plum", "plum")                               \
    X(scarletColor, "scarlet", "scarlet")                      \
    X(skyBlueColor, "Sky Blue", "sky-blue")                    \
    X(hotPinkColor, "Hot Pink", "hot-pink")                    \
    X(peachColor, "Peach", "peach")                            \
    X(avocadoColor, "Avocado", "avocado")                      \
    X(bastardAmberColor, "Bastard Amber", "bastard-amber")     \
    X(bisqueColor, "Bisque", "bisque")                         \
    X(canaryColor, "Canary", "canary")                         \
    X(celadonColor, "Celadon", "celadon")                      \
    X(ceruleanColor, "Cerulean", "cerulean")                   \
    X(chartreuseColor, "Chartreuse", "chartreuse")             \
    X(chestnutColor, "Chestnut", "chestnut")                   \
    X(chocolateColor, "Chocolate", "chocolate")                \
    X(coralColor, "Coral", "coral")                            \
    X(conchColor, "Conch", "conch")                            \
    X(ecruColor, "Ecru", "ecru")                               \
    X(edgecombGrayColor, "Edgecomb Gray", "edgecomb-gray")     \
    X(fuchsiaColor, "Fuchsia", "fuchsia")                      \
    X(fulvousColor, "Fulvous", "fulvous")                      \
    X(glaucousColor, "Glaucous", "glaucous")                   \
    X(lilacColor, "Lilac", "lilac")                            \
    X(tessikBlueColor, "Tessik Blue", "tessik-blue")           \
    X(maizeColor, "Maize", "maize")                            \
    X(marigoldColor, "Marigold", "marigold")                   \
    X(mauveColor, "Mauve", "mauve")                            \
    X(mustardColor, "Mustard", "mustard")                      \
    X(ochreColor, "Ochre", "ochre")                            \
    X(periwinkleColor, "Periwinkle", "periwinkle")             \
    X(puceColor, "Puce", "puce")                               \
    X(royalPurpleColor, "Royal Purple", "royal-purple")        \
    X(rufousColor, "Rufous", "rufous")                         \
    X(sageColor, "Sage", "sage")                               \
    X(seaFoamGreenColor, "Sea Foam Green", "sea-foam-green")   \
    X(taupeColor, "Taupe", "taupe")                            \
    X(verdigrisColor, "Verdigris", "verdigris")                \
    X(vermilionColor, "Vermilion", "vermilion")                \
    X(viridianColor, "Viridian", "viridian")                   \
    X(wengeColor, "Wenge", "wenge")

// The all-lower-case twins of the names of several words, so that a name typed without
// its spaces finds its colour.
#define TOVRA_CUE_COLOR_ALIASES(X)               \
    X(skyblueColor, skyBlueColor)                \
    X(hotpinkColor, hotPinkColor)                \
    X(bastardamberColor, bastardAmberColor)      \
    X(edgecombgrayColor, edgecombGrayColor)      \
    X(tessikblueColor, tessikBlueColor)          \
    X(royalpurpleColor, royalPurpleColor)        \
    X(seafoamgreenColor, seaFoamGreenColor)

// A named cue colour with its dark, default and light shades. Cues store only the name
// and resolve it here whenever a name is set. Main thread only: the cache of the
// colours made once ("default", "red") is not locked.
class CueColor {
public:
#define TOVRA_DECLARE_CUE_COLOR(operation, name, assetBase) static CueColorPtr operation();
    TOVRA_CUE_COLOR_PALETTE(TOVRA_DECLARE_CUE_COLOR)
#undef TOVRA_DECLARE_CUE_COLOR
#define TOVRA_DECLARE_CUE_COLOR_ALIAS(alias, operation) static CueColorPtr alias();
    TOVRA_CUE_COLOR_ALIASES(TOVRA_DECLARE_CUE_COLOR_ALIAS)
#undef TOVRA_DECLARE_CUE_COLOR_ALIAS

    // Lower-cased, white space and line breaks removed, "Color" appended: the colour of
    // the palette operation of that name, or null ("none" and unknown names).
    static CueColorPtr colorWithName(const QString& name);
    // The colour cached under the name, or a new one named so, filled by the callback and
    // cached.
    static CueColorPtr colorNamed(const QString& name, const std::function<void(CueColor&)>& init);
    // The names of the palette in order (for menus and tests).
    static QStringList paletteNames();

    // A shade of the application's named-colour assets ("red-dark", "sky-blue-light");
    // an unknown asset logs and answers orange so that it stays visible.
    static OrvColor assetColorNamed(const QString& assetName);

    const QString& name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }
    const OrvColor& color() const { return m_color; }
    void setColor(const OrvColor& color) { m_color = color; }
    const OrvColor& lightColor() const { return m_lightColor; }
    void setLightColor(const OrvColor& color) { m_lightColor = color; }
    const OrvColor& darkColor() const { return m_darkColor; }
    void setDarkColor(const OrvColor& color) { m_darkColor = color; }

    // By name.
    bool isEqualToColor(const CueColor& other) const { return m_name == other.m_name; }
    QString description() const { return QStringLiteral("<CueColor: %1>").arg(m_name); }

private:
    static CueColorPtr make(const QString& name, const QString& assetBase);
    static CueColorPtr paletteColor(const QString& name, const QString& assetBase);

    QString m_name;
    OrvColor m_color;
    OrvColor m_lightColor;
    OrvColor m_darkColor;
};
