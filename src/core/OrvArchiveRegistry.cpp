/*
 * Keeps the process-wide tables behind one read-write lock: class entries by archived name,
 * archived names by value type, and renamings. Registering and forgetting take the write lock,
 * lookups the read lock. Entries are handed out as shared pointers to const, so a caller can go on
 * using one after it has been replaced or removed here.
 */
#include "core/OrvArchiveRegistry.h"

#include <QReadLocker>
#include <QReadWriteLock>
#include <QWriteLocker>

namespace {

struct Registry {
    QReadWriteLock lock;
    QHash<QString, OrvArchiveClassPtr> byName;
    // Leads to a name rather than an entry, so a lookup by type takes a second step through
    // byName.
    QHash<int, QString> byValueType;
    QHash<QString, QString> renamings;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

}  // namespace

void OrvArchiveRegistry::registerClass(OrvArchiveClass entry)
{
    Registry& r = registry();
    QWriteLocker lock(&r.lock);
    // Shared objects all travel as OrvCodingPtr and are told apart by their own class name.
    if (entry.valueType.isValid() && entry.valueType != QMetaType::fromType<OrvCodingPtr>()) {
        r.byValueType.insert(entry.valueType.id(), entry.name);
    }
    // Copied first, because the entry is moved from in the same call that needs its name.
    const QString name = entry.name;
    r.byName.insert(name, std::make_shared<const OrvArchiveClass>(std::move(entry)));
}

void OrvArchiveRegistry::unregisterClassForTesting(const QString& name)
{
    Registry& r = registry();
    QWriteLocker lock(&r.lock);
    r.byName.remove(name);
}

void OrvArchiveRegistry::registerRenaming(const QString& archivedName, const QString& className)
{
    Registry& r = registry();
    QWriteLocker lock(&r.lock);
    r.renamings.insert(archivedName, className);
}

OrvArchiveClassPtr OrvArchiveRegistry::classNamed(const QString& name)
{
    Registry& r = registry();
    QReadLocker lock(&r.lock);
    return r.byName.value(name);
}

OrvArchiveClassPtr OrvArchiveRegistry::classForValueType(QMetaType type)
{
    Registry& r = registry();
    QReadLocker lock(&r.lock);
    const auto it = r.byValueType.constFind(type.id());
    // A type whose class was forgotten still has its name here, and the second lookup then answers
    // null.
    return it == r.byValueType.constEnd() ? nullptr : r.byName.value(*it);
}

QString OrvArchiveRegistry::renamedClass(const QString& archivedName)
{
    Registry& r = registry();
    QReadLocker lock(&r.lock);
    // One step only: with A renamed to B and B to C, A answers B.
    return r.renamings.value(archivedName, archivedName);
}

bool OrvArchiveRegistry::isAllowed(const QString& className, const QSet<QString>& allowed)
{
    if (allowed.contains(className)) {
        return true;
    }
    const OrvArchiveClassPtr entry = classNamed(className);
    if (!entry) {
        return false;
    }
    for (const QString& ancestor : entry->chain) {
        if (allowed.contains(ancestor)) {
            return true;
        }
    }
    return false;
}
