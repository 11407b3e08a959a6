#pragma once

// The UDP socket of the local sound port, as a plain non-blocking descriptor:
// the audio thread polls it together with its timer, drains every pending
// datagram in one go and sends without an event loop.

#include <QtGlobal>

class SoundSocket
{
public:
    SoundSocket() = default;
    ~SoundSocket();
    SoundSocket(const SoundSocket &) = delete;
    SoundSocket &operator=(const SoundSocket &) = delete;

    // Binds to the IPv4 any-address on this port with SO_REUSEADDR; false
    // when the socket cannot be made or bound (it is kept open either way,
    // so sending still works from an ephemeral port).
    bool bind(quint16 port);
    void close();
    int descriptor() const { return fd; }

    // One pending datagram into buffer (cut to size); its length, or -1 when
    // nothing is pending. address is the sender's IPv4 address in host order.
    qint64 receive(char *buffer, qint64 size, quint32 *address, quint16 *port);
    // False when the datagram was refused (buffer full, no route).
    bool send(const char *data, qint64 size, quint32 address, quint16 port);

private:
    bool open();

    int fd = -1;
};
