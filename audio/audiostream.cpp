/*
 * Passes sound between threads through one jitter buffer guarded by one mutex. Numbered packets
 * enter through onAudioPacket, plain blocks through writeData, and readData takes the sound out. A
 * new rate index is only noted at first; the next call that goes through current() rebuilds the
 * buffer for it.
 */
#include "audiostream.h"

#include <QMutexLocker>

#include <ctime>

namespace Orvane {
namespace Audio {
namespace Stream {

namespace {

qint64 monotonicNs()
{
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

AudioStream::AudioStream(QObject *parent)
    : QIODevice(parent)
{ }

JitterBuffer &AudioStream::current()
{
    if (buffer.rateIndex() != rowIndex)
        buffer = JitterBuffer(rowIndex);
    return buffer;
}

void AudioStream::setRateIndex(quint32 rateIndex)
{
    QMutexLocker locker(&mutex);
    rowIndex = rateIndex;
}

quint32 AudioStream::rateIndex() const
{
    QMutexLocker locker(&mutex);
    return rowIndex;
}

void AudioStream::clearFrames()
{
    QMutexLocker locker(&mutex);
    current().clear();
}

void AudioStream::restartPlayout()
{
    QMutexLocker locker(&mutex);
    current().flush();
}

// Looks at the buffer directly, without current(): after a rate change it still reports the old
// buffer until the next call that rebuilds it.
PlayoutStatistics AudioStream::statistics() const
{
    QMutexLocker locker(&mutex);
    return buffer.statistics();
}

void AudioStream::onWriteData(const QByteArray &data)
{
    writeData(data.constData(), data.size());
}

void AudioStream::onReadData(char *data, qint64 len)
{
    readData(data, len);
}

void AudioStream::onAudioPacket(const quint32 &sequence, const QByteArray &data)
{
    // Taken before the lock, so time spent waiting for the mutex does not count as network delay.
    const qint64 now = monotonicNs();
    QMutexLocker locker(&mutex);
    current().pushPacket(sequence, data.constData(), data.size(), now);
}

qint64 AudioStream::writeData(const char *data, qint64 len)
{
    if (!data || len <= 0)
        return qMax<qint64>(len, 0);
    {
        QMutexLocker locker(&mutex);
        current().pushSamples(data, int(len));
    }
    // Emitted after the inner block has released the mutex, so a directly connected slot can call
    // back into the stream without a deadlock.
    emit written(monotonicNs());
    return len;
}

qint64 AudioStream::readData(char *data, qint64 maxlen)
{
    QMutexLocker locker(&mutex);
    const qint64 result = data && maxlen > 0 ? maxlen : 0;
    if (result > 0)
        current().read(data, int(result));
    emit queryRead(QByteArray(data, int(result)));
    return result;
}

} // namespace Stream
} // namespace Audio
} // namespace Orvane
