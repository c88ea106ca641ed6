/*
 * Holds an archived object as its class chain and a list of keyed values, and writes those values
 * back in list order. The kind stored with each value decides both how it reads as a QVariant and
 * which encode call writes it, so a captured integer is written as an integer again.
 */
#include "core/OrvArchivedObject.h"

#include "core/OrvKeyedArchiver.h"

std::shared_ptr<OrvArchivedObject> OrvArchivedObject::captureCurrentObject(OrvKeyedUnarchiver& coder)
{
    auto object = std::make_shared<OrvArchivedObject>();
    object->m_chain = coder.currentArchivedClassChain();
    // className() takes the first name of the chain, so an object without one must not get out.
    if (object->m_chain.isEmpty()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("no object is being decoded"));
        return nullptr;
    }
    object->m_values = coder.decodeAllValuesOfCurrentObject();
    // Values read before the error are dropped with the object, so a partial capture is never
    // written back.
    if (coder.hasError()) {
        return nullptr;
    }
    return object;
}

// The pointer leads into the vector: setObject may overwrite what it points to, or move it when a
// new key is added.
const OrvKeyedUnarchiver::StoredValue* OrvArchivedObject::valueForKey(const QString& key) const
{
    for (const auto& [name, value] : m_values) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

QVariant OrvArchivedObject::objectForKey(const QString& key) const
{
    const OrvKeyedUnarchiver::StoredValue* value = valueForKey(key);
    if (value == nullptr) {
        return {};
    }
    switch (value->kind) {
    case OrvKeyedUnarchiver::StoredValue::Boolean:
        return value->integer != 0;
    case OrvKeyedUnarchiver::StoredValue::Integer:
        return QVariant::fromValue<qlonglong>(value->integer);
    case OrvKeyedUnarchiver::StoredValue::Real:
        return value->real;
    case OrvKeyedUnarchiver::StoredValue::Object:
    case OrvKeyedUnarchiver::StoredValue::References:
        break;
    }
    // A list of references is also answered from here, as the list it was stored as.
    return value->object;
}

void OrvArchivedObject::setObject(const QVariant& object, const QString& key)
{
    OrvKeyedUnarchiver::StoredValue value;
    value.object = object;
    for (auto& [name, stored] : m_values) {
        if (name == key) {
            // The whole record is replaced in its old place, so the earlier kind and number do not
            // survive and the key order stays.
            stored = value;
            return;
        }
    }
    m_values.emplace_back(key, value);
}

void OrvArchivedObject::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    for (const auto& [key, value] : m_values) {
        switch (value.kind) {
        case OrvKeyedUnarchiver::StoredValue::Boolean:
            coder.encodeBool(value.integer != 0, key);
            break;
        case OrvKeyedUnarchiver::StoredValue::Integer:
            coder.encodeInt64(value.integer, key);
            break;
        case OrvKeyedUnarchiver::StoredValue::Real:
            coder.encodeDouble(value.real, key);
            break;
        case OrvKeyedUnarchiver::StoredValue::References:
            coder.encodeObjectReferences(value.object.toList(), key);
            break;
        case OrvKeyedUnarchiver::StoredValue::Object:
            // A cue's target is a reference, never the reason its target is written.
            if (key == QLatin1String("cueTarget")) {
                coder.encodeConditionalObject(value.object, key);
            } else {
                coder.encodeObject(value.object, key);
            }
            break;
        }
    }
}
