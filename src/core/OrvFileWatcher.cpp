/*
 * Keeps, for each path, a list of weakly held observers and one path watcher, and passes that
 * watcher's notices to the observers still alive. The path watcher is created when a path without
 * one gets an observer. Removal only erases entries and starts a timer; the clean-up it triggers
 * stops and drops the watchers of paths with no live observer. The three notice methods differ
 * just in the delegate method they hand to notify.
 */
#include "core/OrvFileWatcher.h"

#include "core/OrvFilePathWatcher.h"
#include "core/OrvInotify.h"

#include <QTimer>

#include <algorithm>

OrvFileWatcher& OrvFileWatcher::sharedWatcher()
{
    // Never destroyed: path watchers and observers may be released during exit.
    static OrvFileWatcher* const shared = new OrvFileWatcher;
    return *shared;
}

OrvFileWatcher::OrvFileWatcher() : m_inotify(std::make_unique<OrvInotify>()), m_cleanupTimer(std::make_unique<QTimer>())
{
    m_cleanupTimer->setSingleShot(true);
    // The timer is also the context object, so the connection and its captured this end when the
    // destructor resets the timer.
    QObject::connect(m_cleanupTimer.get(), &QTimer::timeout, m_cleanupTimer.get(), [this] { cleanupPathWatchers(); });
}

OrvFileWatcher::~OrvFileWatcher()
{
    m_cleanupTimer.reset();
    // A path watcher kept alive elsewhere must not reach back into this one.
    for (auto& [path, watcher] : m_pathWatchers) {
        watcher->setParentWatcher(nullptr);
    }
    m_pathWatchers.clear();
}

void OrvFileWatcher::addObserver(const std::shared_ptr<OrvFileWatcherDelegate>& observer, const QString& path)
{
    if (!observer || path.isEmpty()) {
        return;
    }
    std::vector<Observer>& observers = m_observers[path];
    // Expired entries go before the identity check: a new observer may have the address of a
    // destroyed one and would be taken for already known.
    std::erase_if(observers, [](const Observer& entry) { return entry.observer.expired(); });
    const bool known = std::any_of(observers.cbegin(), observers.cend(),
                                   [&](const Observer& entry) { return entry.identity == observer.get(); });
    if (!known) {
        observers.push_back({observer, observer.get()});
    }
    if (m_pathWatchers.find(path) == m_pathWatchers.end()) {
        auto watcher = std::make_shared<OrvFilePathWatcher>();
        m_pathWatchers.emplace(path, watcher);
        // The path is still empty here, so this call only stores the parent and its latency;
        // setPath then starts the watch.
        watcher->setParentWatcher(this);
        watcher->setPath(path);
    }
}

// Searches every path. A list that becomes empty stays, and its path watcher keeps running until
// the clean-up, so addObserver can take both up again.
void OrvFileWatcher::removeObserver(const OrvFileWatcherDelegate* observer)
{
    bool removed = false;
    for (auto it = m_observers.begin(); it != m_observers.end(); ++it) {
        // Expired entries are dropped as well: the observer may be calling from its
        // destructor, when its own entry has already expired.
        removed |= std::erase_if(it.value(), [observer](const Observer& entry) {
                       return entry.observer.expired() || entry.identity == observer;
                   }) > 0;
    }
    if (removed) {
        setNeedsCleanupPathWatchers();
    }
}

// Starting a running timer restarts it, so the delay counts from the last removal: with 10
// seconds, removals at 0 and 6 lead to one clean-up at 16.
void OrvFileWatcher::setNeedsCleanupPathWatchers()
{
    if (m_cleanupTimer) {
        m_cleanupTimer->start(m_cleanupDelay);
    }
}

void OrvFileWatcher::cleanupPathWatchers()
{
    for (auto it = m_observers.begin(); it != m_observers.end();) {
        // Covers observers that were destroyed without calling removeObserver.
        std::erase_if(it.value(), [](const Observer& entry) { return entry.observer.expired(); });
        if (!it.value().empty()) {
            ++it;
            continue;
        }
        const auto watcher = m_pathWatchers.find(it.key());
        if (watcher != m_pathWatchers.end()) {
            // Stopped now; destroyed once nothing holds it (a delivery in progress may).
            watcher->second->setParentWatcher(nullptr);
            m_pathWatchers.erase(watcher);
        }
        it = m_observers.erase(it);
    }
}

void OrvFileWatcher::notify(const QString& path, Notify call)
{
    const auto entry = m_observers.constFind(path);
    if (entry == m_observers.cend()) {
        return;
    }
    // The strong references keep each observer alive through its call, and m_observers is not
    // touched once the calls begin. An observer removed by an earlier one in the same round is
    // therefore still told.
    std::vector<std::shared_ptr<OrvFileWatcherDelegate>> snapshot;
    snapshot.reserve(entry->size());
    for (const Observer& observer : *entry) {
        if (std::shared_ptr<OrvFileWatcherDelegate> live = observer.observer.lock()) {
            snapshot.push_back(std::move(live));
        }
    }
    for (const std::shared_ptr<OrvFileWatcherDelegate>& observer : snapshot) {
        (observer.get()->*call)(*this, path);
    }
}

void OrvFileWatcher::pathWatcherObservedNewOrRenamedFileAtPath(const QString& path)
{
    notify(path, &OrvFileWatcherDelegate::watcherObservedNewOrRenamedFileAtPath);
}

void OrvFileWatcher::pathWatcherObservedModifiedFileAtPath(const QString& path)
{
    notify(path, &OrvFileWatcherDelegate::watcherObservedModifiedFileAtPath);
}

void OrvFileWatcher::pathWatcherObservedRemovedFileAtPath(const QString& path)
{
    notify(path, &OrvFileWatcherDelegate::watcherObservedRemovedFileAtPath);
}

// The pointer is borrowed: a later clean-up may destroy the path watcher, so it should not be
// stored.
OrvFilePathWatcher* OrvFileWatcher::pathWatcher(const QString& path) const
{
    const auto it = m_pathWatchers.find(path);
    return it == m_pathWatchers.end() ? nullptr : it->second.get();
}
