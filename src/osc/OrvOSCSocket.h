#pragma once

#include "osc/OrvOSCPacketDecrypter.h"

#include <atomic>
#include <memory>
#include <mutex>

// The socket a packet came in on and an answer to it goes out on. Packets carry it as
// their reply socket; the parser reads whether its connection encrypts and decrypts
// through its encrypter. Held as std::shared_ptr by every packet received on it.
class OrvOSCSocket {
public:
    OrvOSCSocket() = default;
    virtual ~OrvOSCSocket() = default;
    OrvOSCSocket(const OrvOSCSocket&) = delete;
    OrvOSCSocket& operator=(const OrvOSCSocket&) = delete;

    // Set once the encryption handshake has finished; from then on every packet in both
    // directions on this connection is encrypted.
    bool isEncrypting() const { return m_isEncrypting.load(std::memory_order_acquire); }
    void setIsEncrypting(bool encrypting) { m_isEncrypting.store(encrypting, std::memory_order_release); }

    // None until the connection has been given a key pair. Safe from any thread.
    std::shared_ptr<OrvOSCPacketDecrypter> encrypter() const;
    void setEncrypter(std::shared_ptr<OrvOSCPacketDecrypter> encrypter);

private:
    std::atomic<bool> m_isEncrypting{false};
    mutable std::mutex m_encrypterLock;
    std::shared_ptr<OrvOSCPacketDecrypter> m_encrypter;
};
