/*
 * Sends each packet as one text frame on a USB channel that it does not keep alive. Connection
 * checks and sends first lock the weak pointer, so once the channel is gone the socket reads as
 * not connected and a send ends in a log line.
 */
#include "osc/OrvOSCOverUSBSocket.h"

#include "log/TLog.h"
#include "osc/OrvUSBChannel.h"
#include "osc/OrvUSBMessageText.h"

std::shared_ptr<OrvOSCOverUSBSocket> OrvOSCOverUSBSocket::socketWithChannel(const std::shared_ptr<OrvUSBChannel>& channel)
{
    return std::make_shared<OrvOSCOverUSBSocket>(channel);
}

OrvOSCOverUSBSocket::OrvOSCOverUSBSocket(const std::shared_ptr<OrvUSBChannel>& channel) : m_peerChannel(channel) {}

// Returns false without filling in the error, so the result is all a caller has to go by.
bool OrvOSCOverUSBSocket::startListening(OrvError*) { return false; }

// Opens nothing; the result is the channel's present state.
bool OrvOSCOverUSBSocket::connect() { return isConnected(); }

bool OrvOSCOverUSBSocket::isConnected() const
{
    const std::shared_ptr<OrvUSBChannel> channel = m_peerChannel.lock();
    return channel != nullptr && channel->isConnected();
}

QString OrvOSCOverUSBSocket::description() const
{
    return QStringLiteral("<OrvOSCOverUSBSocket %1 %2 isConnected = %3>").arg(host()).arg(port()).arg(isConnected() ? 1 : 0);
}

void OrvOSCOverUSBSocket::sendPacket(const std::shared_ptr<OrvOSCPacket>& packet)
{
    if (packet == nullptr) {
        return;
    }
    // This shared pointer keeps the channel alive until sendFrame returns, even if its owner lets
    // go meanwhile.
    const std::shared_ptr<OrvUSBChannel> channel = m_peerChannel.lock();
    if (channel == nullptr) {
        TLog::error(QStringLiteral("Error: OrvOSCOverUSBSocket could not send data; no channel available."));
        return;
    }
    const std::optional<QString> text = orvUSBTextFromPacket(*packet);
    if (!text) {
        TLog::error(QStringLiteral("Error: OrvOSCOverUSBSocket could not send a packet that has no text form."));
        return;
    }
    // The callback captures nothing of this socket, so it may run after the socket is gone.
    channel->sendFrame(OrvUSBFrame::textFrameType, 0, OrvUSBFrame::textPayload(*text), [](const std::optional<OrvError>& error) {
        if (error) {
            TLog::error(QStringLiteral("Failed to send message: %1").arg(error->description()));
        }
    });
}
