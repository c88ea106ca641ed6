/*
 * Keeps an RGBA colour as four numbers from 0 to 1 and converts it to and from hex text, lighter
 * or darker shades, and the keyed archive. Results are built through the clamping constructor, so
 * calculations and decoded components may run outside the range without harm. Decoding picks a key
 * from the colour space, splits the stored text into numbers and checks their count before making
 * a colour.
 */
#include "cues/OrvColor.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cmath>

namespace {

double clampUnit(double value)
{
    // NaN needs its own test because it fails the comparisons inside std::clamp and would come
    // back unchanged.
    if (std::isnan(value)) {
        return 0;
    }
    return std::clamp(value, 0.0, 1.0);
}

// The archive keeps components as "%g"-style text; a reader must not be led past the
// bytes by a missing terminator, so the data is cut at its first NUL.
std::optional<QList<double>> componentsOf(const QByteArray& data)
{
    QByteArray text = data;
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0) {
        text.truncate(nul);
    }
    QList<double> components;
    // Runs of white space count as one separator. Empty text still splits into one empty part,
    // which is skipped, so the caller gets an empty list and refuses it by its size.
    for (const QByteArray& part : text.simplified().split(' ')) {
        if (part.isEmpty()) {
            continue;
        }
        bool ok = false;
        const double value = part.toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            return std::nullopt;
        }
        components.append(value);
    }
    return components;
}

}  // namespace

OrvColor::OrvColor(double red, double green, double blue, double alpha)
    : m_red(clampUnit(red)), m_green(clampUnit(green)), m_blue(clampUnit(blue)), m_alpha(clampUnit(alpha))
{
}

OrvColor OrvColor::fromHex(const char* hex)
{
    // The first character is dropped as the "#". "#ff8000" gives red 1, green 128/255 and blue 0;
    // text that is not hexadecimal gives 0, which is black.
    const uint value = QByteArray(hex).mid(1).toUInt(nullptr, 16);
    return OrvColor(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0);
}

OrvColor OrvColor::scaled(double factor) const
{
    if (factor <= 1.0) {
        return OrvColor(m_red * factor, m_green * factor, m_blue * factor, m_alpha);
    }
    // A factor of 1.5 moves each component half the way to 1, so 0.2 becomes 0.2 + 0.8 * 0.5 =
    // 0.6. Factors above 2 stay at white.
    const double towardsWhite = std::min(factor - 1.0, 1.0);
    auto mix = [towardsWhite](double c) { return c + (1.0 - c) * towardsWhite; };
    return OrvColor(mix(m_red), mix(m_green), mix(m_blue), m_alpha);
}

QString OrvColor::hexString() const
{
    auto byte = [](double c) { return static_cast<int>(std::lround(c * 255.0)); };
    return QStringLiteral("#%1%2%3")
        .arg(byte(m_red), 2, 16, QLatin1Char('0'))
        .arg(byte(m_green), 2, 16, QLatin1Char('0'))
        .arg(byte(m_blue), 2, 16, QLatin1Char('0'));
}

void OrvColor::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeInt32(1, QStringLiteral("NSColorSpace"));
    QByteArray text = QByteArray::number(m_red, 'g', 10) + ' ' + QByteArray::number(m_green, 'g', 10) + ' '
                      + QByteArray::number(m_blue, 'g', 10);
    // Opaque colours are written with three components; the reader takes a missing fourth as alpha
    // 1.
    if (m_alpha != 1.0) {
        text += ' ' + QByteArray::number(m_alpha, 'g', 10);
    }
    text.append('\0');
    coder.encodeObject(text, QStringLiteral("NSRGB"));
}

std::optional<OrvColor> OrvColor::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const std::int32_t space = coder.decodeInt32(QStringLiteral("NSColorSpace"));
    if (coder.hasError()) {
        return std::nullopt;
    }
    const bool rgb = space == 1 || space == 2;
    const bool white = space == 3 || space == 4;
    if (!rgb && !white) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("colour space %1 cannot be read").arg(space));
        return std::nullopt;
    }
    const QString key = rgb ? QStringLiteral("NSRGB") : QStringLiteral("NSWhite");
    const QVariant data = coder.decodeObjectOfClasses({QStringLiteral("NSData")}, key);
    if (coder.hasError()) {
        return std::nullopt;
    }
    const std::optional<QList<double>> components = componentsOf(data.toByteArray());
    // One extra component is allowed, the alpha: RGB takes three or four numbers and grey one or
    // two. "0.5 0.25" in a grey space becomes red, green and blue 0.5 with alpha 0.25.
    const qsizetype needed = rgb ? 3 : 1;
    if (!components || components->size() < needed || components->size() > needed + 1) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("colour components under '%1' are not readable").arg(key));
        return std::nullopt;
    }
    const QList<double>& c = *components;
    const double alpha = c.size() > needed ? c.last() : 1.0;
    if (rgb) {
        return OrvColor(c[0], c[1], c[2], alpha);
    }
    return OrvColor(c[0], c[0], c[0], alpha);
}
