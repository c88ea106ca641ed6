#include "state/ObjectProxy.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateException.h"
#include "state/StateValue.h"

#include <QHash>

#include <algorithm>
#include <mutex>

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

namespace {

// The key list last stored for each class: a proxy whose keys are the same takes it
// instead of a list of its own.
QStringList sharedKeyList(const QString& className, const QStringList& keys)
{
    static std::mutex mutex;
    static QHash<QString, QStringList> lists;
    std::lock_guard lock(mutex);
    const auto it = lists.constFind(className);
    if (it != lists.cend() && it->size() == keys.size()) {
        bool same = true;
        for (qsizetype i = 0; same && i < keys.size(); ++i) {
            same = StateValue::isSameText(it->at(i), keys.at(i));
        }
        if (same) {
            return *it;
        }
    }
    lists.insert(className, keys);
    return keys;
}

}  // namespace

std::shared_ptr<ObjectProxy> ObjectProxy::proxyForStateChange(const StateChange* change)
{
    if (change == nullptr) {
        return nullptr;
    }
    auto proxy = std::make_shared<ObjectProxy>();
    proxy->m_className = change->objectClassName();
    proxy->m_uniqueID = change->objectID();
    proxy->setState(change->state().value_or(QVariantMap()));
    return proxy;
}

QVariantMap ObjectProxy::state() const
{
    QVariantMap state;
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        state.insert(state.cend(), m_keys.at(i), m_values.at(i));
    }
    return state;
}

void ObjectProxy::setState(const QVariantMap& state)
{
    QStringList keys;
    keys.reserve(state.size());
    m_values.clear();
    m_values.reserve(state.size());
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        keys.append(it.key());
        m_values.append(it.value());
    }
    m_keys = sharedKeyList(m_className, keys);
}

qsizetype ObjectProxy::positionOfKey(const QString& key) const
{
    return std::lower_bound(m_keys.cbegin(), m_keys.cend(), key) - m_keys.cbegin();
}

bool ObjectProxy::holdsKeyAt(qsizetype position, const QString& key) const
{
    return position < m_keys.size() && m_keys.at(position) == key;
}

QVariant ObjectProxy::valueForStateKey(const QString& key) const
{
    const qsizetype position = positionOfKey(key);
    return holdsKeyAt(position, key) ? m_values.at(position) : QVariant();
}

void ObjectProxy::setProxyValue(const QVariant& value, const QString& key)
{
    const qsizetype position = positionOfKey(key);
    const bool held = holdsKeyAt(position, key);
    if (!value.isValid()) {
        if (held) {
            m_keys.removeAt(position);
            m_values.removeAt(position);
        }
    } else if (held) {
        m_values[position] = value;
    } else {
        m_keys.insert(position, key);
        m_values.insert(position, value);
    }
}

const QStringList* ObjectProxy::stringListForKey(const QString& key) const
{
    const qsizetype position = positionOfKey(key);
    if (!holdsKeyAt(position, key) || m_values.at(position).metaType().id() != QMetaType::QStringList) {
        return nullptr;
    }
    return static_cast<const QStringList*>(m_values.at(position).constData());
}

QStringList* ObjectProxy::editableStringListForKey(const QString& key)
{
    if (stringListForKey(key) == nullptr) {
        return nullptr;
    }
    return static_cast<QStringList*>(m_values[positionOfKey(key)].data());
}

StateSourcePtr ObjectProxy::unlinkedCopyOfObject() const
{
    return StateSourceRegistry::createObject(m_className, state());
}

void ObjectProxy::applyStateToSource(StateSource* source) const
{
    if (source == nullptr) {
        return;
    }
    for (const QString& key : source->stateKeys()) {
        source->setValueForStateKey(valueForStateKey(key), key);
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
        QVariantMap pruned = state();
        for (const QString& key : *m_keysToPrune) {
            pruned.remove(key);
        }
        coder.encodeObject(pruned, QStringLiteral("state"));
    } else {
        coder.encodeObject(state(), QStringLiteral("state"));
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
    proxy->setState(state.toMap());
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
