#include "state/StateServer.h"

#include <mutex>
#include <utility>

namespace {
std::mutex& serverMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<StateServer>& installedServer()
{
    static std::shared_ptr<StateServer> server;
    return server;
}
}  // namespace

std::shared_ptr<StateServer> StateServer::sharedStateServer()
{
    std::lock_guard lock(serverMutex());
    return installedServer();
}

void StateServer::setSharedStateServer(std::shared_ptr<StateServer> server)
{
    std::shared_ptr<StateServer> previous;
    {
        std::lock_guard lock(serverMutex());
        previous = std::exchange(installedServer(), std::move(server));
    }
    // The old server goes outside the lock: its destructor may reach back for the slot.
}
