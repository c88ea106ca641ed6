/*
 * Shares one inotify descriptor among many listeners and passes them the kernel's events from the
 * Qt event loop. m_watches maps a watch descriptor to its listeners, each with a count of how
 * often it was added. The notifier calls readEvents, which splits the byte stream into events, and
 * dispatch finds the listeners for each. Listeners may remove watches from inside their callback,
 * so dispatch works on a copied list.
 */
#include "core/OrvInotify.h"

#include "log/TLog.h"

#include <QFile>
#include <QList>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>

#include <sys/inotify.h>
#include <unistd.h>

// One mask serves every watch, because adding a path again replaces the mask of the existing
// watch.
const std::uint32_t OrvInotify::watchMask =
    IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_EXCL_UNLINK;

OrvInotify::OrvInotify()
{
    // Non-blocking mode lets the loop in readEvents end once the queue is drained; a blocking read
    // would stall the event loop there.
    m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_fd < 0) {
        TLog::error(QStringLiteral("OrvFileWatcher: cannot watch files: %1").arg(qt_error_string(errno)));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { readEvents(); });
}

OrvInotify::~OrvInotify()
{
    // The notifier goes before the descriptor is closed, so it never monitors a closed one.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

int OrvInotify::addWatch(const QString& path, OrvInotifyListener* listener, int* errorCode)
{
    if (m_fd < 0) {
        if (errorCode != nullptr) {
            *errorCode = EBADF;
        }
        return -1;
    }
    const int wd = ::inotify_add_watch(m_fd, QFile::encodeName(path).constData(), watchMask);
    if (wd < 0) {
        if (errorCode != nullptr) {
            *errorCode = errno;
        }
        return -1;
    }
    // The kernel returns the same descriptor for a file already watched, so the count starts at 0
    // and grows with each addition. Two additions need two removals.
    ++m_watches[wd][listener];
    return wd;
}

void OrvInotify::removeWatch(int wd, OrvInotifyListener* listener)
{
    auto watch = m_watches.find(wd);
    if (watch == m_watches.end()) {
        return;
    }
    auto holder = watch->find(listener);
    if (holder == watch->end()) {
        return;
    }
    if (--holder.value() <= 0) {
        watch->erase(holder);
    }
    if (watch->isEmpty()) {
        // The kernel answers the removal with an IN_IGNORED event; with the entry already erased,
        // dispatch drops it.
        m_watches.erase(watch);
        ::inotify_rm_watch(m_fd, wd);
    }
}

void OrvInotify::readEvents()
{
    alignas(inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
        if (length <= 0) {
            // EAGAIN: all read. Anything else leaves the rest for the next wake-up.
            return;
        }
        std::size_t offset = 0;
        const auto total = static_cast<std::size_t>(length);
        while (offset + sizeof(inotify_event) <= total) {
            inotify_event header{};
            std::memcpy(&header, buffer + offset, sizeof header);
            const std::size_t nameOffset = offset + sizeof(inotify_event);
            if (header.len > total - nameOffset) {
                break;
            }
            const char* nameStart = buffer + nameOffset;
            // The name is padded with NUL bytes up to len. With "a.txt" and len 16 the name is 5
            // bytes, yet the offset moves on by 16 for the header and 16 for the name field.
            const QByteArray name(nameStart, static_cast<qsizetype>(::strnlen(nameStart, header.len)));
            dispatch(header.wd, header.mask, name);
            offset = nameOffset + header.len;
        }
    }
}

void OrvInotify::dispatch(int wd, std::uint32_t mask, const QByteArray& name)
{
    QList<OrvInotifyListener*> listeners;
    // Descriptor -1 marks a queue overflow: events were lost for unknown watches, so each listener
    // is told once, however many watches it holds.
    if (wd == -1) {
        for (const auto& holders : std::as_const(m_watches)) {
            for (auto it = holders.cbegin(); it != holders.cend(); ++it) {
                if (!listeners.contains(it.key())) {
                    listeners.append(it.key());
                }
            }
        }
    } else {
        const auto watch = m_watches.constFind(wd);
        if (watch == m_watches.cend()) {
            return;
        }
        listeners = watch->keys();
        // The kernel has dropped the watch: forget it first, so that a listener that
        // lets go of it in answer does not remove a watch that is gone.
        if ((mask & IN_IGNORED) != 0) {
            m_watches.remove(wd);
        }
    }
    for (OrvInotifyListener* listener : std::as_const(listeners)) {
        // A listener may drop its watch in answer to an earlier event of the batch.
        const bool stillHolds = wd == -1 || (mask & IN_IGNORED) != 0 ||
                                (m_watches.contains(wd) && m_watches.value(wd).contains(listener));
        if (!stillHolds) {
            continue;
        }
        listener->inotifyEvent(wd, mask, name);
    }
}
