#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

// A serial queue of socket events: the thread on which a set of Qt sockets lives and
// reports, with an event loop of its own, or the main thread. Sockets are made on (or
// moved to) the queue's thread; their events and the work posted here run there one
// after another.
//
// A queue of its own stops and joins its thread when destroyed. Destroy it from another
// thread, after the servers and clients that use it.
class OrvOSCQueue {
public:
    // The main thread's event loop. Needs the application object.
    static std::shared_ptr<OrvOSCQueue> mainQueue();
    // A new thread, named after the label.
    static std::shared_ptr<OrvOSCQueue> create(const QString& label);

    ~OrvOSCQueue();
    OrvOSCQueue(const OrvOSCQueue&) = delete;
    OrvOSCQueue& operator=(const OrvOSCQueue&) = delete;

    QString label() const { return m_label; }
    QThread* thread() const { return m_thread; }
    // An object living on the queue's thread, for queued calls and as a parent-less
    // context.
    QObject* context() const { return m_context; }
    bool isMain() const { return m_ownsThread == false; }
    bool isCurrent() const;

    // Runs the work on the queue's thread later, after what is already queued there.
    void async(std::function<void()> work) const;
    // Runs the work on the queue's thread and returns when it is done: at once when
    // called there or when the thread no longer runs. Never call it from a thread the
    // queue's work itself waits for.
    void sync(const std::function<void()>& work) const;

private:
    OrvOSCQueue(QString label, QThread* thread, QObject* context, bool ownsThread);

    QString m_label;
    QThread* m_thread;
    QObject* m_context;
    bool m_ownsThread;
};

using OrvOSCQueuePtr = std::shared_ptr<OrvOSCQueue>;

// Runs the work on the thread of a Qt object and waits for it, the same way.
void orvRunOnObjectThread(QObject* object, const std::function<void()>& work);
