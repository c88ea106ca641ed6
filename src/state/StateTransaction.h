#pragma once

#include "core/OrvArchiveRegistry.h"
#include "core/OrvError.h"
#include "state/StateChange.h"

#include <QByteArray>
#include <QRecursiveMutex>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>

class OrvKeyedArchiver;
class OrvKeyedUnarchiver;
class StateTransactionRecord;

// A group of changes on one collection, and the message collaborating machines exchange.
//
// The change list and the three flags are guarded by the transaction's own lock; the
// list is replaced on every append, so a reader holding an earlier list is never
// disturbed. The other fields are read and written whole from any thread.
class StateTransaction : public OrvCoding {
public:
    StateTransaction();

    QString uniqueID() const;
    void setUniqueID(const QString& uniqueID);
    QString containerID() const;
    void setContainerID(const QString& containerID);
    QString collectionName() const;
    void setCollectionName(const QString& name);
    QString undoID() const;
    void setUndoID(const QString& undoID);
    std::int64_t userTag() const;
    void setUserTag(std::int64_t tag);
    QString preTag() const;
    void setPreTag(const QString& tag);
    QString postTag() const;
    void setPostTag(const QString& tag);

    // The explicit title given when the transaction was opened (null stored as empty).
    QString theUndoDescription() const;
    void setUndoDescription(const QString& description);
    // The title to show: the explicit one when it has two or more characters, else one
    // made from the changes' wording.
    QString undoDescription() const;

    StateChangeList changes() const;
    StateChangeList undoableChanges() const;
    // A null change is ignored. Raises the flags the change implies; never lowers them.
    void appendChange(const StateChangePtr& change);
    // Replaces the list and sets the flags from it.
    void setChanges(const StateChangeList& changes);
    qsizetype changeCount() const;
    // Puts a change of the same kind (flags) in place of the one at the index.
    void replaceChange(qsizetype index, const StateChangePtr& change);
    // A change folded into one already listed: the list does not grow, and the title made
    // from the changes' wording counts it as it would have counted it listed.
    void noteMergedChange();

    bool hasAddChanges() const;
    bool hasRemoveChanges() const;
    bool hasUndoableChanges() const;
    bool isTransient() const { return !hasUndoableChanges(); }

    QVariantMap context() const;
    void setContext(const QVariantMap& context);
    // Given keys overwrite.
    void addContext(const QVariantMap& entries);
    void removeContext(const QStringList& keys);

    std::shared_ptr<StateTransactionRecord> recordForIndex(std::uint64_t index) const;

    // Copies every field; the change records are shared. The copy's explicit title is
    // this transaction's derived one.
    std::shared_ptr<StateTransaction> copy() const;

    QString description() const;

    // A transaction archived by a peer: none for no data. A failure raises the
    // StateException named "StateErrorDecoding" with the reason "Unable to decode
    // transaction state data."; callers that cannot let an exception through (another
    // thread, the event loop) use the form that answers the error instead.
    static std::shared_ptr<StateTransaction> transactionFromEncodedData(const QByteArray& data);
    static std::shared_ptr<StateTransaction> transactionFromEncodedData(const QByteArray& data, OrvError* error);
    // The archive of this transaction (made under its lock).
    QByteArray encodedData() const;
    // The classes a transaction archive may hold.
    static QSet<QString> decodingClasses();

    static QString archiveClassName() { return QStringLiteral("StateTransaction"); }
    QString classNameForCoder() const override { return orvArchiveClassName<StateTransaction>(); }
    void encodeWithCoder(OrvKeyedArchiver& coder) const override;
    static std::shared_ptr<StateTransaction> initWithCoder(OrvKeyedUnarchiver& coder);

private:
    QString undoDescriptionLocked() const;

    mutable std::mutex m_fieldMutex;
    QString m_uniqueID;
    QString m_containerID;
    QString m_collectionName;
    QString m_undoID;
    QString m_theUndoDescription;
    std::int64_t m_userTag = 0;
    QString m_preTag;
    QString m_postTag;
    QVariantMap m_context;

    // The transaction's lock: the change list and the flags.
    mutable QRecursiveMutex m_lock;
    StateChangeList m_changes;
    qsizetype m_mergedChanges = 0;
    bool m_hasAddChanges = false;
    bool m_hasRemoveChanges = false;
    bool m_hasUndoableChanges = false;
};

using StateTransactionPtr = std::shared_ptr<StateTransaction>;
