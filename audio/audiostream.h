#pragma once

// A QIODevice between the sound cards and the audio thread: it cuts what is
// written into frames of one packet (20 ms), keeps at most 11 of them, and
// hands out whole frames, or one frame of silence, to every reader.

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMutex>

namespace Orvane {
namespace Audio {
namespace Stream {

class AudioStream : public QIODevice
{
    Q_OBJECT

public:
    explicit AudioStream(QObject *parent = nullptr);

    void clearFrames();

    quint32 rateIndex = 0;

public slots:
    void onWriteData(const QByteArray &data);
    void onReadData(char *data, qint64 len);

signals:
    void queryRead(QByteArray value);

protected:
    qint64 readData(char *data, qint64 maxlen) override;
    qint64 writeData(const char *data, qint64 len) override;

private:
    QMutex mutex;
    bool primed = false;
    QList<QByteArray> frames;
    QByteArray pending;
};

} // namespace Stream
} // namespace Audio
} // namespace Orvane

using Orvane::Audio::Stream::AudioStream;
