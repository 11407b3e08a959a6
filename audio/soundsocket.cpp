/*
 * Wraps one IPv4 UDP descriptor that lives from open to close. bind and send create it on demand,
 * while receive merely returns -1 until it exists. Addresses and ports cross the interface in host
 * order and are swapped to network order for the system calls.
 */
#include "soundsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

SoundSocket::~SoundSocket()
{
    close();
}

bool SoundSocket::open()
{
    if (fd >= 0)
        return true;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return fd >= 0;
}

bool SoundSocket::bind(quint16 port)
{
    if (!open())
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) == 0;
}

void SoundSocket::close()
{
    if (fd >= 0)
        ::close(fd);
    // With fd back at -1 a second close does nothing, and a later bind or send makes a new socket.
    fd = -1;
}

qint64 SoundSocket::receive(char *buffer, qint64 size, quint32 *address, quint16 *port)
{
    if (fd < 0)
        return -1;
    sockaddr_in from = {};
    socklen_t length = sizeof from;
    ssize_t got;
    do {
        got = ::recvfrom(fd, buffer, size_t(size), MSG_TRUNC, reinterpret_cast<sockaddr *>(&from),
                         &length);
    } while (got < 0 && errno == EINTR);
    // An empty queue ends up here too: the non-blocking socket fails with EAGAIN instead of
    // waiting.
    if (got < 0)
        return -1;
    *address = from.sin_family == AF_INET ? ntohl(from.sin_addr.s_addr) : 0;
    *port = from.sin_family == AF_INET ? ntohs(from.sin_port) : 0;
    // MSG_TRUNC reports the datagram's own length; only size bytes were kept.
    return qMin<qint64>(got, size);
}

bool SoundSocket::send(const char *data, qint64 size, quint32 address, quint16 port)
{
    if (!open())
        return false;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(address);
    to.sin_port = htons(port);
    ssize_t sent;
    do {
        sent = ::sendto(fd, data, size_t(size), 0, reinterpret_cast<const sockaddr *>(&to),
                        sizeof to);
    } while (sent < 0 && errno == EINTR);
    // A datagram goes out whole or not at all, so a full send buffer shows as -1 and thus false.
    return sent == size;
}
