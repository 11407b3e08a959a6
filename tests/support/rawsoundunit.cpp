/*
 * Plays a door phone's sound port over a loopback UDP socket. The constructor binds the socket,
 * start() launches a worker thread, and that thread alternates between sending a packet when one
 * is due and waiting in poll() for incoming ones. The worker shares its results with the caller
 * through an atomic send counter and a mutex-guarded list. Both carry on across a stop() and a new
 * start().
 */
#include "rawsoundunit.h"

#include <QMutexLocker>
#include <QtEndian>

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

constexpr int headerSize = 13;
// 20 ms in nanoseconds, the unit of nowNs().
constexpr qint64 intervalNs = 20000000;

qint64 nowNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

RawSoundUnit::RawSoundUnit(const QByteArray &samples, int perPacket)
    : loop(samples)
    , perPacket(perPacket)
{
    // Non-blocking, so the receive loop in run() ends once the queue is empty instead of holding
    // up the next send.
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so bind picks a free one and getsockname reads it back.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        qFatal("RawSoundUnit: no socket");
    localPort = ntohs(address.sin_port);
}

RawSoundUnit::~RawSoundUnit()
{
    stop();
    if (fd >= 0)
        ::close(fd);
}

void RawSoundUnit::start(quint16 windowPort, quint16 id, quint32 pin)
{
    // An earlier worker must be joined first: assigning over a joinable std::thread terminates the
    // program, and clearing the flag too early would let the old loop go on.
    stop();
    stopping = false;
    worker = std::thread([=] { run(windowPort, id, pin); });
}

void RawSoundUnit::stop()
{
    stopping = true;
    // The worker checks the flag once per round and its poll lasts at most 20 ms, so this wait is
    // normally short.
    if (worker.joinable())
        worker.join();
}

QVector<RawSoundUnit::Arrival> RawSoundUnit::arrivals() const
{
    // A copy of its own: nothing shared with the vector the thread appends to.
    QMutexLocker locker(&lock);
    QVector<Arrival> copy;
    copy.reserve(received.size());
    for (const Arrival &arrival : received)
        copy.append(arrival);
    return copy;
}

void RawSoundUnit::run(quint16 windowPort, quint16 id, quint32 pin)
{
    sockaddr_in window = {};
    window.sin_family = AF_INET;
    window.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    window.sin_port = htons(windowPort);
    QByteArray packet(headerSize + perPacket, '\0');
    char incoming[2048];
    quint32 sequence = 0;
    int position = 0;
    qint64 due = nowNs();
    while (!stopping) {
        const qint64 now = nowNs();
        if (now >= due) {
            packet[0] = 1;
            packet[1] = 0;
            packet[2] = 0;
            qToLittleEndian<quint32>(sequence++, packet.data() + 3);
            qToLittleEndian<quint16>(id, packet.data() + 7);
            qToLittleEndian<quint32>(pin, packet.data() + 9);
            for (int i = 0; i < perPacket; ++i) {
                // The position carries over between packets: with 250 samples and 160 per packet,
                // the second packet starts at 160, wraps after 90 samples and leaves the position
                // at 70. An empty block sends the constant 128.
                packet[headerSize + i] = loop.isEmpty() ? char(128) : loop.at(position);
                position = loop.isEmpty() ? 0 : (position + 1) % loop.size();
            }
            ::sendto(fd, packet.constData(), size_t(packet.size()), 0,
                     reinterpret_cast<const sockaddr *>(&window), sizeof window);
            ++sent;
            // Counted from the due time, not from now, so delays do not add up. If a packet due at
            // 100 ms goes out at 145, those due at 120 and 140 follow at once, and the next waits
            // until 160.
            due += intervalNs;
        }
        pollfd ready = {fd, POLLIN, 0};
        // Rounded down to whole milliseconds, so the wait ends no later than planned; in the last
        // fraction the loop polls without waiting until the packet is due.
        const int waitMs = int(qMax<qint64>(0, (due - nowNs()) / 1000000));
        if (::poll(&ready, 1, waitMs) <= 0)
            continue;
        for (;;) {
            const ssize_t size = ::recv(fd, incoming, sizeof incoming, 0);
            if (size < 0)
                break;
            // The size test comes first, so the second byte is read only from a packet with a full
            // header; one where that byte is not 0 is dropped.
            if (size < headerSize || incoming[1] != 0)
                continue;
            Arrival arrival;
            // Stamped before taking the lock, so a caller copying the list does not shift the
            // arrival time.
            arrival.arrivalNs = nowNs();
            arrival.sequence = qFromLittleEndian<quint32>(incoming + 3);
            arrival.samples = QByteArray(incoming + headerSize, int(size) - headerSize);
            QMutexLocker locker(&lock);
            received.append(arrival);
        }
    }
}

} // namespace TestSupport
