#pragma once

#include "core/OrvNetworkSnapshot.h"

#include <functional>
#include <optional>

// Where the network monitor reads the computer's interfaces and hears of their
// changes. The application uses the kernel's route messages (OrvRtnetlinkStore); tests
// give the monitor a store of their own.
class OrvNetworkStore {
public:
    using ChangeHandler = std::function<void(const OrvNetworkSnapshot&)>;

    virtual ~OrvNetworkStore() = default;

    // The current state, or none when it cannot be read. Safe from any thread.
    virtual std::optional<OrvNetworkSnapshot> copySnapshot() = 0;

    // Starts watching. From then on the handler is called on the store's own thread,
    // one call at a time, with the state after changes of links or IPv4 addresses; a
    // change made after open() returned is never missed. False when watching could not
    // start (the reason is logged).
    virtual bool open(ChangeHandler handler) = 0;
    // Stops watching; when it returns the handler is not running and is not called
    // again. Never call it from the handler.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};
