/*
 * Fills Avahi's table of poll functions with ones that use Qt's socket notifiers and timers. Each
 * watch or time-out that Avahi asks for gets its own notifiers or timer, parented to the QObject
 * passed as the table's userdata, and their signals lead back to Avahi's callback. Avahi may free
 * a watch or time-out from inside that very callback. The free function then only marks it, and
 * the code that made the call deletes it once the callback has returned.
 */
#include "osc/OrvAvahiQtPoll.h"

#include <QDeadlineTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <chrono>
#include <limits>

// Avahi declares these structures and leaves their content to the poll implementation.
struct AvahiWatch {
    int fd = -1;
    AvahiWatchEvent events = AvahiWatchEvent(0);
    // Set only while the callback runs, for watchGetEvents() to return; zero at other times.
    AvahiWatchEvent happened = AvahiWatchEvent(0);
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
    // Together these decide who deletes the watch: watchFree() does outside the callback,
    // deliver() after it.
    bool inCallback = false;
    bool freed = false;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    QTimer* timer = nullptr;
    bool inCallback = false;
    bool freed = false;
};

namespace {

// A notifier or timer may be the one whose event is being delivered, so it goes later.
void release(QObject* object)
{
    if (object != nullptr) {
        object->deleteLater();
    }
}

void updateNotifiers(AvahiWatch* watch)
{
    watch->read->setEnabled((watch->events & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) != 0);
    // On only while Avahi wants to write: a socket is usually writable, so the notifier would
    // otherwise fire again and again.
    watch->write->setEnabled((watch->events & AVAHI_WATCH_OUT) != 0);
}

void deliver(AvahiWatch* watch, AvahiWatchEvent event)
{
    // An activation for something Avahi no longer asks for is dropped.
    if (watch->freed || (watch->events & event) == 0) {
        return;
    }
    watch->happened = event;
    watch->inCallback = true;
    watch->callback(watch, watch->fd, event, watch->userdata);
    watch->inCallback = false;
    // The callback may have called watchFree(), which left the deletion to this place. The watch
    // must not be touched after it.
    if (watch->freed) {
        delete watch;
        return;
    }
    watch->happened = AvahiWatchEvent(0);
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void* userdata)
{
    auto* owner = static_cast<QObject*>(api->userdata);
    auto* watch = new AvahiWatch;
    watch->fd = fd;
    watch->events = events;
    watch->callback = callback;
    watch->userdata = userdata;
    // Notifiers start out enabled, so updateNotifiers() below has to switch off what was not asked
    // for.
    watch->read = new QSocketNotifier(fd, QSocketNotifier::Read, owner);
    watch->write = new QSocketNotifier(fd, QSocketNotifier::Write, owner);
    QObject::connect(watch->read, &QSocketNotifier::activated, [watch] { deliver(watch, AVAHI_WATCH_IN); });
    QObject::connect(watch->write, &QSocketNotifier::activated, [watch] { deliver(watch, AVAHI_WATCH_OUT); });
    updateNotifiers(watch);
    return watch;
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent events)
{
    watch->events = events;
    updateNotifiers(watch);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch)
{
    return watch->happened;
}

void watchFree(AvahiWatch* watch)
{
    watch->freed = true;
    // Disconnecting first: a notifier that goes later must not reach the freed watch.
    watch->read->disconnect();
    watch->write->disconnect();
    watch->read->setEnabled(false);
    watch->write->setEnabled(false);
    release(watch->read);
    release(watch->write);
    // Inside the callback, deliver() still needs the watch to read its freed flag.
    if (!watch->inCallback) {
        delete watch;
    }
}

// Avahi gives an absolute wall clock time, which is turned into a delay from now. Null disarms the
// timer but keeps the time-out for a later update.
void armTimeout(AvahiTimeout* timeout, const struct timeval* tv)
{
    if (tv == nullptr) {
        timeout->timer->stop();
        return;
    }
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long deltaUs = (static_cast<long long>(tv->tv_sec) - now.tv_sec) * 1000000LL + (tv->tv_usec - now.tv_usec);
    // Rounded up, so the callback never comes before the time Avahi asked for.
    long long ms = deltaUs <= 0 ? 0 : (deltaUs + 999) / 1000;
    ms = std::min<long long>(ms, std::numeric_limits<int>::max());
    timeout->timer->start(int(ms));
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const struct timeval* tv, AvahiTimeoutCallback callback, void* userdata)
{
    auto* owner = static_cast<QObject*>(api->userdata);
    auto* timeout = new AvahiTimeout;
    timeout->callback = callback;
    timeout->userdata = userdata;
    timeout->timer = new QTimer(owner);
    // Fires once; after that the time-out stays idle until Avahi updates it.
    timeout->timer->setSingleShot(true);
    // Qt's default coarse timers may be off by five percent, which includes firing early.
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer, &QTimer::timeout, [timeout] {
        if (timeout->freed) {
            return;
        }
        timeout->inCallback = true;
        timeout->callback(timeout, timeout->userdata);
        timeout->inCallback = false;
        // As in deliver(): timeoutFree() was called during the callback and left the deletion to
        // here.
        if (timeout->freed) {
            delete timeout;
        }
    });
    armTimeout(timeout, tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout* timeout, const struct timeval* tv)
{
    armTimeout(timeout, tv);
}

void timeoutFree(AvahiTimeout* timeout)
{
    timeout->freed = true;
    timeout->timer->disconnect();
    timeout->timer->stop();
    release(timeout->timer);
    if (!timeout->inCallback) {
        delete timeout;
    }
}

}  // namespace

OrvAvahiQtPoll::OrvAvahiQtPoll()
{
    // The functions above are handed this table and take the parent for their notifiers and timers
    // from it.
    m_poll.userdata = &m_owner;
    m_poll.watch_new = watchNew;
    m_poll.watch_update = watchUpdate;
    m_poll.watch_get_events = watchGetEvents;
    m_poll.watch_free = watchFree;
    m_poll.timeout_new = timeoutNew;
    m_poll.timeout_update = timeoutUpdate;
    m_poll.timeout_free = timeoutFree;
}

OrvAvahiQtPoll::~OrvAvahiQtPoll() = default;
