/*
 * Guards the reply socket with a mutex, so that one thread may set it while another reads it.
 */
#include "osc/OrvOSCPacket.h"

#include "osc/OrvOSCSocket.h"

// Goes through the locking getter, as another thread may be setting the other packet's socket.
OrvOSCPacket::OrvOSCPacket(const OrvOSCPacket& other) : m_replySocket(other.replySocket()) {}

std::shared_ptr<OrvOSCSocket> OrvOSCPacket::replySocket() const
{
    std::lock_guard lock(m_replySocketLock);
    return m_replySocket;
}

void OrvOSCPacket::setReplySocket(std::shared_ptr<OrvOSCSocket> socket)
{
    std::lock_guard lock(m_replySocketLock);
    m_replySocket = std::move(socket);
}

QByteArray OrvOSCPacket::packetData() const { return {}; }

QString OrvOSCPacket::asTSC(const std::optional<QLocale>& locale) const
{
    (void)locale;
    return {};
}

QString OrvOSCPacket::asTSC() const { return {}; }

// Plain new, because std::make_shared cannot reach the protected copy constructor.
std::shared_ptr<OrvOSCPacket> OrvOSCPacket::copy() const { return std::shared_ptr<OrvOSCPacket>(new OrvOSCPacket(*this)); }
