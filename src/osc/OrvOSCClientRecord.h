#pragma once

#include "osc/OrvNetService.h"

#include <QStringList>

#include <memory>

class OrvOSCClientRecord;
using OrvOSCClientRecordPtr = std::shared_ptr<OrvOSCClientRecord>;

// One OSC service found over Bonjour: where to reach it and whether over TCP. Callers
// turn it into a connection of their own.
class OrvOSCClientRecord {
public:
    bool useTCP() const { return m_useTCP; }
    void setUseTCP(bool useTCP) { m_useTCP = useTCP; }

    quint16 port() const { return m_port; }
    void setPort(quint16 port) { m_port = port; }

    // IPv4 dotted quads and, where the browser allows them, IPv6 texts, in resolution
    // order.
    const QStringList& hostAddresses() const { return m_hostAddresses; }
    void setHostAddresses(const QStringList& hostAddresses) { m_hostAddresses = hostAddresses; }

    // Shared with the browser and with copies; null once the browser has stopped.
    const OrvNetServicePtr& netService() const { return m_netService; }
    void setNetService(OrvNetServicePtr netService) { m_netService = std::move(netService); }

    // A new record with the same port, flag and service and its own address list.
    OrvOSCClientRecordPtr copy() const { return std::make_shared<OrvOSCClientRecord>(*this); }

private:
    bool m_useTCP = false;
    quint16 m_port = 0;
    QStringList m_hostAddresses;
    OrvNetServicePtr m_netService;
};
