#include "devicebuffers.h"

#include "g711.h"

#include <QAudioInput>
#include <QAudioOutput>
#include <QCoreApplication>

namespace {

int bufferBytes(quint32 rateIndex, int ms)
{
    return int(sampleRate(rateIndex) * ms / 1000); // one byte per sample
}

QString note(const char *device, int granted, quint32 rateIndex, int ms)
{
    const int wanted = bufferBytes(rateIndex, ms);
    // Within a factor of two is what was asked for; servers round to periods.
    if (granted <= 0 || (granted <= 2 * wanted && 2 * granted >= wanted))
        return QString();
    return QCoreApplication::translate("DeviceBuffers",
                                       "Звуковой сервер выделил %1 буфер %2 мс вместо %3 мс.")
            .arg(QCoreApplication::translate("DeviceBuffers", device))
            .arg(qint64(granted) * 1000 / sampleRate(rateIndex))
            .arg(ms);
}

} // namespace

void prepareOutput(QAudioOutput *output, quint32 rateIndex)
{
    output->setCategory(QStringLiteral("game"));
    output->setBufferSize(bufferBytes(rateIndex, deviceBufferMs));
}

void prepareInput(QAudioInput *input, quint32 rateIndex)
{
    input->setBufferSize(bufferBytes(rateIndex, inputBufferMs));
}

QString outputBufferNote(const QAudioOutput *output, quint32 rateIndex)
{
    return note(QT_TRANSLATE_NOOP("DeviceBuffers", "выходу"), output->bufferSize(), rateIndex,
                deviceBufferMs);
}

QString inputBufferNote(const QAudioInput *input, quint32 rateIndex)
{
    return note(QT_TRANSLATE_NOOP("DeviceBuffers", "входу"), input->bufferSize(), rateIndex,
                inputBufferMs);
}
