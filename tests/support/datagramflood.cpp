/*
 * Sends registrations or random bytes from up to 256 loopback sockets to two local ports, on a
 * thread of its own. start() ends an earlier run, opens the sockets and launches the thread;
 * wait() lets the plan finish, while stop() cuts it short through a flag that the loops check. The
 * thread uses the sockets without a lock, so they are opened before it starts and closed only
 * after it is joined.
 */
#include "datagramflood.h"

#include <QElapsedTimer>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

DatagramFlood::~DatagramFlood()
{
    stop();
}

QByteArray DatagramFlood::registration(quint16 id, quint32 sequence)
{
    // version 1, type 1 (registration), command 0, sequence, ID, PIN "1234",
    // hardware type 1, firmware 2.5, then zeros up to the status bytes.
    QByteArray bytes =
            QByteArray::fromHex("0101000000000000003132333401020500000000000000000000000000000000"
                                "0000000000000000000000");
    // Sequence and ID are little-endian: sequence 258 is stored as 02 01 00 00.
    bytes[3] = char(sequence & 0xFF);
    bytes[4] = char((sequence >> 8) & 0xFF);
    bytes[5] = char((sequence >> 16) & 0xFF);
    bytes[6] = char((sequence >> 24) & 0xFF);
    bytes[7] = char(id & 0xFF);
    bytes[8] = char(id >> 8);
    return bytes;
}

bool DatagramFlood::start(const Plan &plan)
{
    stop();
    socketCount = 0;
    for (int i = 0; i < qBound(1, plan.sources, 256); ++i) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            continue;
        sockaddr_in local {};
        local.sin_family = AF_INET;
        // Each source gets its own loopback address: the last byte is 1 for i = 0 and 255 for i =
        // 254, and i = 255 gives 0.
        local.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | quint32(1 + i));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
            ::close(fd);
            // A source that cannot be opened is skipped; the start fails only when none is left.
            continue;
        }
        sockets[socketCount++] = fd;
    }
    if (socketCount == 0)
        return false;
    sentCount = 0;
    stopRequested = false;
    running = true;
    thread = std::thread(&DatagramFlood::run, this, plan);
    return true;
}

void DatagramFlood::run(Plan plan)
{
    sockaddr_in targets[2] {};
    const quint16 ports[2] = {plan.commandPort, plan.soundPort};
    for (int i = 0; i < 2; ++i) {
        targets[i].sin_family = AF_INET;
        targets[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        targets[i].sin_port = htons(ports[i]);
    }
    // The fixed seed gives the same junk sequence in every run.
    QRandomGenerator random(20240229);
    QByteArray junk(512, '\0');
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < plan.count && !stopRequested; ++i) {
        // The time limit is looked at once per 256 datagrams, so a run may pass it slightly.
        if (plan.maxMs > 0 && (i & 255) == 0 && clock.elapsed() >= plan.maxMs)
            break;
        // Holds the average rate: with perMs 10, datagram 25 waits until 2 ms have passed, as 10 *
        // (2 + 1) is the first limit not below 25.
        while (plan.perMs > 0 && i > plan.perMs * (clock.elapsed() + 1) && !stopRequested)
            ::usleep(200);
        QByteArray datagram;
        if (plan.kind == Kind::Registrations) {
            // IDs run from 1 to 60000 and then start again at 1, so 0 is never used.
            datagram = registration(quint16(1 + i % 60000), quint32(i));
        } else {
            const int size = 1 + int(random.bounded(200));
            for (int b = 0; b < size; ++b)
                junk[b] = char(random.bounded(256));
            // This refers to junk without copying, so junk must not change until the datagram is
            // sent.
            datagram = QByteArray::fromRawData(junk.constData(), size);
        }
        const sockaddr_in &target = targets[i % 2];
        ::sendto(sockets[i % socketCount], datagram.constData(), size_t(datagram.size()), 0,
                 reinterpret_cast<const sockaddr *>(&target), sizeof target);
        ++sentCount;
    }
    running = false;
}

void DatagramFlood::wait()
{
    if (thread.joinable())
        thread.join();
    for (int i = 0; i < socketCount; ++i)
        ::close(sockets[i]);
    // With no sockets left, a repeated wait() or stop() does not close a descriptor twice.
    socketCount = 0;
}

void DatagramFlood::stop()
{
    stopRequested = true;
    wait();
}

} // namespace TestSupport
