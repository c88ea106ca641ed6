#pragma once

#include "state/StateUndoDescriptor.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class StateSource;
using StateSourcePtr = std::shared_ptr<StateSource>;
using StateSourcesByID = QHash<QString, StateSourcePtr>;

// An object whose state a collection mirrors: a cue, a settings model, a patch, a GUI
// proxy. The collection reads its keys and values through these calls and gives stored
// values back; the class registry below re-creates objects from stored state.
//
// The last three operations are optional: the defaults say "no transient keys, no
// unsafe keys, nothing to relink".
class StateSource {
public:
    virtual ~StateSource() = default;

    // The fixed class name kept in proxies and changes and sent to peers; the name the
    // class is registered under in StateSourceRegistry.
    virtual QString stateClassName() const = 0;
    // An object without a unique ID (an empty one) is never added or updated.
    virtual QString uniqueID() const = 0;
    virtual QString stateCollectionName() const = 0;
    virtual QStringList stateKeys() const = 0;
    // The state key storing a property, or a null string when the property is not state.
    virtual QString canonicalStateKeyForKey(const QString& key) const = 0;
    // The wording of a key, or null (the collection then uses one with only the key).
    virtual std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const = 0;
    // A value the caller owns (later changes of the object leave it alone), or an invalid
    // QVariant for no value.
    virtual QVariant copyOfValueForStateKey(const QString& key) const = 0;
    // A stored value given back; an invalid QVariant and the null marker both mean "no
    // value".
    virtual void setValueForStateKey(const QVariant& value, const QString& key) = 0;

    // After a set of objects was re-created together: resolve references by unique ID.
    virtual void relinkWithObjects(const StateSourcesByID& objects) { (void)objects; }
    // Recorded as transient changes (never undoable) and left out of archives made
    // without transient state.
    virtual QSet<QString> transientStateKeys() const { return {}; }
    // Changes of these keys are not replayed by undo or redo while the collection
    // prevents unsafe undo.
    virtual QSet<QString> unsafeStateKeys() const { return {}; }
};

// Class name → the operation that creates an object of that class from a state
// dictionary (values may be the null marker; an absent entry gives no value). Both
// collaborating machines register the same names. Safe from any thread.
class StateSourceRegistry {
public:
    using Factory = std::function<StateSourcePtr(const QVariantMap& state)>;

    static void registerClass(const QString& className, Factory factory);
    static void unregisterClass(const QString& className);
    static bool hasClass(const QString& className);
    // A new unregistered object, or null for an unknown or empty class name.
    static StateSourcePtr createObject(const QString& className, const QVariantMap& state);
};
