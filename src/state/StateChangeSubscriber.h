#pragma once

#include "state/StateTransaction.h"

#include <QString>

#include <memory>

class StateCollection;

// Told of every transaction with at least one change that a collection has performed:
// once per transaction, on the main thread, after the transaction ended, with a copy of
// it that later edits do not touch. Collections hold their subscribers weakly.
class StateChangeSubscriber {
public:
    virtual ~StateChangeSubscriber() = default;
    virtual QString name() const = 0;
    // A subscriber may ask the collection whether to ignore the transaction
    // (advisesToIgnoreTransaction: its own local edit).
    virtual void collection(StateCollection* collection, const StateTransactionPtr& transaction) = 0;
};
