/*
 * Brings usbmuxd device events and the results of connection attempts to the main thread. The
 * event callback and the worker only post tasks; each task checks the shared state under its lock
 * before it reports anything. Attempts wait in a list with a lock of its own and are made one at a
 * time, in the order asked for.
 */
#include "osc/OrvUsbmuxdHub.h"

#include "core/OrvMainThread.h"
#include "log/TLog.h"

#include <usbmuxd.h>

#include <QString>

#include <pthread.h>
#include <unistd.h>

#include <cstring>

struct OrvUsbmuxdHub::Shared {
    std::mutex lock;
    OrvUSBHubObserver* observer = nullptr;  // guarded by lock; read on the main thread
    bool alive = true;                      // guarded by lock; false once the hub is gone
};

namespace {

void onDeviceEvent(const usbmuxd_event_t* event, void* userdata)
{
    if (event == nullptr) {
        return;
    }
    // A copy, so that work still queued for the main thread finds the state after the
    // hub has gone.
    const std::shared_ptr<OrvUsbmuxdHub::Shared> shared = *static_cast<std::shared_ptr<OrvUsbmuxdHub::Shared>*>(userdata);
    const std::uint32_t deviceID = event->device.handle;
    const int kind = event->event;
    if (kind != UE_DEVICE_ADD && kind != UE_DEVICE_REMOVE) {
        return;
    }
    OrvMainThread::post([shared, deviceID, kind] {
        OrvUSBHubObserver* observer = nullptr;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            // Read when the task runs, not when the event came, so events still queued at
            // stopObserving() are dropped.
            observer = shared->alive ? shared->observer : nullptr;
        }
        if (observer == nullptr) {
            return;
        }
        // The lock is released by now, so the observer may call stopObserving(), which takes it
        // again.
        if (kind == UE_DEVICE_ADD) {
            observer->deviceAttached(deviceID);
        } else {
            observer->deviceDetached(deviceID);
        }
    });
}

}  // namespace

OrvUsbmuxdHub::OrvUsbmuxdHub() : m_shared(std::make_shared<Shared>())
{
    m_worker = std::thread([this] { work(); });
}

OrvUsbmuxdHub::~OrvUsbmuxdHub()
{
    // Has to come before m_shared is destroyed, because the library holds its address while
    // subscribed.
    stopObserving();
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->alive = false;
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quitting = true;
        // Attempts not yet started are dropped and their completions never run; the join below
        // still waits for a connect in progress.
        m_attempts.clear();
    }
    m_wake.notify_all();
    m_worker.join();
}

void OrvUsbmuxdHub::startObserving(OrvUSBHubObserver* observer)
{
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->observer = observer;
    }
    // When already subscribed, a further call only changes the observer.
    if (m_subscription != nullptr) {
        return;
    }
    // The library gets the address of the hub's reference, which stays unchanged until
    // after unsubscribing.
    if (usbmuxd_events_subscribe(&m_subscription, onDeviceEvent, &m_shared) != 0) {
        m_subscription = nullptr;
        TLog::error(QStringLiteral("[OrvUSBPeerServer] Could not watch for USB devices"));
    }
}

void OrvUsbmuxdHub::stopObserving()
{
    {
        std::lock_guard<std::mutex> guard(m_shared->lock);
        m_shared->observer = nullptr;
    }
    if (m_subscription != nullptr) {
        usbmuxd_events_unsubscribe(m_subscription);
        m_subscription = nullptr;
    }
}

void OrvUsbmuxdHub::connectToDevice(std::uint32_t deviceID, std::uint16_t port, ConnectCompletion completion)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_attempts.push_back(Attempt{deviceID, port, std::move(completion)});
    }
    m_wake.notify_one();
}

void OrvUsbmuxdHub::work()
{
    pthread_setname_np(pthread_self(), "usbmuxd-connect");
    for (;;) {
        Attempt attempt;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_quitting || !m_attempts.empty(); });
            if (m_quitting) {
                return;
            }
            attempt = std::move(m_attempts.front());
            m_attempts.pop_front();
        }
        // Called without the lock, so connectToDevice() can queue more attempts while this one
        // blocks.
        const int result = usbmuxd_connect(attempt.deviceID, attempt.port);
        const std::shared_ptr<Shared> shared = m_shared;
        // Captures the shared state and not the hub, since the task may run after the hub is gone.
        // It then closes the descriptor, as nobody is left to take it.
        OrvMainThread::post([shared, result, completion = std::move(attempt.completion)] {
            bool alive = false;
            {
                std::lock_guard<std::mutex> guard(shared->lock);
                alive = shared->alive;
            }
            if (!alive) {
                if (result >= 0) {
                    ::close(result);
                }
                return;
            }
            if (result >= 0) {
                completion(OrvResult<int>(result));
            } else {
                // A negative result is taken as a negated errno: on Linux -111 becomes code 111
                // with the text for a refused connection.
                completion(OrvResult<int>(OrvError(QStringLiteral("OrvUSBHubErrorDomain"), -result,
                                                   QString::fromLocal8Bit(std::strerror(-result)))));
            }
        });
    }
}
