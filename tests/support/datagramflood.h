#pragma once

// A flood of datagrams at the window's two ports from many loopback
// addresses (127.0.1.1 and up), sent from a thread of its own as fast as the
// system takes them: junk of random sizes and bytes, or well-formed
// registrations of made-up door phones. Only ever to 127.0.0.1.

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <thread>

namespace TestSupport {

class DatagramFlood
{
public:
    enum class Kind { Junk, Registrations };

    struct Plan
    {
        quint16 commandPort = 0;
        quint16 soundPort = 0;
        Kind kind = Kind::Junk;
        int count = 0; // datagrams in all, half to each port
        int maxMs = 0; // stop after this time as well (0: no limit)
        int sources = 200; // sending addresses
        int perMs = 0; // at most this many datagrams per millisecond (0: as fast as it goes)
    };

    DatagramFlood() = default;
    ~DatagramFlood(); // stops and joins
    DatagramFlood(const DatagramFlood &) = delete;
    DatagramFlood &operator=(const DatagramFlood &) = delete;

    // Starts sending; false when no socket could be bound.
    bool start(const Plan &plan);
    bool isRunning() const { return running.load(); }
    // Waits until every datagram is sent (or the time is up).
    void wait();
    void stop();
    int sent() const { return sentCount.load(); }

    // A well-formed 43-byte registration of door phone `id` (PIN "1234",
    // type 1, firmware 2.5, status 0).
    static QByteArray registration(quint16 id, quint32 sequence);

private:
    void run(Plan plan);

    std::thread thread;
    std::atomic<bool> running {false};
    std::atomic<bool> stopRequested {false};
    std::atomic<int> sentCount {0};
    int sockets[256] = {};
    int socketCount = 0;
};

} // namespace TestSupport
