/*
 * Holds one audio object's identity, name, position, spread and colour, and carries them to and
 * from other forms. A table of getters and setters by key serves generic access, and updates from
 * an OSC dictionary go through it, writing only values that differ. The archive code writes and
 * reads the same fields, and the pasteboard functions wrap that archive. The typed accessors for
 * ID, name, position and spread each take the object's lock for one field and return a value, so
 * callers work on their own copies.
 */
#include "audio/spatial/OrvAudioObject.h"

#include "audio/patch/AudioLevelMatrix.h"
#include "audio/spatial/OrvCalibrationPoint.h"
#include "audio/spatial/OrvFilterLine.h"

#include "core/OrvEnvironment.h"
#include "core/OrvError.h"
#include "core/OrvGeometry.h"
#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvSettingsRecord.h"
#include "log/TLog.h"

#include <QHash>
#include <QUuid>

#include <functional>
#include <typeinfo>

namespace {

// One entry of the key table. Both functions go through the object's public accessors, so access
// by key follows the same locking and colour rules as direct calls.
struct ObjectProperty {
    std::function<QVariant(const OrvAudioObject&)> get;
    std::function<void(OrvAudioObject&, const QVariant&)> set;
};

QVariant pointValue(QPointF point) { return QVariant::fromValue(point); }

// The point a value stands for: a point, or a dictionary with "x" and "y" (a missing
// coordinate reads 0).
std::optional<QPointF> pointOfValue(const QVariant& value)
{
    // The type must match exactly. {"x": 3} gives (3, 0), while a string or a list gives none.
    if (value.metaType() == QMetaType::fromType<QPointF>()) {
        return value.toPointF();
    }
    if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = value.toMap();
        return QPointF(map.value(QStringLiteral("x")).toDouble(), map.value(QStringLiteral("y")).toDouble());
    }
    return std::nullopt;
}

const QHash<QString, ObjectProperty>& objectProperties()
{
    static const QHash<QString, ObjectProperty> table = [] {
        // Shared by the keys "color" and "colorName". An object without colour gives an invalid
        // value here, not the word "none" that the OSC dictionary uses.
        const ObjectProperty color{[](const OrvAudioObject& o) { return o.color().isEmpty() ? QVariant() : QVariant(o.color()); },
                                   [](OrvAudioObject& o, const QVariant& v) { o.setColor(v.toString()); }};
        return QHash<QString, ObjectProperty>{
            {QStringLiteral("uniqueID"),
             {[](const OrvAudioObject& o) { return QVariant(o.uniqueID()); }, [](OrvAudioObject& o, const QVariant& v) { o.setUniqueID(v.toString()); }}},
            {QStringLiteral("name"),
             {[](const OrvAudioObject& o) { return QVariant(o.name()); }, [](OrvAudioObject& o, const QVariant& v) { o.setName(v.toString()); }}},
            {QStringLiteral("position"),
             {[](const OrvAudioObject& o) { return pointValue(o.position()); },
              [](OrvAudioObject& o, const QVariant& v) {
                  // A value that is no point leaves the position as it was.
                  if (const auto point = pointOfValue(v)) {
                      o.setPosition(*point);
                  }
              }}},
            {QStringLiteral("spread"),
             {[](const OrvAudioObject& o) { return QVariant(o.spread()); }, [](OrvAudioObject& o, const QVariant& v) { o.setSpread(v.toDouble()); }}},
            {QStringLiteral("color"), color},
            {QStringLiteral("colorName"), color},
        };
    }();
    return table;
}

bool isNumber(const QVariant& v)
{
    // Lets values of different numeric types be compared by amount, so an integer 3 equals a
    // double 3.0.
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool OrvAudioObject::valuesAreEqual(const QVariant& a, const QVariant& b)
{
    if (isNumber(a) && isNumber(b)) {
        return a.toDouble() == b.toDouble();
    }
    // Points are sent to their own comparison because QPointF's == is fuzzy.
    if (a.metaType() == QMetaType::fromType<QPointF>() && b.metaType() == QMetaType::fromType<QPointF>()) {
        return OrvPointsAreIdentical(a.toPointF(), b.toPointF());
    }
    const auto x = orvObjectCast<AudioLevelMatrix>(a);
    const auto y = orvObjectCast<AudioLevelMatrix>(b);
    // The casts give null for anything but a matrix, so a matrix never equals another kind of
    // value. The same pointer counts as equal without comparing contents.
    if (x || y) {
        return x && y && (x == y || x->isEqual(*y));
    }
    // The validity check keeps an unset value apart from a set one, whatever the conversions of
    // QVariant's == would make of the pair.
    return a.isValid() == b.isValid() && a == b;
}

// A new object has a fresh ID and no valid position until one is set; reading from an archive
// relies on that ID when none was stored.
OrvAudioObject::OrvAudioObject() : m_uniqueID(newUniqueID()), m_position(OrvInvalidPoint) {}

OrvAudioObject::OrvAudioObject(QString uniqueID, QString name, QPointF position, double spread)
    : m_uniqueID(std::move(uniqueID)), m_name(std::move(name)), m_position(position), m_spread(spread)
{
}

OrvAudioObject::OrvAudioObject(const OrvAudioObject& other) : OrvCoding(other)
{
    // One lock spans all the fields, so no setter that takes it can change the source halfway
    // through the copy. The lock itself is not copied.
    const std::lock_guard lock(other.m_lock);
    m_uniqueID = other.m_uniqueID;
    m_name = other.m_name;
    m_position = other.m_position;
    m_spread = other.m_spread;
    m_color = other.m_color;
}

std::shared_ptr<OrvAudioObject> OrvAudioObject::create(const QString& name, QPointF position, double spread)
{
    return std::make_shared<OrvAudioObject>(newUniqueID(), name, position, spread);
}

// 36 characters in upper case with hyphens and no braces. IDs are compared as plain strings, so
// the case matters.
QString OrvAudioObject::newUniqueID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString OrvAudioObject::uniqueID() const
{
    const std::lock_guard lock(m_lock);
    return m_uniqueID;
}

void OrvAudioObject::setUniqueID(const QString& uniqueID)
{
    const std::lock_guard lock(m_lock);
    m_uniqueID = uniqueID;
}

QString OrvAudioObject::name() const
{
    const std::lock_guard lock(m_lock);
    return m_name;
}

void OrvAudioObject::setName(const QString& name)
{
    const std::lock_guard lock(m_lock);
    m_name = name;
}

QPointF OrvAudioObject::position() const
{
    const std::lock_guard lock(m_lock);
    return m_position;
}

void OrvAudioObject::setPosition(QPointF position)
{
    const std::lock_guard lock(m_lock);
    m_position = position;
}

double OrvAudioObject::spread() const
{
    const std::lock_guard lock(m_lock);
    return m_spread;
}

void OrvAudioObject::setSpread(double spread)
{
    const std::lock_guard lock(m_lock);
    m_spread = spread;
}

// Any case counts, so "None" and "NONE" also mean no colour.
bool OrvAudioObject::isNoColorName(const QString& name) { return name.toLower() == QStringLiteral("none"); }

// No colour has a single stored form, the empty string. Other names keep their case as given.
void OrvAudioObject::setColor(const QString& name) { m_color = isNoColorName(name) ? QString() : name; }

bool OrvAudioObject::audioAlgorithmPropertiesAreEqual(const OrvAudioObject& other) const
{
    // Name, colour and ID are left out: two objects at the same place with the same spread are
    // equal here even if they are different objects.
    return OrvPointsAreIdentical(position(), other.position()) && spread() == other.spread();
}

bool OrvAudioObject::hasEqualBaseFields(const OrvAudioObject& other) const
{
    // Each accessor returns a copy and releases its lock, so the locks of both objects are never
    // held together and two threads comparing in opposite directions cannot block each other.
    return uniqueID() == other.uniqueID() && name() == other.name() && audioAlgorithmPropertiesAreEqual(other) && m_color == other.m_color;
}

bool OrvAudioObject::isEqual(const OrvAudioObject& other) const
{
    if (&other == this) {
        return true;
    }
    // Comparing the exact types keeps equality symmetric: an object of a derived class never
    // equals a plain one, even with the same base fields.
    return typeid(*this) == typeid(other) && hasEqualBaseFields(other);
}

// Equal objects have equal IDs and so equal hashes. The hash changes with setUniqueID, so an
// object's ID must stay fixed while a hash container relies on it.
std::size_t OrvAudioObject::hash() const { return qHash(uniqueID()); }

QString OrvAudioObject::baseDescription(const QString& values) const
{
    // Read once, so that both coordinates belong to the same position.
    const QPointF p = position();
    // All the arguments are put in by one call, so a percent sign inside an ID or in values is not
    // taken for another placeholder.
    return QStringLiteral("<%1 %2 - position: {%3, %4}, %5>")
        .arg(classNameForCoder(), uniqueID(), QString::number(p.x(), 'f', 3), QString::number(p.y(), 'f', 3), values);
}

QString OrvAudioObject::description() const { return baseDescription(QStringLiteral("spread: %1").arg(spread(), 0, 'f', 3)); }

// --- OSC dictionary ---------------------------------------------------------------------------

QVariantMap OrvAudioObject::dictionaryForOSC() const
{
    const QPointF p = position();
    QVariantMap dictionary{{QStringLiteral("uniqueID"), uniqueID()},
                           {QStringLiteral("name"), name()},
                           {QStringLiteral("position"), QVariantMap{{QStringLiteral("x"), p.x()}, {QStringLiteral("y"), p.y()}}}};
    // Marks and lines carry neither: spread and colour play no part for them.
    if (typeid(*this) == typeid(OrvAudioObject)) {
        dictionary.insert(QStringLiteral("spread"), spread());
        dictionary.insert(QStringLiteral("colorName"), m_color.isEmpty() ? QStringLiteral("none") : m_color);
    }
    return dictionary;
}

bool OrvAudioObject::updatePropertiesWithOSCDictionary(QVariantMap dictionary)
{
    bool changed = false;
    // The map is walked in key order, so if both "color" and "colorName" are given, "colorName" is
    // applied last.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        QVariant given = it.value();
        if (it.key() == QStringLiteral("position")) {
            // Turned into a point first, so that a dictionary can be compared with the stored
            // QPointF. Unlike the table's setter, a value that is no point becomes (0, 0) here.
            given = pointValue(pointOfValue(given).value_or(QPointF(0.0, 0.0)));
        }
        if (!valuesAreEqual(valueForKey(it.key()), given)) {
            setValueForKey(given, it.key());
            changed = true;
        }
    }
    return changed;
}

// --- Access by key ----------------------------------------------------------------------------

void OrvAudioObject::logUndefinedKey(const char* operation, const QString& key) const
{
    TLog::error(QStringLiteral("ERROR: undefined key in %1")
                    .arg(QStringLiteral("%1: %2 '%3'").arg(classNameForCoder(), QString::fromLatin1(operation), key)));
}

QVariant OrvAudioObject::valueForKey(const QString& key) const
{
    const auto it = objectProperties().constFind(key);
    // An unknown key is logged and gives an invalid value, so callers go on without an exception.
    if (it == objectProperties().cend()) {
        logUndefinedKey("valueForUndefinedKey:", key);
        return {};
    }
    return it->get(*this);
}

void OrvAudioObject::setValueForKey(const QVariant& value, const QString& key)
{
    const auto it = objectProperties().constFind(key);
    if (it == objectProperties().cend()) {
        logUndefinedKey("setValue:forUndefinedKey:", key);
        return;
    }
    it->set(*this, value);
}

// --- Pasteboard ---------------------------------------------------------------------------------

QString OrvAudioObject::pasteboardType() { return OrvSettingsRecord::applicationIdentifier() + QStringLiteral(".audioObject"); }

QByteArray OrvAudioObject::pasteboardDataForType(const QString& type) const
{
    // While quitting, the pasteboard may outlive what the archive refers to.
    if (type != pasteboardType() || OrvEnvironment::objectForKey(QStringLiteral("applicationWillTerminate")).isValid()) {
        // Empty data is the answer both for a foreign type and during quitting.
        return {};
    }
    // The archive is made from a copy, so later changes to this object do not reach it. The const
    // cast is needed because the archiver's pointer type is not const, while encoding itself is a
    // const method.
    const std::shared_ptr<const OrvAudioObject> self = copy();
    return OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(std::const_pointer_cast<OrvAudioObject>(self))));
}

std::shared_ptr<OrvAudioObject> OrvAudioObject::objectFromPasteboardData(const QByteArray& data)
{
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    // Data that cannot be opened gives null, and so does a root object of another class through
    // the cast below. The error detail is not passed on.
    if (!unarchiver) {
        return nullptr;
    }
    return orvObjectCast<OrvAudioObject>(unarchiver->decodeRootObjectOfClasses(decodingClasses()));
}

// --- Archive -----------------------------------------------------------------------------------

QSet<QString> OrvAudioObject::valueClassesForCoder() { return {QStringLiteral("NSString"), QStringLiteral("NSNumber")}; }

QSet<QString> OrvAudioObject::decodingClasses()
{
    // The full list handed to the decoder: plain strings and numbers plus the object classes. A
    // class newly added to these archives has to join it.
    QSet<QString> classes = valueClassesForCoder();
    classes.unite(orvArchiveClasses<OrvAudioObject, OrvCalibrationPoint, OrvCalibrationData, OrvFilterLine, AudioLevelMatrix>());
    return classes;
}

void OrvAudioObject::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(uniqueID(), QStringLiteral("uniqueID"));
    coder.encodeObject(name(), QStringLiteral("name"));
    // Written as text, which point_from_string turns back into a point on reading.
    coder.encodeObject(string_from_point(position()), QStringLiteral("position"));
    coder.encodeDouble(spread(), QStringLiteral("spread"));
    // The key is left out for an object without colour, and the reader takes its absence as no
    // change to the colour.
    if (!m_color.isEmpty()) {
        coder.encodeObject(m_color, QStringLiteral("color"));
    }
}

void OrvAudioObject::readBaseKeysFromCoder(OrvKeyedUnarchiver& coder)
{
    // Gives none both for a missing key and for a value that is not a string, so the callers need
    // only one test.
    const auto text = [&coder](const QString& key) -> std::optional<QString> {
        if (!coder.containsValueForKey(key)) {
            return std::nullopt;
        }
        const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, key);
        return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
    };
    // Without a stored ID the object keeps the one it was constructed with.
    if (const auto id = text(QStringLiteral("uniqueID"))) {
        setUniqueID(*id);
    }
    if (const auto name = text(QStringLiteral("name"))) {
        setName(*name);
    }
    // Position and spread are set in every case, unlike the other fields: a missing spread becomes
    // 0, and a missing position is whatever point_from_string makes of no text.
    setPosition(point_from_string(text(QStringLiteral("position")).value_or(QString())));
    setSpread(coder.containsValueForKey(QStringLiteral("spread")) ? coder.decodeDouble(QStringLiteral("spread")) : 0.0);
    if (const auto color = text(QStringLiteral("color"))) {
        setColor(*color);
    }
}

std::shared_ptr<OrvAudioObject> OrvAudioObject::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto object = std::make_shared<OrvAudioObject>();
    object->readBaseKeysFromCoder(coder);
    // The error is checked once after all the keys, and a partly read object is dropped rather
    // than returned.
    return coder.hasError() ? nullptr : object;
}
