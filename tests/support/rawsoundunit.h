#pragma once

// A raw door phone's sound port for the audio tests and benchmarks: a thread
// of its own (so nothing the GUI thread does delays it) sends one audio
// packet every 20 ms to the window's sound port, its samples taken in a loop
// from a given block, and records every audio packet the window sends to it
// with its arrival time on the monotonic clock.

#include <QByteArray>
#include <QMutex>
#include <QVector>

#include <atomic>
#include <thread>

namespace TestSupport {

class RawSoundUnit
{
public:
    struct Arrival
    {
        quint32 sequence = 0;
        qint64 arrivalNs = 0;
        QByteArray samples;
    };

    // Bound to 127.0.0.1 on a free port; `samples` (8-bit PCM) played in a
    // loop, `perPacket` of them per packet, once start() runs.
    RawSoundUnit(const QByteArray &samples, int perPacket);
    ~RawSoundUnit();
    RawSoundUnit(const RawSoundUnit &) = delete;
    RawSoundUnit &operator=(const RawSoundUnit &) = delete;

    quint16 port() const { return localPort; }
    // Starts sending to 127.0.0.1:windowPort with this ID and PIN.
    void start(quint16 windowPort, quint16 id = 0, quint32 pin = 0);
    void stop();

    // The window's packets so far, in arrival order.
    QVector<Arrival> arrivals() const;
    int sentCount() const { return sent.load(); }

private:
    void run(quint16 windowPort, quint16 id, quint32 pin);

    int fd = -1;
    quint16 localPort = 0;
    QByteArray loop;
    int perPacket;
    std::thread worker;
    std::atomic<bool> stopping {false};
    std::atomic<int> sent {0};
    mutable QMutex lock; // guards received
    QVector<Arrival> received;
};

} // namespace TestSupport
