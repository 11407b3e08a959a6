#include "testsupport.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QSet>
#include <QUdpSocket>

namespace TestSupport {

quint16 freeUdpPort()
{
    // Ports below the kernel's ephemeral range (32768 up): a port handed out
    // here and bound a moment later by the program under test cannot be taken
    // meanwhile by a socket that asks the kernel for any free port, as every
    // other test and helper process does. Each process starts at a random
    // place, so parallel test programs rarely meet.
    constexpr quint16 First = 10000;
    constexpr quint16 Count = 22000;
    static QSet<quint16> handedOut;
    static quint32 next = QRandomGenerator::system()->bounded(quint32(Count));
    for (int attempt = 0; attempt < 2000; ++attempt) {
        const quint16 port = quint16(First + next++ % Count);
        if (handedOut.contains(port))
            continue;
        // The program binds the any-address; the port must be free there and
        // on 127.0.0.1.
        QUdpSocket any;
        if (!any.bind(QHostAddress(QHostAddress::AnyIPv4), port, QUdpSocket::DontShareAddress))
            continue;
        any.close();
        QUdpSocket local;
        if (!local.bind(QHostAddress(QHostAddress::LocalHost), port, QUdpSocket::DontShareAddress))
            continue;
        local.close();
        handedOut.insert(port);
        return port;
    }
    return 0;
}

bool runningInCi()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace TestSupport
