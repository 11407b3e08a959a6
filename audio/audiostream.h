#pragma once

// A QIODevice between the sound cards and the audio thread. What is written
// (a sound card's blocks, or the unit's numbered packets through
// onAudioPacket) goes into a jitter buffer; every read gets exactly the bytes
// it asks for: the buffered sound in order, concealment where some is
// missing, silence before the stream has primed.

#include "jitterbuffer.h"
#include "playoutstatistics.h"

#include <QByteArray>
#include <QIODevice>
#include <QMutex>

namespace Orvane {
namespace Audio {
namespace Stream {

class AudioStream : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioStream(QObject *parent = nullptr);

    // Empties the stream and its counters; it primes itself again.
    void clearFrames();
    // Drops the sound held, keeping the counters (its reader stopped).
    void restartPlayout();
    PlayoutStatistics statistics() const;

    // The row of the rate table the stream's frames are cut for; any thread.
    void setRateIndex(quint32 rateIndex);
    quint32 rateIndex() const;

public slots:
    void onWriteData(const QByteArray &data);
    void onReadData(char *data, qint64 len);
    // One packet of the unit with its counter; may be called from any thread.
    void onAudioPacket(const quint32 &sequence, const QByteArray &data);

signals:
    void queryRead(QByteArray value);
    // After every write of sound without numbers (a sound card's block), in
    // the writer's thread: when it came, on the monotonic clock.
    void written(const qint64 &monotonicNs);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    // The buffer for the current rate index; called under the lock.
    JitterBuffer &current();

    mutable QMutex mutex; // guards everything below
    JitterBuffer buffer;
    quint32 rowIndex = 0;
};

} // namespace Stream
} // namespace Audio
} // namespace Orvane

using Orvane::Audio::Stream::AudioStream;
