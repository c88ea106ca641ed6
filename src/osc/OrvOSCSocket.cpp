#include "osc/OrvOSCSocket.h"

std::shared_ptr<OrvOSCPacketDecrypter> OrvOSCSocket::encrypter() const
{
    std::lock_guard lock(m_encrypterLock);
    return m_encrypter;
}

void OrvOSCSocket::setEncrypter(std::shared_ptr<OrvOSCPacketDecrypter> encrypter)
{
    std::lock_guard lock(m_encrypterLock);
    m_encrypter = std::move(encrypter);
}
