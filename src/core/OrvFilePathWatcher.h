#pragma once

#include "core/OrvInotify.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class OrvFileWatcher;

// Watches one path for its file watcher and tells it, after the latency, what happened
// at the path: new or renamed, modified, or removed (events of one latency window are
// taken together).
//
// It watches the file and its folder: a save that writes a new file and renames it over
// the old one ends the watch on the old file, which the folder's events show, and the
// watch is then moved to the new file. A file that appears at the path later is picked
// up the same way. Works on the main thread only, and is held in a std::shared_ptr:
// its delayed deliveries find it through a weak reference, so one that is destroyed
// before its latency has passed tells nobody.
class OrvFilePathWatcher : public std::enable_shared_from_this<OrvFilePathWatcher>, private OrvInotifyListener {
public:
    OrvFilePathWatcher();
    ~OrvFilePathWatcher() override;
    OrvFilePathWatcher(const OrvFilePathWatcher&) = delete;
    OrvFilePathWatcher& operator=(const OrvFilePathWatcher&) = delete;

    // Not owned: the file watcher owns its path watchers and outlives them.
    OrvFileWatcher* parentWatcher() const { return m_parent; }
    // With a watcher: stores it and starts watching; with none: stops and forgets it.
    void setParentWatcher(OrvFileWatcher* parent);
    const QString& path() const { return m_path; }
    // With a null path: stops; otherwise stores the path and starts watching.
    void setPath(const QString& path);

    void startWatching();
    void stopWatching();
    // Whether the stream runs (it may run while the path does not exist yet).
    bool isWatching() const { return m_watching; }

    std::chrono::milliseconds latency() const { return m_latency; }
    void setLatency(std::chrono::milliseconds latency) { m_latency = latency; }

private:
    enum Flag : std::uint8_t { Renamed = 1, Modified = 2, Removed = 4 };

    // What is at the path, as far as a change of it shows.
    struct FileState {
        bool exists = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t modifiedSeconds = 0;
        std::int64_t modifiedNanoseconds = 0;
        bool operator==(const FileState&) const = default;
    };
    FileState currentFileState() const;

    void inotifyEvent(int wd, std::uint32_t mask, const QByteArray& name) override;
    void arm();
    void dropFolderWatch();
    void dropFileWatch();
    void deliver();

    OrvFileWatcher* m_parent = nullptr;
    OrvInotify* m_inotify = nullptr;  // the parent's, while watching
    QString m_path;
    QString m_folder;
    QByteArray m_fileName;
    int m_folderWd = -1;
    int m_fileWd = -1;
    std::uint64_t m_fileDevice = 0;
    std::uint64_t m_fileInode = 0;
    bool m_watching = false;
    // The inotify queue is shared by every path watcher: events of a file written just
    // before its watcher started (another watcher already watched the folder) arrive
    // after the start. Only a file that differs from the one last known is news.
    FileState m_known;
    int m_pending = 0;
    // Delivery shots of an earlier start are void: each start counts on.
    std::uint64_t m_generation = 0;
    bool m_deliveryScheduled = false;
    std::chrono::milliseconds m_latency{1000};
};
