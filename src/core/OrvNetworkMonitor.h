#pragma once

#include "core/OrderedDictionary.h"
#include "core/OrvNetworkInterface.h"
#include "core/OrvNetworkStore.h"

#include <QList>
#include <QMutex>
#include <QRecursiveMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Keeps the list of the computer's IPv4 network interfaces, in service order, with
// their names, addresses and link state, and posts
// "OrvNetworkMonitorDidObserveLinkChanges" (object: the monitor, user information
// "changedInterfaces": a QVariantList of OrvNetworkInterfacePtr) on the main thread when
// links or IPv4 addresses change.
//
// The list is guarded by a lock of its own; interfaces(), interfaceWithBSDName() and
// refreshInterfaces() may be called from any thread. The store calls the monitor on its
// own thread; the delayed refresh and the notification run on the main thread. Destroy
// a monitor on the main thread: destruction stops the store's thread, and a refresh
// still waiting for its delay is dropped.
class OrvNetworkMonitor {
public:
    // The shared monitor on the kernel's route messages, made on first use.
    static OrvNetworkMonitor& sharedMonitor();

    // Opens the store and reads the interfaces before returning.
    explicit OrvNetworkMonitor(std::unique_ptr<OrvNetworkStore> store);
    ~OrvNetworkMonitor();
    OrvNetworkMonitor(const OrvNetworkMonitor&) = delete;
    OrvNetworkMonitor& operator=(const OrvNetworkMonitor&) = delete;

    static QString didObserveLinkChangesNotification();
    static QString changedInterfacesKey();

    QList<OrvNetworkInterfacePtr> interfaces() const;
    // Null for an unknown or null name.
    OrvNetworkInterfacePtr interfaceWithBSDName(const QString& bsdName) const;

    // Reads the services again, then the link state of every record.
    void refreshInterfaces();
    // Reads the link state and IPv4 state of the given records only.
    void refreshInterfaces(const QList<OrvNetworkInterfacePtr>& records);
    // Reads the services: known names keep their position and get new records, new
    // names are appended, vanished names stay.
    void addInterfacesFromServices();

    void attachToStore();
    void detachFromStore();
    // Opens the store when it is not open; null only for a monitor made without one.
    OrvNetworkStore* store();

    // How long after a change the changed records are refreshed and announced; 3 s.
    std::chrono::milliseconds linkChangeDelay() const;
    void setLinkChangeDelay(std::chrono::milliseconds delay);

private:
    std::optional<OrvNetworkSnapshot> currentSnapshot();
    void addInterfacesFromSnapshot(const std::optional<OrvNetworkSnapshot>& snapshot);
    static void refreshInterfaces(const QList<OrvNetworkInterfacePtr>& records, const std::optional<OrvNetworkSnapshot>& snapshot);
    // On the store's thread.
    void storeDidChange(const OrvNetworkSnapshot& snapshot);
    void announceLinkChanges(const QList<OrvNetworkInterfacePtr>& records);

    std::unique_ptr<OrvNetworkStore> m_store;
    QRecursiveMutex m_attachLock;
    mutable QRecursiveMutex m_lock;  // the list's lock
    OrderedDictionary<QString, OrvNetworkInterfacePtr> m_interfaces;
    // The state the last change was measured against, guarded by its own lock since the
    // store's thread works on it.
    QMutex m_observedLock;
    std::optional<OrvNetworkSnapshot> m_observed;
    std::atomic<long long> m_linkChangeDelayMs{3000};
    // Main-thread work waiting for a delay holds a weak reference, so that it finds out
    // when the monitor has gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
