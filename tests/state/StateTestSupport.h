/*
 * Builds the small world the state tests run in: a cue-like source object, a subscriber that
 * records what it hears, and helpers that make a collection and a change. A test fills a TestCue,
 * passes it to a collection from makeCollection, and reads the result from the collection or from
 * the recorded calls. The cue class is registered before the collection is made, so that a cue can
 * be rebuilt from stored state. The collection's name has to match the one a TestCue gives by
 * default, since a cue of another collection is not taken in.
 */
#pragma once

#include "core/OrvNull.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateCollection.h"
#include "state/StateSource.h"
#include "state/StateUndoDescriptor.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <mutex>
#include <vector>

namespace statetest {

// A cue-like state source: a few keys, one alias, one transient and one unsafe key.
class TestCue : public StateSource {
public:
    static QString className() { return QStringLiteral("TestCue"); }
    static void registerClass()
    {
        StateSourceRegistry::registerClass(className(), [](const QVariantMap& state) {
            // Starts without an ID; the loop sets every stored key, so a stored "uniqueID" becomes
            // the ID of the rebuilt cue.
            auto cue = std::make_shared<TestCue>(QString());
            for (auto it = state.cbegin(); it != state.cend(); ++it) {
                cue->setValueForStateKey(it.value(), it.key());
            }
            return cue;
        });
    }

    explicit TestCue(QString id, QString collection = QStringLiteral("cues")) : m_id(std::move(id)), m_collection(std::move(collection)) {}

    QString stateClassName() const override { return className(); }
    // An ID set as state wins over the one given to the constructor, which is only the fallback.
    QString uniqueID() const override { return m_values.value(QStringLiteral("uniqueID"), m_id).toString(); }
    QString stateCollectionName() const override { return m_collection; }
    QStringList stateKeys() const override
    {
        return {QStringLiteral("uniqueID"), QStringLiteral("name"), QStringLiteral("number"), QStringLiteral("elapsed"),
                QStringLiteral("children"), QStringLiteral("targetID")};
    }
    // Turns the alias "cueTarget" into the key it is stored under. A null string means the key is
    // not state, and the collection then makes no change for it.
    QString canonicalStateKeyForKey(const QString& key) const override
    {
        if (key == QStringLiteral("cueTarget")) {
            return QStringLiteral("targetID");
        }
        return stateKeys().contains(key) ? key : QString();
    }
    std::shared_ptr<StateUndoDescriptor> undoDescriptorForStateKey(const QString& key) const override
    {
        if (key == QStringLiteral("name")) {
            return StateUndoDescriptor::humanDescriptorForKey(key, QStringLiteral("cue name"), QStringLiteral("cue names"));
        }
        if (key == QStringLiteral("number")) {
            return StateUndoDescriptor::humanDescriptorForKey(key, QStringLiteral("cue number"), QStringLiteral("cue numbers"));
        }
        return nullptr;
    }
    QVariant copyOfValueForStateKey(const QString& key) const override
    {
        // The ID may exist only in m_id, so reading m_values alone would give nothing for a cue
        // made with an ID.
        if (key == QStringLiteral("uniqueID")) {
            return uniqueID();
        }
        return m_values.value(key);
    }
    void setValueForStateKey(const QVariant& value, const QString& key) override
    {
        // An invalid value and a null both remove the key, so m_values never holds an empty entry
        // and a cleared key reads back as invalid.
        if (!value.isValid() || OrvNull::isNull(value)) {
            m_values.remove(key);
        } else {
            m_values.insert(key, value);
        }
    }
    void relinkWithObjects(const StateSourcesByID& objects) override
    {
        // Held weakly, so two cues that target each other do not keep each other alive. An ID that
        // is not in the map leaves the target empty.
        m_target = objects.value(m_values.value(QStringLiteral("targetID")).toString());
    }
    QSet<QString> transientStateKeys() const override { return {QStringLiteral("elapsed")}; }
    QSet<QString> unsafeStateKeys() const override { return {QStringLiteral("children")}; }

    void set(const QString& key, const QVariant& value) { setValueForStateKey(value, key); }
    QVariant get(const QString& key) const { return m_values.value(key); }
    StateSourcePtr target() const { return m_target.lock(); }

private:
    QString m_id;
    QString m_collection;
    QVariantMap m_values;
    std::weak_ptr<StateSource> m_target;
};

// Remembers what it was told and on which thread.
class RecordingSubscriber : public StateChangeSubscriber {
public:
    struct Call {
        StateCollection* collection;
        StateTransactionPtr transaction;
        bool onMainThread;
        // Has to be read during the callback, as the collection drops the flag once its
        // subscribers have been told.
        bool collectionWasNotifying;
    };

    QString name() const override { return QStringLiteral("recorder"); }
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back({collection, transaction, QThread::currentThread() == QCoreApplication::instance()->thread(), collection->isNotifyingSubscribers()});
    }
    // Hands out a copy made under the lock, because a test may ask from a worker thread while the
    // main thread records.
    std::vector<Call> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Call> m_calls;
};

// A collection named "cues" in workspace "Show" (W1) with a registered test cue class.
inline StateCollectionPtr makeCollection(unsigned undoType = StateCollection::undoTypeSingle)
{
    TestCue::registerClass();
    auto collection = std::make_shared<StateCollection>();
    collection->setName(QStringLiteral("cues"));
    collection->setContainerName(QStringLiteral("Show"));
    collection->setContainerID(QStringLiteral("W1"));
    collection->setContainerRole(QStringLiteral("server"));
    collection->setUndoType(undoType);
    // Without grouping by event each transaction makes an undo step of its own, which the step
    // counts in the tests rely on.
    collection->setGroupUndoByEvent(false);
    return collection;
}

inline std::shared_ptr<StateChange> makeChange(const QString& type, const QString& objectID, const QVariantMap& state,
                                               bool transient = false)
{
    auto change = std::make_shared<StateChange>();
    change->setType(type);
    // A null ID leaves the change without object and class, as a loose value needs it and as the
    // tests of refused changes want it.
    if (!objectID.isNull()) {
        change->setObjectID(objectID);
        change->setObjectClassName(TestCue::className());
    }
    change->setState(state);
    // The flag comes from the caller alone; a key that TestCue calls transient does not set it
    // here.
    change->setTransient(transient);
    return change;
}

}  // namespace statetest
