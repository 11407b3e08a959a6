#pragma once

// What the simulated door phone makes of the configurator's audio packets:
// their counter (loss, reordering, duplicates, the first value), their ID and
// PIN, and the inter-arrival jitter against the 20 ms schedule.

#include <QString>
#include <QVector>
#include <QtGlobal>

class AudioCheck
{
public:
    AudioCheck();

    // One audio datagram (at least the 13-byte header) that arrived at
    // arrivalNs, for a unit of this ID and PIN.
    void add(const char *packet, int size, quint16 id, quint32 pin, qint64 arrivalNs);

    qint64 received() const { return count; }
    // Counter of the first packet of the stream; -1 before any.
    qint64 first() const { return count ? firstEver : -1; }
    // Packets between the first and the highest counter that never came.
    qint64 lost() const;
    qint64 reordered() const { return late; }
    qint64 duplicated() const { return copies; }
    qint64 wrongId() const { return badId; }
    qint64 wrongPin() const { return badPin; }
    // RFC 3550 inter-arrival jitter, in milliseconds.
    double jitterMs() const { return jitter / 1e6; }
    // A counter far behind the highest: the sender started a new stream.
    qint64 restarts() const { return restarted; }

    // '# audio-check received=N first=N lost=N reordered=N duplicated=N
    // wrong-id=N wrong-pin=N jitter=MS'
    QString line() const;

    // Counters this far behind the highest start a new stream.
    static constexpr qint64 restartDistance = 3000;

private:
    qint64 extend(quint32 counter) const;
    qint64 lostInStream() const;
    void startStream(qint64 counter);

    qint64 count = 0;
    qint64 firstEver = 0;
    qint64 firstCounter = 0; // of the current stream
    qint64 highest = -1;
    qint64 unique = 0;
    qint64 lostBefore = 0; // of earlier streams
    qint64 late = 0;
    qint64 copies = 0;
    qint64 badId = 0;
    qint64 badPin = 0;
    qint64 restarted = 0;
    QVector<qint64> seen; // counter of the last packet seen per slot
    bool haveTransit = false;
    qint64 lastTransit = 0;
    double jitter = 0; // nanoseconds
};
