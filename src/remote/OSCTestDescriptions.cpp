/*
 * Builds, searches and copies trees of test cases whose children are held by shared pointer in
 * insertion order. A namespace is both a group and an item, so copying one walks down through its
 * children, each of which picks its own way to copy. Copies get item nodes of their own, but the
 * versions listed in a data item stay shared, so editing one through a copy changes the original
 * too.
 */
#include "remote/OSCTestDescriptions.h"

#include "remote/TovraOSCResult.h"

#include <QHashFunctions>

#include <typeinfo>

// Agrees with isEqual: equal items have equal components and so equal hashes. A namespace and a
// data item with the same component share a hash yet compare unequal.
std::size_t OSCTestItem::hash() const { return qHash(component()); }

namespace {

// Both items of exactly one class, with equal components.
bool sameClassAndComponent(const OSCTestItem& a, const OSCTestItem& b) { return typeid(a) == typeid(b) && a.component() == b.component(); }

}  // namespace

// --- Group ------------------------------------------------------------------------------

QList<OSCTestItemPtr> OSCTestGroup::itemsWithComponent(const QString& component) const
{
    // Looks at direct children only; nested namespaces are not searched. Every stored pointer must
    // be non-null, since it is dereferenced unchecked.
    QList<OSCTestItemPtr> found;
    for (const OSCTestItemPtr& item : m_items) {
        if (item->component() == component) {
            found.append(item);
        }
    }
    return found;
}

OSCTestDataPtr OSCTestGroup::addTestData(const QString& component)
{
    auto data = std::make_shared<OSCTestData>();
    data->setComponent(component);
    m_items.append(data);
    return data;
}

OSCTestNamespacePtr OSCTestGroup::addNamespace(const QString& component)
{
    auto space = std::make_shared<OSCTestNamespace>();
    space->setComponent(component);
    m_items.append(space);
    return space;
}

void OSCTestGroup::addItems(const QList<OSCTestItemPtr>& items)
{
    for (const OSCTestItemPtr& item : items) {
        // Null entries are dropped here because the lookups dereference every stored item.
        if (item) {
            m_items.append(item->copy());
        }
    }
}

void OSCTestGroup::removeItemsWithComponent(const QString& component)
{
    // A removed item lives on for as long as someone else holds its pointer.
    m_items.removeIf([&](const OSCTestItemPtr& item) { return item->component() == component; });
}

QString OSCTestGroup::description() const { return QStringLiteral("<OSCTestGroup items: %1>").arg(m_items.size()); }

// --- Namespace --------------------------------------------------------------------------

std::shared_ptr<OSCTestNamespace> OSCTestNamespace::copyWith(bool withSetters) const
{
    auto copy = std::make_shared<OSCTestNamespace>();
    // Fields are copied one by one, so a field added to the class must be added here as well or
    // copies will lose it.
    copy->m_component = m_component;
    copy->m_componentFormat = m_componentFormat;
    copy->m_targetClass = m_targetClass;
    for (const OSCTestItemPtr& item : items()) {
        // Both calls are virtual: a nested namespace comes back into copyWith with the same
        // choice, which is how setters disappear at every depth.
        copy->theItems().append(withSetters ? item->copy() : item->copyWithoutSetters());
    }
    return copy;
}

OSCTestItemPtr OSCTestNamespace::copy() const { return copyWith(true); }
OSCTestItemPtr OSCTestNamespace::copyWithoutSetters() const { return copyWith(false); }

QString OSCTestNamespace::description() const
{
    return QStringLiteral("<OSCTestNamespace \"%1\" items: %2>").arg(m_component).arg(items().size());
}

bool OSCTestNamespace::isEqual(const OSCTestItem& other) const { return sameClassAndComponent(*this, other); }

// --- Data -------------------------------------------------------------------------------

OSCTestItemPtr OSCTestData::copy() const
{
    // The lists are the copy's own; the steps in them are shared.
    return std::make_shared<OSCTestData>(*this);
}

OSCTestItemPtr OSCTestData::copyWithoutSetters() const
{
    auto copy = std::make_shared<OSCTestData>(*this);
    // Only the setter list and its callback go; getters, actions, timeout and the other callbacks
    // remain. The original keeps its setters because the list was already copied.
    copy->m_setters.clear();
    copy->afterSetter = nullptr;
    return copy;
}

QString OSCTestData::description() const { return QStringLiteral("<OSCTestData \"%1\">").arg(m_component); }

// The versions, flags and callbacks are not compared, so two data items with different getters can
// be equal.
bool OSCTestData::isEqual(const OSCTestItem& other) const { return sameClassAndComponent(*this, other); }

// --- Version ----------------------------------------------------------------------------

QString OSCTestVersion::defaultArgsKey() { return QStringLiteral("\u2209\u2209\u2209"); }

QVariantMap OSCTestVersion::defaultArgs() { return {{defaultArgsKey(), kTovraOSCReplyStatusOK}}; }

OSCTestVersionPtr OSCTestVersion::component(const QString& component, const QVariantMap& args, bool requireMultipleReplies)
{
    auto version = std::make_shared<OSCTestVersion>();
    version->m_component = component;
    // Replaces the default "ok" expectation a new version starts with, so passing an empty map
    // leaves no arguments at all.
    version->m_args = args;
    version->m_requireMultipleReplies = requireMultipleReplies;
    return version;
}

QString OSCTestVersion::description() const
{
    return QStringLiteral("<OSCTestVersion \"%1\" args: %2>").arg(m_component).arg(m_args.size());
}
