#pragma once

#include "state/StateChangeSubscriber.h"
#include "state/StateClientChanges.h"
#include "state/StateCollection.h"
#include "state/StateCollectionController.h"
#include "state/StateConnectedClient.h"
#include "state/StateDelayedCalls.h"
#include "state/StateSource.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class OrvUndoManager;
class StateContainer;
class StateUndoDelegate;
class StateUndoManager;

// The one way a workspace's objects reach its state collections: the table of
// collections by name (each made on first use and stamped with the workspace), the
// registry of live state sources by unique ID, forwarding by collection name, the
// deferred commit of keys that change continuously, and the workspace's side of
// collaboration (every performed transaction goes to the state server; client requests
// go to the client-change controller).
//
// Owned through a shared pointer (create()): the controller subscribes itself to its
// collections, which hold subscribers weakly. It must be destroyed on the main thread.
//
// Locks: the collection table has a recursive lock of its own, taken for creation,
// lookups, whole-table walks, the log clear and undo; the registry has another one that
// is never held while anything else is locked, since a collection asks the registry
// while holding its proxy lock.
class StateController final : public StateCollectionController,
                              public StateChangeSubscriber,
                              public StateClientChanges,
                              public std::enable_shared_from_this<StateController> {
    struct Passkey {};

public:
    // How long a deferred commit waits after the last change of its keys.
    static constexpr std::chrono::milliseconds commitDelay{300};

    // Without delayed calls the main event loop runs the deferred commits.
    static std::shared_ptr<StateController> create(std::shared_ptr<StateDelayedCalls> delayedCalls = nullptr);
    StateController(Passkey, std::shared_ptr<StateDelayedCalls> delayedCalls);
    ~StateController() override;
    StateController(const StateController&) = delete;
    StateController& operator=(const StateController&) = delete;

    // --- Collections -----------------------------------------------------------------
    StateCollectionPtr getOrCreateStateCollectionNamed(const QString& name);
    StateCollectionPtr getCollectionNamed(const QString& name) const;
    StateCollectionPtr getOrCreateStateCollectionForObject(const StateSource* object);
    void createCollectionNamed(const QString& name);
    StateCollectionPtr unprunedStateCollectionNamed(const QString& name) const;
    // After the state of objects that are no longer alive has been removed.
    StateCollectionPtr stateCollectionNamed(const QString& name);
    // Null when there is no such collection or it has no tag.
    QString stateTagForCollectionNamed(const QString& name) const;
    QMap<QString, QString> stateTags() const;
    void tagStateAt(const QString& tag, const QString& collectionName);
    void clearTransactionLogForStateCollectionNamed(const QString& name);

    // --- Registry of live state sources (held weakly) ---------------------------------
    // The first live object under an ID keeps it until it is destroyed.
    void registerObject(const StateSourcePtr& object);
    bool hasRegisteredObject(const StateSource* object) const;
    StateSourcePtr objectForUniqueID(const QString& uniqueID) override;
    bool hasObjectForUniqueID(const QString& uniqueID);
    StateSourcesByID allObjectsByUniqueID() const;
    void unregisterAndRemoveStateForObject(StateSource* object);
    void clearRegistry();
    void clearRegistryForCollectionNamed(const QString& name);

    // --- Object state ----------------------------------------------------------------
    void addStateForObject(StateSource* object);
    void applyStateToObject(StateSource* object);
    void applyStateToAllObjectsInCollectionNamed(const QString& name);
    void applyStateToAllObjects();
    QVariant valueForKey(const QString& key, const StateSource* object) const;
    bool updateValueForKey(const QString& key, StateSource* object);
    void updateStateOfObject(StateSource* object);

    // --- Loose values ----------------------------------------------------------------
    QVariant looseValueForKey(const QString& key, const QString& collectionName) const;
    bool setLooseValue(const QVariant& value, const QString& key, const QString& collectionName);
    QVariant transientLooseValueForKey(const QString& key, const QString& collectionName) const;
    bool setTransientLooseValue(const QVariant& value, const QString& key, const QString& collectionName);

    // --- Suspending the recording of changes (no collection is created) --------------
    void stopStoringChangesInCollectionNamed(const QString& name);
    void resumeStoringChangesInCollectionNamed(const QString& name);
    void stopStoringChangesForObject(const StateSource* object);
    void resumeStoringChangesForObject(const StateSource* object);
    void stopStoringChangesForObjectID(const QString& uniqueID, const QString& collectionName);
    void resumeStoringChangesForObjectID(const QString& uniqueID, const QString& collectionName);
    void stopStoringChangesForLooseKey(const QString& key, const QString& collectionName);
    void resumeStoringChangesForLooseKey(const QString& key, const QString& collectionName);
    void stopStoringChangesForKey(const QString& key, const StateSource* object);
    void resumeStoringChangesForKey(const QString& key, const StateSource* object);
    void resumeStoringChangesAndUpdateValueForKey(const QString& key, StateSource* object);

    // Suspends the keys and commits them commitDelay after the last such call with the
    // same object, keys and flag: one transaction per key (user tag 3), all in one undo
    // step. Called on the main thread (from another thread it is handed there).
    void deferCommitChangesForKeys(const QStringList& keys, StateSource* object, bool restoreUndoGroupsByEvent);
    // The deferred step, for a request with "objectID", "keys" and
    // "restoreUndoGroupsByEvent". When the object is no longer registered nothing is
    // recorded, but its keys are resumed in every collection: a suspension that outlived
    // its commit would silently drop every later change of those keys.
    void commitChanges(const QVariantMap& request);

    // --- Transactions and subscriptions ----------------------------------------------
    // True when this call opened the transaction (the caller then owes the end).
    bool beginTransaction(const QString& undoDescription, const QString& collectionName);
    bool beginTransaction(const QString& undoDescription, std::int64_t userTag, const QString& collectionName);
    void endTransactionForCollectionNamed(const QString& name);
    void subscribe(const std::shared_ptr<StateChangeSubscriber>& subscriber, const QString& collectionName);
    void unsubscribe(const StateChangeSubscriber* subscriber, const QString& collectionName);
    void unsubscribeFromAllChanges(const StateChangeSubscriber* subscriber);

    // --- Undo ------------------------------------------------------------------------
    StateUndoManager* undoManagerForStateCollectionNamed(const QString& name) const;
    void enableSingleUndoManagerForStateCollectionNamed(const QString& name);
    void enableMultipleUndoManagersForStateCollectionNamed(const QString& name);
    void disableAndClearUndoManagersForStateCollectionNamed(const QString& name);
    void clearUndoManagersForStateCollectionNamed(const QString& name);
    void setUndoGroupsByEvent(bool groupsByEvent, const QString& collectionName);
    void beginUndoGroupingForStateCollectionNamed(const QString& name);
    void endUndoGroupingForStateCollectionNamed(const QString& name);
    // The delegate is not owned; it is cleared from the collections before it goes.
    void setUndoDelegate(StateUndoDelegate* delegate, const QString& collectionName);
    void setUndoDelegateSkippingCollectionsNamed(StateUndoDelegate* delegate, const QStringList& skipped);
    bool undoManagerUsedByStateCollection(const OrvUndoManager* manager) const;
    bool isPreventingUnsafeUndoForStateCollectionNamed(const QString& name) const;

    // --- Collaboration ---------------------------------------------------------------
    bool remoteConnectionsAllowed() const { return allowRemoteConnections(); }
    void enableRemoteConnections();
    void disableRemoteConnections();

    // Every transaction a collection of this controller performed, for the state server.
    QString name() const override;
    void collection(StateCollection* collection, const StateTransactionPtr& transaction) override;

    // Forwarded to the client-change controller. Without one, a client is refused: no
    // access, no transactions, no commands.
    void requestAccessForClient(const StateConnectedClientPtr& client, std::function<void(bool granted)> completionHandler) override;
    void clientDidConnect(const StateConnectedClientPtr& client) override;
    void clientDidUpdate(const StateConnectedClientPtr& client) override;
    void clientDidDisconnect(const StateConnectedClientPtr& client) override;
    bool clientShouldPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                        StateCollection* collection, OrvError* rejectionError) override;
    void clientPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                  StateCollection* collection) override;
    bool clientShouldPerformCommand(const StateConnectedClientPtr& client, const QString& command, OrvError* rejectionError) override;
    QVariant clientPerformCommand(const StateConnectedClientPtr& client, const QString& command, const QVariant& commandID,
                                  const QVariant& arguments, QObject* replySocket) override;

    // --- Fields ----------------------------------------------------------------------
    bool allowRemoteConnections() const { return m_allowRemoteConnections.load(); }
    void setAllowRemoteConnections(bool allow) { m_allowRemoteConnections.store(allow); }
    // Both held weakly: the controller never keeps its owner alive.
    std::shared_ptr<StateContainer> container() const;
    void setContainer(const std::shared_ptr<StateContainer>& container);
    std::shared_ptr<StateClientChanges> clientChangeController() const;
    void setClientChangeController(const std::shared_ptr<StateClientChanges>& controller);
    // Client ID → client.
    QMap<QString, StateConnectedClientPtr> connectedClients() const;
    QMap<QString, StateCollectionPtr> collections() const;
    // "<StateController for %1>" with the container's name.
    QString description() const;

private:
    struct PendingCommit {
        QVariantMap request;
        StateDelayedCalls::CallID call = 0;
    };

    StateCollectionPtr collectionForObject(const StateSource* object) const;
    StateCollectionPtr lookUp(const QString& name) const;
    void pruneLostObjects(StateCollection& collection);
    void scheduleCommit(const QVariantMap& request);
    void resumeKeysEverywhere(const QString& objectID, const QStringList& keys);

    std::atomic<bool> m_allowRemoteConnections{false};

    mutable std::mutex m_fieldMutex;
    std::weak_ptr<StateContainer> m_container;
    std::weak_ptr<StateClientChanges> m_clientChangeController;
    QMap<QString, StateConnectedClientPtr> m_connectedClients;

    // The registry's lock is a leaf: nothing is called while it is held.
    mutable std::mutex m_registryMutex;
    // Entries of destroyed objects are dropped whenever the registry is walked.
    mutable QHash<QString, std::weak_ptr<StateSource>> m_objects;

    mutable QRecursiveMutex m_tableLock;
    QMap<QString, StateCollectionPtr> m_collections;

    // Main thread only.
    std::shared_ptr<StateDelayedCalls> m_delayedCalls;
    std::vector<PendingCommit> m_pendingCommits;
};

using StateControllerPtr = std::shared_ptr<StateController>;
