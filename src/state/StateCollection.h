#pragma once

#include "core/OrderedDictionary.h"
#include "core/OrvArchiveRegistry.h"
#include "state/ObjectProxy.h"
#include "state/StateChange.h"
#include "state/StateChangeSubscriber.h"
#include "state/StateSource.h"
#include "state/StateTransaction.h"
#include "state/StateTransactionRecord.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;
class OrvUndoManager;
class StateCollectionController;
class StateUndoDelegate;
class StateUndoManager;

using StateTransactionLog = OrderedDictionary<QString, StateTransactionRecordPtr>;

// The stored state of every object of one kind in one workspace (one ObjectProxy per
// object), plus loose values (undoable) and transient loose values (never undoable).
// Every write is a StateChange performed inside a StateTransaction: ending the
// transaction numbers and logs it, registers its undo, moves the state tag and tells the
// subscribers on the main thread.
//
// Any thread may read and write. Six recursive locks guard the proxies, the loose
// values, the transient loose values, the ignore switches, the subscribers and the
// transaction; the transaction lock is always taken last and no other of these is taken
// while it is held. Undo managers are used on the main thread (undo type 0 for
// collections written from other threads).
//
// The collection should be destroyed on the main thread: notifications queued to it
// from other threads check that it still exists when they run there.
class StateCollection : public OrvCoding, public std::enable_shared_from_this<StateCollection> {
public:
    StateCollection();
    ~StateCollection() override;
    StateCollection(const StateCollection&) = delete;
    StateCollection& operator=(const StateCollection&) = delete;

    // Undo types.
    static constexpr unsigned undoTypeNone = 0;
    static constexpr unsigned undoTypeSingle = 1;
    static constexpr unsigned undoTypePerUndoID = 2;

    // --- Archives --------------------------------------------------------------------
    // A keyed archive whose root is the collection (made under the proxy lock).
    QByteArray encodedData() const;
    // The same without the transient loose values and without the live objects'
    // transient keys.
    QByteArray encodedDataWithoutTransientState();
    // The archive of one proxy; null when there is no such proxy.
    QByteArray encodedDataForObjectWithID(const QString& uniqueID) const;
    // A collection archive from a peer: null for no data; a failure raises the
    // StateException named "StateErrorDecoding", reason "Unable to decode state data.".
    static std::shared_ptr<StateCollection> stateCollectionFromEncodedCollectionData(const QByteArray& data);
    static QSet<QString> decodingClasses();

    static QString archiveClassName() { return QStringLiteral("StateCollection"); }
    QString classNameForCoder() const override { return orvArchiveClassName<StateCollection>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<StateCollection> initWithCoder(OrvKeyedUnarchiver& coder);

    // --- Queries ---------------------------------------------------------------------
    bool hasObjectID(const QString& uniqueID) const;
    QStringList objectIDs() const;
    qsizetype countOfObjects() const;
    // The stored value (possibly the null marker), or an invalid QVariant.
    QVariant valueForKeyOfObjectID(const QString& key, const QString& uniqueID) const;
    QVariant valueForKeyOfObject(const QString& key, const StateSource* object) const;
    StateSourcePtr unlinkedCopyOfObjectWithID(const QString& uniqueID) const;
    void applyStateToSource(StateSource* source) const;
    StateSourcesByID copyOfObjects() const;
    // Detached copies of all stored objects, relinked to each other once all exist; the
    // callback sees each new object first.
    StateSourcesByID copyOfObjectsWithPerObjectCallback(const std::function<void(const StateSourcePtr&)>& callback) const;
    QVariant looseValueForKey(const QString& key) const;
    QVariant transientLooseValueForKey(const QString& key) const;

    // --- Ignoring edits --------------------------------------------------------------
    void stopStoringChanges();
    void resumeStoringChanges();
    void stopStoringChangesForObjectID(const QString& uniqueID);
    void resumeStoringChangesForObjectID(const QString& uniqueID);
    void stopStoringChangesForKey(const QString& key, const QString& uniqueID);
    void resumeStoringChangesForKey(const QString& key, const QString& uniqueID);
    void stopStoringChangesForLooseKey(const QString& key);
    void resumeStoringChangesForLooseKey(const QString& key);
    // The object's unique ID directly followed by the key; the key alone without an ID.
    static QString ignoreKeyForStateKey(const QString& key, const QString& uniqueID);
    bool shouldIgnoreChangesToObjectID(const QString& uniqueID) const;
    bool shouldIgnoreChangesToStateKey(const QString& key, const QString& uniqueID) const;

    // --- Writers (each opens and ends a transaction of its own when none is open) -----
    bool updateValueForKey(const QString& key, StateSource* object);
    bool updateValueForStateKey(const QString& key, StateSource* object, const QVariantMap& context = {});
    void updateStateOfObject(StateSource* object);
    void updateTransientStateOfObject(StateSource* object);
    // An invalid value (none) removes the stored value.
    bool setLooseValue(const QVariant& value, const QString& key, const QVariantMap& context = {});
    bool setTransientLooseValue(const QVariant& value, const QString& key, const QVariantMap& context = {});
    void addStateForObject(StateSource* object, const QVariantMap& context = {});
    void removeStateForObject(StateSource* object, const QVariantMap& context = {});
    void removeStateForObjectID(const QString& uniqueID, const QVariantMap& context = {});

    // --- Transactions ----------------------------------------------------------------
    // True when this call opened the transaction (the caller then owes the end).
    bool beginTransaction(const QString& undoDescription, std::int64_t userTag = 0);
    // A null or empty state to reach makes the transaction's own unique ID its post tag.
    bool beginTransaction(const QString& undoDescription, std::int64_t userTag, const QString& toReachState,
                          const QString& undoID);
    void endTransaction();
    // Performs one change inside the open transaction; with none open, inside a
    // transaction of its own, so that no change escapes the log, the tag and the
    // subscribers. True when the change altered the collection.
    bool performStateChange(const StateChangePtr& change);
    // A new change of the type for the proxy's object (with a copy of its state for
    // "add").
    static StateChangePtr undoStateChangeType(const QString& type, const ObjectProxy& proxy);
    QString stateTag() const;
    // Clears the transaction log and sets the state tag.
    void tagStateAt(const QString& tag);
    // A copy of the open transaction's reference, or null.
    StateTransactionPtr currentTransaction() const;

    void subscribe(const std::shared_ptr<StateChangeSubscriber>& subscriber);
    void unsubscribe(const StateChangeSubscriber* subscriber);
    QList<std::shared_ptr<StateChangeSubscriber>> currentSubscribers() const;

    // --- Undo managers ---------------------------------------------------------------
    // The main undo manager, owned by the collection.
    StateUndoManager* undoManager() const;
    // Null under undo type 0; the main manager under 1, and under 2 for the local, a
    // null or an empty undo ID; else the per-ID manager, made on first use.
    std::shared_ptr<StateUndoManager> undoManagerForUndoID(const QString& undoID);
    bool usesUndoManager(const OrvUndoManager* manager) const;
    void setUndoDelegate(StateUndoDelegate* delegate);
    void beginUndoGrouping();
    void endUndoGrouping();
    void beginUndoGroupingForUndoID(const QString& undoID);
    void endUndoGroupingForUndoID(const QString& undoID);
    void clearUndoManagerForUndoID(const QString& undoID);
    void clearUndoManagers();
    bool isPreventingUnsafeUndo() const { return m_preventUnsafeUndo.load(); }
    bool groupUndoByEvent() const { return m_undoGroupsByEvent.load(); }
    void setGroupUndoByEvent(bool groupsByEvent);
    // Undo ID → count (qulonglong): the local undo ID with the main manager's, plus every
    // per-ID manager's.
    QVariantMap undoCountsByUndoID() const;
    QVariantMap redoCountsByUndoID() const;
    QStringList perUndoIDs() const;

    // --- Remote transactions ---------------------------------------------------------
    void setRemote(bool remote);
    bool canPerformTransaction(const StateTransactionPtr& transaction) const;
    // Replays a received transaction under its sender's unique ID, post tag and undo ID.
    bool performTransaction(const StateTransactionPtr& transaction);
    bool hasPerformedTransaction(const StateTransactionPtr& transaction) const;
    // Whether a subscriber should ignore the transaction as its own local edit.
    bool advisesToIgnoreTransaction(const StateTransactionPtr& transaction) const;

    // --- Transaction log -------------------------------------------------------------
    void logTransaction(const StateTransactionPtr& transaction);
    void clearTransactionLog();
    StateTransactionLog transactionLog() const;
    // The log as CSV text (header line first).
    QString transactionLogAsCSV() const;
    // Writes the CSV atomically in UTF-8; logs and answers false on failure.
    bool writeTransactionLogTo(const QString& path) const;
    // Into the desktop folder (the home folder when there is none), named from the role,
    // the container and collection names ("/" made "-") and "remote" or "local".
    bool writeTransactionLog() const;
    QString transactionLogFileName() const;

    // --- Other -----------------------------------------------------------------------
    void clearState();
    QString locationDescription() const;
    bool isLocal() const { return !isRemote(); }
    bool isRemote() const { return m_remote.load(); }
    QString description() const;

    // --- Fields ----------------------------------------------------------------------
    QString name() const;
    void setName(const QString& name);
    QString containerName() const;
    void setContainerName(const QString& name);
    QString containerID() const;
    void setContainerID(const QString& containerID);
    // "server" or "client"; null until set.
    QString containerRole() const;
    void setContainerRole(const QString& role);
    // Not owned: the controller owns the collection and clears this before it goes.
    StateCollectionController* controller() const { return m_controller.load(); }
    void setController(StateCollectionController* controller) { m_controller.store(controller); }
    unsigned undoType() const { return m_undoType.load(); }
    void setUndoType(unsigned undoType) { m_undoType.store(undoType); }
    bool ignoreAllChanges() const { return m_ignoreAllChanges.load(); }
    bool disableUndo() const { return m_disableUndo.load(); }
    void setDisableUndo(bool disable) { m_disableUndo.store(disable); }
    bool preventUnsafeUndo() const { return m_preventUnsafeUndo.load(); }
    void setPreventUnsafeUndo(bool prevent) { m_preventUnsafeUndo.store(prevent); }
    bool isNotifyingSubscribers() const { return m_isNotifyingSubscribers.load(); }
    bool skipEncodingTransientState() const { return m_skipEncodingTransientState.load(); }
    std::uint64_t transactionIndex() const;
    QVariantMap looseState() const;
    QVariantMap transientLooseState() const;

private:
    using UndoManagerPtr = std::shared_ptr<StateUndoManager>;

    bool performChange(const StateChangePtr& change);
    // Under the transaction lock, with a transaction open. `edit` makes on a list the
    // one-element edit the change made where the list is stored (none for other changes).
    void appendToTransaction(const StateChangePtr& change, const std::function<void(QStringList&)>& edit);
    // Gives the lists merged so far of one object (every object for a null ID) their
    // values and merges no more edits into them.
    void settleListsInTransaction(const QString& objectID);
    void notifySubscribers(const StateTransactionPtr& copy);
    bool hasPerIDUndoManagers() const;
    UndoManagerPtr undoManagerForUndoIDLocked(const QString& undoID);
    QString currentUndoID() const;
    QString sourceDescription(const StateSource* object) const;
    std::function<void()> guarded(std::function<void()> action) const;
    void encodeInto(OrvKeyedArchiver& coder) const;

    std::atomic<bool> m_remote{false};
    std::atomic<bool> m_skipEncodingTransientState{false};
    std::atomic<bool> m_currentTransactionBeganUndoGrouping{false};
    std::atomic<bool> m_ignoreAllChanges{false};
    std::atomic<bool> m_disableUndo{false};
    std::atomic<bool> m_undoGroupsByEvent{true};
    std::atomic<bool> m_preventUnsafeUndo{false};
    std::atomic<bool> m_isNotifyingSubscribers{false};
    std::atomic<StateCollectionController*> m_controller{nullptr};
    std::atomic<unsigned> m_undoType{undoTypeNone};

    mutable std::mutex m_fieldMutex;
    QString m_name;
    QString m_containerName;
    QString m_containerID;
    QString m_containerRole;

    mutable QRecursiveMutex m_proxyLock;
    QMap<QString, ObjectProxyPtr> m_objectProxies;
    mutable QRecursiveMutex m_looseLock;
    QVariantMap m_looseState;
    mutable QRecursiveMutex m_transientLock;
    QVariantMap m_transientLooseState;
    mutable QRecursiveMutex m_ignoreLock;
    QSet<QString> m_changesToIgnore;
    mutable QRecursiveMutex m_subscriberLock;
    std::map<const StateChangeSubscriber*, std::weak_ptr<StateChangeSubscriber>> m_subscribers;

    mutable QRecursiveMutex m_transactionLock;
    StateTransactionLog m_transactionLog;
    std::uint64_t m_transactionIndex = 0;
    QString m_currentStateTag;
    StateTransactionPtr m_currentTransaction;
    // A list of strings edited one element at a time within the open transaction, by
    // object ID and key. The transaction lists one change for all those edits, in the
    // place of the first, whose value is the list as the last edit left it: a change
    // kept per edit would hold a version of the whole list each (a group given
    // thousands of children in one transaction), and keeping the source's own list
    // would make the source copy it at its next edit.
    struct ListInTransaction {
        qsizetype index = 0;
        StateChangePtr change;
        // From the second edit on, the list so far; the change gets it as its value once
        // the transaction ends or the list is changed otherwise.
        std::optional<QStringList> merged;
    };
    std::map<std::pair<QString, QString>, ListInTransaction> m_listsInTransaction;

    // Guards only the per-ID table; nothing else is locked while it is held.
    mutable QRecursiveMutex m_undoManagersLock;
    UndoManagerPtr m_undoManager;
    std::map<QString, UndoManagerPtr> m_undoManagersByUndoID;

    // Read from a received archive, consumed by setRemote.
    std::optional<QString> m_remoteUndoID;
    std::optional<QVariant> m_remoteUndoType;
    std::optional<QVariantMap> m_remoteUndoCountsByUndoID;
    std::optional<QVariantMap> m_remoteRedoCountsByUndoID;

    // Undo actions and queued notifications hold it weakly, to do nothing once the
    // collection is gone.
    std::shared_ptr<int> m_lifeToken = std::make_shared<int>(0);
};

using StateCollectionPtr = std::shared_ptr<StateCollection>;
