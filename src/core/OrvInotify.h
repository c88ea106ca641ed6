#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstdint>
#include <memory>

class QSocketNotifier;

// Told of the raw events of the watches it holds. A listener may add and remove
// watches while it is told, but must not be destroyed then.
class OrvInotifyListener {
public:
    virtual ~OrvInotifyListener() = default;
    // `name` is empty for an event on the watched item itself, and the entry's name for
    // an event inside a watched folder. A wd of -1 with IN_Q_OVERFLOW tells every
    // listener that events were lost.
    virtual void inotifyEvent(int wd, std::uint32_t mask, const QByteArray& name) = 0;
};

// One inotify instance read on the main thread's event loop, shared by the path
// watchers of a file watcher: the kernel allows a user only a few instances, but many
// watches. The kernel gives one watch per inode, so watches are counted per listener
// and removed when the last listener lets go.
class OrvInotify {
public:
    // Every watch asks for the same events, since adding a watch on an inode that is
    // already watched replaces its mask.
    static const std::uint32_t watchMask;

    OrvInotify();
    ~OrvInotify();
    OrvInotify(const OrvInotify&) = delete;
    OrvInotify& operator=(const OrvInotify&) = delete;

    bool isValid() const { return m_fd >= 0; }
    // The watch descriptor, or -1 with the reason in `errorCode` (an errno value).
    int addWatch(const QString& path, OrvInotifyListener* listener, int* errorCode = nullptr);
    void removeWatch(int wd, OrvInotifyListener* listener);

    // Reads and hands out every event that is waiting. Called when the descriptor is
    // readable.
    void readEvents();

private:
    void dispatch(int wd, std::uint32_t mask, const QByteArray& name);

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    // wd → listener → how many times that listener holds it.
    QHash<int, QHash<OrvInotifyListener*, int>> m_watches;
};
