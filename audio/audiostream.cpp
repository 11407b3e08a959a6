#include "audiostream.h"

#include "g711.h"

#include <QMutexLocker>

#include <cstring>

namespace Orvane {
namespace Audio {
namespace Stream {

namespace {

constexpr int maxQueuedFrames = 10; // a write beyond this mark drops the oldest frame
constexpr char silence = char(128);

} // namespace

AudioStream::AudioStream(QObject *parent)
    : QIODevice(parent)
{ }

void AudioStream::clearFrames()
{
    QMutexLocker locker(&mutex);
    frames.clear();
    primed = false;
}

void AudioStream::onWriteData(const QByteArray &data)
{
    writeData(data.constData(), data.size());
}

void AudioStream::onReadData(char *data, qint64 len)
{
    readData(data, len);
}

qint64 AudioStream::writeData(const char *data, qint64 len)
{
    if (!data || len <= 0)
        return qMax<qint64>(len, 0);
    QMutexLocker locker(&mutex);
    const int frameSize = int(samplesPerPacket(rateIndex));
    pending.append(data, int(len));
    // Cut whole frames off the front; the remainder is moved down only once.
    int offset = 0;
    while (pending.size() - offset >= frameSize) {
        if (frames.size() > maxQueuedFrames) {
            primed = true;
            frames.removeFirst();
        }
        frames.append(pending.mid(offset, frameSize));
        offset += frameSize;
    }
    if (offset > 0)
        pending.remove(0, offset);
    return len;
}

qint64 AudioStream::readData(char *data, qint64 maxlen)
{
    QMutexLocker locker(&mutex);
    const qint64 frameSize = samplesPerPacket(rateIndex);
    qint64 result = 0;
    if (data && maxlen >= frameSize) {
        if (primed) {
            while (!frames.isEmpty() && result + frames.first().size() <= maxlen) {
                const QByteArray frame = frames.takeFirst();
                std::memcpy(data + result, frame.constData(), size_t(frame.size()));
                result += frame.size();
            }
        }
        // Not primed yet, starved, or only a frame of another size queued: a
        // frame of silence, so the reader never waits on the stream.
        if (result == 0) {
            std::memset(data, silence, size_t(frameSize));
            result = frameSize;
        }
    }
    emit queryRead(QByteArray(data, int(result)));
    return result;
}

} // namespace Stream
} // namespace Audio
} // namespace Orvane
