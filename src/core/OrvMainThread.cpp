/*
 * Work runs on the application's main thread either queued through Qt's event loop or, for the
 * waiting form, directly when the caller is already there.
 */
#include "core/OrvMainThread.h"

#include "log/TLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <latch>

bool OrvMainThread::isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void OrvMainThread::post(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        TLog::error(QStringLiteral("Error: work handed to the main thread before the application exists; dropped."));
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void OrvMainThread::postAndWait(std::function<void()> work)
{
    if (isMainThread()) {
        work();
        return;
    }
    // Tested here as well as in post: a closure dropped there would not count down, and the wait
    // below would not end.
    if (QCoreApplication::instance() == nullptr) {
        TLog::error(QStringLiteral("Error: work handed to the main thread before the application exists; dropped."));
        return;
    }
    std::latch done(1);
    // The references stay valid because this frame waits on the latch until the closure has
    // finished with them.
    post([&work, &done] {
        work();
        done.count_down();
    });
    done.wait();
}
