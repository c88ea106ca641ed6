/*
 * Builds the descriptors of OSC methods and the tables that hold them by key, and finds which
 * descriptors the parts of a request's address select. Descriptors come from methodWithKey, which
 * the namespace and selector factories also go through, or from copying a finished one. Tables and
 * descriptors nest: a descriptor owns a table of children, so copying, comparing and walking go
 * down level by level. Finished descriptors are shared as const pointers, so a variant rebuilds
 * its whole subtree instead of changing nodes in place.
 */
#include "remote/TovraOSCMethod.h"

#include "remote/TovraOSCMethodParams.h"

namespace {

QString yesNo(bool value) { return value ? QStringLiteral("YES") : QStringLiteral("NO"); }

// The whole part has to be the sign: "+" qualifies, "+1" does not.
bool isPlusOrMinus(const QString& part) { return part == QStringLiteral("+") || part == QStringLiteral("-"); }

}  // namespace

// ---- Tables ---------------------------------------------------------------------------

TovraOSCMethodTable::TovraOSCMethodTable(const TovraOSCMethodTable* base, std::initializer_list<TovraOSCMethodPtr> own)
    : TovraOSCMethodTable(base, std::vector<TovraOSCMethodPtr>(own))
{
}

TovraOSCMethodTable::TovraOSCMethodTable(const TovraOSCMethodTable* base, const std::vector<TovraOSCMethodPtr>& own)
{
    if (base != nullptr) {
        // QHash shares its data until the first insert below detaches it, so the base's own table
        // stays unchanged.
        m_methods = base->m_methods;
    }
    for (const TovraOSCMethodPtr& method : own) {
        if (method != nullptr) {
            m_methods.insert(method->key(), method);
        }
    }
}

bool TovraOSCMethodTable::operator==(const TovraOSCMethodTable& other) const
{
    // With equal sizes, finding each of our keys in the other table is enough; no second pass the
    // other way is needed.
    if (m_methods.size() != other.m_methods.size()) {
        return false;
    }
    for (auto it = m_methods.cbegin(); it != m_methods.cend(); ++it) {
        const TovraOSCMethodPtr theirs = other.find(it.key());
        // Compares the descriptors by value, which compares their child tables in turn, so
        // separately built trees can be equal.
        if (theirs == nullptr || !(*it.value() == *theirs)) {
            return false;
        }
    }
    return true;
}

// ---- Construction ---------------------------------------------------------------------

void TovraOSCMethod::setType(TovraOSCMethodType type)
{
    m_type = type;
    // A value outside the enum leaves the undo flag as it was; Unset is inside the range and
    // clears it.
    if (static_cast<unsigned>(type) <= static_cast<unsigned>(TovraOSCMethodType::Selector)) {
        m_supportsUndo = type == TovraOSCMethodType::ReadWrite;
    }
}

TovraOSCMethodPtr TovraOSCMethod::methodWithKey(const QString& key, TovraOSCMethodType type, RemoteAccessLevel accessRequired,
                                                const TovraOSCMethodOptions& options)
{
    // The constructor is private, so std::make_shared could not call it; the copies further down
    // use the public copy constructor and can.
    auto method = std::shared_ptr<TovraOSCMethod>(new TovraOSCMethod());
    method->m_key = key.isNull() ? QString(QLatin1String("")) : key;
    // Also resets the undo flag from the type, so it has to run before the explicit option is
    // applied.
    method->setType(type);
    method->m_accessRequired = accessRequired;
    method->m_liveAccessRequired = options.liveAccessRequired;
    method->m_supportsInternalQuery = options.supportsInternalQuery;
    method->m_relativeSetter = options.relativeSetter;
    // An explicit undo support wins over the type's.
    if (options.supportsUndo) {
        method->m_supportsUndo = *options.supportsUndo;
    }
    method->m_transitionalStateKeys = options.transitionalStateKeys;
    method->m_notes = options.notes;
    method->m_childMethods = options.childMethods;
    method->m_deprecatedBuildNumber = options.deprecatedBuildNumber;
    return method;
}

TovraOSCMethodPtr TovraOSCMethod::namespaceWithKey(const QString& key, const TovraOSCMethodTable& childMethods, const QString& notes)
{
    // Live access is named because the options' default is Prohibited, not None.
    return methodWithKey(key, TovraOSCMethodType::Namespace, RemoteAccessLevel::None,
                         {.liveAccessRequired = RemoteAccessLevel::None, .notes = notes, .childMethods = childMethods});
}

TovraOSCMethodPtr TovraOSCMethod::namespaceWithTargetSelector(const QString& key, const QString& selectorKey)
{
    if (selectorKey.isEmpty()) {
        return namespaceWithKey(key);
    }
    // The walk accepts a selector whatever its key, so selectorKey labels the child and does not
    // limit which parts it matches.
    return namespaceWithKey(key, TovraOSCMethodTable(nullptr, {selectorWithKey(selectorKey)}));
}

TovraOSCMethodPtr TovraOSCMethod::selectorWithKey(const QString& key, const TovraOSCMethodTable& childMethods)
{
    return methodWithKey(key, TovraOSCMethodType::Selector, RemoteAccessLevel::None,
                         {.liveAccessRequired = RemoteAccessLevel::None, .childMethods = childMethods});
}

TovraOSCMethodTable TovraOSCMethod::dictionaryFromMethodsArray(const std::vector<TovraOSCMethodPtr>& methods)
{
    return TovraOSCMethodTable(nullptr, methods);
}

QString TovraOSCMethod::stringForType(TovraOSCMethodType type)
{
    switch (type) {
    case TovraOSCMethodType::ReadWrite:
        return QStringLiteral("readwrite");
    case TovraOSCMethodType::ReadOnly:
        return QStringLiteral("readonly");
    case TovraOSCMethodType::Action:
        return QStringLiteral("action");
    case TovraOSCMethodType::Namespace:
        return QStringLiteral("namespace");
    case TovraOSCMethodType::Selector:
        return QStringLiteral("selector");
    case TovraOSCMethodType::Unset:
        break;
    }
    return QStringLiteral("unknown");
}

bool TovraOSCMethod::supportsRelativeSetter() const
{
    return m_relativeSetter == TovraOSCRelativeSetter::Numeric || m_relativeSetter == TovraOSCRelativeSetter::Enumerated;
}

// ---- Variants -------------------------------------------------------------------------

namespace {

// None and Prohibited pass through unchanged, so lowering never opens a method that was
// prohibited.
RemoteAccessLevel atMostView(RemoteAccessLevel level)
{
    switch (level) {
    case RemoteAccessLevel::Edit:
    case RemoteAccessLevel::Control:
    case RemoteAccessLevel::EditOrControl:
        return RemoteAccessLevel::View;
    default:
        return level;
    }
}

}  // namespace

TovraOSCMethodPtr TovraOSCMethod::readOnlyCopy() const
{
    auto copy = std::make_shared<TovraOSCMethod>(*this);
    copy->m_transitionalStateKeys.clear();
    // Namespaces and selectors keep their type, since the walk recognises a selector by it. A
    // readwrite method with Edit access and Control live access becomes readonly with View for
    // both.
    if (m_type == TovraOSCMethodType::ReadWrite || m_type == TovraOSCMethodType::Action) {
        // Clears the undo flag too, even one that was set explicitly.
        copy->setType(TovraOSCMethodType::ReadOnly);
    }
    copy->m_accessRequired = atMostView(m_accessRequired);
    copy->m_liveAccessRequired = atMostView(m_liveAccessRequired);
    std::vector<TovraOSCMethodPtr> children;
    for (const TovraOSCMethodPtr& child : m_childMethods.methods()) {
        children.push_back(child->readOnlyCopy());
    }
    // The copy still shares the original's children until this replaces them; a null base keeps
    // the originals out of the new table.
    copy->m_childMethods = TovraOSCMethodTable(nullptr, children);
    return copy;
}

// The level overwrites whatever each node had, so Prohibited methods and namespaces with None
// receive it as well.
TovraOSCMethodPtr TovraOSCMethod::copyWithLiveAccessRequired(RemoteAccessLevel level) const
{
    auto copy = std::make_shared<TovraOSCMethod>(*this);
    copy->m_liveAccessRequired = level;
    std::vector<TovraOSCMethodPtr> children;
    for (const TovraOSCMethodPtr& child : m_childMethods.methods()) {
        children.push_back(child->copyWithLiveAccessRequired(level));
    }
    copy->m_childMethods = TovraOSCMethodTable(nullptr, children);
    return copy;
}

// ---- The child walk -------------------------------------------------------------------

QList<TovraOSCMethodPtr> TovraOSCMethod::childMethodsWithParameters(const TovraOSCMethodParams& params) const
{
    QList<TovraOSCMethodPtr> walk;
    qsizetype index = params.keyIndex();
    const TovraOSCMethod* current = this;
    // Each step goes one level down a finite tree, so the walk ends.
    while (current->hasChildMethods()) {
        // Advances before reading: with the key at index 2, the first child is matched against
        // part 3 and its child against part 4. An index of notFound is not advanced.
        index = index < TovraOSCMethodParams::notFound ? index + 1 : index;
        // A missing part reads as "", which can still select a child keyed "" or a selector.
        const QString part = params.addressPartAtIndex(index).value_or(QString(QLatin1String("")));
        TovraOSCMethodPtr child = current->m_childMethods.find(part);
        if (child == nullptr) {
            // Several may qualify; the first in key order is taken, so the choice is stable.
            QStringList keys = current->m_childMethods.keys();
            keys.sort();
            for (const QString& key : keys) {
                const TovraOSCMethodPtr candidate = current->m_childMethods.find(key);
                // The empty key sorts first, so for "+" a relative-setter child keyed "" is taken
                // ahead of a selector with a longer key; for "7" that child does not qualify and
                // the selector is taken.
                if (candidate->type() == TovraOSCMethodType::Selector ||
                    (candidate->key().isEmpty() && candidate->supportsRelativeSetter() && isPlusOrMinus(part))) {
                    child = candidate;
                    break;
                }
            }
        }
        if (child == nullptr) {
            break;
        }
        walk.append(child);
        // The raw pointer stays valid because the walk list holds a reference to the child.
        current = child.get();
    }
    return walk;
}

// ---- Identity -------------------------------------------------------------------------

bool TovraOSCMethod::isEqual(const TovraOSCMethod& other) const
{
    // The order of the transitional keys counts, as they are compared as lists.
    return m_type == other.m_type && m_accessRequired == other.m_accessRequired && m_liveAccessRequired == other.m_liveAccessRequired &&
           m_supportsInternalQuery == other.m_supportsInternalQuery && m_relativeSetter == other.m_relativeSetter &&
           m_supportsUndo == other.m_supportsUndo && m_key == other.m_key && m_transitionalStateKeys == other.m_transitionalStateKeys &&
           m_childMethods == other.m_childMethods;
}

// Equal descriptors must hash equally, so the description may hold only what isEqual compares.
// Descriptors differing just in children, or in Numeric against Enumerated, share a hash.
std::size_t TovraOSCMethod::hash() const { return qHash(description()); }

QString TovraOSCMethod::description() const
{
    // The multi-argument arg() substitutes in one pass, so a key containing "%2" is kept
    // literally.
    return QStringLiteral("<TovraOSCMethod /%1 - %2, access: %3 / live: %4, query: %5, +/-: %6, undoable: %7>")
        .arg(m_key, stringForType(m_type), remoteAccessLevelName(m_accessRequired), remoteAccessLevelName(m_liveAccessRequired),
             yesNo(m_supportsInternalQuery), yesNo(supportsRelativeSetter()), yesNo(m_supportsUndo));
}
