/*
 * Turns raw inotify events for one path into at most one notice per latency window to the parent
 * file watcher. Starting records the file's current state and arms two watches, one on the folder
 * and one on the file. inotifyEvent translates event masks into pending flags, moves the watches
 * when the file or folder under them is gone, and schedules a timer; deliver then compares the
 * file with the recorded state and reports a single kind of change. Stopping advances a generation
 * number, which turns timers already running into no-ops.
 */
#include "core/OrvFilePathWatcher.h"

#include "core/OrvFileWatcher.h"
#include "log/TLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>

#include <sys/inotify.h>
#include <sys/stat.h>

OrvFilePathWatcher::OrvFilePathWatcher() = default;

OrvFilePathWatcher::~OrvFilePathWatcher() { stopWatching(); }

// The latency is copied here, so a later setLatency on the parent does not reach this watcher.
// With an empty path startWatching returns without arming, so the parent may be set before the
// path.
void OrvFilePathWatcher::setParentWatcher(OrvFileWatcher* parent)
{
    if (parent == nullptr) {
        stopWatching();
        m_parent = nullptr;
        return;
    }
    m_parent = parent;
    m_latency = parent->latency();
    startWatching();
}

// A path that is empty but not null goes through startWatching, which ends the old watch and then
// returns, so it leaves the watcher stopped too.
void OrvFilePathWatcher::setPath(const QString& path)
{
    if (path.isNull()) {
        stopWatching();
    }
    m_path = path;
    if (!path.isNull()) {
        startWatching();
    }
}

void OrvFilePathWatcher::startWatching()
{
    stopWatching();
    if (m_parent == nullptr || m_path.isEmpty()) {
        return;
    }
    // Cleaning drops a trailing slash, which would otherwise leave the file name empty.
    // "/media/clips/../a.wav" gives the folder "/media" and the name "a.wav", encoded because
    // inotify reports names as raw bytes.
    const QFileInfo info(QDir::cleanPath(m_path));
    m_folder = info.absolutePath();
    m_fileName = QFile::encodeName(info.fileName());
    m_inotify = &m_parent->inotify();
    m_watching = true;
    // Recorded before the watches are armed: a write seen by them then differs from this state.
    // Taken afterwards, the state could already include that write, and deliver would drop its
    // event.
    m_known = currentFileState();
    arm();
}

// A missing file gives the default state, so missing equals missing, while appearing and
// disappearing both count as changes. stat follows symbolic links, so the state is that of the
// link's target.
OrvFilePathWatcher::FileState OrvFilePathWatcher::currentFileState() const
{
    struct stat info {};
    if (m_path.isEmpty() || ::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        return {};
    }
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::int64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec),
            static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
}

void OrvFilePathWatcher::stopWatching()
{
    if (!m_watching) {
        return;
    }
    // Both drops go through m_inotify, so it may be cleared only after them.
    dropFileWatch();
    dropFolderWatch();
    m_watching = false;
    m_inotify = nullptr;
    m_pending = 0;
    m_deliveryScheduled = false;
    // A timer set in generation 4 finds 5 after the stop and delivers nothing, even if watching
    // has started again.
    ++m_generation;
}

void OrvFilePathWatcher::dropFolderWatch()
{
    if (m_folderWd >= 0 && m_inotify != nullptr) {
        m_inotify->removeWatch(m_folderWd, this);
    }
    m_folderWd = -1;
}

void OrvFilePathWatcher::dropFileWatch()
{
    if (m_fileWd >= 0 && m_inotify != nullptr) {
        m_inotify->removeWatch(m_fileWd, this);
    }
    m_fileWd = -1;
    m_fileDevice = 0;
    m_fileInode = 0;
}

// Brings the watches in line with what is on disk now: the folder, and the file that
// is at the path at this moment (a new one after a replacement).
void OrvFilePathWatcher::arm()
{
    if (!m_watching || m_inotify == nullptr || !m_inotify->isValid()) {
        return;
    }
    if (m_folderWd < 0) {
        int error = 0;
        m_folderWd = m_inotify->addWatch(m_folder, this, &error);
        // A missing folder is the ordinary case of missing media; anything else (the
        // system's limit of watches) is worth a line.
        if (m_folderWd < 0 && error != ENOENT && error != ENOTDIR) {
            TLog::error(QStringLiteral("OrvFileWatcher: cannot watch %1: %2").arg(m_folder, qt_error_string(error)));
        }
    }
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        dropFileWatch();
        return;
    }
    const auto device = static_cast<std::uint64_t>(info.st_dev);
    const auto inode = static_cast<std::uint64_t>(info.st_ino);
    // The watch already sits on the file at the path. The device is compared too, since inode
    // numbers are unique only within one file system.
    if (m_fileWd >= 0 && device == m_fileDevice && inode == m_fileInode) {
        return;
    }
    dropFileWatch();
    int error = 0;
    m_fileWd = m_inotify->addWatch(m_path, this, &error);
    if (m_fileWd >= 0) {
        m_fileDevice = device;
        m_fileInode = inode;
    } else if (error != ENOENT && error != ENOTDIR) {
        TLog::error(QStringLiteral("OrvFileWatcher: cannot watch %1: %2").arg(m_path, qt_error_string(error)));
    }
}

void OrvFilePathWatcher::inotifyEvent(int wd, std::uint32_t mask, const QByteArray& name)
{
    if (!m_watching) {
        return;
    }
    int flags = 0;
    bool rearm = false;
    if (wd == -1 && (mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: at least watch what is there now.
        rearm = true;
    }
    if (wd >= 0 && wd == m_folderWd) {
        if (!name.isEmpty()) {
            // Folder events name the entry they concern, and other files in the folder are
            // ignored. When "a.tmp" is renamed over "a.wav", IN_MOVED_TO arrives with "a.wav":
            // that sets Renamed, and arm finds a new inode and moves the file watch to it.
            if (name == m_fileName) {
                if ((mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0) {
                    flags |= Renamed;
                }
                if ((mask & IN_MODIFY) != 0) {
                    flags |= Modified;
                }
                if ((mask & IN_DELETE) != 0) {
                    flags |= Removed;
                }
                // Creation alone is no news, but the new file must be watched.
                if ((mask & (IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE)) != 0) {
                    rearm = true;
                }
            }
        } else if ((mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) {
            // The folder itself went away (a moved folder's watch would follow it to
            // its new place): watch whatever folder has the name now.
            if ((mask & IN_IGNORED) != 0) {
                m_folderWd = -1;
            } else {
                dropFolderWatch();
            }
            rearm = true;
        }
    }
    // A named event on this watch would concern an entry inside a directory at the path, not the
    // path itself.
    if (wd >= 0 && wd == m_fileWd && name.isEmpty()) {
        if ((mask & IN_MODIFY) != 0) {
            flags |= Modified;
        }
        if ((mask & IN_MOVE_SELF) != 0) {
            flags |= Renamed;
        }
        if ((mask & IN_DELETE_SELF) != 0) {
            flags |= Removed;
        }
        // The kernel has already removed this watch, so its descriptor is only forgotten and not
        // passed to removeWatch.
        if ((mask & IN_IGNORED) != 0) {
            m_fileWd = -1;
            m_fileDevice = 0;
            m_fileInode = 0;
        }
        if ((mask & (IN_MOVE_SELF | IN_DELETE_SELF | IN_IGNORED)) != 0) {
            // The watch follows the inode, which is no longer the file at the path.
            if ((mask & IN_IGNORED) == 0) {
                dropFileWatch();
            }
            rearm = true;
        }
    }
    if (rearm) {
        arm();
    }
    if (flags == 0) {
        return;
    }
    m_pending |= flags;
    // The first event sets the timer and later ones only add flags, so steady writing cannot
    // postpone the notice indefinitely.
    if (!m_deliveryScheduled) {
        m_deliveryScheduled = true;
        QTimer::singleShot(m_latency, [weak = weak_from_this(), generation = m_generation] {
            if (const std::shared_ptr<OrvFilePathWatcher> self = weak.lock(); self && self->m_generation == generation) {
                self->deliver();
            }
        });
    }
}

void OrvFilePathWatcher::deliver()
{
    m_deliveryScheduled = false;
    const int pending = std::exchange(m_pending, 0);
    const FileState now = currentFileState();
    if (now == m_known) {
        return;
    }
    m_known = now;
    OrvFileWatcher* parent = m_parent;
    if (parent == nullptr) {
        TLog::error(QStringLiteral("Warning: No watcher in place."));
        return;
    }
    // An observer may end this watcher's watching; nothing of it is used after the call.
    const QString path = m_path;
    // One notice is sent per window, with Renamed first. A replacing save followed by a write
    // gives 1 | 2 = 3 and is told as a new file.
    if ((pending & Renamed) != 0) {
        parent->pathWatcherObservedNewOrRenamedFileAtPath(path);
    } else if ((pending & Modified) != 0) {
        parent->pathWatcherObservedModifiedFileAtPath(path);
    } else if ((pending & Removed) != 0) {
        parent->pathWatcherObservedRemovedFileAtPath(path);
    }
}
