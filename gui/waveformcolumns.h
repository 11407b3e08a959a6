#pragma once

// The samples a waveform display holds, newest block at the left, as a ring
// (a new block is put in front and the oldest samples fall off at the right,
// without moving the rest), and beside them the same samples summed up in
// columns of a few samples each (their minimum and maximum), so a display of
// any width is drawn from about as many columns as it has pixels. Adding a
// block costs its own length; nothing depends on how many samples are held.

#include <QByteArray>
#include <QVector>
#include <QtGlobal>

class WaveformColumns
{
public:
    struct Column
    {
        quint8 low = 128;
        quint8 high = 128;
        int samples = 0;
    };

    explicit WaveformColumns(int capacity = 1);

    // Empties it and makes room for `capacity` samples (at least one).
    void reset(int capacity);
    // Samples per column from now on; the columns are summed up again from
    // the samples held (this costs their number, so only for a new width).
    void setColumnSize(int samples);

    // A block, in its own order, in front of what is held; of a block longer
    // than the capacity only its first samples stay.
    void prepend(const uchar *samples, int count);

    int capacity() const { return sampleCapacity; }
    int size() const { return sampleCount; }
    int columnSize() const { return perColumn; }
    int columnCount() const { return columns; }
    // Sample i (0 = leftmost) and column i (0 = leftmost).
    quint8 sample(int i) const;
    const Column &column(int i) const { return ring.at((head + i) % ring.size()); }

private:
    void pushFront(const Column &column);
    void pushBack(const Column &column);
    void dropBack();
    static Column summary(const uchar *samples, int count);

    // The samples: `sampleCount` of them from `sampleStart` on, wrapping.
    QByteArray samplesRing;
    int sampleCapacity = 1;
    int sampleStart = 0;
    int sampleCount = 0;

    // The columns, leftmost at `head`, wrapping; they cover columnSamples.
    QVector<Column> ring;
    int head = 0;
    int columns = 0;
    qint64 columnSamples = 0;
    int perColumn = 1;
};
