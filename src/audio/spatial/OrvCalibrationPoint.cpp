/*
 * Keeps the hand-set output levels of a mark, with its gravity and shadow, in a data object that
 * the mark owns and reaches through a locked pointer. Key lookups and remote updates fetch that
 * pointer and write through it, so the mark changes without being handed new data. Names that
 * don't belong to the data go on to the base class. Archives nest the data object inside the
 * mark's own, and decoding feeds the values back through the same setters that guard live edits.
 */
#include "audio/spatial/OrvCalibrationPoint.h"

#include "audio/spatial/OrvMapObjectSupport.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"

using namespace OrvMapObjectSupport;

namespace {
// These names serve the remote dictionary, the key lookups and the archive alike, so changing one
// also stops older archives from giving back that value.
const QString levelsKey = QStringLiteral("levels");
const QString gravityKey = QStringLiteral("gravity");
const QString shadowKey = QStringLiteral("shadow");

bool isDataKey(const QString& key) { return key == levelsKey || key == gravityKey || key == shadowKey; }
}  // namespace

// --- Calibration data ----------------------------------------------------------------------------

OrvCalibrationData::OrvCalibrationData() : m_levels(newOutputLevels()) {}

// The matrix is duplicated too, so editing the copy's cells leaves the original alone. The fields
// are written directly because they already passed the setters, and the new object needs no lock
// while no one else holds it.
std::shared_ptr<OrvCalibrationData> OrvCalibrationData::copy() const
{
    auto copied = std::make_shared<OrvCalibrationData>();
    copied->m_levels = copyOfOutputLevels(levels());
    copied->m_gravity = m_gravity;
    copied->m_shadow = m_shadow;
    return copied;
}

// The lock covers only the pointer. The caller gets the live matrix, and changes to its cells are
// not guarded here.
std::shared_ptr<AudioLevelMatrix> OrvCalibrationData::levels() const
{
    const std::lock_guard lock(m_lock);
    return m_levels;
}

void OrvCalibrationData::setLevels(const std::shared_ptr<AudioLevelMatrix>& levels)
{
    // A null keeps the present matrix, so a failed cast or decode can be passed straight in and
    // the data still has levels.
    if (!levels) {
        return;
    }
    const std::lock_guard lock(m_lock);
    m_levels = levels;
}

void OrvCalibrationData::setGravity(const QVariant& gravity)
{
    // The variant is stored as given, without clamping: with gravity at 1.0, setting 7 leaves 1.0,
    // not 5.
    if (isNumberWithin(gravity, 0.1, 5.0)) {
        m_gravity = gravity;
    }
}

void OrvCalibrationData::setShadow(const QVariant& shadow)
{
    if (isNumberWithin(shadow, 0.0, 90.0)) {
        m_shadow = shadow;
    }
}

void OrvCalibrationData::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(levels())), levelsKey);
    coder.encodeObject(m_gravity, gravityKey);
    coder.encodeObject(m_shadow, shadowKey);
}

// Starts from a default object, so a key absent from the archive keeps its default.
std::shared_ptr<OrvCalibrationData> OrvCalibrationData::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto data = std::make_shared<OrvCalibrationData>();
    if (coder.containsValueForKey(levelsKey)) {
        data->setLevels(coder.decodeObjectOfClass<AudioLevelMatrix>(levelsKey));
    }
    for (const QString& key : {gravityKey, shadowKey}) {
        if (coder.containsValueForKey(key)) {
            // Only a number is accepted here, and the setters check its range again: an archived
            // shadow of 120 is ignored and the default 0 stays.
            const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSNumber")}, key);
            key == gravityKey ? data->setGravity(value) : data->setShadow(value);
        }
    }
    // Checked once at the end, so an error in an earlier key also discards the whole object.
    return coder.hasError() ? nullptr : data;
}

// --- Calibration mark ------------------------------------------------------------------------------

OrvCalibrationPoint::OrvCalibrationPoint() : m_data(std::make_shared<OrvCalibrationData>()) {}

// Copying the data keeps two marks from sharing one matrix. The new mark gets its own mutex, since
// a mutex can't be copied.
OrvCalibrationPoint::OrvCalibrationPoint(const OrvCalibrationPoint& other) : OrvAudioObject(other), m_data(other.calibrationData()->copy()) {}

OrvCalibrationDataPtr OrvCalibrationPoint::calibrationData() const
{
    const std::lock_guard lock(m_dataLock);
    return m_data;
}

// Pointers fetched earlier from calibrationData() still refer to the old data afterwards, so
// changes made through them no longer reach the mark.
void OrvCalibrationPoint::setCalibrationData(const OrvCalibrationDataPtr& data)
{
    if (!data) {
        return;
    }
    // Copied before locking, so the mark's lock is not held while the matrix is duplicated and the
    // data's own lock is taken.
    OrvCalibrationDataPtr copied = data->copy();
    const std::lock_guard lock(m_dataLock);
    m_data = std::move(copied);
}

// A mark at (10, 20) and an object at (13, 16) give (3, -4).
QPointF OrvCalibrationPoint::vectorToPoint(const OrvAudioObject& other) const { return other.position() - position(); }

bool OrvCalibrationPoint::isEqual(const OrvAudioObject& other) const
{
    if (!OrvAudioObject::isEqual(other)) {
        return false;
    }
    const OrvCalibrationDataPtr mine = calibrationData();
    // The cast is valid because the base comparison has already required exactly the same class.
    const OrvCalibrationDataPtr theirs = static_cast<const OrvCalibrationPoint&>(other).calibrationData();
    // Data objects compare by identity, so two marks with separate but alike data need this field
    // by field comparison. The pointer test settles a mark compared with itself.
    return mine == theirs || (levelsHaveSameVolumes(mine->levels(), theirs->levels()) && valuesAreEqual(mine->gravity(), theirs->gravity()) &&
                              valuesAreEqual(mine->shadow(), theirs->shadow()));
}

QString OrvCalibrationPoint::description() const
{
    const OrvCalibrationDataPtr data = calibrationData();
    return baseDescription(QStringLiteral("gravity: %1, shadow: %2")
                               .arg(data->gravity().toDouble(), 0, 'f', 3)
                               .arg(data->shadow().toDouble(), 0, 'f', 3));
}

QVariantMap OrvCalibrationPoint::dictionaryForOSC() const
{
    QVariantMap dictionary = OrvAudioObject::dictionaryForOSC();
    const OrvCalibrationDataPtr data = calibrationData();
    const std::shared_ptr<AudioLevelMatrix> levels = data->levels();
    // Decibels need the workspace's level scale; without it there is nothing to show.
    dictionary.insert(levelsKey, levels && levels->utilities() ? levels->sliderLevelsForOscWithColumns(129, false) : QVariantList());
    dictionary.insert(gravityKey, data->gravity());
    dictionary.insert(shadowKey, data->shadow());
    return dictionary;
}

bool OrvCalibrationPoint::updatePropertiesWithOSCDictionary(QVariantMap dictionary)
{
    if (dictionary.contains(levelsKey)) {
        if (const auto given = orvObjectCast<AudioLevelMatrix>(dictionary.value(levelsKey))) {
            // Written into the existing matrix instead of replacing it, so anyone already holding
            // that matrix sees the new levels.
            calibrationData()->levels()->setInitialLevelsFromLevels(*given);
        } else {
            // Removed before the base update, which would otherwise try to set it. This includes a
            // list of decibel values such as dictionaryForOSC() gives out.
            dictionary.remove(levelsKey);
        }
    }
    return OrvAudioObject::updatePropertiesWithOSCDictionary(dictionary);
}

QVariant OrvCalibrationPoint::valueForKey(const QString& key) const
{
    if (!isDataKey(key)) {
        return OrvAudioObject::valueForKey(key);
    }
    const OrvCalibrationDataPtr data = calibrationData();
    if (key == levelsKey) {
        return QVariant::fromValue(OrvCodingPtr(data->levels()));
    }
    return key == gravityKey ? data->gravity() : data->shadow();
}

void OrvCalibrationPoint::setValueForKey(const QVariant& value, const QString& key)
{
    if (!isDataKey(key)) {
        OrvAudioObject::setValueForKey(value, key);
        return;
    }
    const OrvCalibrationDataPtr data = calibrationData();
    if (key == levelsKey) {
        // A value that is not a matrix casts to null, which setLevels() ignores.
        data->setLevels(orvObjectCast<AudioLevelMatrix>(value));
    } else {
        key == gravityKey ? data->setGravity(value) : data->setShadow(value);
    }
}

void OrvCalibrationPoint::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    OrvAudioObject::encodeWithCoder(coder);
    coder.encodeObject(QVariant::fromValue(OrvCodingPtr(calibrationData())), QStringLiteral("calibrationData"));
}

std::shared_ptr<OrvCalibrationPoint> OrvCalibrationPoint::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto mark = std::make_shared<OrvCalibrationPoint>();
    mark->readBaseKeysFromCoder(coder);
    if (coder.containsValueForKey(QStringLiteral("calibrationData"))) {
        // The mark stores a copy of the decoded data. If decoding gave null, the default data from
        // the constructor stays.
        mark->setCalibrationData(coder.decodeObjectOfClass<OrvCalibrationData>(QStringLiteral("calibrationData")));
    }
    return coder.hasError() ? nullptr : mark;
}
