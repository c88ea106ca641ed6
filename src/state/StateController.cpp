/*
 * Keeps a workspace's state collections in a table by name and its live objects in a registry by
 * unique ID, and routes calls about an object to the collection its stateCollectionName() gives.
 * Changes enter through updateValueForKey, at once or through a deferred commit on the main
 * thread; a collection reports its transactions back to the collection() callback, which hands
 * them to the state server. Collaborators' requests go to the client change controller. A
 * container with an ID must be set before a collection can be created. Where the table lock and
 * the registry mutex are both needed, the table lock comes first.
 */
#include "state/StateController.h"

#include "core/OrvMainThread.h"
#include "log/TLog.h"
#include "state/StateContainer.h"
#include "state/StateServer.h"
#include "state/StateUndoDescriptor.h"
#include "state/StateUndoManager.h"

#include <QMutexLocker>

#include <execinfo.h>

#include <cstdlib>
#include <utility>

namespace {

// Accepts null, so error messages can be built before the object is checked. Both texts go into
// one arg() call, which fills the places in a single pass: a "%2" inside the class name would stay
// as it is.
QString objectDescription(const StateSource* object)
{
    return object ? QStringLiteral("<%1 %2>").arg(object->stateClassName(), object->uniqueID()) : QStringLiteral("(null)");
}

QString currentCallStack()
{
    // Frames beyond the 64th are cut off; backtrace returns the number it really stored, and only
    // that many are read below.
    void* frames[64];
    const int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    // backtrace_symbols returns null when it can't allocate its result. The log then gets a
    // placeholder instead of a crash while another error is being reported.
    if (symbols == nullptr) {
        return QStringLiteral("(no call stack)");
    }
    QStringList lines;
    for (int i = 0; i < count; ++i) {
        lines.append(QString::fromLocal8Bit(symbols[i]));
    }
    // The strings lie in the same allocation as the array, so this one free releases them all. The
    // lines were copied into QStrings before it.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

// Reads back the ID that deferCommitChangesForKeys put into the request; the map key must be
// spelled the same in both places, since a mismatch would give an empty ID and no error.
QString requestObjectID(const QVariantMap& request)
{
    return request.value(QStringLiteral("objectID")).toString();
}

// Counterpart of requestObjectID for the key list. The list keeps the order in which the keys were
// passed, and commitChanges works through it in that order.
QStringList requestKeys(const QVariantMap& request)
{
    return request.value(QStringLiteral("keys")).toStringList();
}

}  // namespace

// Controllers have to live in a shared_ptr: getOrCreateStateCollectionNamed and the remote
// connection methods call shared_from_this, which throws without one, and deferred commits hold a
// weak pointer to the controller. A caller may pass its own delayed calls, for instance to control
// time; null selects the main loop ones, so m_delayedCalls is set from here on.
std::shared_ptr<StateController> StateController::create(std::shared_ptr<StateDelayedCalls> delayedCalls)
{
    if (!delayedCalls) {
        delayedCalls = std::make_shared<StateMainLoopDelayedCalls>();
    }
    return std::make_shared<StateController>(Passkey{}, std::move(delayedCalls));
}

StateController::StateController(Passkey, std::shared_ptr<StateDelayedCalls> delayedCalls) : m_delayedCalls(std::move(delayedCalls)) {}

// Winds up in two steps: first the pending commits are cancelled and their keys resumed, then the
// collections are cut loose. The first step goes through collections(), which takes the table lock
// itself.
StateController::~StateController()
{
    // Commits that will never run now must not leave their keys suspended in
    // collections that others may still hold.
    for (const PendingCommit& pending : std::exchange(m_pendingCommits, {})) {
        m_delayedCalls->cancel(pending.call);
        resumeKeysEverywhere(requestObjectID(pending.request), requestKeys(pending.request));
    }
    QMutexLocker locker(&m_tableLock);
    for (const StateCollectionPtr& collection : std::as_const(m_collections)) {
        // A collection holds the plain pointer passed to setController, and it can outlive this
        // object through somebody else's shared_ptr. Without the reset it would call into a
        // destroyed controller.
        collection->setController(nullptr);
        collection->unsubscribe(this);
    }
}

// ----- Fields ---------------------------------------------------------------------------

std::shared_ptr<StateContainer> StateController::container() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_container.lock();
}

void StateController::setContainer(const std::shared_ptr<StateContainer>& container)
{
    std::lock_guard lock(m_fieldMutex);
    m_container = container;
}

// Also weak, and null both before one is set and after it is gone. The client methods further down
// fetch it once per call and use that pointer throughout, so it can't vanish between the test and
// the use.
std::shared_ptr<StateClientChanges> StateController::clientChangeController() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_clientChangeController.lock();
}

void StateController::setClientChangeController(const std::shared_ptr<StateClientChanges>& controller)
{
    std::lock_guard lock(m_fieldMutex);
    m_clientChangeController = controller;
}

// Returns a copy, so a caller can go through it while clients come and go.
// disableRemoteConnections depends on this: clientDidDisconnect removes entries from the real map
// during its loop.
QMap<QString, StateConnectedClientPtr> StateController::connectedClients() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_connectedClients;
}

// Returns a copy made under the table lock. Loops over it call the collections with the lock
// released, and the shared pointers keep those collections alive meanwhile.
QMap<QString, StateCollectionPtr> StateController::collections() const
{
    QMutexLocker locker(&m_tableLock);
    return m_collections;
}

QString StateController::description() const
{
    const std::shared_ptr<StateContainer> owner = container();
    return QStringLiteral("<StateController for %1>").arg(owner ? owner->name() : QStringLiteral("(null)"));
}

QString StateController::name() const
{
    return description();
}

// ----- Collections ----------------------------------------------------------------------

StateCollectionPtr StateController::lookUp(const QString& name) const
{
    if (name.isEmpty()) {
        return nullptr;
    }
    QMutexLocker locker(&m_tableLock);
    return m_collections.value(name);
}

StateCollectionPtr StateController::collectionForObject(const StateSource* object) const
{
    return object ? lookUp(object->stateCollectionName()) : nullptr;
}

// Returns the collection with that name, making it on first use. An empty name or a container
// without an ID is logged and gives null, so callers must test the result. The container's ID is
// stored at creation only, while the name and the role are refreshed on later calls too.
StateCollectionPtr StateController::getOrCreateStateCollectionNamed(const QString& name)
{
    if (name.isEmpty()) {
        TLog::error(QStringLiteral("Error: StateController was asked for a collection with an invalid name: `%1`")
                        .arg(name.isNull() ? QStringLiteral("(null)") : name));
        return nullptr;
    }
    // The container is asked outside the table lock: it may take locks of its own.
    const std::shared_ptr<StateContainer> owner = container();
    const QString containerID = owner ? owner->uniqueID() : QString();
    if (containerID.isEmpty()) {
        TLog::error(QStringLiteral("Error: StateController can not create a new collection until it has a container."));
        // The stack shows which caller came too early, before the container was set or had its ID.
        TLog::error(currentCallStack());
        return nullptr;
    }
    const QString containerName = owner->name();
    const QString role = owner->isStateServer() ? QStringLiteral("server") : QStringLiteral("client");

    // Looking up and inserting happen under one lock, so two threads asking for the same new name
    // get the same collection.
    QMutexLocker locker(&m_tableLock);
    StateCollectionPtr collection = m_collections.value(name);
    if (!collection) {
        collection = std::make_shared<StateCollection>();
        collection->setController(this);
        collection->setName(name);
        collection->setContainerName(containerName);
        collection->setContainerID(containerID);
        // Makes the controller a subscriber of its own collection; this is how transactions reach
        // the collection() callback and from there the state server. The destructor undoes it.
        collection->subscribe(shared_from_this());
        m_collections.insert(name, collection);
    }
    // Every access picks up a renamed workspace and a change of role.
    if (!containerName.isNull()) {
        // A null name leaves the collection with the one it had. An empty name that isn't null
        // does replace it.
        collection->setContainerName(containerName);
    }
    collection->setContainerRole(role);
    return collection;
}

// Looks only: a missing collection isn't created, and lost objects aren't pruned as they are in
// stateCollectionNamed.
StateCollectionPtr StateController::getCollectionNamed(const QString& name) const
{
    return lookUp(name);
}

StateCollectionPtr StateController::getOrCreateStateCollectionForObject(const StateSource* object)
{
    return object ? getOrCreateStateCollectionNamed(object->stateCollectionName()) : nullptr;
}

void StateController::createCollectionNamed(const QString& name)
{
    (void)getOrCreateStateCollectionNamed(name);
}

// For callers that must see the state of objects that are not registered at the moment, which
// stateCollectionNamed would remove.
StateCollectionPtr StateController::unprunedStateCollectionNamed(const QString& name) const
{
    return lookUp(name);
}

// Reading through this method changes the collection: state whose object is gone is removed before
// the collection is returned. The table lock stays held over lookup and pruning.
StateCollectionPtr StateController::stateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    StateCollectionPtr collection = lookUp(name);
    if (collection) {
        pruneLostObjects(*collection);
    }
    return collection;
}

// An ID counts as lost when the registry has no live object under it. That includes an object
// whose state was added but which was never registered, so objects have to be registered before
// their collection is fetched through stateCollectionNamed.
void StateController::pruneLostObjects(StateCollection& collection)
{
    for (const QString& uniqueID : collection.objectIDs()) {
        if (objectForUniqueID(uniqueID)) {
            continue;
        }
        TLog::log(QStringLiteral("%1 '%2' pruning lost object %3").arg(collection.containerName(), collection.name(), uniqueID));
        // No undo step: undoing the prune would bring back an object nobody has.
        const bool undoWasDisabled = collection.disableUndo();
        collection.setDisableUndo(true);
        collection.removeStateForObjectID(uniqueID);
        collection.setDisableUndo(undoWasDisabled);
    }
}

QString StateController::stateTagForCollectionNamed(const QString& name) const
{
    const StateCollectionPtr collection = lookUp(name);
    return collection ? collection->stateTag() : QString();
}

// Maps collection names to their tags. A collection whose tag is null has no entry, so a reader
// can't take absence to mean that the collection doesn't exist; an empty tag that isn't null is
// kept.
QMap<QString, QString> StateController::stateTags() const
{
    QMutexLocker locker(&m_tableLock);
    QMap<QString, QString> tags;
    for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it) {
        const QString tag = it.value()->stateTag();
        if (!tag.isNull()) {
            tags.insert(it.key(), tag);
        }
    }
    return tags;
}

void StateController::tagStateAt(const QString& tag, const QString& collectionName)
{
    if (const StateCollectionPtr collection = lookUp(collectionName)) {
        collection->tagStateAt(tag);
    }
}

void StateController::clearTransactionLogForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->clearTransactionLog();
    }
}

// ----- Registry -------------------------------------------------------------------------

void StateController::registerObject(const StateSourcePtr& object)
{
    if (!object) {
        return;
    }
    const QString uniqueID = object->uniqueID();
    if (uniqueID.isEmpty()) {
        TLog::error(QStringLiteral("Error: StateController: registerObject: object had no unique ID: %1").arg(objectDescription(object.get())));
        return;
    }
    std::lock_guard lock(m_registryMutex);
    const auto it = m_objects.constFind(uniqueID);
    if (it != m_objects.cend() && !it->expired()) {
        return;
    }
    m_objects.insert(uniqueID, object);
}

// The test goes by unique ID, not by pointer: it is true if a live object is registered under this
// object's ID. An unknown ID yields an empty weak pointer, which counts as expired.
bool StateController::hasRegisteredObject(const StateSource* object) const
{
    if (object == nullptr) {
        return false;
    }
    const QString uniqueID = object->uniqueID();
    if (uniqueID.isEmpty()) {
        return false;
    }
    std::lock_guard lock(m_registryMutex);
    return !m_objects.value(uniqueID).expired();
}

// Takes the registry mutex and nothing else. A collection calls this while holding its proxy lock,
// and other threads call into collections while holding the table lock, so waiting for the table
// lock here could deadlock. The returned pointer keeps the object alive for the caller.
StateSourcePtr StateController::objectForUniqueID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return nullptr;
    }
    std::lock_guard lock(m_registryMutex);
    return m_objects.value(uniqueID).lock();
}

bool StateController::hasObjectForUniqueID(const QString& uniqueID)
{
    return objectForUniqueID(uniqueID) != nullptr;
}

// Returns strong pointers, so the objects stay alive while a caller works through the result with
// the registry mutex released. Entries whose object is gone are erased along the way, which
// changes the registry although the method is const.
StateSourcesByID StateController::allObjectsByUniqueID() const
{
    StateSourcesByID live;
    std::lock_guard lock(m_registryMutex);
    for (auto it = m_objects.begin(); it != m_objects.end();) {
        if (StateSourcePtr object = it->lock()) {
            live.insert(it.key(), std::move(object));
            ++it;
        } else {
            // erase returns the following entry, so the iterator is advanced here or in the other
            // branch, never in both.
            it = m_objects.erase(it);
        }
    }
    return live;
}

void StateController::unregisterAndRemoveStateForObject(StateSource* object)
{
    if (object == nullptr) {
        return;
    }
    // The state is removed before the registry mutex is taken. The collection may ask
    // objectForUniqueID during the removal, and that needs the same mutex.
    if (const StateCollectionPtr collection = getOrCreateStateCollectionForObject(object)) {
        collection->removeStateForObject(object);
    }
    const QString uniqueID = object->uniqueID();
    std::lock_guard lock(m_registryMutex);
    // Removes whatever is filed under the ID, without comparing it with the object passed in.
    m_objects.remove(uniqueID);
}

// Empties the collections but leaves them in the table, so pointers to them and their
// subscriptions carry on. The table lock is released before the registry mutex is taken, and no
// collection is called under the latter.
void StateController::clearRegistry()
{
    {
        QMutexLocker locker(&m_tableLock);
        for (const StateCollectionPtr& collection : std::as_const(m_collections)) {
            collection->clearState();
        }
    }
    std::lock_guard lock(m_registryMutex);
    m_objects.clear();
}

// Forgets the objects that have state in this collection. A registered object that names the
// collection but has no state there stays registered, because the IDs come from the collection and
// not from the objects.
void StateController::clearRegistryForCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    const StateCollectionPtr collection = lookUp(name);
    if (!collection) {
        return;
    }
    // The IDs are read before clearState empties the collection; afterwards there would be nothing
    // to tell which registry entries belong to it.
    const QStringList ids = collection->objectIDs();
    {
        // This scope ends before clearState, so the collection isn't called with the registry
        // mutex held; its calls to objectForUniqueID would wait for that mutex.
        std::lock_guard lock(m_registryMutex);
        for (const QString& uniqueID : ids) {
            m_objects.remove(uniqueID);
        }
    }
    collection->clearState();
}

// ----- Object state ---------------------------------------------------------------------

void StateController::addStateForObject(StateSource* object)
{
    if (const StateCollectionPtr collection = getOrCreateStateCollectionForObject(object)) {
        collection->addStateForObject(object);
    }
}

void StateController::applyStateToObject(StateSource* object)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = collectionForObject(object)) {
        collection->applyStateToSource(object);
    }
}

void StateController::applyStateToAllObjectsInCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    const StateCollectionPtr collection = lookUp(name);
    if (!collection) {
        return;
    }
    // Works on the strong pointers from allObjectsByUniqueID, so the registry mutex is free while
    // state is applied and an object may register others in response. An object registered during
    // the loop isn't visited.
    for (const StateSourcePtr& object : allObjectsByUniqueID()) {
        if (object->stateCollectionName() == name) {
            collection->applyStateToSource(object.get());
        }
    }
}

// Asks each live object for its own collection; objects whose collection was never created are
// passed over.
void StateController::applyStateToAllObjects()
{
    QMutexLocker locker(&m_tableLock);
    for (const StateSourcePtr& object : allObjectsByUniqueID()) {
        if (const StateCollectionPtr collection = collectionForObject(object.get())) {
            collection->applyStateToSource(object.get());
        }
    }
}

QVariant StateController::valueForKey(const QString& key, const StateSource* object) const
{
    const StateCollectionPtr collection = collectionForObject(object);
    return collection ? collection->valueForKeyOfObject(key, object) : QVariant();
}

// Records the object's current value for a key and says whether the collection took it. The key is
// first turned into the object's canonical state key; an empty answer means there is nothing to
// record. No collection is created here, so the object's state has to be added first.
bool StateController::updateValueForKey(const QString& key, StateSource* object)
{
    if (object == nullptr || key.isNull()) {
        return false;
    }
    const QString stateKey = object->canonicalStateKeyForKey(key);
    if (stateKey.isEmpty()) {
        return false;
    }
    const StateCollectionPtr collection = collectionForObject(object);
    return collection && collection->updateValueForKey(stateKey, object);
}

void StateController::updateStateOfObject(StateSource* object)
{
    if (const StateCollectionPtr collection = collectionForObject(object)) {
        collection->updateStateOfObject(object);
    }
}

// ----- Loose values ---------------------------------------------------------------------

QVariant StateController::looseValueForKey(const QString& key, const QString& collectionName) const
{
    const StateCollectionPtr collection = lookUp(collectionName);
    return collection ? collection->looseValueForKey(key) : QVariant();
}

// False for a null key or name, or when no collection can be had. A null name fails silently,
// while one that is empty but not null passes this test and is logged as an error by
// getOrCreateStateCollectionNamed.
bool StateController::setLooseValue(const QVariant& value, const QString& key, const QString& collectionName)
{
    if (key.isNull() || collectionName.isNull()) {
        return false;
    }
    const StateCollectionPtr collection = getOrCreateStateCollectionNamed(collectionName);
    return collection && collection->setLooseValue(value, key);
}

QVariant StateController::transientLooseValueForKey(const QString& key, const QString& collectionName) const
{
    const StateCollectionPtr collection = lookUp(collectionName);
    return collection ? collection->transientLooseValueForKey(key) : QVariant();
}

// Same checks and same creation of the collection as setLooseValue; only the store the value goes
// to differs.
bool StateController::setTransientLooseValue(const QVariant& value, const QString& key, const QString& collectionName)
{
    if (key.isNull() || collectionName.isNull()) {
        return false;
    }
    const StateCollectionPtr collection = getOrCreateStateCollectionNamed(collectionName);
    return collection && collection->setTransientLooseValue(value, key);
}

// ----- Suspending the recording of changes ----------------------------------------------

void StateController::stopStoringChangesInCollectionNamed(const QString& name)
{
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->stopStoringChanges();
    }
}

void StateController::resumeStoringChangesInCollectionNamed(const QString& name)
{
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->resumeStoringChanges();
    }
}

// Takes the ID and the collection name from the object. Code that may outlive the object should
// keep both and use the ID variant, which doesn't need the object.
void StateController::stopStoringChangesForObject(const StateSource* object)
{
    if (object != nullptr) {
        stopStoringChangesForObjectID(object->uniqueID(), object->stateCollectionName());
    }
}

void StateController::resumeStoringChangesForObject(const StateSource* object)
{
    if (object != nullptr) {
        resumeStoringChangesForObjectID(object->uniqueID(), object->stateCollectionName());
    }
}

void StateController::stopStoringChangesForObjectID(const QString& uniqueID, const QString& collectionName)
{
    if (const StateCollectionPtr collection = lookUp(collectionName); collection && !uniqueID.isEmpty()) {
        collection->stopStoringChangesForObjectID(uniqueID);
    }
}

void StateController::resumeStoringChangesForObjectID(const QString& uniqueID, const QString& collectionName)
{
    if (const StateCollectionPtr collection = lookUp(collectionName); collection && !uniqueID.isEmpty()) {
        collection->resumeStoringChangesForObjectID(uniqueID);
    }
}

void StateController::stopStoringChangesForLooseKey(const QString& key, const QString& collectionName)
{
    if (const StateCollectionPtr collection = lookUp(collectionName); collection && !key.isEmpty()) {
        collection->stopStoringChangesForLooseKey(key);
    }
}

void StateController::resumeStoringChangesForLooseKey(const QString& key, const QString& collectionName)
{
    if (const StateCollectionPtr collection = lookUp(collectionName); collection && !key.isEmpty()) {
        collection->resumeStoringChangesForLooseKey(key);
    }
}

// The key is passed on as given, not made canonical as in updateValueForKey. The resuming call
// should therefore use the same spelling.
void StateController::stopStoringChangesForKey(const QString& key, const StateSource* object)
{
    // Without an object ID the collection would take the key for a loose one.
    const QString uniqueID = object ? object->uniqueID() : QString();
    if (const StateCollectionPtr collection = collectionForObject(object); collection && !uniqueID.isEmpty() && !key.isEmpty()) {
        collection->stopStoringChangesForKey(key, uniqueID);
    }
}

void StateController::resumeStoringChangesForKey(const QString& key, const StateSource* object)
{
    const QString uniqueID = object ? object->uniqueID() : QString();
    if (const StateCollectionPtr collection = collectionForObject(object); collection && !uniqueID.isEmpty() && !key.isEmpty()) {
        collection->resumeStoringChangesForKey(key, uniqueID);
    }
}

// Resuming comes first, so the update runs with recording switched on again and the value reached
// during the pause is picked up.
void StateController::resumeStoringChangesAndUpdateValueForKey(const QString& key, StateSource* object)
{
    resumeStoringChangesForKey(key, object);
    updateValueForKey(key, object);
}

// ----- Deferred commit ------------------------------------------------------------------

void StateController::deferCommitChangesForKeys(const QStringList& keys, StateSource* object, bool restoreUndoGroupsByEvent)
{
    if (object == nullptr) {
        return;
    }
    const QString objectID = object->uniqueID();
    if (objectID.isEmpty()) {
        return;
    }
    for (const QString& key : keys) {
        stopStoringChangesForKey(key, object);
    }
    // The request is a plain value so that scheduleCommit can compare it with pending ones. Object
    // ID, key order and flag must all match: ["x","y"] and ["y","x"] for one object are two
    // separate commits.
    const QVariantMap request{{QStringLiteral("objectID"), objectID},
                              {QStringLiteral("keys"), keys},
                              {QStringLiteral("restoreUndoGroupsByEvent"), restoreUndoGroupsByEvent}};
    if (!OrvMainThread::isMainThread()) {
        // The weak pointer lets the controller be destroyed while this is still queued; the posted
        // call then does nothing.
        OrvMainThread::post([weak = weak_from_this(), request] {
            if (const std::shared_ptr<StateController> self = weak.lock()) {
                self->scheduleCommit(request);
            }
        });
        return;
    }
    scheduleCommit(request);
}

// Restarts the wait when the same request is already pending, so repeated calls end in one commit.
// With a delay d and calls at times 0 and d/2, the first call is cancelled and the commit comes at
// d/2 + d. Must run on the main thread.
void StateController::scheduleCommit(const QVariantMap& request)
{
    for (auto it = m_pendingCommits.begin(); it != m_pendingCommits.end(); ++it) {
        if (it->request == request) {
            m_delayedCalls->cancel(it->call);
            m_pendingCommits.erase(it);
            break;
        }
    }
    const StateDelayedCalls::CallID call = m_delayedCalls->callAfter(commitDelay, [weak = weak_from_this(), request] {
        if (const std::shared_ptr<StateController> self = weak.lock()) {
            self->commitChanges(request);
        }
    });
    m_pendingCommits.push_back({request, call});
}

// Runs when the delay is over. Removing the pending entry first also covers a direct call: the
// timer is cancelled, so the same request isn't committed twice, and the destructor won't resume
// its keys again.
void StateController::commitChanges(const QVariantMap& request)
{
    for (auto it = m_pendingCommits.begin(); it != m_pendingCommits.end(); ++it) {
        if (it->request == request) {
            m_delayedCalls->cancel(it->call);
            m_pendingCommits.erase(it);
            break;
        }
    }
    const QString objectID = requestObjectID(request);
    const QStringList keys = requestKeys(request);
    const StateSourcePtr object = objectForUniqueID(objectID);
    const StateCollectionPtr collection = collectionForObject(object.get());
    // With the object gone its collection name is unknown too, so the keys are resumed in all
    // collections. Returning without that would leave them suspended for good.
    if (!object || !collection) {
        resumeKeysEverywhere(objectID, keys);
        return;
    }
    // Grouping by event is switched off so that the explicit group opened next holds the whole
    // request. Keys "x" and "y" give two transactions but one undo group.
    collection->setGroupUndoByEvent(false);
    collection->beginUndoGrouping();
    for (const QString& key : keys) {
        // Each key is resumed just before its own update, so keys later in the list are still
        // suspended while this one is recorded.
        collection->resumeStoringChangesForKey(key, objectID);
        const std::shared_ptr<StateUndoDescriptor> descriptor = object->undoDescriptorForStateKey(key);
        const bool began = collection->beginTransaction(descriptor ? descriptor->singular() : QString(), 3);
        updateValueForKey(key, object.get());
        // Only a transaction that was really begun is ended; otherwise this could close one that
        // somebody else opened. The value is updated in either case.
        if (began) {
            collection->endTransaction();
        }
    }
    collection->endUndoGrouping();
    // Without this flag the collection is left with grouping by event off, so a caller that relies
    // on it has to ask for it in deferCommitChangesForKeys.
    if (request.value(QStringLiteral("restoreUndoGroupsByEvent")).toBool()) {
        collection->setGroupUndoByEvent(true);
    }
}

// For keys whose object can't be asked for its collection any more. An empty ID is refused, since
// the collection would take the keys for loose ones and resume those instead. It loops over a copy
// of the table, so the lock isn't held during the calls.
void StateController::resumeKeysEverywhere(const QString& objectID, const QStringList& keys)
{
    if (objectID.isEmpty()) {
        return;
    }
    for (const StateCollectionPtr& collection : collections()) {
        for (const QString& key : keys) {
            collection->resumeStoringChangesForKey(key, objectID);
        }
    }
}

// ----- Transactions and subscriptions ---------------------------------------------------

bool StateController::beginTransaction(const QString& undoDescription, const QString& collectionName)
{
    return beginTransaction(undoDescription, 0, collectionName);
}

// Creates the collection if needed. Call endTransactionForCollectionNamed only after a true
// result, as commitChanges does with its own transactions.
bool StateController::beginTransaction(const QString& undoDescription, std::int64_t userTag, const QString& collectionName)
{
    if (collectionName.isNull()) {
        return false;
    }
    const StateCollectionPtr collection = getOrCreateStateCollectionNamed(collectionName);
    return collection && collection->beginTransaction(undoDescription, userTag);
}

void StateController::endTransactionForCollectionNamed(const QString& name)
{
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->endTransaction();
    }
}

// Creates the collection if it isn't there, so one can subscribe before any state exists. That
// needs a container with an ID: without it the error is logged and the subscription isn't made.
void StateController::subscribe(const std::shared_ptr<StateChangeSubscriber>& subscriber, const QString& collectionName)
{
    if (!subscriber) {
        return;
    }
    if (const StateCollectionPtr collection = getOrCreateStateCollectionNamed(collectionName)) {
        collection->subscribe(subscriber);
    }
}

void StateController::unsubscribe(const StateChangeSubscriber* subscriber, const QString& collectionName)
{
    if (const StateCollectionPtr collection = lookUp(collectionName)) {
        collection->unsubscribe(subscriber);
    }
}

// Reaches the collections that are in the table now. The pointer only identifies the subscriber;
// it isn't used to call it here.
void StateController::unsubscribeFromAllChanges(const StateChangeSubscriber* subscriber)
{
    QMutexLocker locker(&m_tableLock);
    for (const StateCollectionPtr& collection : std::as_const(m_collections)) {
        collection->unsubscribe(subscriber);
    }
}

// ----- Undo -----------------------------------------------------------------------------

StateUndoManager* StateController::undoManagerForStateCollectionNamed(const QString& name) const
{
    QMutexLocker locker(&m_tableLock);
    const StateCollectionPtr collection = lookUp(name);
    return collection ? collection->undoManager() : nullptr;
}

void StateController::enableSingleUndoManagerForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->setUndoType(StateCollection::undoTypeSingle);
    }
}

void StateController::enableMultipleUndoManagersForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->setUndoType(StateCollection::undoTypePerUndoID);
    }
}

// Changes the undo type as well as clearing the managers, while
// clearUndoManagersForStateCollectionNamed leaves the type alone, so undo goes on from an empty
// history there.
void StateController::disableAndClearUndoManagersForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->setUndoType(StateCollection::undoTypeNone);
        collection->clearUndoManagers();
    }
}

void StateController::clearUndoManagersForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->clearUndoManagers();
    }
}

void StateController::setUndoGroupsByEvent(bool groupsByEvent, const QString& collectionName)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(collectionName)) {
        collection->setGroupUndoByEvent(groupsByEvent);
    }
}

void StateController::beginUndoGroupingForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->beginUndoGrouping();
    }
}

void StateController::endUndoGroupingForStateCollectionNamed(const QString& name)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(name)) {
        collection->endUndoGrouping();
    }
}

void StateController::setUndoDelegate(StateUndoDelegate* delegate, const QString& collectionName)
{
    QMutexLocker locker(&m_tableLock);
    if (const StateCollectionPtr collection = lookUp(collectionName)) {
        collection->setUndoDelegate(delegate);
    }
}

// Sets the delegate on the collections that exist now. One created later doesn't get it from here,
// so this has to be called again or setUndoDelegate used for it.
void StateController::setUndoDelegateSkippingCollectionsNamed(StateUndoDelegate* delegate, const QStringList& skipped)
{
    QMutexLocker locker(&m_tableLock);
    for (auto it = m_collections.cbegin(); it != m_collections.cend(); ++it) {
        if (!skipped.contains(it.key())) {
            it.value()->setUndoDelegate(delegate);
        }
    }
}

bool StateController::undoManagerUsedByStateCollection(const OrvUndoManager* manager) const
{
    QMutexLocker locker(&m_tableLock);
    for (const StateCollectionPtr& collection : std::as_const(m_collections)) {
        if (collection->usesUndoManager(manager)) {
            return true;
        }
    }
    return false;
}

bool StateController::isPreventingUnsafeUndoForStateCollectionNamed(const QString& name) const
{
    QMutexLocker locker(&m_tableLock);
    const StateCollectionPtr collection = lookUp(name);
    return collection && collection->isPreventingUnsafeUndo();
}

// ----- Collaboration --------------------------------------------------------------------

void StateController::enableRemoteConnections()
{
    m_allowRemoteConnections = true;
    if (const std::shared_ptr<StateServer> server = StateServer::sharedStateServer()) {
        server->registerController(shared_from_this());
    }
}

// The controller leaves the server before its clients are dropped. clientDidDisconnect is called
// for each of them even without a server, so the client table, the undo managers and the change
// controller are brought up to date either way.
void StateController::disableRemoteConnections()
{
    m_allowRemoteConnections = false;
    const std::shared_ptr<StateServer> server = StateServer::sharedStateServer();
    if (server) {
        server->unregisterController(shared_from_this());
    }
    for (const StateConnectedClientPtr& client : connectedClients()) {
        if (server) {
            server->disconnectClient(client);
        }
        clientDidDisconnect(client);
    }
}

// Called by the collections this controller subscribed to in getOrCreateStateCollectionNamed. With
// no shared server the transaction simply isn't passed on.
void StateController::collection(StateCollection* collection, const StateTransactionPtr& transaction)
{
    if (const std::shared_ptr<StateServer> server = StateServer::sharedStateServer()) {
        server->collection(collection, transaction);
    }
}

void StateController::requestAccessForClient(const StateConnectedClientPtr& client, std::function<void(bool granted)> completionHandler)
{
    if (const std::shared_ptr<StateClientChanges> changes = clientChangeController()) {
        changes->requestAccessForClient(client, std::move(completionHandler));
    } else if (completionHandler) {
        // Nobody to decide: the client is told no rather than left waiting.
        completionHandler(false);
    }
}

// A client without an ID can't be filed in the table, but the change controller still hears of it.
// The field mutex is released before clientChangeController() takes it again.
void StateController::clientDidConnect(const StateConnectedClientPtr& client)
{
    if (!client) {
        return;
    }
    if (const QString clientID = client->clientID(); !clientID.isEmpty()) {
        std::lock_guard lock(m_fieldMutex);
        m_connectedClients.insert(clientID, client);
    }
    if (const std::shared_ptr<StateClientChanges> changes = clientChangeController()) {
        changes->clientDidConnect(client);
    }
}

void StateController::clientDidUpdate(const StateConnectedClientPtr& client)
{
    if (const std::shared_ptr<StateClientChanges> changes = clientChangeController()) {
        changes->clientDidUpdate(client);
    }
}

// Clears the client's undo history in all collections, takes it off the table, and only then tells
// the change controller, which thus sees the cleaned-up state. The entry is found by the ID the
// client has now, so that ID must be the one it connected with.
void StateController::clientDidDisconnect(const StateConnectedClientPtr& client)
{
    if (!client) {
        return;
    }
    const QString undoID = client->undoID();
    for (const StateCollectionPtr& collection : collections()) {
        collection->clearUndoManagerForUndoID(undoID);
    }
    {
        std::lock_guard lock(m_fieldMutex);
        m_connectedClients.remove(client->clientID());
    }
    if (const std::shared_ptr<StateClientChanges> changes = clientChangeController()) {
        changes->clientDidDisconnect(client);
    }
}

// Without a change controller the answer is no, and rejectionError is left untouched, so a caller
// can't count on an error text with every refusal.
bool StateController::clientShouldPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                                     StateCollection* collection, OrvError* rejectionError)
{
    const std::shared_ptr<StateClientChanges> changes = clientChangeController();
    return changes && changes->clientShouldPerformTransaction(client, transaction, collection, rejectionError);
}

// Does not ask for permission itself: the caller has to get a yes from
// clientShouldPerformTransaction first. With no change controller the transaction is dropped.
void StateController::clientPerformTransaction(const StateConnectedClientPtr& client, const StateTransactionPtr& transaction,
                                               StateCollection* collection)
{
    if (const std::shared_ptr<StateClientChanges> changes = clientChangeController()) {
        changes->clientPerformTransaction(client, transaction, collection);
    }
}

// Refuses in the same way as clientShouldPerformTransaction when nobody is there to decide.
bool StateController::clientShouldPerformCommand(const StateConnectedClientPtr& client, const QString& command, OrvError* rejectionError)
{
    const std::shared_ptr<StateClientChanges> changes = clientChangeController();
    return changes && changes->clientShouldPerformCommand(client, command, rejectionError);
}

// An invalid QVariant comes back when there is no change controller, so the caller can't tell that
// case from a command whose own result is invalid.
QVariant StateController::clientPerformCommand(const StateConnectedClientPtr& client, const QString& command, const QVariant& commandID,
                                               const QVariant& arguments, QObject* replySocket)
{
    const std::shared_ptr<StateClientChanges> changes = clientChangeController();
    return changes ? changes->clientPerformCommand(client, command, commandID, arguments, replySocket) : QVariant();
}
