/*
 * Runs a pane's restore callback between the controller calls that have to surround it. One
 * function suspends storing for the changed keys around the callback; the other follows it with
 * clearing, registering and tagging, in that order. Neither keeps state of its own, and a false
 * return means that no callback ran and the controller was left untouched.
 */
#include "remote/AccessSettingsCollection.h"

#include "state/StateChange.h"
#include "state/StateController.h"

#include <QStringList>

bool AccessSettingsCollection::handleTransaction(StateController& controller, const QString& collectionName, StateCollection* collection,
                                                 const StateTransactionPtr& transaction, const std::function<void()>& restore)
{
    if (collection == nullptr || !transaction || collection->name() != collectionName || collection->advisesToIgnoreTransaction(transaction)) {
        return false;
    }
    // Each key is kept once, so stop and resume calls pair one to one: changes to A, B and A give
    // the list A, B. Null changes and empty keys drop out.
    QStringList keys;
    for (const StateChangePtr& change : transaction->changes()) {
        const QString key = change ? change->changeKey() : QString();
        if (!key.isEmpty() && !keys.contains(key)) {
            keys.append(key);
        }
    }
    for (const QString& key : keys) {
        controller.stopStoringChangesForLooseKey(key, collectionName);
    }
    restore();
    for (const QString& key : keys) {
        controller.resumeStoringChangesForLooseKey(key, collectionName);
    }
    return true;
}

bool AccessSettingsCollection::replaceFromRemoteCollection(StateController& controller, const QString& collectionName,
                                                           const StateCollectionPtr& collection,
                                                           const std::function<void(const StateCollection&)>& restore,
                                                           const std::function<void()>& registerState)
{
    if (!collection || collection->name() != collectionName) {
        return false;
    }
    // Read before the pane's own collection is emptied, which may be the one given.
    restore(*collection);
    controller.clearUndoManagersForStateCollectionNamed(collectionName);
    controller.clearRegistryForCollectionNamed(collectionName);
    registerState();
    // Taking the primary's values over is no edit of this copy's to undo.
    controller.clearUndoManagersForStateCollectionNamed(collectionName);
    // Tagged last, after registerState() has written its values under this name.
    controller.tagStateAt(collection->stateTag(), collectionName);
    return true;
}
