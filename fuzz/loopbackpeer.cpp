#include "loopbackpeer.h"

#include "fuzzinput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>

LoopbackPeer::LoopbackPeer()
{
    FUZZ_CHECK(socket.bind(QHostAddress(QHostAddress::LocalHost), 0));
}

void LoopbackPeer::send(const QByteArray &datagram, quint16 port)
{
    socket.writeDatagram(datagram, QHostAddress(QHostAddress::LocalHost), port);
}

bool LoopbackPeer::next(int timeoutMs, QByteArray *datagram)
{
    QElapsedTimer timer;
    timer.start();
    while (!socket.hasPendingDatagrams()) {
        // With a timeout of 0, an empty queue returns at once without running events, so the
        // caller runs them beforehand.
        if (timer.elapsed() >= timeoutMs)
            return false;
        socket.waitForReadyRead(1);
        QCoreApplication::processEvents();
    }
    // An empty datagram still counts: the array is empty and the result true.
    datagram->resize(int(qMax<qint64>(0, socket.pendingDatagramSize())));
    const qint64 size = socket.readDatagram(datagram->data(), datagram->size());
    datagram->resize(int(qMax<qint64>(0, size)));
    return true;
}

void LoopbackPeer::drain()
{
    // Reading zero bytes discards the whole datagram.
    while (socket.hasPendingDatagrams())
        socket.readDatagram(nullptr, 0);
}

quint16 LoopbackPeer::freePort()
{
    // Ports handed out before are skipped, so servers of one process never share one.
    static QList<quint16> given;
    for (;;) {
        // Its destructor releases the port after each round.
        QUdpSocket probe;
        FUZZ_CHECK(probe.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const quint16 port = probe.localPort();
        if (!given.contains(port)) {
            given.append(port);
            return port;
        }
    }
}
