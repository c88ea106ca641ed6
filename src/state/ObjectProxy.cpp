#include "state/ObjectProxy.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateException.h"
#include "state/StateValue.h"

std::shared_ptr<ObjectProxy> ObjectProxy::proxyForObject(const StateSource* object)
{
    if (object == nullptr) {
        return nullptr;
    }
    auto proxy = std::make_shared<ObjectProxy>();
    proxy->m_className = object->stateClassName();
    proxy->m_uniqueID = object->uniqueID();
    return proxy;
}

std::shared_ptr<ObjectProxy> ObjectProxy::proxyForStateChange(const StateChange* change)
{
    if (change == nullptr) {
        return nullptr;
    }
    auto proxy = std::make_shared<ObjectProxy>();
    proxy->m_className = change->objectClassName();
    proxy->m_uniqueID = change->objectID();
    proxy->m_state = change->state().value_or(QVariantMap());
    return proxy;
}

QVariant ObjectProxy::valueForStateKey(const QString& key) const
{
    return m_state.value(key);
}

void ObjectProxy::setProxyValue(const QVariant& value, const QString& key)
{
    if (!value.isValid()) {
        m_state.remove(key);
    } else {
        m_state.insert(key, value);
    }
}

const QStringList* ObjectProxy::stringListForKey(const QString& key) const
{
    const auto it = m_state.constFind(key);
    if (it == m_state.cend() || it->metaType().id() != QMetaType::QStringList) {
        return nullptr;
    }
    return static_cast<const QStringList*>(it->constData());
}

QStringList* ObjectProxy::editableStringListForKey(const QString& key)
{
    if (stringListForKey(key) == nullptr) {
        return nullptr;
    }
    return static_cast<QStringList*>(m_state.find(key)->data());
}

StateSourcePtr ObjectProxy::unlinkedCopyOfObject() const
{
    return StateSourceRegistry::createObject(m_className, m_state);
}

void ObjectProxy::applyStateToSource(StateSource* source) const
{
    if (source == nullptr) {
        return;
    }
    for (const QString& key : source->stateKeys()) {
        source->setValueForStateKey(m_state.value(key), key);
    }
}

QString ObjectProxy::description() const
{
    return QStringLiteral("<ObjectProxy %1: %2 '%3'>")
        .arg(QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16), m_uniqueID, m_className);
}

QSet<QString> ObjectProxy::decodingClasses()
{
    QSet<QString> allowed = orvArchiveClasses<ObjectProxy>();
    allowed.unite(StateValue::allowedClasses());
    return allowed;
}

void ObjectProxy::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(m_className.isNull() ? QVariant() : QVariant(m_className), QStringLiteral("className"));
    coder.encodeObject(m_uniqueID.isNull() ? QVariant() : QVariant(m_uniqueID), QStringLiteral("uniqueID"));
    if (m_keysToPrune) {
        QVariantMap pruned = m_state;
        for (const QString& key : *m_keysToPrune) {
            pruned.remove(key);
        }
        coder.encodeObject(pruned, QStringLiteral("state"));
    } else {
        coder.encodeObject(m_state, QStringLiteral("state"));
    }
}

std::shared_ptr<ObjectProxy> ObjectProxy::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto proxy = std::make_shared<ObjectProxy>();
    const QSet<QString> text{QStringLiteral("NSString")};
    const QVariant className = coder.decodeObjectOfClasses(text, QStringLiteral("className"));
    const QVariant uniqueID = coder.decodeObjectOfClasses(text, QStringLiteral("uniqueID"));
    QSet<QString> dictionary = StateValue::allowedClasses();
    dictionary.insert(QStringLiteral("NSDictionary"));
    const QVariant state = coder.decodeObjectOfClasses(dictionary, QStringLiteral("state"));
    if (state.isValid() && state.metaType() != QMetaType::fromType<QVariantMap>()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("the state of an object proxy is not a dictionary"));
    }
    if (coder.hasError()) {
        return nullptr;
    }
    proxy->m_className = className.isValid() ? className.toString() : QString();
    proxy->m_uniqueID = uniqueID.isValid() ? uniqueID.toString() : QString();
    proxy->m_state = state.toMap();
    return proxy;
}

std::shared_ptr<ObjectProxy> ObjectProxy::proxyFromEncodedData(const QByteArray& data)
{
    if (data.isEmpty()) {
        return nullptr;
    }
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (unarchiver) {
        const QVariant root = unarchiver->decodeRootObjectOfClasses(decodingClasses());
        if (std::shared_ptr<ObjectProxy> proxy = orvObjectCast<ObjectProxy>(root); proxy && !unarchiver->hasError()) {
            return proxy;
        }
        if (!unarchiver->hasError()) {
            unarchiver->failWithError(OrvKeyedUnarchiver::UnexpectedClass, QStringLiteral("the archive's root is not an object proxy"));
        }
        failure = *unarchiver->error();
    }
    throw StateException(StateException::decodingErrorName(), QStringLiteral("Unable to decode proxy state data."), failure);
}

StateSourcePtr ObjectProxy::unlinkedCopyOfObjectFromEncodedObjectData(const QByteArray& data)
{
    const std::shared_ptr<ObjectProxy> proxy = proxyFromEncodedData(data);
    return proxy ? proxy->unlinkedCopyOfObject() : nullptr;
}
