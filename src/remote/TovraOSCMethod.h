#pragma once

#include "remote/RemoteAccess.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class TovraOSCMethod;
class TovraOSCMethodParams;
// Descriptors are immutable once built and shared between tables and actors.
using TovraOSCMethodPtr = std::shared_ptr<const TovraOSCMethod>;

enum class TovraOSCMethodType : unsigned {
    Unset = 0,
    // Get, and set with arguments.
    ReadWrite = 1,
    // Get only; a request with arguments is an error.
    ReadOnly = 2,
    Action = 3,
    // A node whose children, or whose sub-objects, answer.
    Namespace = 4,
    // A wildcard node matching any address part; only ever matched as a child.
    Selector = 5,
};

enum class TovraOSCRelativeSetter : unsigned {
    None = 0,
    // "+" / "-" add the argument to, or subtract it from, the current value.
    Numeric = 1,
    // "+" / "-" step through a closed range and wrap around.
    Enumerated = 2,
};

// The methods of one answering class (or the children of one node) by key. Keys are
// compared exactly; the empty key is an ordinary key. Immutable once built.
class TovraOSCMethodTable {
public:
    TovraOSCMethodTable() = default;
    // The base's entries (none for a topmost class) extended by the own entries; an own
    // entry replaces a base entry with the same key, a later own entry an earlier one.
    // Null entries are skipped.
    TovraOSCMethodTable(const TovraOSCMethodTable* base, std::initializer_list<TovraOSCMethodPtr> own);
    TovraOSCMethodTable(const TovraOSCMethodTable* base, const std::vector<TovraOSCMethodPtr>& own);

    // Null when the key is not in the table.
    TovraOSCMethodPtr find(const QString& key) const { return m_methods.value(key); }
    bool contains(const QString& key) const { return m_methods.contains(key); }
    bool isEmpty() const { return m_methods.isEmpty(); }
    qsizetype size() const { return m_methods.size(); }
    QStringList keys() const { return m_methods.keys(); }
    const QHash<QString, TovraOSCMethodPtr>& methods() const { return m_methods; }

    // Same keys with equal descriptors.
    bool operator==(const TovraOSCMethodTable& other) const;

private:
    QHash<QString, TovraOSCMethodPtr> m_methods;
};

// Everything a factory may set besides key, type and access; the defaults are those
// of a plain method. Fill it with designated initializers, in this order (every member
// has a default, so any subset may be named).
struct TovraOSCMethodOptions {
    // Prohibited: the method has no live form.
    RemoteAccessLevel liveAccessRequired = RemoteAccessLevel::Prohibited;
    bool supportsInternalQuery = false;
    TovraOSCRelativeSetter relativeSetter = TovraOSCRelativeSetter::None;
    // Absent: follows the type (only readwrite methods are undoable).
    std::optional<bool> supportsUndo = std::nullopt;
    // Keys of the target's state committed after a pause instead of once per request.
    QStringList transitionalStateKeys = {};
    // Documentation; for a deprecated method also the advice its warning ends with.
    QString notes = {};
    TovraOSCMethodTable childMethods = {};
    // The build from which the method counts as deprecated.
    std::int64_t deprecatedBuildNumber = std::numeric_limits<std::int64_t>::max();
};

// One entry of an OSC method table: the address part that names the method, what kind of
// request it answers, the access it needs, its undo behaviour, its children and its
// deprecation. Built by the factories below, then only read; variants are new
// descriptors.
//
// A class's table is made once, on first use, from its base class's table:
//
//     const TovraOSCMethodTable& FaderCue::classOscMethods()
//     {
//         using M = TovraOSCMethod;
//         static const TovraOSCMethodTable table(&Cue::classOscMethods(), {
//             M::methodWithKey(QStringLiteral("level"), TovraOSCMethodType::ReadWrite, RemoteAccessLevel::Edit,
//                              {.liveAccessRequired = RemoteAccessLevel::Control, .relativeSetter = TovraOSCRelativeSetter::Numeric}),
//             M::methodWithKey(QStringLiteral("reset"), TovraOSCMethodType::Action, RemoteAccessLevel::Control),
//         });
//         return table;
//     }
class TovraOSCMethod {
public:
    static constexpr std::int64_t neverDeprecated = std::numeric_limits<std::int64_t>::max();

    static TovraOSCMethodPtr methodWithKey(const QString& key, TovraOSCMethodType type, RemoteAccessLevel accessRequired,
                                           const TovraOSCMethodOptions& options = {});
    // Access and live access None.
    static TovraOSCMethodPtr namespaceWithKey(const QString& key, const TovraOSCMethodTable& childMethods = {},
                                              const QString& notes = QString());
    // A namespace whose only child is a selector keyed by selectorKey; none for an empty key.
    static TovraOSCMethodPtr namespaceWithTargetSelector(const QString& key, const QString& selectorKey);
    // Access and live access None.
    static TovraOSCMethodPtr selectorWithKey(const QString& key, const TovraOSCMethodTable& childMethods = {});
    // Keyed by each descriptor's key; a later descriptor replaces an earlier one.
    static TovraOSCMethodTable dictionaryFromMethodsArray(const std::vector<TovraOSCMethodPtr>& methods);

    // "readwrite", "readonly", "action", "namespace", "selector", else "unknown".
    static QString stringForType(TovraOSCMethodType type);

    const QString& key() const { return m_key; }
    TovraOSCMethodType type() const { return m_type; }
    RemoteAccessLevel accessRequired() const { return m_accessRequired; }
    RemoteAccessLevel liveAccessRequired() const { return m_liveAccessRequired; }
    bool supportsInternalQuery() const { return m_supportsInternalQuery; }
    TovraOSCRelativeSetter relativeSetter() const { return m_relativeSetter; }
    bool supportsRelativeSetter() const;
    bool supportsUndo() const { return m_supportsUndo; }
    // Empty: no children.
    const TovraOSCMethodTable& childMethods() const { return m_childMethods; }
    bool hasChildMethods() const { return !m_childMethods.isEmpty(); }
    // Empty: none.
    const QStringList& transitionalStateKeys() const { return m_transitionalStateKeys; }
    // Null: none.
    const QString& notes() const { return m_notes; }
    std::int64_t deprecatedBuildNumber() const { return m_deprecatedBuildNumber; }
    bool isDeprecated() const { return m_deprecatedBuildNumber != neverDeprecated; }

    // Readable only: readwrite and action become readonly (and not undoable), access
    // levels above View are lowered to View, no transitional keys; the same for every
    // descendant. For a table lent read-only to another class.
    TovraOSCMethodPtr readOnlyCopy() const;
    // The same descriptor with another live access level, on the whole subtree.
    TovraOSCMethodPtr copyWithLiveAccessRequired(RemoteAccessLevel level) const;

    // The descendants that the request's address parts after the key select, one per
    // level (a child by key, else a selector, else a relative-setter child keyed ""
    // when the part is "+" or "-"), down to the first part that selects nothing.
    QList<TovraOSCMethodPtr> childMethodsWithParameters(const TovraOSCMethodParams& params) const;

    // Type, access levels, internal query, relative setter, undo, key, transitional keys
    // and children; notes and deprecation do not count.
    bool isEqual(const TovraOSCMethod& other) const;
    bool operator==(const TovraOSCMethod& other) const { return isEqual(other); }
    std::size_t hash() const;
    // "<TovraOSCMethod /key - type, access: view / live: prohibited, query: NO, +/-: NO, undoable: NO>"
    QString description() const;

private:
    TovraOSCMethod() = default;
    // Undo follows the type: readwrite methods are undoable, the others not.
    void setType(TovraOSCMethodType type);

    QString m_key = QString(QLatin1String(""));
    TovraOSCMethodType m_type = TovraOSCMethodType::Unset;
    RemoteAccessLevel m_accessRequired = RemoteAccessLevel::View;
    RemoteAccessLevel m_liveAccessRequired = RemoteAccessLevel::Prohibited;
    bool m_supportsInternalQuery = false;
    TovraOSCRelativeSetter m_relativeSetter = TovraOSCRelativeSetter::None;
    bool m_supportsUndo = false;
    TovraOSCMethodTable m_childMethods;
    QStringList m_transitionalStateKeys;
    QString m_notes;
    std::int64_t m_deprecatedBuildNumber = neverDeprecated;
};

inline std::size_t qHash(const TovraOSCMethod& method, std::size_t seed = 0)
{
    return method.hash() ^ seed;
}
