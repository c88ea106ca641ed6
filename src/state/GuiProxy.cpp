/*
 * Holds a set of interface values behind one mutex and offers them both as typed fields and as
 * generic values by state key. Incoming values pass through the strict converters below, which
 * drop whatever has the wrong kind; outgoing ones are turned into lists and dictionaries the same
 * converters accept again. The mutex is not recursive, so a method that holds it reads the members
 * directly instead of calling the getters. A new field needs its key in allKeys and a branch in
 * both copyOfValueForStateKey and setValueForStateKey.
 */
#include "state/GuiProxy.h"

#include "state/StateUndoDescriptor.h"

#include <QMetaType>

#include <algorithm>
#include <mutex>

namespace {

const QString keyIsPrimaryProxy = QStringLiteral("isPrimaryProxy");
const QString keyUniqueID = QStringLiteral("uniqueID");
const QString keyClientID = QStringLiteral("clientID");
const QString keySelectedCueIDs = QStringLiteral("selectedCueIDs");
const QString keyExpandedCueIDs = QStringLiteral("expandedCueIDs");
const QString keySavedStateTags = QStringLiteral("savedStateTags");
const QString keyInspectedCuesByPane = QStringLiteral("inspectedCuesByPane");

// The one list behind the state keys, the transient keys, the key check and the restore loop, so a
// key added here takes part in all four.
const QStringList& allKeys()
{
    static const QStringList keys{keyIsPrimaryProxy, keyUniqueID,       keyClientID,           keySelectedCueIDs,
                                  keyExpandedCueIDs, keySavedStateTags, keyInspectedCuesByPane};
    return keys;
}

// Values arrive from other machines' archives: anything of the wrong kind counts as
// no value rather than being converted into something it never was.
bool isText(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QString;
}

// Both list types count, because listFrom produces a QStringList while a list of mixed values is a
// QVariantList.
bool isList(const QVariant& value)
{
    const int id = value.metaType().id();
    return id == QMetaType::QVariantList || id == QMetaType::QStringList;
}

bool isMap(const QVariant& value)
{
    return value.metaType().id() == QMetaType::QVariantMap;
}

// Numbers count as well as booleans: 1 gives true and 0 gives false. The text "true" gives false,
// although QVariant itself would convert it.
bool boolFrom(const QVariant& value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toBool();
    default:
        return false;
    }
}

// The fallback is a null string, not an empty one, and textOrNone later turns it back into no
// value.
QString textFrom(const QVariant& value)
{
    return isText(value) ? value.toString() : QString();
}

// Elements are judged one by one: a list of "a", 5, "a" gives the set with "a" alone.
QSet<QString> setFrom(const QVariant& value)
{
    QSet<QString> set;
    if (!isList(value)) {
        return set;
    }
    for (const QVariant& element : value.toList()) {
        if (isText(element)) {
            set.insert(element.toString());
        }
    }
    return set;
}

QMap<QString, QString> textMapFrom(const QVariant& value)
{
    QMap<QString, QString> map;
    if (!isMap(value)) {
        return map;
    }
    const QVariantMap entries = value.toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (isText(it.value())) {
            map.insert(it.key(), it.value().toString());
        }
    }
    return map;
}

// Filters at both levels: an inspector whose entry is not a map is dropped whole, while one with a
// bad pane value loses only that cue.
GuiProxy::InspectedCues inspectedFrom(const QVariant& value)
{
    GuiProxy::InspectedCues inspected;
    if (!isMap(value)) {
        return inspected;
    }
    const QVariantMap entries = value.toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (isMap(it.value())) {
            inspected.insert(it.key(), textMapFrom(it.value()));
        }
    }
    return inspected;
}

// Sorted, so that one set always gives one list and an unchanged set is no change.
QVariant listFrom(const QSet<QString>& set)
{
    QStringList list(set.cbegin(), set.cend());
    std::sort(list.begin(), list.end());
    return list;
}

QVariantMap dictionaryFrom(const QMap<QString, QString>& map)
{
    QVariantMap dictionary;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        dictionary.insert(it.key(), it.value());
    }
    return dictionary;
}

// Tells null from empty: a null text becomes an invalid QVariant, while "" stays a text value.
QVariant textOrNone(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

}  // namespace

GuiProxy::GuiProxy()
{
    registerStateClass();
}

void GuiProxy::registerStateClass()
{
    // The flag is shared by all proxies, so the first constructor registers the class and later
    // ones pass through. The registered creator constructs a proxy too, which then finds the work
    // done.
    static std::once_flag once;
    std::call_once(once, [] {
        StateSourceRegistry::registerClass(className(), [](const QVariantMap& state) -> StateSourcePtr { return initWithStateDictionary(state); });
    });
}

std::shared_ptr<GuiProxy> GuiProxy::initWithStateDictionary(const QVariantMap& state)
{
    auto proxy = std::make_shared<GuiProxy>();
    // Every key is set, even those absent from the state. An absent one arrives as an invalid
    // QVariant, so the IDs change from the constructor's "" to null.
    for (const QString& key : allKeys()) {
        proxy->setValueForStateKey(state.value(key), key);
    }
    return proxy;
}

// ----- State source ---------------------------------------------------------------------

QStringList GuiProxy::stateKeys() const
{
    return allKeys();
}

QSet<QString> GuiProxy::transientStateKeys() const
{
    const QStringList& keys = allKeys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

QString GuiProxy::canonicalStateKeyForKey(const QString& key) const
{
    // No aliases exist: a known key is its own canonical form, and any other gives a null string.
    return allKeys().contains(key) ? key : QString();
}

std::shared_ptr<StateUndoDescriptor> GuiProxy::undoDescriptorForStateKey(const QString& key) const
{
    return StateUndoDescriptor::emptyHumanDescriptorForKey(key);
}

QVariant GuiProxy::copyOfValueForStateKey(const QString& key) const
{
    // Held for the whole conversion, so a list or dictionary is built from one consistent state of
    // its field.
    std::lock_guard lock(m_mutex);
    if (key == keyIsPrimaryProxy) {
        return m_isPrimaryProxy;
    }
    if (key == keyUniqueID) {
        return textOrNone(m_uniqueID);
    }
    if (key == keyClientID) {
        return textOrNone(m_clientID);
    }
    if (key == keySelectedCueIDs) {
        return listFrom(m_selectedCueIDs);
    }
    if (key == keyExpandedCueIDs) {
        return listFrom(m_expandedCueIDs);
    }
    if (key == keySavedStateTags) {
        return dictionaryFrom(m_savedStateTags);
    }
    if (key == keyInspectedCuesByPane) {
        // Nested maps are rebuilt level by level, giving the shape that inspectedFrom reads back.
        QVariantMap inspected;
        for (auto it = m_inspectedCuesByPane.cbegin(); it != m_inspectedCuesByPane.cend(); ++it) {
            inspected.insert(it.key(), dictionaryFrom(it.value()));
        }
        return inspected;
    }
    return {};
}

// Replaces the whole field instead of merging into it, so an invalid or wrong-kind value clears
// it. An unknown key changes nothing.
void GuiProxy::setValueForStateKey(const QVariant& value, const QString& key)
{
    std::lock_guard lock(m_mutex);
    if (key == keyIsPrimaryProxy) {
        m_isPrimaryProxy = boolFrom(value);
    } else if (key == keyUniqueID) {
        m_uniqueID = textFrom(value);
    } else if (key == keyClientID) {
        m_clientID = textFrom(value);
    } else if (key == keySelectedCueIDs) {
        m_selectedCueIDs = setFrom(value);
    } else if (key == keyExpandedCueIDs) {
        m_expandedCueIDs = setFrom(value);
    } else if (key == keySavedStateTags) {
        m_savedStateTags = textMapFrom(value);
    } else if (key == keyInspectedCuesByPane) {
        m_inspectedCuesByPane = inspectedFrom(value);
    }
}

// ----- Inspectors -----------------------------------------------------------------------

void GuiProxy::inspector(const void* inspector, const QString& paneID, const QList<const StateSource*>& cues)
{
    // The address as text is the map key, so calls for one inspector must pass the same pointer to
    // replace or remove its entry.
    const QString inspectorKey = QString::asprintf("%p", inspector);
    // The cues are asked before the lock is taken: a cue may be a state source that
    // locks itself, or this very proxy.
    QMap<QString, QString> panes;
    // Null and empty differ: only a null pane ID removes the entry. A pane ID with no cues stores
    // an empty map, which matches no cue.
    if (!paneID.isNull()) {
        for (const StateSource* cue : cues) {
            if (cue != nullptr) {
                panes.insert(cue->uniqueID(), paneID);
            }
        }
    }
    std::lock_guard lock(m_mutex);
    if (paneID.isNull()) {
        m_inspectedCuesByPane.remove(inspectorKey);
    } else {
        // Replaces the inspector's earlier entry, so cues it showed before and shows no longer
        // disappear.
        m_inspectedCuesByPane.insert(inspectorKey, panes);
    }
}

QStringList GuiProxy::paneIDsForCue(const StateSource& cue) const
{
    // Read before locking, since the cue may be this proxy, whose uniqueID takes the same mutex.
    const QString cueID = cue.uniqueID();
    QSet<QString> panes;
    std::lock_guard lock(m_mutex);
    // The loop visits the map's values, one per inspector. Two inspectors showing the cue in the
    // same pane add that pane ID once.
    for (const QMap<QString, QString>& entry : m_inspectedCuesByPane) {
        const auto it = entry.constFind(cueID);
        if (it != entry.cend()) {
            panes.insert(it.value());
        }
    }
    return QStringList(panes.cbegin(), panes.cend());
}

QString GuiProxy::description() const
{
    std::lock_guard lock(m_mutex);
    const QString format = m_isPrimaryProxy ? QStringLiteral("<Primary GuiProxy %1 for %2 : %3>") : QStringLiteral("<GuiProxy %1 for %2 : %3>");
    // The three texts are filled in by a single arg call, so a "%2" inside an ID is not taken for
    // a placeholder.
    return format.arg(m_uniqueID, m_clientID, QString::number(m_selectedCueIDs.size()));
}

// ----- Fields ---------------------------------------------------------------------------

bool GuiProxy::isPrimaryProxy() const
{
    std::lock_guard lock(m_mutex);
    return m_isPrimaryProxy;
}

void GuiProxy::setIsPrimaryProxy(bool primary)
{
    std::lock_guard lock(m_mutex);
    m_isPrimaryProxy = primary;
}

// Like the other getters, returns a copy made under the lock, so the caller's value is unaffected
// by later writes from another thread.
QString GuiProxy::uniqueID() const
{
    std::lock_guard lock(m_mutex);
    return m_uniqueID;
}

void GuiProxy::setUniqueID(const QString& uniqueID)
{
    std::lock_guard lock(m_mutex);
    m_uniqueID = uniqueID;
}

QString GuiProxy::clientID() const
{
    std::lock_guard lock(m_mutex);
    return m_clientID;
}

void GuiProxy::setClientID(const QString& clientID)
{
    std::lock_guard lock(m_mutex);
    m_clientID = clientID;
}

QSet<QString> GuiProxy::selectedCueIDs() const
{
    std::lock_guard lock(m_mutex);
    return m_selectedCueIDs;
}

// Each setter locks on its own, so two setter calls in a row are not one atomic change and a
// reader may see the state between them.
void GuiProxy::setSelectedCueIDs(const QSet<QString>& ids)
{
    std::lock_guard lock(m_mutex);
    m_selectedCueIDs = ids;
}

QSet<QString> GuiProxy::expandedCueIDs() const
{
    std::lock_guard lock(m_mutex);
    return m_expandedCueIDs;
}

void GuiProxy::setExpandedCueIDs(const QSet<QString>& ids)
{
    std::lock_guard lock(m_mutex);
    m_expandedCueIDs = ids;
}

QMap<QString, QString> GuiProxy::savedStateTags() const
{
    std::lock_guard lock(m_mutex);
    return m_savedStateTags;
}

void GuiProxy::setSavedStateTags(const QMap<QString, QString>& tags)
{
    std::lock_guard lock(m_mutex);
    m_savedStateTags = tags;
}

GuiProxy::InspectedCues GuiProxy::inspectedCuesByPane() const
{
    std::lock_guard lock(m_mutex);
    return m_inspectedCuesByPane;
}

void GuiProxy::setInspectedCuesByPane(const InspectedCues& inspected)
{
    std::lock_guard lock(m_mutex);
    m_inspectedCuesByPane = inspected;
}
