#pragma once

#include "osc/OrvUSBHub.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

struct usbmuxd_subscription_context;

// The hub on usbmuxd through libusbmuxd (which honours USBMUXD_SOCKET_ADDRESS). Device
// events come on the library's own thread and connections are made on a worker thread
// of this hub, since the library's connect blocks; both are handed to the main thread.
class OrvUsbmuxdHub : public OrvUSBHub {
public:
    OrvUsbmuxdHub();
    ~OrvUsbmuxdHub() override;
    OrvUsbmuxdHub(const OrvUsbmuxdHub&) = delete;
    OrvUsbmuxdHub& operator=(const OrvUsbmuxdHub&) = delete;

    void startObserving(OrvUSBHubObserver* observer) override;
    void stopObserving() override;
    void connectToDevice(std::uint32_t deviceID, std::uint16_t port, ConnectCompletion completion) override;

    struct Shared;

private:
    void work();

    // What the library's thread, the worker and the main thread share; lives as long as
    // the last report in flight.
    std::shared_ptr<Shared> m_shared;
    usbmuxd_subscription_context* m_subscription = nullptr;

    struct Attempt {
        std::uint32_t deviceID = 0;
        std::uint16_t port = 0;
        ConnectCompletion completion;
    };
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Attempt> m_attempts;
    bool m_quitting = false;
    std::thread m_worker;
};
