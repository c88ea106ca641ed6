#pragma once

#include "audio/patch/OrvNumberFormatter.h"
#include "core/OrvArchiveRegistry.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

// A workspace's level scale: the minimum volume that stands for silence and the maximum
// absolute level above unity, and every conversion between decibels, linear gain and
// fader position, plus the level text shown and typed in level fields.
//
// Fader scales: the absolute scale runs from 0 (silence) through 1 (0 dB) to 1.25 (the
// maximum absolute level); below unity positions are linear in 10^(dB / 55), above it
// linear in dB. The relative scale runs from -1 to +1 over -|min| ... +|min| dB.
//
// Held by its workspace (shared); matrices, fades, patches and cues keep a weak
// reference. No lock: the conversions read only the two settings; the text operations
// belong to the main thread (the formatter is made there on first use).
class OrvAudioUtilities : public OrvCoding {
public:
    // The lowest minimum volume.
    static constexpr double minimumVolumeFloorDb = -180.0;

    OrvAudioUtilities() = default;

    double minVolumeDb() const { return m_minVolumeDb; }
    // Values below -180 dB (and values that are no number) become -180 dB.
    void setMinVolumeDb(double db);
    double maxAbsoluteDb() const { return m_maxAbsoluteDb; }
    void setMaxAbsoluteDb(double db) { m_maxAbsoluteDb = db; }
    // 10^(min / 20): 1e-9 for -180 dB.
    double minVolumeLinear() const;

    double dbToLinear(double db) const;
    double linearToDb(double gain) const;
    double sliderToDb(double position, bool absolute) const;
    double dbToSlider(double db, bool absolute) const;
    double sliderToLinear(double position, bool absolute) const;
    double linearToSlider(double gain, bool absolute) const;

    // The text of a level: empty for silence, "0" for unity, else signed with one
    // decimal at most ("+3", "-6.3").
    QString objectValueForDbLevel(double db) const;
    // A level from a number, from typed text, or from nothing (the minimum). Unsigned text
    // is a cut ("6" is -6 dB): a boost has to be typed with "+".
    double dbLevelForObjectValue(const QVariant& value) const;
    double levelForObjectValue(const QVariant& value) const;
    QString stringFromNumber(double number) const;
    QString positiveInfinitySymbol() const;
    QString negativeInfinitySymbol() const;

    OrvNumberFormatter& formatter() const;
    void setFormatter(const OrvNumberFormatter& formatter) { m_formatter = formatter; }

    // An independent copy; its formatter is a new one with this one's settings.
    std::shared_ptr<OrvAudioUtilities> copy() const;

    static QString archiveClassName();
    QString classNameForCoder() const override { return orvArchiveClassName<OrvAudioUtilities>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    // Settings read from a file are held to the scale's range: the minimum is floored at
    // -180 dB and a maximum that is no number or below 0 dB is refused (default or 0).
    static std::shared_ptr<OrvAudioUtilities> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    double m_minVolumeDb = minimumVolumeFloorDb;
    double m_maxAbsoluteDb = 12.0;
    mutable std::optional<OrvNumberFormatter> m_formatter;
};
using OrvAudioUtilitiesPtr = std::shared_ptr<OrvAudioUtilities>;

// A dB value rounded to 5 decimal places, halves away from zero: tidies levels that
// arrive from OSC and from matrix editing.
double OrvRoundLevel(double value);
// True for a slice shorter than the shortest playable one (0.0499 s).
bool OrvAudioInvalidSliceDuration(double seconds);
