/*
 * Keeps one process-wide table from class names to factory functions and uses it to re-create
 * objects from stored state. A class must be registered before createObject() can find it, and one
 * mutex guards the table.
 */
#include "state/StateSource.h"

#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace {
struct Registry {
    QMutex mutex;
    QHash<QString, StateSourceRegistry::Factory> factories;
};

Registry& registry()
{
    // Built on first use, so registrations made during static initialisation find it ready.
    static Registry instance;
    return instance;
}
}  // namespace

void StateSourceRegistry::registerClass(const QString& className, Factory factory)
{
    if (className.isEmpty() || !factory) {
        return;
    }
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    // A second registration of a name replaces the first.
    r.factories.insert(className, std::move(factory));
}

void StateSourceRegistry::unregisterClass(const QString& className)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    r.factories.remove(className);
}

bool StateSourceRegistry::hasClass(const QString& className)
{
    Registry& r = registry();
    QMutexLocker locker(&r.mutex);
    return r.factories.contains(className);
}

StateSourcePtr StateSourceRegistry::createObject(const QString& className, const QVariantMap& state)
{
    if (className.isEmpty()) {
        return nullptr;
    }
    Factory factory;
    {
        Registry& r = registry();
        QMutexLocker locker(&r.mutex);
        // An unknown name gives an empty function, answered below with null.
        factory = r.factories.value(className);
    }
    // Outside the lock: a factory may create objects of other registered classes.
    return factory ? factory(state) : nullptr;
}
