#pragma once

// The playout of a sound stream that arrives at its own pace: the unit's
// numbered packets (ordered by their counter, duplicates and packets too late
// to play dropped) or a sound card's unnumbered blocks. Reads always deliver
// exactly what is asked for, concealing what is missing (LossConcealer). The
// buffer holds a depth that follows the jitter it sees, and a playout speed
// within 2 % of nominal, by interpolation, keeps that depth against the
// drift of the two clocks: no whole frame is ever dropped or inserted.
// Not thread-safe; AudioStream guards it.

#include "lossconcealer.h"
#include "playoutstatistics.h"

#include <QByteArray>
#include <QHash>
#include <QVector>

class JitterBuffer
{
public:
    explicit JitterBuffer(quint32 rateIndex = 0);

    quint32 rateIndex() const { return rowIndex; }
    // Empties the sound and the counters; playout starts again once primed.
    void clear();
    // Drops the sound held (the reader stopped reading) but keeps the
    // counters; the next packet starts the numbering afresh and playout
    // starts again once primed.
    void flush();

    // A packet of the unit with its counter, received at arrivalNs on the
    // monotonic clock.
    void pushPacket(quint32 sequence, const char *samples, int count, qint64 arrivalNs);
    // Sound without numbers (a sound card's blocks), in order.
    void pushSamples(const char *samples, int count);
    // Exactly count samples: buffered sound, concealment or silence.
    void read(char *out, int count);

    PlayoutStatistics statistics() const;
    int bufferedSamples() const { return fifo.size() - head; }
    // Playout starts once this much is buffered, and aims to keep the
    // buffer's low point at targetSamples().
    int startLevel() const { return targetSamples() + frame; }
    int targetSamples() const;

    static constexpr int baseMarginMs = 4;
    static constexpr int maxTargetMs = 200;
    static constexpr int maxExcessMs = 200; // beyond the target, the oldest sound goes
    static constexpr int maxAheadPackets = 50; // farther off: the unit counts anew
    static constexpr int jitterWindowPackets = 128;
    static constexpr int controlWindowMs = 500;
    static constexpr double maxRateDeviation = 0.02;

private:
    enum SlotState : quint8 { Empty, Received, Lost };
    struct Slot
    {
        quint32 tag = 0; // sequence + 1 of the packet this slot last saw
        SlotState state = Empty;
    };

    void fetch(char *out, int count);
    void append(const char *samples, int count);
    void flushAhead();
    void declareLost();
    void restartNumbering(quint32 sequence);
    void noteTransit(quint32 sequence, qint64 arrivalNs);
    void endOfRead(int count);
    Slot &slotOf(quint32 sequence) { return recent[int(sequence % quint32(recent.size()))]; }
    int ms(int milliseconds) const { return rate * milliseconds / 1000; }

    quint32 rowIndex;
    int rate;
    int frame;
    LossConcealer concealer;

    QByteArray fifo; // in-order sound from head on
    int head = 0;
    QHash<quint32, QByteArray> ahead; // packets beyond a gap
    QVector<Slot> recent;
    bool numbered = false;
    quint32 expected = 0; // counter of the packet that plays next
    bool started = false;
    int concealRun = 0; // samples concealed since the buffer ran dry

    // Arrival against the schedule, for the depth.
    QVector<qint64> transits;
    int transitIndex = 0;
    quint32 firstSequence = 0;
    double underrunDepth = 0; // depth that unnumbered underruns asked for

    // Playout speed.
    QByteArray input; // fetched samples not yet fully played
    double position = 0;
    double ratio = 1.0;
    double drift = 0; // the unit's clock against the reader's, as a rate
    bool haveDrift = false;
    int lastLow = -1; // the last window's low point
    int windowRead = 0;
    int windowLow = 0;

    PlayoutStatistics counts;
    quint64 concealedSamples = 0;
};
