#include "waveformcolumns.h"

#include <algorithm>
#include <cstring>

WaveformColumns::WaveformColumns(int capacity)
{
    reset(capacity);
}

void WaveformColumns::reset(int capacity)
{
    sampleCapacity = qMax(1, capacity);
    samplesRing = QByteArray(sampleCapacity, char(128));
    sampleStart = 0;
    sampleCount = 0;
    // At most one column per sample.
    ring = QVector<Column>(sampleCapacity);
    head = 0;
    columns = 0;
    columnSamples = 0;
}

quint8 WaveformColumns::sample(int i) const
{
    return quint8(samplesRing.at((sampleStart + i) % sampleCapacity));
}

WaveformColumns::Column WaveformColumns::summary(const uchar *samples, int count)
{
    Column c;
    c.samples = count;
    if (count <= 0)
        return c;
    const auto range = std::minmax_element(samples, samples + count);
    c.low = *range.first;
    c.high = *range.second;
    return c;
}

void WaveformColumns::pushFront(const Column &column)
{
    if (columns == ring.size())
        dropBack();
    head = (head - 1 + ring.size()) % ring.size();
    ring[head] = column;
    ++columns;
    columnSamples += column.samples;
}

void WaveformColumns::pushBack(const Column &column)
{
    if (columns == ring.size())
        return;
    ring[(head + columns) % ring.size()] = column;
    ++columns;
    columnSamples += column.samples;
}

void WaveformColumns::dropBack()
{
    if (columns == 0)
        return;
    --columns;
    columnSamples -= ring.at((head + columns) % ring.size()).samples;
}

void WaveformColumns::setColumnSize(int samples)
{
    perColumn = qBound(1, samples, sampleCapacity);
    head = 0;
    columns = 0;
    columnSamples = 0;
    // Left to right over what is held, from its own copy: the ring may wrap.
    uchar chunk[4096];
    int done = 0;
    while (done < sampleCount) {
        const int take = qMin(sampleCount - done, perColumn);
        Column c;
        c.samples = take;
        c.low = 255;
        c.high = 0;
        for (int i = 0; i < take; i += int(sizeof chunk)) {
            const int part = qMin(take - i, int(sizeof chunk));
            for (int j = 0; j < part; ++j)
                chunk[j] = sample(done + i + j);
            const Column s = summary(chunk, part);
            c.low = qMin(c.low, s.low);
            c.high = qMax(c.high, s.high);
        }
        pushBack(c);
        done += take;
    }
}

void WaveformColumns::prepend(const uchar *samples, int count)
{
    if (count <= 0)
        return;
    // Only the block's first samples remain visible when it is longer.
    count = qMin(count, sampleCapacity);

    sampleStart = (sampleStart - count + sampleCapacity) % sampleCapacity;
    const int first = qMin(count, sampleCapacity - sampleStart);
    std::memcpy(samplesRing.data() + sampleStart, samples, size_t(first));
    std::memcpy(samplesRing.data(), samples + first, size_t(count - first));
    sampleCount = qMin(sampleCapacity, sampleCount + count);

    // The block's columns, its first one leftmost: pushed from its last.
    int last = (count - 1) / perColumn * perColumn;
    for (int start = last; start >= 0; start -= perColumn)
        pushFront(summary(samples + start, qMin(perColumn, count - start)));
    // The columns hold no more than the samples do: whole columns past the
    // end go, the last one keeps what is left of it.
    while (columns > 0
           && columnSamples - ring.at((head + columns - 1) % ring.size()).samples >= sampleCount)
        dropBack();
    if (columns > 0 && columnSamples > sampleCount) {
        Column &tail = ring[(head + columns - 1) % ring.size()];
        const int start = int(columnSamples - tail.samples);
        const int keep = sampleCount - start;
        tail.samples = keep;
        tail.low = 255;
        tail.high = 0;
        for (int i = start; i < sampleCount; ++i) {
            tail.low = qMin(tail.low, sample(i));
            tail.high = qMax(tail.high, sample(i));
        }
        columnSamples = sampleCount;
    }
}
