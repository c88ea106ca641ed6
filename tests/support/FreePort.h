#pragma once

#include <QTcpServer>
#include <QUdpSocket>

#include <gtest/gtest.h>

namespace tovratest {

// A port that nothing on this machine holds for TCP or UDP just now, for a listener that
// takes both: a port free for TCP can be another test's UDP socket.
inline quint16 freePort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer tcp;
        if (!tcp.listen(QHostAddress::AnyIPv4, 0)) {
            continue;
        }
        QUdpSocket udp;
        if (udp.bind(QHostAddress::AnyIPv4, tcp.serverPort(), QAbstractSocket::DontShareAddress)) {
            return tcp.serverPort();
        }
    }
    ADD_FAILURE() << "no free port";
    return 0;
}

}  // namespace tovratest
