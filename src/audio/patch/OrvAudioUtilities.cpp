/*
 * Converts levels between decibels, linear gain, fader position and text, with the minimum volume
 * as the common meaning of silence. Decibels are the hub: the fader and gain conversions are
 * chained through them, and text is parsed to decibels before it becomes a gain. The conversions
 * share the minimum and maximum settings, while the text methods also share a formatter that is
 * built on first use. Only the two settings are archived.
 */
#include "audio/patch/OrvAudioUtilities.h"

#include "core/OrvDescription.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <algorithm>
#include <cmath>

namespace {

const QString minVolumeDbKey = QStringLiteral("minVolumeDb");
const QString maxAbsoluteDbKey = QStringLiteral("maxAbsoluteDb");

// The curve of the lower part of an absolute fader.
constexpr double faderCurve = 55.0;

// "-0" and "+0" are no way to show unity.
QString withoutSignedZero(const QString& text)
{
    if (text == QStringLiteral("-0") || text == QStringLiteral("+0")) {
        return QStringLiteral("0");
    }
    return text;
}

// Negative zero compares equal to 0.0, so the test catches it and returns the positive one.
double withoutNegativeZero(double value) { return value == 0.0 ? 0.0 : value; }

}  // namespace

void OrvAudioUtilities::setMinVolumeDb(double db)
{
    // NaN needs its own test: std::max(db, floor) would return it, because every comparison with
    // NaN is false.
    m_minVolumeDb = std::isnan(db) ? minimumVolumeFloorDb : std::max(db, minimumVolumeFloorDb);
}

double OrvAudioUtilities::minVolumeLinear() const
{
    return std::pow(10.0, m_minVolumeDb / 20.0);
}

double OrvAudioUtilities::dbToLinear(double db) const
{
    if (std::isnan(db)) {
        return 0.0;
    }
    const double gain = std::pow(10.0, db / 20.0);
    const double floor = minVolumeLinear();
    if (gain < floor) {
        return 0.0;
    }
    // Just above the minimum the gain ramps up from 0, so silence joins the scale
    // without a step.
    if (gain < 1.1 * floor) {
        // The factor 11 makes the ramp meet the plain gain at its upper end: 0.1 * floor * 11 is
        // 1.1 * floor. With a minimum of -60 dB the floor is 0.001, and a gain of 0.00105 becomes
        // 0.00055.
        return (gain - floor) * 11.0;
    }
    return gain;
}

double OrvAudioUtilities::linearToDb(double gain) const
{
    // Written as a negation so that NaN lands here too, along with zero and negative gains, for
    // which there is no logarithm.
    if (!(gain > 0.0)) {
        return m_minVolumeDb;
    }
    return std::max(m_minVolumeDb, 20.0 * std::log10(gain));
}

double OrvAudioUtilities::sliderToDb(double position, bool absolute) const
{
    const double m = m_minVolumeDb;
    if (!absolute) {
        // With a minimum of -60 dB, -0.5 gives -30 dB and +0.5 gives +30 dB. Positions outside -1
        // to 1 are not clamped.
        return position * -m;
    }
    if (position <= 0.0) {
        return m;
    }
    if (position <= 1.0) {
        // b is the curve's value at the minimum, so position 0 gives the minimum and position 1
        // gives log10(1), which is 0 dB. For -60 dB b is about 0.081, and position 0.5 gives about
        // -14.7 dB.
        const double b = std::pow(10.0, m / faderCurve);
        return std::max(m, faderCurve * std::log10(b + (1.0 - b) * position));
    }
    // The top quarter of the fader spans 0 dB to the maximum: with 12 dB, 1.125 gives 6 dB, and
    // anything past 1.25 stays at 12 dB.
    return std::min(m_maxAbsoluteDb, 4.0 * (position - 1.0) * m_maxAbsoluteDb);
}

double OrvAudioUtilities::dbToSlider(double db, bool absolute) const
{
    const double m = m_minVolumeDb;
    if (!absolute) {
        return db <= m ? -1.0 : db / -m;
    }
    if (db <= m) {
        return 0.0;
    }
    if (db <= 0.0) {
        const double b = std::pow(10.0, m / faderCurve);
        // Solves the curve in sliderToDb for the position, so both must use the same b and
        // faderCurve. About -14.7 dB leads back to 0.5 for a minimum of -60 dB.
        return std::max(0.0, (std::pow(10.0, db / faderCurve) - b) / (1.0 - b));
    }
    // With a maximum of 0 dB the division gives infinity for a boost, and the cap turns that into
    // 1.25.
    return std::min(1.25, 1.0 + 0.25 * db / m_maxAbsoluteDb);
}

double OrvAudioUtilities::sliderToLinear(double position, bool absolute) const
{
    // A fader at the bottom gives exactly 0, not a tiny gain: its level is the minimum, whose gain
    // equals the floor in dbToLinear.
    return dbToLinear(sliderToDb(position, absolute));
}

double OrvAudioUtilities::linearToSlider(double gain, bool absolute) const
{
    return dbToSlider(linearToDb(gain), absolute);
}

QString OrvAudioUtilities::objectValueForDbLevel(double db) const
{
    // The small tolerance lets a level that conversions have shifted slightly still show as
    // silence, or below as unity.
    if (db <= m_minVolumeDb + 0.001) {
        return QString(QLatin1String(""));
    }
    if (std::fabs(db) <= 0.001) {
        return QStringLiteral("0");
    }
    const QString text = formatter().stringFromNumber(db);
    const QString point = formatter().locale().decimalPoint();
    // A formatter set to keep one fraction digit and no integer digit writes 0.04 as "+.0"; the
    // default one drops the zero and leaves "+0" to withoutSignedZero.
    if (text == QStringLiteral("+") + point + u'0' || text == QStringLiteral("-") + point + u'0') {
        return QStringLiteral("0");
    }
    return withoutSignedZero(text);
}

double OrvAudioUtilities::dbLevelForObjectValue(const QVariant& value) const
{
    if (!value.isValid() || value.isNull()) {
        return m_minVolumeDb;
    }
    if (OrvDescription::isNumber(value)) {
        const double number = value.toDouble();
        // A number that is no number has no level: it reads as silence.
        return std::isnan(number) ? m_minVolumeDb : withoutNegativeZero(std::max(m_minVolumeDb, number));
    }
    switch (value.metaType().id()) {
    case QMetaType::QString: {
        // Stray spaces around typed text are no reason to read it as a cut.
        QString text = value.toString().trimmed();
        if (text.isEmpty() || text.compare(QStringLiteral("-INF"), Qt::CaseInsensitive) == 0 ||
            text == formatter().negativeInfinitySymbol()) {
            return m_minVolumeDb;
        }
        // The sign is added before parsing: "6" becomes "-6", while "+3" stays a boost. A typed
        // "0" becomes "-0", which is why the result goes through withoutNegativeZero.
        if (!text.startsWith(u'+') && !text.startsWith(u'-')) {
            text.prepend(u'-');
        }
        const std::optional<double> parsed = formatter().numberFromString(text);
        if (!parsed) {
            return m_minVolumeDb;
        }
        double db = std::isnan(*parsed) ? 0.0 : *parsed;
        if (db > 0.0 && !text.startsWith(u'+')) {
            db = -db;
        }
        return withoutNegativeZero(db);
    }
    default:
        return m_minVolumeDb;
    }
}

double OrvAudioUtilities::levelForObjectValue(const QVariant& value) const
{
    return dbToLinear(dbLevelForObjectValue(value));
}

QString OrvAudioUtilities::stringFromNumber(double number) const
{
    return withoutSignedZero(formatter().stringFromNumber(number));
}

QString OrvAudioUtilities::positiveInfinitySymbol() const
{
    return formatter().positiveInfinitySymbol();
}

QString OrvAudioUtilities::negativeInfinitySymbol() const
{
    return formatter().negativeInfinitySymbol();
}

// The default locale is read once, on first use; a later change of it does not reach an existing
// formatter. Callers get the stored object itself, so what they change stays changed. With no
// minimum of integer digits, -0.5 is written without its leading zero.
OrvNumberFormatter& OrvAudioUtilities::formatter() const
{
    if (!m_formatter) {
        OrvNumberFormatter levels;
        levels.setLocale(QLocale());
        levels.setRoundingMode(OrvNumberFormatter::RoundingMode::HalfUp);
        levels.setAllowsFloats(true);
        levels.setPositivePrefix(QStringLiteral("+"));
        levels.setNegativePrefix(QStringLiteral("-"));
        levels.setMinimumIntegerDigits(0);
        levels.setMaximumFractionDigits(1);
        levels.setPositiveInfinitySymbol(QString(QLatin1String("")));
        levels.setNegativeInfinitySymbol(QString(QLatin1String("")));
        m_formatter = levels;
    }
    return *m_formatter;
}

std::shared_ptr<OrvAudioUtilities> OrvAudioUtilities::copy() const
{
    auto copied = std::make_shared<OrvAudioUtilities>();
    copied->setMinVolumeDb(m_minVolumeDb);
    copied->m_maxAbsoluteDb = m_maxAbsoluteDb;
    // Calling formatter() builds this object's own formatter if it has none yet, so copying can
    // write to the source and belongs to the main thread as well.
    copied->m_formatter = formatter();
    return copied;
}

QString OrvAudioUtilities::archiveClassName()
{
    return QStringLiteral("OrvAudioUtilities");
}

void OrvAudioUtilities::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeDouble(m_minVolumeDb, minVolumeDbKey);
    coder.encodeDouble(m_maxAbsoluteDb, maxAbsoluteDbKey);
}

std::shared_ptr<OrvAudioUtilities> OrvAudioUtilities::initWithCoder(OrvKeyedUnarchiver& coder)
{
    const double minimum = coder.decodeDouble(minVolumeDbKey);
    const double maximum = coder.decodeDouble(maxAbsoluteDbKey);
    // One check after both reads covers a failure in either.
    if (coder.hasError()) {
        return nullptr;
    }
    auto utilities = std::make_shared<OrvAudioUtilities>();
    // A minimum below the floor, or one that is no number, would let silence read as a
    // level and turn gains into noise; an infinite or negative maximum would break the
    // top of every fader.
    utilities->setMinVolumeDb(std::isinf(minimum) && minimum > 0 ? minimumVolumeFloorDb : minimum);
    utilities->m_maxAbsoluteDb = std::isfinite(maximum) ? std::max(0.0, maximum) : 12.0;
    return utilities;
}

double OrvRoundLevel(double value)
{
    return std::round(value * 100000.0) / 100000.0;
}

bool OrvAudioInvalidSliceDuration(double seconds)
{
    // The comparison is strict: 0.0499 itself is long enough.
    return seconds < 0.0499;
}
