#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

class OrvFileWatcher;
class OrvFilePathWatcher;
class OrvInotify;
class QTimer;

// What an observer of a watched file is told, on the main thread, with the file watcher
// and the watched path.
class OrvFileWatcherDelegate {
public:
    virtual ~OrvFileWatcherDelegate() = default;
    // A file was moved to or from the path, as by a save that replaces the file.
    virtual void watcherObservedNewOrRenamedFileAtPath(OrvFileWatcher& watcher, const QString& path)
    {
        (void)watcher;
        (void)path;
    }
    // The file's content changed (and it was not replaced).
    virtual void watcherObservedModifiedFileAtPath(OrvFileWatcher& watcher, const QString& path)
    {
        (void)watcher;
        (void)path;
    }
    // The file was removed.
    virtual void watcherObservedRemovedFileAtPath(OrvFileWatcher& watcher, const QString& path)
    {
        (void)watcher;
        (void)path;
    }
};

// Tells interested objects when a file they use is replaced, renamed, modified or
// removed. Per watched path it keeps a set of observers, held weakly and compared by
// identity, so an observer that is destroyed simply drops out, and one path watcher
// that all of them share. Paths without observers are dropped by a clean-up some time
// after the last removal, so a file that is watched again at once keeps its watch.
//
// Main thread only: observers are added, removed and told there.
class OrvFileWatcher {
public:
    static constexpr std::chrono::milliseconds defaultLatency{1000};
    static constexpr std::chrono::milliseconds defaultCleanupDelay{10000};

    // The process-wide watcher, made on first use on the main thread; it lives as long
    // as the process.
    static OrvFileWatcher& sharedWatcher();

    OrvFileWatcher();
    ~OrvFileWatcher();
    OrvFileWatcher(const OrvFileWatcher&) = delete;
    OrvFileWatcher& operator=(const OrvFileWatcher&) = delete;

    // The observer is held weakly; adding it twice for one path keeps it once.
    void addObserver(const std::shared_ptr<OrvFileWatcherDelegate>& observer, const QString& path);
    // Also safe from the observer's destructor.
    void removeObserver(const OrvFileWatcherDelegate* observer);
    void setNeedsCleanupPathWatchers();
    void cleanupPathWatchers();

    // From the path watchers: tell the path's observers (a snapshot of them, so an
    // observer may add or remove observers while it is told).
    void pathWatcherObservedNewOrRenamedFileAtPath(const QString& path);
    void pathWatcherObservedModifiedFileAtPath(const QString& path);
    void pathWatcherObservedRemovedFileAtPath(const QString& path);

    // The path watcher of a watched path, or null.
    OrvFilePathWatcher* pathWatcher(const QString& path) const;
    std::size_t pathWatcherCount() const { return m_pathWatchers.size(); }

    // How long events are gathered before observers are told; applies to path
    // watchers made from then on.
    std::chrono::milliseconds latency() const { return m_latency; }
    void setLatency(std::chrono::milliseconds latency) { m_latency = latency; }
    // How long after a removal the clean-up runs.
    std::chrono::milliseconds cleanupDelay() const { return m_cleanupDelay; }
    void setCleanupDelay(std::chrono::milliseconds delay) { m_cleanupDelay = delay; }

    // The event source the path watchers share.
    OrvInotify& inotify() { return *m_inotify; }

private:
    struct Observer {
        std::weak_ptr<OrvFileWatcherDelegate> observer;
        // Identity, valid to compare only while `observer` has not expired.
        const OrvFileWatcherDelegate* identity = nullptr;
    };
    using Notify = void (OrvFileWatcherDelegate::*)(OrvFileWatcher&, const QString&);
    void notify(const QString& path, Notify call);

    // Declared first so that it outlives the path watchers that use it.
    std::unique_ptr<OrvInotify> m_inotify;
    QHash<QString, std::vector<Observer>> m_observers;
    std::map<QString, std::shared_ptr<OrvFilePathWatcher>> m_pathWatchers;
    std::unique_ptr<QTimer> m_cleanupTimer;
    std::chrono::milliseconds m_latency = defaultLatency;
    std::chrono::milliseconds m_cleanupDelay = defaultCleanupDelay;
};
