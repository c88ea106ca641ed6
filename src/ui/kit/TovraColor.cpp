/*
 * Looks up named colours in a JSON palette and derives a few others by blending. The first lookup
 * reads the whole file into one process-wide table; later ones are answered from a cache of names
 * already resolved. A mutex guards both tables and the loaded flag, and the lookup releases it
 * before it logs a missing name.
 */
#include "ui/kit/TovraColor.h"

#include "log/TLog.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPalette>

#include <mutex>

namespace {

const QString applicationPalette = QStringLiteral(":/ui/kit/NamedColors.json");

// The palette file's colours, read once, and the colours already asked for.
struct Palette {
    std::mutex mutex;
    // Kept apart from the table because a failed read leaves the table empty; the flag stops the
    // file from being read again at each lookup.
    bool loaded = false;
    QHash<QString, QColor> assets;
    QHash<QString, QColor> cache;
};

Palette& palette()
{
    static Palette instance;
    return instance;
}

// {"colors": {"name": "#rrggbb" or "#aarrggbb", ...}}; a value Qt cannot read is left out
// (and then answers the fallback, so it shows).
QHash<QString, QColor> readPalette(const QString& path)
{
    QHash<QString, QColor> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TLog::error(QStringLiteral("Could not read the colour palette %1").arg(path));
        return result;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        TLog::error(QStringLiteral("The colour palette %1 is not valid JSON: %2").arg(path, error.errorString()));
        return result;
    }
    const QJsonObject colors = document.object().value(QStringLiteral("colors")).toObject();
    for (auto it = colors.begin(); it != colors.end(); ++it) {
        // A value that isn't a string turns into an empty one here, which gives an invalid colour
        // and is logged like a misspelt one.
        const QColor color = QColor::fromString(it.value().toString());
        if (color.isValid()) {
            result.insert(it.key(), color);
        } else {
            TLog::error(QStringLiteral("The colour palette %1 has no colour for %2").arg(path, it.key()));
        }
    }
    return result;
}

// The caller must hold the mutex, since this writes both the table and the flag.
void ensureLoaded(Palette& p)
{
    if (!p.loaded) {
        p.assets = readPalette(applicationPalette);
        p.loaded = true;
    }
}

}  // namespace

QColor TovraColor::fallbackColor() { return QColor::fromRgbF(1.0f, 0.5f, 0.0f); }

QColor TovraColor::colorNamed(const QString& name)
{
    Palette& p = palette();
    {
        std::lock_guard lock(p.mutex);
        // The cache can be asked before loading, as it is filled only from a loaded table.
        if (const auto cached = p.cache.constFind(name); cached != p.cache.cend()) {
            return *cached;
        }
        ensureLoaded(p);
        if (const auto asset = p.assets.constFind(name); asset != p.assets.cend()) {
            p.cache.insert(name, *asset);
            return *asset;
        }
    }
    // Not cached: a missing name is reported every time it is drawn with.
    TLog::log(QStringLiteral("Could not find color named: %1. Changing it to orange for visibility.").arg(name));
    return fallbackColor();
}

QStringList TovraColor::paletteNames()
{
    Palette& p = palette();
    std::lock_guard lock(p.mutex);
    ensureLoaded(p);
    QStringList names = p.assets.keys();
    names.sort();
    return names;
}

bool TovraColor::loadPaletteForTesting(const QString& path)
{
    Palette& p = palette();
    std::lock_guard lock(p.mutex);
    // The path is replaced as a whole, not merged: names absent from the new file answer the
    // fallback.
    p.assets = readPalette(path.isEmpty() ? applicationPalette : path);
    // Cached colours come from the previous file and would otherwise hide the new ones.
    p.cache.clear();
    // Set even when the read failed, so the next lookup doesn't load the application's palette
    // over it.
    p.loaded = true;
    return !p.assets.isEmpty();
}

QColor TovraColor::blended(const QColor& from, double fraction, const QColor& to)
{
    // A weighted mean per channel: 0.2 blended 0.3 of the way to 0 gives 0.14. The fraction isn't
    // clamped, so keep it between 0 and 1.
    const auto mix = [fraction](float a, float b) { return static_cast<float>(a * (1.0 - fraction) + b * fraction); };
    // Converted first because a colour may be stored in another model, such as HSV.
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()), mix(a.blueF(), b.blueF()),
                            mix(a.alphaF(), b.alphaF()));
}

QColor TovraColor::auditionBlueBackgroundViewColor() { return blended(auditionBlueColor(), 0.9, mediumGrayBackgroundColor()); }

QColor TovraColor::timelineBackgroundColor() { return blended(darkRowColor(), 0.3, QColor(Qt::black)); }

QColor TovraColor::selectedMenuItemColor()
{
    // The cast is null both without an application object and with a console one, so the GUI
    // palette is consulted only when a GUI application exists.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
    }
    return QColor(0x0a, 0x84, 0xff);
}
