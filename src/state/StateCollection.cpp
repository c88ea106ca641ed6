/*
 * Keeps the recorded state of a set of objects as proxies filed by unique ID, next to two maps of
 * loose values that belong to no object. A writer compares a source's value with the stored one,
 * builds a StateChange and passes it to performStateChange, which opens a transaction if none is
 * open. performChange then stores the value, adds the change to the transaction and registers its
 * undo step; endTransaction logs the transaction, moves the state tag and sends subscribers a
 * copy. Undo steps run through the same path, which is how redo steps arise. Data locks are taken
 * before the transaction lock.
 */
#include "state/StateCollection.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "core/OrvMainThread.h"
#include "core/OrvNull.h"
#include "log/TLog.h"
#include "state/StateCollectionController.h"
#include "state/StateException.h"
#include "state/StateUndoManager.h"
#include "state/StateValue.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <utility>

namespace {

// Keeps unset text apart from empty text: a null QString becomes an invalid QVariant, while an
// empty one goes in as a string. decodeText is the counterpart and gives a null QString for an
// invalid value.
QVariant stringOrNil(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// The set has to name the container as well as the values inside it, because the coder gets one
// flat set for the whole dictionary.
QSet<QString> dictionaryOfValues()
{
    QSet<QString> allowed = StateValue::allowedClasses();
    allowed.insert(QStringLiteral("NSDictionary"));
    return allowed;
}

// A dictionary under the key, or none; anything else is an error on the coder.
std::optional<QVariantMap> decodeMap(OrvKeyedUnarchiver& coder, const QSet<QString>& allowed, const QString& key)
{
    const QVariant value = coder.decodeObjectOfClasses(allowed, key);
    // A missing value is no error. Callers either put an empty map in its place or keep the empty
    // optional, which setRemote tells apart from an empty map of counts.
    if (!value.isValid()) {
        return std::nullopt;
    }
    // The type must match exactly; a value that could merely be converted to a map is refused. The
    // error stays on the coder, and the check at the end of initWithCoder turns it into a null
    // result.
    if (value.metaType() != QMetaType::fromType<QVariantMap>()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("value for key '%1' of a state collection is not a dictionary").arg(key));
        return std::nullopt;
    }
    return value.toMap();
}

QString decodeText(OrvKeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, key);
    return value.isValid() ? value.toString() : QString();
}

// One element of a list of strings put in, taken out or replaced: how a group's list of
// children changes as cues are added, deleted or given an ID one at a time.
struct ListEdit {
    // Insert uses only `after`, Remove only `before`, and Replace both.
    enum class Kind { Insert, Remove, Replace };
    Kind kind = Kind::Insert;
    qsizetype index = 0;
    // The element taken out or replaced, and the element put in.
    QString before;
    // Null for a Remove, as `before` is for an Insert. Since reversed() swaps the two, the null
    // lands on the right side by itself.
    QString after;
    // The length of the list the edit applies to.
    qsizetype sizeBefore = 0;

    // Gives the edit that takes this one back, at the same index. Inserting "c" at 2 into a list
    // of 2 turns into removing "c" at 2 from a list of 3.
    ListEdit reversed() const
    {
        // Swapping the two elements is all a Replace needs; its kind and list length stay the
        // same.
        ListEdit edit{kind, index, after, before, sizeBefore};
        if (kind == Kind::Insert) {
            edit.kind = Kind::Remove;
            edit.sizeBefore = sizeBefore + 1;
        } else if (kind == Kind::Remove) {
            edit.kind = Kind::Insert;
            // A removal leaves a list one shorter, and that shorter list is the one the reverse
            // insertion starts from.
            edit.sizeBefore = sizeBefore - 1;
        }
        return edit;
    }

    // On the very list the edit was taken from.
    void applyTo(QStringList& list) const
    {
        // The index is used unchecked, so it has to fit: at most size() for an Insert, below
        // size() for the other two. differenceBetween yields such an index for the list it
        // compared, and applyToCurrent tests it before coming here.
        switch (kind) {
        case Kind::Insert: list.insert(index, after); break;
        case Kind::Remove: list.removeAt(index); break;
        case Kind::Replace: list[index] = after; break;
        }
    }

    // On the list as it stands when an undo or redo step runs. When every later step was
    // undone first it is the list the edit was taken from, and the edit is exact; a list
    // changed since by a step that was not recorded gets the element by its content.
    void applyToCurrent(QStringList& list) const
    {
        // The list counts as the original if it has the recorded length and, for Remove and
        // Replace, still holds `before` at the index. The bounds tests come first so that at() is
        // not reached with an index past the end.
        const bool inTurn = list.size() == sizeBefore && index <= list.size()
                            && (kind == Kind::Insert || (index < list.size() && list.at(index) == before));
        if (inTurn) {
            applyTo(list);
            return;
        }
        // An Insert has no element to look for. For the others the first match is taken, so among
        // equal elements the earliest one is edited.
        const qsizetype found = kind == Kind::Insert ? -1 : list.indexOf(before);
        switch (kind) {
        // The position is cut to the present length: an insertion at 5 into a list that now has 3
        // elements goes to the end, at 3.
        case Kind::Insert: list.insert(std::min(index, list.size()), after); break;
        case Kind::Remove:
            // If the element is no longer there, the list stays as it is, and performChange later
            // finds it equal to the stored one and does nothing.
            if (found >= 0) {
                list.removeAt(found);
            }
            break;
        case Kind::Replace:
            if (found >= 0) {
                list[found] = after;
            }
            break;
        }
    }
};

// Compares `count` elements of `a` from `from` on with those of `b` from `start` on. Both ranges
// must lie inside their lists; a count of zero gives true, as when the edit was at the very end.
bool sameRange(const QStringList& a, qsizetype from, const QStringList& b, qsizetype start, qsizetype count)
{
    for (qsizetype i = 0; i < count; ++i) {
        if (!StateValue::isSameText(a.at(from + i), b.at(start + i))) {
            return false;
        }
    }
    return true;
}

// On Equal there is nothing to store, and on OneEdit the edit is complete. On Other the edit may
// be half filled in and must not be used.
enum class ListDifference { Equal, OneEdit, Other };

// Walks to the first place where the lists differ, then checks that the rest agrees once shifted
// by the one element. From [a, b, c] to [a, x, b, c] the walk stops at 1, and [b, c] matches on
// both sides, so it is an Insert of x at 1. In a run of equal elements the last is named: [a, a]
// to [a] is a Remove at 1, which leaves the same list.
ListDifference differenceBetween(const QStringList& from, const QStringList& to, ListEdit& edit)
{
    const qsizetype f = from.size();
    const qsizetype t = to.size();
    // Lengths more than one apart cannot be a single edit, so long lists are not walked for
    // nothing.
    if (t > f + 1 || f > t + 1) {
        return ListDifference::Other;
    }
    const qsizetype common = std::min(f, t);
    qsizetype i = 0;
    while (i < common && StateValue::isSameText(from.at(i), to.at(i))) {
        ++i;
    }
    edit.index = i;
    edit.sizeBefore = f;
    if (t == f) {
        if (i == f) {
            return ListDifference::Equal;
        }
        edit.kind = ListEdit::Kind::Replace;
        edit.before = from.at(i);
        edit.after = to.at(i);
        // The element at i is the replaced one, so the comparison starts after it. [a, b, c] to
        // [a, x, y] stops at 1, then c and y differ, which makes it Other.
        return sameRange(from, i + 1, to, i + 1, f - i - 1) ? ListDifference::OneEdit : ListDifference::Other;
    }
    if (t == f + 1) {
        edit.kind = ListEdit::Kind::Insert;
        // `i` is at most f and `to` has f + 1 elements, so the index is valid even when `from` is
        // the whole beginning of `to`, as in an append.
        edit.after = to.at(i);
        return sameRange(from, i, to, i + 1, f - i) ? ListDifference::OneEdit : ListDifference::Other;
    }
    edit.kind = ListEdit::Kind::Remove;
    // Here `from` is the longer list and `i` is at most t, so the element exists even if the last
    // one was removed.
    edit.before = from.at(i);
    return sameRange(from, i + 1, to, i, t - i) ? ListDifference::OneEdit : ListDifference::Other;
}

}  // namespace

StateCollection::StateCollection() : m_undoManager(std::make_shared<StateUndoManager>())
{
    m_undoManager->setGroupsByEvent(m_undoGroupsByEvent.load());
    // The manager gets a plain pointer back to the collection, which the destructor has to clear
    // again.
    m_undoManager->setCollection(this);
}

StateCollection::~StateCollection()
{
    // Undo actions of managers that someone else still holds must not reach us.
    m_lifeToken.reset();
    // Managers are shared, so one held elsewhere can outlive the collection. Clearing its pointer
    // goes together with resetting the token, which disarms the steps wrapped by guarded().
    m_undoManager->setCollection(nullptr);
    for (auto& [undoID, manager] : m_undoManagersByUndoID) {
        (void)undoID;
        manager->setCollection(nullptr);
    }
}

// Wraps a step that captures a bare `this`, so that it does nothing after the collection is gone.
// The closure holds the token weakly; once the destructor has reset m_lifeToken, lock() fails and
// the action is skipped.
std::function<void()> StateCollection::guarded(std::function<void()> action) const
{
    return [alive = std::weak_ptr<int>(m_lifeToken), action = std::move(action)] {
        if (alive.lock()) {
            action();
        }
    };
}

// ----- Fields ---------------------------------------------------------------------------

QString StateCollection::name() const
{
    // The name and the three container texts share this lock. It is held just for the copy or the
    // assignment, so the accessors can be called with the proxy or transaction lock held, as
    // encodeInto and beginTransaction do.
    std::lock_guard lock(m_fieldMutex);
    return m_name;
}

void StateCollection::setName(const QString& name)
{
    std::lock_guard lock(m_fieldMutex);
    m_name = name;
}

QString StateCollection::containerName() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_containerName;
}

void StateCollection::setContainerName(const QString& name)
{
    std::lock_guard lock(m_fieldMutex);
    m_containerName = name;
}

QString StateCollection::containerID() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_containerID;
}

void StateCollection::setContainerID(const QString& containerID)
{
    std::lock_guard lock(m_fieldMutex);
    m_containerID = containerID;
}

QString StateCollection::containerRole() const
{
    std::lock_guard lock(m_fieldMutex);
    return m_containerRole;
}

void StateCollection::setContainerRole(const QString& role)
{
    std::lock_guard lock(m_fieldMutex);
    m_containerRole = role;
}

// Counts transactions closed with at least one change, transient ones included. The count goes on
// from the value in an archive, and clearTransactionLog sets it back to zero.
std::uint64_t StateCollection::transactionIndex() const
{
    QMutexLocker locker(&m_transactionLock);
    return m_transactionIndex;
}

QVariantMap StateCollection::looseState() const
{
    QMutexLocker locker(&m_looseLock);
    // A snapshot: Qt's implicit sharing makes the copy cheap, and later edits of the collection do
    // not show in it.
    return m_looseState;
}

QVariantMap StateCollection::transientLooseState() const
{
    QMutexLocker locker(&m_transientLock);
    return m_transientLooseState;
}

QString StateCollection::locationDescription() const
{
    return isRemote() ? QStringLiteral("remote") : QStringLiteral("local ");
}

QString StateCollection::description() const
{
    QString location = locationDescription();
    // Both words are non-empty, so there is a first letter to raise.
    location[0] = location[0].toUpper();
    return QStringLiteral("<%1 StateCollection '%2' in '%3' (%4)>").arg(location, name(), containerName(), containerID());
}

QString StateCollection::sourceDescription(const StateSource* object) const
{
    return object ? QStringLiteral("<%1 %2>").arg(object->stateClassName(), object->uniqueID()) : QStringLiteral("(null)");
}

// ----- Archives -------------------------------------------------------------------------

void StateCollection::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // encodeInto walks m_objectProxies without taking this lock itself. Holding it here keeps the
    // proxies from being added or removed halfway through the archive.
    QMutexLocker proxies(&m_proxyLock);
    encodeInto(coder);
}

// The key names form the archive format together with initWithCoder, so a key renamed here must be
// renamed there too, and archives written before would lose that value.
void StateCollection::encodeInto(OrvKeyedArchiver& coder) const
{
    coder.encodeObject(stringOrNil(name()), QStringLiteral("name"));
    coder.encodeObject(stringOrNil(containerName()), QStringLiteral("containerName"));
    coder.encodeObject(stringOrNil(containerID()), QStringLiteral("containerID"));
    coder.encodeObject(looseState(), QStringLiteral("looseState"));
    // The flag is set for the length of one archive by encodedDataWithoutTransientState.
    // initWithCoder reads the missing key as an empty map.
    if (!m_skipEncodingTransientState.load()) {
        coder.encodeObject(transientLooseState(), QStringLiteral("transientLooseState"));
    }
    QVariantMap proxies;
    for (auto it = m_objectProxies.cbegin(); it != m_objectProxies.cend(); ++it) {
        // The variant has to hold the coding interface pointer, not an ObjectProxyPtr, which Qt
        // would treat as a different type.
        proxies.insert(it.key(), QVariant::fromValue(OrvCodingPtr(it.value())));
    }
    coder.encodeObject(proxies, QStringLiteral("objectProxies"));
    {
        // Index and tag are written under one lock because endTransaction moves both while holding
        // it; read apart, they could come from two different transactions.
        QMutexLocker transaction(&m_transactionLock);
        coder.encodeObject(QVariant(static_cast<qulonglong>(m_transactionIndex)), QStringLiteral("transactionIndex"));
        coder.encodeObject(stringOrNil(m_currentStateTag), QStringLiteral("currentStateTag"));
    }
    coder.encodeBool(m_undoGroupsByEvent.load(), QStringLiteral("undoGroupsByEvent"));
    // The undo ID, the type and the two maps of counts are meant for the receiver: initWithCoder
    // sets them aside, and setRemote picks from them the counts to show.
    coder.encodeObject(StateUndoManager::localUndoID(), QStringLiteral("undoID"));
    coder.encodeObject(QVariant(undoType()), QStringLiteral("undoType"));
    coder.encodeObject(undoCountsByUndoID(), QStringLiteral("undoCountsByUndoID"));
    coder.encodeObject(redoCountsByUndoID(), QStringLiteral("redoCountsByUndoID"));
}

// Fills a fresh collection and gives null if anything in the archive was wrong. The fields are set
// directly, without locks, changes or undo steps, since nobody else can know the object yet.
std::shared_ptr<StateCollection> StateCollection::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto collection = std::make_shared<StateCollection>();
    const QSet<QString> values = dictionaryOfValues();
    const QSet<QString> number{QStringLiteral("NSNumber")};
    collection->m_name = decodeText(coder, QStringLiteral("name"));
    collection->m_containerName = decodeText(coder, QStringLiteral("containerName"));
    collection->m_containerID = decodeText(coder, QStringLiteral("containerID"));
    // An archive without this map gives an empty one, the same as a collection with no loose
    // values.
    collection->m_looseState = decodeMap(coder, values, QStringLiteral("looseState")).value_or(QVariantMap());
    collection->m_transientLooseState = decodeMap(coder, values, QStringLiteral("transientLooseState")).value_or(QVariantMap());

    QSet<QString> proxyClasses = orvArchiveClasses<ObjectProxy>();
    proxyClasses.insert(QStringLiteral("NSDictionary"));
    const std::optional<QVariantMap> proxies = decodeMap(coder, proxyClasses, QStringLiteral("objectProxies"));
    if (proxies) {
        for (auto it = proxies->cbegin(); it != proxies->cend(); ++it) {
            // An entry that is not an ObjectProxy gives null here and is refused together with one
            // filed under a wrong ID.
            ObjectProxyPtr proxy = orvObjectCast<ObjectProxy>(it.value());
            // A proxy is found by its unique ID; one filed under another ID would be
            // edited and archived under two names.
            if (!proxy || proxy->uniqueID() != it.key()) {
                coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                                    QStringLiteral("the object proxies of a state collection hold an entry for '%1' that is not its proxy").arg(it.key()));
                return nullptr;
            }
            collection->m_objectProxies.insert(it.key(), proxy);
        }
    }
    const QVariant index = coder.decodeObjectOfClasses(number, QStringLiteral("transactionIndex"));
    collection->m_transactionIndex = StateValue::toCount(index);
    collection->m_currentStateTag = decodeText(coder, QStringLiteral("currentStateTag"));
    // Without the key, the default of a new collection stands. The constructor has already handed
    // that default to the manager, so a decoded flag must be passed on to it as well.
    if (coder.containsValueForKey(QStringLiteral("undoGroupsByEvent"))) {
        collection->m_undoGroupsByEvent = coder.decodeBool(QStringLiteral("undoGroupsByEvent"));
        collection->m_undoManager->setGroupsByEvent(collection->m_undoGroupsByEvent.load());
    }
    if (coder.containsValueForKey(QStringLiteral("undoID"))) {
        collection->m_remoteUndoID = decodeText(coder, QStringLiteral("undoID"));
    }
    const QVariant remoteType = coder.decodeObjectOfClasses(number, QStringLiteral("undoType"));
    if (remoteType.isValid()) {
        collection->m_remoteUndoType = remoteType;
    }
    QSet<QString> counts{QStringLiteral("NSDictionary"), QStringLiteral("NSNumber")};
    // These stay optional, since setRemote has to know whether the archive carried counts at all;
    // an empty map would read as counts of nothing.
    collection->m_remoteUndoCountsByUndoID = decodeMap(coder, counts, QStringLiteral("undoCountsByUndoID"));
    collection->m_remoteRedoCountsByUndoID = decodeMap(coder, counts, QStringLiteral("redoCountsByUndoID"));
    // One check covers the helpers above, which record an error on the coder and carry on. A
    // partly filled collection is dropped here and not handed out.
    if (coder.hasError()) {
        return nullptr;
    }
    return collection;
}

// Covers the whole archive: the collection, its proxies and the value classes they may hold. A new
// kind of state value has to get into this set before it can be read back.
QSet<QString> StateCollection::decodingClasses()
{
    QSet<QString> allowed = orvArchiveClasses<StateCollection, ObjectProxy>();
    allowed.unite(StateValue::allowedClasses());
    return allowed;
}

QByteArray StateCollection::encodedData() const
{
    QMutexLocker proxies(&m_proxyLock);
    // A shared pointer with no owner: the archiver takes one, but the collection need not be held
    // by any. It neither keeps the collection alive nor deletes it, so it must not outlive this
    // call.
    const OrvCodingPtr self(OrvCodingPtr(), const_cast<StateCollection*>(this));
    return OrvKeyedArchiver::archivedData(QVariant::fromValue(self));
}

// The archiver calls back into the encoding methods without extra arguments, so what to leave out
// is set on the collection and its proxies first and reset afterwards. encodedData needs the proxy
// lock held here, so another thread cannot archive while these settings stand.
QByteArray StateCollection::encodedDataWithoutTransientState()
{
    QMutexLocker proxies(&m_proxyLock);
    m_skipEncodingTransientState = true;
    // The transient keys are known by the live objects, which are found through the controller.
    // Without a controller just the transient loose values are left out.
    if (StateCollectionController* owner = controller()) {
        for (auto it = m_objectProxies.cbegin(); it != m_objectProxies.cend(); ++it) {
            const StateSourcePtr object = owner->objectForUniqueID(it.key());
            // With no live object to ask, the proxy is archived whole.
            if (!object) {
                continue;
            }
            const QSet<QString> keys = object->transientStateKeys();
            if (!keys.isEmpty()) {
                it.value()->setKeysToPruneWhenEncoding(keys);
            }
        }
    }
    const QByteArray data = encodedData();
    for (const ObjectProxyPtr& proxy : std::as_const(m_objectProxies)) {
        // Resets every proxy, including those that were given no keys, so that later archives are
        // complete again.
        proxy->setKeysToPruneWhenEncoding(std::nullopt);
    }
    m_skipEncodingTransientState = false;
    return data;
}

QByteArray StateCollection::encodedDataForObjectWithID(const QString& uniqueID) const
{
    QMutexLocker proxies(&m_proxyLock);
    const ObjectProxyPtr proxy = m_objectProxies.value(uniqueID);
    // An unknown ID gives empty data, not an error.
    if (!proxy) {
        return {};
    }
    return OrvKeyedArchiver::archivedData(QVariant::fromValue(OrvCodingPtr(proxy)));
}

// Empty data gives null, a good archive gives the collection, and anything else throws a
// StateException that carries the decoder's error. Callers have to handle both null and the
// exception.
std::shared_ptr<StateCollection> StateCollection::stateCollectionFromEncodedCollectionData(const QByteArray& data)
{
    if (data.isEmpty()) {
        return nullptr;
    }
    OrvError failure;
    std::optional<OrvKeyedUnarchiver> unarchiver = OrvKeyedUnarchiver::forReadingFromData(data, &failure);
    if (unarchiver) {
        const QVariant root = unarchiver->decodeRootObjectOfClasses(decodingClasses());
        if (StateCollectionPtr collection = orvObjectCast<StateCollection>(root); collection && !unarchiver->hasError()) {
            return collection;
        }
        // The root can decode without error and still be something else that is allowed, such as
        // the single proxy written by encodedDataForObjectWithID. An error is added for that case,
        // while one already there is kept, since it tells more.
        if (!unarchiver->hasError()) {
            unarchiver->failWithError(OrvKeyedUnarchiver::UnexpectedClass, QStringLiteral("the archive's root is not a state collection"));
        }
        // An error is certain to be present here: either decoding left one, or the lines above
        // added it.
        failure = *unarchiver->error();
    }
    throw StateException(StateException::decodingErrorName(), QStringLiteral("Unable to decode state data."), failure);
}

// ----- Queries --------------------------------------------------------------------------

bool StateCollection::hasObjectID(const QString& uniqueID) const
{
    QMutexLocker proxies(&m_proxyLock);
    return m_objectProxies.contains(uniqueID);
}

QStringList StateCollection::objectIDs() const
{
    QMutexLocker proxies(&m_proxyLock);
    return m_objectProxies.keys();
}

qsizetype StateCollection::countOfObjects() const
{
    QMutexLocker proxies(&m_proxyLock);
    return m_objectProxies.size();
}

QVariant StateCollection::valueForKeyOfObjectID(const QString& key, const QString& uniqueID) const
{
    if (key.isNull() || uniqueID.isNull()) {
        return {};
    }
    QMutexLocker proxies(&m_proxyLock);
    const ObjectProxyPtr proxy = m_objectProxies.value(uniqueID);
    // An unknown object and a key without a value both give an invalid QVariant; hasObjectID tells
    // them apart.
    return proxy ? proxy->valueForStateKey(key) : QVariant();
}

QVariant StateCollection::valueForKeyOfObject(const QString& key, const StateSource* object) const
{
    return object ? valueForKeyOfObjectID(key, object->uniqueID()) : QVariant();
}

StateSourcePtr StateCollection::unlinkedCopyOfObjectWithID(const QString& uniqueID) const
{
    QMutexLocker proxies(&m_proxyLock);
    const ObjectProxyPtr proxy = m_objectProxies.value(uniqueID);
    // The copy's references to other objects are not connected. copyOfObjects connects its copies,
    // because it has the others to connect them to.
    return proxy ? proxy->unlinkedCopyOfObject() : nullptr;
}

void StateCollection::applyStateToSource(StateSource* source) const
{
    if (source == nullptr) {
        return;
    }
    QMutexLocker proxies(&m_proxyLock);
    // A source whose ID has no proxy is left as it is.
    if (const ObjectProxyPtr proxy = m_objectProxies.value(source->uniqueID())) {
        proxy->applyStateToSource(source);
    }
}

StateSourcesByID StateCollection::copyOfObjects() const
{
    return copyOfObjectsWithPerObjectCallback({});
}

// Works in two passes: first it copies the objects, then it links the copies to one another. The
// links lead to the copies in the result and not to the live objects.
StateSourcesByID StateCollection::copyOfObjectsWithPerObjectCallback(const std::function<void(const StateSourcePtr&)>& callback) const
{
    StateSourcesByID result;
    {
        QMutexLocker proxies(&m_proxyLock);
        for (auto it = m_objectProxies.cbegin(); it != m_objectProxies.cend(); ++it) {
            StateSourcePtr object = it.value()->unlinkedCopyOfObject();
            // A proxy that yields no object is left out, so the result can be smaller than
            // countOfObjects().
            if (!object) {
                continue;
            }
            result.insert(it.key(), object);
            // Runs with the proxy lock held and before any linking. The callback must not wait for
            // a thread that needs this collection's proxies, nor rely on references between the
            // objects.
            if (callback) {
                callback(object);
            }
        }
    }
    // Linking waits until the copies are all there, because an object may refer to one that comes
    // later in the map. The proxy lock has been released by now.
    for (const StateSourcePtr& object : std::as_const(result)) {
        object->relinkWithObjects(result);
    }
    return result;
}

QVariant StateCollection::looseValueForKey(const QString& key) const
{
    if (key.isNull()) {
        return {};
    }
    QMutexLocker loose(&m_looseLock);
    // performChange removes a loose key when it is cleared, so a cleared key and one never set
    // both read as an invalid value.
    return m_looseState.value(key);
}

QVariant StateCollection::transientLooseValueForKey(const QString& key) const
{
    if (key.isNull()) {
        return {};
    }
    QMutexLocker transient(&m_transientLock);
    return m_transientLooseState.value(key);
}

// ----- Ignoring edits -------------------------------------------------------------------

void StateCollection::stopStoringChanges()
{
    QMutexLocker ignore(&m_ignoreLock);
    // A flag and not a count: a single resumeStoringChanges ends any number of stops. Unlike the
    // entries for single objects and keys, it is also tested by performStateChange, so undo steps
    // and received transactions are held back as well.
    m_ignoreAllChanges = true;
}

void StateCollection::resumeStoringChanges()
{
    QMutexLocker ignore(&m_ignoreLock);
    m_ignoreAllChanges = false;
}

void StateCollection::stopStoringChangesForObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return;
    }
    QMutexLocker ignore(&m_ignoreLock);
    // Whole objects and single keys share this one set. The writers consult it, but
    // performStateChange does not, so an undo step or a received transaction can still change an
    // ignored object.
    m_changesToIgnore.insert(uniqueID);
}

void StateCollection::resumeStoringChangesForObjectID(const QString& uniqueID)
{
    if (uniqueID.isEmpty()) {
        return;
    }
    QMutexLocker ignore(&m_ignoreLock);
    m_changesToIgnore.remove(uniqueID);
}

void StateCollection::stopStoringChangesForKey(const QString& key, const QString& uniqueID)
{
    if (key.isEmpty()) {
        return;
    }
    QMutexLocker ignore(&m_ignoreLock);
    // Stored as a set entry, so stopping the same key twice still needs just one resume.
    m_changesToIgnore.insert(ignoreKeyForStateKey(key, uniqueID));
}

void StateCollection::resumeStoringChangesForKey(const QString& key, const QString& uniqueID)
{
    if (key.isEmpty()) {
        return;
    }
    QMutexLocker ignore(&m_ignoreLock);
    m_changesToIgnore.remove(ignoreKeyForStateKey(key, uniqueID));
}

void StateCollection::stopStoringChangesForLooseKey(const QString& key)
{
    stopStoringChangesForKey(key, QString());
}

void StateCollection::resumeStoringChangesForLooseKey(const QString& key)
{
    resumeStoringChangesForKey(key, QString());
}

// Joins object ID and key into one entry: ID "o1" with key "name" gives "o1name". A loose key has
// no object and stands alone as "name".
QString StateCollection::ignoreKeyForStateKey(const QString& key, const QString& uniqueID)
{
    return uniqueID.isEmpty() ? key : uniqueID + key;
}

bool StateCollection::shouldIgnoreChangesToObjectID(const QString& uniqueID) const
{
    if (uniqueID.isEmpty()) {
        // An empty ID means a loose value, which no object entry can cover. The flag for ignoring
        // everything is not lost by this, since shouldIgnoreChangesToStateKey tests it first.
        return false;
    }
    QMutexLocker ignore(&m_ignoreLock);
    return m_ignoreAllChanges.load() || m_changesToIgnore.contains(uniqueID);
}

bool StateCollection::shouldIgnoreChangesToStateKey(const QString& key, const QString& uniqueID) const
{
    QMutexLocker ignore(&m_ignoreLock);
    // The inner call takes m_ignoreLock again on the same thread, so the mutex has to stay
    // recursive. An ignored object covers all its keys, while an ignored key leaves the object's
    // other keys recorded.
    return m_ignoreAllChanges.load() || shouldIgnoreChangesToObjectID(uniqueID)
        || m_changesToIgnore.contains(ignoreKeyForStateKey(key, uniqueID));
}

// ----- Writers --------------------------------------------------------------------------

bool StateCollection::updateValueForKey(const QString& key, StateSource* object)
{
    if (object == nullptr || key.isEmpty()) {
        return false;
    }
    const QString uniqueID = object->uniqueID();
    const QString stateKey = object->canonicalStateKeyForKey(key);
    if (uniqueID.isEmpty() || stateKey.isEmpty()) {
        return false;
    }
    QMutexLocker proxies(&m_proxyLock);
    // Leaves quietly for an object that was not added. updateValueForStateKey makes the same
    // check, but writes a log line when it fails.
    if (!m_objectProxies.contains(uniqueID)) {
        return false;
    }
    return updateValueForStateKey(stateKey, object, {});
}

// The new value is read from the source, not passed in, so the source must have been changed
// before the call. True means a change was stored; ignored, unknown and equal values give false.
bool StateCollection::updateValueForStateKey(const QString& key, StateSource* object, const QVariantMap& context)
{
    if (key.isEmpty() || object == nullptr) {
        return false;
    }
    const QString uniqueID = object->uniqueID();
    if (uniqueID.isEmpty() || shouldIgnoreChangesToStateKey(key, uniqueID)) {
        return false;
    }
    QVariant value = object->copyOfValueForStateKey(key);
    if (!value.isValid()) {
        // A cleared value travels as an explicit OrvNull, so the change still has an entry for its
        // key. performChange writes missing old values the same way, which lets the two be
        // compared.
        value = OrvNull::value();
    }
    QMutexLocker proxies(&m_proxyLock);
    const ObjectProxyPtr proxy = m_objectProxies.value(uniqueID);
    if (!proxy) {
        TLog::log(QStringLiteral("StateCollection '%1' could not update key '%2' because it did not have an object proxy for %3")
                      .arg(name(), key, sourceDescription(object)));
        return false;
    }
    // Stopping here saves opening a transaction for a value that did not change.
    if (StateValue::isEqual(proxy->valueForStateKey(key), value)) {
        return false;
    }
    auto change = std::make_shared<StateChange>();
    change->setType(StateChange::typeChange());
    change->setObjectID(uniqueID);
    change->setObjectClassName(proxy->className());
    change->setState(QVariantMap{{key, value}});
    change->setContext(context);
    std::shared_ptr<StateUndoDescriptor> descriptor = object->undoDescriptorForStateKey(key);
    change->setUndoDescriptor(descriptor ? descriptor : StateUndoDescriptor::emptyHumanDescriptorForKey(key));
    // These two flags steer performChange: a transient change gets no undo step, and an unsafe one
    // is refused during undo and redo once managers per undo ID are in use.
    change->setTransient(object->transientStateKeys().contains(key));
    change->setUnsafe(object->unsafeStateKeys().contains(key));
    return performStateChange(change);
}

// Each key that differs becomes a change of its own. Outside a transaction that also means one
// transaction per key, so a caller who wants a single undo step has to put beginTransaction and
// endTransaction around the call.
void StateCollection::updateStateOfObject(StateSource* object)
{
    if (object == nullptr) {
        return;
    }
    QMutexLocker proxies(&m_proxyLock);
    // Checked once for the object, so that an unknown one does not write a log line for every key.
    if (!m_objectProxies.contains(object->uniqueID())) {
        return;
    }
    for (const QString& key : object->stateKeys()) {
        updateValueForStateKey(key, object, {});
    }
}

// The counterpart of updateStateOfObject for the transient keys. These changes reach the
// subscribers but leave no undo steps.
void StateCollection::updateTransientStateOfObject(StateSource* object)
{
    if (object == nullptr) {
        return;
    }
    QMutexLocker proxies(&m_proxyLock);
    if (!m_objectProxies.contains(object->uniqueID())) {
        return;
    }
    for (const QString& key : object->transientStateKeys()) {
        updateValueForStateKey(key, object, {});
    }
}

bool StateCollection::setLooseValue(const QVariant& value, const QString& key, const QVariantMap& context)
{
    if (key.isEmpty() || shouldIgnoreChangesToStateKey(key, QString())) {
        return false;
    }
    // Held until the change is done, so the comparison still holds when the value is stored.
    // performChange takes the same lock again, which works because it is recursive.
    QMutexLocker loose(&m_looseLock);
    if (StateValue::isEqual(m_looseState.value(key), value)) {
        return false;
    }
    auto change = std::make_shared<StateChange>();
    change->setType(StateChange::typeLoose());
    // performChange reads OrvNull as a request to remove the key, so an invalid value clears it.
    change->setState(QVariantMap{{key, value.isValid() ? value : OrvNull::value()}});
    change->setContext(context);
    change->setUndoDescriptor(StateUndoDescriptor::emptyHumanDescriptorForKey(key));
    return performStateChange(change);
}

bool StateCollection::setTransientLooseValue(const QVariant& value, const QString& key, const QVariantMap& context)
{
    if (key.isEmpty() || shouldIgnoreChangesToStateKey(key, QString())) {
        return false;
    }
    QMutexLocker transient(&m_transientLock);
    if (StateValue::isEqual(m_transientLooseState.value(key), value)) {
        return false;
    }
    auto change = std::make_shared<StateChange>();
    change->setType(StateChange::typeLooseTransient());
    change->setState(QVariantMap{{key, value.isValid() ? value : OrvNull::value()}});
    change->setContext(context);
    change->setUndoDescriptor(StateUndoDescriptor::emptyHumanDescriptorForKey(key));
    // With the flag set, a transaction made of such changes alone can count as transient and leave
    // the state tag where it is.
    change->setTransient(true);
    return performStateChange(change);
}

// Records an object for the first time, with a copy of its state at this moment. Objects that name
// another collection are passed over, as are ignored ones.
void StateCollection::addStateForObject(StateSource* object, const QVariantMap& context)
{
    if (object == nullptr) {
        return;
    }
    const QString uniqueID = object->uniqueID();
    if (uniqueID.isEmpty() || object->stateCollectionName() != name() || shouldIgnoreChangesToObjectID(uniqueID)) {
        return;
    }
    QMutexLocker proxies(&m_proxyLock);
    // An object already held is not refreshed; updateStateOfObject does that.
    if (m_objectProxies.contains(uniqueID)) {
        return;
    }
    QVariantMap state;
    for (const QString& key : object->stateKeys()) {
        const QVariant value = object->copyOfValueForStateKey(key);
        // Keys without a value are left out here, while updateValueForStateKey stores OrvNull for
        // them. performChange treats a missing key and OrvNull alike when it compares.
        if (value.isValid()) {
            // At the end first: a class's state keys mostly come in order, so each
            // insertion of an open with thousands of objects is not a search of the map.
            state.insert(state.cend(), key, value);
        }
    }
    auto change = std::make_shared<StateChange>();
    change->setType(StateChange::typeAdd());
    change->setObjectID(uniqueID);
    change->setObjectClassName(object->stateClassName());
    change->setState(state);
    change->setContext(context);
    change->setUndoDescriptor(StateUndoDescriptor::emptyUndoDescriptor());
    change->setUnsafe(true);
    performStateChange(change);
}

void StateCollection::removeStateForObject(StateSource* object, const QVariantMap& context)
{
    if (object != nullptr && object->stateCollectionName() == name()) {
        removeStateForObjectID(object->uniqueID(), context);
    }
}

// The change carries no state. performChange still has the proxy in hand when it builds the
// inverse and takes the state to restore from there.
void StateCollection::removeStateForObjectID(const QString& uniqueID, const QVariantMap& context)
{
    if (uniqueID.isEmpty() || shouldIgnoreChangesToObjectID(uniqueID)) {
        return;
    }
    QMutexLocker proxies(&m_proxyLock);
    const ObjectProxyPtr proxy = m_objectProxies.value(uniqueID);
    if (!proxy) {
        return;
    }
    auto change = std::make_shared<StateChange>();
    change->setType(StateChange::typeRemove());
    change->setObjectID(uniqueID);
    change->setObjectClassName(proxy->className());
    change->setContext(context);
    change->setUndoDescriptor(StateUndoDescriptor::emptyUndoDescriptor());
    change->setUnsafe(true);
    performStateChange(change);
}

// ----- Transactions ---------------------------------------------------------------------

bool StateCollection::beginTransaction(const QString& undoDescription, std::int64_t userTag)
{
    // No target tag is given, so the transaction ends at a tag of its own, and its undo steps are
    // filed under the local undo ID.
    return beginTransaction(undoDescription, userTag, QString(), StateUndoManager::localUndoID());
}

// Transactions do not nest. If one is open this gives false, and the caller must then not call
// endTransaction, which would close the outer one. The lock is released on return, so the open
// transaction is shared by whichever threads make changes.
bool StateCollection::beginTransaction(const QString& undoDescription, std::int64_t userTag, const QString& toReachState,
                                       const QString& undoID)
{
    QMutexLocker transactionLock(&m_transactionLock);
    if (m_currentTransaction) {
        return false;
    }
    auto transaction = std::make_shared<StateTransaction>();
    // The index alone would repeat after clearTransactionLog sets it to zero; the UUID keeps the
    // IDs apart. With index 12 the ID is "12-" followed by the UUID in capitals.
    const QString uniqueID = QStringLiteral("%1-%2").arg(m_transactionIndex).arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    transaction->setUniqueID(uniqueID);
    transaction->setPreTag(m_currentStateTag);
    // A new transaction leads to a tag named after itself, while an undo step leads back to an old
    // one. From tag "A", transaction "7-U" ends at "7-U"; its undo is begun with "A" as the target
    // and ends at "A".
    transaction->setPostTag(toReachState.isEmpty() ? uniqueID : toReachState);
    transaction->setUserTag(userTag);
    transaction->setContainerID(containerID());
    transaction->setCollectionName(name());
    transaction->setUndoID(undoID);
    transaction->setUndoDescription(undoDescription);
    m_currentTransaction = transaction;
    // The entries hold positions in one transaction's list of changes and would point to the wrong
    // ones in the next.
    m_listsInTransaction.clear();
    return true;
}

StateTransactionPtr StateCollection::currentTransaction() const
{
    QMutexLocker transactionLock(&m_transactionLock);
    return m_currentTransaction;
}

QString StateCollection::currentUndoID() const
{
    QMutexLocker transactionLock(&m_transactionLock);
    // With no transaction open the ID is null, which undoManagerForUndoID takes as the local one.
    return m_currentTransaction ? m_currentTransaction->undoID() : QString();
}

bool StateCollection::performStateChange(const StateChangePtr& change)
{
    // The flag is tested here too, because undo steps and received transactions arrive without
    // passing through the writers.
    if (!change || m_ignoreAllChanges.load()) {
        return false;
    }
    // A change with no transaction around it would alter the state unheard by the log,
    // the state tag and the subscribers.
    const bool opened = beginTransaction(QString(), 0);
    // A false result means the change was refused or altered nothing.
    const bool performed = performChange(change);
    // Whoever opened the transaction closes it; inside a caller's transaction the change just
    // joins it. If the change was refused, the new transaction is empty, and endTransaction drops
    // it without a log entry or notice.
    if (opened) {
        endTransaction();
    }
    return performed;
}

// Prepares a change for the same object that reverses another. An addition needs the full state to
// bring the object back, a removal needs just the ID, and for a value change the caller fills in
// the old values.
StateChangePtr StateCollection::undoStateChangeType(const QString& type, const ObjectProxy& proxy)
{
    auto change = std::make_shared<StateChange>();
    change->setType(type);
    change->setObjectID(proxy.uniqueID());
    change->setObjectClassName(proxy.className());
    if (type == StateChange::typeAdd()) {
        change->setState(proxy.state());
    }
    return change;
}

// Carries out one change in three steps: check and store it, add it to the open transaction, then
// register the step that reverses it. Whenever it gives false, the state is as it was and nothing
// was added or registered. It relies on performStateChange for the open transaction.
bool StateCollection::performChange(const StateChangePtr& change)
{
    // The open transaction's undo ID selects the manager, so a change received from another
    // machine goes on that machine's stack and not on the local one.
    const UndoManagerPtr manager = undoManagerForUndoID(currentUndoID());
    const bool replaying = manager && (manager->isUndoing() || manager->isRedoing());
    if (undoType() == undoTypePerUndoID && hasPerIDUndoManagers()) {
        // From here on additions, removals and unsafe value changes are refused during undo and
        // redo. The flag is only ever set here, so it stays on after the managers that caused it
        // are gone.
        m_preventUnsafeUndo = true;
    }
    const bool preventing = m_preventUnsafeUndo.load();
    const bool undoable = undoType() != undoTypeNone;
    const QString type = change->type();
    StateChangePtr inverse;
    // An undo step that makes its change only when it runs.
    std::function<void()> deferredUndo;
    // The one-element edit of a list the change made where the list is stored.
    std::optional<ListEdit> listEdit;

    if (type == StateChange::typeChange()) {
        const QString key = change->changeKey();
        if (change->isUnsafe() && replaying && preventing) {
            TLog::log(QStringLiteral("Prevent unsafe state change to: %1").arg(key));
            return false;
        }
        if (change->objectID().isEmpty()) {
            TLog::error(QStringLiteral("StateCollection '%1' could not change state because the change did not have an object ID: %2")
                            .arg(name(), change->description()));
            return false;
        }
        if (key.isEmpty()) {
            TLog::error(QStringLiteral("StateCollection '%1' could not change state because the change did not have a key: %2")
                            .arg(name(), change->description()));
            return false;
        }
        QMutexLocker proxies(&m_proxyLock);
        const ObjectProxyPtr proxy = m_objectProxies.value(change->objectID());
        if (!proxy) {
            TLog::log(QStringLiteral("StateCollection '%1' could not change state because it did not have an object proxy: %2")
                          .arg(name(), change->description()));
            return false;
        }
        const QVariantMap state = change->state().value_or(QVariantMap());
        // A list of strings that gains, loses or swaps one element is edited where it is
        // stored, and its undo step keeps that element only. Storing the new list, which
        // its source still edits, and keeping the one before for undo would cost a group
        // built cue by cue a copy of its whole list for every cue.
        bool editedInPlace = false;
        // Only a change of one key whose new value is a string list qualifies. If no list is
        // stored under the key yet, the general path below takes over.
        if (state.size() == 1 && state.first().metaType().id() == QMetaType::QStringList) {
            if (const QStringList* stored = proxy->stringListForKey(key)) {
                ListEdit edit;
                // The new list is read inside the variant without a copy; the type test above is
                // what makes the cast valid.
                const ListDifference difference =
                    differenceBetween(*stored, *static_cast<const QStringList*>(state.first().constData()), edit);
                // Nothing is added to the transaction and no undo step is registered for a list
                // that stayed the same.
                if (difference == ListDifference::Equal) {
                    return false;
                }
                if (difference == ListDifference::OneEdit) {
                    // After this the stored list has the new content, so the old one exists
                    // nowhere. The reversed edit is what undo has to work with.
                    edit.applyTo(*proxy->editableStringListForKey(key));
                    editedInPlace = true;
                    // Kept for appendToTransaction, which can fold it into an earlier edit of the
                    // same list.
                    listEdit = edit;
                    if (undoable && !change->isTransient()) {
                        // Captures the object's ID and not its proxy, because the object may be
                        // removed and added again, with a new proxy, before the step runs.
                        deferredUndo = [this, objectID = change->objectID(), className = proxy->className(), key,
                                        undoEdit = edit.reversed(), context = change->context(),
                                        descriptor = change->undoDescriptor(), unsafe = change->isUnsafe()] {
                            QStringList list;
                            {
                                QMutexLocker locked(&m_proxyLock);
                                const ObjectProxyPtr current = m_objectProxies.value(objectID);
                                // Null in two cases. If the object exists but holds no list there,
                                // the step gives up below. If the object is gone, the step goes on
                                // with an empty list, and performChange logs the missing proxy and
                                // changes nothing.
                                const QStringList* standing = current ? current->stringListForKey(key) : nullptr;
                                if (current && !standing) {
                                    TLog::log(QStringLiteral("StateCollection '%1' could not undo a change of '%2' of %3: it no longer holds a list")
                                                  .arg(name(), key, objectID));
                                    return;
                                }
                                if (standing) {
                                    // A copy is edited, not the stored list, so that performChange
                                    // can compare the two, find the single edit and register the
                                    // step for redo.
                                    list = *standing;
                                }
                            }
                            undoEdit.applyToCurrent(list);
                            auto step = std::make_shared<StateChange>();
                            step->setType(StateChange::typeChange());
                            step->setObjectID(objectID);
                            step->setObjectClassName(className);
                            step->setState(QVariantMap{{key, list}});
                            step->setContext(context);
                            step->setUndoDescriptor(descriptor);
                            step->setUnsafe(unsafe);
                            performStateChange(step);
                        };
                    }
                }
            }
        }
        // The general path replaces the stored value and keeps the old one for undo.
        if (!editedInPlace) {
            QVariantMap oldValues;
            for (auto it = state.cbegin(); it != state.cend(); ++it) {
                const QVariant stored = proxy->valueForStateKey(it.key());
                // A missing value counts as OrvNull, as the writers send it. Clearing a key that
                // has no value therefore compares equal and is dropped below.
                oldValues.insert(it.key(), stored.isValid() ? stored : OrvNull::value());
            }
            if (StateValue::isEqual(oldValues, state)) {
                return false;
            }
            proxy->setProxyValue(change->changeValue(), key);
            if (undoable && !change->isTransient()) {
                inverse = undoStateChangeType(StateChange::typeChange(), *proxy);
                // Undo writes these old values back through performStateChange, which in turn
                // registers the newer ones for redo.
                inverse->setState(oldValues);
            }
        }
    } else if (type == StateChange::typeAdd()) {
        // Additions and removals are refused here whatever their unsafe flag says. Value changes
        // are refused just when flagged.
        if (replaying && preventing) {
            TLog::log(QStringLiteral("Prevent unsafe state addition."));
            return false;
        }
        if (change->objectID().isEmpty()) {
            TLog::error(QStringLiteral("StateCollection '%1' could not add state because the change did not have an object ID: %2")
                            .arg(name(), change->description()));
            return false;
        }
        QMutexLocker proxies(&m_proxyLock);
        if (m_objectProxies.contains(change->objectID())) {
            TLog::log(QStringLiteral("StateCollection '%1' could not add state because the object proxy already existed: %2")
                          .arg(name(), change->description()));
            return false;
        }
        const ObjectProxyPtr proxy = ObjectProxy::proxyForStateChange(change.get());
        m_objectProxies.insert(change->objectID(), proxy);
        if (undoable) {
            // The removal needs no state now. When it runs, it takes the state the object has by
            // then, and that is what redo restores.
            inverse = undoStateChangeType(StateChange::typeRemove(), *proxy);
        }
    } else if (type == StateChange::typeRemove()) {
        if (replaying && preventing) {
            TLog::log(QStringLiteral("Prevent unsafe state removal."));
            return false;
        }
        if (change->objectID().isEmpty()) {
            TLog::error(QStringLiteral("StateCollection '%1' could not remove state because the change did not have an object ID: %2")
                            .arg(name(), change->description()));
            return false;
        }
        QMutexLocker proxies(&m_proxyLock);
        // Takes the proxy out of the map but keeps it alive through the shared pointer, as its
        // state is still needed for the inverse.
        const ObjectProxyPtr proxy = m_objectProxies.take(change->objectID());
        if (!proxy) {
            TLog::log(QStringLiteral("StateCollection '%1' could not remove state because the object proxy was already gone: %2")
                          .arg(name(), change->description()));
            return false;
        }
        if (undoable) {
            // Holds the object's complete state at the moment of removal.
            inverse = undoStateChangeType(StateChange::typeAdd(), *proxy);
        }
    } else if (type == StateChange::typeLoose() || type == StateChange::typeLooseTransient()) {
        const bool transientKind = type == StateChange::typeLooseTransient();
        const QString key = change->changeKey();
        if (key.isEmpty()) {
            TLog::error(QStringLiteral("StateCollection '%1' could not change state because the change did not have a key: %2")
                            .arg(name(), change->description()));
            return false;
        }
        // Lock and map have to be chosen as a pair, since each map is guarded by its own lock.
        QRecursiveMutex& lock = transientKind ? m_transientLock : m_looseLock;
        QVariantMap& stored = transientKind ? m_transientLooseState : m_looseState;
        QMutexLocker locker(&lock);
        const QVariantMap state = change->state().value_or(QVariantMap());
        QVariantMap oldValues;
        for (auto it = state.cbegin(); it != state.cend(); ++it) {
            const QVariant value = stored.value(it.key());
            // With missing values written as OrvNull, undoing a first assignment removes the key
            // again: "zoom" set to 2 where nothing was stored has the old value OrvNull.
            oldValues.insert(it.key(), value.isValid() ? value : OrvNull::value());
        }
        if (StateValue::isEqual(oldValues, state)) {
            return false;
        }
        const QVariant value = change->changeValue();
        // A cleared key is taken out instead of being stored as a null, so it leaves no entry in
        // archives.
        if (!value.isValid() || OrvNull::isNull(value)) {
            stored.remove(key);
        } else {
            stored.insert(key, value);
        }
        if (undoable && !transientKind) {
            inverse = std::make_shared<StateChange>();
            inverse->setType(StateChange::typeLoose());
            inverse->setState(oldValues);
        }
    } else {
        // An unknown type is refused before anything is stored or added to the transaction.
        return false;
    }

    QMutexLocker transactionLock(&m_transactionLock);
    // Whether this is the transaction's first undoable change, asked before it is added:
    // listing the undoable changes after each one would cost a large transaction the
    // square of its size.
    const bool firstUndoable = m_currentTransaction && !change->isTransient() && !m_currentTransaction->hasUndoableChanges();
    if (m_currentTransaction) {
        // The closure refers to the local listEdit, which is fine as it is used up within the
        // call. An empty function tells appendToTransaction that the change cannot be merged.
        appendToTransaction(change, listEdit ? std::function<void(QStringList&)>([&listEdit](QStringList& list) { listEdit->applyTo(list); })
                                             : std::function<void(QStringList&)>());
    }
    if ((inverse || deferredUndo) && manager && !m_disableUndo.load()) {
        if (inverse) {
            // The undo step takes over the flags and context of the change it reverses, so one
            // that was unsafe is also refused as unsafe when it is replayed.
            inverse->setContext(change->context());
            inverse->setUndoDescriptor(change->undoDescriptor());
            inverse->setUnsafe(change->isUnsafe());
            deferredUndo = [this, inverse] { performStateChange(inverse); };
        }
        // Undo runs the last registered step first, so the step that closes the undo's transaction
        // is registered before the rest. Two changes register end, undo 1, undo 2, and
        // endTransaction adds begin; undo then runs begin, undo 2, undo 1, end.
        if (firstUndoable) {
            // The steps have to lie in one group to be undone together. If none is open, this
            // opens one, and the flag tells endTransaction to close it. The managers per undo ID
            // need this, as they do not group by event.
            if (manager->groupingLevel() == 0) {
                manager->beginUndoGrouping();
                m_currentTransactionBeganUndoGrouping = true;
            }
            manager->registerUndo(this, guarded([this] { endTransaction(); }));
        }
        // Registered while the manager is undoing, the step counts as redo. This is why undo steps
        // go through performStateChange rather than writing to the proxies.
        manager->registerUndo(this, guarded(std::move(deferredUndo)));
    }
    return true;
}

// Folds repeated one-element edits of a list into one change. The first is added and its place
// remembered; the second replaces it with a merged change whose list is kept aside; later ones
// edit that list. Three cues added to a group give one listed change with three undo steps. Needs
// an open transaction and its lock held.
void StateCollection::appendToTransaction(const StateChangePtr& change, const std::function<void(QStringList&)>& edit)
{
    const QString objectID = change->objectID();
    if (change->isAdd() || change->isRemove()) {
        // An edit after the object came or went is not an edit of the list before.
        settleListsInTransaction(objectID);
    } else if (change->type() == StateChange::typeChange()) {
        const std::pair<QString, QString> key{objectID, change->changeKey()};
        const auto found = m_listsInTransaction.find(key);
        if (found != m_listsInTransaction.end()) {
            ListInTransaction& listed = found->second;
            const StateChange& first = *listed.change;
            // A merged change has one context and one pair of flags, so edits that differ in these
            // stay separate.
            if (edit && first.isTransient() == change->isTransient() && first.isUnsafe() == change->isUnsafe()
                && first.context() == change->context()) {
                if (!listed.merged) {
                    // The first change's value is the list as its edit left it; the copy
                    // made here is the only one of the transaction.
                    QStringList list = first.changeValue().toStringList();
                    list.detach();
                    edit(list);
                    // A new change takes the first one's place instead of altering it, because the
                    // first may belong to someone else: performTransaction passes in the changes
                    // of the transaction it received.
                    auto merged = std::make_shared<StateChange>();
                    merged->setType(first.type());
                    merged->setObjectID(first.objectID());
                    merged->setObjectClassName(first.objectClassName());
                    // The value stays empty for now. If the change shared the list, each further
                    // edit would have to copy it; settleListsInTransaction puts it in before the
                    // transaction is logged or copied.
                    merged->setState(QVariantMap{{key.second, QVariant()}});
                    merged->setContext(first.context());
                    merged->setUndoDescriptor(first.undoDescriptor());
                    merged->setTransient(first.isTransient());
                    merged->setUnsafe(first.isUnsafe());
                    // The remembered position stays right because changes are just appended or
                    // replaced here, never taken out.
                    m_currentTransaction->replaceChange(listed.index, merged);
                    listed.change = merged;
                    listed.merged = std::move(list);
                } else {
                    edit(*listed.merged);
                }
                m_currentTransaction->noteMergedChange();
                return;
            }
            // Changed otherwise: what the transaction listed so far stands before it.
            if (listed.merged) {
                // Writes the collected list into its change before a newer change of the same key
                // is added after it. The entry is then dropped, so later edits start from the
                // newer change.
                listed.change->setState(QVariantMap{{key.second, QVariant(std::move(*listed.merged))}});
            }
            m_listsInTransaction.erase(found);
        }
        if (edit) {
            // changeCount() is the position the change is about to get, so this must come before
            // the appendChange below.
            m_listsInTransaction.emplace(key, ListInTransaction{m_currentTransaction->changeCount(), change, std::nullopt});
        }
    }
    m_currentTransaction->appendChange(change);
}

void StateCollection::settleListsInTransaction(const QString& objectID)
{
    // A null ID settles the lists of all objects. Otherwise the search starts at the object's
    // first key: the map is sorted by ID and then key, and an empty key sorts before the others.
    auto it = objectID.isNull() ? m_listsInTransaction.begin() : m_listsInTransaction.lower_bound({objectID, QString()});
    while (it != m_listsInTransaction.end() && (objectID.isNull() || it->first.first == objectID)) {
        // A list edited once has no merged copy; its change already holds the value.
        if (it->second.merged) {
            it->second.change->setState(QVariantMap{{it->first.second, QVariant(std::move(*it->second.merged))}});
        }
        // erase() gives the next entry, so the loop moves on without using an iterator that is no
        // longer valid.
        it = m_listsInTransaction.erase(it);
    }
}

// Closes the open transaction; without one it does nothing. The order matters: lists are settled
// before logging and copying, the undo step is registered before the tag moves and before the
// group closes, and subscribers hear of it after the transaction lock is released.
void StateCollection::endTransaction()
{
    StateTransactionPtr copy;
    {
        QMutexLocker transactionLock(&m_transactionLock);
        const StateTransactionPtr transaction = m_currentTransaction;
        if (!transaction) {
            return;
        }
        settleListsInTransaction(QString());
        const QString undoID = transaction->undoID();
        if (transaction->changeCount() > 0) {
            // Raised before logging, so the record carries the new number: the first transaction
            // after the log is cleared gets 1.
            ++m_transactionIndex;
            logTransaction(transaction);
            // A remote collection shows the undo and redo counts sent along in the transaction's
            // context instead of counting its own steps.
            if (isRemote() && m_undoManager->undoID() == undoID) {
                const QVariantMap context = transaction->context();
                m_undoManager->setStateUndoCount(StateValue::toCount(context.value(QStringLiteral("undoCount"))));
                m_undoManager->setStateRedoCount(StateValue::toCount(context.value(QStringLiteral("redoCount"))));
            }
            // The same conditions under which performChange registered the closing step, so the
            // opening and closing steps come in pairs.
            if (undoType() != undoTypeNone && transaction->hasUndoableChanges() && !m_disableUndo.load()) {
                // With one manager per machine the steps of the others interleave, so a
                // step cannot promise to return to the tag it left.
                const QString tagToReach = undoType() == undoTypePerUndoID && hasPerIDUndoManagers() ? QString() : m_currentStateTag;
                if (const UndoManagerPtr manager = undoManagerForUndoID(undoID)) {
                    const QString description = transaction->undoDescription();
                    const std::int64_t userTag = transaction->userTag();
                    // Registered last and so run first by undo: it opens the transaction that the
                    // reversing changes join. The captured tag is still the one from before this
                    // transaction, because m_currentStateTag moves further down.
                    manager->registerUndo(this, guarded([this, description, userTag, tagToReach, undoID] {
                                              beginTransaction(description, userTag, tagToReach, undoID);
                                          }));
                    manager->setActionName(description);
                }
            }
            copy = transaction->copy();
            // A transient transaction leaves the tag alone, yet its copy still goes to the
            // subscribers. canPerformTransaction in turn accepts transient ones whatever their
            // tag.
            if (!copy->isTransient()) {
                m_currentStateTag = transaction->postTag();
            }
        }
        // Reading and clearing the flag in one step makes sure the group is closed once. It closes
        // after the opening step was registered, so that step belongs to the group.
        if (m_currentTransactionBeganUndoGrouping.exchange(false)) {
            if (const UndoManagerPtr manager = undoManagerForUndoID(undoID)) {
                manager->endUndoGrouping();
            }
        }
        m_currentTransaction.reset();
    }
    // An empty transaction has no copy and is not announced. The lock is free here, so a
    // subscriber can begin a transaction of its own.
    if (copy) {
        notifySubscribers(copy);
    }
}

void StateCollection::notifySubscribers(const StateTransactionPtr& copy)
{
    // Weak pointers, so that a task waiting for the main thread does not keep a subscriber alive.
    std::vector<std::weak_ptr<StateChangeSubscriber>> subscribers;
    for (const std::shared_ptr<StateChangeSubscriber>& subscriber : currentSubscribers()) {
        subscribers.push_back(subscriber);
    }
    if (subscribers.empty()) {
        return;
    }
    // The token is captured next to `this` because the collection may be destroyed before a posted
    // task gets its turn.
    auto task = [this, alive = std::weak_ptr<int>(m_lifeToken), subscribers = std::move(subscribers), copy] {
        if (!alive.lock()) {
            return;
        }
        // The former value is put back at the end, not simply false. If a subscriber makes a
        // change, a second notification runs inside the first, and the flag must remain set for
        // the rest of the outer one.
        const bool wasNotifying = m_isNotifyingSubscribers.exchange(true);
        for (const std::weak_ptr<StateChangeSubscriber>& weak : subscribers) {
            if (const std::shared_ptr<StateChangeSubscriber> subscriber = weak.lock()) {
                subscriber->collection(this, copy);
            }
        }
        m_isNotifyingSubscribers = wasNotifying;
    };
    // On the main thread the subscribers have been told by the time endTransaction returns. From
    // another thread the notice comes later, when the state may already have moved on; the copy
    // still shows the transaction as it was.
    if (OrvMainThread::isMainThread()) {
        task();
    } else {
        OrvMainThread::post(std::move(task));
    }
}

QString StateCollection::stateTag() const
{
    QMutexLocker transactionLock(&m_transactionLock);
    return m_currentStateTag;
}

void StateCollection::tagStateAt(const QString& tag)
{
    QMutexLocker transactionLock(&m_transactionLock);
    // Clearing the log also makes hasPerformedTransaction forget the transactions so far, and the
    // index starts again from zero.
    clearTransactionLog();
    m_currentStateTag = tag;
}

void StateCollection::subscribe(const std::shared_ptr<StateChangeSubscriber>& subscriber)
{
    if (!subscriber) {
        return;
    }
    QMutexLocker subscribers(&m_subscriberLock);
    // Filed by address, so subscribing twice still brings one notice. The pointer is weak, hence
    // the subscriber has to be kept alive elsewhere, and a new one at a dead one's address simply
    // replaces the entry.
    m_subscribers[subscriber.get()] = subscriber;
}

void StateCollection::unsubscribe(const StateChangeSubscriber* subscriber)
{
    if (subscriber == nullptr) {
        return;
    }
    QMutexLocker subscribers(&m_subscriberLock);
    // The pointer serves as a key and is not followed, so this also works from a subscriber's
    // destructor.
    m_subscribers.erase(subscriber);
}

QList<std::shared_ptr<StateChangeSubscriber>> StateCollection::currentSubscribers() const
{
    QMutexLocker subscribers(&m_subscriberLock);
    QList<std::shared_ptr<StateChangeSubscriber>> live;
    for (const auto& [identity, weak] : m_subscribers) {
        (void)identity;
        // Locks each pointer while collecting, so the caller gets subscribers that stay alive as
        // long as it holds the list.
        if (std::shared_ptr<StateChangeSubscriber> subscriber = weak.lock()) {
            live.append(std::move(subscriber));
        }
    }
    return live;
}

// ----- Undo managers --------------------------------------------------------------------

StateUndoManager* StateCollection::undoManager() const
{
    return m_undoManager.get();
}

bool StateCollection::hasPerIDUndoManagers() const
{
    QMutexLocker managers(&m_undoManagersLock);
    return !m_undoManagersByUndoID.empty();
}

QStringList StateCollection::perUndoIDs() const
{
    QMutexLocker managers(&m_undoManagersLock);
    QStringList ids;
    for (const auto& [undoID, manager] : m_undoManagersByUndoID) {
        (void)manager;
        ids.append(undoID);
    }
    return ids;
}

// Without undo this gives null, so callers have to check. In single mode the ID is disregarded.
// Otherwise an empty or local ID leads to the main manager, and another ID to a manager of its
// own, made on first use.
std::shared_ptr<StateUndoManager> StateCollection::undoManagerForUndoID(const QString& undoID)
{
    switch (undoType()) {
    case undoTypeNone:
        return nullptr;
    case undoTypeSingle:
        return m_undoManager;
    default:
        break;
    }
    if (undoID.isEmpty() || undoID == StateUndoManager::localUndoID()) {
        return m_undoManager;
    }
    QMutexLocker managers(&m_undoManagersLock);
    // The subscript creates an empty entry for an unknown ID, which is filled through the
    // reference. Asking for a manager is thus enough to make hasPerIDUndoManagers() true.
    UndoManagerPtr& manager = m_undoManagersByUndoID[undoID];
    if (!manager) {
        manager = std::make_shared<StateUndoManager>();
        manager->setUndoID(undoID);
        manager->setCollection(this);
        // Passes on the delegate set so far; setUndoDelegate reaches the managers that exist at
        // the time it is called.
        manager->setUndoDelegate(m_undoManager->undoDelegate());
        // Steps for other undo IDs are grouped by transaction, with the group opened in
        // performChange, and not by the local event loop.
        manager->setGroupsByEvent(false);
    }
    return manager;
}

bool StateCollection::usesUndoManager(const OrvUndoManager* manager) const
{
    if (manager == nullptr) {
        return false;
    }
    if (manager == m_undoManager.get()) {
        return true;
    }
    QMutexLocker managers(&m_undoManagersLock);
    for (const auto& [undoID, perID] : m_undoManagersByUndoID) {
        (void)undoID;
        // Compares addresses only, so the pointer may belong to a manager of any kind or origin.
        if (perID.get() == manager) {
            return true;
        }
    }
    return false;
}

void StateCollection::setUndoDelegate(StateUndoDelegate* delegate)
{
    m_undoManager->setUndoDelegate(delegate);
    QMutexLocker managers(&m_undoManagersLock);
    for (const auto& [undoID, manager] : m_undoManagersByUndoID) {
        (void)undoID;
        manager->setUndoDelegate(delegate);
    }
}

void StateCollection::beginUndoGrouping()
{
    m_undoManager->beginUndoGrouping();
}

void StateCollection::endUndoGrouping()
{
    m_undoManager->endUndoGrouping();
}

void StateCollection::beginUndoGroupingForUndoID(const QString& undoID)
{
    // There is no manager when undo is off, and the call then does nothing.
    if (const UndoManagerPtr manager = undoManagerForUndoID(undoID)) {
        manager->beginUndoGrouping();
    }
}

void StateCollection::endUndoGroupingForUndoID(const QString& undoID)
{
    if (const UndoManagerPtr manager = undoManagerForUndoID(undoID)) {
        manager->endUndoGrouping();
    }
}

void StateCollection::clearUndoManagerForUndoID(const QString& undoID)
{
    UndoManagerPtr dropped;
    {
        QMutexLocker managers(&m_undoManagersLock);
        const auto it = m_undoManagersByUndoID.find(undoID);
        if (it == m_undoManagersByUndoID.end()) {
            return;
        }
        // The manager is moved out under the lock and emptied after it is released, so the steps
        // and what they captured are destroyed without the lock being held. Someone who shares the
        // manager is left with an empty one.
        dropped = std::move(it->second);
        m_undoManagersByUndoID.erase(it);
    }
    dropped->removeAllActions();
}

void StateCollection::clearUndoManagers()
{
    // The main manager is emptied but kept, since undoManager() hands out a pointer to it. The
    // managers per undo ID are dropped.
    m_undoManager->removeAllActions();
    std::map<QString, UndoManagerPtr> dropped;
    {
        QMutexLocker managers(&m_undoManagersLock);
        dropped.swap(m_undoManagersByUndoID);
    }
    for (auto& [undoID, manager] : dropped) {
        (void)undoID;
        manager->removeAllActions();
    }
}

void StateCollection::setGroupUndoByEvent(bool groupsByEvent)
{
    m_undoGroupsByEvent = groupsByEvent;
    // Applies to the main manager alone; those per undo ID keep grouping by transaction.
    m_undoManager->setGroupsByEvent(groupsByEvent);
}

QVariantMap StateCollection::undoCountsByUndoID() const
{
    QVariantMap counts;
    // The main manager's count goes under the local undo ID, so a receiver can look up this side
    // by the same ID that is archived as "undoID".
    counts.insert(StateUndoManager::localUndoID(), QVariant(static_cast<qulonglong>(m_undoManager->stateUndoCount())));
    QMutexLocker managers(&m_undoManagersLock);
    for (const auto& [undoID, manager] : m_undoManagersByUndoID) {
        counts.insert(undoID, QVariant(static_cast<qulonglong>(manager->stateUndoCount())));
    }
    return counts;
}

QVariantMap StateCollection::redoCountsByUndoID() const
{
    QVariantMap counts;
    counts.insert(StateUndoManager::localUndoID(), QVariant(static_cast<qulonglong>(m_undoManager->stateRedoCount())));
    QMutexLocker managers(&m_undoManagersLock);
    for (const auto& [undoID, manager] : m_undoManagersByUndoID) {
        counts.insert(undoID, QVariant(static_cast<qulonglong>(manager->stateRedoCount())));
    }
    return counts;
}

// ----- Remote transactions --------------------------------------------------------------

void StateCollection::setRemote(bool remote)
{
    m_remote = remote;
    if (remote) {
        setContainerRole(QStringLiteral("client"));
        // These four come from the archive the collection was decoded from. The counts are taken
        // over just when all are there; otherwise the manager's own stay.
        if (m_remoteUndoID && m_remoteUndoType && m_remoteUndoCountsByUndoID && m_remoteRedoCountsByUndoID) {
            const bool single = StateValue::isEqual(*m_remoteUndoType, QVariant(1));
            // With a single manager on the sending side its count is filed under the sender's ID,
            // so that one is looked up. Otherwise this side's own ID finds its entry.
            const QString undoID = single ? *m_remoteUndoID : m_undoManager->undoID();
            m_undoManager->setStateUndoCount(StateValue::toCount(m_remoteUndoCountsByUndoID->value(undoID)));
            m_undoManager->setStateRedoCount(StateValue::toCount(m_remoteRedoCountsByUndoID->value(undoID)));
        }
    }
    // The archived values serve once. They are dropped even when `remote` is false, so a later
    // call does not bring back outdated counts.
    m_remoteUndoID.reset();
    m_remoteUndoType.reset();
    m_remoteUndoCountsByUndoID.reset();
    m_remoteRedoCountsByUndoID.reset();
}

// Decides whether a received transaction fits the present state. At tag "7-U" one that starts from
// "7-U" is accepted, while one that starts from "6-V" is refused.
bool StateCollection::canPerformTransaction(const StateTransactionPtr& transaction) const
{
    if (!transaction || transaction->collectionName() != name()) {
        return false;
    }
    if (transaction->changeCount() == 0 || hasPerformedTransaction(transaction)) {
        return false;
    }
    // Transient transactions do not move the tag, and with managers per undo ID the steps of
    // several machines interleave, so no tag check is made for either.
    if (transaction->isTransient() || undoType() == undoTypePerUndoID) {
        return true;
    }
    const QString preTag = transaction->preTag();
    // A transaction that names no starting tag is accepted from any state.
    if (preTag.isEmpty()) {
        return true;
    }
    const QString tag = stateTag();
    return !tag.isNull() && tag == preTag;
}

// Repeats a received transaction here under its own ID, tags and context. True means it was
// carried out as a transaction; single changes in it may still have been refused.
bool StateCollection::performTransaction(const StateTransactionPtr& transaction)
{
    if (!canPerformTransaction(transaction)) {
        return false;
    }
    {
        // Held across both steps, so no other thread can end the transaction before it has the
        // received ID and context. beginTransaction takes the lock again, which needs it to be
        // recursive.
        QMutexLocker transactionLock(&m_transactionLock);
        // Passing the received end tag makes both sides finish at the same tag, so the next
        // transaction fits. This fails if a transaction is already open here.
        if (!beginTransaction(transaction->undoDescription(), transaction->userTag(), transaction->postTag(), transaction->undoID())) {
            return false;
        }
        // endTransaction logs under this ID, so hasPerformedTransaction recognises the transaction
        // if it arrives again. The context brings the undo counts read there.
        m_currentTransaction->setUniqueID(transaction->uniqueID());
        m_currentTransaction->setContext(transaction->context());
    }
    for (const StateChangePtr& change : transaction->changes()) {
        performStateChange(change);
    }
    endTransaction();
    return true;
}

bool StateCollection::hasPerformedTransaction(const StateTransactionPtr& transaction) const
{
    if (!transaction) {
        return false;
    }
    const QString uniqueID = transaction->uniqueID();
    QMutexLocker transactionLock(&m_transactionLock);
    // Transient transactions are not logged, so they are not recognised here and can be performed
    // again.
    return m_transactionLog.containsKey(uniqueID);
}

bool StateCollection::advisesToIgnoreTransaction(const StateTransactionPtr& transaction) const
{
    // Undo and redo change the proxies first, without going through the objects, so their
    // transactions are not to be ignored.
    if (m_undoManager->isUndoing() || m_undoManager->isRedoing()) {
        return false;
    }
    {
        QMutexLocker managers(&m_undoManagersLock);
        for (const auto& [undoID, manager] : m_undoManagersByUndoID) {
            (void)undoID;
            if (manager->isUndoing() || manager->isRedoing()) {
                return false;
            }
        }
    }
    if (!transaction) {
        return false;
    }
    const QVariantMap context = transaction->context();
    if (context.contains(QStringLiteral("server"))) {
        return false;
    }
    // True for a transaction whose context names neither a server nor a client, as with one made
    // on this side by plain edits.
    return !context.contains(QStringLiteral("clientID"));
}

// ----- Transaction log ------------------------------------------------------------------

void StateCollection::logTransaction(const StateTransactionPtr& transaction)
{
    if (!transaction || transaction->isTransient() || transaction->changeCount() == 0) {
        return;
    }
    const QString uniqueID = transaction->uniqueID();
    QMutexLocker transactionLock(&m_transactionLock);
    // A transaction already logged keeps its first record and index.
    if (!m_transactionLog.containsKey(uniqueID)) {
        // The log answers which transactions were performed and lists what they did; the
        // values live in the proxies, the undo steps and the copies the subscribers got.
        const StateTransactionRecordPtr record = transaction->recordForIndex(m_transactionIndex);
        StateChangeList summaries;
        const StateChangeList changes = record->changes();
        summaries.reserve(changes.size());
        for (const StateChangePtr& change : changes) {
            if (change) {
                summaries.append(change->withoutValues());
            }
        }
        // The record is given the summaries in place of its changes, so the log does not hold on
        // to old values and lists.
        record->setChanges(summaries);
        m_transactionLog.setObject(record, uniqueID);
    }
}

void StateCollection::clearTransactionLog()
{
    QMutexLocker transactionLock(&m_transactionLock);
    m_transactionLog.removeAllObjects();
    m_transactionIndex = 0;
}

StateTransactionLog StateCollection::transactionLog() const
{
    QMutexLocker transactionLock(&m_transactionLock);
    return m_transactionLog;
}

// A line break goes before each line and not after it, so an empty log is just the header and the
// text has no break at the end.
QString StateCollection::transactionLogAsCSV() const
{
    QString text = StateTransactionRecord::asCsvHeader();
    QMutexLocker transactionLock(&m_transactionLock);
    for (const StateTransactionRecordPtr& record : m_transactionLog.allValues()) {
        text += QLatin1Char('\n');
        text += record->asCSV();
        for (const QString& line : record->changesAsCSV()) {
            text += QLatin1Char('\n');
            text += line;
        }
    }
    return text;
}

bool StateCollection::writeTransactionLogTo(const QString& path) const
{
    const QByteArray text = transactionLogAsCSV().toUtf8();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing file untouched.
    QSaveFile file(path);
    // The order counts: commit is reached just when the file opened and the full number of bytes
    // was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        TLog::error(QStringLiteral("Failed to write transaction log to: %1 \n%2").arg(path, file.errorString()));
        return false;
    }
    return true;
}

QString StateCollection::transactionLogFileName() const
{
    // A slash in a name would be read as a folder: "Act/1" becomes "Act-1".
    auto flat = [](QString text) { return text.replace(QLatin1Char('/'), QLatin1Char('-')); };
    // One arg() call with all four texts fills them in a single pass, so a name that contains "%2"
    // is not itself replaced. Role "client", container "Show", name "cues" and a remote collection
    // give "client-Show-cues-remote.csv".
    return QStringLiteral("%1-%2-%3-%4.csv")
        .arg(containerRole(), flat(containerName()), flat(name()), isRemote() ? QStringLiteral("remote") : QStringLiteral("local"));
}

bool StateCollection::writeTransactionLog() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Falls back to the home folder where there is no desktop folder.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    return writeTransactionLogTo(QDir(folder).filePath(transactionLogFileName()));
}

// ----- Other ----------------------------------------------------------------------------

void StateCollection::clearState()
{
    QMutexLocker proxies(&m_proxyLock);
    {
        QMutexLocker loose(&m_looseLock);
        m_looseState.clear();
    }
    m_objectProxies.clear();
    clearTransactionLog();
    // The remaining steps refer to objects that are gone, so they are dropped together with the
    // state.
    clearUndoManagers();
}
