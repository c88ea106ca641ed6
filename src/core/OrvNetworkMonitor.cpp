/*
 * Keeps interface records by name and follows a store that reports network changes. Snapshots feed
 * the list: services create the records, and a second step fills in their link state. A reported
 * change is compared with the last observed snapshot on the store's thread, then handed to the
 * main thread, where a delayed refresh precedes the notification. The list, the observed snapshot
 * and the opening of the store each have their own lock.
 */
#include "core/OrvNetworkMonitor.h"

#include "core/OrvEnvironment.h"
#include "core/OrvMainThread.h"
#include "core/OrvNotificationCenter.h"
#include "core/OrvRtnetlinkStore.h"
#include "log/TLog.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QTimer>
#include <QVariantList>

#include <climits>

OrvNetworkMonitor& OrvNetworkMonitor::sharedMonitor()
{
    static OrvNetworkMonitor monitor(std::make_unique<OrvRtnetlinkStore>());
    return monitor;
}

OrvNetworkMonitor::OrvNetworkMonitor(std::unique_ptr<OrvNetworkStore> store) : m_store(std::move(store))
{
    attachToStore();
}

OrvNetworkMonitor::~OrvNetworkMonitor()
{
    // The store is closed first so that it stops calling into this object; dropping the token then
    // makes delayed work still waiting give up.
    detachFromStore();
    m_alive.reset();
}

QString OrvNetworkMonitor::didObserveLinkChangesNotification()
{
    return QStringLiteral("OrvNetworkMonitorDidObserveLinkChanges");
}

QString OrvNetworkMonitor::changedInterfacesKey()
{
    return QStringLiteral("changedInterfaces");
}

QList<OrvNetworkInterfacePtr> OrvNetworkMonitor::interfaces() const
{
    QMutexLocker lock(&m_lock);
    // The list is a copy but its records are shared. Reading the services again puts new records
    // in the list, so a pointer kept from here may no longer be the one listed.
    return m_interfaces.allValues();
}

OrvNetworkInterfacePtr OrvNetworkMonitor::interfaceWithBSDName(const QString& bsdName) const
{
    if (bsdName.isNull()) {
        return nullptr;
    }
    QMutexLocker lock(&m_lock);
    return m_interfaces.objectForKey(bsdName).value_or(nullptr);
}

std::optional<OrvNetworkSnapshot> OrvNetworkMonitor::currentSnapshot()
{
    return m_store ? m_store->copySnapshot() : std::nullopt;
}

void OrvNetworkMonitor::refreshInterfaces()
{
    // One snapshot serves both steps, so the services and the link state come from the same
    // moment. It is taken before the list is locked.
    const std::optional<OrvNetworkSnapshot> snapshot = currentSnapshot();
    QMutexLocker lock(&m_lock);
    addInterfacesFromSnapshot(snapshot);
    refreshInterfaces(m_interfaces.allValues(), snapshot);
}

void OrvNetworkMonitor::refreshInterfaces(const QList<OrvNetworkInterfacePtr>& records)
{
    refreshInterfaces(records, currentSnapshot());
}

void OrvNetworkMonitor::refreshInterfaces(const QList<OrvNetworkInterfacePtr>& records, const std::optional<OrvNetworkSnapshot>& snapshot)
{
    for (const OrvNetworkInterfacePtr& record : records) {
        if (!record) {
            continue;
        }
        // Clearing first means that an interface missing from the snapshot, or a missing snapshot,
        // leaves the record neither present nor active.
        record->resetState();
        const QString bsdName = record->bsdName();
        // The IPv4 state is read again with the link: a change of address is announced
        // like a change of link, and the record must then show the new address.
        record->setIPv4Dictionary(snapshot ? snapshot->ipv4Entity(bsdName) : QVariantMap());
        if (!snapshot) {
            continue;
        }
        if (const std::optional<QVariantMap> link = snapshot->linkEntity(bsdName)) {
            record->setPresent(true);
            record->setActive(link->value(QStringLiteral("Active")).toBool());
        }
    }
}

void OrvNetworkMonitor::addInterfacesFromServices()
{
    const std::optional<OrvNetworkSnapshot> snapshot = currentSnapshot();
    QMutexLocker lock(&m_lock);
    // New records start with both flags false, and this call reads no link state;
    // refreshInterfaces() does both.
    addInterfacesFromSnapshot(snapshot);
}

void OrvNetworkMonitor::addInterfacesFromSnapshot(const std::optional<OrvNetworkSnapshot>& snapshot)
{
    // The callers already hold this lock, which works only because it is recursive.
    QMutexLocker lock(&m_lock);
    if (!snapshot) {
        TLog::log(QStringLiteral("NetworkManager: Couldn't find IPv4 Services Setup"));
        return;
    }
    for (const OrvNetworkLink& link : snapshot->serviceOrder()) {
        auto record = std::make_shared<OrvNetworkInterface>(OrvNetworkSnapshot::serviceID(link));
        record->setInterfaceDictionary(OrvNetworkSnapshot::interfaceEntity(link));
        // The name is looked up in the interface dictionary, so that has to be set before this
        // line.
        const QString bsdName = record->bsdName();
        record->setIPv4Dictionary(snapshot->ipv4Entity(bsdName));
        if (record->isModem()) {
            continue;
        }
        // The name is the key of the list, so a link without one cannot be stored.
        if (bsdName.isEmpty()) {
            if (OrvEnvironment::logLevel() >= 3) {
                TLog::log(QStringLiteral("Couldn't get BSD name from network interface, skipping: %1").arg(record->description()));
            }
            continue;
        }
        m_interfaces.setObject(record, bsdName);
    }
}

void OrvNetworkMonitor::attachToStore()
{
    QMutexLocker attach(&m_attachLock);
    if (!m_store || m_store->isOpen()) {
        return;
    }
    {
        // Held across opening, so that the first change the store reports is measured
        // against the state read right after it started watching.
        QMutexLocker observed(&m_observedLock);
        // The callback holds a plain pointer to this monitor, so the store must be closed before
        // the monitor goes away.
        m_store->open([this](const OrvNetworkSnapshot& snapshot) { storeDidChange(snapshot); });
        m_observed = m_store->copySnapshot();
    }
    // Runs after the observed lock is released, so the list's lock is not taken inside it.
    refreshInterfaces();
}

void OrvNetworkMonitor::detachFromStore()
{
    QMutexLocker attach(&m_attachLock);
    if (m_store && m_store->isOpen()) {
        // The store object is kept, so attachToStore() or store() can open it again.
        m_store->close();
    }
}

OrvNetworkStore* OrvNetworkMonitor::store()
{
    attachToStore();
    return m_store.get();
}

std::chrono::milliseconds OrvNetworkMonitor::linkChangeDelay() const
{
    return std::chrono::milliseconds(m_linkChangeDelayMs.load());
}

void OrvNetworkMonitor::setLinkChangeDelay(std::chrono::milliseconds delay)
{
    m_linkChangeDelayMs.store(std::max<long long>(0, delay.count()));
}

void OrvNetworkMonitor::storeDidChange(const OrvNetworkSnapshot& snapshot)
{
    QStringList changedNames;
    {
        QMutexLocker observed(&m_observedLock);
        // Comparing and replacing happen in one lock hold, so each report is measured against the
        // one before it. With nothing observed yet, the comparison is with an empty snapshot and
        // every named link counts as changed.
        changedNames = OrvNetworkSnapshot::changedNames(m_observed.value_or(OrvNetworkSnapshot()), snapshot);
        m_observed = snapshot;
    }
    QList<OrvNetworkInterfacePtr> changed;
    {
        QMutexLocker lock(&m_lock);
        for (const QString& name : changedNames) {
            // Names without a record, such as those of modems, drop out here.
            if (std::optional<OrvNetworkInterfacePtr> record = m_interfaces.objectForKey(name)) {
                changed.append(*record);
            }
        }
    }
    if (changed.isEmpty()) {
        return;
    }
    // The timer takes an int, so 3000 passes unchanged while 3000000000 is cut to 2147483647.
    const int delay = static_cast<int>(std::min<long long>(m_linkChangeDelayMs.load(), INT_MAX));
    const std::weak_ptr<int> alive = m_alive;
    // The timer needs the main thread's event loop, so it is started there and not on the store's
    // thread. Each report starts its own timer: with a delay of 3 s, changes at 0 s and 1 s are
    // announced at about 3 s and 4 s.
    OrvMainThread::post([this, alive, changed, delay] {
        QTimer::singleShot(delay, QCoreApplication::instance(), [this, alive, changed] {
            // Must come before any use of the monitor, which may have been destroyed during the
            // delay.
            if (alive.expired()) {
                return;
            }
            announceLinkChanges(changed);
        });
    });
}

void OrvNetworkMonitor::announceLinkChanges(const QList<OrvNetworkInterfacePtr>& records)
{
    // The refresh reads the state at the end of the delay, and comes before the post so that
    // observers find the records up to date. No lock of the monitor is held while posting.
    refreshInterfaces(records);
    QVariantList changedInterfaces;
    for (const OrvNetworkInterfacePtr& record : records) {
        changedInterfaces.append(QVariant::fromValue(record));
    }
    OrvNotificationCenter::defaultCenter().post(didObserveLinkChangesNotification(), this, {{changedInterfacesKey(), changedInterfaces}});
}
