#pragma once

#include <avahi-common/watch.h>

#include <QObject>

// Avahi's poll interface on the Qt event loop of the thread that makes it: descriptor
// watches become socket notifiers and time-outs become timers, so Avahi's callbacks run
// on that thread like every other event there. Outlives every Avahi object made on it.
class OrvAvahiQtPoll {
public:
    OrvAvahiQtPoll();
    ~OrvAvahiQtPoll();
    OrvAvahiQtPoll(const OrvAvahiQtPoll&) = delete;
    OrvAvahiQtPoll& operator=(const OrvAvahiQtPoll&) = delete;

    const AvahiPoll* poll() const { return &m_poll; }

private:
    AvahiPoll m_poll{};
    // Parent of the notifiers and timers, so that those Avahi freed from inside their own
    // callbacks (and which therefore go later) are gone with the poll at the latest.
    QObject m_owner;
};
