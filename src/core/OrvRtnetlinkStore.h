#pragma once

#include "core/OrvNetworkStore.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// The network store on the kernel's route messages: a socket subscribed to link and
// IPv4 address changes, read by a thread of the store's own, and a second socket that
// dumps the links and addresses whenever the state is wanted.
//
// Both sockets belong to the network namespace of the thread that opens the store.
// Only messages sent by the kernel itself are heeded.
class OrvRtnetlinkStore : public OrvNetworkStore {
public:
    OrvRtnetlinkStore();
    ~OrvRtnetlinkStore() override;
    OrvRtnetlinkStore(const OrvRtnetlinkStore&) = delete;
    OrvRtnetlinkStore& operator=(const OrvRtnetlinkStore&) = delete;

    std::optional<OrvNetworkSnapshot> copySnapshot() override;
    bool open(ChangeHandler handler) override;
    void close() override;
    bool isOpen() const override;

private:
    void run(ChangeHandler handler);
    // Reads what the event socket holds; true when links or addresses changed or
    // messages were lost, so the state must be read again.
    bool drainEvents();
    std::optional<OrvNetworkSnapshot> dump(int socket);

    std::mutex m_requestMutex;  // one dump at a time on the request socket
    int m_eventSocket = -1;
    int m_requestSocket = -1;
    int m_wakeFd = -1;
    std::uint32_t m_sequence = 0;
    std::atomic<bool> m_open{false};
    std::thread m_thread;
};
