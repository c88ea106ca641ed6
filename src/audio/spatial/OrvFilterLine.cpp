/*
 * Holds a filter line's per-output attenuation matrix, its angle and its width, and moves them
 * between the map, remote clients and archives. Remote clients deal in pass or stop flags, which
 * are turned into a level matrix before the base class applies the update. Key lookups and
 * decoding go through the same setters, which ignore unusable values. A lock guards the matrix
 * pointer, while angle and width are plain members without one.
 */
#include "audio/spatial/OrvFilterLine.h"

#include "audio/spatial/OrvMapObjectSupport.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

#include <limits>

using namespace OrvMapObjectSupport;

namespace {
const QString levelsKey = QStringLiteral("attenuationLevels");
// Used only in remote dictionaries: it is neither archived nor a name that valueForKey() answers
// itself.
const QString passthroughsKey = QStringLiteral("passthroughs");
const QString angleKey = QStringLiteral("angle");
const QString widthKey = QStringLiteral("width");
}  // namespace

OrvFilterLine::OrvFilterLine() : m_attenuationLevels(newOutputLevels()) {}

// The line gets its own matrix, so changing outputs on the copy leaves the original's filter as it
// was.
OrvFilterLine::OrvFilterLine(const OrvFilterLine& other)
    : OrvAudioObject(other), m_attenuationLevels(copyOfOutputLevels(other.attenuationLevels())), m_angle(other.m_angle), m_width(other.m_width)
{
}

std::shared_ptr<AudioLevelMatrix> OrvFilterLine::attenuationLevels() const
{
    const std::lock_guard lock(m_levelsLock);
    return m_attenuationLevels;
}

// Keeps the given matrix itself, not a copy, so later changes to its cells by the caller show in
// the line. A null leaves the present matrix in place.
void OrvFilterLine::setAttenuationLevels(const std::shared_ptr<AudioLevelMatrix>& levels)
{
    if (!levels) {
        return;
    }
    const std::lock_guard lock(m_levelsLock);
    m_attenuationLevels = levels;
}

void OrvFilterLine::setAngle(const QVariant& angle)
{
    // Angles are not wrapped: 270 is ignored and does not become -90.
    if (isNumberWithin(angle, -180.0, 180.0)) {
        m_angle = angle;
    }
}

void OrvFilterLine::setWidth(const QVariant& width)
{
    // The largest finite double as the upper limit is what shuts out infinity.
    if (isNumberWithin(width, 0.0, std::numeric_limits<double>::max())) {
        m_width = width;
    }
}

bool OrvFilterLine::isEqual(const OrvAudioObject& other) const
{
    if (!OrvAudioObject::isEqual(other)) {
        return false;
    }
    // Valid only after the base comparison, which requires exactly the same class.
    const auto& line = static_cast<const OrvFilterLine&>(other);
    return &line == this || (levelsHaveSameVolumes(attenuationLevels(), line.attenuationLevels()) && valuesAreEqual(m_angle, line.m_angle) &&
                             valuesAreEqual(m_width, line.m_width));
}

QString OrvFilterLine::description() const
{
    return baseDescription(QStringLiteral("width: %1, angle: %2").arg(m_width.toDouble(), 0, 'f', 3).arg(m_angle.toDouble(), 0, 'f', 3));
}

QVariantMap OrvFilterLine::dictionaryForOSC() const
{
    QVariantMap dictionary = OrvAudioObject::dictionaryForOSC();
    dictionary.insert(passthroughsKey, attenuationLevels()->filterPassthroughsForOscWithColumns(128));
    dictionary.insert(angleKey, m_angle);
    dictionary.insert(widthKey, m_width);
    return dictionary;
}

// Works on its own copy of the dictionary, so rewriting the keys doesn't touch the caller's.
bool OrvFilterLine::updatePropertiesWithOSCDictionary(QVariantMap dictionary)
{
    if (dictionary.contains(passthroughsKey)) {
        const auto levels = AudioLevelMatrix::levelsFromOscFilterPassthroughs(dictionary.value(passthroughsKey).toList());
        // Replaces any matrix the client sent under this name, so the flags win when both are
        // given.
        dictionary.insert(levelsKey, QVariant::fromValue(OrvCodingPtr(levels)));
    } else {
        // Without flags, a matrix sent directly is dropped, and the update leaves the levels
        // alone.
        dictionary.remove(levelsKey);
    }
    // Removed once translated, because no field answers to this name and the base class would
    // treat it as an undefined key.
    dictionary.remove(passthroughsKey);
    return OrvAudioObject::updatePropertiesWithOSCDictionary(dictionary);
}

QVariant OrvFilterLine::valueForKey(const QString& key) const
{
    if (key == levelsKey) {
        return QVariant::fromValue(OrvCodingPtr(attenuationLevels()));
    }
    if (key == angleKey) {
        return m_angle;
    }
    return key == widthKey ? m_width : OrvAudioObject::valueForKey(key);
}

void OrvFilterLine::setValueForKey(const QVariant& value, const QString& key)
{
    if (key == levelsKey) {
        // A value of another type casts to null and is ignored.
        setAttenuationLevels(orvObjectCast<AudioLevelMatrix>(value));
    } else if (key == angleKey) {
        setAngle(value);
    } else if (key == widthKey) {
        setWidth(value);
    } else {
        OrvAudioObject::setValueForKey(value, key);
    }
}

void OrvFilterLine::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    OrvAudioObject::encodeWithCoder(coder);
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(attenuationLevels())), levelsKey);
    coder.encodeObject(m_angle, angleKey);
    coder.encodeObject(m_width, widthKey);
}

// Keys missing from the archive keep the constructor's defaults, and numbers are checked again by
// the setters: an archived width of -5 leaves 200. A coder error at any step gives null instead of
// a partly read line.
std::shared_ptr<OrvFilterLine> OrvFilterLine::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto line = std::make_shared<OrvFilterLine>();
    line->readBaseKeysFromCoder(coder);
    if (coder.containsValueForKey(levelsKey)) {
        line->setAttenuationLevels(coder.decodeObjectOfClass<AudioLevelMatrix>(levelsKey));
    }
    for (const QString& key : {angleKey, widthKey}) {
        if (coder.containsValueForKey(key)) {
            const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSNumber")}, key);
            key == angleKey ? line->setAngle(value) : line->setWidth(value);
        }
    }
    return coder.hasError() ? nullptr : line;
}
