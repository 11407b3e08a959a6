#pragma once

// The far end of a fuzz target that needs sockets: a UDP socket on
// 127.0.0.1 that sends to the program under test and reads what comes back.
// Nothing is ever sent beyond 127.0.0.1.

#include <QByteArray>
#include <QHostAddress>
#include <QUdpSocket>

class LoopbackPeer
{
public:
    LoopbackPeer();

    quint16 port() const { return socket.localPort(); }
    void send(const QByteArray &datagram, quint16 port);
    // The next datagram within timeoutMs, running the events of this thread
    // while it waits; false when none came.
    bool next(int timeoutMs, QByteArray *datagram);
    // Drops whatever has arrived.
    void drain();

    // A UDP port of 127.0.0.1 that was free a moment ago (bound, then released).
    static quint16 freePort();

private:
    QUdpSocket socket;
};
