#include "audio/spatial/OrvAudioObject.h"

#include "remote/TovraOSCAddressPattern.h"

#include <QUuid>

OrvAudioObject::OrvAudioObject(QString uniqueID, QString name, QPointF position, double spread)
    : m_uniqueID(std::move(uniqueID)), m_name(std::move(name)), m_position(position)
{
    setSpread(spread);
}

std::shared_ptr<OrvAudioObject> OrvAudioObject::create(const QString& name, QPointF position, double spread)
{
    return std::make_shared<OrvAudioObject>(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, position, spread);
}

bool OrvAudioObject::audioAlgorithmPropertiesAreEqual(const OrvAudioObject& other) const
{
    return m_position == other.m_position && m_spread == other.m_spread;
}

bool OrvAudioObject::isEqual(const OrvAudioObject& other) const
{
    return m_uniqueID == other.m_uniqueID && m_name == other.m_name && m_colorName == other.m_colorName && audioAlgorithmPropertiesAreEqual(other);
}

bool OrvAudioObject::isNoColorName(const QString& name)
{
    return name == QStringLiteral("none") || name == QStringLiteral("None") || name == QStringLiteral("NONE");
}

void OrvAudioObject::setColorName(const QString& name) { m_colorName = isNoColorName(name) ? QString() : name; }

QVariantMap OrvAudioObject::dictionaryForOSC() const
{
    return {{QStringLiteral("uniqueID"), m_uniqueID},
            {QStringLiteral("name"), m_name},
            {QStringLiteral("position"), QVariantMap{{QStringLiteral("x"), m_position.x()}, {QStringLiteral("y"), m_position.y()}}},
            {QStringLiteral("spread"), m_spread},
            {QStringLiteral("colorName"), m_colorName.isEmpty() ? QStringLiteral("none") : m_colorName}};
}

OrvAudioObjectPtr AudioObjectCollection::audioObjectAtIndex(qsizetype index) const
{
    return index >= 0 && index < m_objects.size() ? m_objects.at(index) : nullptr;
}

qsizetype AudioObjectCollection::indexOfAudioObject(const OrvAudioObject* object) const
{
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        if (m_objects.at(i).get() == object) {
            return i;
        }
    }
    return notFound;
}

OrvAudioObjectPtr AudioObjectCollection::audioObjectWithUniqueID(const QString& uniqueID) const
{
    for (const OrvAudioObjectPtr& object : m_objects) {
        if (object->uniqueID() == uniqueID) {
            return object;
        }
    }
    return nullptr;
}

QSet<QString> AudioObjectCollection::uniqueIDsForAllObjects() const
{
    QSet<QString> ids;
    for (const OrvAudioObjectPtr& object : m_objects) {
        ids.insert(object->uniqueID());
    }
    return ids;
}

QStringList AudioObjectCollection::orderedUniqueIDsForAllObjects() const
{
    QStringList ids;
    for (const OrvAudioObjectPtr& object : m_objects) {
        ids.append(object->uniqueID());
    }
    return ids;
}

void AudioObjectCollection::addAudioObject(const OrvAudioObjectPtr& object)
{
    if (object) {
        m_objects.append(object);
    }
}

bool AudioObjectCollection::replaceAudioObjectWithObject(const OrvAudioObjectPtr& object)
{
    for (OrvAudioObjectPtr& listed : m_objects) {
        if (object && listed->uniqueID() == object->uniqueID()) {
            listed = object;
            return true;
        }
    }
    return false;
}

QStringList AudioObjectCollection::namesForAllObjects() const
{
    QStringList names;
    for (const OrvAudioObjectPtr& object : m_objects) {
        names.append(object->name());
    }
    return names;
}

QList<OrvAudioObjectPtr> AudioObjectCollection::objectsWithNamesMatchingOSCPattern(const QString& pattern) const
{
    QList<OrvAudioObjectPtr> matching;
    const std::optional<OrvOSCPattern> compiled = TovraOSCAddressPattern::patternFromOSCPattern(pattern.toLower());
    if (!compiled) {
        return matching;
    }
    for (const OrvAudioObjectPtr& object : m_objects) {
        if (compiled->matches(object->name().toLower())) {
            matching.append(object);
        }
    }
    return matching;
}

QVariantList AudioObjectCollection::audioObjectsForOSC() const
{
    QVariantList objects;
    for (const OrvAudioObjectPtr& object : m_objects) {
        objects.append(object->dictionaryForOSC());
    }
    return objects;
}

std::shared_ptr<AudioObjectCollection> AudioObjectCollection::copy() const
{
    QList<OrvAudioObjectPtr> copies;
    for (const OrvAudioObjectPtr& object : m_objects) {
        copies.append(object->copy());
    }
    return std::make_shared<AudioObjectCollection>(copies);
}

std::shared_ptr<AudioObjectCollection> AudioObjectCollection::copyWithNewUniqueIDs() const
{
    auto copies = copy();
    for (const OrvAudioObjectPtr& object : copies->m_objects) {
        object->setUniqueID(OrvAudioObject::create(QString())->uniqueID());
    }
    return copies;
}

bool AudioObjectCollection::isEqual(const AudioObjectCollection& other) const
{
    if (m_objects.size() != other.m_objects.size()) {
        return false;
    }
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        if (!m_objects.at(i)->isEqual(*other.m_objects.at(i))) {
            return false;
        }
    }
    return true;
}
