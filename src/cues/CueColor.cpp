/*
 * Turns colour names into shared CueColor objects carrying three shades each. A typed name is
 * normalised to an operation name and looked up in a table of function pointers; the operation
 * then goes through paletteColor, which takes either a fresh colour or the cached one, and both
 * are filled from the asset table. The header's palette and alias macros generate the operations,
 * their table and the name list, so a new palette row reaches all three, but its asset base also
 * needs a row in assetShades here.
 */
#include "cues/CueColor.h"

#include "core/OrvNSString.h"
#include "log/TLog.h"

#include <QHash>

namespace {

struct AssetShade {
    const char* base;
    const char* hex;
};

// The default shade of each asset base; the dark and light shades derive from it.
constexpr AssetShade assetShades[] = {
    {"gray", "#8e8e93"},          {"red", "#d83a3a"},           {"orange", "#f08a24"},
    {"yellow", "#f2d129"},        {"green", "#3fb950"},         {"blue", "#3478f6"},
    {"indigo", "#5856d6"},        {"purple", "#9b51e0"},        {"lavender", "#b4a7e5"},
    {"berry", "#8e2c5a"},         {"crimson", "#b3123c"},       {"cyan", "#2ac3de"},
    {"forest", "#2e6b3a"},        {"magenta", "#d03aa8"},       {"midnight", "#28306e"},
    {"olive", "#7d8a2e"},         {"plum", "#7b3f73"},          {"scarlet", "#ef3b24"},
    {"sky-blue", "#6cb8f0"},      {"hot-pink", "#ff5fa2"},      {"peach", "#f6b38e"},
    {"avocado", "#6f8f2f"},       {"bastard-amber", "#f7b27a"}, {"bisque", "#f2d5b0"},
    {"canary", "#f7ec6e"},        {"celadon", "#9fd3b0"},       {"cerulean", "#2a7fba"},
    {"chartreuse", "#a6d92a"},    {"chestnut", "#94493a"},      {"chocolate", "#6b3d22"},
    {"coral", "#f7756c"},         {"conch", "#e8b9b0"},         {"ecru", "#cdb891"},
    {"edgecomb-gray", "#c8c2b4"}, {"fuchsia", "#d6336c"},       {"fulvous", "#d98a2b"},
    {"glaucous", "#6a8fbd"},      {"lilac", "#c3a2d6"},         {"tessik-blue", "#3d5fa8"},
    {"maize", "#f2c94c"},         {"marigold", "#eaa221"},      {"mauve", "#c49bbb"},
    {"mustard", "#d6ae2b"},       {"ochre", "#c7782a"},         {"periwinkle", "#9aa8f0"},
    {"puce", "#b07f8f"},          {"royal-purple", "#6a3fa0"},  {"rufous", "#a8341c"},
    {"sage", "#a3b18a"},          {"sea-foam-green", "#7fd8b4"}, {"taupe", "#8b7d6b"},
    {"verdigris", "#44a59a"},     {"vermilion", "#e34234"},     {"viridian", "#40826d"},
    {"wenge", "#645452"},
};

// Built on first use and constant afterwards. Each base gives three keys, so "sky-blue" is found
// as "sky-blue-dark", "sky-blue-default" and "sky-blue-light", while the bare "sky-blue" is not a
// key.
const QHash<QString, OrvColor>& assetTable()
{
    static const QHash<QString, OrvColor> table = [] {
        QHash<QString, OrvColor> shades;
        for (const AssetShade& shade : assetShades) {
            const QString base = QString::fromLatin1(shade.base);
            const OrvColor color = OrvColor::fromHex(shade.hex);
            shades.insert(base + QStringLiteral("-default"), color);
            shades.insert(base + QStringLiteral("-dark"), color.scaled(0.6));
            shades.insert(base + QStringLiteral("-light"), color.scaled(1.45));
        }
        return shades;
    }();
    return table;
}

using ColorOperation = CueColorPtr (*)();

// Operation name → operation: the lookup by name answers only what the palette declares.
const QHash<QString, ColorOperation>& operationTable()
{
    // Holds function pointers, so filling the table makes no colour. Keys are the operation
    // identifiers themselves, spelled with their capitals.
    static const QHash<QString, ColorOperation> table = [] {
        QHash<QString, ColorOperation> operations;
#define TOVRA_ADD_OPERATION(operation, name, assetBase) operations.insert(QStringLiteral(#operation), &CueColor::operation);
        TOVRA_CUE_COLOR_PALETTE(TOVRA_ADD_OPERATION)
#undef TOVRA_ADD_OPERATION
#define TOVRA_ADD_ALIAS(alias, operation) operations.insert(QStringLiteral(#alias), &CueColor::alias);
        TOVRA_CUE_COLOR_ALIASES(TOVRA_ADD_ALIAS)
#undef TOVRA_ADD_ALIAS
        return operations;
    }();
    return table;
}

}  // namespace

OrvColor CueColor::assetColorNamed(const QString& assetName)
{
    const auto found = assetTable().constFind(assetName);
    if (found != assetTable().constEnd()) {
        return *found;
    }
    TLog::error(QStringLiteral("Could not find color named: %1. Changing it to orange for visibility.").arg(assetName));
    return OrvColor(1.0, 0.5, 0.0);
}

// The name and the asset base are separate because they can differ: "violet" takes its shades from
// "purple-dark", "purple-default" and "purple-light". Each shade falls back to orange on its own
// if its asset is unknown.
CueColorPtr CueColor::make(const QString& name, const QString& assetBase)
{
    auto color = std::make_shared<CueColor>();
    color->setName(name);
    color->setDarkColor(assetColorNamed(assetBase + QStringLiteral("-dark")));
    color->setColor(assetColorNamed(assetBase + QStringLiteral("-default")));
    color->setLightColor(assetColorNamed(assetBase + QStringLiteral("-light")));
    return color;
}

CueColorPtr CueColor::colorNamed(const QString& name, const std::function<void(CueColor&)>& init)
{
    // Entries are never removed, and callers get the same object as the cache, so a change made
    // through one pointer shows for every holder of that colour.
    static QHash<QString, CueColorPtr> cache;
    const auto found = cache.constFind(name);
    // On a hit the callback is not run: the first call for a name decides its shades.
    if (found != cache.constEnd()) {
        return *found;
    }
    auto color = std::make_shared<CueColor>();
    color->setName(name);
    if (init) {
        init(*color);
    }
    // Stored only after the callback has filled it. Without a callback, the colour is cached with
    // just its name set.
    cache.insert(name, color);
    return color;
}

// "default" and "red" are asked for on every redraw of uncoloured and broken rows, so
// they are made once; every other operation makes a fresh colour.
CueColorPtr CueColor::paletteColor(const QString& name, const QString& assetBase)
{
    if (name != QStringLiteral("default") && name != QStringLiteral("red")) {
        return make(name, assetBase);
    }
    // The callback runs inside this call, so capturing the arguments by reference is sound. The
    // shades are copied from a temporary colour because the cache has already created the object
    // to fill.
    return colorNamed(name, [&](CueColor& color) {
        const CueColorPtr shades = make(name, assetBase);
        color.setDarkColor(shades->darkColor());
        color.setColor(shades->color());
        color.setLightColor(shades->lightColor());
    });
}

#define TOVRA_DEFINE_CUE_COLOR(operation, name, assetBase) \
    CueColorPtr CueColor::operation() { return paletteColor(QStringLiteral(name), QStringLiteral(assetBase)); }
TOVRA_CUE_COLOR_PALETTE(TOVRA_DEFINE_CUE_COLOR)
#undef TOVRA_DEFINE_CUE_COLOR

#define TOVRA_DEFINE_CUE_COLOR_ALIAS(alias, operation) \
    CueColorPtr CueColor::alias() { return operation(); }
TOVRA_CUE_COLOR_ALIASES(TOVRA_DEFINE_CUE_COLOR_ALIAS)
#undef TOVRA_DEFINE_CUE_COLOR_ALIAS

CueColorPtr CueColor::colorWithName(const QString& name)
{
    // "Sky Blue" becomes "skyblueColor", which matches the alias and not "skyBlueColor"; a palette
    // operation with an inner capital is therefore reachable by name only through an alias. "none"
    // gives "noneColor", which is not in the table, so the answer is null.
    const QString operation = OrvNSString::stringWithoutWhitespace(name.toLower()) + QStringLiteral("Color");
    const auto found = operationTable().constFind(operation);
    return found != operationTable().constEnd() ? (*found)() : nullptr;
}

// Lists the names as users see them, such as "Sky Blue", starting with "default"; the aliases are
// left out.
QStringList CueColor::paletteNames()
{
    QStringList names;
#define TOVRA_ADD_NAME(operation, name, assetBase) names.append(QStringLiteral(name));
    TOVRA_CUE_COLOR_PALETTE(TOVRA_ADD_NAME)
#undef TOVRA_ADD_NAME
    return names;
}
