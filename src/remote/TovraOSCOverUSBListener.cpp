/*
 * Joins USB devices to the common listener interface by owning a peer server and acting as its
 * delegate. Starting and stopping pass straight to that server, and the delegate link lasts from
 * construction to destruction.
 */
#include "remote/TovraOSCOverUSBListener.h"

#include "log/TLog.h"

TovraOSCOverUSBListener::TovraOSCOverUSBListener(std::unique_ptr<OrvUSBHub> hub)
    : TovraOSCListener(0),
      m_usbPeerServer(hub != nullptr ? std::make_unique<OrvUSBPeerServer>(std::move(hub)) : std::make_unique<OrvUSBPeerServer>())
{
    m_usbPeerServer->setDelegate(this);
}

TovraOSCOverUSBListener::~TovraOSCOverUSBListener()
{
    // The peer server reports nothing more once it stops, so no message can reach a
    // listener that is half gone.
    m_usbPeerServer->setDelegate(nullptr);
    m_usbPeerServer->stopListening();
}

std::shared_ptr<TovraOSCOverUSBListener> TovraOSCOverUSBListener::defaultListener(std::unique_ptr<OrvUSBHub> hub)
{
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<TovraOSCOverUSBListener>(new TovraOSCOverUSBListener(std::move(hub)));
}

std::shared_ptr<TovraOSCOverUSBListener> TovraOSCOverUSBListener::listenerForPort(quint16 port)
{
    (void)port;
    TLog::error(QStringLiteral("Error: Cannot create OSC listener. Only one USB listener can exist at a time."));
    return nullptr;
}

bool TovraOSCOverUSBListener::startListening(OrvError* error)
{
    if (!m_usbPeerServer->startListening()) {
        // The error is written on failure alone; on success the caller's object keeps its old
        // content.
        if (error != nullptr) {
            *error = OrvError(QStringLiteral("TovraErrorDomain"), -1, QStringLiteral("Tovra was unable to start listening for USB peers"));
        }
        return false;
    }
    return true;
}

void TovraOSCOverUSBListener::stopListening() { m_usbPeerServer->stopListening(); }
