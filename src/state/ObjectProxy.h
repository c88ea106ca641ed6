#pragma once

#include "core/OrvArchiveRegistry.h"
#include "state/StateChange.h"
#include "state/StateSource.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <utility>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;

// The stored state of one object in a collection: its class name, unique ID and state
// values (a key may hold the null marker). Not locked itself: the proxies of a
// collection are guarded by the collection's proxy lock.
class ObjectProxy : public OrvCoding {
public:
    ObjectProxy() = default;

    // Class name and unique ID of the object, empty state; null for a null object.
    static std::shared_ptr<ObjectProxy> proxyForObject(const StateSource* object);
    // Class name, object ID and a copy of the state of the change; null for no change.
    static std::shared_ptr<ObjectProxy> proxyForStateChange(const StateChange* change);

    // A proxy archive: none for no data; a failure raises the StateException named
    // "StateErrorDecoding" with the reason "Unable to decode proxy state data.".
    static std::shared_ptr<ObjectProxy> proxyFromEncodedData(const QByteArray& data);
    // unlinkedCopyOfObject of the proxy in the archive (raises as proxyFromEncodedData).
    static StateSourcePtr unlinkedCopyOfObjectFromEncodedObjectData(const QByteArray& data);

    QString className() const { return m_className; }
    void setClassName(const QString& name) { m_className = name; }
    QString uniqueID() const { return m_uniqueID; }
    void setUniqueID(const QString& uniqueID) { m_uniqueID = uniqueID; }
    QVariantMap state() const;
    void setState(const QVariantMap& state);
    const std::optional<QSet<QString>>& keysToPruneWhenEncoding() const { return m_keysToPrune; }
    void setKeysToPruneWhenEncoding(const std::optional<QSet<QString>>& keys) { m_keysToPrune = keys; }

    // The stored value, or an invalid QVariant.
    QVariant valueForStateKey(const QString& key) const;
    // An invalid value removes the entry; the null marker is stored as a value.
    void setProxyValue(const QVariant& value, const QString& key);
    // The list of strings stored under the key, to read or to edit in place (the edit
    // detaches it from any copy handed out before); null when the key holds no such list.
    const QStringList* stringListForKey(const QString& key) const;
    QStringList* editableStringListForKey(const QString& key);

    // A new object of the proxy's class made from its state, registered nowhere and not
    // yet relinked; null when the class name is empty or names no registered class.
    StateSourcePtr unlinkedCopyOfObject() const;
    // Gives every state key of the source its stored value (invalid when none is stored).
    void applyStateToSource(StateSource* source) const;

    QString description() const;

    // The classes a proxy archive may hold.
    static QSet<QString> decodingClasses();

    static QString archiveClassName() { return QStringLiteral("ObjectProxy"); }
    QString classNameForCoder() const override { return orvArchiveClassName<ObjectProxy>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<ObjectProxy> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    // Where the key stands in m_keys, or where it would go.
    qsizetype positionOfKey(const QString& key) const;
    bool holdsKeyAt(qsizetype position, const QString& key) const;
    // The value at a position of m_keys.
    const QVariant& valueAt(qsizetype position) const;
    // Where the value of its own at the position stands in m_ownValues, or would go.
    qsizetype ownValueIndex(qsizetype position) const;
    // Folds the values of its own into a value list of its own, before its keys change.
    void takeOwnValueList();

    QString m_className;
    QString m_uniqueID;
    // The state in the order of its keys: the objects of one class mostly store the same
    // keys and mostly the same values (a show holds thousands of cues, each with dozens
    // of keys, most at their defaults). Proxies of one class share the key list and the
    // value list of one of them, and keep only the values in which they differ from it,
    // by position in the key list.
    QStringList m_keys;
    QVariantList m_values;
    QList<std::pair<qsizetype, QVariant>> m_ownValues;
    std::optional<QSet<QString>> m_keysToPrune;
};

using ObjectProxyPtr = std::shared_ptr<ObjectProxy>;
