#pragma once

#include "state/StateCollection.h"
#include "state/StateTransaction.h"

#include <QString>

#include <functional>

class StateController;

// What the two access panes share of their state collection: taking back the values an
// undo, a redo or a peer's transaction left in it, and taking over a collaborator's copy
// of the primary's collection. Main thread only.
namespace AccessSettingsCollection {

// For a transaction on the pane's own collection that the collection does not advise to
// ignore (an undo, a redo, a peer's change): restores the pane with the recording of the
// changed keys suspended, so the values it takes back are not recorded again. True when
// the pane was restored.
bool handleTransaction(StateController& controller, const QString& collectionName, StateCollection* collection,
                       const StateTransactionPtr& transaction, const std::function<void()>& restore);

// For a collection of the pane's own name only: empties the undo history and the registry
// of the pane's collection, restores the pane from the given one, registers the pane's
// state again and takes over the given collection's state tag. True when it was taken.
bool replaceFromRemoteCollection(StateController& controller, const QString& collectionName, const StateCollectionPtr& collection,
                                 const std::function<void(const StateCollection&)>& restore, const std::function<void()>& registerState);

}  // namespace AccessSettingsCollection
