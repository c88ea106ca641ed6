/*
 * Holds one group of changes with its identifying fields, title and context, and turns it into an
 * archive and back. Two locks divide the state: m_lock covers the change list, the merged count
 * and the flags, m_fieldMutex the remaining fields. Where both are needed, m_lock is taken first,
 * and code holding m_fieldMutex reads the fields directly, since that mutex is not recursive.
 * Changes arrive through appendChange() or setChanges(), and the title is derived from them on
 * demand.
 */
#include "state/StateTransaction.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateException.h"
#include "state/StateTransactionRecord.h"
#include "state/StateValue.h"

#include <QMutexLocker>

namespace {
// Turns a null string into an empty one. The constructor, the setters and the decoder use it, so a
// field nobody has set reads as empty, not null.
QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}
}  // namespace

StateTransaction::StateTransaction()
    : m_uniqueID(nonNull({})),
      m_containerID(nonNull({})),
      m_collectionName(nonNull({})),
      m_undoID(nonNull({})),
      m_theUndoDescription(nonNull({})),
      m_preTag(nonNull({})),
      m_postTag(nonNull({}))
{
}

QString StateTransaction::uniqueID() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_uniqueID;
}

void StateTransaction::setUniqueID(const QString& uniqueID)
{
    std::lock_guard lock(m_fieldMutex);
    m_uniqueID = nonNull(uniqueID);
}

QString StateTransaction::containerID() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_containerID;
}

void StateTransaction::setContainerID(const QString& containerID)
{
    std::lock_guard lock(m_fieldMutex);
    m_containerID = nonNull(containerID);
}

QString StateTransaction::collectionName() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_collectionName;
}

void StateTransaction::setCollectionName(const QString& name)
{
    std::lock_guard lock(m_fieldMutex);
    m_collectionName = nonNull(name);
}

QString StateTransaction::undoID() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_undoID;
}

void StateTransaction::setUndoID(const QString& undoID)
{
    std::lock_guard lock(m_fieldMutex);
    m_undoID = nonNull(undoID);
}

std::int64_t StateTransaction::userTag() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_userTag;
}

void StateTransaction::setUserTag(std::int64_t tag)
{
    std::lock_guard lock(m_fieldMutex);
    m_userTag = tag;
}

QString StateTransaction::preTag() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_preTag;
}

void StateTransaction::setPreTag(const QString& tag)
{
    std::lock_guard lock(m_fieldMutex);
    m_preTag = nonNull(tag);
}

QString StateTransaction::postTag() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_postTag;
}

void StateTransaction::setPostTag(const QString& tag)
{
    std::lock_guard lock(m_fieldMutex);
    m_postTag = nonNull(tag);
}

QString StateTransaction::theUndoDescription() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_theUndoDescription;
}

void StateTransaction::setUndoDescription(const QString& description)
{
    std::lock_guard lock(m_fieldMutex);
    m_theUndoDescription = nonNull(description);
}

QString StateTransaction::undoDescription() const
{
    QMutexLocker locker(&m_lock);
    return undoDescriptionLocked();
}

// Callers hold m_lock, so the list stays put while it is walked, and must not hold m_fieldMutex,
// because theUndoDescription() locks it.
QString StateTransaction::undoDescriptionLocked() const
{
    const QString explicitTitle = theUndoDescription();
    // A one-character title counts as none.
    if (explicitTitle.size() >= 2) {
        return explicitTitle;
    }
    if (m_changes.isEmpty()) {
        return QStringLiteral("");
    }
    // The first change sets the wording the others are compared with. A null change, or one
    // without a descriptor, leaves first null.
    const std::shared_ptr<StateUndoDescriptor> first = m_changes.first() ? m_changes.first()->undoDescriptor() : nullptr;
    const QString key = first ? first->key() : QString();
    const QString singular = first ? first->singular() : QStringLiteral("");
    // Merged changes count too: one listed change with nothing merged gives the singular wording,
    // while one listed and one merged make 1 + 1 = 2 and go on to the plural form.
    if (m_changes.size() + m_mergedChanges == 1) {
        return singular;
    }
    for (const StateChangePtr& change : m_changes) {
        const std::shared_ptr<StateUndoDescriptor> descriptor = change ? change->undoDescriptor() : nullptr;
        // One change with another key or without a descriptor makes the title the general one. If
        // first is null, the first pass returns here, so first can be dereferenced after the loop.
        if (!descriptor || !first || descriptor->key() != key) {
            return QStringLiteral("multiple changes");
        }
    }
    if (singular.isEmpty()) {
        return QStringLiteral("");
    }
    return QStringLiteral("multiple %1").arg(first->plural());
}

StateChangeList StateTransaction::changes() const
{
    QMutexLocker locker(&m_lock);
    return m_changes;
}

StateChangeList StateTransaction::undoableChanges() const
{
    QMutexLocker locker(&m_lock);
    StateChangeList result;
    for (const StateChangePtr& change : m_changes) {
        if (change && !change->isTransient()) {
            result.append(change);
        }
    }
    return result;
}

void StateTransaction::appendChange(const StateChangePtr& change)
{
    if (!change) {
        return;
    }
    QMutexLocker locker(&m_lock);
    // A reader holding the previous list keeps it unchanged: the list is implicitly shared
    // and detaches only while someone else holds it, so a growing transaction is not
    // copied on every change.
    m_changes.append(change);
    // The flags are only raised here, so earlier changes need no rescan. A single non-transient
    // change makes isTransient() false for the whole transaction.
    m_hasAddChanges = m_hasAddChanges || change->isAdd();
    m_hasRemoveChanges = m_hasRemoveChanges || change->isRemove();
    m_hasUndoableChanges = m_hasUndoableChanges || !change->isTransient();
}

void StateTransaction::setChanges(const StateChangeList& changes)
{
    QMutexLocker locker(&m_lock);
    m_changes.clear();
    // The count belongs to the list being replaced; keeping it would make a single new change read
    // as several in the title.
    m_mergedChanges = 0;
    for (const StateChangePtr& change : changes) {
        if (change) {
            m_changes.append(change);
        }
    }
    // The new list may lack kinds the old one had, so the flags start again from false.
    m_hasAddChanges = false;
    m_hasRemoveChanges = false;
    m_hasUndoableChanges = false;
    for (const StateChangePtr& change : m_changes) {
        m_hasAddChanges = m_hasAddChanges || change->isAdd();
        m_hasRemoveChanges = m_hasRemoveChanges || change->isRemove();
        m_hasUndoableChanges = m_hasUndoableChanges || !change->isTransient();
        if (m_hasAddChanges && m_hasRemoveChanges && m_hasUndoableChanges) {
            break;
        }
    }
}

qsizetype StateTransaction::changeCount() const
{
    QMutexLocker locker(&m_lock);
    return m_changes.size();
}

// A null change or an index outside 0 to size - 1 is ignored. The flags are not recomputed, which
// is why the replacement must have the same ones as the old change.
void StateTransaction::replaceChange(qsizetype index, const StateChangePtr& change)
{
    QMutexLocker locker(&m_lock);
    if (change && index >= 0 && index < m_changes.size()) {
        m_changes[index] = change;
    }
}

// The count affects only the derived title; changeCount() and the count in a record leave it out.
void StateTransaction::noteMergedChange()
{
    QMutexLocker locker(&m_lock);
    ++m_mergedChanges;
}

bool StateTransaction::hasAddChanges() const
{
    QMutexLocker locker(&m_lock);
    return m_hasAddChanges;
}

bool StateTransaction::hasRemoveChanges() const
{
    QMutexLocker locker(&m_lock);
    return m_hasRemoveChanges;
}

bool StateTransaction::hasUndoableChanges() const
{
    QMutexLocker locker(&m_lock);
    return m_hasUndoableChanges;
}

QVariantMap StateTransaction::context() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_context;
}

void StateTransaction::setContext(const QVariantMap& context)
{
    std::lock_guard lock(m_fieldMutex);
    m_context = context;
}

void StateTransaction::addContext(const QVariantMap& entries)
{
    std::lock_guard lock(m_fieldMutex);
    QVariantMap context = m_context;
    // Keys not named in entries stay: {a: 1, b: 2} with {b: 3, c: 4} gives {a: 1, b: 3, c: 4}.
    context.insert(entries);
    m_context = context;
}

void StateTransaction::removeContext(const QStringList& keys)
{
    std::lock_guard lock(m_fieldMutex);
    QVariantMap context = m_context;
    for (const QString& key : keys) {
        context.remove(key);
    }
    m_context = context;
}

std::shared_ptr<StateTransactionRecord> StateTransaction::recordForIndex(std::uint64_t index) const
{
    QMutexLocker locker(&m_lock);
    auto record = std::make_shared<StateTransactionRecord>();
    record->setIndex(index);
    record->setUniqueID(uniqueID());
    record->setPreTag(preTag());
    record->setPostTag(postTag());
    // The record keeps the title as it reads at this moment, even if later changes alter the
    // derived one.
    record->setUndoDescription(undoDescriptionLocked());
    record->setChangeCount(static_cast<std::uint64_t>(m_changes.size()));
    record->setChanges(m_changes);
    return record;
}

std::shared_ptr<StateTransaction> StateTransaction::copy() const
{
    QMutexLocker locker(&m_lock);
    auto transaction = std::make_shared<StateTransaction>();
    {
        // Released before the title is derived below, since undoDescriptionLocked() locks
        // m_fieldMutex again and a std::mutex must not be locked twice by one thread. The new
        // transaction is still local, so its own locks are not needed.
        std::lock_guard lock(m_fieldMutex);
        transaction->m_uniqueID = m_uniqueID;
        transaction->m_containerID = m_containerID;
        transaction->m_collectionName = m_collectionName;
        transaction->m_undoID = m_undoID;
        transaction->m_userTag = m_userTag;
        transaction->m_preTag = m_preTag;
        transaction->m_postTag = m_postTag;
        transaction->m_context = m_context;
    }
    // Once this title has two or more characters it is fixed: changes appended to the copy no
    // longer alter it, unlike in a source without an explicit title.
    transaction->m_theUndoDescription = undoDescriptionLocked();
    transaction->m_changes = m_changes;
    transaction->m_mergedChanges = m_mergedChanges;
    transaction->m_hasAddChanges = m_hasAddChanges;
    transaction->m_hasRemoveChanges = m_hasRemoveChanges;
    transaction->m_hasUndoableChanges = m_hasUndoableChanges;
    return transaction;
}

QString StateTransaction::description() const
{
    const qsizetype count = changeCount();
    return QStringLiteral("<StateTransaction '%1':%2 for '%3' with %4 change%5 - %6>")
        .arg(undoDescription())
        .arg(userTag())
        .arg(collectionName())
        .arg(count)
        .arg(count == 1 ? QStringLiteral("") : QStringLiteral("s"), uniqueID());
}

QSet<QString> StateTransaction::decodingClasses()
{
    QSet<QString> allowed = orvArchiveClasses<StateTransaction, StateChange, StateUndoDescriptor>();
    allowed.unite(StateValue::allowedClasses());
    return allowed;
}

std::shared_ptr<StateTransaction> StateTransaction::transactionFromEncodedData(const QByteArray& data, OrvError* error)
{
    // No data is not a failure: the result is null and error keeps whatever the caller had in it.
    if (data.isEmpty()) {
        return nullptr;
    }
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (unarchiver) {
        const QVariant root = unarchiver->decodeRootObjectOfClasses(decodingClasses());
        // A root can be decoded while an error is recorded, so both are checked, and such a
        // transaction is dropped.
        if (std::shared_ptr<StateTransaction> transaction = orvObjectCast<StateTransaction>(root); transaction && !unarchiver->hasError()) {
            return transaction;
        }
        // A root of another type may come without a recorded error. One is recorded here so that
        // error() below has a value to dereference.
        if (!unarchiver->hasError()) {
            unarchiver->failWithError(OrvKeyedUnarchiver::UnexpectedClass, QStringLiteral("the archive's root is not a transaction"));
        }
        failure = *unarchiver->error();
    }
    if (error != nullptr) {
        *error = failure;
    }
    return nullptr;
}

std::shared_ptr<StateTransaction> StateTransaction::transactionFromEncodedData(const QByteArray& data)
{
    OrvError error;
    std::shared_ptr<StateTransaction> transaction = transactionFromEncodedData(data, &error);
    // Null for empty data is the normal answer and does not throw; null for other data means
    // decoding failed.
    if (!transaction && !data.isEmpty()) {
        throw StateException(StateException::decodingErrorName(), QStringLiteral("Unable to decode transaction state data."), error);
    }
    return transaction;
}

// The aliasing constructor with an empty owner gives a pointer without a reference count, so
// dropping it never deletes this transaction. The pointer is valid only while the transaction
// lives and must not be kept past the call.
QByteArray StateTransaction::encodedData() const
{
    // The archiver takes a shared object; this one stays owned by its owner.
    const OrvCodingPtr self(OrvCodingPtr(), const_cast<StateTransaction*>(this));
    return OrvKeyedArchiver::archivedData(QVariant::fromValue(self));
}

void StateTransaction::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Both locks are held to the end, so the list, flags and fields come from one moment. The
    // getters would lock m_fieldMutex a second time, hence the direct reads.
    QMutexLocker locker(&m_lock);
    std::lock_guard lock(m_fieldMutex);
    coder.encodeObject(m_uniqueID, QStringLiteral("uniqueID"));
    coder.encodeObject(m_containerID, QStringLiteral("containerID"));
    coder.encodeObject(m_collectionName, QStringLiteral("collectionName"));
    coder.encodeObject(m_undoID, QStringLiteral("undoID"));
    // The explicit title is stored, not the derived one, so a receiver that gets none derives its
    // own from the decoded changes.
    coder.encodeObject(m_theUndoDescription, QStringLiteral("undoDescription"));
    coder.encodeInt64(m_userTag, QStringLiteral("userTag"));
    coder.encodeObject(m_preTag, QStringLiteral("preTag"));
    coder.encodeObject(m_postTag, QStringLiteral("postTag"));
    coder.encodeObject(StateChange::archiveValueOfList(m_changes), QStringLiteral("changes"));
    coder.encodeBool(m_hasAddChanges, QStringLiteral("hasAddChanges"));
    coder.encodeBool(m_hasRemoveChanges, QStringLiteral("hasRemoveChanges"));
    coder.encodeBool(m_hasUndoableChanges, QStringLiteral("hasUndoableChanges"));
    coder.encodeObject(m_context, QStringLiteral("context"));
}

std::shared_ptr<StateTransaction> StateTransaction::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto transaction = std::make_shared<StateTransaction>();
    const QSet<QString> text{QStringLiteral("NSString")};
    auto decodeText = [&](const QString& key) {
        const QVariant value = coder.decodeObjectOfClasses(text, key);
        return nonNull(value.isValid() ? value.toString() : QString());
    };
    transaction->m_uniqueID = decodeText(QStringLiteral("uniqueID"));
    transaction->m_containerID = decodeText(QStringLiteral("containerID"));
    transaction->m_collectionName = decodeText(QStringLiteral("collectionName"));
    transaction->m_undoID = decodeText(QStringLiteral("undoID"));
    transaction->m_theUndoDescription = decodeText(QStringLiteral("undoDescription"));
    transaction->m_userTag = coder.decodeInt64(QStringLiteral("userTag"));
    transaction->m_preTag = decodeText(QStringLiteral("preTag"));
    transaction->m_postTag = decodeText(QStringLiteral("postTag"));
    transaction->m_changes = StateChange::decodeList(coder, QStringLiteral("changes"));
    // As stored, not recomputed: they are the sender's account of the changes.
    transaction->m_hasAddChanges = coder.decodeBool(QStringLiteral("hasAddChanges"));
    transaction->m_hasRemoveChanges = coder.decodeBool(QStringLiteral("hasRemoveChanges"));
    transaction->m_hasUndoableChanges = coder.decodeBool(QStringLiteral("hasUndoableChanges"));
    QSet<QString> dictionary = StateValue::allowedClasses();
    dictionary.insert(QStringLiteral("NSDictionary"));
    const QVariant context = coder.decodeObjectOfClasses(dictionary, QStringLiteral("context"));
    // toMap() below could turn a wrong type into an empty map without notice, so it is reported as
    // corruption. An absent context passes and becomes an empty map.
    if (context.isValid() && context.metaType() != QMetaType::fromType<QVariantMap>()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("the context of a transaction is not a dictionary"));
    }
    // Checked after the last read, so a partly filled transaction with a recorded error is not
    // returned.
    if (coder.hasError()) {
        return nullptr;
    }
    transaction->m_context = context.toMap();
    return transaction;
}
