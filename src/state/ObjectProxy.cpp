/*
 * Holds one object's state as a sorted key list, a value list lined up with it, and a short list
 * of the values in which this proxy differs. setState turns a map into that form and takes both
 * long lists from a process-wide table keyed by class name; reads find a key's position by binary
 * search and look among the differing values before the common ones. Changing a value touches only
 * the short list, while adding or removing a key first gives the proxy a full value list of its
 * own. Archiving goes through a plain map rebuilt by state(), so the sharing never shows in an
 * archive, and decoding feeds that map to setState again.
 */
#include "state/ObjectProxy.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateException.h"
#include "core/OrvNull.h"
#include "state/StateValue.h"

#include <QHash>

#include <algorithm>
#include <cstring>
#include <tuple>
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

// Values that archive alike and read back alike: of one type and equal to the bit, a null
// text not equal to an empty one, maps and lists element by element. Values of other
// types are never taken for one another (a proxy then keeps its own).
bool isSameStoredValue(const QVariant& a, const QVariant& b)
{
    // An int 1 and a qlonglong 1 count as different here, so a proxy keeps the type it was given
    // as well as the number.
    if (a.metaType() != b.metaType()) {
        return false;
    }
    // The argument only carries the type to compare as. The casts are valid because both variants
    // are already known to hold that same type.
    auto same = [&](auto type) {
        using T = decltype(type);
        return *static_cast<const T*>(a.constData()) == *static_cast<const T*>(b.constData());
    };
    auto sameText = [](const QString& x, const QString& y) { return x.isNull() == y.isNull() && StateValue::isSameText(x, y); };
    switch (a.metaType().id()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::Bool:
        return same(bool{});
    case QMetaType::Int:
        return same(int{});
    case QMetaType::UInt:
        return same(uint{});
    case QMetaType::LongLong:
        return same(qlonglong{});
    case QMetaType::ULongLong:
        return same(qulonglong{});
    case QMetaType::Double:
        // Compared as bytes because == would call 0.0 and -0.0 equal and would call a NaN
        // different from itself. Here the zeros stay apart, and a NaN with the same bits can be
        // shared.
        return std::memcmp(a.constData(), b.constData(), sizeof(double)) == 0;
    case QMetaType::Float:
        return std::memcmp(a.constData(), b.constData(), sizeof(float)) == 0;
    case QMetaType::QString:
        return sameText(*static_cast<const QString*>(a.constData()), *static_cast<const QString*>(b.constData()));
    case QMetaType::QByteArray: {
        const auto& x = *static_cast<const QByteArray*>(a.constData());
        const auto& y = *static_cast<const QByteArray*>(b.constData());
        return x.isNull() == y.isNull() && x == y;
    }
    case QMetaType::QStringList: {
        const auto& x = *static_cast<const QStringList*>(a.constData());
        const auto& y = *static_cast<const QStringList*>(b.constData());
        return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), sameText);
    }
    case QMetaType::QVariantList: {
        const auto& x = *static_cast<const QVariantList*>(a.constData());
        const auto& y = *static_cast<const QVariantList*>(b.constData());
        return x.size() == y.size() && std::equal(x.cbegin(), x.cend(), y.cbegin(), isSameStoredValue);
    }
    case QMetaType::QVariantMap: {
        const auto& x = *static_cast<const QVariantMap*>(a.constData());
        const auto& y = *static_cast<const QVariantMap*>(b.constData());
        if (x.size() != y.size()) {
            return false;
        }
        // QMap iterates in key order, so equal maps meet pair by pair in one pass. The size check
        // above keeps j from running past its end.
        for (auto i = x.cbegin(), j = y.cbegin(); i != x.cend(); ++i, ++j) {
            if (!sameText(i.key(), j.key()) || !isSameStoredValue(i.value(), j.value())) {
                return false;
            }
        }
        return true;
    }
    default:
        // Two null markers are alike. Any other pair of a type not listed above counts as
        // different, which costs a proxy an entry of its own but never changes what it stores.
        return OrvNull::isNull(a) && OrvNull::isNull(b);
    }
}

// The key and value lists last stored for each class: a proxy whose keys are the same
// takes both, and keeps of its own only the values that differ. Never freed: the values
// may hold objects whose classes must not be torn down after the program's end.
std::pair<QStringList, QVariantList> sharedLists(const QString& className, const QStringList& keys, const QVariantList& values)
{
    // The table serves every collection in the process, so the proxy lock of one collection is not
    // enough to guard it.
    static std::mutex mutex;
    static auto& lists = *new QHash<QString, std::pair<QStringList, QVariantList>>();
    std::lock_guard lock(mutex);
    const auto it = lists.constFind(className);
    // The sizes are compared first, so that at(i) below stays in range in both lists.
    if (it != lists.cend() && it->first.size() == keys.size()) {
        bool same = true;
        for (qsizetype i = 0; same && i < keys.size(); ++i) {
            same = StateValue::isSameText(it->first.at(i), keys.at(i));
        }
        if (same) {
            // The copy is made while the lock is still held. It takes references to the two lists
            // and copies no elements.
            return *it;
        }
    }
    lists.insert(className, {keys, values});
    return {keys, values};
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
    // A change without a state gives a proxy with an empty one. The class name has to be set by
    // now, because setState looks up the shared lists under it.
    proxy->setState(change->state().value_or(QVariantMap()));
    return proxy;
}

// Replaces the whole state. The map hands out its keys in ascending order, and the binary search
// in positionOfKey relies on m_keys keeping that order.
void ObjectProxy::setState(const QVariantMap& state)
{
    QStringList keys;
    keys.reserve(state.size());
    QVariantList values;
    values.reserve(state.size());
    for (auto it = state.cbegin(); it != state.cend(); ++it) {
        keys.append(it.key());
        values.append(it.value());
    }
    std::tie(m_keys, m_values) = sharedLists(m_className, keys, values);
    // The old entries are positions in the lists just replaced, so they must go even when no
    // comparison follows.
    m_ownValues.clear();
    // The same data pointer means the lists just built were taken as they are, so nothing can
    // differ. Otherwise each differing value is noted by position: with shared values 1, 2, 3 and
    // new values 1, 5, 3, the one entry kept is {1, 5}.
    if (m_values.constData() != values.constData()) {
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (!isSameStoredValue(values.at(i), m_values.at(i))) {
                m_ownValues.append({i, values.at(i)});
            }
        }
        // Returns the spare capacity left by appending, as a proxy may be kept for long and in
        // great numbers.
        m_ownValues.squeeze();
    }
}

// With the keys a, c, e this gives 1 for c, 2 for the missing d and 3 for z, which is one past the
// end. The caller has to ask holdsKeyAt before it reads at the position.
qsizetype ObjectProxy::positionOfKey(const QString& key) const
{
    return std::lower_bound(m_keys.cbegin(), m_keys.cend(), key) - m_keys.cbegin();
}

bool ObjectProxy::holdsKeyAt(qsizetype position, const QString& key) const
{
    return position < m_keys.size() && m_keys.at(position) == key;
}

// Works because m_ownValues is sorted by position with no position twice. With entries at 1 and 4,
// position 4 gives index 1, position 2 also gives 1 as the place to insert, and position 5 gives
// 2.
qsizetype ObjectProxy::ownValueIndex(qsizetype position) const
{
    return std::lower_bound(m_ownValues.cbegin(), m_ownValues.cend(), position,
                            [](const std::pair<qsizetype, QVariant>& own, qsizetype at) { return own.first < at; })
           - m_ownValues.cbegin();
}

// The position must be that of a held key. The reference points into one of the two value lists,
// so it is good only until the proxy is next changed.
const QVariant& ObjectProxy::valueAt(qsizetype position) const
{
    const qsizetype index = ownValueIndex(position);
    return index < m_ownValues.size() && m_ownValues.at(index).first == position ? m_ownValues.at(index).second : m_values.at(position);
}

void ObjectProxy::takeOwnValueList()
{
    // Writing through m_values[position] detaches the list from the other proxies first, so they
    // keep their values. Reading m_ownValues as const avoids a needless copy of it.
    for (const auto& [position, value] : std::as_const(m_ownValues)) {
        m_values[position] = value;
    }
    m_ownValues.clear();
}

QVariantMap ObjectProxy::state() const
{
    QVariantMap state;
    for (qsizetype i = 0; i < m_keys.size(); ++i) {
        // The keys come in ascending order, so the end is the right hint and each insert needs no
        // search.
        state.insert(state.cend(), m_keys.at(i), valueAt(i));
    }
    return state;
}

QVariant ObjectProxy::valueForStateKey(const QString& key) const
{
    const qsizetype position = positionOfKey(key);
    return holdsKeyAt(position, key) ? valueAt(position) : QVariant();
}

// Follows one of three paths: a held key gets a new value and the shared lists stay in use,
// removing a missing key does nothing, and a change to the set of keys ends the sharing for this
// proxy.
void ObjectProxy::setProxyValue(const QVariant& value, const QString& key)
{
    const qsizetype position = positionOfKey(key);
    const bool held = holdsKeyAt(position, key);
    if (held && value.isValid()) {
        const qsizetype index = ownValueIndex(position);
        const bool own = index < m_ownValues.size() && m_ownValues.at(index).first == position;
        // A value equal to the shared one needs no entry. Setting a value back to the common one
        // thus drops the entry made for it earlier.
        if (isSameStoredValue(value, m_values.at(position))) {
            if (own) {
                m_ownValues.removeAt(index);
            }
        } else if (own) {
            m_ownValues[index].second = value;
        } else {
            // Inserting at the index found by the search keeps the entries sorted by position.
            m_ownValues.insert(index, {position, value});
        }
        return;
    }
    if (!value.isValid() && !held) {
        return;
    }
    // Must come before the keys change, since the entries are bound to positions: with the key at
    // 1 removed, an entry for 4 would belong to the key now at 3.
    takeOwnValueList();
    if (!value.isValid()) {
        m_keys.removeAt(position);
        m_values.removeAt(position);
    } else {
        m_keys.insert(position, key);
        m_values.insert(position, value);
    }
}

// The pointer leads into the proxy's own storage or the shared list, so it must not be kept across
// a change to this proxy. The check of the type is what makes the cast below valid.
const QStringList* ObjectProxy::stringListForKey(const QString& key) const
{
    const qsizetype position = positionOfKey(key);
    if (!holdsKeyAt(position, key) || valueAt(position).metaType().id() != QMetaType::QStringList) {
        return nullptr;
    }
    return static_cast<const QStringList*>(valueAt(position).constData());
}

QStringList* ObjectProxy::editableStringListForKey(const QString& key)
{
    if (stringListForKey(key) == nullptr) {
        return nullptr;
    }
    // Edited as a value of its own, which leaves the shared list as the other proxies see it.
    const qsizetype position = positionOfKey(key);
    // The shared value is copied into an entry of the proxy's own unless one exists. That entry
    // stays even if the caller edits nothing, which does no harm, as reads then find an equal
    // value.
    const qsizetype index = ownValueIndex(position);
    if (index == m_ownValues.size() || m_ownValues.at(index).first != position) {
        m_ownValues.insert(index, {position, m_values.at(position)});
    }
    // Both the index operator and data() detach, so a variant copied out earlier keeps the old
    // strings. The pointer is good until m_ownValues next changes.
    return static_cast<QStringList*>(m_ownValues[index].second.data());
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
    // The source's keys lead, not the proxy's: a stored key the source does not list is passed
    // over, and a listed key with nothing stored resets to an invalid value.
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
    // The allow-list has to cover the values nested in the state as well as the proxy at the root.
    QSet<QString> allowed = orvArchiveClasses<ObjectProxy>();
    allowed.unite(StateValue::allowedClasses());
    return allowed;
}

void ObjectProxy::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // A null text goes out as an invalid variant and so stays distinct from an empty one;
    // initWithCoder turns an invalid variant back into a null text.
    coder.encodeObject(m_className.isNull() ? QVariant() : QVariant(m_className), QStringLiteral("className"));
    coder.encodeObject(m_uniqueID.isNull() ? QVariant() : QVariant(m_uniqueID), QStringLiteral("uniqueID"));
    if (m_keysToPrune) {
        // Pruning works on the rebuilt map, so the proxy itself keeps the pruned values. Keys it
        // does not hold are ignored.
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
    // The allow-list also admits the classes of single values, so a well-formed archive can still
    // yield something other than a map here. An absent state is accepted and becomes an empty one.
    if (state.isValid() && state.metaType() != QMetaType::fromType<QVariantMap>()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("the state of an object proxy is not a dictionary"));
    }
    // One check covers all the decoding above, so no half-read proxy is returned.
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
        // A root of another permitted class decodes without an error. One is recorded here so that
        // error() below has something to give.
        if (!unarchiver->hasError()) {
            unarchiver->failWithError(OrvKeyedUnarchiver::UnexpectedClass, QStringLiteral("the archive's root is not an object proxy"));
        }
        failure = *unarchiver->error();
    }
    // Reached both when the archive cannot be opened, with the error filled in by
    // forReadingFromData, and when its root cannot be used.
    throw StateException(StateException::decodingErrorName(), QStringLiteral("Unable to decode proxy state data."), failure);
}

StateSourcePtr ObjectProxy::unlinkedCopyOfObjectFromEncodedObjectData(const QByteArray& data)
{
    const std::shared_ptr<ObjectProxy> proxy = proxyFromEncodedData(data);
    return proxy ? proxy->unlinkedCopyOfObject() : nullptr;
}
