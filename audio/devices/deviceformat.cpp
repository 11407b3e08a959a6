#include "deviceformat.h"

#include "g711.h"

QAudioFormat audioFormat(quint32 rateIndex)
{
    QAudioFormat format;
    format.setChannelCount(1);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setSampleRate(int(sampleRate(rateIndex)));
    format.setSampleSize(8);
    format.setSampleType(QAudioFormat::UnSignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    return format;
}
