#pragma once

#include "osc/OrvUSBHub.h"
#include "osc/OrvUSBPeerServer.h"
#include "remote/TovraOSCListener.h"

#include <memory>

// OSC from mobile devices attached by USB: the USB peer server keeps a channel open to
// each device and hands over every message it reads, with the device's USB socket to
// answer on. Shares the workspace set, reply callbacks and main-thread delivery of every
// listener; has no port, no OSC server, no key pair and no Bonjour services. The server
// keeps the one instance there may be.
//
// Main thread only, as the peer server is; always held by std::shared_ptr.
class TovraOSCOverUSBListener : public TovraOSCListener {
public:
    // On usbmuxd, or on the hub given (tests bring their own).
    static std::shared_ptr<TovraOSCOverUSBListener> defaultListener(std::unique_ptr<OrvUSBHub> hub = nullptr);
    // Always none (logged): there is only ever the default one.
    static std::shared_ptr<TovraOSCOverUSBListener> listenerForPort(quint16 port);

    ~TovraOSCOverUSBListener() override;

    quint16 port() const override { return 0; }
    bool startListening(OrvError* error = nullptr) override;
    void stopListening() override;
    void publishService(TovraBonjourPublishing* publishing) override { (void)publishing; }
    void unpublishService() override {}

    OrvUSBPeerServer& usbPeerServer() { return *m_usbPeerServer; }

protected:
    const char* classNameText() const override { return "TovraOSCOverUSBListener"; }

private:
    explicit TovraOSCOverUSBListener(std::unique_ptr<OrvUSBHub> hub);

    std::unique_ptr<OrvUSBPeerServer> m_usbPeerServer;
};
