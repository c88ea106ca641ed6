/*
 * Binds each queue to one thread through a plain QObject that lives there, so posting work means a
 * queued call on that object. The main queue borrows the application object and its thread, while
 * a created queue owns both and the destructor ends them. async posts and returns; sync goes
 * through orvRunOnObjectThread, which waits for the work or runs it in place.
 */
#include "osc/OrvOSCQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <mutex>

OrvOSCQueue::OrvOSCQueue(QString label, QThread* thread, QObject* context, bool ownsThread)
    : m_label(std::move(label)), m_thread(thread), m_context(context), m_ownsThread(ownsThread)
{
}

std::shared_ptr<OrvOSCQueue> OrvOSCQueue::mainQueue()
{
    static std::mutex lock;
    static std::shared_ptr<OrvOSCQueue> queue;
    std::lock_guard guard(lock);
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object nothing is cached, so an early call gives null and a later one
    // can still succeed.
    if (queue == nullptr && app != nullptr) {
        queue.reset(new OrvOSCQueue(QStringLiteral("main"), app->thread(), app, false));
    }
    return queue;
}

std::shared_ptr<OrvOSCQueue> OrvOSCQueue::create(const QString& label)
{
    auto* thread = new QThread;
    thread->setObjectName(label);
    auto* context = new QObject;
    context->moveToThread(thread);
    thread->start();
    return std::shared_ptr<OrvOSCQueue>(new OrvOSCQueue(label, thread, context, true));
}

OrvOSCQueue::~OrvOSCQueue()
{
    if (!m_ownsThread) {
        return;
    }
    if (QThread::currentThread() == m_thread) {
        // The last owner let go on the queue's own thread, which cannot join itself: the
        // thread ends after this work and is deleted by the thread that made it.
        QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
        m_context->deleteLater();
        m_thread->quit();
        return;
    }
    // Posted before quit, so the context is destroyed on its own thread, at the latest as that
    // thread finishes.
    m_context->deleteLater();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

bool OrvOSCQueue::isCurrent() const { return QThread::currentThread() == m_thread; }

void OrvOSCQueue::async(std::function<void()> work) const
{
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

void OrvOSCQueue::sync(const std::function<void()>& work) const { orvRunOnObjectThread(m_context, work); }

void orvRunOnObjectThread(QObject* object, const std::function<void()>& work)
{
    QThread* thread = object == nullptr ? nullptr : object->thread();
    // Blocking on one's own thread would deadlock, and a stopped thread has no event loop to take
    // the call.
    if (thread == nullptr || thread == QThread::currentThread() || !thread->isRunning()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(object, [&work] { work(); }, Qt::BlockingQueuedConnection);
}
