/*
 * Stores one change's fields behind a mutex of its own, with getters that hand out copies and
 * setters that replace a whole field, so threads never see a field half written. The key and value
 * of a keyed change are not stored apart but read from the first entry of its state. The mutex is
 * not recursive: code that holds it reads the members directly and calls no public getter of the
 * same change. Archiving writes all fields under one lock, and decoding fills a new change that no
 * other thread can see yet.
 */
#include "state/StateChange.h"

#include "core/OrvKeyedArchiver.h"
#include "core/OrvKeyedUnarchiver.h"
#include "state/StateValue.h"

namespace {
// Keeps a null text apart from an empty one: null becomes an invalid variant, while an empty text
// is stored as a text.
QVariant stringOrNil(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

// An absent value or one that is not a text gives a null string. No error is recorded here;
// initWithCoder looks for the coder's own errors at its end.
QString decodedString(OrvKeyedUnarchiver& coder, const QString& key)
{
    const QVariant value = coder.decodeObjectOfClasses({QStringLiteral("NSString")}, key);
    return value.metaType() == QMetaType::fromType<QString>() ? value.toString() : QString();
}
}  // namespace

// These five questions go through type(), which locks, so they must not be asked while m_mutex is
// held.
bool StateChange::isAdd() const { return type() == typeAdd(); }
bool StateChange::isRemove() const { return type() == typeRemove(); }
bool StateChange::isChange() const { return type() == typeChange(); }
bool StateChange::isLooseChange() const { return type() == typeLoose(); }
bool StateChange::isTransientLooseChange() const { return type() == typeLooseTransient(); }

// Reads m_type without locking, so the caller must already hold m_mutex. Calling isChange() and
// its like here would lock the mutex a second time and hang.
bool StateChange::isKeyedKind() const
{
    return m_type == typeChange() || m_type == typeLoose() || m_type == typeLooseTransient();
}

// With more than one entry this is the smallest key, as the map is sorted. The check for an empty
// map is needed because firstKey() requires an entry.
QString StateChange::changeKey() const
{
    std::lock_guard lock(m_mutex);
    if (!isKeyedKind() || !m_state || m_state->isEmpty()) {
        return {};
    }
    return m_state->firstKey();
}

// An invalid result can mean no entry or an entry with no value, as in a change made by
// withoutValues; changeKey tells the two apart. The two calls lock separately, so a caller that
// needs a matching pair while others write takes state() once.
QVariant StateChange::changeValue() const
{
    std::lock_guard lock(m_mutex);
    if (!isKeyedKind() || !m_state || m_state->isEmpty()) {
        return {};
    }
    return m_state->first();
}

QString StateChange::type() const
{
    std::lock_guard lock(m_mutex);
    return m_type;
}

void StateChange::setType(const QString& type)
{
    std::lock_guard lock(m_mutex);
    // The text is stored unchecked. One that is none of the five fixed types makes every kind test
    // false and the change not keyed.
    m_type = type;
}

QString StateChange::objectID() const
{
    std::lock_guard lock(m_mutex);
    return m_objectID;
}

void StateChange::setObjectID(const QString& objectID)
{
    std::lock_guard lock(m_mutex);
    m_objectID = objectID;
}

QString StateChange::objectClassName() const
{
    std::lock_guard lock(m_mutex);
    return m_objectClassName;
}

void StateChange::setObjectClassName(const QString& className)
{
    std::lock_guard lock(m_mutex);
    m_objectClassName = className;
}

// No state and an empty state are different answers here, and encodeWithCoder keeps the
// difference.
std::optional<QVariantMap> StateChange::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

void StateChange::setState(const std::optional<QVariantMap>& state)
{
    std::lock_guard lock(m_mutex);
    m_state = state;
}

QVariantMap StateChange::context() const
{
    std::lock_guard lock(m_mutex);
    return m_context;
}

void StateChange::setContext(const QVariantMap& context)
{
    std::lock_guard lock(m_mutex);
    m_context = context;
}

// The lock covers the pointer alone. The caller shares the descriptor with this change rather than
// getting a copy.
std::shared_ptr<StateUndoDescriptor> StateChange::undoDescriptor() const
{
    std::lock_guard lock(m_mutex);
    return m_undoDescriptor;
}

void StateChange::setUndoDescriptor(const std::shared_ptr<StateUndoDescriptor>& descriptor)
{
    std::lock_guard lock(m_mutex);
    m_undoDescriptor = descriptor;
}

bool StateChange::isTransient() const
{
    std::lock_guard lock(m_mutex);
    return m_transient;
}

void StateChange::setTransient(bool transient)
{
    std::lock_guard lock(m_mutex);
    m_transient = transient;
}

bool StateChange::isUnsafe() const
{
    std::lock_guard lock(m_mutex);
    return m_unsafe;
}

void StateChange::setUnsafe(bool unsafe)
{
    std::lock_guard lock(m_mutex);
    m_unsafe = unsafe;
}

StateChangePtr StateChange::withoutValues() const
{
    // The new change is not visible to any other thread, so its members are written without taking
    // its lock. Only this change's lock is held, which makes the copied fields belong to one
    // moment.
    auto summary = std::make_shared<StateChange>();
    std::lock_guard lock(m_mutex);
    summary->m_type = m_type;
    summary->m_objectID = m_objectID;
    summary->m_objectClassName = m_objectClassName;
    // A change of {"name": "Intro"} becomes {"name": invalid}, so changeKey still answers "name"
    // on the summary. An add or remove is left with no state at all. The context is not carried
    // over for any kind.
    if (isKeyedKind() && m_state && !m_state->isEmpty()) {
        summary->m_state = QVariantMap{{m_state->firstKey(), QVariant()}};
    }
    summary->m_undoDescriptor = m_undoDescriptor;
    summary->m_transient = m_transient;
    summary->m_unsafe = m_unsafe;
    return summary;
}

QString StateChange::description() const
{
    // Has to come before the lock, since changeKey takes the same mutex and would otherwise hang.
    const QString key = changeKey();
    std::lock_guard lock(m_mutex);
    const QString prefix = m_unsafe ? QStringLiteral("unsafe ") : QStringLiteral("");
    // Each optional piece brings its own trailing space, so a missing one leaves no gap in the
    // text.
    const QString classPiece = m_objectClassName.isEmpty() ? QString() : QStringLiteral("%1 ").arg(m_objectClassName);
    const QString singular = m_undoDescriptor ? m_undoDescriptor->singular() : QString();
    const QString wordingPiece = singular.isEmpty() ? QString() : QStringLiteral("'%1' ").arg(singular);
    const bool hasObject = !m_objectID.isEmpty();
    // Tests for null and not for empty, because changeKey uses a null string to say there is no
    // key.
    const bool hasKey = !key.isNull();
    if (hasObject && hasKey) {
        // Type "change", class "Cue", wording "Rename", key "name" and object "42" give
        // "<StateChange change Cue 'Rename' (name) 42>". All pieces go into one arg() call, so a
        // percent sign in a key or name is not taken for a placeholder.
        return QStringLiteral("<StateChange %1%2 %3%4(%5) %6>").arg(prefix, m_type, classPiece, wordingPiece, key, m_objectID);
    }
    if (hasObject) {
        return QStringLiteral("<StateChange %1%2 %3%4%5>").arg(prefix, m_type, classPiece, wordingPiece, m_objectID);
    }
    if (hasKey) {
        return QStringLiteral("<StateChange %1%2 %3%4(%5)>").arg(prefix, m_type, classPiece, wordingPiece, key);
    }
    return QStringLiteral("<StateChange %1%2 %3%4>").arg(prefix, m_type, classPiece, wordingPiece);
}

void StateChange::encodeWithCoder(OrvKeyedArchiver& coder) const
{
    // Held until the last field is written, so the archive shows the change as it was at one
    // moment.
    std::lock_guard lock(m_mutex);
    coder.encodeObject(stringOrNil(m_type), QStringLiteral("type"));
    coder.encodeObject(stringOrNil(m_objectID), QStringLiteral("objectID"));
    coder.encodeObject(stringOrNil(m_objectClassName), QStringLiteral("objectClassName"));
    // Only a missing state is written as none; an empty one is still written as a dictionary.
    coder.encodeObject(m_state ? QVariant(*m_state) : QVariant(), QStringLiteral("state"));
    // An empty context can be written as none without loss, since reading leaves the context empty
    // when nothing is found.
    coder.encodeObject(m_context.isEmpty() ? QVariant() : QVariant(m_context), QStringLiteral("context"));
    // Wrapped as a pointer to the common coding base, the same form archiveValueOfList uses for
    // changes.
    coder.encodeObject(m_undoDescriptor ? QVariant::fromValue(OrvCodingPtr(m_undoDescriptor)) : QVariant(),
                       QStringLiteral("undoDescriptor"));
    coder.encodeBool(m_transient, QStringLiteral("transient"));
    coder.encodeBool(m_unsafe, QStringLiteral("unsafe"));
}

std::shared_ptr<StateChange> StateChange::initWithCoder(OrvKeyedUnarchiver& coder)
{
    auto change = std::make_shared<StateChange>();
    change->m_type = decodedString(coder, QStringLiteral("type"));
    change->m_objectID = decodedString(coder, QStringLiteral("objectID"));
    change->m_objectClassName = decodedString(coder, QStringLiteral("objectClassName"));

    // The dictionaries hold state values; the allow-list of the values is checked inside.
    QSet<QString> dictionary = StateValue::allowedClasses();
    // The top object is a dictionary, which is added to the classes its values may have.
    dictionary.insert(QStringLiteral("NSDictionary"));
    for (const QString& key : {QStringLiteral("state"), QStringLiteral("context")}) {
        const QVariant value = coder.decodeObjectOfClasses(dictionary, key);
        if (!value.isValid()) {
            // An absent entry leaves the member at its default: no state, or an empty context.
            continue;
        }
        // The allow-list also lets through the classes of single values, so the type of the result
        // has to be checked as well.
        if (value.metaType() != QMetaType::fromType<QVariantMap>()) {
            coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                                QStringLiteral("value for key '%1' of a state change is not a dictionary").arg(key));
            return nullptr;
        }
        if (key == QStringLiteral("state")) {
            change->m_state = value.toMap();
        } else {
            change->m_context = value.toMap();
        }
    }
    const QVariant descriptor = coder.decodeObjectOfClasses(orvArchiveClasses<StateUndoDescriptor>(), QStringLiteral("undoDescriptor"));
    change->m_undoDescriptor = orvObjectCast<StateUndoDescriptor>(descriptor);
    change->m_transient = coder.decodeBool(QStringLiteral("transient"));
    change->m_unsafe = coder.decodeBool(QStringLiteral("unsafe"));
    // Catches an error from any of the decoding steps above, including those whose result was
    // merely taken as null or false.
    if (coder.hasError()) {
        return nullptr;
    }
    return change;
}

QVariant StateChange::archiveValueOfList(const StateChangeList& changes)
{
    QVariantList list;
    list.reserve(changes.size());
    for (const StateChangePtr& change : changes) {
        list.append(QVariant::fromValue(OrvCodingPtr(change)));
    }
    return list;
}

// An empty result stands for an absent key, an empty list or a failure. Only the coder's error
// state tells a failure from the other two.
StateChangeList StateChange::decodeList(OrvKeyedUnarchiver& coder, const QString& key)
{
    QSet<QString> allowed = orvArchiveClasses<StateChange>();
    allowed.insert(QStringLiteral("NSArray"));
    const QVariant value = coder.decodeObjectOfClasses(allowed, key);
    StateChangeList changes;
    if (!value.isValid()) {
        return changes;
    }
    // The allow-list permits a change as well as an array, so a single change stored under the key
    // gets this far and is turned down here.
    if (value.metaType() != QMetaType::fromType<QVariantList>()) {
        coder.failWithError(OrvKeyedUnarchiver::CorruptArchive, QStringLiteral("value for key '%1' is not a list of changes").arg(key));
        return {};
    }
    for (const QVariant& item : value.toList()) {
        StateChangePtr change = orvObjectCast<StateChange>(item);
        // An array nested in the list passes the allow-list too, but it is not a change. One such
        // element discards the whole list, so a caller never works on part of it.
        if (!change) {
            coder.failWithError(OrvKeyedUnarchiver::CorruptArchive,
                                QStringLiteral("value for key '%1' holds an element that is not a change").arg(key));
            return {};
        }
        changes.append(std::move(change));
    }
    return changes;
}
