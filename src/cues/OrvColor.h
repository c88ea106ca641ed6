#pragma once

#include <QMetaType>
#include <QString>

#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// An RGBA colour with components from 0 to 1: the value a cue keeps as its custom or
// live colour and the shades of the cue colour palette. The model links no GUI
// library, so this stands for the platform colour; views convert it to their own.
//
// Archived as the platform's colour class: colour space 1 (calibrated RGB) and the
// components as text under "NSRGB". Readers also take the device RGB and the two grey
// spaces; other spaces (named, pattern, catalogue colours) fail the decoding, since
// their colour cannot be known here.
class OrvColor {
public:
    OrvColor() = default;
    // Components are clamped to 0...1; NaN counts as 0.
    OrvColor(double red, double green, double blue, double alpha = 1.0);
    // From "#rrggbb".
    static OrvColor fromHex(const char* hex);

    double red() const { return m_red; }
    double green() const { return m_green; }
    double blue() const { return m_blue; }
    double alpha() const { return m_alpha; }

    // A darker shade (factor < 1) or a mix towards white (factor > 1 gives white at 2).
    OrvColor scaled(double factor) const;
    // "#rrggbb" (alpha is not shown).
    QString hexString() const;

    bool operator==(const OrvColor& other) const = default;

    static QString archiveClassName() { return QStringLiteral("NSColor"); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const;
    static std::optional<OrvColor> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    double m_red = 0;
    double m_green = 0;
    double m_blue = 0;
    double m_alpha = 1;
};
Q_DECLARE_METATYPE(OrvColor)
