// State archives arrive from collaborating machines: transactions, whole collections and
// single object proxies. Whatever the bytes, decoding must end with a value or the
// named decoding exception, and what was decoded must survive being used: replayed,
// copied into objects, archived again.
#include "FuzzLog.h"
#include "state/GuiProxy.h"
#include "state/ObjectProxy.h"
#include "state/StateCollection.h"
#include "state/StateException.h"
#include "state/StateTransaction.h"

#include <cstddef>
#include <cstdint>

namespace {

// Reads and re-encodes the transaction first, then replays it into a new collection. That
// collection belongs to this call alone, so one input's objects are not replayed on top of
// another's.
void useTransaction(const StateTransactionPtr& transaction)
{
    if (!transaction) {
        return;
    }
    (void)transaction->description();
    (void)transaction->undoDescription();
    (void)transaction->encodedData();
    (void)transaction->copy();
    // The collection takes its name from the transaction, and its undo settings are in place
    // before the transaction is performed.
    auto collection = std::make_shared<StateCollection>();
    collection->setName(transaction->collectionName());
    collection->setUndoType(StateCollection::undoTypePerUndoID);
    collection->setGroupUndoByEvent(false);
    collection->performTransaction(transaction);
    (void)collection->transactionLogAsCSV();
    (void)collection->copyOfObjects();
    (void)collection->encodedData();
}

void useCollection(const StateCollectionPtr& collection)
{
    if (!collection) {
        return;
    }
    collection->setRemote(true);
    (void)collection->description();
    (void)collection->copyOfObjects();
    (void)collection->encodedData();
    (void)collection->encodedDataWithoutTransientState();
    // Each object is also encoded alone, by its ID, besides the encodings of the whole collection
    // above.
    for (const QString& uniqueID : collection->objectIDs()) {
        (void)collection->encodedDataForObjectWithID(uniqueID);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FuzzLogInput logInput;
    // Runs once per process, and registers the state class before the first bytes are decoded.
    static const bool ready = [] {
        quietFuzzLog();
        GuiProxy::registerStateClass();
        return true;
    }();
    (void)ready;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    OrvError error;
    // This form reports through error and stands outside any try, so an exception thrown here
    // escapes and ends the run as a failure. The form without an error argument, below, may throw
    // StateException.
    useTransaction(StateTransaction::transactionFromEncodedData(bytes, &error));
    try {
        (void)StateTransaction::transactionFromEncodedData(bytes);
    } catch (const StateException&) {
    }
    // Each decoder has its own try, so a refusal by one does not keep the bytes from the next.
    // Only StateException is accepted; another type would escape. The use of the decoded value is
    // covered by the same try.
    try {
        useCollection(StateCollection::stateCollectionFromEncodedCollectionData(bytes));
    } catch (const StateException&) {
    }
    try {
        if (const ObjectProxyPtr proxy = ObjectProxy::proxyFromEncodedData(bytes)) {
            (void)proxy->description();
            (void)proxy->unlinkedCopyOfObject();
        }
    } catch (const StateException&) {
    }
    try {
        (void)ObjectProxy::unlinkedCopyOfObjectFromEncodedObjectData(bytes);
    } catch (const StateException&) {
    }
    return 0;
}
