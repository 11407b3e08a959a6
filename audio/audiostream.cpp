// PLACEHOLDER: to be replaced by the real implementation.
#include "audiostream.h"

namespace Orvane {
namespace Audio {
namespace Stream {

AudioStream::AudioStream(QObject *parent)
    : QIODevice(parent)
{
}

void AudioStream::clearFrames() {}
void AudioStream::onWriteData(const QByteArray &) {}
void AudioStream::onReadData(char *, qint64) {}
qint64 AudioStream::readData(char *, qint64) { return 0; }
qint64 AudioStream::writeData(const char *, qint64 len) { return len; }

} // namespace Stream
} // namespace Audio
} // namespace Orvane
