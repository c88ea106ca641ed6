#pragma once

#include "core/OrvError.h"

#include <cstdint>
#include <functional>

class OrvUSBHubObserver {
public:
    virtual ~OrvUSBHubObserver() = default;
    virtual void deviceAttached(std::uint32_t deviceID) = 0;
    virtual void deviceDetached(std::uint32_t deviceID) = 0;
};

// The platform's USB device multiplexing service as the USB peer server uses it: which
// devices are attached, and stream connections to a TCP port of one of them. Reports on
// the thread that owns the hub (the main thread), from its event loop. The application
// uses usbmuxd (OrvUsbmuxdHub); tests give the server a hub of their own.
class OrvUSBHub {
public:
    // A connected stream socket, owned by the receiver, or the reason there is none.
    using ConnectCompletion = std::function<void(OrvResult<int> descriptor)>;

    virtual ~OrvUSBHub() = default;

    // Devices attached already are reported as attached soon after. Not owned.
    virtual void startObserving(OrvUSBHubObserver* observer) = 0;
    // Nothing is reported after this returns.
    virtual void stopObserving() = 0;

    // The completion runs once, later, also after stopObserving(); not at all once the
    // hub is destroyed.
    virtual void connectToDevice(std::uint32_t deviceID, std::uint16_t port, ConnectCompletion completion) = 0;
};
